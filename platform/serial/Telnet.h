// Telnet framing for network serial ports: the byte stream of a Telnet
// connection taken apart into data, option negotiation and subnegotiations,
// and the encoding of data and commands for the other direction.
//
//     TelnetDecoder decoder;
//     decoder.decode(bytes, n, sink);   // sink.data(b), sink.option(verb, opt),
//                                       // sink.subnegotiation(opt, payload)
//     std::vector<BYTE> wire;
//     TelnetEscape(data, n, wire);       // IAC doubled
//     TelnetSubnegotiation(44, cmd, payload, n, wire);
//
// The decoder keeps its state across calls, so a command or a subnegotiation
// split over any number of reads decodes as if it had come in one. A
// subnegotiation may be of any length; past kMaxSubnegotiation bytes its
// payload is cut (the rest is read and dropped) so that a peer cannot make
// us hold unbounded memory.
//
// TelnetOptions answers the peer's negotiation as RFC 1143 asks: a request
// that changes nothing is not answered, so two ends never loop, and an
// option we do not support is refused. A peer that breaks those rules gets
// bounded work: a refused option is refused once, and asking for it again
// gets no answer; an option the peer turns on and off more than
// kMaxChanges times is left as it is and marks the peer as abusive.
//
// Thread safety: none; the owner guards them.
#pragma once

#include "kernel/Types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ce {

namespace telnet {
constexpr BYTE SE = 240;
constexpr BYTE NOP = 241;
constexpr BYTE SB = 250;
constexpr BYTE WILL = 251;
constexpr BYTE WONT = 252;
constexpr BYTE DO = 253;
constexpr BYTE DONT = 254;
constexpr BYTE IAC = 255;

constexpr BYTE OPT_BINARY = 0;
constexpr BYTE OPT_ECHO = 1;
constexpr BYTE OPT_SGA = 3;
constexpr BYTE OPT_COM_PORT = 44;
} // namespace telnet

class TelnetDecoder {
public:
    static constexpr size_t kMaxSubnegotiation = 65536;

    template <class Sink>
    void decode(const BYTE* bytes, size_t count, Sink& sink)
    {
        using namespace telnet;
        for (size_t i = 0; i < count; ++i) {
            BYTE b = bytes[i];
            switch (m_state) {
            case State::Data:
                if (b == IAC)
                    m_state = State::Iac;
                else if (m_crPending && b == 0)
                    m_crPending = false; // CR NUL from a peer not in binary mode
                else {
                    m_crPending = !m_binary && b == '\r';
                    sink.data(b);
                }
                break;
            case State::Iac:
                m_crPending = false;
                if (b == IAC) {
                    sink.data(b);
                    m_state = State::Data;
                } else if (b >= WILL) {
                    m_verb = b;
                    m_state = State::Option;
                } else if (b == SB) {
                    m_payload.clear();
                    m_truncated = false;
                    m_state = State::SubOption;
                } else {
                    // NOP, data mark, go ahead and the like carry nothing for a
                    // serial line.
                    m_state = State::Data;
                }
                break;
            case State::Option:
                sink.option(m_verb, b);
                m_state = State::Data;
                break;
            case State::SubOption:
                m_subOption = b;
                m_state = State::SubData;
                break;
            case State::SubData:
                if (b == IAC)
                    m_state = State::SubIac;
                else
                    keep(b);
                break;
            case State::SubIac:
                if (b == IAC) {
                    keep(b);
                    m_state = State::SubData;
                } else if (b == SE) {
                    sink.subnegotiation(m_subOption, m_payload);
                    m_state = State::Data;
                } else {
                    // IAC followed by anything but IAC or SE inside a
                    // subnegotiation is a broken peer; end it there, and
                    // read the byte as the command it claims to be.
                    sink.subnegotiation(m_subOption, m_payload);
                    m_state = State::Iac;
                    --i;
                }
                break;
            }
        }
    }

    // Whether the peer sends binary data (then CR NUL is data as well).
    void setBinary(bool on) { m_binary = on; }
    bool truncated() const { return m_truncated; }

private:
    enum class State { Data, Iac, Option, SubOption, SubData, SubIac };

    void keep(BYTE b)
    {
        if (m_payload.size() < kMaxSubnegotiation)
            m_payload.push_back(b);
        else
            m_truncated = true;
    }

    State m_state { State::Data };
    BYTE m_verb { 0 };
    BYTE m_subOption { 0 };
    std::vector<BYTE> m_payload;
    bool m_truncated { false };
    bool m_binary { true };
    bool m_crPending { false };
};

// Appends `count` data bytes to `wire`, each IAC doubled.
void TelnetEscape(const BYTE* data, size_t count, std::vector<BYTE>& wire);
// Appends IAC verb option.
void TelnetCommand(BYTE verb, BYTE option, std::vector<BYTE>& wire);
// Appends IAC SB option command payload IAC SE, with IAC in the payload
// doubled.
void TelnetSubnegotiation(BYTE option, BYTE command, const BYTE* payload, size_t count, std::vector<BYTE>& wire);

// The negotiated state of the options on both sides of the connection.
class TelnetOptions {
public:
    // Options this end offers to do itself (WILL) and asks the peer to do
    // (DO) when the connection starts.
    void want(BYTE option, bool local, bool remote);
    // The first requests, to send when the connection opens.
    void start(std::vector<BYTE>& wire);
    // The peer said verb (WILL/WONT/DO/DONT) option; the answer, if one is
    // due, goes into `wire`.
    void received(BYTE verb, BYTE option, std::vector<BYTE>& wire);

    bool localEnabled(BYTE option) const { return m_local[option] == Side::Yes; }
    bool remoteEnabled(BYTE option) const { return m_remote[option] == Side::Yes; }
    // True once the peer has answered our offer of the option, either way.
    bool localSettled(BYTE option) const { return m_local[option] != Side::WantYes; }

    // How many times the peer may turn one option of one side on or off.
    static constexpr unsigned kMaxChanges = 32;
    // True once the peer asked for more changes of an option than that: it
    // is looping or hostile, and its requests for that option go
    // unanswered.
    bool abused() const { return m_abused; }

private:
    enum class Side : uint8_t { No, Yes, WantYes };
    // Per side: [0] the peer's (its WILL/WONT), [1] ours (its DO/DONT).
    bool m_accept[2][256] {};
    Side m_local[256] {};
    Side m_remote[256] {};
    bool m_refused[2][256] {};
    uint8_t m_changes[2][256] {};
    bool m_abused { false };
};

} // namespace ce
