#include "mca/psquash/flex128/psquash_flex128.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "mca/psquash/base/psquash_base_int.h"
#include "include/duva_globals.h"
#include "util/output.h"

namespace
{

using duva::psquash::int_type;
using duva::psquash::IntType;

constexpr size_t kMaxBytes = 9;
// Bytes 0 to 7 carry seven bits each; the ninth carries the last eight.
constexpr size_t kGroupBytes = 8;

uint64_t load(const void *src, const IntType &t)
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

void store(void *dest, const IntType &t, uint64_t v)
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

// Zigzag over the type's own width: 0, -1, 1, -2 become 0, 1, 2, 3, so an
// n-bit signed value needs at most n bits.
uint64_t zigzag(uint64_t sign_extended, size_t width)
{
    auto v = static_cast<int64_t>(sign_extended);
    uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    if (width < 8) {
        u &= (uint64_t{1} << (8 * width)) - 1;
    }
    return u;
}

uint64_t unzigzag(uint64_t u)
{
    return (u >> 1) ^ (~(u & 1) + 1);
}

duva_status_t flex128_init(void)
{
    duva_output_verbose(2, duva_globals.debug_output, "psquash: flex128 init");
    return DUVA_SUCCESS;
}

void flex128_finalize(void)
{
    duva_output_verbose(2, duva_globals.debug_output, "psquash: flex128 finalize");
}

duva_status_t flex128_get_max_size(duva_data_type_t type, size_t *size)
{
    IntType t{};
    if (!int_type(type, &t)) {
        return DUVA_ERR_BAD_PARAM;
    }
    // Seven bits a byte, with the ninth byte of a 64-bit value carrying
    // eight: 3 bytes for 16 bits, 5 for 32, 9 for 64.
    *size = 8 == t.width ? kMaxBytes : (8 * t.width + 6) / 7;
    return DUVA_SUCCESS;
}

duva_status_t flex128_encode_int(duva_data_type_t type, const void *src, void *dest, size_t *len)
{
    IntType t{};
    if (!int_type(type, &t)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    uint64_t u = load(src, t);
    if (t.is_signed) {
        u = zigzag(u, t.width);
    }
    uint8_t bytes[kMaxBytes];
    size_t n = 0;
    while (n < kGroupBytes) {
        uint8_t group = u & 0x7f;
        u >>= 7;
        if (0 == u) {
            bytes[n++] = group;
            break;
        }
        bytes[n++] = group | 0x80;
    }
    if (kGroupBytes == n && 0 != (bytes[n - 1] & 0x80)) {
        bytes[n++] = static_cast<uint8_t>(u);
    }
    memcpy(dest, bytes, n);
    *len = n;
    return DUVA_SUCCESS;
}

duva_status_t flex128_decode_int(duva_data_type_t type, const void *src, size_t available,
                                 void *dest, size_t *consumed)
{
    IntType t{};
    if (!int_type(type, &t)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    const auto *in = static_cast<const uint8_t *>(src);
    uint64_t u = 0;
    size_t n = 0;
    uint8_t last = 0;
    for (;;) {
        if (n >= available) {
            // The value goes on past the bytes we were given: a cut-short
            // stream must not turn into a plausible wrong number.
            *consumed = n;
            DUVA_ERROR_LOG(DUVA_ERR_UNPACK_FAILURE);
            return DUVA_ERR_UNPACK_FAILURE;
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
    // Significant bits as the stream states them; a form that needs more
    // whole bytes than the type holds is refused even when its value fits.
    size_t lastbits = kGroupBytes + 1 == n
                          ? static_cast<size_t>(std::bit_width(last))
                          : static_cast<size_t>(std::bit_width(static_cast<unsigned>(last & 0x7f)));
    size_t bits = 7 * (n - 1) + lastbits;
    if ((bits + 7) / 8 > t.width) {
        DUVA_ERROR_LOG(DUVA_ERR_UNPACK_FAILURE);
        return DUVA_ERR_UNPACK_FAILURE;
    }
    store(dest, t, t.is_signed ? unzigzag(u) : u);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_psquash_base_module_t duva_flex128_module = {
    "flex128",
    true,
    flex128_init,
    flex128_finalize,
    flex128_get_max_size,
    flex128_encode_int,
    flex128_decode_int,
};

} // extern "C"
