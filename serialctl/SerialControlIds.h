// Identifiers, names, result codes and event codes of the serial control,
// shared by the control, its type descriptions and its tests.
#pragma once

#include "com/Unknown.h"

namespace ce {

// Defined here rather than with CE_DEFINE_GUID, which would export them from
// the library.
inline constexpr GUID CLSID_SerialControl { 0x1A41BB20, 0xFF9B, 0x407C,
    { 0xB6, 0xFD, 0x6A, 0x9B, 0xBC, 0x46, 0xFD, 0x7E } };
inline constexpr GUID IID_ISerialControl { 0xE5DC1CD1, 0xE90F, 0x4F8F,
    { 0x97, 0x5F, 0xFD, 0xE4, 0x03, 0x13, 0x28, 0x01 } };
inline constexpr GUID DIID_ISerialControlEvents { 0x9ABBD13E, 0xC73F, 0x4FC4,
    { 0x9A, 0xBD, 0x05, 0x70, 0xEB, 0x1F, 0xD7, 0xF8 } };
inline constexpr GUID LIBID_SerialControlLib { 0x72BC6A6F, 0xEE0B, 0x4F2C,
    { 0x83, 0xC7, 0x23, 0x11, 0x25, 0x09, 0x98, 0xB6 } };

inline constexpr const char16_t* kSerialControlProgId = u"serialctl.SerialControl.1";
inline constexpr const char16_t* kSerialControlVersionIndependentProgId = u"serialctl.SerialControl";

// The control's own failure codes.
inline constexpr HRESULT SERIAL_E_BADVALUE = static_cast<HRESULT>(0x8E2901F5u);
inline constexpr HRESULT SERIAL_E_OPEN = static_cast<HRESULT>(0x8E291F45u);
inline constexpr HRESULT SERIAL_E_NOTOPEN = static_cast<HRESULT>(0x8E291F52u);

// String resources of the error texts.
inline constexpr unsigned IDS_PORT_NOT_OPEN = 103;
inline constexpr unsigned IDS_OPEN_FAILED = 104;
inline constexpr unsigned IDS_PORT_ALREADY_OPEN = 105;

// The private message that hands a line event to the control's window.
inline constexpr unsigned WM_PORTEVENT = 0x800;

// Event codes read through LastEventCode.
enum : LONG {
    PE_SEND_LEVEL = 1,
    PE_RECEIVE_LEVEL = 2,
    PE_CTS_CHANGE = 3,
    PE_DSR_CHANGE = 4,
    PE_CARRIER_CHANGE = 5,
    PE_RING = 6,
    PE_END_OF_FILE = 7,
    PE_BREAK = 1001,
    PE_FRAME_ERROR = 1004,
    PE_OVERRUN = 1006,
    PE_RX_OVERFLOW = 1008,
    PE_PARITY_ERROR = 1009,
    PE_TX_FULL = 1010,
    // The device went away under the open port; the port is closed.
    PE_DEVICE_LOST = 1011,
};

// DISPIDs of ISerialControl, in the interface's member order.
enum : LONG {
    DISPID_SERIAL_BREAKACTIVE = 1,
    DISPID_SERIAL_CARRIERLINEON,
    DISPID_SERIAL_LASTEVENTCODE,
    DISPID_SERIAL_PORTHANDLE,
    DISPID_SERIAL_PORTNUMBER,
    DISPID_SERIAL_DSRLINEON,
    DISPID_SERIAL_ASSERTDTR,
    DISPID_SERIAL_FLOWCONTROL,
    DISPID_SERIAL_RECEIVEDCOUNT,
    DISPID_SERIAL_READDATA,
    DISPID_SERIAL_READLENGTH,
    DISPID_SERIAL_READFORMAT,
    DISPID_SERIAL_DROPNULLS,
    DISPID_SERIAL_PENDINGSENDCOUNT,
    DISPID_SERIAL_WRITEDATA,
    DISPID_SERIAL_PARITYERRORCHAR,
    DISPID_SERIAL_OPENED,
    DISPID_SERIAL_RECEIVENOTIFYLEVEL,
    DISPID_SERIAL_CTSLINEON,
    DISPID_SERIAL_ASSERTRTS,
    DISPID_SERIAL_LINEFORMAT,
    DISPID_SERIAL_SENDNOTIFYLEVEL,
};

inline constexpr LONG DISPID_SERIAL_PORTEVENT = 1;

} // namespace ce
