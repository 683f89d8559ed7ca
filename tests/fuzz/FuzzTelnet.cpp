// Fuzzes the Telnet framing and option negotiation of the network ports.
//
// The decoder: a stream cut into reads anywhere decodes as one read; no
// subnegotiation payload is longer than the cap; items (data, commands,
// subnegotiations) encoded with the encoders decode to the same items, so
// escaped data round-trips.
//
// The negotiation: against any sequence of requests, each request gets at
// most one answer, of the right verb for its side and the same option; one
// that asks for what already holds gets none; a refused option is refused
// once; an option is never enabled on a side that does not accept it; the
// peer changes an option at most kMaxChanges times. Two ends that both
// follow RFC 1143 (two TelnetOptions, whatever each accepts and however the
// messages interleave) stop within one answer per request and agree on
// every option.
#include "FuzzSupport.h"

#include "serial/Telnet.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

using namespace ce::telnet;
using Bytes = std::vector<BYTE>;

namespace {

// What a decoder reported, in order; data bytes in runs.
struct Item {
    enum Kind { Data, Option, Sub } kind;
    BYTE a { 0 }; // verb or option
    BYTE b { 0 }; // option
    Bytes bytes; // data or payload
    bool operator==(const Item&) const = default;
};

struct Trace {
    std::vector<Item> items;
    size_t longest { 0 };
    bool inData { false };
    void data(BYTE byte)
    {
        if (!inData) {
            items.push_back({ Item::Data, 0, 0, {} });
            inData = true;
        }
        items.back().bytes.push_back(byte);
    }
    void option(BYTE verb, BYTE opt)
    {
        inData = false;
        items.push_back({ Item::Option, verb, opt, {} });
    }
    void subnegotiation(BYTE opt, const Bytes& payload)
    {
        inData = false;
        longest = std::max(longest, payload.size());
        items.push_back({ Item::Sub, opt, 0, payload });
    }
};

// Telnet's special bytes, made common so that the fuzzer meets them.
BYTE Special(BYTE b)
{
    static constexpr BYTE kSpecial[] = { IAC, SB, SE, WILL, WONT, DO, DONT, NOP, 0, '\r' };
    if ((b & 0xC0) == 0xC0)
        return kSpecial[(b & 0x3F) % std::size(kSpecial)];
    return b;
}

void CheckDecoder(FuzzedDataProvider& in)
{
    // Where the reads end: offsets into the stream, in order.
    std::vector<size_t> cuts(in.ConsumeIntegralInRange<size_t>(0, 16));
    for (size_t& cut : cuts)
        cut = in.ConsumeIntegral<uint32_t>();
    // Now and then a long stream: the fragment repeated to just past the
    // cap of a subnegotiation.
    bool grow = in.ConsumeIntegralInRange<int>(0, 31) == 0;
    size_t past = in.ConsumeIntegralInRange<size_t>(0, 4096);
    Bytes stream = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<size_t>(0, 4096));
    for (BYTE& b : stream)
        b = Special(b);
    if (grow && !stream.empty()) {
        size_t want = ce::TelnetDecoder::kMaxSubnegotiation + past;
        while (stream.size() < want) {
            size_t n = stream.size();
            stream.resize(2 * n);
            std::copy_n(stream.begin(), n, stream.begin() + n);
        }
    }
    for (size_t& cut : cuts)
        cut %= stream.size() + 1;
    std::sort(cuts.begin(), cuts.end());

    ce::TelnetDecoder one;
    Trace whole;
    one.decode(stream.data(), stream.size(), whole);
    ce::TelnetDecoder pieces;
    Trace split;
    size_t at = 0;
    cuts.push_back(stream.size());
    for (size_t cut : cuts) {
        pieces.decode(stream.data() + at, cut - at, split);
        at = cut;
    }
    if (split.items != whole.items)
        cefuzz::Fail("a stream cut into reads decodes otherwise than one read",
                     std::to_string(split.items.size()) + " against " + std::to_string(whole.items.size()) + " items");
    cefuzz::Expect(one.truncated() == pieces.truncated(), "a subnegotiation is cut in one way of reading only");
    if (whole.longest > ce::TelnetDecoder::kMaxSubnegotiation)
        cefuzz::Fail("a subnegotiation payload passed the cap", std::to_string(whole.longest) + " bytes");
}

// Items built from the input, encoded and decoded again.
void CheckRoundTrip(FuzzedDataProvider& in)
{
    std::vector<Item> items;
    Bytes wire;
    size_t count = in.ConsumeIntegralInRange<size_t>(0, 32);
    for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
            Bytes data = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<size_t>(1, 64));
            for (BYTE& b : data)
                b = Special(b);
            if (data.empty())
                break;
            ce::TelnetEscape(data.data(), data.size(), wire);
            if (!items.empty() && items.back().kind == Item::Data)
                items.back().bytes.insert(items.back().bytes.end(), data.begin(), data.end());
            else
                items.push_back({ Item::Data, 0, 0, data });
            break;
        }
        case 1: {
            BYTE verb = BYTE(WILL + in.ConsumeIntegralInRange<int>(0, 3));
            BYTE option = in.ConsumeIntegral<BYTE>();
            ce::TelnetCommand(verb, option, wire);
            items.push_back({ Item::Option, verb, option, {} });
            break;
        }
        case 2: {
            BYTE option = in.ConsumeIntegral<BYTE>();
            BYTE command = Special(in.ConsumeIntegral<BYTE>());
            Bytes payload = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<size_t>(0, 32));
            for (BYTE& b : payload)
                b = Special(b);
            ce::TelnetSubnegotiation(option, command, payload.data(), payload.size(), wire);
            payload.insert(payload.begin(), command);
            items.push_back({ Item::Sub, option, 0, payload });
            break;
        }
        }
    }
    ce::TelnetDecoder decoder;
    Trace trace;
    decoder.decode(wire.data(), wire.size(), trace);
    if (trace.items != items)
        cefuzz::Fail("encoded items decode to other items",
                     std::to_string(trace.items.size()) + " against " + std::to_string(items.size()) + " items");
}

// One end of a connection: which options it accepts on each side, its
// negotiation state, and the requests it has been sent.
struct End {
    ce::TelnetOptions options;
    bool acceptLocal[256] {};
    bool acceptRemote[256] {};

    void want(FuzzedDataProvider& in)
    {
        size_t count = in.ConsumeIntegralInRange<size_t>(0, 8);
        for (size_t i = 0; i < count; ++i) {
            BYTE option = in.ConsumeIntegral<BYTE>() % 48;
            acceptLocal[option] = in.ConsumeBool();
            acceptRemote[option] = in.ConsumeBool();
            options.want(option, acceptLocal[option], acceptRemote[option]);
        }
    }
    // What the network port accepts.
    void wantAsPort()
    {
        for (BYTE option : { OPT_BINARY, OPT_SGA }) {
            acceptLocal[option] = acceptRemote[option] = true;
            options.want(option, true, true);
        }
        acceptLocal[OPT_COM_PORT] = true;
        options.want(OPT_COM_PORT, true, false);
    }
    bool enabled(bool peerSide, BYTE option) const
    {
        return peerSide ? options.remoteEnabled(option) : options.localEnabled(option);
    }
    void checkAccepted() const
    {
        for (int option = 0; option < 256; ++option) {
            if (!acceptLocal[option] && options.localEnabled(BYTE(option)))
                cefuzz::Fail("an option this end does not do is enabled on its side", std::to_string(option));
            if (!acceptRemote[option] && options.remoteEnabled(BYTE(option)))
                cefuzz::Fail("an option this end does not accept is enabled on the peer's side", std::to_string(option));
        }
    }
};

// Splits a wire of commands into its (verb, option) pairs; only whole
// three-byte commands are ever produced.
std::vector<std::pair<BYTE, BYTE>> Commands(const Bytes& wire)
{
    cefuzz::Expect(wire.size() % 3 == 0, "a negotiation answer is not whole commands");
    std::vector<std::pair<BYTE, BYTE>> out;
    for (size_t i = 0; i < wire.size(); i += 3) {
        cefuzz::Expect(wire[i] == IAC && wire[i + 1] >= WILL, "a negotiation answer is not IAC and a verb");
        out.push_back({ wire[i + 1], wire[i + 2] });
    }
    return out;
}

// One request to `end`, checked: at most one answer, for the same option,
// with the verb of the side asked about, none when the request asks for
// what already holds, and an enabled side after a yes, a disabled one after
// a no. Returns the answer, if any.
Bytes Deliver(End& end, BYTE verb, BYTE option)
{
    bool peerSide = verb == WILL || verb == WONT;
    bool enable = verb == WILL || verb == DO;
    bool before = end.enabled(peerSide, option);
    Bytes wire;
    end.options.received(verb, option, wire);
    auto answers = Commands(wire);
    cefuzz::Expect(answers.size() <= 1, "one request got more than one answer");
    if (answers.empty())
        return wire;
    auto [answer, answered] = answers[0];
    cefuzz::Expect(answered == option, "a request was answered about another option");
    BYTE yes = peerSide ? DO : WILL, no = peerSide ? DONT : WONT;
    cefuzz::Expect(answer == yes || answer == no, "an answer has the verb of the other side");
    cefuzz::Expect(before != enable, "a request for what already holds was answered");
    cefuzz::Expect(end.enabled(peerSide, option) == (answer == yes), "an answer says otherwise than the state");
    return wire;
}

// A peer that sends whatever the input says: the port's end must stay
// within its bounds whatever comes.
void CheckAgainstAnyPeer(FuzzedDataProvider& in)
{
    End port;
    port.wantAsPort();
    Bytes wire;
    port.options.start(wire);
    unsigned refusals[2][256] {};
    unsigned changes[2][256] {};
    size_t count = in.ConsumeIntegralInRange<size_t>(0, 4096);
    for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        BYTE verb = BYTE(WILL + in.ConsumeIntegralInRange<int>(0, 3));
        static constexpr BYTE kCommon[] = { OPT_BINARY, OPT_SGA, OPT_COM_PORT, OPT_ECHO };
        BYTE option = in.ConsumeBool() ? kCommon[in.ConsumeIntegralInRange<int>(0, 3)] : in.ConsumeIntegral<BYTE>();
        bool peerSide = verb == WILL || verb == WONT;
        bool accepted = peerSide ? port.acceptRemote[option] : port.acceptLocal[option];
        Bytes answer = Deliver(port, verb, option);
        if (answer.empty())
            continue;
        if (accepted)
            ++changes[peerSide][option];
        else
            ++refusals[peerSide][option];
        if (refusals[peerSide][option] > 1)
            cefuzz::Fail("a refused option was refused twice", std::to_string(option));
        if (changes[peerSide][option] > ce::TelnetOptions::kMaxChanges)
            cefuzz::Fail("an option changed more often than the bound", std::to_string(option));
    }
    port.checkAccepted();
}

// Two ends that both follow RFC 1143. Each starts with its requests; the
// input decides which message in flight is delivered next.
void CheckTwoEnds(FuzzedDataProvider& in)
{
    End ends[2];
    ends[0].want(in);
    if (in.ConsumeBool())
        ends[1].wantAsPort();
    else
        ends[1].want(in);
    std::deque<std::pair<BYTE, BYTE>> toward[2]; // messages in flight to each end
    size_t requests = 0;
    for (int e = 0; e < 2; ++e) {
        Bytes wire;
        ends[e].options.start(wire);
        for (auto c : Commands(wire))
            toward[1 - e].push_back(c);
        requests += wire.size() / 3;
    }
    size_t answers = 0;
    while (!toward[0].empty() || !toward[1].empty()) {
        int to = toward[0].empty() ? 1 : toward[1].empty() ? 0 : in.ConsumeBool() ? 1 : 0;
        auto [verb, option] = toward[to].front();
        toward[to].pop_front();
        Bytes answer = Deliver(ends[to], verb, option);
        for (auto c : Commands(answer))
            toward[1 - to].push_back(c);
        answers += answer.size() / 3;
        if (answers > requests)
            cefuzz::Fail("two ends that follow the rules went on negotiating",
                         std::to_string(answers) + " answers to " + std::to_string(requests) + " requests");
    }
    for (int e = 0; e < 2; ++e) {
        ends[e].checkAccepted();
        cefuzz::Expect(!ends[e].options.abused(), "an end that follows the rules was taken for abusive");
    }
    for (int option = 0; option < 256; ++option) {
        if (ends[0].options.localEnabled(BYTE(option)) != ends[1].options.remoteEnabled(BYTE(option)))
            cefuzz::Fail("the ends disagree about an option of the first", std::to_string(option));
        if (ends[1].options.localEnabled(BYTE(option)) != ends[0].options.remoteEnabled(BYTE(option)))
            cefuzz::Fail("the ends disagree about an option of the second", std::to_string(option));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cefuzz::InitProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: CheckDecoder(in); break;
    case 1: CheckRoundTrip(in); break;
    case 2: CheckAgainstAnyPeer(in); break;
    case 3: CheckTwoEnds(in); break;
    }
    return 0;
}
