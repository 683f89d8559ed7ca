// The pieces of HTTP/1.1 and WebSocket (RFC 6455) the live page's server
// needs, as functions on bytes: a request head, form and query fields, the
// handshake's accept key and frames. Nothing here does I/O.
//
// Thread safety: every function is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ce::host::http {

// The largest request head taken, and the most header lines in it.
constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kMaxFields = 100;

struct Head {
    std::string method;
    // The request target as sent, split at its first '?'.
    std::string path;
    std::string query;
    // "HTTP/1.0" or "HTTP/1.1".
    std::string version;
    // Field names in lower case, values without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> fields;
    // Content-Length, -1 when absent.
    long long contentLength { -1 };

    // The value of a field (name in lower case), or nullptr.
    const std::string* Field(std::string_view name) const;
    // Whether the connection may carry another request after this one.
    bool KeepAlive() const;
    // Whether a comma-separated field holds token (case-insensitively).
    bool FieldHas(std::string_view name, std::string_view token) const;
};

enum class Parse { Incomplete, Done, Bad };

// Parses the request head at the start of data. Done: *used is its length
// including the blank line. Bad: *why says what is wrong (a head longer than
// kMaxHead is bad as soon as that many bytes came without its end).
Parse ParseHead(std::string_view data, Head* head, size_t* used, std::string* why);

// Undoes the form encoding: "+" is a blank, "%XX" a byte; a "%" without two
// hex digits stays as it is.
std::string Decode(std::string_view text);
// The fields of a query or an application/x-www-form-urlencoded body, decoded;
// the first of a repeated name wins.
std::map<std::string, std::string> ParseForm(std::string_view text);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string WebSocketAccept(std::string_view key);

enum Opcode : int { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// A whole frame from the server (never masked).
std::string Frame(int opcode, std::string_view payload);

struct ClientFrame {
    bool fin { true };
    int opcode { 0 };
    std::string payload;
};

// Parses a frame from a client at the start of data (clients must mask).
// Done: *used is its length. Bad: unmasked, a reserved bit or opcode, a
// control frame over 125 bytes or fragmented, or a payload over maxPayload.
Parse ParseClientFrame(std::string_view data, size_t maxPayload, ClientFrame* frame, size_t* used);

} // namespace ce::host::http
