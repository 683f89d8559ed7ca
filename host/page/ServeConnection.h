// The live page's server: one connection as the server's loop holds it
// (private to ServeServer.cpp and ServeLoop.cpp).
//
// Thread safety: guarded by the server's mutex.
#pragma once

#include "page/ServeServer.h"

#include <string>

namespace ce::host {

struct WebServer::Connection {
    enum class Phase {
        Head,    // reading a request head
        Body,    // reading its body
        Waiting, // the script's thread has the request
        Page,    // an event socket
        Closing, // sending the last bytes, then closing
    };
    int fd { -1 };
    std::uint64_t serial { 0 };
    Phase phase { Phase::Head };
    std::string in;
    std::string out;
    size_t sent { 0 };
    // When the connection opened or its last answer was queued.
    Clock::time_point since {};
    // The first byte of the request being read.
    Clock::time_point firstByte {};
    bool hasBytes { false };
    // It has had an answer and was kept open for another request.
    bool served { false };
    // The last time output moved, or was queued while none waited.
    Clock::time_point progress {};
    http::Head head;
    bool keepAlive { true };
    std::uint64_t request { 0 };
    Clock::time_point waitingSince {};
    // An event socket that counts in m_pages.
    bool page { false };
    // A page that fell kMaxQueued behind.
    bool overflow { false };

    size_t Pending() const { return out.size() - sent; }
};

} // namespace ce::host
