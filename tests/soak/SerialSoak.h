// A container for the serial soak tests: the control embedded on a form
// with a sink that, on every PortEvent, reads LastEventCode and takes all
// received data, the way a container that keeps up with the line does.
//
//     ReadingContainer c(7);                 // PortNumber 7, ReceiveNotifyLevel 1
//     c->put_Opened(VARIANT_TRUE);
//     c.PumpUntilReceived(100);
//
// Thread safety: everything runs on the thread that made it (the control's
// user-interface thread).
#pragma once

#include "../serialctl/ControlHarness.h"
#include "SoakSupport.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace soak {

class ReadingContainer {
public:
    explicit ReadingContainer(LONG portNumber, LONG receiveLevel = 1);
    ~ReadingContainer();

    bool ok() const { return m_ok; }
    ce::ISerialControl* operator->() const { return m_control.get(); }
    ce::ISerialControl* get() const { return m_control.get(); }

    HRESULT Open() { return m_control->put_Opened(VARIANT_TRUE); }
    HRESULT Close() { return m_control->put_Opened(VARIANT_FALSE); }
    bool IsOpen();
    HRESULT Write(const uint8_t* bytes, size_t count);
    // Takes whatever is queued now, as the handler does.
    void ReadNow();
    bool PumpUntilReceived(size_t count, int timeoutMs = 10000);

    // Bytes taken so far, in order; cleared by TakeReceived.
    const std::vector<uint8_t>& Received() const { return m_received; }
    std::vector<uint8_t> TakeReceived();
    uint64_t Events() const { return m_events; }
    // How often each event code was current when a PortEvent was handled.
    const std::map<LONG, uint64_t>& Codes() const { return m_codes; }
    // Largest receive queue a handler found.
    int32_t PeakQueued() const { return m_peakQueued; }
    // Extra work for each PortEvent, after the read.
    std::function<void()> afterEvent;
    // Bytes the handler could not convert (a read of a type other than text).
    uint64_t BadReads() const { return m_badReads; }

private:
    void OnPortEvent();

    bool m_ok { false };
    serialctltest::EventSink m_sink;
    serialctltest::Embedded m_control;
    std::vector<uint8_t> m_received;
    std::map<LONG, uint64_t> m_codes;
    uint64_t m_events { 0 };
    uint64_t m_badReads { 0 };
    int32_t m_peakQueued { 0 };
};

} // namespace soak
