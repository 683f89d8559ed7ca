// The serial-port engine: the line settings, one open device, the receive
// queue and the reader thread that turns line activity into hook calls.
//
//     class Port : public ce::SerialChannel {
//         void OnDataReceived() override { /* look at the queue under Lock() */ }
//     };
//     Port port;
//     port.SetPortNumber(3);
//     port.SetLineFormat(u"115200,e,7,2");
//     if (!port.Open())               // COM3:, configured, reader thread running
//         DWORD why = port.Fault();    // 68, 2, 8 or 11
//     port.Close();                    // joins the reader thread
//
// A device that goes away under the open port (unplugged adapter, hang-up,
// lost connection) closes it from the reader thread: what the device still
// held is handed out, the failure record says FAULT_DEVICE_LOST, the handle
// is closed and OnDeviceLost runs, after which the channel answers as a
// closed one. The reader thread then ends by itself; the owner collects it
// (CollectEndedReader, or the next Open or Close).
//
// The hooks are called on the reader thread without the channel lock held;
// an override that touches shared state takes the lock itself. A subclass
// must Close the channel in its own destructor, so that no hook runs while
// the subclass is being torn down.
//
// Thread safety: Open, Close, the settings and ApplySettings belong to one
// (the owner's) thread. The receive queue is guarded by the channel lock,
// which is recursive. The fields that the reader thread shares with the
// owner without that lock are atomic.
#pragma once

#include "ByteQueue.h"

#include "kernel/Kernel.h"
#include "oleaut/OleAuto.h"
#include "serial/Serial.h"

#include <atomic>

namespace ce {

// Failure numbers kept in the channel's failure record.
enum : DWORD {
    FAULT_CONFIG = 2,
    FAULT_MASK = 8,
    FAULT_READ = 9,
    FAULT_TIMEOUTS = 11,
    FAULT_OPEN = 68,
    // The device went away while open. Its bits (0x3F3) hold flags that no
    // line error uses, so it cannot be taken for a set of CE_ flags.
    FAULT_DEVICE_LOST = 1011,
};

// The setting a setter has just stored, for ApplySettings.
enum class ChannelSetting {
    AssertDtr,
    AssertRts,
    DropNulls,
    FlowControl,
    ParityErrorChar,
    LineFormat,
};

class SerialChannel {
public:
    static constexpr const WCHAR* kDefaultLineFormat = u"9600,n,8,1";
    static constexpr WORD kDefaultQueueSize = 1024;
    // The receive queue of a network port (tcp://, rfc2217://) holds at
    // most about this much: above it the reader leaves the bytes in the
    // driver, whose queue fills, and the driver stops reading the socket,
    // so TCP holds back the peer and nothing is lost. A serial line's rate
    // bounds the queue of every other kind of port.
    static constexpr DWORD kNetworkReceiveBound = 64u << 20;

    SerialChannel();

    // The notification hooks, in slot order. Each does nothing here.
    virtual void OnBreak() { }
    virtual void OnCtsChange() { }
    virtual void OnDsrChange() { }
    virtual void OnEofChar() { }
    virtual void OnLineError() { }
    virtual void OnRing() { }
    virtual void OnCarrierChange() { }
    virtual void OnDataReceived() { }
    virtual void OnEventChar() { }
    virtual void OnTransmitEmpty() { }
    // The device went away; the channel is closed already.
    virtual void OnDeviceLost() { }

    virtual ~SerialChannel();
    SerialChannel(const SerialChannel&) = delete;
    SerialChannel& operator=(const SerialChannel&) = delete;

    // deviceName := "COM" + decimal n + ":". The number is not checked here.
    void BuildDeviceName(LONG portNumber);
    // Reads the four comma-separated fields of the line format into the DCB.
    void ParseLineFormat();
    bool BuildDcb();
    // Pushes a stored setting to the open device: S_OK, or E_FAIL after the
    // device refused it (the channel is then closed).
    HRESULT ApplySettings(ChannelSetting setting);

    // The channel must be closed. False with the failure record set.
    bool Open();
    // False when already closed (also by a lost device); otherwise the result
    // of closing the device.
    bool Close();
    DWORD WriteBytes(const BYTE* bytes, DWORD count);
    void AppendReceived(const BYTE* bytes, DWORD count);
    // The owner has taken bytes from the receive queue: if the reader left
    // bytes in the driver at the bound and the queue is below it now, they
    // are read in (at most 256 KiB of them; any further read goes on).
    void ResumeReceive();

    static DWORD ReaderThread(LPVOID channel);
    void HandleEvents(DWORD mask);
    // Appends received bytes and runs their hooks: OnDataReceived after
    // each append, OnEofChar after each end-of-file byte.
    void Received(const BYTE* bytes, DWORD count);

    // Settings. The setters only store; the control validates and applies.
    bool SetLineFormat(const WCHAR* text);
    // As above for a counted text, which may hold NUL characters.
    bool SetLineFormat(const WCHAR* text, size_t length);
    BSTR LineFormat() const { return m_lineFormat; }
    void SetPortNumber(LONG n) { m_portNumber = n; }
    LONG PortNumber() const { return m_portNumber; }
    void SetFlowControl(LONG mode) { m_flowControl = mode; }
    LONG FlowControl() const { return m_flowControl; }
    void SetAssertDtr(LONG on) { m_assertDtr = on; }
    LONG AssertDtr() const { return m_assertDtr; }
    void SetAssertRts(LONG on) { m_assertRts = on; }
    LONG AssertRts() const { return m_assertRts; }
    void SetDropNulls(LONG on) { m_dropNulls = on; }
    LONG DropNulls() const { return m_dropNulls; }
    void SetParityErrorChar(BYTE byte) { m_parityErrorChar = byte; }
    BYTE ParityErrorChar() const { return m_parityErrorChar; }
    WORD QueueSize() const { return m_queueSize; }

    HANDLE Handle() const { return m_handle.load(); }
    bool IsOpen() const { return Handle() != INVALID_HANDLE_VALUE; }
    const DCB& Dcb() const { return m_dcb; }
    BSTR DeviceName() const { return m_deviceName; }
    DWORD Fault() const { return m_fault.load(); }
    // The error flags ClearCommError gave for the wait being handled. A read
    // failure of the same wait overwrites the failure record with 9, which
    // must not be taken for the flags CE_RXOVER | CE_FRAME.
    DWORD LineErrors() const { return m_lineErrors.load(); }
    DWORD FaultSystemError() const { return m_faultSystemError.load(); }
    bool HasReaderThread() const { return m_readerThread != nullptr; }

    void Lock() { EnterCriticalSection(&m_lock); }
    void Unlock() { LeaveCriticalSection(&m_lock); }
    // Size of the receive queue, under the lock.
    int32_t ReceivedCount();

protected:
    void RecordFault(DWORD number);
    // Whether the open device still answers calls: one that has gone fails
    // every call, where a failed wait or write alone may be passing.
    bool DeviceAnswers() const;
    // On the owner's thread: collects a reader thread that ended by itself
    // because its device went away.
    void CollectEndedReader();

private:
    // The reader thread's end of a device that went away.
    void LoseDevice(DWORD error);
    // Waits for a reader thread that has ended or is ending, and lets it go.
    void CollectReader();

protected:
    std::atomic<HANDLE> m_handle { INVALID_HANDLE_VALUE };
    DCB m_dcb {};
    std::atomic<DWORD> m_fault { 0 };
    std::atomic<DWORD> m_faultSystemError { 0 };
    std::atomic<DWORD> m_lineErrors { 0 };
    std::atomic<DWORD> m_stopRequested { 0 };
    // Set by a reader thread that ends by itself.
    std::atomic<bool> m_readerEnded { false };
    HANDLE m_readerThread { nullptr };
    // Under the channel lock: the receive queue's bound (0: none) and
    // whether the reader is leaving received bytes in the driver.
    DWORD m_receiveBound { 0 };
    bool m_receiveHeld { false };
    ByteQueue m_received;
    BSTR m_deviceName { nullptr };
    BSTR m_lineFormat { nullptr };
    CRITICAL_SECTION m_lock {};
    LONG m_assertDtr { 0 };
    LONG m_assertRts { 0 };
    LONG m_dropNulls { 0 };
    BYTE m_parityErrorChar { 0x3F };
    LONG m_flowControl { 0 };
    WORD m_queueSize { kDefaultQueueSize };
    LONG m_portNumber { 1 };
};

// Holds the channel lock for a scope.
class ChannelLock {
public:
    explicit ChannelLock(SerialChannel& channel)
        : m_channel(channel)
    {
        m_channel.Lock();
    }
    ~ChannelLock() { m_channel.Unlock(); }
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

private:
    SerialChannel& m_channel;
};

} // namespace ce
