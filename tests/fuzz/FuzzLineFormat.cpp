// Fuzzes the serial channel's line-format parser with any text, and checks
// that well-formed texts give exactly the fields they spell.
#include "FuzzSupport.h"
#include "SerialChannel.h"

#include <cstring>

namespace {

// The DCB with the fields the parser may write put back to `before`.
DCB WithoutParsedFields(const DCB& after, const DCB& before)
{
    DCB rest;
    std::memcpy(&rest, &after, sizeof rest);
    rest.BaudRate = before.BaudRate;
    rest.ByteSize = before.ByteSize;
    rest.Parity = before.Parity;
    rest.fParity = before.fParity;
    rest.StopBits = before.StopBits;
    return rest;
}

std::u16string Decimal(uint32_t n)
{
    std::u16string digits;
    do {
        digits.insert(digits.begin(), char16_t(u'0' + n % 10));
        n /= 10;
    } while (n);
    return digits;
}

struct Parsed {
    ce::SerialChannel channel;
    DCB before {};
    DCB after {};
};

void Parse(Parsed& p, const std::u16string& text)
{
    cefuzz::Expect(p.channel.SetLineFormat(text.c_str()), "SetLineFormat failed");
    std::memcpy(&p.before, &p.channel.Dcb(), sizeof p.before);
    p.channel.ParseLineFormat();
    std::memcpy(&p.after, &p.channel.Dcb(), sizeof p.after);
    DCB rest = WithoutParsedFields(p.after, p.before);
    cefuzz::Expect(std::memcmp(&rest, &p.before, sizeof rest) == 0,
        "parsing the line format changed a field it does not own", cefuzz::Narrow(text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    Parsed p;
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        // A well-formed text: baud, parity letter, data bits, stop bits.
        static constexpr char16_t kLetters[] = u"EMNOSemnos";
        static constexpr BYTE kParity[] = { EVENPARITY, MARKPARITY, NOPARITY, ODDPARITY, SPACEPARITY };
        static constexpr const char16_t* kStops[] = { u"1", u"1.5", u"2" };
        static constexpr BYTE kStopBits[] = { ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS };
        uint32_t baud = in.ConsumeIntegralInRange<uint32_t>(0, 0x7FFFFFFF);
        int letter = in.ConsumeIntegralInRange<int>(0, 9);
        uint32_t bits = in.ConsumeIntegralInRange<uint32_t>(0, 255);
        int stop = in.ConsumeIntegralInRange<int>(0, 2);
        std::u16string text = Decimal(baud) + u"," + kLetters[letter] + u"," + Decimal(bits) + u"," + kStops[stop];
        Parse(p, text);
        const DCB& dcb = p.after;
        cefuzz::Expect(dcb.BaudRate == baud && dcb.ByteSize == bits && dcb.Parity == kParity[letter % 5]
                && dcb.fParity == (letter % 5 == 2 ? 0u : 1u) && dcb.StopBits == kStopBits[stop],
            "a well-formed line format was not read as written", cefuzz::Narrow(text));
    } else {
        std::u16string text = cefuzz::ConsumeText(in, 256);
        Parse(p, text);
        // The parser keeps no state of its own: the same text again gives
        // the same settings.
        DCB first;
        std::memcpy(&first, &p.after, sizeof first);
        p.channel.ParseLineFormat();
        cefuzz::Expect(std::memcmp(&first, &p.channel.Dcb(), sizeof first) == 0,
            "parsing the same line format twice gave different settings", cefuzz::Narrow(text));
    }
    p.channel.BuildDcb();
    return 0;
}
