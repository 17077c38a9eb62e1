/*
 * Writes integers at their full width, most significant byte first, so the wire form does not
 * depend on the host's byte order. Encode and decode both pass through a 64-bit value that is
 * shifted a byte at a time. Signedness plays no part: the bit pattern travels unchanged, and
 * storing it at the same width restores the sign.
 */
#include "mca/psquash/native/psquash_native.h"

#include <cstdint>
#include <cstring>

#include "mca/psquash/base/psquash_base_int.h"
#include "include/duva_globals.h"
#include "util/output.h"

namespace
{

using duva::psquash::int_type;
using duva::psquash::IntType;

duva_status_t native_init(void)
{
    duva_output_verbose(2, duva_globals.debug_output, "psquash: native init");
    return DUVA_SUCCESS;
}

void native_finalize(void)
{
    duva_output_verbose(2, duva_globals.debug_output, "psquash: native finalize");
}

duva_status_t native_get_max_size(duva_data_type_t type, size_t *size)
{
    IntType t{};
    if (!int_type(type, &t)) {
        return DUVA_ERR_BAD_PARAM;
    }
    *size = t.width;
    return DUVA_SUCCESS;
}

duva_status_t native_encode_int(duva_data_type_t type, const void *src, void *dest, size_t *len)
{
    IntType t{};
    if (!int_type(type, &t)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    uint64_t v = 0;
    // The copy goes through a variable of the exact width: memcpy accepts an unaligned src, and
    // two bytes copied straight into v would land in its high end on a big-endian host.
    if (2 == t.width) {
        uint16_t x;
        memcpy(&x, src, 2);
        v = x;
    } else if (4 == t.width) {
        uint32_t x;
        memcpy(&x, src, 4);
        v = x;
    } else {
        memcpy(&v, src, 8);
    }
    auto *out = static_cast<uint8_t *>(dest);
    // For the four-byte value 0x01020304 the shifts are 24, 16, 8 and 0, giving 01 02 03 04.
    for (size_t i = 0; i < t.width; ++i) {
        out[i] = static_cast<uint8_t>(v >> (8 * (t.width - 1 - i)));
    }
    *len = t.width;
    return DUVA_SUCCESS;
}

duva_status_t native_decode_int(duva_data_type_t type, const void *src, size_t available,
                                void *dest, size_t *consumed)
{
    IntType t{};
    if (!int_type(type, &t)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    if (available < t.width) {
        // Fewer bytes than one value: never read past what we were given.
        *consumed = 0;
        DUVA_ERROR_LOG(DUVA_ERR_UNPACK_FAILURE);
        return DUVA_ERR_UNPACK_FAILURE;
    }
    const auto *in = static_cast<const uint8_t *>(src);
    uint64_t v = 0;
    // Earlier bytes move up as each new one arrives: FF FE builds 0xFFFE, which an int16 at dest
    // reads as -2.
    for (size_t i = 0; i < t.width; ++i) {
        v = (v << 8) | in[i];
    }
    if (2 == t.width) {
        auto x = static_cast<uint16_t>(v);
        memcpy(dest, &x, 2);
    } else if (4 == t.width) {
        auto x = static_cast<uint32_t>(v);
        memcpy(dest, &x, 4);
    } else {
        memcpy(dest, &v, 8);
    }
    *consumed = t.width;
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_psquash_base_module_t duva_psquash_native_module = {
    "native",          false, native_init, native_finalize, native_get_max_size, native_encode_int,
    native_decode_int,
};

} // extern "C"
