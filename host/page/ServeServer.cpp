// The live page's web server on civetweb. The handlers check the token and
// the Host header before anything else, then either answer from the page
// document they were given or queue the request for the script's thread and
// wait for its answer.
#include "page/ServeServer.h"

#include "user/User.h"

#include <civetweb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/random.h>

namespace ce::host {

namespace {

constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxOutgoing = 4096;
constexpr auto kAnswerTimeout = std::chrono::seconds(15);

WebServer* Self(const mg_connection* conn)
{
    return static_cast<WebServer*>(mg_get_user_data(mg_get_context(conn)));
}

int OnRequest(mg_connection* conn, void*)
{
    return Self(conn)->HandleRequest(conn);
}

// Every request passes here first. A handshake for the event socket that
// would be refused is answered with 403 here, since civetweb answers a
// handshake its connect handler refuses by closing the connection without a
// word; every other request goes on to the handlers.
int OnBeginRequest(mg_connection* conn)
{
    return Self(conn)->BeginRequest(conn);
}

int OnSocketConnect(const mg_connection* conn, void*)
{
    return Self(conn)->WebSocketConnect(conn);
}

void OnSocketReady(mg_connection* conn, void*)
{
    Self(conn)->WebSocketReady(conn);
}

int OnSocketData(mg_connection*, int, char*, size_t, void*)
{
    // The page sends nothing over the socket; keep it open.
    return 1;
}

void OnSocketClose(const mg_connection* conn, void*)
{
    Self(conn)->WebSocketClose(conn);
}

// Compares without stopping at the first difference.
bool SameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// civetweb writes the Date header of a response through gmtime(), whose
// result is one buffer for the whole process; two workers answering at once
// would write it together. Every response header is sent under this lock.
std::mutex g_headerLock;

void SendError(mg_connection* conn, int status, const char* text)
{
    std::lock_guard lock(g_headerLock);
    mg_send_http_error(conn, status, "%s", text);
}

void Refuse(mg_connection* conn)
{
    SendError(conn, 403, "Forbidden\n");
}

void Send(mg_connection* conn, int status, const std::string& contentType, const std::string& body)
{
    {
        std::lock_guard lock(g_headerLock);
        mg_response_header_start(conn, status);
        mg_response_header_add(conn, "Content-Type", contentType.c_str(), -1);
        mg_response_header_add(conn, "Cache-Control", "no-store", -1);
        // The token is in the address: it goes to no other site, and no other
        // page may frame this one.
        mg_response_header_add(conn, "Referrer-Policy", "no-referrer", -1);
        mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
        mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
        mg_response_header_add(conn, "Content-Security-Policy",
            "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
            "img-src data:; frame-ancestors 'none'", -1);
        mg_response_header_add(conn, "Content-Length", std::to_string(body.size()).c_str(), -1);
        mg_response_header_send(conn);
    }
    mg_write(conn, body.data(), body.size());
}

} // namespace

std::string MakeToken()
{
    unsigned char bytes[16];
    size_t got = 0;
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
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

WebServer::~WebServer()
{
    Stop();
}

bool WebServer::Start(int port, std::string page, DWORD wakeThread, std::string* why)
{
    m_token = MakeToken();
    if (m_token.empty()) {
        *why = "no random source for the token";
        return false;
    }
    m_page = std::move(page);
    m_wakeThread = wakeThread;
    mg_init_library(MG_FEATURES_WEBSOCKET);
    std::string ports = "127.0.0.1:" + std::to_string(port);
    const char* options[] = {
        "listening_ports", ports.c_str(),
        "num_threads", "8",
        "request_timeout_ms", "5000",
        // An idle kept-alive connection would otherwise hold a worker, and
        // the stop, for the whole request time-out.
        "enable_keep_alive", "yes",
        "keep_alive_timeout_ms", "500",
        "websocket_timeout_ms", "3600000",
        // A header and a body in two writes would otherwise wait for the
        // peer's delayed acknowledgement.
        "tcp_nodelay", "1",
        nullptr,
    };
    mg_callbacks callbacks {};
    callbacks.log_message = [](const mg_connection*, const char*) { return 1; };
    callbacks.begin_request = OnBeginRequest;
    m_context = mg_start(&callbacks, this, options);
    if (!m_context) {
        *why = "cannot listen on " + ports;
        mg_exit_library();
        return false;
    }
    mg_server_port listening[4] {};
    int count = mg_get_server_ports(m_context, 4, listening);
    if (count < 1 || listening[0].port <= 0) {
        *why = "the server reports no port";
        Stop();
        return false;
    }
    m_port = listening[0].port;
    mg_set_request_handler(m_context, "/", OnRequest, nullptr);
    mg_set_websocket_handler(m_context, "/events", OnSocketConnect, OnSocketReady, OnSocketData, OnSocketClose,
        nullptr);
    m_writer = std::thread([this] { WriterLoop(); });
    return true;
}

void WebServer::Stop()
{
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_answered.notify_all();
        // An answer given just before the stop (the action that ended the
        // script, say) still reaches its page; a peer that does not read
        // holds the stop up for two seconds at most.
        m_answered.wait_for(lock, std::chrono::seconds(2), [&] { return m_unsent == 0; });
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_writerStop = true;
    }
    m_socketWake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
    if (m_context) {
        mg_stop(m_context);
        m_context = nullptr;
        mg_exit_library();
    }
}

bool WebServer::Allowed(const mg_connection* conn) const
{
    const mg_request_info* info = mg_get_request_info(conn);
    const char* host = mg_get_header(conn, "Host");
    std::string port = std::to_string(m_port);
    if (!host || (std::string(host) != "127.0.0.1:" + port && std::string(host) != "localhost:" + port))
        return false;
    // A page of another origin learns nothing but the port; refuse it even so.
    const char* origin = mg_get_header(conn, "Origin");
    if (origin && std::string(origin) != "http://127.0.0.1:" + port && std::string(origin) != "http://localhost:" + port)
        return false;
    if (!info->query_string)
        return false;
    char token[80];
    int length = mg_get_var(info->query_string, std::strlen(info->query_string), "token", token, sizeof token);
    if (length < 0)
        return false;
    return SameSecret(std::string(token, static_cast<size_t>(length)), m_token);
}

int WebServer::HandleRequest(mg_connection* conn)
{
    if (!Allowed(conn)) {
        Refuse(conn);
        return 403;
    }
    const mg_request_info* info = mg_get_request_info(conn);
    std::string method = info->request_method ? info->request_method : "";
    std::string uri = info->local_uri ? info->local_uri : "";
    if (uri == "/" && method == "GET") {
        Send(conn, 200, "text/html; charset=utf-8", m_page);
        return 200;
    }
    if (uri == "/state" && method == "GET") {
        WebRequest request;
        request.kind = "state";
        Forward(conn, std::move(request));
        return 200;
    }
    if (uri == "/action" && method == "POST") {
        long long declared = info->content_length;
        if (declared < 0 || static_cast<unsigned long long>(declared) > kMaxBody) {
            SendError(conn, 413, "Request too large\n");
            return 413;
        }
        std::string body(static_cast<size_t>(declared), '\0');
        size_t got = 0;
        while (got < body.size()) {
            int n = mg_read(conn, body.data() + got, body.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        body.resize(got);
        mg_header fields[64];
        int count = mg_split_form_urlencoded(body.data(), fields, 64);
        WebRequest request;
        request.kind = "action";
        for (int i = 0; i < count; ++i) {
            if (fields[i].name)
                request.params[fields[i].name] = fields[i].value ? fields[i].value : "";
        }
        Forward(conn, std::move(request));
        return 200;
    }
    SendError(conn, 404, "Not found\n");
    return 404;
}

void WebServer::Forward(mg_connection* conn, WebRequest request)
{
    std::unique_lock lock(m_mutex);
    if (m_stopping) {
        lock.unlock();
        SendError(conn, 503, "Stopping\n");
        return;
    }
    request.id = m_nextId++;
    std::uint64_t id = request.id;
    m_pending[id] = Pending {};
    m_queue.push_back(std::move(request));
    // Wakes the message loop of the script's thread.
    PostThreadMessage(m_wakeThread, WM_NULL, 0, 0);
    bool answered = m_answered.wait_for(lock, kAnswerTimeout, [&] { return m_pending[id].done || m_stopping; });
    Pending pending = std::move(m_pending[id]);
    m_pending.erase(id);
    lock.unlock();
    if (!answered || !pending.done) {
        SendError(conn, 503, "The message loop did not answer\n");
        return;
    }
    Send(conn, pending.status, pending.contentType, pending.body);
    {
        std::lock_guard guard(m_mutex);
        --m_unsent;
    }
    m_answered.notify_all();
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

void WebServer::Answer(std::uint64_t id, int status, const std::string& contentType, const std::string& body)
{
    {
        std::lock_guard lock(m_mutex);
        auto found = m_pending.find(id);
        // The handler gave up waiting.
        if (found == m_pending.end() || found->second.done)
            return;
        ++m_unsent;
        found->second.done = true;
        found->second.status = status;
        found->second.contentType = contentType;
        found->second.body = body;
    }
    m_answered.notify_all();
}

int WebServer::BeginRequest(mg_connection* conn)
{
    const mg_request_info* info = mg_get_request_info(conn);
    const char* upgrade = mg_get_header(conn, "Upgrade");
    bool socket = upgrade && strcasecmp(upgrade, "websocket") == 0;
    if (!socket || !info->local_uri || std::strcmp(info->local_uri, "/events") != 0 || Allowed(conn))
        return 0;
    // civetweb's response headers are closed to a request it has taken for
    // a WebSocket handshake, so the answer is written whole.
    static constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden\r\n"
                                         "Content-Type: text/plain; charset=utf-8\r\n"
                                         "Content-Length: 10\r\n"
                                         "Cache-Control: no-store\r\n"
                                         "Connection: close\r\n"
                                         "\r\n"
                                         "Forbidden\n";
    mg_write(conn, kForbidden, sizeof kForbidden - 1);
    return 403;
}

int WebServer::WebSocketConnect(const mg_connection* conn)
{
    // Refused handshakes were answered already; this only stands guard.
    return Allowed(conn) ? 0 : 1;
}

void WebServer::WebSocketReady(mg_connection* conn)
{
    std::lock_guard lock(m_socketMutex);
    m_sockets.insert(conn);
}

void WebServer::WebSocketClose(const mg_connection* conn)
{
    std::lock_guard lock(m_socketMutex);
    m_sockets.erase(const_cast<mg_connection*>(conn));
}

void WebServer::Broadcast(std::string text)
{
    {
        std::lock_guard lock(m_queueMutex);
        if (m_outgoing.size() >= kMaxOutgoing) {
            // The pages fell behind: they start again from the whole state.
            m_outgoing.clear();
            m_outgoing.push_back("{\"type\":\"resync\"}");
        }
        m_outgoing.push_back(std::move(text));
    }
    m_socketWake.notify_one();
}

void WebServer::WriterLoop()
{
    for (;;) {
        std::deque<std::string> frames;
        {
            std::unique_lock lock(m_queueMutex);
            m_socketWake.wait(lock, [&] { return m_writerStop || !m_outgoing.empty(); });
            if (m_writerStop)
                return;
            frames.swap(m_outgoing);
        }
        // The close handler takes the same lock, so no connection goes away
        // while it is written to.
        std::lock_guard lock(m_socketMutex);
        for (const std::string& text : frames) {
            for (mg_connection* conn : m_sockets)
                mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
        }
    }
}

} // namespace ce::host
