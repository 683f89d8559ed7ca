/*
 * Exposes the serial channel as an ActiveX control: property calls check and store settings, push
 * them to an open device and move bytes in and out of two queues. Reader-thread hooks note an
 * event code under the channel lock, release it and post a window message, on which the window's
 * thread fires one event whose handlers read the code back. WriteData queues bytes and, when the
 * transmitter is idle, starts OnTransmitEmpty, which sends one byte per call. Teardown closes the
 * channel first, then empties the send queue.
 */
#include "SerialControl.h"

#include "comlib/ComObject.h"
#include "oleaut/OleAuto.h"

namespace ce {

namespace {

VARIANT_BOOL ToVariantBool(bool on)
{
    return on ? VARIANT_TRUE : VARIANT_FALSE;
}

// The boolean setters keep the 16-bit value sign-extended.
LONG Widen(VARIANT_BOOL value)
{
    // VARIANT_TRUE is stored as -1 and a caller's 1 stays 1, so the getters test for nonzero
    // instead of comparing with one value.
    return static_cast<LONG>(static_cast<SHORT>(value));
}

} // namespace

// Sizes are in HIMETRIC units of 0.01 mm, so 1400 by 1000 is 14 mm by 10 mm; m_rcPos holds the
// same size in pixels.
SerialControl::SerialControl()
{
    m_portNumber = 1;
    m_bWindowOnly = true;
    m_bAutoSize = true;
    m_sizeExtent = SIZE { 1400, 1000 };
    m_rcPos = RECT { 0, 0, HimetricToPixels(1400), HimetricToPixels(1000) };
}

SerialControl::~SerialControl()
{
    // The channel's own destructor runs after this class is gone, so the
    // reader thread must have ended here.
    SerialChannel::Close();
}

HRESULT SerialControl::FinalConstruct()
{
    AddConnectionPoint(m_events);
    return S_OK;
}

void SerialControl::FinalRelease()
{
    // The channel is closed before the send queue is emptied: emptying it
    // needs the channel lock, which the pump keeps while a busy device holds
    // its write, and only closing the device ends that write.
    SerialChannel::Close();
    {
        ChannelLock lock(*this);
        (void)m_pending.Resize(0);
    }
    m_events.DisconnectAll();
    Control<SerialControl>::FinalRelease();
}

// Used for failures that depend on whether the port is open, which carry a message from the string
// resources. Range checks return their bare code instead.
HRESULT SerialControl::Report(HRESULT result, UINT stringId)
{
    return ReportErrorAs(result, ThisModule(), stringId, IID_ISerialControl, CLSID_SerialControl);
}

// ---------------------------------------------------------------------------
// Properties, in the interface's order.

HRESULT SerialControl::get_BreakActive(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    ChannelLock lock(*this);
    *value = ToVariantBool(m_breakActive != 0);
    return S_OK;
}

HRESULT SerialControl::put_BreakActive(VARIANT_BOOL value)
{
    // OnTransmitEmpty tests the flag under this same lock, so a break cannot begin between its
    // test and the byte it writes.
    ChannelLock lock(*this);
    if (value) {
        SetCommBreak(Handle());
        m_breakActive = 1;
    } else {
        ClearCommBreak(Handle());
        m_breakActive = 0;
    }
    return S_OK;
}

// Asks the device on each call and caches nothing; the bit is one of the MS_ flags, and any other
// lines in the status are masked off.
HRESULT SerialControl::ModemLine(DWORD bit, VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    DWORD status = 0;
    // A closed port or a device without modem lines reads as all lines off.
    if (!GetCommModemStatus(Handle(), &status))
        status = 0;
    *value = ToVariantBool((status & bit) != 0);
    return S_OK;
}

HRESULT SerialControl::get_CarrierLineOn(VARIANT_BOOL* value)
{
    return ModemLine(MS_RLSD_ON, value);
}

// The field comes in by reference so that it is read only once the lock is held. Passed by value,
// it would be read in the caller, before the lock.
HRESULT SerialControl::GetLocked(const LONG& field, LONG* value)
{
    if (!value)
        return E_POINTER;
    ChannelLock lock(*this);
    *value = field;
    return S_OK;
}

// Shared by the two notification levels, which the hooks read under the lock. Zero is accepted and
// switches that notification off; a negative value is refused and leaves the field and the dirty
// flag alone.
HRESULT SerialControl::PutLevel(LONG& field, LONG value)
{
    if (value < 0)
        return SERIAL_E_BADVALUE;
    {
        ChannelLock lock(*this);
        field = value;
    }
    SetDirty(true);
    return S_OK;
}

HRESULT SerialControl::get_LastEventCode(LONG* value)
{
    return GetLocked(m_lastEventCode, value);
}

// A closed port reads as -1, the value of INVALID_HANDLE_VALUE.
HRESULT SerialControl::get_PortHandle(LONG* value)
{
    if (!value)
        return E_POINTER;
    *value = static_cast<LONG>(reinterpret_cast<LONG_PTR>(Handle()));
    return S_OK;
}

HRESULT SerialControl::get_PortNumber(LONG* value)
{
    if (!value)
        return E_POINTER;
    *value = m_portNumber;
    return S_OK;
}

// The number and the device name change together: 3 gives COM3:. A number outside 1 to 16 changes
// neither.
HRESULT SerialControl::put_PortNumber(LONG value)
{
    if (value < 1 || value > 16)
        return SERIAL_E_BADVALUE;
    m_portNumber = value;
    BuildDeviceName(value);
    SetDirty(true);
    return S_OK;
}

HRESULT SerialControl::get_DsrLineOn(VARIANT_BOOL* value)
{
    return ModemLine(MS_DSR_ON, value);
}

// Callers store the new value first, since ApplySettings is told only which setting changed. The
// control is marked dirty before the device is asked, so a value the device refuses is still kept
// as changed, although the channel is then closed.
HRESULT SerialControl::ApplyAndReport(ChannelSetting setting)
{
    SetDirty(true);
    return ApplySettings(setting);
}

HRESULT SerialControl::get_AssertDtr(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    *value = ToVariantBool(m_assertDtr != 0);
    return S_OK;
}

HRESULT SerialControl::put_AssertDtr(VARIANT_BOOL value)
{
    m_assertDtr = Widen(value);
    return ApplyAndReport(ChannelSetting::AssertDtr);
}

HRESULT SerialControl::get_FlowControl(LONG* value)
{
    if (!value)
        return E_POINTER;
    *value = m_flowControl;
    return S_OK;
}

HRESULT SerialControl::put_FlowControl(LONG value)
{
    if (value < 0 || value > 3)
        return SERIAL_E_BADVALUE;
    m_flowControl = value;
    return ApplyAndReport(ChannelSetting::FlowControl);
}

HRESULT SerialControl::get_ReceivedCount(LONG* value)
{
    if (!value)
        return E_POINTER;
    *value = ReceivedCount();
    return S_OK;
}

// Zero is the only value taken, and it discards what has been received. The reader may have left
// bytes in the driver while the queue was at its bound, so it is resumed once there is room.
HRESULT SerialControl::put_ReceivedCount(LONG value)
{
    if (value != 0)
        return SERIAL_E_BADVALUE;
    ChannelLock lock(*this);
    (void)m_received.Resize(0);
    ResumeReceive();
    return S_OK;
}

// Takes ReadLength bytes from the front of the queue, or all of them when ReadLength is 0. With 10
// bytes queued, a length of 4 returns 4 and leaves 6, while a length of 12 takes nothing. Bytes
// are removed only after the result is complete, so running out of memory loses no data.
HRESULT SerialControl::get_ReadData(VARIANT* value)
{
    if (!value)
        return E_POINTER;
    ChannelLock lock(*this);
    int32_t queued = m_received.Size();
    // The result is an out value: whatever the caller left in it is not
    // ours to free, so it is initialised, never cleared.
    if (m_readLength > queued) {
        if (m_readFormat == 0) {
            VariantInit(value);
            value->vt = VT_BSTR;
            value->bstrVal = SysAllocString(u"");
        }
        return S_OK;
    }

    // From here a failure return leaves the caller an empty VARIANT.
    VariantInit(value);
    int32_t n = m_readLength != 0 ? m_readLength : queued;
    const BYTE* bytes = m_received.Data();
    if (m_readFormat == 0) {
        // With ReadLength 0 and an empty queue n is 0 and the result is a zero-length string. The
        // conversion is then skipped, because MultiByteToWideChar rejects a length of 0.
        BSTR text = SysAllocStringLen(nullptr, UINT(n));
        if (!text)
            return E_OUTOFMEMORY;
        // The code page maps every byte to one character, so n bytes fill n characters.
        if (n > 0 && MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(bytes), n, text, n) != n) {
            SysFreeString(text);
            return E_OUTOFMEMORY;
        }
        value->vt = VT_BSTR;
        value->bstrVal = text;
    } else {
        // The array form holds one VARIANT of type VT_UI1 per byte, with a lower bound of 0.
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(n));
        if (!array)
            return E_OUTOFMEMORY;
        VARIANT* elements = nullptr;
        if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&elements)))) {
            SafeArrayDestroy(array);
            return E_OUTOFMEMORY;
        }
        for (int32_t i = 0; i < n; ++i) {
            elements[i].vt = VT_UI1;
            elements[i].bVal = bytes[i];
        }
        SafeArrayUnaccessData(array);
        value->vt = VT_ARRAY | VT_VARIANT;
        value->parray = array;
    }

    if (n == queued)
        (void)m_received.Resize(0);
    else
        m_received.DropFront(n);
    // Called after the bytes are removed, because the reader resumes only if the queue is below
    // its bound. The lock is still held here, which is allowed because it is recursive.
    ResumeReceive();
    return S_OK;
}

HRESULT SerialControl::get_ReadLength(LONG* value)
{
    if (!value)
        return E_POINTER;
    *value = m_readLength;
    return S_OK;
}

HRESULT SerialControl::put_ReadLength(LONG value)
{
    if (value < 0)
        return SERIAL_E_BADVALUE;
    m_readLength = value;
    SetDirty(true);
    return S_OK;
}

HRESULT SerialControl::get_ReadFormat(LONG* value)
{
    if (!value)
        return E_POINTER;
    *value = m_readFormat;
    return S_OK;
}

// 0 makes ReadData return text, 1 an array of bytes.
HRESULT SerialControl::put_ReadFormat(LONG value)
{
    if (value != 0 && value != 1)
        return SERIAL_E_BADVALUE;
    m_readFormat = value;
    SetDirty(true);
    return S_OK;
}

HRESULT SerialControl::get_DropNulls(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    *value = ToVariantBool(m_dropNulls != 0);
    return S_OK;
}

HRESULT SerialControl::put_DropNulls(VARIANT_BOOL value)
{
    m_dropNulls = Widen(value);
    return ApplyAndReport(ChannelSetting::DropNulls);
}

HRESULT SerialControl::get_PendingSendCount(LONG* value)
{
    if (!value)
        return E_POINTER;
    ChannelLock lock(*this);
    *value = m_pending.Size();
    return S_OK;
}

HRESULT SerialControl::put_PendingSendCount(LONG)
{
    return S_OK;
}

// Appends under the lock because OnTransmitEmpty may be taking bytes from the front on the reader
// thread.
HRESULT SerialControl::QueueBytes(const BYTE* bytes, int64_t count)
{
    ChannelLock lock(*this);
    // All or nothing: a text cut short would be worse than none.
    return m_pending.Append(bytes, count) ? S_OK : E_OUTOFMEMORY;
}

// Accepts an array of bytes or a string, which is converted to the ANSI code page. Any other type
// queues nothing and still succeeds, as does a null pointer.
HRESULT SerialControl::put_WriteData(VARIANT* value)
{
    if (!IsOpen())
        return Report(SERIAL_E_NOTOPEN, IDS_PORT_NOT_OPEN);
    if (!value)
        return S_OK;

    HRESULT hr = S_OK;
    if (value->vt == (VT_ARRAY | VT_UI1)) {
        SAFEARRAY* array = value->parray;
        if (array && SafeArrayGetDim(array) >= 1) {
            // The elements of all dimensions lie in one block, so the byte count is the product of
            // the bounds: a 2 by 3 array sends 6 bytes.
            int64_t count = 1;
            for (UINT d = 0; d < array->cDims; ++d)
                count *= array->rgsabound[d].cElements;
            const BYTE* bytes = nullptr;
            if (SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(const_cast<BYTE**>(&bytes))))) {
                hr = QueueBytes(bytes, count);
                SafeArrayUnaccessData(array);
            }
        }
    } else if (value->vt == VT_BSTR) {
        BSTR text = value->bstrVal;
        int length = static_cast<int>(SysStringLen(text));
        if (length > 0) {
            // The first call only measures, since the byte count can differ from the character
            // count. With an explicit length no terminator is counted, so none is sent.
            int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
            auto* bytes = size > 0 ? static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, SIZE_T(size))) : nullptr;
            if (!bytes)
                return E_OUTOFMEMORY;
            size = WideCharToMultiByte(CP_ACP, 0, text, length, reinterpret_cast<LPSTR>(bytes), size, nullptr,
                nullptr);
            hr = QueueBytes(bytes, size);
            LocalFree(bytes);
        }
    }
    if (FAILED(hr))
        return hr;

    // The bytes must be queued before this test. If the hook ran before the append, it found the
    // queue empty and left the idle flag set, so the sending starts here; if it runs after, it
    // finds the bytes itself. Writing ABC to an idle port sends A from this call, and B and C
    // follow from later hook calls.
    if (m_transmitIdle.load())
        OnTransmitEmpty();
    return S_OK;
}

HRESULT SerialControl::get_ParityErrorChar(BSTR* value)
{
    if (!value)
        return E_POINTER;
    // Zero is shown as an empty string, matching the setter, which stores 0 for an empty or null
    // string.
    BYTE byte = m_parityErrorChar;
    if (byte == 0) {
        *value = SysAllocString(u"");
        return S_OK;
    }
    WCHAR character = 0;
    if (MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(&byte), 1, &character, 1) != 1)
        character = u'?';
    *value = SysAllocStringLen(&character, 1);
    return *value ? S_OK : E_OUTOFMEMORY;
}

// Only the first character counts: "AB" stores 0x41.
HRESULT SerialControl::put_ParityErrorChar(BSTR value)
{
    char byte = 0;
    if (value && value[0] != 0)
        WideCharToMultiByte(CP_ACP, 0, value, 1, &byte, 1, nullptr, nullptr);
    m_parityErrorChar = static_cast<BYTE>(byte);
    return ApplyAndReport(ChannelSetting::ParityErrorChar);
}

HRESULT SerialControl::get_Opened(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    *value = ToVariantBool(IsOpen());
    return S_OK;
}

// Opening an open port and closing a closed one are both errors with a message. Any nonzero value
// means open.
HRESULT SerialControl::put_Opened(VARIANT_BOOL value)
{
    if (value) {
        if (IsOpen())
            return Report(SERIAL_E_OPEN, IDS_PORT_ALREADY_OPEN);
        {
            // Done before Open, because the reader thread runs from then on and its hooks use both
            // the queue and the idle flag. Bytes left over from an earlier session are dropped
            // here, not sent.
            ChannelLock lock(*this);
            (void)m_pending.Resize(0);
            m_transmitIdle = 1;
        }
        if (!Open())
            return Report(SERIAL_E_OPEN, IDS_OPEN_FAILED);
        return S_OK;
    }
    if (!IsOpen())
        return Report(SERIAL_E_NOTOPEN, IDS_PORT_NOT_OPEN);
    // Called without the channel lock, since it waits for the reader thread, whose hooks take that
    // lock. Unsent bytes stay counted until the port is next opened or the window is destroyed.
    SerialChannel::Close();
    return S_OK;
}

HRESULT SerialControl::get_ReceiveNotifyLevel(LONG* value)
{
    return GetLocked(m_receiveNotifyLevel, value);
}

HRESULT SerialControl::put_ReceiveNotifyLevel(LONG value)
{
    return PutLevel(m_receiveNotifyLevel, value);
}

HRESULT SerialControl::get_CtsLineOn(VARIANT_BOOL* value)
{
    return ModemLine(MS_CTS_ON, value);
}

HRESULT SerialControl::get_AssertRts(VARIANT_BOOL* value)
{
    if (!value)
        return E_POINTER;
    *value = ToVariantBool(m_assertRts != 0);
    return S_OK;
}

HRESULT SerialControl::put_AssertRts(VARIANT_BOOL value)
{
    m_assertRts = Widen(value);
    return ApplyAndReport(ChannelSetting::AssertRts);
}

HRESULT SerialControl::get_LineFormat(BSTR* value)
{
    if (!value)
        return E_POINTER;
    BSTR format = LineFormat();
    *value = SysAllocStringLen(format ? format : u"", SysStringLen(format));
    return *value ? S_OK : E_OUTOFMEMORY;
}

// The length is passed along so that NUL characters inside the text are kept; a null string has
// length 0 and is stored as empty text.
HRESULT SerialControl::put_LineFormat(BSTR value)
{
    if (!SetLineFormat(value ? value : u"", SysStringLen(value)))
        return E_OUTOFMEMORY;
    return ApplyAndReport(ChannelSetting::LineFormat);
}

HRESULT SerialControl::get_SendNotifyLevel(LONG* value)
{
    return GetLocked(m_sendNotifyLevel, value);
}

HRESULT SerialControl::put_SendNotifyLevel(LONG value)
{
    return PutLevel(m_sendNotifyLevel, value);
}

// ---------------------------------------------------------------------------
// Hooks and the hand-over to the window's thread.

void SerialControl::PostPortEvent()
{
    // Without a window there is nobody to tell; the event is lost.
    if (HWND window = EventWindow())
        PostMessage(window, WM_PORTEVENT, 0, 0);
}

// Only the latest code is kept. If a ring follows a break before the window's thread gets to the
// first message, both events read PE_RING.
void SerialControl::PostEventCode(LONG code)
{
    {
        ChannelLock lock(*this);
        m_lastEventCode = code;
    }
    // Posted after the lock is released: the window's thread, woken by the
    // message, reads the code under that lock at once.
    PostPortEvent();
}

void SerialControl::OnBreak()
{
    PostEventCode(PE_BREAK);
}

void SerialControl::OnCtsChange()
{
    PostEventCode(PE_CTS_CHANGE);
}

void SerialControl::OnDsrChange()
{
    PostEventCode(PE_DSR_CHANGE);
}

void SerialControl::OnEofChar()
{
    PostEventCode(PE_END_OF_FILE);
}

void SerialControl::OnLineError()
{
    static constexpr struct {
        DWORD flag;
        LONG code;
    } kErrors[] = {
        { CE_FRAME, PE_FRAME_ERROR },
        { CE_OVERRUN, PE_OVERRUN },
        { CE_RXOVER, PE_RX_OVERFLOW },
        { CE_RXPARITY, PE_PARITY_ERROR },
        { CE_TXFULL, PE_TX_FULL },
    };
    // One message per flag. The codes are stored in flag order under one
    // hold of the lock, so every handler of this wait reads the last of
    // them, as it would if the messages were posted inside the lock; the
    // messages follow once the lock is released.
    DWORD flags = LineErrors();
    int messages = 0;
    {
        ChannelLock lock(*this);
        // With CE_FRAME and CE_RXPARITY both set, two messages are posted and the code left behind
        // is PE_PARITY_ERROR, the later row of the table.
        for (const auto& error : kErrors) {
            if (flags & error.flag) {
                m_lastEventCode = error.code;
                ++messages;
            }
        }
    }
    for (int i = 0; i < messages; ++i)
        PostPortEvent();
}

void SerialControl::OnRing()
{
    PostEventCode(PE_RING);
}

void SerialControl::OnCarrierChange()
{
    PostEventCode(PE_CARRIER_CHANGE);
}

// Runs after each append and notifies whenever the queue stands at or above the level, not just on
// crossing it. With a level of 10, an append that brings the queue to 12 notifies, and so does the
// next one if nothing was read in between. Level 0 is silent.
void SerialControl::OnDataReceived()
{
    {
        ChannelLock lock(*this);
        if (m_receiveNotifyLevel <= 0 || m_received.Size() < m_receiveNotifyLevel)
            return;
        m_lastEventCode = PE_RECEIVE_LEVEL;
    }
    PostPortEvent();
}

// The send pump: each call writes at most one byte, and the next transmit-empty event calls it
// again. It runs on the reader thread as a hook and on the caller's thread from put_WriteData;
// holding the lock through the write keeps the two from sending the same byte or sending out of
// order.
void SerialControl::OnTransmitEmpty()
{
    {
        ChannelLock lock(*this);
        // The transmitter is empty whether or not a break holds the pump, so the
        // next WriteData after the break restarts it.
        m_transmitIdle = 1;
        if (m_breakActive)
            return;
        if (m_pending.Size() == 0)
            return;
        // Cleared before the write, so that WriteData calls made while this byte is going out only
        // queue their bytes and leave the sending to the next hook call.
        m_transmitIdle = 0;
        BYTE next = m_pending.Data()[0];
        // A write count of 0 alone does not mean the device is gone, so DeviceAnswers decides. The
        // byte is a copy, and the original leaves the queue only past this check.
        if (WriteBytes(&next, 1) == 0 && !DeviceAnswers()) {
            // The device has gone (or the port closed under the write): the
            // byte never left, and stays counted with the others.
            m_transmitIdle = 1;
            return;
        }
        m_pending.DropFront(1);
        // Notifies once, as the count falls below the level: with level 5, on the step from 5 to
        // 4; with level 1, when the queue runs empty. The test for equality cannot miss the
        // crossing because the pump removes one byte at a time.
        if (m_sendNotifyLevel == 0 || m_pending.Size() != m_sendNotifyLevel - 1)
            return;
        m_lastEventCode = PE_SEND_LEVEL;
    }
    PostPortEvent();
}

// Runs on the reader thread, which cannot wait for its own end. The posted message lets the
// window's thread collect it in OnPortEvent.
void SerialControl::OnDeviceLost()
{
    PostEventCode(PE_DEVICE_LOST);
}

// The event carries no code; handlers read LastEventCode.
void SerialControl::FirePortEvent()
{
    m_events.Fire(DISPID_SERIAL_PORTEVENT);
}

// ---------------------------------------------------------------------------
// Window messages.

LRESULT SerialControl::OnPortEvent(UINT, WPARAM, LPARAM, BOOL&)
{
    // A reader that ended with its lost device is let go before anyone hears
    // of the loss.
    CollectEndedReader();
    // No channel lock is held here, so handlers of any length do not hold up the reader thread.
    FirePortEvent();
    return 0;
}

LRESULT SerialControl::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    // Must come before the lock is taken: closing joins the reader thread, and a hook waiting for
    // a lock held here would never let it end.
    SerialChannel::Close();
    ChannelLock lock(*this);
    (void)m_pending.Resize(0);
    return 0;
}

LRESULT SerialControl::OnCreate(UINT, WPARAM, LPARAM, BOOL&)
{
    // WS_CLIPSIBLINGS keeps this window's drawing out of sibling windows that overlap it.
    if (HWND window = EventWindow())
        SetWindowLong(window, GWL_STYLE, GetWindowLong(window, GWL_STYLE) | WS_CLIPSIBLINGS);
    return 0;
}

LRESULT SerialControl::OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&)
{
    // A nonzero result tells Windows that the background is dealt with, so it is not erased before
    // painting.
    return 1;
}

} // namespace ce
