// The network backend: a serial port behind a network serial server,
// reached over TCP.
//
//     rfc2217://HOST:PORT[?timeout=MS]   a Telnet COM-PORT-OPTION server
//                                        (ser2net, ...): line settings, modem
//                                        lines, break and purge travel with
//                                        the data, line and modem state come
//                                        back as notifications
//     tcp://HOST:PORT[?timeout=MS]       bytes only; settings are kept
//                                        locally and the port has no lines
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets. The port
// connects to that address only and never listens. `timeout` (default 3000
// ms) bounds the connect and each wait for the server's answer to a setting,
// so a server that never answers fails the call instead of hanging its
// caller. A connection lost while the port is open is a device loss, as for
// an unplugged adapter (see Serial.h).
//
// Whatever the server sends, the work it causes is bounded: each look at the
// socket reads and decodes a bounded amount for a bounded time, the input
// queue is not read past its limit (TCP holds the rest), and a server that
// negotiates without end or does not read what it is sent loses the
// connection as if it had closed it. GetCommProperties reports
// PST_TCPIP_TELNET (rfc2217://) or PST_NETWORK_BRIDGE (tcp://).
//
// RFC 2217 carries no authentication and no encryption: on a network that is
// not trusted, tunnel it (ssh -L).
//
// Thread safety: see SerialPort.h.
#pragma once

#include "serial/SerialPort.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ce {

struct NetPortAddress {
    bool rfc2217 { false };
    std::string host;
    std::string port;
    int timeoutMs { 3000 };
};

// True when `path` names a network port (by its scheme), whether or not the
// rest of it is well formed.
bool IsNetPortPath(std::string_view path);
// The parts of a network port path, or nothing when it is malformed.
std::optional<NetPortAddress> ParseNetPortPath(std::string_view path);

// Connects to the server at `path`. Returns 0 and the port, or the error:
// ERROR_INVALID_PARAMETER for a malformed path, ERROR_BAD_NET_NAME when the
// host name does not resolve, ERROR_CONNECTION_REFUSED,
// ERROR_NETWORK_UNREACHABLE, ERROR_HOST_UNREACHABLE, ERROR_TIMEOUT when the
// connect or the server's first answer takes longer than the time-out.
DWORD OpenNetPort(const std::string& path, std::shared_ptr<SerialPort>& port);

} // namespace ce
