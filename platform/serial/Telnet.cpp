#include "serial/Telnet.h"

namespace ce {

using namespace telnet;

void TelnetEscape(const BYTE* data, size_t count, std::vector<BYTE>& wire)
{
    for (size_t i = 0; i < count; ++i) {
        wire.push_back(data[i]);
        if (data[i] == IAC)
            wire.push_back(IAC);
    }
}

void TelnetCommand(BYTE verb, BYTE option, std::vector<BYTE>& wire)
{
    wire.insert(wire.end(), { IAC, verb, option });
}

void TelnetSubnegotiation(BYTE option, BYTE command, const BYTE* payload, size_t count, std::vector<BYTE>& wire)
{
    wire.insert(wire.end(), { IAC, SB, option });
    TelnetEscape(&command, 1, wire);
    TelnetEscape(payload, count, wire);
    wire.insert(wire.end(), { IAC, SE });
}

void TelnetOptions::want(BYTE option, bool local, bool remote)
{
    m_accept[1][option] = local;
    m_accept[0][option] = remote;
}

void TelnetOptions::start(std::vector<BYTE>& wire)
{
    for (int option = 0; option < 256; ++option) {
        if (m_accept[1][option] && m_local[option] == Side::No) {
            m_local[option] = Side::WantYes;
            TelnetCommand(WILL, BYTE(option), wire);
        }
        if (m_accept[0][option] && m_remote[option] == Side::No) {
            m_remote[option] = Side::WantYes;
            TelnetCommand(DO, BYTE(option), wire);
        }
    }
}

void TelnetOptions::received(BYTE verb, BYTE option, std::vector<BYTE>& wire)
{
    if (verb < WILL)
        return;
    bool peerSide = verb == WILL || verb == WONT;
    bool enable = verb == WILL || verb == DO;
    int which = peerSide ? 0 : 1;
    Side& side = peerSide ? m_remote[option] : m_local[option];
    bool accept = m_accept[which][option];
    // Our answer to the peer about its side is DO/DONT, about ours WILL/WONT.
    BYTE yes = peerSide ? DO : WILL;
    BYTE no = peerSide ? DONT : WONT;
    // A change the peer asks for, answered unless the peer has asked for
    // too many of them.
    auto change = [&](Side to, BYTE answer) {
        if (m_changes[which][option] >= kMaxChanges) {
            m_abused = true;
            return;
        }
        ++m_changes[which][option];
        side = to;
        TelnetCommand(answer, option, wire);
    };
    switch (side) {
    case Side::No:
        if (!enable)
            return;
        if (accept) {
            change(Side::Yes, yes);
        } else if (!m_refused[which][option]) {
            // Refused once. A peer that asks again has had its answer;
            // answering every time would let it keep us busy.
            m_refused[which][option] = true;
            TelnetCommand(no, option, wire);
        }
        return;
    case Side::WantYes:
        // The answer to our own request: agreement or refusal, neither
        // answered again.
        side = enable ? Side::Yes : Side::No;
        return;
    case Side::Yes:
        if (enable)
            return;
        change(Side::No, no);
        return;
    }
}

} // namespace ce
