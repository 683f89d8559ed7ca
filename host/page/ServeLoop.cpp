// The live page's server loop: one thread, non-blocking sockets and poll().
// It accepts within the bounds, reads heads, bodies and a page's frames,
// answers what it can itself, queues the rest for the script's thread and
// sends what is waiting; every wait on a client has a deadline.
#include "page/ServeServer.h"

#include "page/Http.h"
#include "page/ServeConnection.h"

#include "user/User.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ce::host {

namespace {

using Clock = WebServer::Clock;

// How many connections one wake-up accepts, so that a flood of new ones
// cannot push out a request before it is read.
constexpr int kAcceptBurst = 32;
// The most read from one connection at a time.
constexpr size_t kReadChunk = 64 * 1024;
// Sent bytes are cut off the front of the output once this many are done.
constexpr size_t kCompact = 1024 * 1024;

int Milliseconds(Clock::duration d)
{
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60 * 60 * 1000));
}

} // namespace

void WebServer::Unpage(Connection& c)
{
    if (c.page) {
        c.page = false;
        --m_pages;
    }
}

void WebServer::Drop(Connection& c, bool abort)
{
    if (abort) {
        // A reset: the kernel keeps nothing for a peer that would not take it.
        linger no { 1, 0 };
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &no, sizeof no);
    }
    close(c.fd);
    if (c.phase == Connection::Phase::Waiting)
        m_waiting.erase(c.request);
    Unpage(c);
    m_connections.erase(c.serial);
}

void WebServer::Accept(Clock::time_point now)
{
    // A connection that may make room: it has not shown a whole request and
    // has no answer left to send.
    auto Unshown = [](const auto& entry) {
        const Connection& c = *entry.second;
        return (c.phase == Connection::Phase::Head || c.phase == Connection::Phase::Body) && c.Pending() == 0;
    };
    for (int i = 0; i < kAcceptBurst; ++i) {
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: make room as for the bound, or wait.
                auto victim = std::find_if(m_connections.begin(), m_connections.end(), Unshown);
                if (victim != m_connections.end()) {
                    Drop(*victim->second, victim->second->hasBytes);
                    continue;
                }
                m_acceptPause = now + std::chrono::milliseconds(100);
            }
            return;
        }
        if (m_connections.size() >= kMaxConnections) {
            // The oldest connection that has not shown a whole request makes room.
            auto victim = std::find_if(m_connections.begin(), m_connections.end(), Unshown);
            if (victim == m_connections.end()) {
                linger no { 1, 0 };
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &no, sizeof no);
                close(fd);
                continue;
            }
            Drop(*victim->second, victim->second->hasBytes);
        }
        int on = 1;
        // An answer's head and body in two writes would otherwise wait for
        // the peer's delayed acknowledgement.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->serial = m_nextSerial++;
        c->since = now;
        c->progress = now;
        m_connections.emplace(c->serial, std::move(c));
    }
}

void WebServer::Receive(Connection& c, Clock::time_point now)
{
    char buffer[kReadChunk];
    ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        Drop(c, true);
        return;
    }
    if (n == 0) {
        // The peer is done; what it asked for is not sent.
        Drop(c, false);
        return;
    }
    if (!c.hasBytes && (c.phase == Connection::Phase::Head || c.phase == Connection::Phase::Body)) {
        c.hasBytes = true;
        c.firstByte = now;
    }
    c.in.append(buffer, static_cast<size_t>(n));
    Advance(c, now);
}

// Takes what c.in holds as far as it goes: heads, bodies, a page's frames.
void WebServer::Advance(Connection& c, Clock::time_point now)
{
    for (;;) {
        if (c.phase == Connection::Phase::Head) {
            // The next request is read once the last answer is sent, so a
            // client that sends and does not read has one answer waiting.
            if (c.in.empty() || c.Pending() > 0)
                return;
            if (!c.hasBytes) {
                c.hasBytes = true;
                c.firstByte = now;
            }
            size_t used = 0;
            std::string why;
            http::Parse result = http::ParseHead(c.in, &c.head, &used, &why);
            if (result == http::Parse::Incomplete)
                return;
            if (result == http::Parse::Bad) {
                Refuse(c, 400, "Bad request: " + why + ".");
                return;
            }
            c.in.erase(0, used);
            c.keepAlive = c.head.KeepAlive();
            // The checks come before the body is read.
            std::string refusal = Refusal(c.head);
            if (!refusal.empty()) {
                Refuse(c, 403, refusal);
                return;
            }
            if (c.head.Field("transfer-encoding")) {
                Refuse(c, 501, "Not implemented: send the body with a Content-Length.");
                return;
            }
            if (c.head.method == "POST" && c.head.contentLength < 0) {
                Refuse(c, 411, "Length required: a POST needs a Content-Length.");
                return;
            }
            if (c.head.contentLength > static_cast<long long>(kMaxBody)) {
                Refuse(c, 413, "Request too large: the body may be " + std::to_string(kMaxBody / 1024) + " KiB at most.");
                return;
            }
            c.phase = Connection::Phase::Body;
        } else if (c.phase == Connection::Phase::Body) {
            auto length = static_cast<size_t>(std::max<long long>(c.head.contentLength, 0));
            if (c.in.size() < length)
                return;
            Dispatch(c, now);
        } else if (c.phase == Connection::Phase::Page) {
            http::ClientFrame frame;
            size_t used = 0;
            http::Parse result = http::ParseClientFrame(c.in, kMaxBody, &frame, &used);
            if (result == http::Parse::Incomplete)
                return;
            if (result == http::Parse::Bad) {
                // 1002: protocol error.
                c.out += http::Frame(http::kClose, std::string("\x03\xea", 2));
                c.phase = Connection::Phase::Closing;
                Unpage(c);
                return;
            }
            c.in.erase(0, used);
            if (frame.opcode == http::kClose) {
                if (c.Pending() == 0)
                    c.progress = now;
                c.out += http::Frame(http::kClose, frame.payload.substr(0, 2));
                c.phase = Connection::Phase::Closing;
                Unpage(c);
                return;
            }
            if (frame.opcode == http::kPing) {
                if (c.Pending() == 0)
                    c.progress = now;
                c.out += http::Frame(http::kPong, frame.payload);
            }
            // The page sends nothing else; anything else is let go.
        } else {
            // Waiting or Closing: nothing more is read until then.
            return;
        }
    }
}

void WebServer::Dispatch(Connection& c, Clock::time_point now)
{
    const http::Head& head = c.head;
    auto length = static_cast<size_t>(std::max<long long>(head.contentLength, 0));
    std::string body = c.in.substr(0, length);
    c.in.erase(0, length);
    const std::string& path = head.path;
    bool get = head.method == "GET";
    bool known = path == "/" || path == "/state" || path == "/action" || path == "/events";
    if (path == "/" && get) {
        Respond(c, 200, "text/html; charset=utf-8", m_page, !c.keepAlive);
        return;
    }
    if (path == "/events" && get) {
        const std::string* key = head.Field("sec-websocket-key");
        const std::string* version = head.Field("sec-websocket-version");
        if (!head.FieldHas("upgrade", "websocket") || !head.FieldHas("connection", "upgrade") || !key || key->empty()
            || !version || *version != "13") {
            Refuse(c, 400, "Bad request: /events is a WebSocket (version 13).");
            return;
        }
        if (m_pages >= kMaxPages) {
            Refuse(c, 503, "Too many pages: " + std::to_string(kMaxPages) + " are open already; close one.");
            return;
        }
        if (m_stopping) {
            Refuse(c, 503, "ctlhost is stopping");
            return;
        }
        if (c.Pending() == 0)
            c.progress = now;
        c.out += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " + http::WebSocketAccept(*key) + "\r\n\r\n";
        c.phase = Connection::Phase::Page;
        c.page = true;
        ++m_pages;
        return;
    }
    WebRequest request;
    if (path == "/state" && get) {
        request.kind = "state";
    } else if (path == "/action" && head.method == "POST") {
        request.kind = "action";
        request.params = http::ParseForm(body);
    } else if (known) {
        Refuse(c, 405, "Method not allowed: " + head.method + " " + path + ".");
        return;
    } else {
        Refuse(c, 404, "Not found: the page has /, /state, /action and /events.");
        return;
    }
    if (m_stopping) {
        Refuse(c, 503, "ctlhost is stopping");
        return;
    }
    request.id = m_nextId++;
    c.request = request.id;
    c.waitingSince = now;
    c.phase = Connection::Phase::Waiting;
    m_waiting[request.id] = c.serial;
    m_queue.push_back(std::move(request));
    m_post = true;
}

void WebServer::Flush(Connection& c, Clock::time_point now)
{
    while (c.Pending() > 0) {
        ssize_t n = send(c.fd, c.out.data() + c.sent, c.Pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            Drop(c, true);
            return;
        }
        c.sent += static_cast<size_t>(n);
        c.progress = now;
    }
    if (c.Pending() == 0) {
        c.out.clear();
        c.sent = 0;
        if (c.phase == Connection::Phase::Closing) {
            shutdown(c.fd, SHUT_WR);
            Drop(c, false);
        } else if (c.phase == Connection::Phase::Head) {
            // Kept alive: the wait for the next request starts now.
            c.since = now;
            Advance(c, now);
        }
    } else if (c.sent >= kCompact) {
        c.out.erase(0, c.sent);
        c.sent = 0;
    }
}

void WebServer::Loop()
{
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> serials;
    std::vector<std::uint64_t> all;
    std::unique_lock lock(m_mutex);
    for (;;) {
        Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        // Deadlines, and the output queued since the last round.
        all.clear();
        for (const auto& [serial, c] : m_connections)
            all.push_back(serial);
        for (std::uint64_t serial : all) {
            auto found = m_connections.find(serial);
            if (found == m_connections.end())
                continue;
            Connection& c = *found->second;
            if (c.overflow || c.Pending() > kMaxQueued + 2 * kMaxBody) {
                Drop(c, true);
                continue;
            }
            if ((c.phase == Connection::Phase::Head || c.phase == Connection::Phase::Body) && c.Pending() == 0) {
                Clock::time_point deadline = c.hasBytes ? c.firstByte + kHeadTime
                                                        : c.since + (c.served ? kIdleTime : kHeadTime);
                if (now >= deadline) {
                    // A connection that sent nothing is closed as an idle one
                    // is; one that dripped part of a request is reset.
                    Drop(c, c.hasBytes);
                    continue;
                }
                next = std::min(next, deadline);
            } else if (c.phase == Connection::Phase::Waiting) {
                Clock::time_point deadline = c.waitingSince + kAnswerTime;
                if (now >= deadline) {
                    m_waiting.erase(c.request);
                    Respond(c, 503, "text/plain; charset=utf-8",
                        "The script's thread did not answer in " + std::to_string(kAnswerTime.count() / 1000)
                            + " s (a handler that does not return?)\n",
                        true);
                } else {
                    next = std::min(next, deadline);
                }
            }
            if (c.Pending() > 0) {
                Flush(c, now);
                if (m_connections.find(serial) == m_connections.end())
                    continue;
                if (c.Pending() > 0) {
                    Clock::time_point stall = c.progress + kStallTime;
                    if (now >= stall) {
                        Drop(c, true);
                        continue;
                    }
                    next = std::min(next, stall);
                }
            }
        }
        if (m_stopping) {
            bool sending = std::any_of(m_connections.begin(), m_connections.end(),
                [](const auto& entry) { return entry.second->Pending() > 0; });
            if (!sending || now >= m_stopDeadline)
                break;
            next = std::min(next, m_stopDeadline);
        }
        if (m_post) {
            m_post = false;
            // Wakes the message loop of the script's thread.
            PostThreadMessage(m_wakeThread, WM_NULL, 0, 0);
        }

        fds.clear();
        serials.clear();
        fds.push_back({ m_wake, POLLIN, 0 });
        bool listening = !m_stopping && now >= m_acceptPause;
        if (!listening && !m_stopping)
            next = std::min(next, m_acceptPause);
        if (listening)
            fds.push_back({ m_listen, POLLIN, 0 });
        size_t first = fds.size();
        for (const auto& [serial, c] : m_connections) {
            short events = POLLRDHUP;
            bool reading = c->phase == Connection::Phase::Page || c->phase == Connection::Phase::Body
                || (c->phase == Connection::Phase::Head && c->Pending() == 0);
            if (reading)
                events |= POLLIN;
            if (c->Pending() > 0)
                events |= POLLOUT;
            fds.push_back({ c->fd, events, 0 });
            serials.push_back(serial);
        }
        int timeout = next == Clock::time_point::max() ? -1 : Milliseconds(next - now);
        lock.unlock();
        int ready = poll(fds.data(), fds.size(), timeout);
        lock.lock();
        if (ready < 0)
            continue;
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            ssize_t n = read(m_wake, &count, sizeof count);
            (void)n;
        }
        if (listening && (fds[1].revents & POLLIN))
            Accept(now);
        for (size_t i = first; i < fds.size(); ++i) {
            short revents = fds[i].revents;
            if (!revents)
                continue;
            auto found = m_connections.find(serials[i - first]);
            if (found == m_connections.end())
                continue;
            Connection& c = *found->second;
            if (revents & POLLNVAL) {
                Drop(c, true);
                continue;
            }
            if (revents & (POLLIN | POLLERR | POLLHUP)) {
                if (c.phase == Connection::Phase::Waiting || c.phase == Connection::Phase::Closing) {
                    // Not reading now: a hang-up or an error is the end.
                    if (revents & (POLLERR | POLLHUP)) {
                        Drop(c, true);
                        continue;
                    }
                } else {
                    Receive(c, now);
                    if (m_connections.find(serials[i - first]) == m_connections.end())
                        continue;
                }
            }
            if ((revents & POLLRDHUP) && c.phase == Connection::Phase::Waiting) {
                // The client gave up on its request.
                Drop(c, false);
                continue;
            }
            if (revents & POLLOUT)
                Flush(c, now);
        }
    }
    for (auto& [serial, c] : m_connections) {
        if (c->Pending() > 0) {
            linger no { 1, 0 };
            setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &no, sizeof no);
        }
        close(c->fd);
    }
    m_connections.clear();
    m_waiting.clear();
    m_pages = 0;
}

} // namespace ce::host
