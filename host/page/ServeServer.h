// The live page's web server: civetweb on 127.0.0.1, the token and Host
// checks, the request queue to the script's thread and the WebSocket writer.
//
// Thread safety: Take, Answer and Broadcast may be called from any thread;
// the request handlers run on civetweb's threads and only queue requests.
#pragma once

#include "kernel/Types.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct mg_context;
struct mg_connection;

namespace ce::host {

struct WebRequest {
    std::uint64_t id { 0 };
    // "state" or "action".
    std::string kind;
    std::map<std::string, std::string> params;
};

class WebServer {
public:
    WebServer() = default;
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    ~WebServer();

    // Listens on 127.0.0.1:port (0 picks a free port). page is the HTML
    // document served at "/". wakeThread is posted a message for every
    // queued request.
    bool Start(int port, std::string page, DWORD wakeThread, std::string* why);
    void Stop();
    int Port() const { return m_port; }
    const std::string& Token() const { return m_token; }

    // Whether a request waits.
    bool HasRequest();
    // The next queued request, or false when there is none.
    bool Take(WebRequest* out);
    // Answers a request Take gave.
    void Answer(std::uint64_t id, int status, const std::string& contentType, const std::string& body);
    // Sends a text frame to every page connected by WebSocket.
    void Broadcast(std::string text);

    // Whether the request carries the token and a Host header naming this
    // server, and an Origin header, if any, of this server.
    bool Allowed(const mg_connection* conn) const;

    // civetweb callbacks.
    int HandleRequest(mg_connection* conn);
    int BeginRequest(mg_connection* conn);
    int WebSocketConnect(const mg_connection* conn);
    void WebSocketReady(mg_connection* conn);
    void WebSocketClose(const mg_connection* conn);

private:
    struct Pending {
        bool done { false };
        int status { 0 };
        std::string contentType;
        std::string body;
    };
    // Queues a request and waits for its answer (or a time-out).
    void Forward(mg_connection* conn, WebRequest request);
    void WriterLoop();

    mg_context* m_context { nullptr };
    int m_port { 0 };
    std::string m_token;
    std::string m_page;
    DWORD m_wakeThread { 0 };

    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::uint64_t m_nextId { 1 };
    std::deque<WebRequest> m_queue;
    std::map<std::uint64_t, Pending> m_pending;
    bool m_stopping { false };
    // Answers given whose handler has not yet finished sending them: the
    // stop waits for them, since civetweb drops what a worker writes once
    // it is stopping.
    int m_unsent { 0 };

    // The WebSocket connections and the frames waiting for them.
    // m_socketMutex guards the set and is held while writing to it, so that
    // no connection closes under a write; m_queueMutex guards the frames, so
    // that queueing one never waits for a slow page.
    std::mutex m_socketMutex;
    std::set<mg_connection*> m_sockets;
    std::mutex m_queueMutex;
    std::condition_variable m_socketWake;
    std::deque<std::string> m_outgoing;
    bool m_writerStop { false };
    std::thread m_writer;
};

// A token of 32 hex digits from the system's random source; empty when that
// source fails.
std::string MakeToken();

} // namespace ce::host
