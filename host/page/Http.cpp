// HTTP request heads, form fields and WebSocket frames for the live page's
// server (Http.h).
#include "page/Http.h"

#include <array>
#include <cstring>

namespace ce::host::http {

namespace {

// ASCII only and independent of the locale; bytes above 127 pass unchanged.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = Lower(c);
    return out;
}

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

// Strips spaces and tabs only. The result is a view into the same storage, so it lives no longer
// than the text passed in.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A token character of RFC 9110 (field names, methods).
bool TokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
    // separately.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// SHA-1 (FIPS 180-4), which the WebSocket handshake is defined with.
std::array<unsigned char, 20> Sha1(std::string_view data)
{
    std::uint32_t h[5] = { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0 };
    std::string message(data);
    std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    // Padding: one 0x80 byte, zeros up to 56 modulo 64, then the length in bits as eight
    // big-endian bytes, which completes a 64-byte block. A 60-byte message grows to 61, is filled
    // to 120 and ends at 128, so it takes two blocks.
    message += static_cast<char>(0x80);
    while (message.size() % 64 != 56)
        message += '\0';
    for (int i = 7; i >= 0; --i)
        message += static_cast<char>((bits >> (i * 8)) & 0xff);
    auto rotl = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    for (size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            // Read as unsigned bytes: a plain char may be signed, and a byte from 0x80 up would
            // then spread ones over the higher bits of the word.
            const auto* p = reinterpret_cast<const unsigned char*>(message.data() + block + i * 4);
            w[i] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        }
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<unsigned char, 20> out {};
    for (int i = 0; i < 20; ++i)
        out[i] = static_cast<unsigned char>((h[i / 4] >> (24 - (i % 4) * 8)) & 0xff);
    return out;
}

std::string Base64(const unsigned char* data, size_t size)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of up to three bytes gives four characters, with '=' for those that have no input
    // bits. A 20-byte digest makes six full groups and one of two bytes: 28 characters, the last
    // one '='.
    for (size_t i = 0; i < size; i += 3) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (i + 1 < size)
            v |= std::uint32_t(data[i + 1]) << 8;
        if (i + 2 < size)
            v |= data[i + 2];
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kDigits[v & 63] : '=';
    }
    return out;
}

} // namespace

// Compares names exactly. ParseHead stores them in lower case, so name must be lower case too. The
// first match wins, and the pointer refers into fields, so it is good only while they stay
// unchanged.
const std::string* Head::Field(std::string_view name) const
{
    for (const auto& [n, v] : fields) {
        if (n == name)
            return &v;
    }
    return nullptr;
}

// Looks through every field of that name, each taken as a comma-separated list, ignoring case in
// the token: "keep-alive, Upgrade" has the token "upgrade". As in Field, name must be in lower
// case.
bool Head::FieldHas(std::string_view name, std::string_view token) const
{
    for (const auto& [n, v] : fields) {
        if (n != name)
            continue;
        std::string_view rest = v;
        while (!rest.empty()) {
            size_t comma = rest.find(',');
            if (SameText(Trim(rest.substr(0, comma)), token))
                return true;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

// HTTP/1.1 connections stay open unless told to close, HTTP/1.0 ones only on request; "close" wins
// if both tokens are present.
bool Head::KeepAlive() const
{
    if (FieldHas("connection", "close"))
        return false;
    if (version == "HTTP/1.0")
        return FieldHas("connection", "keep-alive");
    return true;
}

// Incomplete means that the caller should come back with the same bytes and more; nothing is
// written to the outputs then. Bad sets why and may leave head partly filled. On Done, used counts
// everything up to and including the blank line, so a body starts at data[used].
Parse ParseHead(std::string_view data, Head* head, size_t* used, std::string* why)
{
    // Blank lines before a request are allowed (RFC 9112, 2.2).
    size_t start = 0;
    while (start + 1 < data.size() && data[start] == '\r' && data[start + 1] == '\n')
        start += 2;
    size_t end = data.find("\r\n\r\n", start);
    if (end == std::string_view::npos) {
        // Checked even though the end is not in sight, so a peer that sends no blank line cannot
        // make the caller collect bytes without limit.
        if (data.size() > kMaxHead) {
            *why = "the request head is too long";
            return Parse::Bad;
        }
        return Parse::Incomplete;
    }
    if (end + 4 > kMaxHead) {
        *why = "the request head is too long";
        return Parse::Bad;
    }
    *head = Head {};
    // Leaves out the CRLF that ends the last line, which is why a line without one is taken below
    // as the last.
    std::string_view text = data.substr(start, end - start);
    size_t lineEnd = text.find("\r\n");
    std::string_view line = text.substr(0, lineEnd);
    text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 2);

    // The request line: METHOD SP TARGET SP VERSION.
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are accepted. In "GET /a?b=1 HTTP/1.1" they stand at 3 and 10, so the
    // target is the six characters "/a?b=1", later split into path "/a" and query "b=1".
    if (sp1 == 0 || sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        *why = "a malformed request line";
        return Parse::Bad;
    }
    head->method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    head->version = line.substr(sp2 + 1);
    for (char c : head->method) {
        if (!TokenChar(c)) {
            *why = "a malformed method";
            return Parse::Bad;
        }
    }
    if (head->version != "HTTP/1.1" && head->version != "HTTP/1.0") {
        *why = "an unknown HTTP version";
        return Parse::Bad;
    }
    // Refuses the other target forms of HTTP, such as a full URL or "*". Path and query are stored
    // as sent, with their percent escapes.
    if (target.empty() || target[0] != '/') {
        *why = "a request target that is not a path";
        return Parse::Bad;
    }
    for (char c : target) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) {
            *why = "a request target with a control character";
            return Parse::Bad;
        }
    }
    size_t question = target.find('?');
    head->path = target.substr(0, question);
    if (question != std::string_view::npos)
        head->query = target.substr(question + 1);

    while (!text.empty()) {
        lineEnd = text.find("\r\n");
        line = text.substr(0, lineEnd);
        text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 2);
        if (head->fields.size() >= kMaxFields) {
            *why = "too many header fields";
            return Parse::Bad;
        }
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) {
            *why = "a malformed header field";
            return Parse::Bad;
        }
        std::string_view name = line.substr(0, colon);
        for (char c : name) {
            // A blank between name and colon fails here as well, since a space is no token
            // character.
            if (!TokenChar(c)) {
                // Also a line folded onto the previous one, which starts with a blank.
                *why = "a malformed header field name";
                return Parse::Bad;
            }
        }
        std::string_view value = Trim(line.substr(colon + 1));
        // Lines are split at CRLF only, so a lone CR or LF would still be inside the value; it is
        // refused here. Tabs and bytes from 0x80 up are let through.
        for (char c : value) {
            auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t') || u == 0x7f) {
                *why = "a header field value with a control character";
                return Parse::Bad;
            }
        }
        std::string lower = LowerCase(name);
        // A second Host or Content-Length would let two readers of the
        // request see two different requests.
        if ((lower == "host" || lower == "content-length") && head->Field(lower)) {
            *why = "a repeated " + lower + " field";
            return Parse::Bad;
        }
        head->fields.emplace_back(std::move(lower), std::string(value));
    }
    if (const std::string* length = head->Field("content-length")) {
        // Eighteen digits stay below the limit of long long (about 9.2e18), so the sum below
        // cannot overflow. The digit check also turns away signs and lists such as "5, 5".
        if (length->empty() || length->size() > 18) {
            *why = "a malformed Content-Length";
            return Parse::Bad;
        }
        long long n = 0;
        for (char c : *length) {
            if (c < '0' || c > '9') {
                *why = "a malformed Content-Length";
                return Parse::Bad;
            }
            n = n * 10 + (c - '0');
        }
        head->contentLength = n;
    }
    *used = end + 4;
    return Parse::Done;
}

// Makes one pass and does not look at its own output again: "a%2Bb+c" becomes "a+b c". A '%'
// without two hex digits after it is kept as it is, so "100%" stays "100%". The result may contain
// zero bytes, from "%00".
std::string Decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits at '&' and '=' before decoding, so an escaped "%26" or "%3D" ends up as data within a
// name or value. A name without '=' gets an empty value.
std::map<std::string, std::string> ParseForm(std::string_view text)
{
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        size_t amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty())
            continue;
        size_t eq = pair.find('=');
        std::string name = Decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1));
        // emplace keeps an entry that is already there, so the first of repeated names counts:
        // "a=1&a=2" gives "1".
        fields.emplace(std::move(name), std::move(value));
    }
    return fields;
}

std::string WebSocketAccept(std::string_view key)
{
    // The key goes in as the text the client sent, without decoding its Base64; the fixed GUID
    // comes from the WebSocket protocol.
    std::string text(key);
    text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    auto digest = Sha1(text);
    return Base64(digest.data(), digest.size());
}

// Builds one unfragmented frame: the top bit marks it as final. It has no mask, since only clients
// mask their frames.
std::string Frame(int opcode, std::string_view payload)
{
    std::string out;
    out += static_cast<char>(0x80 | (opcode & 0x0f));
    size_t n = payload.size();
    // The shortest length form that fits is used: 125 takes one byte, 300 becomes 126, 1, 44, and
    // 65536 becomes 127 followed by eight bytes.
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xffff) {
        out += static_cast<char>(126);
        out += static_cast<char>((n >> 8) & 0xff);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(127);
        for (int i = 7; i >= 0; --i)
            out += static_cast<char>((static_cast<std::uint64_t>(n) >> (i * 8)) & 0xff);
    }
    out.append(payload);
    return out;
}

// Reads one frame from the start of data. frame and used are written only on Done, so after
// Incomplete the caller can retry with more bytes. Fragments are handed over one at a time, with
// fin and opcode for the caller to join them by.
Parse ParseClientFrame(std::string_view data, size_t maxPayload, ClientFrame* frame, size_t* used)
{
    if (data.size() < 2)
        return Parse::Incomplete;
    auto b0 = static_cast<unsigned char>(data[0]);
    auto b1 = static_cast<unsigned char>(data[1]);
    int opcode = b0 & 0x0f;
    bool control = opcode >= 8;
    // Refuses reserved bits, which only a negotiated extension may set, frames without a mask,
    // which clients must apply, and the undefined opcodes 3 to 7 and 11 to 15.
    if ((b0 & 0x70) || !(b1 & 0x80) || (opcode > 2 && opcode < 8) || opcode > 10)
        return Parse::Bad;
    // Control frames (close, ping, pong) may not be fragmented, so they need the final bit.
    if (control && !(b0 & 0x80))
        return Parse::Bad;
    std::uint64_t length = b1 & 0x7f;
    size_t at = 2;
    if (length == 126 || length == 127) {
        size_t bytes = length == 126 ? 2 : 8;
        if (data.size() < at + bytes)
            return Parse::Incomplete;
        length = 0;
        for (size_t i = 0; i < bytes; ++i)
            length = (length << 8) | static_cast<unsigned char>(data[at + i]);
        at += bytes;
    }
    // Tested before the payload has arrived, so an oversized frame is refused on its announced
    // length instead of being collected first.
    if ((control && length > 125) || length > maxPayload)
        return Parse::Bad;
    if (data.size() < at + 4 + length)
        return Parse::Incomplete;
    const char* mask = data.data() + at;
    at += 4;
    frame->fin = (b0 & 0x80) != 0;
    frame->opcode = opcode;
    frame->payload.assign(data.data() + at, static_cast<size_t>(length));
    // The four mask bytes repeat over the payload, so byte 5 is combined with mask[1]; a second
    // XOR with the same byte restores the original.
    for (size_t i = 0; i < frame->payload.size(); ++i)
        frame->payload[i] = static_cast<char>(frame->payload[i] ^ mask[i % 4]);
    *used = at + static_cast<size_t>(length);
    return Parse::Done;
}

} // namespace ce::host::http
