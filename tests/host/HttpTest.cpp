// The live page's HTTP and WebSocket pieces on bytes: request heads that are
// whole, cut short or malformed; form fields; the handshake's accept key;
// frames both ways, at the length encodings' edges.
#include "page/Http.h"

#include <gtest/gtest.h>

#include <string>

using namespace ce::host::http;

namespace {

// The key and answer are the sample pair published in RFC 6455, so the result is held against an
// outside value and not against this code's own output.
TEST(Http, AcceptKeyIsTheOneOfTheProtocolsExample)
{
    EXPECT_EQ(WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Http, WholeHeadIsParsedAndWhatFollowsIsLeft)
{
    std::string text = "GET /state?token=ab%20c HTTP/1.1\r\nHost: 127.0.0.1:80\r\nX-A:  spaced  \r\n"
                       "Connection: keep-alive, Upgrade\r\n\r\nNEXT";
    Head head;
    size_t used = 0;
    std::string why;
    // ASSERT stops the test here on failure, because the checks below read head and used, which
    // only a finished parse fills.
    ASSERT_EQ(ParseHead(text, &head, &used, &why), Parse::Done) << why;
    // The used count takes in the blank line that ends the head, so a caller can cut there and go
    // on with the next bytes.
    EXPECT_EQ(text.substr(used), "NEXT");
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.path, "/state");
    EXPECT_EQ(head.query, "token=ab%20c");
    // Field names match without regard to case, and the blanks around a value are dropped.
    ASSERT_NE(head.Field("x-a"), nullptr);
    EXPECT_EQ(*head.Field("x-a"), "spaced");
    // FieldHas looks for one element of a comma-separated value, ignoring case: "upgrade" is found
    // in "keep-alive, Upgrade".
    EXPECT_TRUE(head.FieldHas("connection", "upgrade"));
    EXPECT_TRUE(head.KeepAlive());
    // -1 stands for no Content-Length field, which keeps it apart from a length of 0.
    EXPECT_EQ(head.contentLength, -1);
    // Every cut short of the blank line is incomplete, not bad.
    for (size_t cut = 0; cut < used; ++cut)
        EXPECT_EQ(ParseHead(text.substr(0, cut), &head, &used, &why), Parse::Incomplete) << cut;
}

TEST(Http, MalformedHeadsAreBad)
{
    // No case is bad merely for lacking a Host field: the keep-alive test below parses heads
    // without one to the end.
    const char* cases[] = {
        "GET http://evil/ HTTP/1.1\r\nHost: a\r\n\r\n",                     // not a path
        "GET /  HTTP/1.1\r\nHost: a\r\n\r\n",                               // two blanks
        "GET / HTTP/2.0\r\nHost: a\r\n\r\n",                                // version
        "G(T / HTTP/1.1\r\nHost: a\r\n\r\n",                                // method
        "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",                     // two hosts
        "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", // two lengths
        "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n",                    // a folded line
        "GET / HTTP/1.1\r\nNo colon\r\n\r\n",
        "GET / HTTP/1.1\r\nX: a\x01b\r\n\r\n",                              // a control character
        "GET /a\x7f HTTP/1.1\r\n\r\n",
    };
    for (const char* text : cases) {
        Head head;
        size_t used = 0;
        std::string why;
        EXPECT_EQ(ParseHead(text, &head, &used, &why), Parse::Bad) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST(Http, HeadTooLongIsBadBeforeItEnds)
{
    // The text is 19 bytes longer than kMaxHead and has no blank line, so Bad rather than
    // Incomplete shows that a peer can't make the reader buffer without end.
    std::string text = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHead, 'a');
    Head head;
    size_t used = 0;
    std::string why;
    EXPECT_EQ(ParseHead(text, &head, &used, &why), Parse::Bad);
    std::string fields = "GET / HTTP/1.1\r\n";
    // The loop runs kMaxFields + 1 times, one field over the cap; the blank line added afterwards
    // makes the head whole, so Incomplete would be no excuse.
    for (size_t i = 0; i <= kMaxFields; ++i)
        fields += "X: 1\r\n";
    EXPECT_EQ(ParseHead(fields + "\r\n", &head, &used, &why), Parse::Bad);
}

TEST(Http, KeepAliveFollowsVersionAndConnection)
{
    // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless told to stay open; "Close"
    // also checks that case is ignored.
    struct Case {
        const char* text;
        bool keep;
    } cases[] = {
        { "GET / HTTP/1.1\r\n\r\n", true },
        { "GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false },
        { "GET / HTTP/1.0\r\n\r\n", false },
        { "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true },
    };
    for (const Case& c : cases) {
        Head head;
        size_t used = 0;
        std::string why;
        ASSERT_EQ(ParseHead(c.text, &head, &used, &why), Parse::Done) << c.text;
        EXPECT_EQ(head.KeepAlive(), c.keep) << c.text;
    }
}

TEST(Http, FormFieldsAreDecodedAndTheFirstOfANameWins)
{
    // A plus becomes a blank before escapes count, so %2B stays a plus; the broken escapes %zz and
    // %4 are kept as written. The empty pair between && is passed over.
    auto fields = ParseForm("op=put&text=a+b%2Bc%zz%4&token=1&token=2&&empty=&bare");
    EXPECT_EQ(fields["op"], "put");
    EXPECT_EQ(fields["text"], "a b+c%zz%4");
    EXPECT_EQ(fields["token"], "1");
    EXPECT_EQ(fields["empty"], "");
    // Asked with count, since indexing would create the missing name and hide its absence.
    EXPECT_TRUE(fields.count("bare"));
    // The length is given because the literal would otherwise end at its NUL byte.
    EXPECT_EQ(Decode("%00%ff"), std::string("\0\xff", 2));
}

// A frame as a client sends it: masked with the given key.
std::string ClientFrameOf(int opcode, const std::string& payload, bool fin = true)
{
    std::string frame = Frame(opcode, payload);
    // What Frame adds before the payload is 2, 4 or 10 bytes, depending on the length.
    size_t header = frame.size() - payload.size();
    // The first byte is rebuilt from the final-fragment bit and the opcode, so a caller can ask
    // for a fragment or a reserved opcode.
    frame[0] = static_cast<char>((fin ? 0x80 : 0) | opcode);
    // The top bit of the second byte announces a mask; the low seven bits keep the length code.
    frame[1] = static_cast<char>(frame[1] | 0x80);
    const char mask[4] = { 0x12, 0x34, 0x56, 0x78 };
    // The key sits after the extended length, if any, and before the payload, so a client frame is
    // 4 bytes longer than the server's.
    std::string out = frame.substr(0, header) + std::string(mask, 4);
    // XOR with the repeating key is its own inverse: 'a' (0x61) goes out as 0x73 at index 0, and
    // the same step restores it.
    for (size_t i = 0; i < payload.size(); ++i)
        out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return out;
}

TEST(Http, FramesRoundTripAtTheLengthEdges)
{
    // 125 is the last length held in the second byte, 126 the first that needs two more bytes,
    // 65536 the first that needs eight.
    for (size_t length : { 0u, 1u, 125u, 126u, 65535u, 65536u, 70000u }) {
        std::string payload(length, 'p');
        // The bytes vary, so a payload that is shifted or unmasked at the wrong key position can't
        // compare equal.
        for (size_t i = 0; i < length; ++i)
            payload[i] = static_cast<char>(i * 7);
        std::string server = Frame(kText, payload);
        size_t header = length < 126 ? 2 : length <= 65535 ? 4 : 10;
        EXPECT_EQ(server.size(), header + length) << length;
        // 0x81 is the final-fragment bit with the text opcode, 1.
        EXPECT_EQ(static_cast<unsigned char>(server[0]), 0x81);
        std::string client = ClientFrameOf(kBinary, payload);
        ClientFrame frame;
        size_t used = 0;
        // The trailing "rest" must stay out of both the payload and the used count.
        ASSERT_EQ(ParseClientFrame(client + "rest", 1 << 20, &frame, &used), Parse::Done) << length;
        EXPECT_EQ(used, client.size());
        EXPECT_EQ(frame.opcode, kBinary);
        EXPECT_EQ(frame.payload, payload);
        // The cuts leave nothing, half the basic header, a header without its key, and all but the
        // last byte; for length 0 these are 0, 1, 2 and 5 of 6 bytes.
        for (size_t cut : { size_t(0), size_t(1), header, client.size() - 1 }) {
            if (cut < client.size()) {
                EXPECT_EQ(ParseClientFrame(client.substr(0, cut), 1 << 20, &frame, &used), Parse::Incomplete)
                    << length << " cut at " << cut;
            }
        }
    }
}

TEST(Http, ClientFramesThatBreakTheRulesAreBad)
{
    ClientFrame frame;
    size_t used = 0;
    // Unmasked.
    EXPECT_EQ(ParseClientFrame(Frame(kText, "hi"), 1024, &frame, &used), Parse::Bad);
    // Over the limit, known from the header alone.
    EXPECT_EQ(ParseClientFrame(ClientFrameOf(kText, std::string(2000, 'a')).substr(0, 8), 1024, &frame, &used),
        Parse::Bad);
    // A control frame over 125 bytes, or fragmented.
    EXPECT_EQ(ParseClientFrame(ClientFrameOf(kPing, std::string(126, 'a')), 1024, &frame, &used), Parse::Bad);
    // One byte of payload is within the control frame limit, so only the missing final bit can
    // make this bad.
    EXPECT_EQ(ParseClientFrame(ClientFrameOf(kPing, "a", false), 1024, &frame, &used), Parse::Bad);
    // A reserved opcode, a reserved bit.
    EXPECT_EQ(ParseClientFrame(ClientFrameOf(3, "a"), 1024, &frame, &used), Parse::Bad);
    std::string reserved = ClientFrameOf(kText, "a");
    // 0x40 is the reserved bit next to the final-fragment bit: the first byte goes from 0x81 to
    // 0xC1, and the rest of the frame stays valid.
    reserved[0] = static_cast<char>(reserved[0] | 0x40);
    EXPECT_EQ(ParseClientFrame(reserved, 1024, &frame, &used), Parse::Bad);
}

} // namespace
