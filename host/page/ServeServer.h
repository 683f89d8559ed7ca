// The live page's web server: HTTP/1.1 and WebSockets on 127.0.0.1, the
// token, Host and Origin checks, the request queue to the script's thread and
// the pages' event sockets.
//
// One thread of its own serves every connection with non-blocking sockets
// and poll(), so no client holds up another: a request that has not shown
// the token within kHeadTime is dropped, and past kMaxConnections the
// oldest of those is dropped to make room; an open page costs a socket, not
// a thread; a page that does not read has at most kMaxQueued bytes waiting
// for it, and no progress for kStallTime, before it is dropped. Nothing the
// server does waits for a client.
//
// Thread safety: Take, Answer, Broadcast and Stop may be called from any
// thread.
#pragma once

#include "page/Http.h"

#include "kernel/Types.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ce::host {

struct WebRequest {
    std::uint64_t id { 0 };
    // "state" or "action".
    std::string kind;
    std::map<std::string, std::string> params;
};

class WebServer {
public:
    using Clock = std::chrono::steady_clock;

    // The connections kept at once, and how many of them may be pages.
    static constexpr size_t kMaxConnections = 128;
    static constexpr size_t kMaxPages = 32;
    // A request's head (and body) must be whole this long after its first
    // byte, or after the connection opened; a kept-alive connection may wait
    // kIdleTime for its next request.
    static constexpr std::chrono::milliseconds kHeadTime { 2000 };
    static constexpr std::chrono::milliseconds kIdleTime { 5000 };
    // A request the script's thread has not answered in this time gets 503.
    static constexpr std::chrono::milliseconds kAnswerTime { 15000 };
    // A peer with output waiting that takes nothing for this long is dropped.
    static constexpr std::chrono::milliseconds kStallTime { 10000 };
    // The frames waiting for one page; past it the page is dropped.
    static constexpr size_t kMaxQueued = 8 * 1024 * 1024;
    // The largest request body and the largest frame a page may send.
    static constexpr size_t kMaxBody = 64 * 1024;
    // What the stop gives the answers it sends to reach their pages.
    static constexpr std::chrono::milliseconds kFlushTime { 300 };

    WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    ~WebServer();

    // Takes 127.0.0.1:port (0 picks a free port); connections wait in the
    // system's queue until Start. False with *why (what to do, when the
    // port is taken) when it cannot.
    bool Listen(int port, std::string* why);
    // Starts serving: page is the HTML document served at "/"; wakeThread
    // is posted a message for every queued request.
    bool Start(std::string page, DWORD wakeThread, std::string* why);
    // Answers every request still waiting with 503 and why, closes the
    // pages' sockets, sends what it can within kFlushTime and ends the
    // server's thread. Later calls do nothing.
    void Stop(const std::string& why = "ctlhost is stopping");
    int Port() const { return m_port; }
    const std::string& Token() const { return m_token; }

    // Whether a request waits.
    bool HasRequest();
    // The next queued request, or false when there is none.
    bool Take(WebRequest* out);
    // Answers a request Take gave (nothing when its client has gone).
    void Answer(std::uint64_t id, int status, const std::string& contentType, const std::string& body);
    // Sends a text frame to every page connected by WebSocket.
    void Broadcast(const std::string& text);

private:
    struct Connection;

    void Loop();
    void Accept(Clock::time_point now);
    void Drop(Connection& c, bool abort);
    void Receive(Connection& c, Clock::time_point now);
    void Advance(Connection& c, Clock::time_point now);
    void Dispatch(Connection& c, Clock::time_point now);
    void Flush(Connection& c, Clock::time_point now);
    void Respond(Connection& c, int status, const std::string& contentType, const std::string& body, bool close);
    void Refuse(Connection& c, int status, const std::string& text);
    // A page's socket no longer counts as an open page.
    void Unpage(Connection& c);
    // Why the request may not be served, as its page says ("" when it may).
    std::string Refusal(const http::Head& head) const;
    void Wake();

    int m_listen { -1 };
    int m_wake { -1 };
    int m_port { 0 };
    std::string m_token;
    std::string m_page;
    DWORD m_wakeThread { 0 };
    std::thread m_thread;

    std::mutex m_mutex;
    std::uint64_t m_nextId { 1 };
    std::uint64_t m_nextSerial { 1 };
    // By serial number: the order they came in.
    std::map<std::uint64_t, std::unique_ptr<Connection>> m_connections;
    size_t m_pages { 0 };
    std::deque<WebRequest> m_queue;
    // Request id -> the serial of the connection that waits for its answer.
    std::map<std::uint64_t, std::uint64_t> m_waiting;
    // A request was queued: the script's thread is to be woken.
    bool m_post { false };
    // Accepting waits until then (no descriptors were left).
    Clock::time_point m_acceptPause {};
    bool m_stopping { false };
    bool m_stopped { false };
    Clock::time_point m_stopDeadline {};
    std::mutex m_stopMutex;
};

// A token of 32 hex digits from the system's random source; empty when that
// source fails.
std::string MakeToken();

} // namespace ce::host
