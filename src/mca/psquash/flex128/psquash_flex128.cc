/*
 * Offers the flex128 wire form through the codec table. Encode, decode and the size query first
 * turn the type code into a width and signedness, refuse codes that have none, and leave the rest
 * to the inline functions of the form header. No state is kept between calls.
 */
#include "mca/psquash/flex128/psquash_flex128.h"

#include <cstdint>
#include <cstring>

#include "mca/psquash/flex128/psquash_flex128_form.h"
#include "include/duva_globals.h"
#include "util/output.h"

namespace
{

using duva::psquash::int_type;
using duva::psquash::IntType;
namespace form = duva::psquash::flex128;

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
    *size = form::max_size(t);
    return DUVA_SUCCESS;
}

duva_status_t flex128_encode_int(duva_data_type_t type, const void *src, void *dest, size_t *len)
{
    IntType t{};
    if (!int_type(type, &t)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    // The form is built in a buffer of the longest size and only its n bytes are copied, so
    // nothing past the form is written to dest. The uint32 300 becomes 0xAC 0x02, n = 2; the int32
    // -3 zigzags to 5 and takes one byte.
    uint8_t bytes[form::kMaxBytes];
    size_t n = form::encode(t, src, bytes);
    memcpy(dest, bytes, n);
    *len = n;
    return DUVA_SUCCESS;
}

// On a refused form dest is left unwritten, though *consumed already holds the bytes looked at. As
// a uint16, FF FF 07 needs 17 bits, hence three whole bytes, and is refused.
duva_status_t flex128_decode_int(duva_data_type_t type, const void *src, size_t available,
                                 void *dest, size_t *consumed)
{
    IntType t{};
    if (!int_type(type, &t)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    // A cut-short stream must not turn into a plausible wrong number, and a
    // form wider than the type is refused.
    if (form::Decoded::kOk !=
        form::decode(t, static_cast<const uint8_t *>(src), available, dest, consumed)) {
        DUVA_ERROR_LOG(DUVA_ERR_UNPACK_FAILURE);
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_psquash_base_module_t duva_flex128_module = {
    duva::psquash::flex128::kName,
    true,
    flex128_init,
    flex128_finalize,
    flex128_get_max_size,
    flex128_encode_int,
    flex128_decode_int,
};

} // extern "C"
