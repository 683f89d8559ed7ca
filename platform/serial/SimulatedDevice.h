// A simulated serial device: a scriptable far end of the line for tests and
// the host. Registered under a device name, it is what CreateFile opens for
// that name, ahead of any tty.
//
//     auto dev = ce::SimulatedDevice::Create({ .loopback = false, .timing = false });
//     ce::RegisterSimulatedDevice(u"COM3:", dev);
//     HANDLE h = CreateFile(u"COM3:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
//                           OPEN_EXISTING, 0, nullptr);
//     dev->feed("AB");                      // one driver read: EV_RXCHAR
//     dev->setLines({ .cts = true });       // EV_CTS
//     dev->lineError(CE_FRAME | CE_OVERRUN); // one EV_ERR with both flags
//     std::string out = dev->takeWritten();
//
// Loopback acts as a loopback plug: written bytes are received again, RTS
// drives CTS and DTR drives DSR. Timing models a UART with a holding queue
// and a shift register: a byte moves into the shifter when it is free and
// leaves after start + data + parity + stop bits at the baud rate; EV_TXEMPTY
// is raised when the driver's queue becomes empty (its last byte moved into
// the shifter). Without timing every byte leaves at once and EV_TXEMPTY
// follows each write. A wait for the line model's next moment wakes at that
// moment: it sleeps with minimal timer slack and spins the last 100 us
// (about one character time at 115200 baud), so a one-byte-at-a-time writer
// can keep the line busy even when a sleeping thread wakes late.
//
// Bytes fed, line errors and breaks that arrive while the device is closed
// are lost, as on a real line; input line levels persist across openings.
//
// Thread safety: every member may be called from any thread, alongside the
// comm calls of the thread that has the device open.
#pragma once

#include "serial/Serial.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ce {

class SerialPort;
class SimulatedPort;

// Operations that busy counts and one-shot failures apply to. Busy counts
// exist for Open, Read and Write only.
enum class SimulatedOp {
    Open,
    Config,   // SetCommState
    Mask,     // SetCommMask
    Timeouts, // SetCommTimeouts
    Read,     // ReadFile
    Write,    // WriteFile
    Wait,     // WaitCommEvent
};

class CEAPI SimulatedDevice : public std::enable_shared_from_this<SimulatedDevice> {
public:
    struct Options {
        bool loopback { false };
        bool timing { false };
    };

    // Input lines to change; the ones left empty keep their level.
    struct Lines {
        std::optional<bool> cts {};
        std::optional<bool> dsr {};
        std::optional<bool> ring {};
        std::optional<bool> rlsd {};
    };

    struct State {
        bool open { false };
        bool dtr { false };
        bool rts { false };
        bool breaking { false };
        DWORD mask { 0 };
        DWORD purges { 0 };     // PurgeComm calls since creation
        DWORD purgeFlags { 0 }; // all flags those calls passed, ORed
        DWORD inQueue { 0 };    // bytes received and not yet read
        DWORD outQueue { 0 };   // bytes written and not yet on the line
        bool cts { false };
        bool dsr { false };
        bool ring { false };
        bool rlsd { false };
        bool unplugged { false };
    };

    static std::shared_ptr<SimulatedDevice> Create(Options options);
    static std::shared_ptr<SimulatedDevice> Create() { return Create(Options {}); }
    ~SimulatedDevice();

    // Bytes arriving on the line, all in one driver read.
    void feed(const BYTE* bytes, size_t count);
    void feed(std::string_view bytes) { feed(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()); }
    void setLines(const Lines& lines);
    // One line-error event carrying every CE_ flag given.
    void lineError(DWORD ceFlags);
    void sendBreak();
    // The next `count` attempts of op fail with ERROR_DEVICE_NOT_AVAILABLE.
    // False for an operation that has no busy count.
    bool setBusy(SimulatedOp op, DWORD count);
    // The next attempt of op fails with `error`.
    void failNext(SimulatedOp op, DWORD error = ERROR_GEN_FAILURE);
    // The device disappears: every call on it fails from now on.
    void unplug();

    std::string written() const;
    // Returns up to maxBytes of the written bytes, oldest first, and forgets them.
    std::string takeWritten(size_t maxBytes = std::string::npos);
    // The last DCB given to SetCommState, also when it was refused.
    std::optional<DCB> lastDcb() const;
    State state() const;
    DWORD opens() const;

    // Used by CreateFile: opens the device, or returns the error.
    DWORD open(std::shared_ptr<SerialPort>& port);

private:
    friend class SimulatedPort;
    explicit SimulatedDevice(Options options);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Puts `device` behind a device name ("COM3:"), replacing any device there;
// null removes it. False for a name that is not a device name.
CEAPI bool RegisterSimulatedDevice(std::u16string_view name, std::shared_ptr<SimulatedDevice> device);
CEAPI std::shared_ptr<SimulatedDevice> FindSimulatedDevice(std::u16string_view name);
// Makes a device with `options` and registers it under `name`.
CEAPI std::shared_ptr<SimulatedDevice> SimulateSerialDevice(std::u16string_view name, SimulatedDevice::Options options);

} // namespace ce
