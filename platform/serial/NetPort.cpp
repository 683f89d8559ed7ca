#include "serial/NetPort.h"

#include "serial/BufferedPort.h"
#include "serial/PortErrors.h"
#include "serial/Telnet.h"
#include "serial/TtyKernel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ce {

namespace {

using Clock = BufferedPort::Clock;
using namespace telnet;

// How often the socket's send queue is looked at while a caller waits for
// the transmitter to empty: TCP has no notification for it.
constexpr int kDrainSampleMs = 2;

// The work one pull of the socket may do, whatever the bytes are (data, a
// peer's endless NOPs or negotiation, a subnegotiation without an end): it
// reads at most kPullBytes and stops after kPullTime, so that a caller
// waiting for the port's lock waits that long at most. A pull that stopped
// at its bound with more to read is the last for kFloodPauseMs: the pulls
// of every caller skip the socket until then and waiters do not poll it, so
// the other callers find the lock free and a flood costs part of a core.
// Data meets the bound only with an input queue larger than kPullBytes
// (SetupComm), and then flows at up to kPullBytes per pause, tens of MB/s.
constexpr size_t kPullBytes = 65536;
constexpr auto kPullTime = std::chrono::milliseconds(1);
constexpr int kFloodPauseMs = 2;

// Commands (our answers to the peer's negotiation, our own requests) that
// may wait unsent. A peer that lets more pile up does not read what it is
// sent, and the connection is treated as lost.
constexpr size_t kMaxCommandBacklog = 65536;

// COM-PORT-OPTION commands (client to server; the server answers with the
// same number plus 100).
enum ComPortCommand : BYTE {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
    kCommandCount = 13,
};
constexpr BYTE kServerOffset = 100;

// SET-CONTROL values.
constexpr BYTE kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3;
constexpr BYTE kBreakOn = 5, kBreakOff = 6;
constexpr BYTE kDtrOn = 8, kDtrOff = 9;
constexpr BYTE kRtsOn = 11, kRtsOff = 12;
constexpr BYTE kInboundNone = 14, kInboundXonXoff = 15, kInboundHardware = 16;

// Line state bits of NOTIFY-LINESTATE.
constexpr BYTE kLineBreak = 0x10, kLineFraming = 0x08, kLineParity = 0x04, kLineOverrun = 0x02;
// Modem state bits of NOTIFY-MODEMSTATE: the levels share the values of
// MS_*_ON; the low nibble flags changes.
constexpr BYTE kModemDeltaCts = 0x01, kModemDeltaDsr = 0x02, kModemRingEnded = 0x04, kModemDeltaCd = 0x08;

// A non-blocking connection to the first address of `host` that takes it.
DWORD Connect(const NetPortAddress& address, int& fdOut)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (rc != 0) {
        SerialDebug("getaddrinfo(\"%s\", \"%s\") = %s", address.host.c_str(), address.port.c_str(), gai_strerror(rc));
        return rc == EAI_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BAD_NET_NAME;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(address.timeoutMs);
    DWORD error = ERROR_BAD_NET_NAME;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char where[INET6_ADDRSTRLEN + 16] = "?";
        if (getnameinfo(a->ai_addr, a->ai_addrlen, where, sizeof where, nullptr, 0, NI_NUMERICHOST) != 0)
            std::strcpy(where, "?");
        int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            int e = errno;
            SerialDebug("socket() for %s = -1 %s (%s)", where, ErrnoName(e).c_str(), std::strerror(e));
            error = OpenError(PortStep::Open, e);
            continue;
        }
        int e = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            e = errno;
            if (e == EINPROGRESS) {
                pollfd p { fd, POLLOUT, 0 };
                int n;
                do
                    n = ::poll(&p, 1, MillisecondsLeft(deadline));
                while (n < 0 && errno == EINTR);
                socklen_t len = sizeof e;
                if (n == 0)
                    e = ETIMEDOUT;
                else if (n < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0)
                    e = errno;
            }
        }
        if (e == 0) {
            SerialDebug("connect(%s port %s) = %d", where, address.port.c_str(), fd);
            freeaddrinfo(found);
            fdOut = fd;
            return ERROR_SUCCESS;
        }
        // A connect that found no answer in time is a time-out here, whether
        // our own wait or the kernel's gave up first.
        bool late = e == ETIMEDOUT;
        SerialDebug("connect(%s port %s) = -1 %s (%s: %s)", where, address.port.c_str(), ErrnoName(e).c_str(),
                    late ? "no answer in time" : OpenErrorReason(PortStep::Open, e), std::strerror(e));
        ::close(fd);
        error = late ? ERROR_TIMEOUT : OpenError(PortStep::Open, e);
        if (e == ETIMEDOUT)
            break;
    }
    freeaddrinfo(found);
    return error;
}

void TuneSocket(int fd)
{
    int on = 1;
    // Serial traffic is small writes whose latency matters.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A server that vanished without a word (power loss, cable) is noticed
    // within about half a minute instead of never.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = 10, interval = 5, count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

BYTE ParityCode(BYTE parity)
{
    switch (parity) {
    case ODDPARITY: return 2;
    case EVENPARITY: return 3;
    case MARKPARITY: return 4;
    case SPACEPARITY: return 5;
    default: return 1;
    }
}

BYTE StopCode(BYTE stop)
{
    switch (stop) {
    case ONE5STOPBITS: return 3;
    case TWOSTOPBITS: return 2;
    default: return 1;
    }
}

class NetPort final : public BufferedPort {
public:
    NetPort(int fd, const NetPortAddress& address)
        : m_fd(fd)
        , m_rfc2217(address.rfc2217)
        , m_timeoutMs(address.timeoutMs)
    {
    }

    ~NetPort() override { close(); }

    // Negotiates COM-PORT-OPTION and asks for the notifications. A server
    // that refuses the option still carries data; its settings then stay
    // local, as on tcp://.
    DWORD start()
    {
        std::unique_lock lock(m_mutex);
        if (!m_rfc2217)
            return ERROR_SUCCESS;
        m_options.want(OPT_BINARY, true, true);
        m_options.want(OPT_SGA, true, true);
        m_options.want(OPT_COM_PORT, true, false);
        std::vector<BYTE> wire;
        m_options.start(wire);
        queueWire(wire);
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
        while (pullInput(), !m_options.localSettled(OPT_COM_PORT)) {
            if (DWORD e = waitForServer(lock, deadline)) {
                SerialDebug("net %d: no answer to COM-PORT-OPTION within %d ms (error %u)", m_fd, m_timeoutMs, e);
                return e;
            }
        }
        if (!comPort()) {
            SerialDebug("net %d: the server refused COM-PORT-OPTION; settings stay local", m_fd);
            return ERROR_SUCCESS;
        }
        SerialDebug("net %d: COM-PORT-OPTION agreed", m_fd);
        BYTE lineMask = kLineBreak | kLineFraming | kLineParity | kLineOverrun;
        BYTE modemMask = 0xFF;
        command(kSetLineStateMask, &lineMask, 1);
        command(kSetModemStateMask, &modemMask, 1);
        return flushOutput() ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
    }

    DWORD setState(const DCB& requested) override
    {
        std::unique_lock lock(m_mutex);
        if (DWORD e = check())
            return e;
        if (DWORD e = ValidateLine(requested))
            return e;
        if (comPort())
            if (DWORD e = applyRemote(lock, requested))
                return e;
        m_dcb = requested;
        m_dcb.DCBlength = sizeof(DCB);
        m_applied = true;
        return ERROR_SUCCESS;
    }

    DWORD setBreak(bool on) override { return control(on ? kBreakOn : kBreakOff); }

    DWORD modemStatus(DWORD& status) override
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        if (!comPort())
            return ERROR_NOT_SUPPORTED;
        pullInput();
        status = m_modem & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
        return ERROR_SUCCESS;
    }

    DWORD escape(DWORD function) override
    {
        switch (function) {
        case SETDTR: return control(kDtrOn);
        case CLRDTR: return control(kDtrOff);
        case SETRTS: return control(kRtsOn);
        case CLRRTS: return control(kRtsOff);
        case SETBREAK: return control(kBreakOn);
        case CLRBREAK: return control(kBreakOff);
        case SETXOFF:
        case SETXON: {
            // Transmission acts as if the far end had sent XOFF / XON: our
            // queue is held, or let go.
            std::lock_guard lock(m_mutex);
            if (DWORD e = check())
                return e;
            m_held = function == SETXOFF;
            if (!m_held) {
                flushOutput();
                wakeAll();
            }
            return ERROR_SUCCESS;
        }
        default: return ERROR_INVALID_PARAMETER;
        }
    }

    DWORD providerSubType() const override { return m_rfc2217 ? PST_TCPIP_TELNET : PST_NETWORK_BRIDGE; }

private:
    void release(std::unique_lock<std::mutex>&) override
    {
        ::close(m_fd);
        m_fd = -1;
    }

    bool comPort() const { return m_rfc2217 && m_options.localEnabled(OPT_COM_PORT); }

    // One SET-CONTROL request. The answer is not awaited: servers answer
    // requests for lines their device lacks (a pseudo-terminal) with
    // silence, and a port without lines is no reason to fail the caller.
    DWORD control(BYTE value)
    {
        std::lock_guard lock(m_mutex);
        if (DWORD e = check())
            return e;
        if (!comPort())
            return ERROR_NOT_SUPPORTED;
        command(kSetControl, &value, 1);
        return flushOutput() ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
    }

    // Sends the settings that differ from those in force and waits for the
    // server to confirm each line-format setting; a value it answers with
    // another is a setting the device refuses.
    DWORD applyRemote(std::unique_lock<std::mutex>& lock, const DCB& dcb)
    {
        struct Pending {
            ComPortCommand command;
            uint32_t value;
        };
        std::vector<Pending> awaited;
        auto ask = [&](ComPortCommand cmd, uint32_t value, bool changed) {
            if (m_applied && !changed)
                return;
            if (cmd == kSetBaudRate) {
                BYTE b[4] = { BYTE(value >> 24), BYTE(value >> 16), BYTE(value >> 8), BYTE(value) };
                command(cmd, b, 4);
            } else {
                BYTE b = BYTE(value);
                command(cmd, &b, 1);
            }
            awaited.push_back({ cmd, value });
        };
        ask(kSetBaudRate, dcb.BaudRate, dcb.BaudRate != m_dcb.BaudRate);
        ask(kSetDataSize, dcb.ByteSize, dcb.ByteSize != m_dcb.ByteSize);
        ask(kSetParity, ParityCode(dcb.Parity), dcb.Parity != m_dcb.Parity);
        ask(kSetStopSize, StopCode(dcb.StopBits), dcb.StopBits != m_dcb.StopBits);

        auto outbound = [](const DCB& d) {
            if (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE)
                return kFlowHardware;
            return d.fOutX ? kFlowXonXoff : kFlowNone;
        };
        auto inbound = [](const DCB& d) {
            if (d.fRtsControl == RTS_CONTROL_HANDSHAKE)
                return kInboundHardware;
            return d.fInX ? kInboundXonXoff : kInboundNone;
        };
        auto send = [&](BYTE value, bool changed) {
            if (!m_applied || changed)
                command(kSetControl, &value, 1);
        };
        send(outbound(dcb), outbound(dcb) != outbound(m_dcb));
        send(inbound(dcb), inbound(dcb) != inbound(m_dcb));
        bool dtr = dcb.fDtrControl != DTR_CONTROL_DISABLE;
        bool rts = dcb.fRtsControl != RTS_CONTROL_DISABLE;
        send(dtr ? kDtrOn : kDtrOff, dtr != (m_dcb.fDtrControl != DTR_CONTROL_DISABLE));
        if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE)
            send(rts ? kRtsOn : kRtsOff, rts != (m_dcb.fRtsControl != RTS_CONTROL_DISABLE));

        uint64_t asked[kCommandCount];
        std::copy(std::begin(m_answers), std::end(m_answers), asked);
        if (!flushOutput())
            return ERROR_GEN_FAILURE;
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
        for (const Pending& p : awaited) {
            while (pullInput(), m_answers[p.command] == asked[p.command]) {
                if (DWORD e = waitForServer(lock, deadline)) {
                    SerialDebug("net %d: setting %d = %u: no answer within %d ms (error %u)", m_fd, p.command, p.value,
                                m_timeoutMs, e);
                    return e;
                }
            }
            if (m_lastAnswer[p.command] != p.value) {
                SerialDebug("net %d: setting %d = %u refused, the server answered %u", m_fd, p.command, p.value,
                            m_lastAnswer[p.command]);
                return ERROR_INVALID_PARAMETER;
            }
        }
        return ERROR_SUCCESS;
    }

    // Blocks until the server sends something or the deadline passes. The
    // caller pulls the input and looks at what it waits for before each
    // call, so that an answer already read is never waited for.
    DWORD waitForServer(std::unique_lock<std::mutex>& lock, Clock::time_point deadline)
    {
        flushOutput();
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        if (m_gone)
            return ERROR_GEN_FAILURE;
        int timeout = MillisecondsLeft(deadline);
        if (timeout == 0)
            return ERROR_TIMEOUT;
        block(lock, pollEvents(), timeout);
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        return m_gone ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
    }

    void command(ComPortCommand cmd, const BYTE* payload, size_t count)
    {
        std::vector<BYTE> wire;
        TelnetSubnegotiation(OPT_COM_PORT, cmd, payload, count, wire);
        queueWire(wire);
    }

    // Data bytes go into the queue as the DCB asks; line errors and modem
    // changes come from the server's notifications.
    struct Sink {
        NetPort& port;
        std::vector<BYTE>& replies;
        void data(BYTE b) { port.deliver(b); }
        void option(BYTE verb, BYTE opt) { port.m_options.received(verb, opt, replies); }
        void subnegotiation(BYTE opt, const std::vector<BYTE>& payload) { port.notified(opt, payload); }
    };

    void deliver(BYTE b)
    {
        if (b == 0 && m_dcb.fNull)
            return;
        if (b == static_cast<BYTE>(m_dcb.EvtChar))
            record(EV_RXFLAG);
        m_input.bytes.push_back(b);
        record(EV_RXCHAR);
    }

    void notified(BYTE option, const std::vector<BYTE>& payload)
    {
        if (option != OPT_COM_PORT || payload.empty() || payload[0] < kServerOffset)
            return;
        BYTE cmd = payload[0] - kServerOffset;
        if (cmd >= kCommandCount)
            return;
        uint32_t value = 0;
        for (size_t i = 1; i < payload.size() && i <= 4; ++i)
            value = (value << 8) | payload[i];
        ++m_answers[cmd];
        m_lastAnswer[cmd] = value;
        switch (cmd) {
        case kNotifyLineState: {
            BYTE line = payload.size() > 1 ? payload[1] : 0;
            if (line & kLineBreak) {
                m_errors |= CE_BREAK;
                record(EV_BREAK);
            }
            DWORD errors = ((line & kLineFraming) ? CE_FRAME : 0) | ((line & kLineParity) ? CE_RXPARITY : 0)
                | ((line & kLineOverrun) ? CE_OVERRUN : 0);
            if (errors) {
                m_errors |= errors;
                record(EV_ERR);
            }
            break;
        }
        case kNotifyModemState: {
            BYTE modem = payload.size() > 1 ? payload[1] : 0;
            BYTE changed = m_modemKnown ? BYTE((modem ^ m_modem) & 0xF0) : 0;
            if ((modem & kModemDeltaCts) || (changed & MS_CTS_ON))
                record(EV_CTS);
            if ((modem & kModemDeltaDsr) || (changed & MS_DSR_ON))
                record(EV_DSR);
            if ((modem & kModemDeltaCd) || (changed & MS_RLSD_ON))
                record(EV_RLSD);
            if ((modem & kModemRingEnded) || ((changed & MS_RING_ON) && (modem & MS_RING_ON)))
                record(EV_RING);
            m_modem = modem & 0xF0;
            m_modemKnown = true;
            break;
        }
        case kFlowControlSuspend: m_held = true; break;
        case kFlowControlResume: m_held = false; break;
        default: break;
        }
        // A caller may be waiting for exactly this answer: the pull wakes
        // the waiters once it is done, however many notifications it read.
        m_notified = true;
    }

    // Moves what the socket holds through the Telnet decoder, without
    // blocking.
    void pullInput() override
    {
        if (m_gone || m_closed || Clock::now() < m_pullResume)
            return;
        BYTE chunk[4096];
        std::vector<BYTE> replies;
        size_t pulled = 0;
        Clock::time_point until = Clock::now() + kPullTime;
        while (!inputFull()) {
            if (pulled >= kPullBytes || (pulled > 0 && Clock::now() >= until)) {
                m_pullResume = Clock::now() + std::chrono::milliseconds(kFloodPauseMs);
                break;
            }
            ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                pulled += static_cast<size_t>(n);
                if (m_rfc2217) {
                    Sink sink { *this, replies };
                    m_decoder.decode(chunk, static_cast<size_t>(n), sink);
                } else {
                    for (ssize_t i = 0; i < n; ++i)
                        deliver(chunk[i]);
                }
                if (size_t(n) < sizeof chunk)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // The server closed the connection or it broke.
            markGone();
            return;
        }
        if (!replies.empty()) {
            queueWire(replies);
            flushOutput();
        }
        if (m_notified) {
            m_notified = false;
            wakeAll();
        }
        if (m_options.abused())
            lose("the server turns an option on and off without end");
    }

    // The peer has broken the protocol past its bounds: the connection is
    // lost, as if it had closed it, and ended, so that the peer's bytes
    // cause no more work.
    void lose(const char* why)
    {
        if (m_gone)
            return;
        m_lossReason = why;
        ::shutdown(m_fd, SHUT_RDWR);
        markGone();
    }

    // Output: what is to go on the wire, data already escaped, in order.
    // The chunks say which stretches are data and which are commands, so
    // that m_queuedData counts the data bytes waiting (not escapes and
    // commands), as a driver's output queue would, and a purge drops data
    // only.
    void queueWire(const std::vector<BYTE>& wire)
    {
        size_t begin = wireEnd();
        m_wire.insert(m_wire.end(), wire.begin(), wire.end());
        if (!m_chunks.empty() && m_chunks.back().data == 0)
            m_chunks.back().end = wireEnd();
        else
            m_chunks.push_back({ begin, wireEnd(), 0, 0 });
        m_commandBacklog += wire.size();
        if (m_commandBacklog > kMaxCommandBacklog && (flushOutput(), m_commandBacklog > kMaxCommandBacklog))
            lose("the server does not read: the commands for it have piled up");
    }

    void queueData(const BYTE* data, size_t count)
    {
        size_t begin = wireEnd();
        if (m_rfc2217) {
            TelnetEscape(data, count, m_wire);
        } else {
            m_wire.insert(m_wire.end(), data, data + count);
        }
        if (!m_chunks.empty() && m_chunks.back().data > 0) {
            Chunk& last = m_chunks.back();
            last.end = wireEnd();
            last.data += count;
            last.counted += count;
        } else {
            m_chunks.push_back({ begin, wireEnd(), count, count });
        }
        m_queuedData += count;
    }

    size_t wireEnd() const { return m_sent + (m_wire.size() - m_wireHead); }

    void dropQueuedData()
    {
        std::vector<BYTE> kept;
        std::deque<Chunk> chunks;
        size_t from = m_sent;
        for (size_t i = 0; i < m_chunks.size(); ++i) {
            const Chunk& c = m_chunks[i];
            // A chunk begun on the wire goes out whole: cutting it could split
            // an escape.
            if (c.data == 0 || c.begin < m_sent) {
                auto first = m_wire.begin() + m_wireHead + (from - m_sent);
                auto last = m_wire.begin() + m_wireHead + (c.end - m_sent);
                size_t begin = i == 0 ? c.begin : m_sent + kept.size();
                kept.insert(kept.end(), first, last);
                chunks.push_back({ begin, m_sent + kept.size(), c.data, c.counted });
            }
            from = c.end;
        }
        m_wire = std::move(kept);
        m_wireHead = 0;
        m_chunks = std::move(chunks);
        m_queuedData = 0;
        m_commandBacklog = 0;
        for (const Chunk& c : m_chunks) {
            m_queuedData += c.counted;
            if (c.data == 0)
                m_commandBacklog += c.end - std::max(c.begin, m_sent);
        }
    }

    // Hands queued output to the socket as far as it takes it; false when
    // the connection has gone.
    bool flushOutput() override
    {
        while (m_wireHead < m_wire.size() && !m_gone && !m_closed) {
            size_t limit = m_wire.size() - m_wireHead;
            // While held by XOFF, only commands leave.
            if (m_held) {
                if (m_chunks.empty() || m_chunks.front().data != 0)
                    break;
                limit = m_chunks.front().end - m_sent;
            }
            ssize_t n = ::send(m_fd, m_wire.data() + m_wireHead, limit, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                consumeWire(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            markGone();
        }
        return !m_gone;
    }

    void consumeWire(size_t n)
    {
        size_t from = m_sent;
        m_wireHead += n;
        m_sent += n;
        for (const Chunk& c : m_chunks) {
            if (c.begin >= m_sent)
                break;
            size_t lo = std::max(c.begin, from), hi = std::min(c.end, m_sent);
            if (c.data == 0 && hi > lo)
                m_commandBacklog -= hi - lo;
        }
        while (!m_chunks.empty() && m_chunks.front().end <= m_sent) {
            m_queuedData -= m_chunks.front().counted;
            m_chunks.pop_front();
        }
        if (!m_chunks.empty() && m_chunks.front().data > 0) {
            // Part of a data chunk has left. What remains holds at most as
            // many data bytes as wire bytes (escapes only add).
            Chunk& c = m_chunks.front();
            size_t left = std::min(c.counted, c.end - m_sent);
            m_queuedData -= c.counted - left;
            c.counted = left;
        }
        if (m_wireHead == m_wire.size()) {
            m_wire.clear();
            m_wireHead = 0;
        } else if (m_wireHead >= kMinQueueLimit && m_wireHead * 2 >= m_wire.size()) {
            m_wire.erase(m_wire.begin(), m_wire.begin() + m_wireHead);
            m_wireHead = 0;
        }
    }

    Output takeOutput(const BYTE* data, size_t count, DWORD& written) override
    {
        if (m_queuedData >= m_outputLimit)
            return Output::Full;
        size_t take = std::min<size_t>(count, m_outputLimit - m_queuedData);
        queueData(data, take);
        written += static_cast<DWORD>(take);
        return Output::Taken;
    }

    short writeEvents() const override { return pollEvents(); }

    // The server's flow control notifications decide when data may leave.
    void writeWaited() override { pullInput(); }

    void wrote() override
    {
        flushOutput();
        m_txPending = true;
        sampleDrain();
        wakeAll();
    }

    // EV_TXEMPTY once our queue and the socket's send queue have drained.
    void sampleDrain() override
    {
        if (!m_txPending || m_gone || m_wireHead < m_wire.size())
            return;
        int queued = 0;
        if (ioctl(m_fd, SIOCOUTQ, &queued) != 0 || queued == 0) {
            m_txPending = false;
            record(EV_TXEMPTY);
        }
    }

    short pollEvents() const
    {
        short want = inputFull() ? 0 : POLLIN;
        if (m_wireHead < m_wire.size() && !m_held)
            want |= POLLOUT;
        return want;
    }

    void markGone() override
    {
        if (!m_gone)
            SerialDebug("net %d: connection lost (%s)", m_fd, m_lossReason ? m_lossReason : std::strerror(errno));
        m_gone = true;
        wakeAll();
    }

    // A hang-up is handled here, before the caller looks at the port's
    // state; none is left to the caller.
    short block(std::unique_lock<std::mutex>& lock, short events, int timeoutMs) override
    {
        if (events & POLLIN) {
            // While pulls pause after a flood, the socket's input is not
            // waited for; the wait ends when the pause does.
            if (int pause = MillisecondsLeft(m_pullResume); pause > 0) {
                events &= ~POLLIN;
                timeoutMs = timeoutMs < 0 ? pause : std::min(timeoutMs, pause);
            }
        }
        short revents = m_waiters.block(lock, m_gone ? -1 : m_fd, events, timeoutMs, ::poll);
        if ((revents & kHangUpEvents) && !m_closed)
            hangUp();
        return 0;
    }

    short readEvents() const override { return pollEvents(); }

    void refresh(bool) override
    {
        pullInput();
        flushOutput();
        sampleDrain();
    }

    bool waitForEvents(std::unique_lock<std::mutex>& lock) override
    {
        int timeout = (m_txPending && (m_mask & EV_TXEMPTY)) ? kDrainSampleMs : -1;
        block(lock, pollEvents(), timeout);
        return false;
    }

    void clearQueues(DWORD flags) override
    {
        if (flags & PURGE_RXCLEAR) {
            // What the socket holds was received before the purge: it goes too.
            pullInput();
            m_input.clear();
        }
        if (flags & PURGE_TXCLEAR)
            dropQueuedData();
        BYTE which = ((flags & PURGE_RXCLEAR) ? 1 : 0) | ((flags & PURGE_TXCLEAR) ? 2 : 0);
        if (which && comPort()) {
            command(kPurgeData, &which, 1);
            flushOutput();
        }
    }

    DWORD outputQueued() override { return static_cast<DWORD>(m_queuedData); }

    struct Chunk {
        size_t begin; // stream offset of its first byte
        size_t end; // stream offset just past the chunk
        size_t data; // data bytes in it; 0 for commands
        size_t counted; // of those, still counted as waiting
    };

    int m_fd { -1 };
    bool m_rfc2217 { false };
    int m_timeoutMs { 3000 };
    bool m_applied { false };

    std::vector<BYTE> m_wire;
    size_t m_wireHead { 0 };
    size_t m_sent { 0 }; // stream offset of m_wire[m_wireHead]
    std::deque<Chunk> m_chunks;
    size_t m_queuedData { 0 };
    size_t m_commandBacklog { 0 }; // command bytes not yet sent
    bool m_held { false };
    bool m_txPending { false };

    TelnetDecoder m_decoder;
    TelnetOptions m_options;
    uint64_t m_answers[kCommandCount] {};
    uint32_t m_lastAnswer[kCommandCount] {};
    BYTE m_modem { 0 };
    bool m_modemKnown { false };
    Clock::time_point m_pullResume {}; // no pull reads the socket before this
    const char* m_lossReason { nullptr };
    bool m_notified { false }; // a notification came in this pull
};

} // namespace

bool IsNetPortPath(std::string_view path)
{
    return path.starts_with("rfc2217://") || path.starts_with("tcp://");
}

std::optional<NetPortAddress> ParseNetPortPath(std::string_view path)
{
    NetPortAddress address;
    if (path.starts_with("rfc2217://")) {
        address.rfc2217 = true;
        path.remove_prefix(10);
    } else if (path.starts_with("tcp://")) {
        path.remove_prefix(6);
    } else {
        return std::nullopt;
    }
    std::string_view query;
    if (size_t q = path.find('?'); q != std::string_view::npos) {
        query = path.substr(q + 1);
        path = path.substr(0, q);
    }
    std::string_view port;
    if (path.starts_with("[")) {
        size_t close = path.find(']');
        if (close == std::string_view::npos || close + 1 >= path.size() || path[close + 1] != ':')
            return std::nullopt;
        address.host = std::string(path.substr(1, close - 1));
        port = path.substr(close + 2);
    } else {
        size_t colon = path.rfind(':');
        if (colon == std::string_view::npos || path.find(':') != colon)
            return std::nullopt;
        address.host = std::string(path.substr(0, colon));
        port = path.substr(colon + 1);
    }
    if (address.host.empty() || port.empty() || port.size() > 5)
        return std::nullopt;
    unsigned number = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + unsigned(c - '0');
    }
    if (number == 0 || number > 65535)
        return std::nullopt;
    address.port = std::to_string(number);
    for (char c : address.host)
        if (c == '/' || c == '@' || c == ' ' || static_cast<unsigned char>(c) < 0x21)
            return std::nullopt;
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view {} : query.substr(amp + 1);
        if (item.starts_with("timeout=")) {
            std::string_view v = item.substr(8);
            if (v.empty() || v.size() > 7)
                return std::nullopt;
            int ms = 0;
            for (char c : v) {
                if (c < '0' || c > '9')
                    return std::nullopt;
                ms = ms * 10 + (c - '0');
            }
            if (ms == 0)
                return std::nullopt;
            address.timeoutMs = ms;
        } else {
            return std::nullopt;
        }
    }
    return address;
}

DWORD OpenNetPort(const std::string& path, std::shared_ptr<SerialPort>& port)
{
    auto address = ParseNetPortPath(path);
    if (!address)
        return ERROR_INVALID_PARAMETER;
    int fd = -1;
    if (DWORD e = Connect(*address, fd))
        return e;
    TuneSocket(fd);
    if (ShouldFailAllocation()) {
        ::close(fd);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    auto net = std::make_shared<NetPort>(fd, *address);
    if (DWORD e = net->start()) {
        net->close();
        return e;
    }
    port = std::move(net);
    return ERROR_SUCCESS;
}

} // namespace ce
