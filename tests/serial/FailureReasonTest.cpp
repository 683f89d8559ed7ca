// Why an open failed, in words, per device name: the device and the cause,
// recorded by the failed open and cleared by a successful one; which part of
// the line settings an open device refused; mappings that name neither a
// device path nor a network serial port are refused when they are made.
#include "PortHolder.h"
#include "SerialTestSupport.h"
#include "serial/TtyKernel.h"

#include "../LoopbackSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

using namespace serialtest;

namespace {

constexpr const char16_t* kName = u"COM35:";

// The reason recorded for a name, or "<none>".
std::string Why(const char16_t* name = kName)
{
    char buffer[1024];
    DWORD n = CeGetSerialFailureReason(name, buffer, sizeof buffer);
    return n ? std::string(buffer) : "<none>";
}

struct SerialFailureReason : ::testing::Test {
    void TearDown() override
    {
        CeMapSerialDevice(kName, nullptr);
        ce::RegisterSimulatedDevice(kName, nullptr);
        ce::SetTtyKernel(nullptr);
        unsetenv("CEPLATFORM_COMMAP");
    }

    // Opens the name; the handle is closed again at once.
    DWORD OpenError()
    {
        SetLastError(0);
        HANDLE h = Open(kName);
        if (h == INVALID_HANDLE_VALUE)
            return GetLastError();
        CloseHandle(h);
        return ERROR_SUCCESS;
    }
};

// Each failing open of a tty leaves the path and its cause; the next successful open clears them.
TEST_F(SerialFailureReason, TtyOpenFailuresSayWhy)
{
    char dir[] = "/tmp/serialwhy.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
    std::string file = base + "/file";
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string fifo = base + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);

    struct Case {
        std::string path;
        std::string cause;
    };
    const Case cases[] = {
        { base + "/ttyUSB9", "no such device" },
        { file, "not a serial device (a regular file)" },
        { base, "not a serial device (a directory)" },
        { fifo, "not a serial device (a FIFO)" },
        { "/dev/null", "not a serial device (no terminal)" },
    };
    Pty pty;
    for (const auto& c : cases) {
        ASSERT_TRUE(CeMapSerialDevice(kName, c.path.c_str()));
        EXPECT_NE(OpenError(), DWORD(ERROR_SUCCESS)) << c.path;
        EXPECT_EQ(Why(), c.path + ": " + c.cause);
        // A good open in between clears the reason.
        pty.mapTo(kName);
        EXPECT_EQ(OpenError(), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(Why(), "<none>");
    }
    unlink(file.c_str());
    unlink(fifo.c_str());
    rmdir(dir);
}

// A port held by another process names that process and its command.
TEST_F(SerialFailureReason, HeldPortNamesTheHolder)
{
    Pty pty;
    Holder holder(pty.slavePath(), Holder::Lock);
    ASSERT_TRUE(holder.ready());
    pty.mapTo(kName);
    EXPECT_EQ(OpenError(), DWORD(ERROR_ACCESS_DENIED));
    std::string why = Why();
    // The holder is a fork of this test, so it runs under the test's command name.
    char comm[64] = {};
    FILE* f = std::fopen("/proc/self/comm", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(std::fgets(comm, sizeof comm, f), nullptr);
    std::fclose(f);
    std::string command(comm);
    command.erase(command.find_last_not_of('\n') + 1);
    EXPECT_EQ(why, pty.slavePath() + ": held by process " + std::to_string(holder.pid()) + " (" + command + ")");
}

// A refused open names the group that may open the device, from the device's own mode.
TEST_F(SerialFailureReason, PermissionDeniedNamesTheGroup)
{
    // The kernel refuses as it would an unprivileged user; the mode and
    // group are the pty's own (group tty, rw for it after the chmod).
    struct Refusing : ce::TtyKernel {
        int open(const char*, int) override
        {
            errno = EACCES;
            return -1;
        }
    };
    Pty pty;
    ASSERT_EQ(chmod(pty.slavePath().c_str(), 0660), 0);
    struct stat st {};
    ASSERT_EQ(stat(pty.slavePath().c_str(), &st), 0);
    ce::SetTtyKernel(std::make_shared<Refusing>());
    pty.mapTo(kName);
    EXPECT_EQ(OpenError(), DWORD(ERROR_ACCESS_DENIED));
    std::string why = Why();
    EXPECT_TRUE(why.starts_with(pty.slavePath() + ": permission denied; the group ")) << why;
    ASSERT_EQ(chmod(pty.slavePath().c_str(), 0600), 0);
    EXPECT_EQ(OpenError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Why(), pty.slavePath() + ": permission denied");
}

// Network ports: a refused connection names the address; a malformed one says what the forms are.
TEST_F(SerialFailureReason, NetworkPortsSayWhy)
{
    // A port nobody listens on: bound, never listened.
    int bound = 0;
    int s = BindLoopback(bound);
    ASSERT_GE(s, 0);
    std::string port = std::to_string(bound);
    std::string url = "tcp://127.0.0.1:" + port;
    ASSERT_TRUE(CeMapSerialDevice(kName, url.c_str()));
    EXPECT_EQ(OpenError(), DWORD(ERROR_CONNECTION_REFUSED));
    EXPECT_EQ(Why(), url + ": connection refused by 127.0.0.1:" + port);
    ::close(s);
}

// A mapping that is neither a device path nor a known scheme is refused when made; from the environment the
// open refuses it and says why.
TEST_F(SerialFailureReason, UnknownMappingsAreRefused)
{
    for (const char* bad : { "rfcc2217://127.0.0.1:2217", "ttyUSB0", "dev/ttyUSB0", "serial://x" }) {
        SetLastError(0);
        EXPECT_FALSE(CeMapSerialDevice(kName, bad)) << bad;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << bad;
    }
    std::string env = std::string("COM35:=rfcc2217://127.0.0.1:2217");
    setenv("CEPLATFORM_COMMAP", env.c_str(), 1);
    EXPECT_EQ(OpenError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Why(), "COM35: CEPLATFORM_COMMAP maps it to 'rfcc2217://127.0.0.1:2217', which is not a device path "
                     "(/dev/ttyUSB0) or rfc2217://HOST:PORT or tcp://HOST:PORT");
}

// Nothing behind a name under the strict switch, and the simulated device's refusals.
TEST_F(SerialFailureReason, StrictNamesAndSimulatedDevices)
{
    const char* before = std::getenv("CEPLATFORM_COMMAP_STRICT");
    std::string saved = before ? before : "";
    setenv("CEPLATFORM_COMMAP_STRICT", "1", 1);
    EXPECT_EQ(OpenError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Why(), "COM35: no simulated device and no mapping (CEPLATFORM_COMMAP_STRICT is set, so /dev/ttyS34 is "
                     "not tried)");
    auto device = ce::SimulateSerialDevice(kName, {});
    HANDLE h = Open(kName);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Why(), "<none>");
    EXPECT_EQ(OpenError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Why(), "COM35: the simulated device is already open");
    CloseHandle(h);
    device->failNext(ce::SimulatedOp::Open, ERROR_GEN_FAILURE);
    EXPECT_EQ(OpenError(), DWORD(ERROR_GEN_FAILURE));
    EXPECT_EQ(Why(), "COM35: the simulated device refused the open with error 31");
    if (before)
        setenv("CEPLATFORM_COMMAP_STRICT", saved.c_str(), 1);
    else
        unsetenv("CEPLATFORM_COMMAP_STRICT");
}

// SetCommState on an open device that refuses the settings says which part was refused.
TEST_F(SerialFailureReason, RefusedLineSettingsSayWhichPart)
{
    Pty pty;
    pty.mapTo(kName);
    HANDLE h = Open(kName);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB good {};
    ASSERT_TRUE(GetCommState(h, &good));
    struct Case {
        BYTE byteSize;
        BYTE stopBits;
        DWORD baud;
        std::string part;
    };
    const Case cases[] = {
        { 9, ONESTOPBIT, 9600, "9 data bits (5 to 8 are possible)" },
        { 5, TWOSTOPBITS, 9600, "2 stop bits with 5 data bits (a UART sends 1.5 with 5)" },
        { 8, ONE5STOPBITS, 9600, "1.5 stop bits with 8 data bits (only with 5)" },
        { 8, ONESTOPBIT, 0, "baud rate 0" },
    };
    for (const auto& c : cases) {
        DCB dcb = good;
        dcb.ByteSize = c.byteSize;
        dcb.StopBits = c.stopBits;
        dcb.BaudRate = c.baud;
        EXPECT_FALSE(SetCommState(h, &dcb));
        EXPECT_EQ(Why(), "COM35: the line settings were refused: " + c.part);
    }
    CloseHandle(h);
    // An open clears it again.
    h = Open(kName);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Why(), "<none>");
    CloseHandle(h);
}

// The reason is cut to the buffer, always ends with a NUL, and its whole length is returned.
TEST_F(SerialFailureReason, ShortBuffers)
{
    EXPECT_EQ(OpenError(), DWORD(ERROR_FILE_NOT_FOUND));
    std::string whole = Why();
    char small[8];
    EXPECT_EQ(CeGetSerialFailureReason(kName, small, sizeof small), whole.size());
    EXPECT_EQ(std::string(small), whole.substr(0, 7));
    EXPECT_EQ(CeGetSerialFailureReason(kName, nullptr, 0), whole.size());
    SetLastError(0);
    EXPECT_EQ(CeGetSerialFailureReason(u"LPT1:", small, sizeof small), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

} // namespace
