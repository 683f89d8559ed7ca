// Network serial ports: Telnet framing, the COM-PORT-OPTION conversation with
// a server, and how connection failures and losses reach the comm calls. The
// server here is a small scripted one on 127.0.0.1, so that every answer
// (or its absence) is under the test's control; tests/scripts has the same
// against ser2net.
#include "SerialTestSupport.h"

#include "serial/NetPort.h"
#include "serial/Telnet.h"

#include "../LoopbackSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace serialtest;
using namespace ce::telnet;
using Bytes = std::vector<BYTE>;

namespace {

// What a decoder reported, as text, so that two decodings compare at once.
struct Trace {
    // Each report is one token ending in a space: d97 for data byte 97, o251:44 for verb 251 on
    // option 44, s44[101,0,] for a subnegotiation. Single data bytes get their own tokens, so the
    // text does not depend on how the input was cut into reads.
    std::string events;
    void data(BYTE b) { events += "d" + std::to_string(b) + " "; }
    void option(BYTE verb, BYTE opt) { events += "o" + std::to_string(verb) + ":" + std::to_string(opt) + " "; }
    void subnegotiation(BYTE opt, const Bytes& payload)
    {
        events += "s" + std::to_string(opt) + "[";
        for (BYTE b : payload)
            events += std::to_string(b) + ",";
        events += "] ";
    }
};

// Gives the reference trace: a fresh decoder sees the stream in a single call, so no state has to
// survive between calls.
std::string DecodeWhole(const Bytes& stream)
{
    ce::TelnetDecoder decoder;
    Trace trace;
    decoder.decode(stream.data(), stream.size(), trace);
    return trace.events;
}

// A stream with every construct: data with IAC doubled, a negotiation, a
// subnegotiation holding an escaped IAC, a NOP, and data after.
Bytes SampleStream()
{
    Bytes s = { 'a', IAC, IAC, 'b', IAC, WILL, OPT_COM_PORT, IAC, SB, OPT_COM_PORT, 101, 0, IAC, IAC, 0x25, 0x80,
                IAC, SE, IAC, NOP, 0, 13, IAC, DONT, 7, 'z' };
    return s;
}

TEST(TelnetDecoder, SplitAnywhereDecodesAsOneRead)
{
    Bytes stream = SampleStream();
    std::string whole = DecodeWhole(stream);
    // The doubled IAC shows up as one d255, and the pair inside the subnegotiation as one 255 in
    // its payload. The NOP leaves no token, and the 0 and 13 after it pass as plain data.
    ASSERT_EQ(whole, "d97 d255 d98 o251:44 s44[101,0,255,37,128,] d0 d13 o254:7 d122 ");
    // The two cut points make three pieces, some of them empty when a is 0 or equals b. With the
    // 26 bytes of the sample that is 378 splits, among them cuts between IAC and its verb, inside
    // the doubled IAC and just before SE, so the decoder must carry its state from call to call.
    for (size_t a = 0; a <= stream.size(); ++a) {
        for (size_t b = a; b <= stream.size(); ++b) {
            ce::TelnetDecoder decoder;
            Trace trace;
            decoder.decode(stream.data(), a, trace);
            decoder.decode(stream.data() + a, b - a, trace);
            decoder.decode(stream.data() + b, stream.size() - b, trace);
            ASSERT_EQ(trace.events, whole) << "split at " << a << " and " << b;
        }
    }
}

TEST(TelnetDecoder, LongSubnegotiationIsCutButTheStreamGoesOn)
{
    // The payload is the byte 100 and twice the limit of 'x', so it must be cut. The decoder still
    // has to look for IAC SE in the part it drops, or the final 'k' (107) would be swallowed with
    // it.
    Bytes stream = { IAC, SB, OPT_COM_PORT, 100 };
    stream.insert(stream.end(), ce::TelnetDecoder::kMaxSubnegotiation * 2, 'x');
    stream.insert(stream.end(), { IAC, SE, 'k' });
    ce::TelnetDecoder decoder;
    // This subnegotiation() hides the one in Trace, so only the payload length is kept and events
    // holds nothing but data and options.
    struct : Trace {
        size_t length = 0;
        void subnegotiation(BYTE, const Bytes& payload) { length = payload.size(); }
    } sink;
    decoder.decode(stream.data(), stream.size(), sink);
    EXPECT_EQ(sink.length, ce::TelnetDecoder::kMaxSubnegotiation);
    EXPECT_TRUE(decoder.truncated());
    EXPECT_EQ(sink.events, "d107 ");
}

TEST(TelnetFraming, EscapeAndSubnegotiationDoubleIac)
{
    Bytes wire;
    // Five bytes with three IACs grow to eight on the wire.
    BYTE data[] = { 1, IAC, 2, IAC, IAC };
    ce::TelnetEscape(data, sizeof data, wire);
    EXPECT_EQ(wire, (Bytes { 1, IAC, IAC, 2, IAC, IAC, IAC, IAC }));
    wire.clear();
    // The IAC in the value is doubled, while the IAC SB in front and the IAC SE behind stay
    // single. That difference is what lets a receiver find the end.
    BYTE rate[] = { 0, 0, 0xFF, 0 };
    ce::TelnetSubnegotiation(OPT_COM_PORT, 1, rate, 4, wire);
    EXPECT_EQ(wire, (Bytes { IAC, SB, 44, 1, 0, 0, IAC, IAC, 0, IAC, SE }));
}

// The answers of RFC 1143: refuse what we do not support, agree to what we
// do, never answer a request that changes nothing.
TEST(TelnetOptions, AnswersOnlyChanges)
{
    ce::TelnetOptions options;
    options.want(OPT_BINARY, true, true);
    options.want(OPT_COM_PORT, true, false);
    Bytes wire;
    options.start(wire);
    EXPECT_EQ(wire, (Bytes { IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 44 }));
    EXPECT_FALSE(options.localSettled(OPT_COM_PORT));

    struct Case {
        BYTE verb, option;
        Bytes answer;
    } cases[] = {
        { DO, 44, {} }, // the answer to our offer
        { DO, 44, {} }, // again: no change, no answer
        { WILL, 0, {} }, // answer to our DO BINARY
        { WILL, OPT_ECHO, { IAC, DONT, OPT_ECHO } }, // not wanted: refused
        { WILL, OPT_ECHO, {} }, // asked again: it has had its answer
        { WONT, OPT_ECHO, {} },
        { WILL, OPT_ECHO, {} }, // and again, after taking it back: refused once per connection
        { DO, OPT_ECHO, { IAC, WONT, OPT_ECHO } }, // our side of the option is another request
        { DO, 99, { IAC, WONT, 99 } },
        { DO, 0, {} }, // answer to our WILL BINARY
        { DONT, 0, { IAC, WONT, 0 } }, // peer turns our binary off: confirmed once
        { DONT, 0, {} },
        { WONT, 44, {} }, // we never asked it to do COM-PORT: nothing to say
    };
    for (const Case& c : cases) {
        wire.clear();
        options.received(c.verb, c.option, wire);
        EXPECT_EQ(wire, c.answer) << int(c.verb) << " " << int(c.option);
    }
    EXPECT_TRUE(options.localSettled(OPT_COM_PORT));
    EXPECT_TRUE(options.localEnabled(OPT_COM_PORT));
    EXPECT_FALSE(options.localEnabled(OPT_BINARY));
    EXPECT_TRUE(options.remoteEnabled(OPT_BINARY));
}

// An option the peer turns on and off without end: each change is answered
// up to the bound, then the peer is abusive and gets no more answers.
TEST(TelnetOptions, EndlessChangesAreBounded)
{
    ce::TelnetOptions options;
    options.want(OPT_BINARY, true, true);
    Bytes wire;
    options.start(wire);
    options.received(DO, OPT_BINARY, wire);
    options.received(WILL, OPT_BINARY, wire);
    unsigned answers = 0;
    for (int i = 0; i < 1000; ++i) {
        wire.clear();
        options.received((i & 1) ? DO : DONT, OPT_BINARY, wire);
        if (!wire.empty()) {
            EXPECT_EQ(wire, (Bytes { IAC, BYTE((i & 1) ? WILL : WONT), OPT_BINARY })) << i;
            ++answers;
        }
        if (options.abused())
            break;
    }
    EXPECT_EQ(answers, ce::TelnetOptions::kMaxChanges);
    EXPECT_TRUE(options.abused());
    EXPECT_TRUE(options.remoteEnabled(OPT_BINARY)) << "the peer's own side is left as it was";
}

TEST(NetPortPath, ParsesWhatUsersWrite)
{
    // The defaults let a row for a bad path stop after ok; the other fields are not looked at for
    // it.
    struct Case {
        const char* path;
        bool ok;
        bool rfc2217 { false };
        const char* host { "" };
        const char* port { "" };
        int timeout { 0 };
    } cases[] = {
        { "rfc2217://127.0.0.1:2217", true, true, "127.0.0.1", "2217", 3000 },
        { "tcp://localhost:4001", true, false, "localhost", "4001", 3000 },
        { "rfc2217://[::1]:7000?timeout=250", true, true, "::1", "7000", 250 },
        { "tcp://host.example:00080", true, false, "host.example", "80", 3000 },
        { "rfc2217://127.0.0.1", false },
        { "rfc2217://127.0.0.1:", false },
        { "rfc2217://:2217", false },
        { "tcp://127.0.0.1:0", false },
        { "tcp://127.0.0.1:65536", false },
        { "tcp://127.0.0.1:22x", false },
        { "tcp://::1:22", false },
        { "tcp://[::1]22", false },
        { "tcp://user@host:22", false },
        { "tcp://127.0.0.1:22/path", false },
        { "tcp://127.0.0.1:22?timeout=0", false },
        { "tcp://127.0.0.1:22?timeout=abc", false },
        { "tcp://127.0.0.1:22?baud=9600", false },
        { "telnet://127.0.0.1:22", false },
    };
    // The port is compared as text, after parsing: "00080" comes back as "80". The brackets around
    // an IPv6 host are stripped, and a path without a query gets 3000 ms. The has_value check is
    // an ASSERT because the lines below dereference the result.
    for (const Case& c : cases) {
        auto parsed = ce::ParseNetPortPath(c.path);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.path;
        if (!c.ok)
            continue;
        EXPECT_EQ(parsed->rfc2217, c.rfc2217) << c.path;
        EXPECT_EQ(parsed->host, c.host) << c.path;
        EXPECT_EQ(parsed->port, c.port) << c.path;
        EXPECT_EQ(parsed->timeoutMs, c.timeout) << c.path;
    }
    // A bad network path is refused when it is mapped, before anything is opened.
    EXPECT_FALSE(CeMapSerialDevice(u"COM40:", "rfc2217://nowhere"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// A COM-PORT-OPTION server on 127.0.0.1 driven by the test. It answers
// settings as told, keeps every data byte and command the client sent, and
// sends what the test gives it.
class FakeServer {
public:
    enum class Mode {
        Answer, // agrees to COM-PORT-OPTION and answers each setting with its value
        Refuse, // refuses COM-PORT-OPTION
        Silent, // accepts the connection and says nothing at all
        Plain, // raw bytes, no Telnet (for tcp://)
    };

    explicit FakeServer(Mode mode)
        : m_mode(mode)
    {
        m_listen = BindLoopback(m_port);
        EXPECT_GE(m_listen, 0);
        ::listen(m_listen, 4);
        m_thread = std::thread([this] { run(); });
    }

    // The thread is joined before the sockets are closed, because run() uses both descriptors
    // without a lock. It notices m_stop soon, since its polls last 10 ms at most.
    ~FakeServer()
    {
        m_stop = true;
        m_thread.join();
        if (m_conn >= 0)
            ::close(m_conn);
        ::close(m_listen);
    }

    std::string url(const char* scheme = "rfc2217", const char* query = "") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + query;
    }

    // Only queues the bytes; the server thread writes them on a later pass of run(), after a poll
    // of at most 5 ms. In Silent mode they stay in the queue.
    void send(const Bytes& bytes)
    {
        std::lock_guard lock(m_lock);
        m_toSend.insert(m_toSend.end(), bytes.begin(), bytes.end());
    }
    void sendCommand(BYTE command, const Bytes& payload)
    {
        Bytes wire;
        ce::TelnetSubnegotiation(OPT_COM_PORT, command, payload.data(), payload.size(), wire);
        send(wire);
    }
    // Only raises a flag, and the server thread does the closing. The flag is not lowered again,
    // so a connection accepted later is dropped as well.
    void disconnect() { m_drop = true; }
    // Answers to settings from now on carry this value instead.
    void answerWith(std::optional<uint32_t> value)
    {
        // The value replaces the answer to each of the commands 1 to 4, not just the baud rate,
        // until nullopt brings back the plain echo.
        std::lock_guard lock(m_lock);
        m_override = value;
    }

    // Waits until the client has sent `count` data bytes; returns them.
    Bytes data(size_t count, int timeoutMs = 3000)
    {
        std::unique_lock lock(m_lock);
        // A time-out is no error here: the caller gets what has arrived so far and its comparison
        // fails. The bytes add up over the whole life of the server and are not consumed by
        // reading them.
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_data.size() >= count; });
        return m_data;
    }
    // Waits for a COM-PORT command from the client; its payload.
    std::optional<Bytes> command(BYTE command, int timeoutMs = 3000)
    {
        std::unique_lock lock(m_lock);
        std::optional<Bytes> found;
        // The loop runs to the end without stopping at a match, so the latest command of that kind
        // wins. One that arrived before the call counts too, and an empty result means the time
        // ran out.
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const Bytes& c : m_commands)
                if (!c.empty() && c[0] == command)
                    found = Bytes(c.begin() + 1, c.end());
            return found.has_value();
        });
        return found;
    }
    // Whether the client sent SET-CONTROL with this value.
    bool sawControl(BYTE value, int timeoutMs = 3000)
    {
        // Searches all SET-CONTROL commands kept so far, unlike command(), which returns only the
        // last. Several of them can follow each other, and an old one satisfies the check unless
        // forgetCommands() was called first.
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const Bytes& c : m_commands)
                if (c.size() == 2 && c[0] == 5 && c[1] == value)
                    return true;
            return false;
        });
    }
    void forgetCommands()
    {
        std::lock_guard lock(m_lock);
        m_commands.clear();
    }

private:
    // Decoder sink: the client's bytes.
    struct Sink {
        // The decoder calls these from run() while m_lock is held, so they touch the server's
        // members directly. Calling send() from here would lock the same mutex twice.
        FakeServer& server;
        void data(BYTE b) { server.m_data.push_back(b); }
        void option(BYTE verb, BYTE opt) { server.onOption(verb, opt); }
        void subnegotiation(BYTE opt, const Bytes& payload) { server.onSubnegotiation(opt, payload); }
    };

    // Answers only the client's offer of COM-PORT-OPTION. Other offers and requests get no reply,
    // so the client has to manage without one for them.
    void onOption(BYTE verb, BYTE opt)
    {
        if (m_mode != Mode::Answer && m_mode != Mode::Refuse)
            return;
        if (verb == WILL && opt == OPT_COM_PORT)
            queue({ IAC, BYTE(m_mode == Mode::Answer ? DO : DONT), OPT_COM_PORT });
    }
    void onSubnegotiation(BYTE opt, const Bytes& payload)
    {
        if (opt != OPT_COM_PORT || payload.empty())
            return;
        // Kept in every Telnet mode and before any answer, so that a test can also prove that a
        // refused client sent no setting.
        m_commands.push_back(payload);
        BYTE cmd = payload[0];
        // Only the four line settings are answered, with the command raised by 100 and the same
        // value, so 1 is answered by 101. Control, masks and purge (5, 10, 11, 12) are recorded
        // and get no reply.
        if (m_mode == Mode::Answer && cmd >= 1 && cmd <= 4) {
            Bytes answer = payload;
            answer[0] = BYTE(cmd + 100);
            // Keeps the command byte and replaces the value behind it: four bytes, high byte
            // first, for the baud rate and the low byte for the others. 9600 goes out as 0, 0,
            // 0x25, 0x80.
            if (m_override) {
                uint32_t v = *m_override;
                answer.resize(1);
                if (cmd == 1)
                    answer.insert(answer.end(), { BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v) });
                else
                    answer.push_back(BYTE(v));
            }
            Bytes wire;
            ce::TelnetSubnegotiation(OPT_COM_PORT, answer[0], answer.data() + 1, answer.size() - 1, wire);
            queue(wire);
        }
    }

    // Takes no lock, because its callers already hold m_lock through run().
    void queue(const Bytes& bytes) { m_toSend.insert(m_toSend.end(), bytes.begin(), bytes.end()); }

    // The only code that uses the connection while the thread lives. Each pass polls briefly, then
    // takes in what the client sent, then sends what is queued, so an answer made while decoding
    // leaves in the same pass.
    void run()
    {
        while (!m_stop) {
            if (m_conn < 0) {
                pollfd p { m_listen, POLLIN, 0 };
                if (::poll(&p, 1, 10) > 0)
                    m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            if (m_drop) {
                ::close(m_conn);
                m_conn = -2;
                continue;
            }
            if (m_conn == -2)
                break;
            pollfd p { m_conn, POLLIN, 0 };
            int n = ::poll(&p, 1, 5);
            // Taken only after the poll, so the test can queue bytes or look at the records while
            // the thread waits for input.
            std::lock_guard lock(m_lock);
            if (n > 0) {
                BYTE buffer[4096];
                ssize_t got = ::recv(m_conn, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    ::close(m_conn);
                    m_conn = -2;
                    break;
                }
                if (m_mode == Mode::Plain)
                    m_data.insert(m_data.end(), buffer, buffer + got);
                else {
                    Sink sink { *this };
                    m_decoder.decode(buffer, size_t(got), sink);
                }
                // The waiters in data(), command() and sawControl() test their condition again
                // once this pass releases the lock.
                m_changed.notify_all();
            }
            if (!m_toSend.empty() && m_mode != Mode::Silent) {
                // A partial send leaves the rest in the queue for the next pass. MSG_NOSIGNAL
                // makes a closed peer an error return; otherwise SIGPIPE would end the test
                // process.
                ssize_t sent = ::send(m_conn, m_toSend.data(), m_toSend.size(), MSG_NOSIGNAL);
                if (sent > 0)
                    m_toSend.erase(m_toSend.begin(), m_toSend.begin() + sent);
            }
        }
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    Mode m_mode;
    int m_listen { -1 };
    // Negative while there is no connection: -1 before the first accept, -2 after a close. This
    // keeps the destructor from closing a descriptor twice.
    int m_conn { -1 };
    int m_port { 0 };
    std::thread m_thread;
    // This flag and m_drop are atomic because run() reads them without taking m_lock.
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_drop { false };
    std::optional<uint32_t> m_override;
    // Guards m_override, m_data, m_commands and m_toSend, which the test and the server thread
    // share.
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Lives as long as the server, so a Telnet sequence cut between two recv() calls is still
    // decoded as one.
    ce::TelnetDecoder m_decoder;
    Bytes m_data;
    std::vector<Bytes> m_commands;
    Bytes m_toSend;
};

// Holds the one handle a test has open. A failed ASSERT leaves the test body early, and TearDown
// still closes the handle and removes the mapping; a server local to the body is gone by then.
struct NetPortTest : ::testing::Test {
    void TearDown() override
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        CeMapSerialDevice(u"COM41:", nullptr);
    }
    // Overwrites h, so a test that opens again must close the old handle first. A failed open
    // leaves h at INVALID_HANDLE_VALUE, and TearDown then has nothing to close.
    HANDLE open(const std::string& url)
    {
        EXPECT_TRUE(CeMapSerialDevice(u"COM41:", url.c_str()));
        h = Open(u"COM41:");
        return h;
    }
    std::string readAll(size_t want, int timeoutMs = 3000)
    {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // A read may return nothing or only a part, so it is repeated until enough has come, a
        // read fails or the time is up. The result can be longer than asked, as each read takes up
        // to 512 bytes.
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            char buffer[512];
            DWORD n = 0;
            if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr))
                break;
            got.append(buffer, n);
            if (n == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return got;
    }
    HANDLE h { INVALID_HANDLE_VALUE };
};

Bytes EveryByte()
{
    Bytes all;
    // The counter is an int because a BYTE would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        all.push_back(BYTE(i));
    return all;
}

TEST_F(NetPortTest, EveryByteValueBothWays)
{
    for (auto mode : { FakeServer::Mode::Answer, FakeServer::Mode::Plain }) {
        bool telnet = mode == FakeServer::Mode::Answer;
        FakeServer server(mode);
        ASSERT_NE(open(server.url(telnet ? "rfc2217" : "tcp")), INVALID_HANDLE_VALUE) << GetLastError();
        Bytes all = EveryByte();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, all.data(), DWORD(all.size()), &written, nullptr));
        // The count is in the caller's bytes; the second IAC that Telnet puts on the wire for 255
        // is not included.
        EXPECT_EQ(written, 256u);
        EXPECT_EQ(server.data(256), all);

        Bytes wire;
        // The test escapes its own bytes for Telnet, since send() passes them on raw. On the plain
        // connection 255 is ordinary data, and doubling it would add a byte.
        if (telnet)
            ce::TelnetEscape(all.data(), all.size(), wire);
        else
            wire = all;
        server.send(wire);
        std::string got = readAll(256);
        EXPECT_EQ(Bytes(got.begin(), got.end()), all);
        CloseHandle(h);
        // Without this TearDown would close the same handle again.
        h = INVALID_HANDLE_VALUE;
    }
}

// GetCommProperties tells a network port from a serial line by its kind of
// provider.
TEST_F(NetPortTest, PropertiesNameTheKindOfPort)
{
    struct Case {
        FakeServer::Mode mode;
        const char* scheme;
        DWORD subType;
    } cases[] = {
        { FakeServer::Mode::Answer, "rfc2217", PST_TCPIP_TELNET },
        { FakeServer::Mode::Plain, "tcp", PST_NETWORK_BRIDGE },
    };
    for (const Case& c : cases) {
        FakeServer server(c.mode);
        ASSERT_NE(open(server.url(c.scheme)), INVALID_HANDLE_VALUE) << GetLastError();
        COMMPROP prop {};
        ASSERT_TRUE(GetCommProperties(h, &prop));
        EXPECT_EQ(prop.wPacketLength, sizeof(COMMPROP));
        EXPECT_EQ(prop.dwServiceMask, DWORD(SP_SERIALCOMM));
        EXPECT_EQ(prop.dwProvSubType, c.subType) << c.scheme;
        EXPECT_FALSE(GetCommProperties(h, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    Pty pty;
    pty.mapTo(u"COM41:");
    h = Open(u"COM41:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    COMMPROP prop {};
    ASSERT_TRUE(GetCommProperties(h, &prop));
    EXPECT_EQ(prop.dwProvSubType, DWORD(PST_RS232));
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(GetCommProperties(h, &prop));
}

TEST_F(NetPortTest, LineSettingsTravelAndAreConfirmed)
{
    FakeServer server(FakeServer::Mode::Answer);
    ASSERT_NE(open(server.url()), INVALID_HANDLE_VALUE) << GetLastError();
    // 0x1E is 0x10 plus 0x0E, the break and error bits that the line-state cases of the next test
    // send. Both masks are sent by the open itself, before any setting is changed.
    EXPECT_EQ(server.command(10), Bytes { 0x1E }) << "line state mask";
    EXPECT_EQ(server.command(11), Bytes { 0xFF }) << "modem state mask";

    DCB dcb {};
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 57600;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutxCtsFlow = 1;
    ASSERT_TRUE(SetCommState(h, &dcb)) << GetLastError();
    // 57600 is 0xE100, sent as four bytes with the high byte first.
    EXPECT_EQ(server.command(1), (Bytes { 0, 0, 0xE1, 0 }));
    EXPECT_EQ(server.command(2), Bytes { 7 });
    // The wire has its own codes: EVENPARITY is 2 in the DCB but 3 here, while two stop bits are 2
    // in both.
    EXPECT_EQ(server.command(3), Bytes { 3 });
    EXPECT_EQ(server.command(4), Bytes { 2 });
    EXPECT_TRUE(server.sawControl(3)) << "hardware flow control";

    // Only what changed is sent again.
    server.forgetCommands();
    dcb.BaudRate = 115200;
    ASSERT_TRUE(SetCommState(h, &dcb));
    EXPECT_TRUE(server.command(1));
    // Absence can only be shown by waiting, so the time is kept short. The byte size is still 7,
    // and so it must not be sent again.
    EXPECT_FALSE(server.command(2, 100));

    // A server that applies another value than asked refuses the setting.
    server.answerWith(9600);
    dcb.BaudRate = 1234567;
    EXPECT_FALSE(SetCommState(h, &dcb));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Reads into the same dcb that held 1234567, so the 115200 below can only come from the port.
    ASSERT_TRUE(GetCommState(h, &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u) << "the refused setting is not kept";

    // Lines, break and purge are requests the server carries out.
    server.forgetCommands();
    EXPECT_TRUE(EscapeCommFunction(h, CLRDTR));
    EXPECT_TRUE(server.sawControl(9));
    EXPECT_TRUE(SetCommBreak(h));
    EXPECT_TRUE(server.sawControl(5));
    EXPECT_TRUE(PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR));
    // Both purge flags travel in one command, with the value 3 for the two buffers together.
    EXPECT_EQ(server.command(12), Bytes { 3 });
}

TEST_F(NetPortTest, NotificationsBecomeLineEvents)
{
    FakeServer server(FakeServer::Mode::Answer);
    ASSERT_NE(open(server.url()), INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(h, EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR));
    // The rows build on each other, because the modem state carries over. In 0x31 the low bit
    // reports CTS again and 0x20 is new, so DSR counts as changed without its delta bit. In 0x94,
    // DSR is missing after 0xB8 had it, which gives EV_DSR, and 0x04 gives EV_RING.
    struct Case {
        BYTE command;
        BYTE value;
        DWORD events;
        DWORD errors;
        DWORD modem;
    } cases[] = {
        { 107, 0x11, EV_CTS, 0, MS_CTS_ON },
        { 107, 0x31, EV_CTS | EV_DSR, 0, MS_CTS_ON | MS_DSR_ON }, // DSR rose without its delta bit
        { 107, 0xB8, EV_RLSD, 0, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON },
        { 107, 0x04 | 0x90, EV_RING | EV_DSR, 0, MS_CTS_ON | MS_RLSD_ON },
        { 106, 0x10, EV_BREAK, CE_BREAK, MS_CTS_ON | MS_RLSD_ON },
        { 106, 0x0E, EV_ERR, CE_FRAME | CE_RXPARITY | CE_OVERRUN, MS_CTS_ON | MS_RLSD_ON },
    };
    for (const Case& c : cases) {
        server.sendCommand(c.command, { c.value });
        DWORD events = 0;
        // Blocks until the notification has been processed, so no sleep is needed, and it uses up
        // the events so that the next row starts without them.
        ASSERT_TRUE(WaitCommEvent(h, &events, nullptr));
        EXPECT_EQ(events, c.events) << int(c.command) << " " << int(c.value);
        DWORD errors = 0;
        COMSTAT stat {};
        // Reading the errors also clears them; otherwise CE_BREAK would still be set in the row
        // after it.
        ASSERT_TRUE(ClearCommError(h, &errors, &stat));
        EXPECT_EQ(errors, c.errors) << int(c.value);
        DWORD modem = 0;
        ASSERT_TRUE(GetCommModemStatus(h, &modem));
        EXPECT_EQ(modem, c.modem) << int(c.value);
    }
}

TEST_F(NetPortTest, RefusedOptionLeavesSettingsLocal)
{
    FakeServer server(FakeServer::Mode::Refuse);
    ASSERT_NE(open(server.url()), INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb {};
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 19200;
    EXPECT_TRUE(SetCommState(h, &dcb));
    ASSERT_TRUE(GetCommState(h, &dcb));
    EXPECT_EQ(dcb.BaudRate, 19200u);
    // The setting was accepted without the server, so no baud command may reach it.
    EXPECT_FALSE(server.command(1, 100));
    DWORD modem = 0;
    EXPECT_FALSE(GetCommModemStatus(h, &modem));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    // Data still flows, escaped as Telnet.
    DWORD written = 0;
    BYTE iac = IAC;
    EXPECT_TRUE(WriteFile(h, &iac, 1, &written, nullptr));
    // The server decodes Telnet, so a 255 sent singly would be taken as the start of a command and
    // would not arrive as data.
    EXPECT_EQ(server.data(1), Bytes { IAC });
}

TEST_F(NetPortTest, ServerThatNeverAnswersTimesOut)
{
    FakeServer server(FakeServer::Mode::Silent);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open(server.url("rfc2217", "?timeout=200")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    // Bounded by the time-out, not by the server (generous: no timing test).
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start), 20.0);
}

TEST_F(NetPortTest, RefusedConnectionFailsAtOnce)
{
    int port = 0;
    {
        // A port nobody listens on: bound, then closed.
        ::close(BindLoopback(port));
    }
    for (const char* scheme : { "rfc2217", "tcp" }) {
        std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(open(url), INVALID_HANDLE_VALUE) << url;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_CONNECTION_REFUSED)) << url;
    }
    EXPECT_EQ(open("tcp://no-such-host.invalid:4000"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_NET_NAME));
}

// A lost connection is a device loss: calls fail, the first wait reports it
// and later waits block instead of spinning.
TEST_F(NetPortTest, LostConnectionIsDeviceLoss)
{
    FakeServer server(FakeServer::Mode::Answer);
    ASSERT_NE(open(server.url()), INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    // The byte that arrives first shows that the connection and the wait both work, so the failure
    // after it comes from the disconnect.
    server.send({ 'x' });
    DWORD events = 0;
    ASSERT_TRUE(WaitCommEvent(h, &events, nullptr));
    EXPECT_EQ(events, DWORD(EV_RXCHAR));
    server.disconnect();
    EXPECT_FALSE(WaitCommEvent(h, &events, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));

    std::atomic<bool> returned { false };
    double cpu = 0;
    std::thread reader([&] {
        // Measured inside the thread, as the clock counts the CPU time of the calling thread. The
        // result is read only after join(), so cpu need not be atomic.
        double before = ThreadCpuSeconds();
        DWORD e = 0;
        WaitCommEvent(h, &e, nullptr);
        cpu = ThreadCpuSeconds() - before;
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned) << "a later wait blocks";
    // Changing the mask ends the pending wait; without it join() would hang.
    SetCommMask(h, 0);
    reader.join();
    EXPECT_LT(cpu, 0.1) << "the blocked wait did not spin";

    DWORD written = 0;
    EXPECT_FALSE(WriteFile(h, "a", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    DCB dcb {};
    EXPECT_FALSE(GetCommState(h, &dcb));
}

// Close wakes a reader blocked in the wait, as on a tty.
TEST_F(NetPortTest, CloseWakesWaiter)
{
    FakeServer server(FakeServer::Mode::Plain);
    ASSERT_NE(open(server.url("tcp")), INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    std::atomic<DWORD> error { 0 };
    std::thread reader([&] {
        DWORD e = 0;
        if (!WaitCommEvent(h, &e, nullptr))
            error = GetLastError();
    });
    // Gives the reader time to enter the wait, so that the close finds it blocked there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    reader.join();
    EXPECT_EQ(error.load(), DWORD(ERROR_INVALID_HANDLE));
}

// A full input queue is not read from the socket. When another thread
// makes room by reading, a thread waiting for events polls the socket again
// and hears of the bytes that come in next.
TEST_F(NetPortTest, ReadingAFullQueueWakesTheWaiter)
{
    FakeServer server(FakeServer::Mode::Plain);
    ASSERT_NE(open(server.url("tcp")), INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetupComm(h, 16384, 16384));
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    server.send(Bytes(16384 * 4, 'x'));
    DWORD events = 0;
    ASSERT_TRUE(WaitCommEvent(h, &events, nullptr));
    DWORD errors = 0;
    COMSTAT stat {};
    // The queue fills: the port stops reading the socket.
    auto start = std::chrono::steady_clock::now();
    while (ClearCommError(h, &errors, &stat) && stat.cbInQue < 16384
           && Seconds(std::chrono::steady_clock::now() - start) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(stat.cbInQue, 16384u);
    // The arrivals so far are forgotten.
    ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
    std::atomic<bool> woke { false };
    std::thread waiter([&] {
        DWORD e = 0;
        if (WaitCommEvent(h, &e, nullptr) && (e & EV_RXCHAR))
            woke = true;
    });
    // The waiter blocks: nothing new can arrive while the queue is full.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(woke);
    std::vector<BYTE> buffer(stat.cbInQue);
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buffer.data(), stat.cbInQue, &got, nullptr));
    EXPECT_EQ(got, stat.cbInQue);
    start = std::chrono::steady_clock::now();
    while (!woke && Seconds(std::chrono::steady_clock::now() - start) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(woke) << "the waiter heard of the bytes after the room was made";
    SetCommMask(h, EV_RXCHAR);
    waiter.join();
}

TEST_F(NetPortTest, TransmitterEmptyAfterWrite)
{
    FakeServer server(FakeServer::Mode::Plain);
    ASSERT_NE(open(server.url("tcp")), INVALID_HANDLE_VALUE) << GetLastError();
    // Set before the write, so that the event is not missed if the data drains quickly.
    ASSERT_TRUE(SetCommMask(h, EV_TXEMPTY));
    // Far larger than the server's 4096-byte buffer, so the server needs many reads to take it all
    // in.
    std::string big(200000, 'q');
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, big.data(), DWORD(big.size()), &written, nullptr));
    EXPECT_EQ(written, big.size());
    DWORD events = 0;
    ASSERT_TRUE(WaitCommEvent(h, &events, nullptr));
    EXPECT_EQ(events, DWORD(EV_TXEMPTY));
    EXPECT_EQ(server.data(big.size()).size(), big.size());
    DWORD errors = 0;
    COMSTAT stat {};
    ASSERT_TRUE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(stat.cbOutQue, 0u);
}

} // namespace

namespace {

// Data arriving byte by byte between modem-state notifications, read the way
// a channel's reader does it (wait, ClearCommError, ReadFile of cbInQue),
// while another thread asks for the modem status.
TEST_F(NetPortTest, InterleavedNotificationsLoseNoData)
{
    FakeServer server(FakeServer::Mode::Answer);
    ASSERT_NE(open(server.url()), INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(h, EV_ALL_EVENTS));
    std::atomic<bool> done { false };
    std::string got; // the reader's until it is joined
    // Mirrors got.size() for the main thread, which may not touch the string while the reader
    // appends to it.
    std::atomic<size_t> count { 0 };
    std::thread reader([&] {
        while (!done) {
            DWORD events = 0;
            if (!WaitCommEvent(h, &events, nullptr))
                break;
            DWORD errors = 0;
            COMSTAT stat {};
            ClearCommError(h, &errors, &stat);
            if (events & EV_RXCHAR) {
                // Reads exactly what ClearCommError reported. Bytes that come in later must raise
                // another EV_RXCHAR, or they would be left behind and the count would stay short.
                std::string buffer(stat.cbInQue, '\0');
                DWORD n = 0;
                ReadFile(h, buffer.data(), stat.cbInQue, &n, nullptr);
                got.append(buffer.data(), n);
                count = got.size();
            }
        }
    });
    std::thread asker([&] {
        while (!done) {
            DWORD modem = 0;
            GetCommModemStatus(h, &modem);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    Bytes all = EveryByte();
    for (int round = 0; round < 4; ++round) {
        for (BYTE b : all) {
            Bytes wire;
            // Odd bytes carry CTS on and even ones CTS off, both with the delta bit. Neighbouring
            // bytes differ in parity, also from 255 to the 0 of the next round, so CTS really
            // changes with every byte.
            BYTE state = BYTE((b & 1) ? 0x11 : 0x01);
            ce::TelnetSubnegotiation(OPT_COM_PORT, 107, &state, 1, wire);
            ce::TelnetEscape(&b, 1, wire);
            server.send(wire);
            // Pauses after 16 of the 256 bytes in a round, so the stream reaches the client in
            // many pieces and not as one block.
            if (b % 16 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Four rounds of 256 bytes make 1024. The deadline turns a lost byte into a failed comparison
    // instead of a hang.
    while (count < 1024 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must come before SetCommMask, which wakes the reader: woken first, it could find done still
    // false and block in the next wait, and join() would not return.
    done = true;
    SetCommMask(h, EV_ALL_EVENTS);
    reader.join();
    asker.join();
    std::string want;
    for (int round = 0; round < 4; ++round)
        want.append(all.begin(), all.end());
    EXPECT_EQ(got.size(), want.size());
    // Compared as a bool so that a mismatch does not print both strings; the size check above
    // already tells a loss from a change in content.
    EXPECT_TRUE(got == want);
}

} // namespace

namespace {

// A hostile server on 127.0.0.1: it agrees to COM-PORT-OPTION, so that the
// port opens, and once the port has asked for its notifications (the end of
// the open) sends `pattern` again and again as fast as the socket takes it. It reads what the client sends (and keeps the client's Telnet
// commands) only once `read()` says so, so that a test can also play a peer
// that never reads.
class FloodServer {
public:
    explicit FloodServer(Bytes pattern, bool reading = true)
        : m_pattern(std::move(pattern))
        , m_reading(reading)
    {
        m_listen = BindLoopback(m_port);
        EXPECT_GE(m_listen, 0);
        ::listen(m_listen, 4);
        m_thread = std::thread([this] { run(); });
    }

    ~FloodServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    std::string url(const char* scheme = "rfc2217") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port);
    }

    // From now on the server reads what the client sends.
    void read() { m_reading = true; }
    // Bytes sent so far.
    size_t sent() const { return m_sent; }
    // Whether the client has closed the connection.
    bool closed() const { return m_peerClosed; }
    // How many times the client sent IAC verb option, once the server read.
    size_t answers(BYTE verb, BYTE option)
    {
        std::lock_guard lock(m_lock);
        return m_options[verb - WILL][option];
    }
    // The largest count of any one verb and option among the answers.
    size_t mostAnswers(BYTE verb)
    {
        std::lock_guard lock(m_lock);
        size_t most = 0;
        for (size_t n : m_options[verb - WILL])
            most = std::max(most, n);
        return most;
    }
    size_t received()
    {
        std::lock_guard lock(m_lock);
        return m_received;
    }

private:
    struct Sink {
        FloodServer& server;
        void data(BYTE) { }
        void option(BYTE verb, BYTE opt)
        {
            if (!server.m_agreed && verb == WILL && opt == OPT_COM_PORT)
                server.m_agreed = true;
            else if (server.m_agreed)
                ++server.m_options[verb - WILL][opt];
        }
        void subnegotiation(BYTE opt, const Bytes& payload)
        {
            if (opt == OPT_COM_PORT && !payload.empty() && payload[0] == 11)
                server.m_opened = true;
        }
    };

    void run()
    {
        int conn = -1;
        while (!m_stop && conn < 0) {
            pollfd p { m_listen, POLLIN, 0 };
            if (::poll(&p, 1, 10) > 0)
                conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        }
        // The client's offers come first; COM-PORT-OPTION is agreed to.
        while (!m_stop && !m_agreed && !m_peerClosed)
            drain(conn, 10);
        Bytes agree = { IAC, DO, OPT_COM_PORT };
        ::send(conn, agree.data(), agree.size(), MSG_NOSIGNAL);
        while (!m_stop && !m_opened && !m_peerClosed)
            drain(conn, 10);
        Bytes burst;
        while (!m_pattern.empty() && burst.size() < 65536)
            burst.insert(burst.end(), m_pattern.begin(), m_pattern.end());
        size_t offset = 0;
        while (!m_stop && !m_peerClosed) {
            pollfd p { conn, short((burst.empty() ? 0 : POLLOUT) | (m_reading ? POLLIN : 0)), 0 };
            ::poll(&p, 1, 10);
            if (m_reading)
                drain(conn, 0);
            if (burst.empty())
                continue;
            ssize_t n = ::send(conn, burst.data() + offset, burst.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                m_sent += size_t(n);
                // Whole patterns only, so that the stream stays well formed.
                offset = (offset + size_t(n)) % m_pattern.size();
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                m_peerClosed = true;
            }
        }
        if (conn >= 0)
            ::close(conn);
    }

    void drain(int conn, int timeoutMs)
    {
        pollfd p { conn, POLLIN, 0 };
        if (::poll(&p, 1, timeoutMs) <= 0)
            return;
        BYTE buffer[65536];
        ssize_t got = ::recv(conn, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            m_peerClosed = true;
            return;
        }
        if (got < 0)
            return;
        std::lock_guard lock(m_lock);
        m_received += size_t(got);
        Sink sink { *this };
        m_decoder.decode(buffer, size_t(got), sink);
    }

    Bytes m_pattern;
    std::atomic<bool> m_reading;
    int m_listen { -1 };
    int m_port { 0 };
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_peerClosed { false };
    std::atomic<size_t> m_sent { 0 };
    bool m_agreed { false }; // the server thread's
    bool m_opened { false }; // the server thread's
    std::mutex m_lock;
    ce::TelnetDecoder m_decoder;
    size_t m_options[4][256] {};
    size_t m_received { 0 };
};

// Streams of a peer that floods the port with work that never becomes data.
struct Flood {
    const char* name;
    Bytes pattern;
};

Bytes Repeat(std::initializer_list<BYTE> unit, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), unit);
    return out;
}

Bytes RefusedOptions()
{
    Bytes out;
    for (int option = 100; option < 200; ++option)
        out.insert(out.end(), { IAC, WILL, BYTE(option), IAC, DO, BYTE(option) });
    return out;
}

// A subnegotiation that is never ended, then data.
Bytes OpenSubnegotiation()
{
    Bytes out = { IAC, SB, OPT_COM_PORT, 107 };
    out.insert(out.end(), 4096, 'x');
    return out;
}

// CTS turning on and off, as fast as the server can say it.
Bytes ModemStateFlood()
{
    Bytes out;
    for (BYTE state : { BYTE(0x11), BYTE(0x01) }) {
        BYTE payload[] = { state };
        ce::TelnetSubnegotiation(OPT_COM_PORT, 107, payload, 1, out);
    }
    return out;
}

std::vector<Flood> Floods()
{
    return {
        { "NOP", Repeat({ IAC, NOP }, 1) },
        { "option ping-pong", Repeat({ IAC, DO, OPT_BINARY, IAC, DONT, OPT_BINARY }, 1) },
        { "refused options", RefusedOptions() },
        { "subnegotiation without its end", OpenSubnegotiation() },
        { "modem state notifications", ModemStateFlood() },
    };
}

// The serial control's way of using a port: a reader thread that waits for
// events and takes what arrived, until the port closes; it notes when the
// wait reports the device lost.
class EventReader {
public:
    explicit EventReader(HANDLE handle)
    {
        SetCommMask(handle, EV_ALL_EVENTS);
        m_thread = std::thread([this, handle] {
            for (;;) {
                DWORD events = 0;
                if (!WaitCommEvent(handle, &events, nullptr)) {
                    if (GetLastError() == ERROR_INVALID_HANDLE)
                        return;
                    m_lost = true;
                }
                DWORD errors = 0;
                COMSTAT stat {};
                if (ClearCommError(handle, &errors, &stat) && stat.cbInQue > 0) {
                    std::vector<BYTE> buffer(stat.cbInQue);
                    DWORD n = 0;
                    ReadFile(handle, buffer.data(), stat.cbInQue, &n, nullptr);
                }
            }
        });
    }
    // Call after closing the port.
    void join() { m_thread.join(); }
    bool lost() const { return m_lost; }

private:
    std::thread m_thread;
    std::atomic<bool> m_lost { false };
};

// Waits up to `seconds` for `done`.
template <class F>
bool WaitFor(F done, double seconds = 20)
{
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (Seconds(std::chrono::steady_clock::now() - start) > seconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Under a flood, neither a modem status read nor the close waits long for
// the peer.
TEST_F(NetPortTest, FloodsDoNotHoldUpTheCaller)
{
    for (const Flood& flood : Floods()) {
        SCOPED_TRACE(flood.name);
        FloodServer server(flood.pattern);
        ASSERT_NE(open(server.url()), INVALID_HANDLE_VALUE) << GetLastError();
        EventReader reader(h);
        // Let the flood get going.
        WaitFor([&] { return server.sent() >= (1u << 20); }, 10);
        double slowest = 0;
        for (int i = 0; i < 20; ++i) {
            auto before = std::chrono::steady_clock::now();
            DWORD modem = 0;
            GetCommModemStatus(h, &modem);
            slowest = std::max(slowest, Seconds(std::chrono::steady_clock::now() - before));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        auto before = std::chrono::steady_clock::now();
        CloseHandle(h);
        double closing = Seconds(std::chrono::steady_clock::now() - before);
        h = INVALID_HANDLE_VALUE;
        reader.join();
        // Generous bounds, far above the few milliseconds a call takes, for
        // sanitizer builds on a busy machine.
        EXPECT_LT(slowest, 1.0);
        EXPECT_LT(closing, 1.0);
        std::printf("%s: slowest modem status read %.4f s, close %.4f s, %zu bytes sent\n", flood.name, slowest,
                    closing, server.sent());
    }
}

// A peer that asks again and again for options the port refuses, and at
// first reads nothing: each is refused once, so the answers cannot pile up.
TEST_F(NetPortTest, RefusedOptionIsRefusedOnce)
{
    FloodServer server(RefusedOptions(), false);
    ASSERT_NE(open(server.url()), INVALID_HANDLE_VALUE) << GetLastError();
    EventReader reader(h);
    ASSERT_TRUE(WaitFor([&] { return server.sent() >= (8u << 20); }));
    server.read();
    auto answered = [&] {
        for (int option = 100; option < 200; ++option)
            if (server.answers(DONT, BYTE(option)) == 0 || server.answers(WONT, BYTE(option)) == 0)
                return false;
        return true;
    };
    EXPECT_TRUE(WaitFor(answered)) << "every refused option is answered";
    // The requests go on; the answers do not.
    size_t sent = server.sent();
    ASSERT_TRUE(WaitFor([&] { return server.sent() >= sent + (8u << 20); }));
    EXPECT_EQ(server.mostAnswers(DONT), 1u);
    EXPECT_EQ(server.mostAnswers(WONT), 1u);
    EXPECT_EQ(server.mostAnswers(WILL), 0u);
    EXPECT_EQ(server.mostAnswers(DO), 0u);
    DWORD modem = 0;
    EXPECT_TRUE(GetCommModemStatus(h, &modem)) << "such a peer is answered, not dropped";
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    reader.join();
}

// A peer that turns an option on and off without end is answered a bounded
// number of times, and then the connection is lost like any other.
TEST_F(NetPortTest, EndlessNegotiationLosesTheConnection)
{
    FloodServer server(Repeat({ IAC, DO, OPT_BINARY, IAC, DONT, OPT_BINARY }, 1));
    ASSERT_NE(open(server.url()), INVALID_HANDLE_VALUE) << GetLastError();
    EventReader reader(h);
    EXPECT_TRUE(WaitFor([&] { return reader.lost(); })) << "the wait reports the loss";
    DWORD modem = 0;
    EXPECT_FALSE(GetCommModemStatus(h, &modem));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    EXPECT_TRUE(WaitFor([&] { return server.closed(); })) << "the port lets the connection go";
    EXPECT_LE(server.answers(WILL, OPT_BINARY) + server.answers(WONT, OPT_BINARY), ce::TelnetOptions::kMaxChanges);
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    reader.join();
}

// A peer that reads nothing while the script keeps changing lines: the
// commands wait, up to a bound, and then the connection is lost.
TEST_F(NetPortTest, CommandsForAPeerThatDoesNotReadAreBounded)
{
    FloodServer server({}, false);
    ASSERT_NE(open(server.url()), INVALID_HANDLE_VALUE) << GetLastError();
    // Far more than the socket's buffers and the bound hold: 14 MB of
    // SET-CONTROL.
    constexpr int kCalls = 2000000;
    int done = 0;
    while (done < kCalls && EscapeCommFunction(h, (done & 1) ? CLRDTR : SETDTR))
        ++done;
    EXPECT_LT(done, kCalls);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    DWORD modem = 0;
    EXPECT_FALSE(GetCommModemStatus(h, &modem));
    std::printf("%d commands taken before the connection was given up\n", done);
}

} // namespace
