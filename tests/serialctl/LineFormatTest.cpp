// The line-format text fills BaudRate, Parity, fParity, ByteSize and StopBits;
// a text that does not convert in all four fields updates only the fields
// before the first failure. The DCB rules follow the settings.
#include "SerialChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

struct LineFields {
    DWORD baud;
    DWORD fParity;
    BYTE parity;
    BYTE byteSize;
    BYTE stopBits;
};

LineFields FieldsOf(const DCB& dcb)
{
    return { dcb.BaudRate, dcb.fParity, dcb.Parity, dcb.ByteSize, dcb.StopBits };
}

// The channel's own default: 9600, no parity, 8 data bits, one stop bit.
constexpr LineFields kDefault { 9600, 0, NOPARITY, 8, ONESTOPBIT };

struct ParseCase {
    const char16_t* text;
    LineFields expected;
};

// Each text is parsed on a fresh channel, so it starts from the default fields.
const ParseCase kParseCases[] = {
    { u"19200,e,7,2", { 19200, 1, EVENPARITY, 7, TWOSTOPBITS } },
    { u"115200,O,8,1.5", { 115200, 1, ODDPARITY, 8, ONE5STOPBITS } },
    { u"1200,M,5,1", { 1200, 1, MARKPARITY, 5, ONESTOPBIT } },
    { u"1200,s,6,2.0", { 1200, 1, SPACEPARITY, 6, TWOSTOPBITS } },
    { u"2400,N,8,2", { 2400, 0, NOPARITY, 8, TWOSTOPBITS } },
    // An unknown letter keeps the parity value but turns checking on.
    { u"4800,x,8,2", { 4800, 1, NOPARITY, 8, TWOSTOPBITS } },
    // Stop bits other than 1, 1.5 and 2 keep the previous value.
    { u"4800,e,8,3", { 4800, 1, EVENPARITY, 8, ONESTOPBIT } },
    { u"4800,e,8,1.4999999", { 4800, 1, EVENPARITY, 8, ONESTOPBIT } },
    { u"4800,e,8,1.50", { 4800, 1, EVENPARITY, 8, ONE5STOPBITS } },
    { u"4800,e,8,15e-1", { 4800, 1, EVENPARITY, 8, ONE5STOPBITS } },
    // Blanks around fields are allowed; text after the fourth field is ignored.
    { u" 2400 , e , 7 , 2 ", { 2400, 1, EVENPARITY, 7, TWOSTOPBITS } },
    { u"2400,e,7,2 trailing", { 2400, 1, EVENPARITY, 7, TWOSTOPBITS } },
    // Partial conversions keep what converted before the first failure.
    { u"57600", { 57600, 0, NOPARITY, 8, ONESTOPBIT } },
    { u"57600,e", { 57600, 0, NOPARITY, 8, ONESTOPBIT } },
    { u"57600,e,7", { 57600, 0, NOPARITY, 7, ONESTOPBIT } },
    { u"57600,e,7,x", { 57600, 0, NOPARITY, 7, ONESTOPBIT } },
    { u"57600;e;7;2", { 57600, 0, NOPARITY, 8, ONESTOPBIT } },
    { u"57600,,7,2", { 57600, 0, NOPARITY, 8, ONESTOPBIT } },
    { u"", kDefault },
    { u"fast,e,7,2", kDefault },
    // Numbers that do not fit 32 bits do not convert.
    { u"99999999999,e,7,2", kDefault },
    { u"2147483648,e,7,2", kDefault },
    { u"2147483647,e,7,2", { 2147483647u, 1, EVENPARITY, 7, TWOSTOPBITS } },
    { u"-1,e,7,2", { 0xFFFFFFFFu, 1, EVENPARITY, 7, TWOSTOPBITS } },
    { u"2400,e,4294967296,2", { 2400, 0, NOPARITY, 8, ONESTOPBIT } },
    { u"2400,e,7,1e40", { 2400, 0, NOPARITY, 7, ONESTOPBIT } },
    // Data bits are not range-checked; the device decides.
    { u"2400,e,3,1", { 2400, 1, EVENPARITY, 3, ONESTOPBIT } },
};

TEST(SerialctlLineFormat, ParseTable)
{
    for (const ParseCase& c : kParseCases) {
        ce::SerialChannel channel;
        ASSERT_TRUE(channel.SetLineFormat(c.text));
        channel.ParseLineFormat();
        LineFields got = FieldsOf(channel.Dcb());
        std::u16string text(c.text);
        std::string shown(text.begin(), text.end());
        EXPECT_EQ(got.baud, c.expected.baud) << shown;
        EXPECT_EQ(got.fParity, c.expected.fParity) << shown;
        EXPECT_EQ(got.parity, c.expected.parity) << shown;
        EXPECT_EQ(got.byteSize, c.expected.byteSize) << shown;
        EXPECT_EQ(got.stopBits, c.expected.stopBits) << shown;
    }
}

// A failed parse keeps the fields of the previous successful one, not the defaults.
TEST(SerialctlLineFormat, FailedParseKeepsThePreviousValues)
{
    ce::SerialChannel channel;
    ASSERT_TRUE(channel.SetLineFormat(u"19200,o,7,2"));
    channel.ParseLineFormat();
    ASSERT_TRUE(channel.SetLineFormat(u"300,q,5,3"));
    channel.ParseLineFormat();
    LineFields got = FieldsOf(channel.Dcb());
    EXPECT_EQ(got.baud, 300u);
    EXPECT_EQ(got.fParity, 1u);
    EXPECT_EQ(got.parity, ODDPARITY);
    EXPECT_EQ(got.byteSize, 5);
    EXPECT_EQ(got.stopBits, TWOSTOPBITS);

    ASSERT_TRUE(channel.SetLineFormat(nullptr));
    channel.ParseLineFormat();
    EXPECT_EQ(channel.Dcb().BaudRate, 300u);
}

// Arbitrary texts, including huge digit runs and stray code units, parse without fault.
TEST(SerialctlLineFormat, AnyTextParsesSafely)
{
    std::mt19937 random(1234);
    const char16_t alphabet[] = u"0123456789,.eE+-nNoOx \t\xFFFF\xD800";
    ce::SerialChannel channel;
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        size_t length = random() % 64;
        if (round % 100 == 0)
            length = 5000;
        for (size_t i = 0; i < length; ++i)
            text.push_back(alphabet[random() % (std::size(alphabet) - 1)]);
        ASSERT_TRUE(channel.SetLineFormat(text.c_str()));
        channel.ParseLineFormat();
        EXPECT_EQ(channel.Dcb().DCBlength, 28u);
    }
}

// The construction defaults of the DCB: flags, limits and characters.
TEST(SerialctlDcb, ConstructionAndBuildDefaults)
{
    ce::SerialChannel channel;
    const DCB& d = channel.Dcb();
    EXPECT_EQ(d.DCBlength, 28u);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fErrorChar, 1u);
    EXPECT_EQ(d.XonLim, 0);
    ASSERT_TRUE(channel.BuildDcb());
    EXPECT_EQ(d.XonLim, 256);
    EXPECT_EQ(d.XoffLim, 256);
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    EXPECT_EQ(d.EofChar, 0x1A);
    EXPECT_EQ(d.EvtChar, 0);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fOutxDsrFlow, 0u);
    EXPECT_EQ(d.fDsrSensitivity, 0u);
    EXPECT_EQ(d.fTXContinueOnXoff, 0u);
    EXPECT_EQ(d.fAbortOnError, 0u);
    // Default parity N: no replacement whatever the replacement byte.
    EXPECT_EQ(d.fErrorChar, 0u);
    EXPECT_EQ(d.ErrorChar, 0);
    EXPECT_EQ(d.wReserved, 0);
    EXPECT_EQ(d.wReserved1, 0);
}

// Flow-control mode and RTS assertion decide fOutX, fInX, fOutxCtsFlow and fRtsControl.
TEST(SerialctlDcb, FlowControlTable)
{
    struct Case {
        LONG mode;
        LONG assertRts;
        DWORD xonXoff;
        DWORD cts;
        DWORD rts;
    };
    const Case cases[] = {
        { 0, 0, 0, 0, RTS_CONTROL_DISABLE },
        { 0, -1, 0, 0, RTS_CONTROL_ENABLE },
        { 1, 0, 1, 0, RTS_CONTROL_DISABLE },
        { 1, -1, 1, 0, RTS_CONTROL_ENABLE },
        { 2, 0, 1, 1, RTS_CONTROL_HANDSHAKE },
        { 2, -1, 1, 1, RTS_CONTROL_HANDSHAKE },
        { 3, 0, 1, 1, RTS_CONTROL_HANDSHAKE },
        { 3, -1, 1, 1, RTS_CONTROL_HANDSHAKE },
    };
    for (const Case& c : cases) {
        ce::SerialChannel channel;
        channel.SetFlowControl(c.mode);
        channel.SetAssertRts(c.assertRts);
        ASSERT_TRUE(channel.BuildDcb());
        const DCB& d = channel.Dcb();
        EXPECT_EQ(d.fOutX, c.xonXoff) << c.mode << "/" << c.assertRts;
        EXPECT_EQ(d.fInX, c.xonXoff) << c.mode << "/" << c.assertRts;
        EXPECT_EQ(d.fOutxCtsFlow, c.cts) << c.mode << "/" << c.assertRts;
        EXPECT_EQ(d.fRtsControl, c.rts) << c.mode << "/" << c.assertRts;
    }
}

// Parity replacement is on only with parity checking and a nonzero byte; DTR and null dropping follow their settings.
TEST(SerialctlDcb, ErrorCharDtrAndNulls)
{
    struct Case {
        const char16_t* format;
        BYTE replacement;
        DWORD fErrorChar;
        char errorChar;
    };
    const Case cases[] = {
        { u"9600,e,7,1", 0x3F, 1, 0x3F },
        { u"9600,e,7,1", 0, 0, 0 },
        { u"9600,n,8,1", 0x3F, 0, 0 },
        { u"9600,z,8,1", 0x21, 1, 0x21 },
    };
    for (const Case& c : cases) {
        ce::SerialChannel channel;
        ASSERT_TRUE(channel.SetLineFormat(c.format));
        channel.ParseLineFormat();
        channel.SetParityErrorChar(c.replacement);
        ASSERT_TRUE(channel.BuildDcb());
        EXPECT_EQ(channel.Dcb().fErrorChar, c.fErrorChar);
        EXPECT_EQ(channel.Dcb().ErrorChar, c.errorChar);
    }

    ce::SerialChannel channel;
    channel.SetAssertDtr(-1);
    channel.SetDropNulls(-1);
    ASSERT_TRUE(channel.BuildDcb());
    EXPECT_EQ(channel.Dcb().fDtrControl, DWORD(DTR_CONTROL_ENABLE));
    EXPECT_EQ(channel.Dcb().fNull, 1u);
    channel.SetAssertDtr(0);
    channel.SetDropNulls(0);
    ASSERT_TRUE(channel.BuildDcb());
    EXPECT_EQ(channel.Dcb().fDtrControl, DWORD(DTR_CONTROL_DISABLE));
    EXPECT_EQ(channel.Dcb().fNull, 0u);
}

// Device names are COM + the decimal number + colon, without padding.
TEST(SerialctlDcb, DeviceNames)
{
    ce::SerialChannel channel;
    const std::pair<LONG, std::u16string> cases[] = { { 1, u"COM1:" }, { 9, u"COM9:" }, { 10, u"COM10:" }, { 16, u"COM16:" } };
    for (const auto& [n, name] : cases) {
        channel.BuildDeviceName(n);
        EXPECT_EQ(std::u16string(channel.DeviceName(), SysStringLen(channel.DeviceName())), name);
    }
}

} // namespace
