// Device names resolve to a simulated device, else a mapped tty, else
// /dev/ttyS<n-1> unless CEPLATFORM_COMMAP_STRICT forbids it; opening
// failures report the device platform's errors.
#include "SerialTestSupport.h"
#include "serial/TtyPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace serialtest;

namespace {

struct SerialNameResolution : ::testing::Test {
    void TearDown() override
    {
        for (auto name : { u"COM11:", u"COM12:", u"COM13:", u"COM14:" }) {
            ce::RegisterSimulatedDevice(name, nullptr);
            CeMapSerialDevice(name, nullptr);
        }
        unsetenv("CEPLATFORM_COMMAP");
    }

    // True when the handle talks to the pty: a byte written reaches its master.
    static bool ReachesPty(HANDLE h, Pty& pty)
    {
        DWORD written = 0;
        if (!WriteFile(h, "z", 1, &written, nullptr) || written != 1)
            return false;
        return pty.read(1, 1000) == "z";
    }
};

// A simulated device registered under a name wins over a tty mapped to it.
TEST_F(SerialNameResolution, SimulatedDeviceComesBeforeMapping)
{
    Pty pty;
    pty.mapTo(u"COM11:");
    auto device = ce::SimulateSerialDevice(u"COM11:", {});
    HANDLE h = Open(u"COM11:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(device->opens(), 1u);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "q", 1, &written, nullptr));
    EXPECT_EQ(device->written(), "q");
    EXPECT_EQ(pty.read(1, 50), "");
    CloseHandle(h);
}

// A mapping made by call, or else one from CEPLATFORM_COMMAP, selects the tty.
TEST_F(SerialNameResolution, MappingByCallAndByEnvironment)
{
    Pty byEnv;
    Pty byCall;
    std::string env = "COM12:=" + byEnv.slavePath() + ";com13:=" + byEnv.slavePath();
    setenv("CEPLATFORM_COMMAP", env.c_str(), 1);

    HANDLE h = Open(u"COM13:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(ReachesPty(h, byEnv));
    CloseHandle(h);

    byCall.mapTo(u"COM12:");
    h = Open(u"com12:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(ReachesPty(h, byCall));
    CloseHandle(h);

    ASSERT_TRUE(CeMapSerialDevice(u"COM12:", nullptr));
    h = Open(u"COM12:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(ReachesPty(h, byEnv));
    CloseHandle(h);
}

// Names that are no device name, and devices that are not there, give the
// device platform's errors.
TEST_F(SerialNameResolution, UnknownNamesAndMissingDevicesFail)
{
    struct Case {
        const char16_t* name;
        const char* path;
        DWORD error;
    };
    const Case cases[] = {
        { u"COM0:", nullptr, ERROR_FILE_NOT_FOUND },
        { u"COM3", nullptr, ERROR_FILE_NOT_FOUND },
        { u"LPT1:", nullptr, ERROR_FILE_NOT_FOUND },
        { u"COMx:", nullptr, ERROR_FILE_NOT_FOUND },
        { u"COM14:", "/nonexistent/ttyUSB9", ERROR_FILE_NOT_FOUND },
        { u"COM14:", "/dev/nonexistent-tty", ERROR_FILE_NOT_FOUND },
    };
    for (const auto& c : cases) {
        CeMapSerialDevice(u"COM14:", c.path);
        SetLastError(0);
        EXPECT_EQ(Open(c.name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << (c.path ? c.path : "");
    }
    SetLastError(0);
    EXPECT_EQ(Open(nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CeMapSerialDevice(u"PRN:", "/dev/null"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// With the strict switch a name that nothing is behind fails without any
// device being opened; without it the name would reach /dev/ttyS<n-1>.
TEST_F(SerialNameResolution, StrictSwitchStopsTheFallbackToTtyS)
{
    EXPECT_EQ(ce::DefaultTtyPath(1), "/dev/ttyS0");
    EXPECT_EQ(ce::DefaultTtyPath(16), "/dev/ttyS15");
    const char* before = std::getenv("CEPLATFORM_COMMAP_STRICT");
    std::string saved = before ? before : "";
    setenv("CEPLATFORM_COMMAP_STRICT", "1", 1);
    SetLastError(0);
    EXPECT_EQ(Open(u"COM1:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // A mapping or a simulated device still works.
    Pty pty;
    pty.mapTo(u"COM1:");
    HANDLE h = Open(u"COM1:");
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    CeMapSerialDevice(u"COM1:", nullptr);
    if (before)
        setenv("CEPLATFORM_COMMAP_STRICT", saved.c_str(), 1);
    else
        unsetenv("CEPLATFORM_COMMAP_STRICT");
}

// A tty the process may not open gives ERROR_ACCESS_DENIED.
TEST_F(SerialNameResolution, PermissionDeniedIsAccessDenied)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind a privileged process";
    Pty pty;
    ASSERT_EQ(chmod(pty.slavePath().c_str(), 0), 0);
    pty.mapTo(u"COM14:");
    EXPECT_EQ(Open(u"COM14:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

// A device is never shared: the second open is refused until the first
// handle closes, on both backends; the closed handle is then stale.
TEST_F(SerialNameResolution, SecondOpenIsDeniedUntilClose)
{
    Pty pty;
    pty.mapTo(u"COM12:");
    ce::SimulateSerialDevice(u"COM11:", {});
    for (auto name : { u"COM11:", u"COM12:" }) {
        HANDLE first = Open(name);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        ASSERT_TRUE(CloseHandle(first));
        DWORD mask = 0;
        EXPECT_FALSE(GetCommMask(first, &mask));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        HANDLE again = Open(name);
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

// The same tty under two names is still one device.
TEST_F(SerialNameResolution, OneTtyUnderTwoNamesIsOneDevice)
{
    Pty pty;
    pty.mapTo(u"COM12:");
    pty.mapTo(u"COM13:");
    HANDLE first = Open(u"COM12:");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(u"COM13:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(first);
}

// Opening fails cleanly when the allocation of the port object fails.
TEST_F(SerialNameResolution, FailedAllocationFailsTheOpen)
{
    Pty pty;
    pty.mapTo(u"COM12:");
    auto device = ce::SimulateSerialDevice(u"COM11:", {});
    for (auto name : { u"COM11:", u"COM12:" }) {
        CeFailNextAllocations(1);
        EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE);
        CeFailNextAllocations(0);
        HANDLE h = Open(name);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "the failed open must not leave the device taken";
        CloseHandle(h);
    }
    EXPECT_EQ(device->opens(), 1u);
}

} // namespace
