// The frames between stand-in hosts: what decodes, what needs more bytes,
// and what is refused as corrupt; and what a process wrote of the lines an
// output frame carries.
#include <gtest/gtest.h>

#include <string>

#include "host_wire.h"

namespace
{

using duva_host::decode;
using duva_host::Decoded;
using duva_host::encode;
using duva_host::Message;
using duva_host::MsgType;

// The values are picked so that a mix-up shows: from and to differ, a and b differ, and b has its
// top bit set.
Message fence()
{
    Message m;
    m.type = MsgType::fence;
    m.from = 1;
    m.to = 0;
    m.a = 0x01020304;
    m.b = 0xFFFFFFC3; // -61
    m.text = "job-1:*,";
    // The explicit length 3 is needed: built from the bare literal, the string would end at its
    // leading zero byte and data would be empty.
    m.data = std::string("\0\x01\xff", 3);
    return m;
}

TEST(HostWire, AFrameDecodesToWhatWasEncodedAndNoMore)
{
    const Message in = fence();
    // With a second frame right behind the first, decode must stop at the frame's own end: used
    // has to be half of the bytes, not all of them.
    const std::string two = encode(in) + encode(in);
    Message out;
    size_t used = 0;
    ASSERT_EQ(Decoded::message, decode(two, &out, &used));
    EXPECT_EQ(two.size() / 2, used);
    EXPECT_EQ(in.type, out.type);
    EXPECT_EQ(in.from, out.from);
    EXPECT_EQ(in.to, out.to);
    EXPECT_EQ(in.a, out.a);
    EXPECT_EQ(in.b, out.b);
    EXPECT_EQ(in.text, out.text);
    EXPECT_EQ(in.data, out.data);
}

TEST(HostWire, ShortOrBrokenFramesAreToldApart)
{
    const std::string good = encode(fence());
    // Copies the good frame and changes one byte, so a case fails for that byte alone; at must lie
    // inside the frame.
    auto with = [&good](size_t at, char c) {
        std::string s = good;
        s[at] = c;
        return s;
    };
    // 0x7f as the first byte makes the big-endian length at least 0x7F000000, far more than the
    // bytes present. The answer must still be corrupt, since incomplete would leave a caller
    // waiting for bytes that never come.
    const struct {
        const char *name;
        std::string bytes;
        Decoded want;
    } cases[] = {
        {"nothing", "", Decoded::incomplete},
        {"part of the length", good.substr(0, 3), Decoded::incomplete},
        {"all but the last byte", good.substr(0, good.size() - 1), Decoded::incomplete},
        {"a length below the fixed part", std::string("\0\0\0\x05", 4) + "xxxxx", Decoded::corrupt},
        {"a length above the limit", with(0, '\x7f'), Decoded::corrupt},
        {"type 0", with(4, '\0'), Decoded::corrupt},
        {"the last type", with(4, static_cast<char>(duva_host::MsgType::received)),
         Decoded::message},
        {"a type past the last",
         with(4, static_cast<char>(static_cast<uint8_t>(duva_host::kLastMsgType) + 1)),
         Decoded::corrupt},
        {"a text longer than the frame", with(20, '\x7f'), Decoded::corrupt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Message m;
        size_t used = 0;
        EXPECT_EQ(c.want, decode(c.bytes, &m, &used));
    }
}

// The first node hands its server what the process wrote: the lines
// without the tag each begins with and without the end the host gave the
// last; whatever a peer sends, no more than it sent comes out.
TEST(HostWire, WhatAProcessWroteIsTheLinesWithoutTheHostsTagsAndEnds)
{
    // With tag_len 4 and host_ended set, "[3] one\n[3] tail\n" loses four bytes per line and then
    // its final newline, giving "one\ntail". In the last case "ab" and the empty line are shorter
    // than the tag and vanish with their newlines, while "x" stays whole because no newline
    // follows it.
    const struct {
        const char *name;
        std::string lines;
        size_t tag_len;
        bool host_ended;
        std::string want;
    } cases[] = {
        {"untagged", "one\ntwo\n", 0, false, "one\ntwo\n"},
        {"tagged", "[3] one\n[3] two\n", 4, false, "one\ntwo\n"},
        {"an unfinished last line", "[3] one\n[3] tail\n", 4, true, "one\ntail"},
        {"an empty line of its own", "[3] \n", 4, false, "\n"},
        {"lines shorter than the tag", "ab\n\n[3] x", 4, true, "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        duva_host::OutputWord w;
        w.fd = 2;
        w.tag_len = c.tag_len;
        w.host_ended = c.host_ended;
        uint32_t a = 0;
        ASSERT_TRUE(duva_host::pack_output_word(w, &a));
        // written_of gets the unpacked word, so the expected text also depends on the packing.
        const duva_host::OutputWord back = duva_host::unpack_output_word(a);
        EXPECT_EQ(2, back.fd);
        EXPECT_EQ(c.tag_len, back.tag_len);
        EXPECT_EQ(c.host_ended, back.host_ended);
        EXPECT_EQ(c.want, duva_host::written_of(c.lines, back));
    }
    duva_host::OutputWord too_long;
    // 0x10000 is one more than 16 bits hold; cut to 16 bits it would become 0, the length that
    // stands for untagged lines, so packing must report failure.
    too_long.tag_len = 0x10000;
    uint32_t a = 0;
    EXPECT_FALSE(duva_host::pack_output_word(too_long, &a));
}

} // namespace
