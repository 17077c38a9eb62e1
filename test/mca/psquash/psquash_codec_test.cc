/*
 * Pins down the bytes that the flex128 and native integer codecs produce and accept, calling their
 * module tables directly without opening a framework. A value travels as raw host bytes in a
 * Native: native_of fills it, encode turns it into wire bytes, and decode_int writes a second
 * Native for comparison. Fixed tables cover known encodings, range limits, short input and refused
 * types, while seeded random values cover the magnitudes between. The last two tests go below the
 * modules and hold the faster flex128 routines to the results of the plain ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mca/psquash/flex128/psquash_flex128.h"
#include "mca/psquash/flex128/psquash_flex128_form.h"
#include "mca/psquash/native/psquash_native.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// The integer codes of a fixed width, each sign.
constexpr duva_data_type_t kFixedWidthIntegers[] = {DUVA_INT16,  DUVA_INT32,  DUVA_INT64,
                                                    DUVA_UINT16, DUVA_UINT32, DUVA_UINT64};

// Holds one value of any of the integer codes in its native width.
struct Native {
    // Starts as zeros, so two values can be compared over all eight bytes even when the type fills
    // just the first two or four.
    uint8_t raw[8] = {};
};

// T may be at most eight bytes wide. Its bytes land at the front of raw in host order, which is
// where the codecs read them.
template <typename T> Native native_of(T v)
{
    Native n;
    memcpy(n.raw, &v, sizeof(T));
    return n;
}

Bytes encode(const duva_psquash_base_module_t &m, duva_data_type_t type, const Native &v)
{
    // Sixteen bytes leave room beyond the longest form, which is nine bytes in flex128 and eight
    // in native.
    uint8_t out[16];
    size_t len = 0;
    EXPECT_EQ(DUVA_SUCCESS, m.encode_int(type, v.raw, out, &len));
    return Bytes(out, out + len);
}

// One value and its exact encoding; what names the row in a failure message.
struct Golden {
    const char *what;
    duva_data_type_t type;
    Native value;
    Bytes wire;
};

// Builds long encodings briefly: repeat(0x80, 8, {0x01}) is eight bytes 0x80 and then 0x01, nine
// in all.
Bytes repeat(uint8_t b, size_t n, Bytes tail = {})
{
    Bytes v(n, b);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// Each byte carries seven bits, lowest first, and its top bit tells that another follows: 300 is 2
// * 128 + 44, so 0x2C with the top bit set gives 0xAC, then 0x02. Signed values are first folded
// so that small negatives stay short: 0, -1, 1, -2 become 0, 1, 2, 3. The smallest 16-bit value
// folds to 65535 and so becomes FF FF 03.
std::vector<Golden> flex128_golden()
{
    // A ninth byte is the exception and carries eight bits, since 8 * 7 + 8 = 64. That is why 2^63
    // ends in a 0x80 that is data and not a sign of more, and why no form needs ten bytes. 2^56 -
    // 1 is the largest value that fits eight bytes.
    return {
        {"0", DUVA_UINT64, native_of<uint64_t>(0), {0x00}},
        {"127", DUVA_UINT64, native_of<uint64_t>(127), {0x7F}},
        {"128", DUVA_UINT64, native_of<uint64_t>(128), {0x80, 0x01}},
        {"300", DUVA_UINT64, native_of<uint64_t>(300), {0xAC, 0x02}},
        {"300 u16", DUVA_UINT16, native_of<uint16_t>(300), {0xAC, 0x02}},
        {"16384", DUVA_UINT64, native_of<uint64_t>(16384), {0x80, 0x80, 0x01}},
        {"2^32-1", DUVA_UINT32, native_of<uint32_t>(0xFFFFFFFFu), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"2^56-1", DUVA_UINT64, native_of<uint64_t>((uint64_t{1} << 56) - 1),
         repeat(0xFF, 7, {0x7F})},
        {"2^56", DUVA_UINT64, native_of<uint64_t>(uint64_t{1} << 56), repeat(0x80, 8, {0x01})},
        {"2^63", DUVA_UINT64, native_of<uint64_t>(uint64_t{1} << 63), repeat(0x80, 9)},
        {"max u64", DUVA_UINT64, native_of<uint64_t>(UINT64_MAX), repeat(0xFF, 9)},
        {"max size", DUVA_SIZE, native_of<uint64_t>(UINT64_MAX), repeat(0xFF, 9)},
        {"i32 -1", DUVA_INT32, native_of<int32_t>(-1), {0x01}},
        {"i32 1", DUVA_INT32, native_of<int32_t>(1), {0x02}},
        {"int 1", DUVA_INT, native_of<int32_t>(1), {0x02}},
        {"i32 -2", DUVA_INT32, native_of<int32_t>(-2), {0x03}},
        {"i32 max", DUVA_INT32, native_of<int32_t>(INT32_MAX), {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"i32 min", DUVA_INT32, native_of<int32_t>(INT32_MIN), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"i16 min", DUVA_INT16, native_of<int16_t>(INT16_MIN), {0xFF, 0xFF, 0x03}},
        {"i64 min", DUVA_INT64, native_of<int64_t>(INT64_MIN), repeat(0xFF, 9)},
        {"i64 max",
         DUVA_INT64,
         native_of<int64_t>(INT64_MAX),
         {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
}

TEST(PsquashFlex128, GoldenVectorsBothWays)
{
    const auto &m = duva_flex128_module;
    for (const auto &g : flex128_golden()) {
        SCOPED_TRACE(g.what);
        EXPECT_EQ(g.wire, encode(m, g.type, g.value));
        Native back;
        size_t used = 0;
        ASSERT_EQ(DUVA_SUCCESS,
                  m.decode_int(g.type, g.wire.data(), g.wire.size(), back.raw, &used));
        EXPECT_EQ(g.wire.size(), used);
        // Comparing all eight bytes also shows that decoding a narrow type leaves the zeros behind
        // it alone.
        EXPECT_EQ(0, memcmp(g.value.raw, back.raw, 8));
    }
}

TEST(PsquashNative, FixedWidthBigEndian)
{
    const auto &m = duva_psquash_native_module;
    struct Case {
        duva_data_type_t type;
        Native value;
        Bytes wire;
    } cases[] = {
        {DUVA_UINT64, native_of<uint64_t>(0), Bytes(8, 0)},
        {DUVA_SIZE, native_of<uint64_t>(0x0102030405060708ull), {1, 2, 3, 4, 5, 6, 7, 8}},
        {DUVA_INT32, native_of<int32_t>(-2), {0xFF, 0xFF, 0xFF, 0xFE}},
        {DUVA_UINT, native_of<uint32_t>(0xA0B0C0D0u), {0xA0, 0xB0, 0xC0, 0xD0}},
        {DUVA_INT16, native_of<int16_t>(300), {0x01, 0x2C}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.wire, encode(m, c.type, c.value));
        Native back;
        size_t used = 0;
        ASSERT_EQ(DUVA_SUCCESS,
                  m.decode_int(c.type, c.wire.data(), c.wire.size(), back.raw, &used));
        EXPECT_EQ(c.wire.size(), used);
        EXPECT_EQ(0, memcmp(c.value.raw, back.raw, 8));
    }
}

TEST(PsquashFlex128, DecodeRangeTestAndNonMinimalForms)
{
    const auto &m = duva_flex128_module;
    // Each row fixes the bytes consumed as well as the status, because decode_int reports them on
    // failure too. With 0x0F as fifth byte a form holds 4 * 7 + 4 = 32 bits and fits; with 0x1F it
    // holds 33 and is refused. 80 00 is a zero written longer than needed and is accepted, but 80
    // 80 80 00 is refused for a 16-bit type although its value is also zero. Twelve FF bytes end
    // after the ninth, whichever type is asked for.
    struct Case {
        const char *what;
        duva_data_type_t type;
        Bytes wire;
        duva_status_t status;
        size_t consumed;
        uint64_t value; // when it succeeds, zero-extended from the type's width
    } cases[] = {
        {"u32 max", DUVA_UINT32, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, DUVA_SUCCESS, 5, 0xFFFFFFFFu},
        {"u32 33 bits", DUVA_UINT32, {0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, DUVA_ERR_UNPACK_FAILURE, 5, 0},
        {"u16 131071", DUVA_UINT16, {0xFF, 0xFF, 0x07}, DUVA_ERR_UNPACK_FAILURE, 3, 0},
        {"i16 80 00", DUVA_INT16, {0x80, 0x00}, DUVA_SUCCESS, 2, 0},
        {"i16 21 bits", DUVA_INT16, {0x80, 0x80, 0x80, 0x00}, DUVA_ERR_UNPACK_FAILURE, 4, 0},
        {"u64 twelve FF", DUVA_UINT64, Bytes(12, 0xFF), DUVA_SUCCESS, 9, UINT64_MAX},
        {"i32 twelve FF", DUVA_INT32, Bytes(12, 0xFF), DUVA_ERR_UNPACK_FAILURE, 9, 0},
        {"trailing bytes ignored", DUVA_UINT16, {0x05, 0xFF, 0xFF}, DUVA_SUCCESS, 1, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A recognisable fill instead of zeros, so that a decoder which stores a value before
        // refusing it is caught below.
        Native back = native_of<uint64_t>(0x5A5A5A5A5A5A5A5Aull);
        size_t used = 0;
        EXPECT_EQ(c.status, m.decode_int(c.type, c.wire.data(), c.wire.size(), back.raw, &used));
        EXPECT_EQ(c.consumed, used);
        if (DUVA_SUCCESS == c.status) {
            uint64_t v = 0;
            // Copies no more than the type's own width into a zeroed v, because the bytes behind
            // it still hold the 0x5A fill.
            size_t width = DUVA_UINT16 == c.type || DUVA_INT16 == c.type   ? 2
                           : DUVA_UINT32 == c.type || DUVA_INT32 == c.type ? 4
                                                                           : 8;
            memcpy(&v, back.raw, width);
            EXPECT_EQ(c.value, v);
        } else {
            EXPECT_EQ(0x5A, back.raw[0]) << "destination written on failure";
        }
    }
}

// The decoders read only the bytes they are given: a value cut short fails
// instead of being read past its end or completed from the next field.
TEST(PsquashCodecs, DecodersNeverReadPastAvailable)
{
    // wire holds a complete value and available says how much of it the decoder may see. For
    // example 80 01 is 128, but with one byte available the decoder gets an 0x80 that promises a
    // byte which is not there. The native rows stop one byte short of the fixed width or offer
    // nothing.
    struct Case {
        const char *what;
        const duva_psquash_base_module_t *m;
        duva_data_type_t type;
        Bytes wire;
        size_t available;
    } cases[] = {
        {"flex128 nothing", &duva_flex128_module, DUVA_UINT32, {0x05}, 0},
        {"flex128 cut after continuation", &duva_flex128_module, DUVA_UINT32, {0x80, 0x01}, 1},
        {"flex128 cut in a 9-byte form", &duva_flex128_module, DUVA_UINT64, Bytes(9, 0xFF), 8},
        {"native nothing", &duva_psquash_native_module, DUVA_UINT64, Bytes(8, 1), 0},
        {"native short", &duva_psquash_native_module, DUVA_UINT64, Bytes(8, 1), 7},
        {"native short int16", &duva_psquash_native_module, DUVA_INT16, Bytes(2, 1), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Copy exactly the available bytes into their own allocation, so the
        // address sanitizer sees any read beyond them.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.available + 1]);
        memcpy(exact.get(), c.wire.data(), c.available);
        Native out;
        size_t used = 0;
        EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE,
                  c.m->decode_int(c.type, exact.get(), c.available, out.raw, &used));
        // The count may cover bytes examined before the failure, but it must stay within what was
        // offered, or a caller that advances by it would leave its buffer.
        EXPECT_LE(used, c.available);
    }
}

TEST(PsquashCodecs, RefuseNonIntegerCodes)
{
    for (const auto *m : {&duva_flex128_module, &duva_psquash_native_module}) {
        SCOPED_TRACE(m->name);
        // One-byte integers are refused along with the types that are not integers, so a caller
        // has to pack them without the codec. The three functions must agree: a type with no
        // maximum size must not be encodable or decodable either.
        for (int type : std::initializer_list<int>{DUVA_PID, DUVA_INT8, DUVA_UINT8, DUVA_BOOL,
                                                   DUVA_STRING, DUVA_STATUS, 0, 200}) {
            SCOPED_TRACE(type);
            size_t n = 0;
            uint8_t buf[16] = {};
            auto t = static_cast<duva_data_type_t>(type);
            EXPECT_EQ(DUVA_ERR_BAD_PARAM, m->get_max_size(t, &n));
            // The first half of buf serves as source and the second as destination, so a call that
            // wrongly went ahead would still stay inside the array.
            EXPECT_EQ(DUVA_ERR_BAD_PARAM, m->encode_int(t, buf, buf + 8, &n));
            EXPECT_EQ(DUVA_ERR_BAD_PARAM, m->decode_int(t, buf, 8, buf + 8, &n));
        }
    }
}

TEST(PsquashCodecs, MaxSizesAndFlags)
{
    // Seven bits per byte give 3 bytes for 16 bits and 5 for 32. For 64 bits the full ninth byte
    // keeps the maximum at 9 where plain groups of seven would need 10. The native maximum is
    // simply the width of the type.
    struct Case {
        duva_data_type_t type;
        size_t flex, native;
    } cases[] = {{DUVA_SIZE, 9, 8},   {DUVA_INT, 5, 4},    {DUVA_INT16, 3, 2},
                 {DUVA_INT32, 5, 4},  {DUVA_INT64, 9, 8},  {DUVA_UINT, 5, 4},
                 {DUVA_UINT16, 3, 2}, {DUVA_UINT32, 5, 4}, {DUVA_UINT64, 9, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        size_t n = 0;
        ASSERT_EQ(DUVA_SUCCESS, duva_flex128_module.get_max_size(c.type, &n));
        EXPECT_EQ(c.flex, n);
        ASSERT_EQ(DUVA_SUCCESS, duva_psquash_native_module.get_max_size(c.type, &n));
        EXPECT_EQ(c.native, n);
    }
    EXPECT_STREQ("flex128", duva_flex128_module.name);
    EXPECT_TRUE(duva_flex128_module.int_type_is_encoded);
    EXPECT_STREQ("native", duva_psquash_native_module.name);
    EXPECT_FALSE(duva_psquash_native_module.int_type_is_encoded);
}

// Random values of every integer code, biased towards the edges of each
// byte length, come back unchanged through both codecs, and the encoded
// length never exceeds the announced maximum.
TEST(PsquashCodecs, RandomRoundTripAllNineTypes)
{
    // The fixed seed repeats the same values in each run, so a failure can be reproduced.
    std::mt19937_64 rng(20240607);
    const duva_data_type_t types[] = {DUVA_SIZE, DUVA_INT,    DUVA_INT16,  DUVA_INT32, DUVA_INT64,
                                      DUVA_UINT, DUVA_UINT16, DUVA_UINT32, DUVA_UINT64};
    for (const auto *m : {&duva_flex128_module, &duva_psquash_native_module}) {
        for (auto type : types) {
            SCOPED_TRACE(std::string(m->name) + " type " + std::to_string(type));
            size_t max = 0;
            ASSERT_EQ(DUVA_SUCCESS, m->get_max_size(type, &max));
            for (int i = 0; i < 4000; ++i) {
                uint64_t r = rng();
                // Unshifted random numbers would nearly all need the longest form. Shifting by 0
                // to 63 bits spreads them over the shorter ones as well.
                r >>= rng() % 64; // all magnitudes
                if (rng() & 1) {
                    // Inverting sets the high bits: 5 becomes -6 when read as signed, and a value
                    // near the maximum when read as unsigned.
                    r = ~r; // and large negatives
                }
                // All 64 bits are stored even for a narrow type; the codec then takes just the
                // leading bytes of its width.
                Native v = native_of<uint64_t>(r);
                uint8_t wire[16];
                size_t len = 0;
                ASSERT_EQ(DUVA_SUCCESS, m->encode_int(type, v.raw, wire, &len));
                ASSERT_LE(len, max);
                Native back;
                size_t used = 0;
                ASSERT_EQ(DUVA_SUCCESS, m->decode_int(type, wire, len, back.raw, &used));
                ASSERT_EQ(len, used);
                // Derives the width from the announced maximum so that one line serves both
                // codecs: 9 or 8 gives 8, 5 or 4 gives 4, and 3 or 2 gives 2. Bytes behind the
                // width differ, because v is random there and back is zero.
                size_t width = max > 5 ? 8 : max > 3 ? 4 : 2;
                ASSERT_EQ(0, memcmp(v.raw, back.raw, width)) << r;
            }
        }
    }
}

// The writers of many small integers write a form as one word when they
// have the room: the bytes counted must be exactly the byte-by-byte form,
// for every magnitude and sign.
TEST(PsquashFlex128, WordAtATimeEncodeMatchesByteByByte)
{
    namespace f = duva::psquash::flex128;
    std::mt19937_64 rng(20261215);
    for (auto type : kFixedWidthIntegers) {
        SCOPED_TRACE("type " + std::to_string(type));
        duva::psquash::IntType t{};
        // Looks up the description of the type that the form functions take in place of the type
        // code.
        ASSERT_TRUE(duva::psquash::int_type(type, &t));
        for (int i = 0; i < 20000; ++i) {
            uint64_t r = rng() >> (rng() % 64);
            Native v = native_of<uint64_t>((rng() & 1) ? ~r : r);
            // A word-sized write may touch bytes beyond the form it counts, so word is larger than
            // any form. The 0xA5 fill gives those bytes a known value, and the comparison below
            // stops at n1.
            uint8_t one[16], word[16];
            memset(word, 0xA5, sizeof(word));
            const size_t n1 = f::encode(t, v.raw, one);
            const size_t n2 = f::encode_word(t, v.raw, word);
            ASSERT_EQ(n1, n2) << r;
            ASSERT_EQ(0, memcmp(one, word, n1)) << r;
        }
    }
}

// Where a buffer holds at least a type's longest form, a form longer than a
// byte is read without a check of the bytes left per byte (decode_long). It
// must take and refuse exactly what decode() takes and refuses: every
// length up to one past the longest, every last byte (the width check of the
// longest form lives there) and random bytes between.
TEST(PsquashFlex128, LongFormReaderAgreesWithDecode)
{
    namespace f = duva::psquash::flex128;
    std::mt19937_64 rng(20261216);
    for (auto type : kFixedWidthIntegers) {
        SCOPED_TRACE("type " + std::to_string(type));
        duva::psquash::IntType t{};
        ASSERT_TRUE(duva::psquash::int_type(type, &t));
        const size_t max = f::max_size(t);
        // Starts at two because decode_long handles forms longer than one byte. A 16-bit type has
        // a maximum of 3, so lengths 2 to 4 are tried, the last being one that has to be refused.
        for (size_t len = 2; len <= max + 1; ++len) {
            for (unsigned last = 0; last < 256; ++last) {
                SCOPED_TRACE("length " + std::to_string(len) + " last " + std::to_string(last));
                // len - 1 bytes that tell another follows, then `last`, then
                // bytes that the form must not take.
                uint8_t wire[16];
                // Random bytes fill the whole array, so those behind the form are not zeros that
                // could hide a read too far.
                for (auto &b : wire) {
                    b = static_cast<uint8_t>(rng());
                }
                for (size_t i = 0; i + 1 < len; ++i) {
                    wire[i] |= 0x80;
                }
                // When last has its top bit set the form goes on into the random bytes, unless it
                // has reached its longest. For 64-bit types the ninth byte ends the form
                // regardless, so at length 10 this byte is not taken.
                wire[len - 1] = static_cast<uint8_t>(last);
                // Both destinations start with the same fill, so the comparison of all eight bytes
                // below also covers those behind the type's width.
                Native a = native_of<uint64_t>(0x5A5A5A5A5A5A5A5Aull);
                Native b = a;
                size_t used_a = 0;
                size_t used_b = 0;
                // decode is told that exactly max bytes are available, the room decode_long takes
                // for granted. A form that would need more therefore counts as refused on both
                // sides.
                const bool ok_a =
                    f::Decoded::kOk == f::decode(t, wire, max, a.raw, &used_a) && used_a <= max;
                const bool ok_b = f::decode_long(t, wire, b.raw, &used_b);
                ASSERT_EQ(ok_a, ok_b);
                if (ok_b) {
                    ASSERT_EQ(used_a, used_b);
                    ASSERT_EQ(0, memcmp(a.raw, b.raw, sizeof(a.raw)));
                } else {
                    ASSERT_EQ(0x5A, b.raw[0]) << "destination written on failure";
                }
            }
        }
    }
}

} // namespace
