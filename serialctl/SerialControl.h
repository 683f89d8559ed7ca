// SerialControl: the serial communications control. It is a SerialChannel
// (settings, device, reader thread) with an automation surface, a window
// that receives the reader thread's notifications, a send queue drained by
// the transmit pump, and one event, PortEvent.
//
//     control.PortNumber = 3;
//     control.ReceiveNotifyLevel = 1;
//     control.Opened = true;           // COM3:, reader thread running
//     // PortEvent: read control.LastEventCode, then control.ReadData
//     control.WriteData = "AT\r";      // one byte per transmitter-empty notification
//
// Thread safety: every property runs on the container's thread, which owns
// the control's window. The reader thread runs the hooks; the fields both
// threads reach are guarded by the channel lock, except transmitIdle, which
// WriteData reads after releasing that lock and is atomic. Lock order: the
// object lock (held while PortEvent is fired) before the channel lock.
//
// A device that goes away closes the port as Opened := false would, keeps
// the bytes not yet sent (PendingSendCount counts them until the next open)
// and fires PortEvent once with PE_DEVICE_LOST.
#pragma once

#include "ISerialControl.h"
#include "SerialChannel.h"

#include "comlib/ClassInfo.h"
#include "comlib/ConnectionPoint.h"
#include "comlib/Control.h"
#include "comlib/ErrorReport.h"
#include "comlib/PropertyMap.h"
#include "oleaut/Dispatch.h"

#include <atomic>

namespace ce {

class SerialControl : public Control<SerialControl>,
                      public DispatchImpl<ISerialControl, &kISerialControl>,
                      public SupportErrorInfoImpl<&IID_ISerialControl>,
                      public ConnectionPointContainer,
                      public ProvideClassInfo2Impl<&kSerialControlClass>,
                      public SerialChannel {
public:
    static constexpr InterfaceEntry kInterfaces[] = {
        InterfaceEntryFor<SerialControl, ISerialControl>(IID_ISerialControl),
        InterfaceEntryFor<SerialControl, IDispatch, ISerialControl>(IID_IDispatch),
        InterfaceEntryFor<SerialControl, ISupportErrorInfo>(IID_ISupportErrorInfo),
        InterfaceEntryFor<SerialControl, IConnectionPointContainer>(IID_IConnectionPointContainer),
        InterfaceEntryFor<SerialControl, IProvideClassInfo, IProvideClassInfo2>(IID_IProvideClassInfo),
        InterfaceEntryFor<SerialControl, IProvideClassInfo2>(IID_IProvideClassInfo2),
        CE_CONTROL_INTERFACE_ENTRIES(SerialControl),
    };

    // The properties the control persists, in the order they are saved.
    static constexpr PropertyEntry kProperties[] = {
        { u"PortNumber", DISPID_SERIAL_PORTNUMBER, VT_I4 },
        { u"LineFormat", DISPID_SERIAL_LINEFORMAT, VT_BSTR },
        { u"FlowControl", DISPID_SERIAL_FLOWCONTROL, VT_I4 },
        { u"AssertDtr", DISPID_SERIAL_ASSERTDTR, VT_BOOL },
        { u"AssertRts", DISPID_SERIAL_ASSERTRTS, VT_BOOL },
        { u"DropNulls", DISPID_SERIAL_DROPNULLS, VT_BOOL },
        { u"ParityErrorChar", DISPID_SERIAL_PARITYERRORCHAR, VT_BSTR },
        { u"ReadLength", DISPID_SERIAL_READLENGTH, VT_I4 },
        { u"ReadFormat", DISPID_SERIAL_READFORMAT, VT_I4 },
        { u"ReceiveNotifyLevel", DISPID_SERIAL_RECEIVENOTIFYLEVEL, VT_I4 },
        { u"SendNotifyLevel", DISPID_SERIAL_SENDNOTIFYLEVEL, VT_I4 },
    };

    static const CLSID& ClassId() { return CLSID_SerialControl; }

    CE_BEGIN_MSG_MAP(SerialControl)
        CE_CHAIN_MSG_MAP(Control<SerialControl>)
        CE_MESSAGE_HANDLER(WM_PORTEVENT, OnPortEvent)
        CE_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        CE_MESSAGE_HANDLER(WM_CREATE, OnCreate)
        CE_MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    CE_END_MSG_MAP()

    SerialControl();
    ~SerialControl() override;

    HRESULT FinalConstruct();
    void FinalRelease();

    // ISerialControl.
    HRESULT get_BreakActive(VARIANT_BOOL* value) override;
    HRESULT put_BreakActive(VARIANT_BOOL value) override;
    HRESULT get_CarrierLineOn(VARIANT_BOOL* value) override;
    HRESULT get_LastEventCode(LONG* value) override;
    HRESULT get_PortHandle(LONG* value) override;
    HRESULT get_PortNumber(LONG* value) override;
    HRESULT put_PortNumber(LONG value) override;
    HRESULT get_DsrLineOn(VARIANT_BOOL* value) override;
    HRESULT get_AssertDtr(VARIANT_BOOL* value) override;
    HRESULT put_AssertDtr(VARIANT_BOOL value) override;
    HRESULT get_FlowControl(LONG* value) override;
    HRESULT put_FlowControl(LONG value) override;
    HRESULT get_ReceivedCount(LONG* value) override;
    HRESULT put_ReceivedCount(LONG value) override;
    HRESULT get_ReadData(VARIANT* value) override;
    HRESULT get_ReadLength(LONG* value) override;
    HRESULT put_ReadLength(LONG value) override;
    HRESULT get_ReadFormat(LONG* value) override;
    HRESULT put_ReadFormat(LONG value) override;
    HRESULT get_DropNulls(VARIANT_BOOL* value) override;
    HRESULT put_DropNulls(VARIANT_BOOL value) override;
    HRESULT get_PendingSendCount(LONG* value) override;
    HRESULT put_PendingSendCount(LONG value) override;
    HRESULT put_WriteData(VARIANT* value) override;
    HRESULT get_ParityErrorChar(BSTR* value) override;
    HRESULT put_ParityErrorChar(BSTR value) override;
    HRESULT get_Opened(VARIANT_BOOL* value) override;
    HRESULT put_Opened(VARIANT_BOOL value) override;
    HRESULT get_ReceiveNotifyLevel(LONG* value) override;
    HRESULT put_ReceiveNotifyLevel(LONG value) override;
    HRESULT get_CtsLineOn(VARIANT_BOOL* value) override;
    HRESULT get_AssertRts(VARIANT_BOOL* value) override;
    HRESULT put_AssertRts(VARIANT_BOOL value) override;
    HRESULT get_LineFormat(BSTR* value) override;
    HRESULT put_LineFormat(BSTR value) override;
    HRESULT get_SendNotifyLevel(LONG* value) override;
    HRESULT put_SendNotifyLevel(LONG value) override;

    // The hooks of the channel, run on the reader thread (OnTransmitEmpty
    // also from WriteData).
    void OnBreak() override;
    void OnCtsChange() override;
    void OnDsrChange() override;
    void OnEofChar() override;
    void OnLineError() override;
    void OnRing() override;
    void OnCarrierChange() override;
    void OnDataReceived() override;
    void OnTransmitEmpty() override;
    void OnDeviceLost() override;

    // Window messages.
    LRESULT OnPortEvent(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnEraseBackground(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);

    void FirePortEvent();

private:
    HWND EventWindow() const { return m_hWnd.load(); }
    // Stores the code under the channel lock, then posts WM_PORTEVENT after
    // releasing it. The caller holds no lock.
    void PostEventCode(LONG code);
    void PostPortEvent();
    HRESULT ApplyAndReport(ChannelSetting setting);
    HRESULT ModemLine(DWORD bit, VARIANT_BOOL* value);
    // A field guarded by the channel lock, read under it.
    HRESULT GetLocked(const LONG& field, LONG* value);
    // A notification level: at least 0, stored under the channel lock.
    HRESULT PutLevel(LONG& field, LONG value);
    HRESULT QueueBytes(const BYTE* bytes, int64_t count);
    HRESULT Report(HRESULT result, UINT stringId);

    LONG m_readLength { 0 };
    LONG m_readFormat { 0 };
    // Guarded by the channel lock.
    LONG m_breakActive { 0 };
    LONG m_receiveNotifyLevel { 0 };
    LONG m_lastEventCode { 0 };
    LONG m_sendNotifyLevel { 0 };
    ByteQueue m_pending;
    std::atomic<LONG> m_transmitIdle { 1 };

    ConnectionPoint m_events { *this, DIID_ISerialControlEvents };
};

} // namespace ce
