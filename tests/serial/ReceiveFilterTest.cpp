// What a terminal read delivers becomes received bytes, line errors and
// events as the DCB asks.
#include "serial/ReceiveFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

DCB Line(BYTE parity, bool errorChar, bool dropNulls)
{
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = parity;
    dcb.fParity = parity != NOPARITY;
    dcb.fErrorChar = errorChar;
    dcb.ErrorChar = '?';
    dcb.fNull = dropNulls;
    dcb.EvtChar = '\n';
    return dcb;
}

// Marked bytes become line errors (replaced by ErrorChar when asked), breaks
// become EV_BREAK, NUL bytes go when fNull is set, EvtChar raises EV_RXFLAG.
TEST(SerialReceiveFilter, MarksBecomeErrorsAndEvents)
{
    struct Case {
        const char* what;
        DCB dcb;
        std::string in;
        std::string out;
        DWORD events;
        DWORD errors;
    };
    const Case cases[] = {
        { "plain", Line(NOPARITY, false, false), "abc", "abc", EV_RXCHAR, 0 },
        { "event char", Line(NOPARITY, false, false), "ab\n", "ab\n", EV_RXCHAR | EV_RXFLAG, 0 },
        { "data 0xFF", Line(NOPARITY, false, false), std::string("\xff\xff", 2), "\xff", EV_RXCHAR, 0 },
        { "framing error kept", Line(NOPARITY, false, false), std::string("a\xff\0b", 4), "ab", EV_RXCHAR | EV_ERR,
          CE_FRAME },
        { "parity error replaced", Line(EVENPARITY, true, false), std::string("a\xff\0b", 4), "a?", EV_RXCHAR | EV_ERR,
          CE_RXPARITY },
        { "break", Line(NOPARITY, true, false), std::string("\xff\0\0", 3), "", EV_BREAK, CE_BREAK },
        { "nulls dropped", Line(NOPARITY, false, true), std::string("\0a\0", 3), "a", EV_RXCHAR, 0 },
        { "nulls kept", Line(NOPARITY, false, false), std::string("\0a", 2), std::string("\0a", 2), EV_RXCHAR, 0 },
        { "only nulls dropped", Line(NOPARITY, false, true), std::string("\0\0", 2), "", 0, 0 },
    };
    for (const auto& c : cases) {
        ce::ReceiveFilter filter;
        filter.configure(c.dcb, true);
        std::vector<BYTE> queue;
        auto result = filter.process(reinterpret_cast<const BYTE*>(c.in.data()), c.in.size(), queue);
        EXPECT_EQ(std::string(queue.begin(), queue.end()), c.out) << c.what;
        EXPECT_EQ(result.events, c.events) << c.what;
        EXPECT_EQ(result.errors, c.errors) << c.what;
    }
}

// The driver's counters tell parity from framing errors; a parity error on
// a line that does not check parity is plain data.
TEST(SerialReceiveFilter, DriverCountsClassifyMarkedBytes)
{
    ce::ReceiveFilter filter;
    DCB dcb = Line(EVENPARITY, true, false);
    filter.configure(dcb, true);
    filter.countErrors(1, 1);
    std::vector<BYTE> queue;
    std::string in("\xff\0x\xff\0y", 6);
    auto result = filter.process(reinterpret_cast<const BYTE*>(in.data()), in.size(), queue);
    EXPECT_EQ(result.errors, CE_RXPARITY | CE_FRAME);
    EXPECT_EQ(std::string(queue.begin(), queue.end()), "??");

    dcb.fParity = 0;
    filter.configure(dcb, true);
    filter.countErrors(0, 1);
    queue.clear();
    result = filter.process(reinterpret_cast<const BYTE*>(in.data()), 3, queue);
    EXPECT_EQ(result.errors, 0u);
    EXPECT_EQ(result.events, EV_RXCHAR);
    EXPECT_EQ(std::string(queue.begin(), queue.end()), "x");
}

// A mark split across two reads is taken apart whole when the DCB changes
// between them but the stream stays marked, as it does for every change of
// the parity letter after the first (see the tty port): the second half is
// no new mark, and no byte changes.
TEST(SerialReceiveFilter, ChangeThatKeepsTheMarksKeepsASplitMark)
{
    struct Case {
        const char* what;
        std::string first;
        std::string second;
        std::string out;
        DWORD events;
        DWORD errors;
    };
    const Case cases[] = {
        { "data 0xFF", "a\xff", std::string("\xff\0b", 3), std::string("a\xff\0b", 4), EV_RXCHAR, 0 },
        { "break", std::string("a\xff\0", 3), std::string("\0b", 2), "ab", EV_RXCHAR | EV_BREAK, CE_BREAK },
        { "errored byte", "a\xff", std::string("\0b", 2), "a?", EV_RXCHAR | EV_ERR, CE_RXPARITY },
    };
    for (const auto& c : cases) {
        ce::ReceiveFilter filter;
        filter.configure(Line(NOPARITY, false, false), true);
        std::vector<BYTE> queue;
        auto result = filter.process(reinterpret_cast<const BYTE*>(c.first.data()), c.first.size(), queue);
        filter.configure(Line(EVENPARITY, true, false), true);
        auto more = filter.process(reinterpret_cast<const BYTE*>(c.second.data()), c.second.size(), queue);
        EXPECT_EQ(std::string(queue.begin(), queue.end()), c.out) << c.what;
        EXPECT_EQ(result.events | more.events, c.events) << c.what;
        EXPECT_EQ(result.errors | more.errors, c.errors) << c.what;
    }
}

} // namespace
