// The serial control's COM server: its object map, resources and the five
// exported entry points.
#include "SerialControl.h"

#include "comlib/ClassFactory.h"
#include "comlib/ServerEntry.h"

namespace {

const char kRegistryScript[] = R"(HKCR
{
    serialctl.SerialControl.1 = s 'SerialControl Class'
    {
        CLSID = s '{1A41BB20-FF9B-407C-B6FD-6A9BBC46FD7E}'
    }
    serialctl.SerialControl = s 'SerialControl Class'
    {
        CLSID = s '{1A41BB20-FF9B-407C-B6FD-6A9BBC46FD7E}'
        CurVer = s 'serialctl.SerialControl.1'
    }
    NoRemove CLSID
    {
        ForceRemove {1A41BB20-FF9B-407C-B6FD-6A9BBC46FD7E} = s 'SerialControl Class'
        {
            ProgID = s 'serialctl.SerialControl.1'
            VersionIndependentProgID = s 'serialctl.SerialControl'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            ForceRemove 'Control'
            'MiscStatus' = s '0'
            {
                '1' = s '131473'
            }
            TypeLib = s '{72BC6A6F-EE0B-4F2C-83C7-2311250998B6}'
            'Version' = s '1.0'
        }
    }
}
)";

constexpr char16_t kPortNotOpen[] = u"The port is not open.";
constexpr char16_t kOpenFailed[] = u"The port could not be opened.";
constexpr char16_t kAlreadyOpen[] = u"The port is already open.";

const CeResource kResources[] = {
    { RT_REGISTRY_ID, 101, kRegistryScript, sizeof kRegistryScript - 1 },
    { RT_STRING_ID, ce::IDS_PORT_NOT_OPEN, kPortNotOpen, sizeof kPortNotOpen - sizeof(char16_t) },
    { RT_STRING_ID, ce::IDS_OPEN_FAILED, kOpenFailed, sizeof kOpenFailed - sizeof(char16_t) },
    { RT_STRING_ID, ce::IDS_PORT_ALREADY_OPEN, kAlreadyOpen, sizeof kAlreadyOpen - sizeof(char16_t) },
};

const ce::ObjectMapEntry kObjects[] = {
    ce::ObjectEntry<ce::SerialControl>(ce::CLSID_SerialControl, ce::kSerialControlProgId, &ce::kSerialControlLib),
};

ce::ComModule g_module(kObjects, kResources);

} // namespace

CE_COM_SERVER_ENTRY_POINTS(g_module)
