// Writes that reach a pseudo-terminal while the reader thread is already
// asleep in its wait: the transmitter-empty notification of each byte must
// wake it, or the transmit pump stops after the first byte.
#include "SerialSoak.h"

#include "oleaut/OleAuto.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace soak;

namespace {

std::string ReadAvailable(int fd)
{
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return out;
        out.append(buffer, size_t(got));
    }
}

} // namespace

// A text written to a pty after the reader has gone to sleep leaves whole, however long the line was quiet.
TEST(SoakSerialQuietLine, PtyWriteAfterAQuietSpellIsSentWhole)
{
    constexpr const char16_t* kName = u"COM16:";
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_TRUE(CeMapSerialDevice(kName, ptsname(master)));
    ReadingContainer c(16);
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.Open(), S_OK);

    const std::string text = "hello from the control\n";
    for (int quietMs : { 0, 50, 200 }) {
        SCOPED_TRACE("quiet for " + std::to_string(quietMs) + " ms");
        // The reader thread is asleep in its wait by the end of this.
        PumpUntil([] { return false; }, quietMs);
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(u"hello from the control\n");
        EXPECT_EQ(c->put_WriteData(&value), S_OK);
        VariantClear(&value);
        std::string sent;
        bool whole = PumpUntil([&] { return (sent += ReadAvailable(master)).size() >= text.size(); }, 3000);
        LONG left = -1;
        c->get_PendingSendCount(&left);
        EXPECT_TRUE(whole) << "sent " << sent.size() << " of " << text.size() << " bytes; " << left
                           << " still pending in the control";
        EXPECT_EQ(sent, text);
    }
    EXPECT_EQ(c.Close(), S_OK);
    PumpPending();
    ::close(master);
    CeMapSerialDevice(kName, nullptr);
}
