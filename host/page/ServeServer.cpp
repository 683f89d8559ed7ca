// The live page's web server: starting, stopping, the request checks, the
// queue to the script's thread and what the pages are sent. The loop that
// serves the sockets is in ServeLoop.cpp.
#include "page/ServeServer.h"

#include "page/Http.h"
#include "page/ServeConnection.h"

#include "user/User.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ce::host {

namespace {

// Compares without stopping at the first difference.
bool SameSecret(const std::string& a, const std::string& b)
{
    // The early return gives away only the length, and a token has 32 digits in every run. Past
    // this point the time taken does not depend on where the strings differ.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Each differing pair leaves at least one bit set in diff, and no later pair can clear it: 'a'
    // against 'c' gives 0x61 ^ 0x63 = 0x02.
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

const char* Reason(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

} // namespace

std::string MakeToken()
{
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may be interrupted by a signal or hand over fewer bytes than asked, so the loop
    // goes on from what it has. Any other error ends in an empty string, which Start treats as a
    // failure.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return "";
        }
        got += static_cast<size_t>(n);
    }
    std::string token;
    // Two digits and the terminating zero. The padding in %02x keeps the length fixed: the byte
    // 0x0a becomes "0a", not "a".
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

WebServer::WebServer() = default;

WebServer::~WebServer()
{
    Stop();
}

bool WebServer::Listen(int port, std::string* why)
{
    std::string where = "127.0.0.1:" + std::to_string(port);
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        *why = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    int on = 1;
    // Lets a new run take the port while connections of an earlier run are still in TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listen, 128) != 0) {
        // Kept before the string work and strerror, which may change errno; the test for
        // EADDRINUSE below needs the value bind or listen left.
        int error = errno;
        *why = "cannot listen on " + where + ": " + std::strerror(error);
        if (error == EADDRINUSE)
            *why += "; another program has that port: stop it, or give --port another number (--port 0 picks a free one)";
        close(m_listen);
        m_listen = -1;
        return false;
    }
    // With port 0 the system has picked the number, so it is read back from the socket. Refusal
    // compares the Host and Origin headers with this m_port, so it must be the real one.
    socklen_t length = sizeof address;
    if (getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *why = "the server reports no port";
        close(m_listen);
        m_listen = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    return true;
}

// Needs a successful Listen first. The token, the page and the event descriptor are all set before
// the thread is created, so the new thread sees them without taking m_mutex.
bool WebServer::Start(std::string page, DWORD wakeThread, std::string* why)
{
    if (m_listen < 0) {
        *why = "the server does not listen";
        return false;
    }
    m_token = MakeToken();
    if (m_token.empty()) {
        *why = "no random source for the token";
        return false;
    }
    m_page = std::move(page);
    m_wakeThread = wakeThread;
    // Non-blocking, so that Wake, which is called with m_mutex held, cannot hang on a full
    // counter.
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        *why = std::string("cannot make an event descriptor: ") + std::strerror(errno);
        return false;
    }
    m_thread = std::thread([this] { Loop(); });
    return true;
}

void WebServer::Stop(const std::string& why)
{
    // A second caller waits here until the first has joined the thread and closed the descriptors,
    // then leaves through m_stopped. m_mutex could not serve for this, as it has to be free during
    // the join.
    std::lock_guard stopLock(m_stopMutex);
    if (m_stopped)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_stopDeadline = Clock::now() + kFlushTime;
        // The queued requests are dropped so that Take hands out no more of them; their clients
        // get the 503 through m_waiting below.
        m_queue.clear();
        // Emptying m_waiting makes an Answer that comes after this find no id and do nothing, so
        // no connection is answered twice. The clear is there because a moved-from map has no
        // guaranteed content.
        auto waiting = std::move(m_waiting);
        m_waiting.clear();
        for (const auto& [id, serial] : waiting) {
            auto found = m_connections.find(serial);
            if (found != m_connections.end() && found->second->phase == Connection::Phase::Waiting)
                Respond(*found->second, 503, "text/plain; charset=utf-8", why + "\n", true);
        }
        // The connections answered above are already in phase Closing and are passed over here.
        // For a page with nothing pending, progress becomes m_stopDeadline - kFlushTime, which is
        // the time read at the top of this block.
        for (auto& [serial, c] : m_connections) {
            if (c->phase == Connection::Phase::Page) {
                // 1001: going away.
                if (c->Pending() == 0)
                    c->progress = m_stopDeadline - kFlushTime;
                // The payload is the code with its high byte first: 0x03 * 256 + 0xe9 = 768 + 233
                // = 1001. It is appended, so frames already waiting go out before it.
                c->out += http::Frame(http::kClose, std::string("\x03\xe9", 2));
                c->phase = Connection::Phase::Closing;
                Unpage(*c);
            }
        }
        if (m_wake >= 0)
            Wake();
    }
    // Not joinable when Start was never called or failed. The descriptors are closed only after
    // the join, so the loop cannot poll a number that has been closed or given to another file.
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        close(m_listen);
    if (m_wake >= 0)
        close(m_wake);
    m_listen = m_wake = -1;
    m_stopped = true;
}

void WebServer::Wake()
{
    // An eventfd takes exactly eight bytes and adds them to its counter, so several wakes before
    // the loop reads it merge into one.
    std::uint64_t one = 1;
    ssize_t n = write(m_wake, &one, sizeof one);
    (void)n; // a full counter wakes the loop as well
}

bool WebServer::HasRequest()
{
    std::lock_guard lock(m_mutex);
    return !m_queue.empty();
}

bool WebServer::Take(WebRequest* out)
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return false;
    *out = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

// The id leads to a serial and the serial to the connection. Going by serial rather than by
// pointer means a connection that has been dropped is simply not found. The id is erased before
// the phase is checked, so each id is answered at most once.
void WebServer::Answer(std::uint64_t id, int status, const std::string& contentType, const std::string& body)
{
    std::lock_guard lock(m_mutex);
    auto found = m_waiting.find(id);
    // The client went away, or the answer came too late.
    if (found == m_waiting.end())
        return;
    auto connection = m_connections.find(found->second);
    m_waiting.erase(found);
    if (connection == m_connections.end() || connection->second->phase != Connection::Phase::Waiting)
        return;
    Connection& c = *connection->second;
    Respond(c, status, contentType, body, !c.keepAlive);
    Wake();
}

void WebServer::Broadcast(const std::string& text)
{
    // Encoded once, before the lock is taken, so a long text does not hold up the other threads;
    // every page gets the same bytes.
    std::string frame = http::Frame(http::kText, text);
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_pages == 0)
        return;
    Clock::time_point now = Clock::now();
    for (auto& [serial, c] : m_connections) {
        if (c->phase != Connection::Phase::Page || c->overflow)
            continue;
        // Exactly kMaxQueued is still allowed: with 8,388,600 bytes pending, a frame of 8 fits and
        // one of 9 marks the page for dropping.
        if (c->Pending() + frame.size() > kMaxQueued) {
            // The loop drops it: only the loop closes sockets.
            c->overflow = true;
            continue;
        }
        // An idle page has an old progress time. Without this reset it could count as stalled as
        // soon as a frame is queued for it.
        if (c->Pending() == 0)
            c->progress = now;
        c->out += frame;
    }
    Wake();
}

// Checks the Host, then the Origin, then the token, and returns the text for the first that fails.
std::string WebServer::Refusal(const http::Head& head) const
{
    std::string port = std::to_string(m_port);
    const std::string* host = head.Field("host");
    if (!host || (*host != "127.0.0.1:" + port && *host != "localhost:" + port))
        return "Forbidden: this server answers only to the address it printed, http://127.0.0.1:" + port
            + "/ (or localhost:" + port + "); the request named another host.";
    // A page of another origin learns nothing but the port; refuse it even so.
    const std::string* origin = head.Field("origin");
    // A missing Origin is accepted, since browsers leave it out when an address is simply opened.
    if (origin && *origin != "http://127.0.0.1:" + port && *origin != "http://localhost:" + port)
        return "Forbidden: a page of another site may not use this server.";
    auto fields = http::ParseForm(head.query);
    auto token = fields.find("token");
    if (token == fields.end())
        return "Forbidden: the request has no token. Open the whole address ctlhost printed when it started "
               "(http://127.0.0.1:" + port + "/?token=...).";
    if (!SameSecret(token->second, m_token))
        return "Forbidden: the token is not this server's. Each run of ctlhost makes a new one; open the "
               "address this run printed.";
    return "";
}

// Only appends to the connection's output and sets its next phase; nothing is sent here. Answer
// and Stop call it with m_mutex held and wake the loop themselves afterwards.
void WebServer::Respond(Connection& c, int status, const std::string& contentType, const std::string& body, bool close)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    // Counted in bytes, not characters; on a kept-alive connection this is how the client finds
    // the end of the body.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    // The token is in the address: it goes to no other site, and no other
    // page may frame this one.
    head += "Referrer-Policy: no-referrer\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "X-Frame-Options: DENY\r\n"
            "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
            "connect-src 'self'; img-src data:; frame-ancestors 'none'\r\n";
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    Clock::time_point now = Clock::now();
    if (c.Pending() == 0)
        c.progress = now;
    c.out += head;
    c.out += body;
    // The connection's clock starts again here. A kept-alive one goes back to phase Head, with no
    // byte of its next request seen yet.
    c.since = now;
    c.served = true;
    c.hasBytes = false;
    c.phase = close ? Connection::Phase::Closing : Connection::Phase::Head;
}

// A refusal closes the connection whatever the client asked for.
void WebServer::Refuse(Connection& c, int status, const std::string& text)
{
    Respond(c, status, "text/plain; charset=utf-8", text + "\n", true);
}

} // namespace ce::host
