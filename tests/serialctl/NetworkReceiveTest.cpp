// The serial control's receive queue on a network port, against a server on
// 127.0.0.1 that sends as fast as TCP lets it while the container does not
// read: the queue stops at its bound, TCP holds the peer back, and every
// byte arrives once, in order, when the container reads.
#include "ControlHarness.h"

#include "SerialChannel.h"

#include "oleaut/OleAuto.h"
#include "serial/Serial.h"

#include "../LoopbackSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace serialctltest;
using Clock = std::chrono::steady_clock;

namespace {

// Byte i of the stream: printable, so that each byte is one character of
// ReadData's text.
char StreamByte(uint64_t i)
{
    return char(' ' + i % 95);
}

// Sends the stream on the first connection, once the client has sent a
// byte (the control's open purges what came before), until told to stop,
// and notes when a send last made progress.
class StreamServer {
public:
    StreamServer()
    {
        m_listen = BindLoopback(m_port);
        EXPECT_GE(m_listen, 0);
        ::listen(m_listen, 4);
        m_thread = std::thread([this] { run(); });
    }
    ~StreamServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
    uint64_t sent() const { return m_sent; }
    // Seconds since a send last moved bytes (0 before the first).
    double stalled() const
    {
        auto last = m_lastProgress.load();
        if (last == 0)
            return 0;
        return std::chrono::duration<double>(Clock::now().time_since_epoch()).count() - double(last) / 1e9;
    }
    // Stops sending; sent() is final once finished() holds.
    void finish() { m_finish = true; }
    bool finished() const { return m_finished; }

private:
    void run()
    {
        int conn = -1;
        while (!m_stop && conn < 0) {
            pollfd p { m_listen, POLLIN, 0 };
            if (::poll(&p, 1, 10) > 0)
                conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        }
        while (!m_stop && conn >= 0) {
            pollfd p { conn, POLLIN, 0 };
            char go = 0;
            if (::poll(&p, 1, 10) > 0 && ::recv(conn, &go, 1, MSG_DONTWAIT) == 1)
                break;
        }
        char burst[65536];
        while (!m_stop && !m_finish) {
            uint64_t at = m_sent;
            for (size_t i = 0; i < sizeof burst; ++i)
                burst[i] = StreamByte(at + i);
            pollfd p { conn, POLLOUT, 0 };
            if (::poll(&p, 1, 10) <= 0)
                continue;
            ssize_t n = ::send(conn, burst, sizeof burst, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                m_sent += uint64_t(n);
                m_lastProgress = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                break;
            }
        }
        m_finished = true;
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (conn >= 0)
            ::close(conn);
    }

    int m_listen { -1 };
    int m_port { 0 };
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_finish { false };
    std::atomic<bool> m_finished { false };
    std::atomic<uint64_t> m_sent { 0 };
    std::atomic<int64_t> m_lastProgress { 0 };
};

LONG Received(Embedded& control)
{
    LONG n = -1;
    control->get_ReceivedCount(&n);
    return n;
}

TEST(SerialctlNetwork, ReceiveQueueStopsAtItsBoundAndLosesNothing)
{
    ASSERT_TRUE(RegisterDeliverable());
    StreamServer server;
    ASSERT_TRUE(CeMapSerialDevice(u"COM14:", server.url().c_str()));
    {
        Embedded control;
        ASSERT_TRUE(control.ok());
        ASSERT_EQ(control->put_PortNumber(14), S_OK);
        ASSERT_EQ(control->put_Opened(VARIANT_TRUE), S_OK);
        VARIANT go {};
        go.vt = VT_BSTR;
        go.bstrVal = SysAllocString(u"g");
        ASSERT_EQ(control->put_WriteData(&go), S_OK);
        VariantClear(&go);

        constexpr LONG kBound = LONG(ce::SerialChannel::kNetworkReceiveBound);
        // Until the queue is at its bound and the server has been held back
        // for half a second; an unbounded queue passes twice the bound.
        auto start = Clock::now();
        while (!(Received(control) >= kBound && server.stalled() > 0.5) && Received(control) < 2 * kBound
               && Clock::now() - start < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        LONG queued = Received(control);
        std::printf("queued %ld bytes of %llu sent; the server waited %.2f s\n", long(queued),
                    static_cast<unsigned long long>(server.sent()), server.stalled());
        EXPECT_GE(queued, kBound);
        // One read of the driver's queue past the bound at most.
        EXPECT_LE(queued, kBound + (1 << 20));
        EXPECT_GT(server.stalled(), 0.5) << "TCP holds the peer back";

        // The container reads, the server stops: every byte arrives once, in order.
        server.finish();
        uint64_t got = 0;
        bool inOrder = true;
        start = Clock::now();
        while (!(server.finished() && got == server.sent()) && inOrder
               && Clock::now() - start < std::chrono::seconds(120)) {
            LONG count = Received(control);
            if (count == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ASSERT_EQ(control->put_ReadLength(std::min<LONG>(count, 1 << 20)), S_OK);
            VARIANT v {};
            ASSERT_EQ(control->get_ReadData(&v), S_OK);
            ASSERT_EQ(v.vt, VT_BSTR);
            // got stops at the first byte out of order.
            for (UINT i = 0, n = SysStringLen(v.bstrVal); i < n && inOrder; ++i)
                if ((inOrder = v.bstrVal[i] == char16_t(StreamByte(got))))
                    ++got;
            VariantClear(&v);
        }
        EXPECT_TRUE(inOrder) << "byte " << got << " is not the one sent there";
        EXPECT_TRUE(server.finished());
        EXPECT_EQ(got, server.sent());
        EXPECT_EQ(Received(control), 0);
        control->put_Opened(VARIANT_FALSE);
    }
    CeMapSerialDevice(u"COM14:", nullptr);
}

} // namespace
