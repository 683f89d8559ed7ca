// The uictl server: its module object with the object map, the registry
// script and the error texts, and the five exported entry points.
#include "comlib/ClassFactory.h"
#include "comlib/ServerEntry.h"
#include "control/CommandBarControl.h"

namespace ce {
namespace {

const char kRegistryScript[] = R"(HKCR
{
    uictl.CommandBarControl.1 = s 'CommandBarControl Class'
    {
        CLSID = s '{6C1D2F42-8B3E-4A57-9E21-4D7A903B1201}'
    }
    uictl.CommandBarControl = s 'CommandBarControl Class'
    {
        CLSID = s '{6C1D2F42-8B3E-4A57-9E21-4D7A903B1201}'
        CurVer = s 'uictl.CommandBarControl.1'
    }
    NoRemove CLSID
    {
        ForceRemove {6C1D2F42-8B3E-4A57-9E21-4D7A903B1201} = s 'CommandBarControl Class'
        {
            ProgID = s 'uictl.CommandBarControl.1'
            VersionIndependentProgID = s 'uictl.CommandBarControl'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            ForceRemove 'Control'
            'MiscStatus' = s '0'
            {
                '1' = s '131473'
            }
            TypeLib = s '{6C1D2F4F-8B3E-4A57-9E21-4D7A903B1201}'
            'Version' = s '1.0'
        }
    }
}
)";

constexpr char16_t kOutOfMemoryText[] = u"Out of memory";
constexpr char16_t kInvalidValueText[] = u"Invalid property value";
constexpr char16_t kIndexText[] = u"Index out of bounds";
constexpr char16_t kKeyText[] = u"Key is not unique in collection";

constexpr UINT TextBytes(size_t withNul)
{
    return static_cast<UINT>((withNul - 1) * sizeof(char16_t));
}

const CeResource kResources[] = {
    { RT_REGISTRY_ID, 101, kRegistryScript, sizeof kRegistryScript - 1 },
    { RT_STRING_ID, 7, kOutOfMemoryText, TextBytes(std::size(kOutOfMemoryText)) },
    { RT_STRING_ID, 380, kInvalidValueText, TextBytes(std::size(kInvalidValueText)) },
    { RT_STRING_ID, 35600, kIndexText, TextBytes(std::size(kIndexText)) },
    { RT_STRING_ID, 35602, kKeyText, TextBytes(std::size(kKeyText)) },
};

const ObjectMapEntry kObjects[] = {
    ObjectEntry<CommandBarControl>(CLSID_CommandBarControl, u"uictl.CommandBarControl.1", &kUictlTypeLib),
};

ComModule g_module(kObjects, kResources);

} // namespace
} // namespace ce

CE_COM_SERVER_ENTRY_POINTS(ce::g_module)
