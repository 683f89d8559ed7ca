// ISerialControl: the dual interface of the serial control, and its type
// descriptions (interface, event interface, class and library).
//
// Thread safety: declarations and immutable data.
#pragma once

#include "SerialControlIds.h"

#include "oleaut/TypeDesc.h"

namespace ce {

struct ISerialControl : IDispatch {
    virtual HRESULT get_BreakActive(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_BreakActive(VARIANT_BOOL value) = 0;
    virtual HRESULT get_CarrierLineOn(VARIANT_BOOL* value) = 0;
    virtual HRESULT get_LastEventCode(LONG* value) = 0;
    virtual HRESULT get_PortHandle(LONG* value) = 0;
    virtual HRESULT get_PortNumber(LONG* value) = 0;
    virtual HRESULT put_PortNumber(LONG value) = 0;
    virtual HRESULT get_DsrLineOn(VARIANT_BOOL* value) = 0;
    virtual HRESULT get_AssertDtr(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_AssertDtr(VARIANT_BOOL value) = 0;
    virtual HRESULT get_FlowControl(LONG* value) = 0;
    virtual HRESULT put_FlowControl(LONG value) = 0;
    virtual HRESULT get_ReceivedCount(LONG* value) = 0;
    virtual HRESULT put_ReceivedCount(LONG value) = 0;
    virtual HRESULT get_ReadData(VARIANT* value) = 0;
    virtual HRESULT get_ReadLength(LONG* value) = 0;
    virtual HRESULT put_ReadLength(LONG value) = 0;
    virtual HRESULT get_ReadFormat(LONG* value) = 0;
    virtual HRESULT put_ReadFormat(LONG value) = 0;
    virtual HRESULT get_DropNulls(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_DropNulls(VARIANT_BOOL value) = 0;
    virtual HRESULT get_PendingSendCount(LONG* value) = 0;
    virtual HRESULT put_PendingSendCount(LONG value) = 0;
    virtual HRESULT put_WriteData(VARIANT* value) = 0;
    virtual HRESULT get_ParityErrorChar(BSTR* value) = 0;
    virtual HRESULT put_ParityErrorChar(BSTR value) = 0;
    virtual HRESULT get_Opened(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_Opened(VARIANT_BOOL value) = 0;
    virtual HRESULT get_ReceiveNotifyLevel(LONG* value) = 0;
    virtual HRESULT put_ReceiveNotifyLevel(LONG value) = 0;
    virtual HRESULT get_CtsLineOn(VARIANT_BOOL* value) = 0;
    virtual HRESULT get_AssertRts(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_AssertRts(VARIANT_BOOL value) = 0;
    virtual HRESULT get_LineFormat(BSTR* value) = 0;
    virtual HRESULT put_LineFormat(BSTR value) = 0;
    virtual HRESULT get_SendNotifyLevel(LONG* value) = 0;
    virtual HRESULT put_SendNotifyLevel(LONG value) = 0;
};

inline constexpr DispMember kSerialControlMembers[] = {
    PropGet<&ISerialControl::get_BreakActive>(DISPID_SERIAL_BREAKACTIVE, u"BreakActive"),
    PropPut<&ISerialControl::put_BreakActive>(DISPID_SERIAL_BREAKACTIVE, u"BreakActive"),
    PropGet<&ISerialControl::get_CarrierLineOn>(DISPID_SERIAL_CARRIERLINEON, u"CarrierLineOn"),
    PropGet<&ISerialControl::get_LastEventCode>(DISPID_SERIAL_LASTEVENTCODE, u"LastEventCode"),
    PropGet<&ISerialControl::get_PortHandle>(DISPID_SERIAL_PORTHANDLE, u"PortHandle"),
    PropGet<&ISerialControl::get_PortNumber>(DISPID_SERIAL_PORTNUMBER, u"PortNumber"),
    PropPut<&ISerialControl::put_PortNumber>(DISPID_SERIAL_PORTNUMBER, u"PortNumber"),
    PropGet<&ISerialControl::get_DsrLineOn>(DISPID_SERIAL_DSRLINEON, u"DsrLineOn"),
    PropGet<&ISerialControl::get_AssertDtr>(DISPID_SERIAL_ASSERTDTR, u"AssertDtr"),
    PropPut<&ISerialControl::put_AssertDtr>(DISPID_SERIAL_ASSERTDTR, u"AssertDtr"),
    PropGet<&ISerialControl::get_FlowControl>(DISPID_SERIAL_FLOWCONTROL, u"FlowControl"),
    PropPut<&ISerialControl::put_FlowControl>(DISPID_SERIAL_FLOWCONTROL, u"FlowControl"),
    PropGet<&ISerialControl::get_ReceivedCount>(DISPID_SERIAL_RECEIVEDCOUNT, u"ReceivedCount"),
    PropPut<&ISerialControl::put_ReceivedCount>(DISPID_SERIAL_RECEIVEDCOUNT, u"ReceivedCount"),
    PropGet<&ISerialControl::get_ReadData>(DISPID_SERIAL_READDATA, u"ReadData"),
    PropGet<&ISerialControl::get_ReadLength>(DISPID_SERIAL_READLENGTH, u"ReadLength"),
    PropPut<&ISerialControl::put_ReadLength>(DISPID_SERIAL_READLENGTH, u"ReadLength"),
    PropGet<&ISerialControl::get_ReadFormat>(DISPID_SERIAL_READFORMAT, u"ReadFormat"),
    PropPut<&ISerialControl::put_ReadFormat>(DISPID_SERIAL_READFORMAT, u"ReadFormat"),
    PropGet<&ISerialControl::get_DropNulls>(DISPID_SERIAL_DROPNULLS, u"DropNulls"),
    PropPut<&ISerialControl::put_DropNulls>(DISPID_SERIAL_DROPNULLS, u"DropNulls"),
    PropGet<&ISerialControl::get_PendingSendCount>(DISPID_SERIAL_PENDINGSENDCOUNT, u"PendingSendCount"),
    PropPut<&ISerialControl::put_PendingSendCount>(DISPID_SERIAL_PENDINGSENDCOUNT, u"PendingSendCount"),
    PropPut<&ISerialControl::put_WriteData>(DISPID_SERIAL_WRITEDATA, u"WriteData"),
    PropGet<&ISerialControl::get_ParityErrorChar>(DISPID_SERIAL_PARITYERRORCHAR, u"ParityErrorChar"),
    PropPut<&ISerialControl::put_ParityErrorChar>(DISPID_SERIAL_PARITYERRORCHAR, u"ParityErrorChar"),
    PropGet<&ISerialControl::get_Opened>(DISPID_SERIAL_OPENED, u"Opened"),
    PropPut<&ISerialControl::put_Opened>(DISPID_SERIAL_OPENED, u"Opened"),
    PropGet<&ISerialControl::get_ReceiveNotifyLevel>(DISPID_SERIAL_RECEIVENOTIFYLEVEL, u"ReceiveNotifyLevel"),
    PropPut<&ISerialControl::put_ReceiveNotifyLevel>(DISPID_SERIAL_RECEIVENOTIFYLEVEL, u"ReceiveNotifyLevel"),
    PropGet<&ISerialControl::get_CtsLineOn>(DISPID_SERIAL_CTSLINEON, u"CtsLineOn"),
    PropGet<&ISerialControl::get_AssertRts>(DISPID_SERIAL_ASSERTRTS, u"AssertRts"),
    PropPut<&ISerialControl::put_AssertRts>(DISPID_SERIAL_ASSERTRTS, u"AssertRts"),
    PropGet<&ISerialControl::get_LineFormat>(DISPID_SERIAL_LINEFORMAT, u"LineFormat"),
    PropPut<&ISerialControl::put_LineFormat>(DISPID_SERIAL_LINEFORMAT, u"LineFormat"),
    PropGet<&ISerialControl::get_SendNotifyLevel>(DISPID_SERIAL_SENDNOTIFYLEVEL, u"SendNotifyLevel"),
    PropPut<&ISerialControl::put_SendNotifyLevel>(DISPID_SERIAL_SENDNOTIFYLEVEL, u"SendNotifyLevel"),
};

inline constexpr InterfaceDesc kISerialControl { &IID_ISerialControl, u"ISerialControl", InterfaceKind::Dual,
    kSerialControlMembers, u"Serial communications control" };

inline constexpr DispMember kSerialControlEventMembers[] = {
    Event(DISPID_SERIAL_PORTEVENT, u"PortEvent"),
};

inline constexpr InterfaceDesc kISerialControlEvents { &DIID_ISerialControlEvents, u"ISerialControlEvents",
    InterfaceKind::Dispatch, kSerialControlEventMembers, u"Line activity of the serial control" };

inline constexpr CoClassDesc kSerialControlClass { &CLSID_SerialControl, u"SerialControl", &kISerialControl,
    &kISerialControlEvents, kControlClassFlags, u"Serial communications control" };

inline constexpr const InterfaceDesc* kSerialLibInterfaces[] = { &kISerialControl, &kISerialControlEvents };
inline constexpr const CoClassDesc* kSerialLibClasses[] = { &kSerialControlClass };
inline constexpr TypeLibDesc kSerialControlLib { &LIBID_SerialControlLib, 1, 0, u"SerialControlLib",
    kSerialLibInterfaces, kSerialLibClasses, u"serialctl 1.0 Type Library" };

} // namespace ce
