// The tty backend against a real kernel driver: a pseudo-terminal pair whose
// master plays the far end of the line.
#include "SerialTestSupport.h"
#include "serial/MarkedStream.h"
#include "serial/TtyPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <vector>

using namespace serialtest;
using namespace std::chrono_literals;

namespace {

struct SerialTtyBackend : ::testing::Test {
    void SetUp() override
    {
        pty.mapTo(u"COM31:");
        handle = Open(u"COM31:");
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_TRUE(SetCommMask(handle, EV_ALL_EVENTS));
        COMMTIMEOUTS zero {};
        ASSERT_TRUE(SetCommTimeouts(handle, &zero));
    }

    void TearDown() override
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        CeMapSerialDevice(u"COM31:", nullptr);
    }

    DCB state()
    {
        DCB dcb {};
        EXPECT_TRUE(GetCommState(handle, &dcb));
        return dcb;
    }

    // Waits for events until `count` bytes have been read, as a reader
    // thread does: WaitCommEvent, ClearCommError, ReadFile of cbInQue.
    std::string receive(size_t count, DWORD* seen = nullptr)
    {
        std::string out;
        while (out.size() < count) {
            DWORD events = 0;
            if (!WaitCommEvent(handle, &events, nullptr))
                break;
            if (seen)
                *seen |= events;
            DWORD errors = 0;
            COMSTAT stat {};
            EXPECT_TRUE(ClearCommError(handle, &errors, &stat));
            std::string chunk(stat.cbInQue, '\0');
            DWORD got = 0;
            EXPECT_TRUE(ReadFile(handle, chunk.data(), stat.cbInQue, &got, nullptr));
            out.append(chunk.data(), got);
        }
        return out;
    }

    Pty pty;
    HANDLE handle { INVALID_HANDLE_VALUE };
};

bool Has(const std::string& stty, const std::string& token)
{
    return (" " + stty + " ").find(" " + token + " ") != std::string::npos
        || (" " + stty + " ").find(" " + token + "\n") != std::string::npos
        || (stty).find("\n" + token + " ") != std::string::npos;
}

// What SetCommState sets is what tcgetattr and stty read back. The pty
// driver forces 8 data bits and clears PARENB; everything else survives.
TEST_F(SerialTtyBackend, DcbBecomesTermios)
{
    struct Case {
        DWORD baud;
        BYTE byteSize;
        BYTE parity;
        BYTE stopBits;
        bool ctsFlow;
        bool outX;
        bool inX;
    };
    const Case cases[] = {
        { 9600, 8, NOPARITY, ONESTOPBIT, false, false, false },
        { 19200, 7, EVENPARITY, TWOSTOPBITS, false, true, false },
        { 115200, 8, ODDPARITY, ONESTOPBIT, true, false, true },
        { 57600, 6, MARKPARITY, TWOSTOPBITS, false, true, true },
        { 1200, 5, SPACEPARITY, ONE5STOPBITS, true, false, false },
        { 230400, 8, NOPARITY, ONESTOPBIT, false, false, false },
        { 250000, 8, NOPARITY, ONESTOPBIT, false, false, false },
        { 31250, 8, EVENPARITY, ONESTOPBIT, false, false, false },
    };
    // The port opened without parity checking.
    bool wasChecked = false;
    bool changed = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        DCB dcb = state();
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.byteSize;
        dcb.Parity = c.parity;
        dcb.fParity = c.parity != NOPARITY;
        dcb.StopBits = c.stopBits;
        dcb.fOutxCtsFlow = c.ctsFlow;
        dcb.fRtsControl = c.ctsFlow ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutX = c.outX;
        dcb.fInX = c.inX;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        ASSERT_TRUE(SetCommState(handle, &dcb)) << GetLastError();

        termios t {};
        ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
        unsigned speed = 0;
        ASSERT_EQ(ce::GetTtySpeed(pty.slave(), speed), 0);
        EXPECT_EQ(speed, c.baud);
        bool odd = c.parity == ODDPARITY || c.parity == MARKPARITY;
        bool stick = c.parity == MARKPARITY || c.parity == SPACEPARITY;
        EXPECT_EQ((t.c_cflag & PARODD) != 0, odd);
        EXPECT_EQ((t.c_cflag & CMSPAR) != 0, stick);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits != ONESTOPBIT);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.ctsFlow);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.outX);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.inX);
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8)) << "the pty driver forces 8 data bits";
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);

        std::string stty = SttyAll(pty.slave());
        ASSERT_FALSE(stty.empty());
        // stty knows only the speeds that termios has constants for.
        bool standard = c.baud != 250000 && c.baud != 31250;
        if (standard) {
            EXPECT_NE(stty.find("speed " + std::to_string(c.baud) + " baud"), std::string::npos) << stty;
        }
        EXPECT_TRUE(Has(stty, odd ? "parodd" : "-parodd")) << stty;
        EXPECT_TRUE(Has(stty, stick ? "cmspar" : "-cmspar")) << stty;
        EXPECT_TRUE(Has(stty, c.stopBits != ONESTOPBIT ? "cstopb" : "-cstopb")) << stty;
        EXPECT_TRUE(Has(stty, c.ctsFlow ? "crtscts" : "-crtscts")) << stty;
        EXPECT_TRUE(Has(stty, c.outX ? "ixon" : "-ixon")) << stty;
        EXPECT_TRUE(Has(stty, c.inX ? "ixoff" : "-ixoff")) << stty;
        EXPECT_TRUE(Has(stty, "-icanon")) << stty;
        EXPECT_TRUE(Has(stty, "-echo")) << stty;
        // Marks in the stream only while parity is checked; otherwise the
        // tty is in true raw mode and breaks are left out of the data; once
        // the mode has changed, the stream stays marked (0xFF doubled) for
        // the rest of the opening.
        bool checked = c.parity != NOPARITY;
        if (checked != wasChecked)
            changed = true;
        wasChecked = checked;
        EXPECT_TRUE(Has(stty, checked || changed ? "parmrk" : "-parmrk")) << stty;
        EXPECT_TRUE(Has(stty, checked ? "inpck" : "-inpck")) << stty;
        EXPECT_TRUE(Has(stty, checked ? "-ignbrk" : "ignbrk")) << stty;

        DCB back = state();
        EXPECT_EQ(back.BaudRate, c.baud);
        EXPECT_EQ(back.ByteSize, c.byteSize);
        EXPECT_EQ(back.StopBits, c.stopBits);
    }
}

// 1.5 stop bits exist only with 5 data bits; otherwise the configuration is
// refused and the line keeps its settings.
TEST_F(SerialTtyBackend, OneAndAHalfStopBitsNeedFiveDataBits)
{
    DCB dcb = state();
    dcb.StopBits = ONE5STOPBITS;
    dcb.ByteSize = 8;
    EXPECT_FALSE(SetCommState(handle, &dcb));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    termios t {};
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(state().StopBits, ONESTOPBIT);
    dcb.ByteSize = 5;
    EXPECT_TRUE(SetCommState(handle, &dcb));
    ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    // 2 stop bits with 5 data bits: refused as the device refuses it, and
    // the line keeps 5 data bits with 1.5.
    dcb.StopBits = TWOSTOPBITS;
    EXPECT_FALSE(SetCommState(handle, &dcb));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(state().StopBits, ONE5STOPBITS);
    dcb.ByteSize = 6;
    EXPECT_TRUE(SetCommState(handle, &dcb));
}

// Bytes from the far end arrive through EV_RXCHAR, cbInQue and ReadFile,
// every byte value intact, in raw mode (no parity checking) and in the
// marked mode that parity checking needs; nothing is echoed back.
TEST_F(SerialTtyBackend, ReceivesEveryByteValueInBothModes)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    all += std::string("\xff\xff\x00\xff\x00\x00\xff", 7);
    std::string sent;
    for (int i = 0; i < 4; ++i)
        sent += all;
    for (bool marked : { false, true }) {
        SCOPED_TRACE(marked ? "marked" : "raw");
        DCB dcb = state();
        dcb.Parity = marked ? EVENPARITY : NOPARITY;
        dcb.fParity = marked;
        ASSERT_TRUE(SetCommState(handle, &dcb));
        EXPECT_TRUE(Has(SttyAll(pty.slave()), marked ? "parmrk" : "-parmrk"));
        // XON and XOFF are data while software flow control is off.
        pty.write(sent);
        DWORD seen = 0;
        EXPECT_EQ(receive(sent.size(), &seen), sent);
        EXPECT_TRUE(seen & EV_RXCHAR);
        DWORD errors = 0;
        COMSTAT stat {};
        ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
        EXPECT_EQ(errors, 0u);
        EXPECT_EQ(pty.read(1, 30), "") << "the slave echoed input";
    }
}

// Bytes the driver holds when the mode changes were received in the old
// mode and are read in it: 0xFF and what looks like a mark survive either
// way.
TEST_F(SerialTtyBackend, ModeSwitchReadsHeldBytesInTheirMode)
{
    const std::string tricky("\xff\xff\x00\x00\xff\x00\x41\xff\x42", 9);
    std::string expected;
    const int escapes = int(std::count(tricky.begin(), tricky.end(), '\xff'));
    bool first = true;
    for (bool marked : { true, false, true }) {
        SCOPED_TRACE(marked ? "to marked" : "to raw");
        // What the driver holds already: a change that keeps the encoding
        // (the stream stays marked after the first) leaves it there.
        int before = 0;
        ioctl(pty.slave(), FIONREAD, &before);
        pty.write(tricky);
        expected += tricky;
        // Wait until the driver holds all the bytes, received in the mode
        // before the change (the slave's input count; the marked mode
        // doubles each 0xFF, and the stream stays marked after the first
        // change). A change of encoding takes them all out first.
        int want = before + int(tricky.size()) + (first ? 0 : escapes);
        first = false;
        int held = 0;
        for (int i = 0; i < 1000 && held < want; ++i) {
            ioctl(pty.slave(), FIONREAD, &held);
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(held, want);
        DCB dcb = state();
        dcb.Parity = marked ? EVENPARITY : NOPARITY;
        dcb.fParity = marked;
        ASSERT_TRUE(SetCommState(handle, &dcb));
    }
    pty.write(tricky);
    expected += tricky;
    EXPECT_EQ(receive(expected.size()), expected);
    DWORD errors = 0;
    COMSTAT stat {};
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(errors, 0u);
}

// A change of mode takes everything the driver holds in the old mode, also
// when the port's queue is full: the bytes beyond the queue's limit are not
// read in the new mode (which would double or swallow 0xFF).
TEST_F(SerialTtyBackend, ModeSwitchWithAFullQueueChangesNoByte)
{
    std::string sent;
    for (int i = 0; sent.size() < 16384 + 6000; ++i)
        sent.push_back(char(0xFF - i % 7 * 0x7F)); // 0xFF, 0x80, 0x01 and more, with runs of 0xFF
    // The waits pull input into the port's queue until it is full (nothing
    // reads it); the rest stays in the driver, where the writer leaves it.
    std::thread writer([&] { pty.write(sent); });
    COMSTAT stat {};
    for (;;) {
        ASSERT_TRUE(ClearCommError(handle, nullptr, &stat));
        if (stat.cbInQue >= 16384)
            break;
        DWORD events = 0;
        ASSERT_TRUE(WaitCommEvent(handle, &events, nullptr));
    }
    writer.join();
    int held = 0;
    for (int i = 0; i < 2000 && held == 0; ++i) {
        std::this_thread::sleep_for(1ms);
        ioctl(pty.slave(), FIONREAD, &held);
    }
    ASSERT_GT(held, 0) << "the driver holds nothing beyond the queue";
    DCB dcb = state();
    dcb.Parity = EVENPARITY;
    dcb.fParity = 1;
    ASSERT_TRUE(SetCommState(handle, &dcb));
    std::string got = receive(sent.size());
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "first difference at " << std::mismatch(got.begin(), got.end(), sent.begin()).first - got.begin();
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(errors, 0u);
}

// Switching the parity letter while bytes of every value flow loses,
// doubles, reorders and changes nothing, and reports no error on a line
// that has none. The first change of an opening leaves raw mode (after it
// the stream stays marked, see the tty port); it is made before the flow, as
// a byte reaching the driver in the microseconds between its last read and
// the change would be read in the new encoding.
//
// The writer sends a piece only once the switcher has made the changes due
// before it, so the changes are spread over the whole flow however the
// machine shares out its time (a reader busy with a flood can keep a change
// waiting for the port for milliseconds, and a count of changes made in
// whatever time the flow took fell short now and then). A run of 0x01,
// which the bytes of the cycle never have, marks the end of the flow, so a
// lost byte fails the comparison instead of leaving the wait blocked.
TEST_F(SerialTtyBackend, ModeSwitchWhileDataFlowsChangesNoByte)
{
    auto setParity = [&](bool on) {
        DCB dcb = state();
        dcb.Parity = on ? EVENPARITY : NOPARITY;
        dcb.fParity = on;
        return SetCommState(handle, &dcb) != FALSE;
    };
    ASSERT_TRUE(setParity(true));
    ASSERT_TRUE(setParity(false));
    std::string sent;
    for (int i = 0; i < 2000000; ++i)
        sent.push_back(char(i % 256));
    const std::string end(8, '\x01');
    sent += end;
    constexpr size_t kPiece = 997;
    constexpr size_t kPiecesPerSwitch = 4;
    const int due = int((sent.size() - 1) / kPiece / kPiecesPerSwitch);
    std::atomic<bool> done { false };
    std::atomic<int> switches { 0 };
    std::thread writer([&] {
        for (size_t at = 0; at < sent.size() && !done; at += kPiece) {
            while (switches < int(at / kPiece / kPiecesPerSwitch) && !done)
                std::this_thread::yield();
            pty.write(sent.substr(at, kPiece));
        }
    });
    std::thread switcher([&] {
        bool marked = false;
        while (!done) {
            marked = !marked;
            EXPECT_TRUE(setParity(marked));
            ++switches;
        }
    });
    DWORD seen = 0;
    std::string got;
    while (got.size() < sent.size() && !got.ends_with(end)) {
        std::string more = receive(1, &seen);
        if (more.empty())
            break; // the wait failed
        got += more;
    }
    done = true;
    writer.join();
    switcher.join();
    EXPECT_GE(switches, due);
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "first difference at " << std::mismatch(got.begin(), got.end(), sent.begin()).first - got.begin();
    EXPECT_FALSE(seen & EV_ERR) << "a line error on a pty";
}

// EvtChar raises EV_RXFLAG; fNull drops NUL bytes.
TEST_F(SerialTtyBackend, EventCharAndNullDiscarding)
{
    DCB dcb = state();
    dcb.EvtChar = '!';
    dcb.fNull = 1;
    ASSERT_TRUE(SetCommState(handle, &dcb));
    pty.write(std::string("ab\0c!", 5));
    DWORD seen = 0;
    EXPECT_EQ(receive(4, &seen), "abc!");
    EXPECT_TRUE(seen & EV_RXFLAG);
}

// WriteFile reaches the master and EV_TXEMPTY follows.
TEST_F(SerialTtyBackend, WritesArriveAndTransmitterEmpties)
{
    std::string data(3000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, data.data(), DWORD(data.size()), &written, nullptr));
    EXPECT_EQ(written, data.size());
    DWORD events = 0;
    ASSERT_TRUE(WaitCommEvent(handle, &events, nullptr));
    EXPECT_EQ(events, EV_TXEMPTY);
    EXPECT_EQ(pty.read(data.size(), 2000), data);
    COMSTAT stat {};
    ASSERT_TRUE(ClearCommError(handle, nullptr, &stat));
    EXPECT_EQ(stat.cbOutQue, 0u);
}

// A reader thread already blocked in WaitCommEvent hears EV_TXEMPTY for a
// write made by another thread; a transmit pump that sends one byte per
// notification depends on it.
TEST_F(SerialTtyBackend, BlockedWaiterHearsTransmitterEmptyOfAnotherThreadsWrite)
{
    ASSERT_TRUE(SetCommMask(handle, EV_TXEMPTY));
    std::atomic<DWORD> seen { 0 };
    std::atomic<bool> returned { false };
    std::thread waiter([&] {
        DWORD events = 0;
        if (WaitCommEvent(handle, &events, nullptr))
            seen = events;
        returned = true;
    });
    Sleep(50); // let the waiter block first
    char byte = 'h';
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, &byte, 1, &written, nullptr));
    for (int i = 0; i < 500 && !returned; ++i)
        Sleep(10);
    if (!returned)
        SetCommMask(handle, 0); // release the waiter so the test can end
    waiter.join();
    EXPECT_EQ(seen.load(), DWORD(EV_TXEMPTY));
    EXPECT_EQ(pty.read(1, 2000), "h");
}

// With software flow control the far end's XOFF holds our output, without
// blocking the writer, until XON; a waiting reader then sees EV_TXEMPTY.
// Neither control byte is received as data.
TEST_F(SerialTtyBackend, XonXoffHoldsOutput)
{
    DCB dcb = state();
    dcb.fOutX = 1;
    ASSERT_TRUE(SetCommState(handle, &dcb));
    pty.write("\x13");
    std::this_thread::sleep_for(20ms);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, "held", 4, &written, nullptr));
    EXPECT_EQ(written, 4u);
    COMSTAT stat {};
    ASSERT_TRUE(ClearCommError(handle, nullptr, &stat));
    EXPECT_EQ(stat.cbOutQue, 4u);
    EXPECT_EQ(pty.read(4, 50), "");

    auto waiter = std::async(std::launch::async, [h = handle] {
        DWORD events = 0;
        WaitCommEvent(h, &events, nullptr);
        return events;
    });
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout) << "EV_TXEMPTY while output was held";
    pty.write("\x11");
    ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), EV_TXEMPTY);
    EXPECT_EQ(pty.read(4, 2000), "held");
    ASSERT_TRUE(ClearCommError(handle, nullptr, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    EXPECT_EQ(stat.cbOutQue, 0u);
}

// A pseudo-terminal has no modem lines: the status fails and line events
// never come; break requests succeed.
TEST_F(SerialTtyBackend, PseudoTerminalHasNoModemLines)
{
    DWORD status = 0;
    EXPECT_FALSE(GetCommModemStatus(handle, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(SetCommBreak(handle));
    EXPECT_TRUE(ClearCommBreak(handle));
    ASSERT_TRUE(SetCommMask(handle, EV_CTS | EV_DSR | EV_RLSD | EV_RING));
    auto waiter = std::async(std::launch::async, [h = handle] {
        DWORD events = 0;
        WaitCommEvent(h, &events, nullptr);
        return events;
    });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    SetCommMask(handle, 0);
    EXPECT_EQ(waiter.get(), 0u);
}

// Closing the master makes a blocked wait fail at once and every later call
// fail; a later wait blocks without using the processor until the handle
// closes.
TEST_F(SerialTtyBackend, VanishedFarEndFailsCallsWithoutSpinning)
{
    auto blocked = std::async(std::launch::async, [h = handle] {
        DWORD events = 0;
        BOOL ok = WaitCommEvent(h, &events, nullptr);
        return std::make_pair(ok, GetLastError());
    });
    std::this_thread::sleep_for(20ms);
    pty.closeMaster();
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    auto [ok, error] = blocked.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, DWORD(ERROR_GEN_FAILURE));

    char buf[4];
    DWORD n = 0;
    COMSTAT stat {};
    DCB dcb {};
    EXPECT_FALSE(ReadFile(handle, buf, 4, &n, nullptr));
    EXPECT_FALSE(WriteFile(handle, "x", 1, &n, nullptr));
    EXPECT_FALSE(ClearCommError(handle, nullptr, &stat));
    EXPECT_FALSE(GetCommState(handle, &dcb));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));

    auto later = std::async(std::launch::async, [h = handle] {
        double cpu = ThreadCpuSeconds();
        DWORD events = 0;
        BOOL ok = WaitCommEvent(h, &events, nullptr);
        return std::make_pair(ok, ThreadCpuSeconds() - cpu);
    });
    EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout);
    ASSERT_TRUE(CloseHandle(handle));
    handle = INVALID_HANDLE_VALUE;
    ASSERT_EQ(later.wait_for(2s), std::future_status::ready);
    auto [laterOk, cpu] = later.get();
    EXPECT_FALSE(laterOk);
    EXPECT_LT(cpu, 0.05) << "the waiter spun";
}

// A blocked read with time-outs returns when its total time-out passes,
// and PurgeComm clears what is queued.
TEST_F(SerialTtyBackend, ReadTimeoutAndPurge)
{
    COMMTIMEOUTS timeouts {};
    timeouts.ReadTotalTimeoutConstant = 40;
    ASSERT_TRUE(SetCommTimeouts(handle, &timeouts));
    pty.write("ab");
    char buf[8];
    DWORD n = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ReadFile(handle, buf, 8, &n, nullptr));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 39ms);
    EXPECT_EQ(std::string(buf, n), "ab");

    pty.write("cd");
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(PurgeComm(handle, PURGE_RXCLEAR));
    COMSTAT stat {};
    ASSERT_TRUE(ClearCommError(handle, nullptr, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
}

// The marked stream of a terminal splits into data, errored bytes and
// breaks, also when a mark is split between reads.
TEST(SerialMarkedStream, DecodesMarksAcrossReads)
{
    using Kind = ce::MarkedStream::Kind;
    struct Item {
        Kind kind;
        BYTE byte;
        bool operator==(const Item&) const = default;
    };
    struct Case {
        std::vector<std::string> reads;
        std::vector<Item> items;
    };
    const Case cases[] = {
        { { "ab" }, { { Kind::Data, 'a' }, { Kind::Data, 'b' } } },
        { { std::string("\xff\xff", 2) }, { { Kind::Data, 0xFF } } },
        { { std::string("\xff\0\0", 3) }, { { Kind::Break, 0 } } },
        { { std::string("x\xff\0q", 4) }, { { Kind::Data, 'x' }, { Kind::Errored, 'q' } } },
        { { "\xff", std::string("\0", 1), "q", "\xff", "\xff" }, { { Kind::Errored, 'q' }, { Kind::Data, 0xFF } } },
        { { std::string("\0", 1) }, { { Kind::Data, 0 } } },
    };
    for (const auto& c : cases) {
        ce::MarkedStream stream;
        std::vector<Item> items;
        for (const auto& r : c.reads)
            stream.decode(reinterpret_cast<const BYTE*>(r.data()), r.size(),
                          [&](Kind k, BYTE b) { items.push_back({ k, b }); });
        EXPECT_EQ(items, c.items);
    }
}

} // namespace
