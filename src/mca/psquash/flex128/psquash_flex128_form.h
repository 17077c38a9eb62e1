/*
 * The "flex128" wire form of one integer, as inline functions: the codec's
 * entries use them, and so do the encoders that write many small integers
 * and would otherwise make a call through the codec table for each.
 *
 * Zigzag for signed codes (over the type's own width), then seven bits a
 * byte, least significant group first, the high bit telling that another
 * byte follows; a 64-bit value's ninth byte carries its last eight bits.
 */
#ifndef DUVA_MCA_PSQUASH_FLEX128_PSQUASH_FLEX128_FORM_H
#define DUVA_MCA_PSQUASH_FLEX128_PSQUASH_FLEX128_FORM_H

#ifndef __cplusplus
#error "psquash_flex128_form.h is C++ only"
#endif

#include <endian.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mca/psquash/base/psquash_base_int.h"

namespace duva::psquash::flex128
{

/* The name of the codec's module. */
inline constexpr const char *kName = "flex128";

/* Longest form: nine bytes for 64 bits. */
constexpr size_t kMaxBytes = 9;
/* Bytes 0 to 7 carry seven bits each; the ninth carries the last eight. */
constexpr size_t kGroupBytes = 8;

/* Largest form of one value of a type: seven bits a byte, the ninth byte of
 * a 64-bit value carrying eight, so 3 bytes for 16 bits, 5 for 32 and 9 for
 * 64: one more than the width. */
constexpr size_t max_size(const IntType &t)
{
    return t.width + 1;
}
static_assert(3 == max_size(IntType{2, false}) && 5 == max_size(IntType{4, false}) &&
              kMaxBytes == max_size(IntType{8, false}));

/* The native value at src, widened to 64 bits (sign-extended when signed). */
inline uint64_t load(const void *src, const IntType &t)
{
    switch (t.width) {
    case 2: {
        uint16_t v;
        memcpy(&v, src, 2);
        return t.is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v)))
                           : v;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, src, 4);
        return t.is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)))
                           : v;
    }
    default: {
        uint64_t v;
        memcpy(&v, src, 8);
        return v;
    }
    }
}

/* Stores the low t.width bytes of v at dest. */
inline void store(void *dest, const IntType &t, uint64_t v)
{
    switch (t.width) {
    case 2: {
        auto x = static_cast<uint16_t>(v);
        memcpy(dest, &x, 2);
        break;
    }
    case 4: {
        auto x = static_cast<uint32_t>(v);
        memcpy(dest, &x, 4);
        break;
    }
    default:
        memcpy(dest, &v, 8);
        break;
    }
}

/* Zigzag over the type's own width: 0, -1, 1, -2 become 0, 1, 2, 3, so an
 * n-bit signed value needs at most n bits. */
constexpr uint64_t zigzag(uint64_t sign_extended, size_t width)
{
    auto v = static_cast<int64_t>(sign_extended);
    uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    if (width < 8) {
        u &= (uint64_t{1} << (8 * width)) - 1;
    }
    return u;
}

constexpr uint64_t unzigzag(uint64_t u)
{
    return (u >> 1) ^ (~(u & 1) + 1);
}

/* Writes the form of the native value at src to dest (room for
 * max_size(t) bytes); returns the bytes written. */
[[gnu::always_inline]] inline size_t encode(const IntType &t, const void *src, uint8_t *dest)
{
    uint64_t u = load(src, t);
    if (t.is_signed) {
        u = zigzag(u, t.width);
    }
    size_t n = 0;
    while (n < kGroupBytes) {
        auto group = static_cast<uint8_t>(u & 0x7f);
        u >>= 7;
        if (0 == u) {
            dest[n++] = group;
            return n;
        }
        dest[n++] = group | 0x80;
    }
    dest[n++] = static_cast<uint8_t>(u);
    return n;
}

/* encode() with room for eight bytes at dest: a value of up to 56 bits is
 * spread into its seven-bit groups and written as one word, the bytes past
 * the form being zero and not counted; a wider one goes byte by byte. */
[[gnu::always_inline]] inline size_t encode_word(const IntType &t, const void *src, uint8_t *dest)
{
    uint64_t u = load(src, t);
    if (t.is_signed) {
        u = zigzag(u, t.width);
    }
    if (u < 0x80) {
        // Most of the integers an info array carries take one byte.
        dest[0] = static_cast<uint8_t>(u);
        return 1;
    }
    if (u >> 56 != 0) {
        return encode(t, src, dest);
    }
    uint64_t x = ((u << 4) & 0x0fffffff00000000ULL) | (u & 0x000000000fffffffULL);
    x = ((x << 2) & 0x3fff00003fff0000ULL) | (x & 0x00003fff00003fffULL);
    x = ((x << 1) & 0x7f007f007f007f00ULL) | (x & 0x007f007f007f007fULL);
    // The form ends at the highest byte holding bits (u >= 0x80: not the
    // first); every byte below it tells that another follows.
    const auto top = static_cast<unsigned>(63 - __builtin_clzll(x)) & ~7u;
    const size_t n = top / 8 + 1;
    x |= 0x8080808080808080ULL & ((uint64_t{1} << top) - 1);
    x = htole64(x);
    memcpy(dest, &x, 8);
    return n;
}

/* Bits that a byte's value needs (0 for 0). */
constexpr size_t bits_of(uint8_t b)
{
    return (0 == b) ? 0 : static_cast<size_t>(32 - __builtin_clz(b));
}
static_assert(0 == bits_of(0) && 1 == bits_of(1) && 7 == bits_of(0x7f) && 8 == bits_of(0xff));

/* How reading one form ended. */
enum class Decoded { kOk, kCutShort, kTooWide };

/*
 * Reads one form from at most `available` bytes at src into dest in the
 * type's native width; *consumed receives the bytes read. A form cut short
 * or one that needs more whole bytes than the type holds (even when its value
 * fits) is refused and dest is not written.
 */
[[gnu::always_inline]] inline Decoded decode(const IntType &t, const uint8_t *in, size_t available,
                                             void *dest, size_t *consumed)
{
    // One byte of seven bits fits every type.
    if (0 < available && 0 == (in[0] & 0x80)) {
        *consumed = 1;
        store(dest, t, t.is_signed ? unzigzag(in[0]) : in[0]);
        return Decoded::kOk;
    }
    uint64_t u = 0;
    size_t n = 0;
    uint8_t last = 0;
    for (;;) {
        if (n >= available) {
            *consumed = n;
            return Decoded::kCutShort;
        }
        last = in[n];
        if (kGroupBytes == n) {
            u |= static_cast<uint64_t>(last) << (7 * kGroupBytes);
            ++n;
            break;
        }
        u |= static_cast<uint64_t>(last & 0x7f) << (7 * n);
        ++n;
        if (0 == (last & 0x80)) {
            break;
        }
    }
    *consumed = n;
    size_t lastbits =
        kGroupBytes + 1 == n ? bits_of(last) : bits_of(static_cast<uint8_t>(last & 0x7f));
    size_t bits = 7 * (n - 1) + lastbits;
    if ((bits + 7) / 8 > t.width) {
        return Decoded::kTooWide;
    }
    store(dest, t, t.is_signed ? unzigzag(u) : u);
    return Decoded::kOk;
}

/*
 * decode() of a form longer than one byte (in[0] has its high bit set) when
 * at least max_size(t) bytes are there to read, so that no byte needs a
 * check of the bytes left; *value receives the integer in 64 bits, zigzag
 * undone for a signed type. False, with *value not written, for every form
 * decode() refuses and for one longer than the type's longest (which
 * decode() reads further and refuses too), so that the caller can leave the
 * report of such a form to the codec's entry.
 */
[[gnu::always_inline]] inline bool decode_long_value(const IntType &t, const uint8_t *in,
                                                     uint64_t *value, size_t *consumed)
{
    // Each byte is added whole at its group's place, and the high bits that
    // told that another byte follows are taken off once, at the end: two
    // steps a byte fewer than clearing each byte's high bit first.
    const size_t max = max_size(t);
    uint64_t u = in[0];
    uint64_t more = 0x80;
    for (size_t n = 1; n < max; ++n) {
        const uint64_t b = in[n];
        u += b << (7 * n);
        if (kGroupBytes == n) {
            // The ninth byte of a 64-bit value carries its last eight bits.
            *consumed = kMaxBytes;
            *value = t.is_signed ? unzigzag(u - more) : u - more;
            return true;
        }
        if (0 == (b & 0x80)) {
            u -= more;
            // Only the last byte of a type's longest form can carry more
            // bits than the type has.
            if (n + 1 == max && t.width < 8 && 0 != (u >> (8 * t.width))) {
                return false;
            }
            *consumed = n + 1;
            *value = t.is_signed ? unzigzag(u) : u;
            return true;
        }
        more += uint64_t{0x80} << (7 * n);
    }
    return false;
}

/* decode_long_value() stored in the type's native width at dest. */
[[gnu::always_inline]] inline bool decode_long(const IntType &t, const uint8_t *in, void *dest,
                                               size_t *consumed)
{
    uint64_t v = 0;
    if (!decode_long_value(t, in, &v, consumed)) {
        return false;
    }
    store(dest, t, v);
    return true;
}

} // namespace duva::psquash::flex128

#endif
