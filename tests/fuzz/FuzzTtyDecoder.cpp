// Fuzzes the decoder of what a terminal read delivers (parity and break
// marks in the stream or raw bytes, NUL dropping, the error and event
// characters): the
// same bytes cut into reads anywhere must give the same received bytes, the
// same line errors and the same events as one read of them all, and the
// items the mark decoder yields must not depend on the cuts either.
#include "FuzzSupport.h"

#include "serial/MarkedStream.h"
#include "serial/ReceiveFilter.h"

#include <vector>

namespace {

struct Item {
    ce::MarkedStream::Kind kind;
    BYTE byte;
    bool operator==(const Item&) const = default;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cefuzz::InitProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    dcb.fParity = in.ConsumeBool();
    dcb.Parity = in.ConsumeIntegralInRange<BYTE>(0, 4);
    dcb.fErrorChar = in.ConsumeBool();
    dcb.ErrorChar = static_cast<char>(in.ConsumeIntegral<uint8_t>());
    dcb.fNull = in.ConsumeBool();
    dcb.EvtChar = static_cast<char>(in.ConsumeIntegral<uint8_t>());
    // Marked (parity marks in the stream) or raw mode.
    const bool marked = in.ConsumeIntegralInRange<int>(0, 3) != 0;
    const unsigned frame = in.ConsumeIntegralInRange<unsigned>(0, 3);
    const unsigned parity = in.ConsumeIntegralInRange<unsigned>(0, 3);
    // Where the reads end: offsets into the stream, in order.
    std::vector<size_t> cuts;
    size_t cutCount = in.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < cutCount; ++i)
        cuts.push_back(in.ConsumeIntegralInRange<size_t>(0, 4096));
    std::vector<BYTE> stream = in.ConsumeRemainingBytes<BYTE>();
    // Marks are what the decoder is about: make 0xFF and 0 common.
    for (BYTE& b : stream) {
        if ((b & 0xF0) == 0xE0)
            b = 0xFF;
        else if ((b & 0xF0) == 0xD0)
            b = 0;
    }
    std::sort(cuts.begin(), cuts.end());
    for (size_t& cut : cuts)
        cut = std::min(cut, stream.size());

    ce::ReceiveFilter whole;
    whole.configure(dcb, marked);
    whole.countErrors(frame, parity);
    std::vector<BYTE> wholeQueue;
    ce::ReceiveFilter::Result wholeResult = whole.process(stream.data(), stream.size(), wholeQueue);

    ce::ReceiveFilter split;
    split.configure(dcb, marked);
    split.countErrors(frame, parity);
    std::vector<BYTE> splitQueue;
    ce::ReceiveFilter::Result splitResult;
    size_t at = 0;
    cuts.push_back(stream.size());
    for (size_t cut : cuts) {
        auto part = split.process(stream.data() + at, cut - at, splitQueue);
        splitResult.events |= part.events;
        splitResult.errors |= part.errors;
        at = cut;
    }
    cefuzz::Expect(splitQueue == wholeQueue, "reads cut elsewhere received other bytes",
        std::to_string(splitQueue.size()) + " against " + std::to_string(wholeQueue.size()) + " bytes");
    cefuzz::Expect(splitResult.errors == wholeResult.errors, "reads cut elsewhere reported other line errors",
        std::to_string(splitResult.errors) + " against " + std::to_string(wholeResult.errors));
    cefuzz::Expect(splitResult.events == wholeResult.events, "reads cut elsewhere raised other events",
        std::to_string(splitResult.events) + " against " + std::to_string(wholeResult.events));

    // The mark decoder alone: the same items in the same order.
    std::vector<Item> wholeItems, splitItems;
    ce::MarkedStream one;
    one.decode(stream.data(), stream.size(), [&](ce::MarkedStream::Kind k, BYTE b) { wholeItems.push_back({ k, b }); });
    ce::MarkedStream pieces;
    at = 0;
    for (size_t cut : cuts) {
        pieces.decode(stream.data() + at, cut - at, [&](ce::MarkedStream::Kind k, BYTE b) { splitItems.push_back({ k, b }); });
        at = cut;
    }
    cefuzz::Expect(splitItems == wholeItems, "the mark decoder yields other items when the reads are cut elsewhere");
    cefuzz::Expect(one.pending() == pieces.pending(), "a mark is left open in one way of reading and not the other");
    return 0;
}
