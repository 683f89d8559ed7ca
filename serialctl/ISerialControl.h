// ISerialControl: the dual interface of the serial control, and its type
// descriptions (interface, event interface, class and library).
//
// Thread safety: declarations and immutable data.
#pragma once

#include "SerialControlIds.h"

#include "oleaut/TypeDesc.h"

namespace ce {

// Declares the control's COM contract and describes it in constant tables for its type library.
// The 37 methods follow IDispatch's seven vtable slots, so they take slots 7 to 43 counted from 0,
// and their order here is the binary layout that early-bound callers compile against. Inserting,
// removing or reordering one shifts the slots behind it. The member tables tie DISPIDs and names
// to methods, the interface descriptions hold those tables, the class points at its two
// interfaces, and the library gathers the lot. The tables are compile-time constants, so they need
// no start-up order and no lock.
struct ISerialControl : IDispatch {
    // A get writes its result through the pointer; the result table below lists E_POINTER for a
    // missing one. In a VARIANT_BOOL true is -1, not 1, so compare with VARIANT_FALSE rather than
    // with 1.
    virtual HRESULT get_BreakActive(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_BreakActive(VARIANT_BOOL value) = 0;
    virtual HRESULT get_CarrierLineOn(VARIANT_BOOL* value) = 0;
    // One code is held, not a list: a later event replaces it. A PortEvent handler therefore reads
    // it before doing anything that might let another event in.
    virtual HRESULT get_LastEventCode(LONG* value) = 0;
    // The closed value, -1, is INVALID_HANDLE_VALUE seen as a LONG, so a test against 0 does not
    // tell whether the port is open.
    virtual HRESULT get_PortHandle(LONG* value) = 0;
    virtual HRESULT get_PortNumber(LONG* value) = 0;
    // By its description, the number is used at the moment of opening. With COM3 open, putting 5
    // leaves COM3 in use, while get_PortNumber no longer names the open device; COM5 follows after
    // Opened is set false and then true.
    virtual HRESULT put_PortNumber(LONG value) = 0;
    virtual HRESULT get_DsrLineOn(VARIANT_BOOL* value) = 0;
    virtual HRESULT get_AssertDtr(VARIANT_BOOL* value) = 0;
    // This put can end the session: when the open device refuses the setting, the answer is E_FAIL
    // and the port is closed. The refused value is kept, so opening again tries the same setting
    // unless it is changed first.
    virtual HRESULT put_AssertDtr(VARIANT_BOOL value) = 0;
    virtual HRESULT get_FlowControl(LONG* value) = 0;
    virtual HRESULT put_FlowControl(LONG value) = 0;
    virtual HRESULT get_ReceivedCount(LONG* value) = 0;
    // The put exists to empty the queue, not to set a length. With 12 bytes waiting, 0 discards
    // all 12, while 5 is refused and the 12 stay.
    virtual HRESULT put_ReceivedCount(LONG value) = 0;
    // This get consumes what it returns, so reading it twice, even from a debugger's watch window,
    // loses data for the program. With ReadLength 4 and 10 bytes waiting, two reads take 4 bytes
    // each; the third finds 2, takes nothing and comes back empty until two more arrive. Check
    // ReceivedCount to tell a short queue from an empty one.
    virtual HRESULT get_ReadData(VARIANT* value) = 0;
    virtual HRESULT get_ReadLength(LONG* value) = 0;
    virtual HRESULT put_ReadLength(LONG value) = 0;
    virtual HRESULT get_ReadFormat(LONG* value) = 0;
    virtual HRESULT put_ReadFormat(LONG value) = 0;
    virtual HRESULT get_DropNulls(VARIANT_BOOL* value) = 0;
    virtual HRESULT put_DropNulls(VARIANT_BOOL value) = 0;
    virtual HRESULT get_PendingSendCount(LONG* value) = 0;
    virtual HRESULT put_PendingSendCount(LONG value) = 0;
    // The value comes by pointer, unlike the other puts, and there is no matching get. An
    // unsupported type is not reported, since the answer is S_OK; a caller that needs to know
    // compares PendingSendCount or checks the type beforehand.
    virtual HRESULT put_WriteData(VARIANT* value) = 0;
    virtual HRESULT get_ParityErrorChar(BSTR* value) = 0;
    // By the COM rule for input strings, the caller still owns and frees the BSTR after the call,
    // and a null BSTR means the same as an empty one. A string returned by the get belongs to the
    // caller, who frees it with SysFreeString.
    virtual HRESULT put_ParityErrorChar(BSTR value) = 0;
    virtual HRESULT get_Opened(VARIANT_BOOL* value) = 0;
    // Putting the value already in force is an error here, not a no-op: true on an open port
    // answers SERIAL_E_OPEN, and false on a closed one SERIAL_E_NOTOPEN. A caller unsure of the
    // state reads get_Opened first.
    virtual HRESULT put_Opened(VARIANT_BOOL value) = 0;
    virtual HRESULT get_ReceiveNotifyLevel(LONG* value) = 0;
    // The level is tested on arrivals, not on crossings. With level 4, 3 bytes waiting fire
    // nothing; 2 more make 5 and fire. If the handler leaves 4 or more in the queue, the next
    // arrival fires again.
    virtual HRESULT put_ReceiveNotifyLevel(LONG value) = 0;
    virtual HRESULT get_CtsLineOn(VARIANT_BOOL* value) = 0;
    virtual HRESULT get_AssertRts(VARIANT_BOOL* value) = 0;
    // With FlowControl 2 or 3 the handshake drives RTS, so this setting does not decide the line's
    // state until FlowControl is 0 or 1.
    virtual HRESULT put_AssertRts(VARIANT_BOOL value) = 0;
    virtual HRESULT get_LineFormat(BSTR* value) = 0;
    // Reading the text back does not prove that it is in force. "9600,n,8" has three fields
    // instead of four, so it is stored while the line keeps its former format. With "9600,n,8,1" a
    // byte takes 10 bits, counting the start bit, which gives at most 960 bytes a second.
    virtual HRESULT put_LineFormat(BSTR value) = 0;
    virtual HRESULT get_SendNotifyLevel(LONG* value) = 0;
    // Unlike the receive level, this one reacts to the crossing. With level 10, a queue going from
    // 12 to 8 fires once, and going on from 8 to 3 fires nothing; it has to reach 10 again before
    // the next drop counts.
    virtual HRESULT put_SendNotifyLevel(LONG value) = 0;
};

inline constexpr DispMember kSerialControlMembers[] = {
    PropGet<&ISerialControl::get_BreakActive>(DISPID_SERIAL_BREAKACTIVE, u"BreakActive")
        .Doc(u"True while the control holds a break on the transmit line. Setting true starts a break (SetCommBreak) "
            u"and pauses sending until it is set false again (ClearCommBreak). Also accepted while the port is "
            u"closed: the flag is kept and the break applies from the next open. Default false."),
    PropPut<&ISerialControl::put_BreakActive>(DISPID_SERIAL_BREAKACTIVE, u"BreakActive"),
    PropGet<&ISerialControl::get_CarrierLineOn>(DISPID_SERIAL_CARRIERLINEON, u"CarrierLineOn")
        .Doc(u"Read-only: the carrier detect (DCD, RLSD) input line is on. False while the port is closed."),
    PropGet<&ISerialControl::get_LastEventCode>(DISPID_SERIAL_LASTEVENTCODE, u"LastEventCode")
        .Doc(u"Read-only: the code of the latest line event, read in a PortEvent handler. Values: see SerialEventCode "
            u"(2 = received data reached ReceiveNotifyLevel, 1 = the send queue fell below SendNotifyLevel, 3 to 7 = "
            u"CTS, DSR, carrier, ring, end-of-file byte; 1001 and up = break and line errors). 0 until the first "
            u"event."),
    PropGet<&ISerialControl::get_PortHandle>(DISPID_SERIAL_PORTHANDLE, u"PortHandle")
        .Doc(u"Read-only: the device handle of the open port, -1 while the port is closed."),
    PropGet<&ISerialControl::get_PortNumber>(DISPID_SERIAL_PORTNUMBER, u"PortNumber")
        .Doc(u"The serial port: 1 to 16, opening the device COM1: to COM16:. Default 1. Any other number is refused "
            u"with SERIAL_E_BADVALUE (0x8E2901F5, no error description) and the number stays as it was. A change "
            u"while the port is open takes effect at the next open."),
    PropPut<&ISerialControl::put_PortNumber>(DISPID_SERIAL_PORTNUMBER, u"PortNumber"),
    PropGet<&ISerialControl::get_DsrLineOn>(DISPID_SERIAL_DSRLINEON, u"DsrLineOn")
        .Doc(u"Read-only: the DSR (data set ready) input line is on. False while the port is closed."),
    PropGet<&ISerialControl::get_AssertDtr>(DISPID_SERIAL_ASSERTDTR, u"AssertDtr")
        .Doc(u"Raise the DTR output line while the port is open. Default false. Applied at once when open; a setting "
            u"the device refuses closes the port and answers E_FAIL."),
    PropPut<&ISerialControl::put_AssertDtr>(DISPID_SERIAL_ASSERTDTR, u"AssertDtr"),
    PropGet<&ISerialControl::get_FlowControl>(DISPID_SERIAL_FLOWCONTROL, u"FlowControl")
        .Doc(u"Flow control: 0 none (default), 1 XON/XOFF, 2 and 3 RTS/CTS hardware handshake together with XON/XOFF "
            u"(the two configure the line alike). Other values: SERIAL_E_BADVALUE (0x8E2901F5). Applied at once when "
            u"open; a setting the device refuses closes the port and answers E_FAIL."),
    PropPut<&ISerialControl::put_FlowControl>(DISPID_SERIAL_FLOWCONTROL, u"FlowControl"),
    PropGet<&ISerialControl::get_ReceivedCount>(DISPID_SERIAL_RECEIVEDCOUNT, u"ReceivedCount")
        .Doc(u"The number of received bytes waiting to be read through ReadData. Setting 0 discards them; any other "
            u"value is refused with SERIAL_E_BADVALUE (0x8E2901F5)."),
    PropPut<&ISerialControl::put_ReceivedCount>(DISPID_SERIAL_RECEIVEDCOUNT, u"ReceivedCount"),
    PropGet<&ISerialControl::get_ReadData>(DISPID_SERIAL_READDATA, u"ReadData")
        .Doc(u"Read-only: takes received bytes off the receive queue: ReadLength bytes (all when ReadLength is 0), as "
            u"a text (ReadFormat 0, one character per byte in the ANSI code page) or as an array of bytes "
            u"(ReadFormat 1, VARIANTs holding VT_UI1). When fewer than ReadLength bytes are waiting, nothing is "
            u"taken: the text form reads an empty text, the array form reads empty."),
    PropGet<&ISerialControl::get_ReadLength>(DISPID_SERIAL_READLENGTH, u"ReadLength")
        .Doc(u"How many bytes ReadData takes at once: 0 (default) takes everything waiting, n takes exactly n bytes "
            u"once that many have arrived. Negative values: SERIAL_E_BADVALUE (0x8E2901F5)."),
    PropPut<&ISerialControl::put_ReadLength>(DISPID_SERIAL_READLENGTH, u"ReadLength"),
    PropGet<&ISerialControl::get_ReadFormat>(DISPID_SERIAL_READFORMAT, u"ReadFormat")
        .Doc(u"The form of ReadData: 0 text (default), 1 array of bytes. Other values: SERIAL_E_BADVALUE "
            u"(0x8E2901F5)."),
    PropPut<&ISerialControl::put_ReadFormat>(DISPID_SERIAL_READFORMAT, u"ReadFormat"),
    PropGet<&ISerialControl::get_DropNulls>(DISPID_SERIAL_DROPNULLS, u"DropNulls")
        .Doc(u"Discard received NUL (0) bytes. Default false. Applied at once when open; a setting the device refuses "
            u"closes the port and answers E_FAIL."),
    PropPut<&ISerialControl::put_DropNulls>(DISPID_SERIAL_DROPNULLS, u"DropNulls"),
    PropGet<&ISerialControl::get_PendingSendCount>(DISPID_SERIAL_PENDINGSENDCOUNT, u"PendingSendCount")
        .Doc(u"The number of bytes queued by WriteData and not yet sent. Writing it is accepted and changes nothing."),
    PropPut<&ISerialControl::put_PendingSendCount>(DISPID_SERIAL_PENDINGSENDCOUNT, u"PendingSendCount"),
    PropPut<&ISerialControl::put_WriteData>(DISPID_SERIAL_WRITEDATA, u"WriteData")
        .Doc(u"Write-only: queues bytes to send, a text (each character as one byte of the ANSI code page, ? for a "
            u"character outside it) or an array of bytes (VT_ARRAY|VT_UI1). Other value types queue nothing and "
            u"still answer S_OK. While the port is closed: SERIAL_E_NOTOPEN (0x8E291F52)."),
    PropGet<&ISerialControl::get_ParityErrorChar>(DISPID_SERIAL_PARITYERRORCHAR, u"ParityErrorChar")
        .Doc(u"The character that replaces a byte received with a parity error, as a one-character text; empty means "
            u"no replacement. Default \"?\". Used only while the line format asks for parity. Applied at once when "
            u"open."),
    PropPut<&ISerialControl::put_ParityErrorChar>(DISPID_SERIAL_PARITYERRORCHAR, u"ParityErrorChar"),
    PropGet<&ISerialControl::get_Opened>(DISPID_SERIAL_OPENED, u"Opened")
        .Doc(u"Opens (true) or closes (false) the port named by PortNumber with the current settings; reads true "
            u"while open. Opening a port that is open, or one that cannot be opened, answers SERIAL_E_OPEN "
            u"(0x8E291F45); closing a closed port answers SERIAL_E_NOTOPEN (0x8E291F52); both with an error "
            u"description. A device that goes away while open closes the port and fires PortEvent with "
            u"PE_DEVICE_LOST (1011). Default false."),
    PropPut<&ISerialControl::put_Opened>(DISPID_SERIAL_OPENED, u"Opened"),
    PropGet<&ISerialControl::get_ReceiveNotifyLevel>(DISPID_SERIAL_RECEIVENOTIFYLEVEL, u"ReceiveNotifyLevel")
        .Doc(u"Fire PortEvent with LastEventCode 2 whenever the receive queue holds at least this many bytes (again "
            u"on every arrival while it does). 0 (default) turns the notification off. Negative values: "
            u"SERIAL_E_BADVALUE (0x8E2901F5)."),
    PropPut<&ISerialControl::put_ReceiveNotifyLevel>(DISPID_SERIAL_RECEIVENOTIFYLEVEL, u"ReceiveNotifyLevel"),
    PropGet<&ISerialControl::get_CtsLineOn>(DISPID_SERIAL_CTSLINEON, u"CtsLineOn")
        .Doc(u"Read-only: the CTS (clear to send) input line is on. False while the port is closed."),
    PropGet<&ISerialControl::get_AssertRts>(DISPID_SERIAL_ASSERTRTS, u"AssertRts")
        .Doc(u"Raise the RTS output line while the port is open, unless FlowControl 2 or 3 hands RTS to the "
            u"handshake. Default false. Applied at once when open."),
    PropPut<&ISerialControl::put_AssertRts>(DISPID_SERIAL_ASSERTRTS, u"AssertRts"),
    PropGet<&ISerialControl::get_LineFormat>(DISPID_SERIAL_LINEFORMAT, u"LineFormat")
        .Doc(u"The line format as \"baud,parity,data bits,stop bits\": baud in bit/s, parity N (none), E (even), O "
            u"(odd), M (mark) or S (space), 5 to 8 data bits, stop bits 1, 1.5 or 2. Default \"9600,n,8,1\". Any "
            u"text is accepted and read back as written; a text whose four fields do not all convert leaves the line "
            u"as it was. Applied at once when open; a setting the device refuses closes the port and answers E_FAIL."),
    PropPut<&ISerialControl::put_LineFormat>(DISPID_SERIAL_LINEFORMAT, u"LineFormat"),
    PropGet<&ISerialControl::get_SendNotifyLevel>(DISPID_SERIAL_SENDNOTIFYLEVEL, u"SendNotifyLevel")
        .Doc(u"Fire PortEvent with LastEventCode 1 once each time the send queue drops below this many bytes. 0 "
            u"(default) turns the notification off. Negative values: SERIAL_E_BADVALUE (0x8E2901F5)."),
    PropPut<&ISerialControl::put_SendNotifyLevel>(DISPID_SERIAL_SENDNOTIFYLEVEL, u"SendNotifyLevel"),
};

// Dual means that callers may use the vtable or IDispatch::Invoke. The entries name the
// interface's own methods, so both routes are described from one table.
inline constexpr InterfaceDesc kISerialControl { &IID_ISerialControl, u"ISerialControl", InterfaceKind::Dual,
    kSerialControlMembers,
    u"The serial control's properties: the port and its line settings, opening and closing, the modem lines, "
    u"sending and receiving." };

inline constexpr DispMember kSerialControlEventMembers[] = {
    Event(DISPID_SERIAL_PORTEVENT, u"PortEvent")
        .Doc(u"Line activity: received data, the send queue, an input line change, a break, a line error or the loss "
            u"of the device. Read LastEventCode for what happened and ReadData for received bytes. Fired on the "
            u"container's thread, once per event code set."),
};

// A pure dispatch interface adds no vtable slots of its own: a sink implements IDispatch and
// recognises the event by its DISPID.
inline constexpr InterfaceDesc kISerialControlEvents { &DIID_ISerialControlEvents, u"ISerialControlEvents",
    InterfaceKind::Dispatch, kSerialControlEventMembers, u"Line activity of the serial control" };

// The first interface is the one clients call, the second the one the control calls on its
// clients; swapping them would reverse those roles. Both are held by address, so their
// descriptions have to be declared above.
inline constexpr CoClassDesc kSerialControlClass { &CLSID_SerialControl, u"SerialControl", &kISerialControl,
    &kISerialControlEvents, kControlClassFlags,
    u"Serial communications control (ProgID serialctl.SerialControl): set the port and line settings, open the "
    u"port, write with WriteData, and on PortEvent read LastEventCode and ReadData." };

// The values the properties and results use, as enumerations of the library.
inline constexpr ConstDesc kSerialEventCodes[] = {
    { u"PE_SEND_LEVEL", PE_SEND_LEVEL, u"The send queue dropped below SendNotifyLevel." },
    { u"PE_RECEIVE_LEVEL", PE_RECEIVE_LEVEL, u"The receive queue holds at least ReceiveNotifyLevel bytes." },
    { u"PE_CTS_CHANGE", PE_CTS_CHANGE, u"The CTS line changed (see CtsLineOn)." },
    { u"PE_DSR_CHANGE", PE_DSR_CHANGE, u"The DSR line changed (see DsrLineOn)." },
    { u"PE_CARRIER_CHANGE", PE_CARRIER_CHANGE, u"The carrier detect line changed (see CarrierLineOn)." },
    { u"PE_RING", PE_RING, u"The ring indicator line rang." },
    { u"PE_END_OF_FILE", PE_END_OF_FILE, u"An end-of-file byte (0x1A) was received and queued." },
    { u"PE_BREAK", PE_BREAK, u"A break arrived on the receive line." },
    { u"PE_FRAME_ERROR", PE_FRAME_ERROR, u"A framing error: a byte arrived without its stop bit." },
    { u"PE_OVERRUN", PE_OVERRUN, u"A hardware overrun: bytes were lost before the driver took them." },
    { u"PE_RX_OVERFLOW", PE_RX_OVERFLOW, u"The driver's receive buffer overflowed: bytes were lost." },
    { u"PE_PARITY_ERROR", PE_PARITY_ERROR, u"A parity error (the byte is replaced by ParityErrorChar when set)." },
    { u"PE_TX_FULL", PE_TX_FULL, u"The driver's transmit buffer was full." },
    { u"PE_DEVICE_LOST", PE_DEVICE_LOST,
        u"The device went away (adapter unplugged, line hung up, connection lost): the port has been closed as "
        u"Opened := false closes it, and the bytes not yet sent stay counted in PendingSendCount until the next "
        u"open." },
};
// These values are literals, unlike the event codes, which use named constants. A change to the
// accepted range has to be made here and in FlowControl's help text as well as in the put.
inline constexpr ConstDesc kSerialFlowControlModes[] = {
    { u"FLOW_NONE", 0, u"No flow control." },
    { u"FLOW_XONXOFF", 1, u"XON/XOFF software flow control in both directions." },
    { u"FLOW_RTSCTS", 2, u"RTS/CTS hardware handshake, with XON/XOFF as well." },
    { u"FLOW_RTSCTS_XONXOFF", 3, u"The same line configuration as 2." },
};
// The array form holds VARIANTs, whereas WriteData takes VT_ARRAY|VT_UI1. A client that echoes
// received bytes has to convert the array first, or nothing is queued.
inline constexpr ConstDesc kSerialReadFormats[] = {
    { u"READ_TEXT", 0, u"ReadData gives a text, one character per byte." },
    { u"READ_BYTES", 1, u"ReadData gives an array of VARIANTs holding one byte (VT_UI1) each." },
};
// Error texts are string resources; helpContext names them.
inline constexpr ConstDesc kSerialResults[] = {
    { u"SERIAL_E_BADVALUE", SERIAL_E_BADVALUE,
        u"A value outside the property's range (PortNumber, FlowControl, ReceivedCount, ReadLength, ReadFormat, "
        u"ReceiveNotifyLevel, SendNotifyLevel); the property keeps its value. No error description is set." },
    { u"SERIAL_E_OPEN", SERIAL_E_OPEN, u"Opened := true failed: the port could not be opened, or it is already open.",
        IDS_OPEN_FAILED | (IDS_PORT_ALREADY_OPEN << 16) },
    { u"SERIAL_E_NOTOPEN", SERIAL_E_NOTOPEN, u"Opened := false or WriteData while the port is closed.",
        IDS_PORT_NOT_OPEN },
    { u"E_FAIL", E_FAIL,
        u"The open device refused a changed setting; the port has been closed and the new value is kept for the "
        u"next open." },
    { u"E_POINTER", E_POINTER, u"A get was called without a place for its result." },
};

// The codes are plain numbers, not bit flags: 3 means a CTS change, not 1 and 2 together. Test
// them for equality.
inline constexpr EnumDesc kSerialEventCodeEnum { u"SerialEventCode", kSerialEventCodes,
    u"The values of LastEventCode." };
inline constexpr EnumDesc kSerialFlowControlEnum { u"SerialFlowControl", kSerialFlowControlModes,
    u"The values of FlowControl." };
inline constexpr EnumDesc kSerialReadFormatEnum { u"SerialReadFormat", kSerialReadFormats,
    u"The values of ReadFormat." };
// One entry's help context carries two string ids, the first in the low 16 bits and the second in
// the high 16, so each must fit in 16 bits. Ids 100 and 101, for example, would give 101 * 65536 +
// 100 = 6619236. SERIAL_E_BADVALUE leaves the property unchanged, whereas E_FAIL keeps the new
// value.
inline constexpr EnumDesc kSerialResultEnum { u"SerialResult", kSerialResults,
    u"The results the serial control answers besides S_OK." };

// The lists hold addresses, not copies. Since the descriptions are inline constants, each has one
// address throughout the program, and the class and the library refer to the same objects.
inline constexpr const InterfaceDesc* kSerialLibInterfaces[] = { &kISerialControl, &kISerialControlEvents };
inline constexpr const CoClassDesc* kSerialLibClasses[] = { &kSerialControlClass };
// A new enumeration needs an entry here as well as its own description; otherwise the library does
// not lead to it.
inline constexpr const EnumDesc* kSerialLibEnums[] = { &kSerialEventCodeEnum, &kSerialFlowControlEnum,
    &kSerialReadFormatEnum, &kSerialResultEnum };
// The root of the description tree, declared last because it refers to everything above. COM
// identifies a type library by its LIBID together with major and minor version, here 1 and 0; the
// title repeats the version as text, so the two change together.
inline constexpr TypeLibDesc kSerialControlLib { &LIBID_SerialControlLib, 1, 0, u"SerialControlLib",
    kSerialLibInterfaces, kSerialLibClasses, u"serialctl 1.0 Type Library", kSerialLibEnums };

} // namespace ce
