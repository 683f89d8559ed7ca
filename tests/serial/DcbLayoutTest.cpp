// The DCB and the other comm records keep the device platform's binary
// layout, so that a block built by a control means the same to the platform.
#include "serial/Serial.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

DWORD FlagWord(const DCB& dcb)
{
    DWORD word = 0;
    std::memcpy(&word, reinterpret_cast<const BYTE*>(&dcb) + 8, sizeof word);
    return word;
}

// Each byte field sits at the device platform's offset.
TEST(SerialDcbLayout, FieldOffsetsMatchThePlatformLayout)
{
    EXPECT_EQ(sizeof(DCB), 28u);
    EXPECT_EQ(offsetof(DCB, BaudRate), 4u);
    EXPECT_EQ(offsetof(DCB, wReserved), 12u);
    EXPECT_EQ(offsetof(DCB, XonLim), 14u);
    EXPECT_EQ(offsetof(DCB, XoffLim), 16u);
    EXPECT_EQ(offsetof(DCB, ByteSize), 18u);
    EXPECT_EQ(offsetof(DCB, Parity), 19u);
    EXPECT_EQ(offsetof(DCB, StopBits), 20u);
    EXPECT_EQ(offsetof(DCB, XonChar), 21u);
    EXPECT_EQ(offsetof(DCB, XoffChar), 22u);
    EXPECT_EQ(offsetof(DCB, ErrorChar), 23u);
    EXPECT_EQ(offsetof(DCB, EofChar), 24u);
    EXPECT_EQ(offsetof(DCB, EvtChar), 25u);
    EXPECT_EQ(offsetof(DCB, wReserved1), 26u);
    EXPECT_EQ(sizeof(COMSTAT), 12u);
    EXPECT_EQ(offsetof(COMSTAT, cbInQue), 4u);
    EXPECT_EQ(sizeof(COMMTIMEOUTS), 20u);
}

// Every bit field lands on its bit of the flag word, from bit 0 upwards.
TEST(SerialDcbLayout, FlagBitsSitInPlatformOrder)
{
    struct Case {
        const char* name;
        void (*set)(DCB&);
        DWORD bits;
    };
    const Case cases[] = {
        { "fBinary", [](DCB& d) { d.fBinary = 1; }, 0x1 },
        { "fParity", [](DCB& d) { d.fParity = 1; }, 0x2 },
        { "fOutxCtsFlow", [](DCB& d) { d.fOutxCtsFlow = 1; }, 0x4 },
        { "fOutxDsrFlow", [](DCB& d) { d.fOutxDsrFlow = 1; }, 0x8 },
        { "fDtrControl", [](DCB& d) { d.fDtrControl = 3; }, 0x30 },
        { "fDsrSensitivity", [](DCB& d) { d.fDsrSensitivity = 1; }, 0x40 },
        { "fTXContinueOnXoff", [](DCB& d) { d.fTXContinueOnXoff = 1; }, 0x80 },
        { "fOutX", [](DCB& d) { d.fOutX = 1; }, 0x100 },
        { "fInX", [](DCB& d) { d.fInX = 1; }, 0x200 },
        { "fErrorChar", [](DCB& d) { d.fErrorChar = 1; }, 0x400 },
        { "fNull", [](DCB& d) { d.fNull = 1; }, 0x800 },
        { "fRtsControl", [](DCB& d) { d.fRtsControl = 3; }, 0x3000 },
        { "fAbortOnError", [](DCB& d) { d.fAbortOnError = 1; }, 0x4000 },
        { "fDummy2", [](DCB& d) { d.fDummy2 = 0x1FFFF; }, 0xFFFF8000 },
    };
    for (const auto& c : cases) {
        DCB dcb {};
        c.set(dcb);
        EXPECT_EQ(FlagWord(dcb), c.bits) << c.name;
    }
}

// Masking the flag word with 0xFFFFCC83 clears exactly the flow-control and
// line-control fields, and ORing 0x401 sets fBinary and fErrorChar.
TEST(SerialDcbLayout, FlagWordMasksHitTheNamedFields)
{
    DCB dcb {};
    DWORD all = 0xFFFFFFFFu;
    std::memcpy(reinterpret_cast<BYTE*>(&dcb) + 8, &all, sizeof all);
    DWORD word = FlagWord(dcb) & 0xFFFFCC83u;
    std::memcpy(reinterpret_cast<BYTE*>(&dcb) + 8, &word, sizeof word);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
    EXPECT_EQ(dcb.fDtrControl, 0u);
    EXPECT_EQ(dcb.fDsrSensitivity, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_EQ(dcb.fRtsControl, 0u);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 1u);
    EXPECT_EQ(dcb.fTXContinueOnXoff, 1u);
    EXPECT_EQ(dcb.fErrorChar, 1u);
    EXPECT_EQ(dcb.fNull, 1u);
    EXPECT_EQ(dcb.fAbortOnError, 1u);

    DCB zero {};
    DWORD set = FlagWord(zero) | 0x401u;
    std::memcpy(reinterpret_cast<BYTE*>(&zero) + 8, &set, sizeof set);
    EXPECT_EQ(zero.fBinary, 1u);
    EXPECT_EQ(zero.fErrorChar, 1u);
    EXPECT_EQ(FlagWord(zero), 0x401u);
}

} // namespace
