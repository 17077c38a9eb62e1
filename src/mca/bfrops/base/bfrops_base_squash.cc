/*
 * Packs and unpacks integer runs through the codec in duva_psquash, and fills type tables that
 * route the integer codes this way. register_types starts from the standard descriptors and
 * replaces only the pack and unpack functions of those codes. The general functions call the codec
 * once per value and move the buffer pointers by the length it reports. The functions for
 * DUVA_SIZE, DUVA_INT and DUVA_UINT instead pass the run on under a fixed-width code, behind a
 * width tag unless duva_psquash.int_type_is_encoded is set. Sender and receiver must agree on that
 * flag, since it alone decides whether a tag is expected. A codec must be selected before the
 * general functions are used.
 */
#include "mca/bfrops/base/bfrops_base_squash.h"

#include <cstdlib>
#include <cstring>

#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_type_table.h"
#include "mca/psquash/psquash.h"

namespace duva::bfrops::squash
{

namespace
{

// In-memory width of the nine integer codes; 0 for every other code.
size_t int_width(duva_data_type_t type)
{
    switch (type) {
    case DUVA_SIZE:
    case DUVA_INT64:
    case DUVA_UINT64:
        return 8;
    case DUVA_INT:
    case DUVA_INT32:
    case DUVA_UINT:
    case DUVA_UINT32:
        return 4;
    case DUVA_INT16:
    case DUVA_UINT16:
        return 2;
    // The one-byte integers end up here too. register_types leaves them their base functions, and
    // the general functions treat 0 as a code they refuse.
    default:
        return 0;
    }
}

// The largest squashed form of one value of the type, through the selected
// codec. Without a codec nothing can be encoded.
duva_status_t max_size(duva_data_type_t type, size_t *m)
{
    // Both general functions come through here before their first encode_int or decode_int, so a
    // missing codec ends in an error instead of a call into an empty record.
    if (nullptr == duva_psquash.get_max_size) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return duva_psquash.get_max_size(type, m);
}

// A run sent behind a width tag naming another fixed-width code: read it
// into a temporary array of that code and convert each value to the local
// width (8 or 4 bytes, the latter keeping the low 32 bits).
duva_status_t unpack_converted(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                               int32_t n, duva_data_type_t tag, size_t local_width)
{
    // The caller has already consumed the tag, so an empty run is complete at this point, while a
    // negative count is an error.
    if (n <= 0) {
        return 0 == n ? DUVA_SUCCESS : DUVA_ERR_UNPACK_FAILURE;
    }
    // Every value takes at least one byte: a count beyond the bytes left is
    // not allocated for.
    if (DUVA_SUCCESS != check_wire_count(buffer, static_cast<int64_t>(n))) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    void *tmp = calloc_array(static_cast<size_t>(n), fixed_int_width(tag));
    if (nullptr == tmp) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = unpack_as(regtypes, buffer, tmp, n, tag);
    // Apart from an unknown type, the whole run of n is converted even when reading failed
    // partway, so dest may have been written although an error is returned.
    if (DUVA_ERR_UNKNOWN_DATA_TYPE != rc) {
        // The sign follows the sender's code, not the local type. An INT16 of -1 becomes eight
        // bytes of 0xFF at width 8, while a UINT16 of 65535 stays 65535.
        convert_int_run(tmp, tag, dest, local_width, static_cast<size_t>(n));
    }
    free(tmp);
    return rc;
}

} // namespace

duva_status_t pack_general_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                               const void *src, int32_t num_vals, duva_data_type_t type)
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_integer * %d\n", num_vals);
    size_t width = int_width(type);
    // A negative count must be refused before the multiplication below, where its conversion to
    // size_t would turn it into a huge length.
    if (0 == width || num_vals < 0) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    size_t m = 0;
    duva_status_t rc = max_size(type, &m);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    // One growth for the largest form of the whole run; what the actual
    // forms leave unused stays free for the next pack.
    char *dst = duva_bfrop_buffer_extend(buffer, m * static_cast<size_t>(num_vals));
    if (nullptr == dst) {
        DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    const auto *in = static_cast<const char *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        size_t len = 0;
        rc = duva_psquash.encode_int(type, in, dst, &len);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
        // The buffer advances only after a value has been encoded, and by its actual length: three
        // values of 1, 2 and 3 bytes move pack_ptr and bytes_used by 6, however much was reserved.
        // If a later value fails, the earlier ones remain in the buffer.
        buffer->pack_ptr += len;
        buffer->bytes_used += len;
        dst += len;
        in += width;
    }
    return DUVA_SUCCESS;
}

// Decodes exactly *num_vals values and leaves the count untouched. A buffer that is empty on entry
// gives the read-past-end status, even for a count of 0, whereas one that runs dry within the run
// gives DUVA_ERR_FATAL.
duva_status_t unpack_general_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                                 int32_t *num_vals, duva_data_type_t type)
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_unpack_integer * %d\n", *num_vals);
    if (buffer->unpack_ptr == buffer->pack_ptr) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    size_t width = int_width(type);
    if (0 == width) {
        return DUVA_ERR_BAD_PARAM;
    }
    size_t m = 0;
    duva_status_t rc = max_size(type, &m);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    auto *out = static_cast<char *>(dest);
    for (int32_t i = 0; i < *num_vals; ++i) {
        size_t avail = duva_bfrop_buffer_remaining(buffer);
        if (0 == avail) {
            return DUVA_ERR_FATAL;
        }
        size_t used = 0;
        rc = duva_psquash.decode_int(type, buffer->unpack_ptr, avail, out, &used);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        // Both length checks come before unpack_ptr moves, so after an implausible length it still
        // points at the start of that value. The output slot may have been written by then.
        if (used > m) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        if (used > avail) {
            return DUVA_ERR_FATAL;
        }
        buffer->unpack_ptr += used;
        out += width;
    }
    return DUVA_SUCCESS;
}

// The tag is written once, ahead of the whole run, and names the code the values really travel
// under, so the reader can tell their width.
duva_status_t pack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src,
                         int32_t num_vals, duva_data_type_t type)
{
    if (!duva_psquash.int_type_is_encoded) {
        duva_status_t rc = duva_bfrop_store_data_type(regtypes, buffer, DUVA_UINT64);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT64);
}

// Unsigned values share the signed path and keep their bit pattern: 4000000000 travels as
// -294967296 and reads back as 4000000000 in an unsigned int.
duva_status_t pack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src,
                       int32_t num_vals, duva_data_type_t type)
{
    if (!duva_psquash.int_type_is_encoded) {
        duva_status_t rc = duva_bfrop_store_data_type(regtypes, buffer, DUVA_INT32);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return pack_as(regtypes, buffer, src, num_vals, DUVA_INT32);
}

duva_status_t unpack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                           int32_t *num_vals, duva_data_type_t type)
{
    duva_status_t rc;
    if (duva_psquash.int_type_is_encoded) {
        rc = unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT64);
        return rc;
    }
    duva_data_type_t tag = DUVA_UNDEF;
    rc = duva_bfrop_get_data_type(regtypes, buffer, &tag);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (DUVA_UINT64 == tag) {
        rc = unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT64);
        return rc;
    }
    // DUVA_SIZE, DUVA_INT and DUVA_UINT are refused as tags as well: their rows are not marked as
    // fixed-width, because their size depends on the platform.
    if (0 == fixed_int_width(tag)) {
        return DUVA_ERR_NOT_FOUND;
    }
    // A run tagged DUVA_UINT32, for example, is read as 4-byte values and widened to 8 bytes each.
    return unpack_converted(regtypes, buffer, dest, *num_vals, tag, 8);
}

duva_status_t unpack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                         int32_t *num_vals, duva_data_type_t type)
{
    if (duva_psquash.int_type_is_encoded) {
        return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_INT32);
    }
    duva_data_type_t tag = DUVA_UNDEF;
    duva_status_t rc = duva_bfrop_get_data_type(regtypes, buffer, &tag);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (DUVA_INT32 == tag) {
        return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_INT32);
    }
    if (0 == fixed_int_width(tag)) {
        return DUVA_ERR_NOT_FOUND;
    }
    // Wider values lose their upper half without an error: a DUVA_INT64 of 4294967301 arrives as
    // 5.
    return unpack_converted(regtypes, buffer, dest, *num_vals, tag, 4);
}

duva_status_t register_types(duva_pointer_array_t *regtypes, duva_data_type_t last_code)
{
    for (duva_data_type_t code = DUVA_BOOL; code <= last_code; ++code) {
        if (DUVA_MODEX == code || DUVA_INFO_ARRAY == code) {
            continue;
        }
        const duva_bfrop_type_desc_t *std = duva_bfrops_base_std_type(code);
        if (nullptr == std) {
            continue;
        }
        // The standard descriptor is shared with the other versions' tables, so the changes go
        // into a copy. Its copy and print functions and its code stay as they were.
        duva_bfrop_type_desc_t desc = *std;
        switch (code) {
        case DUVA_SIZE:
            desc.pack = pack_sizet;
            desc.unpack = unpack_sizet;
            break;
        case DUVA_INT:
        case DUVA_UINT:
            desc.pack = pack_int;
            desc.unpack = unpack_int;
            break;
        case DUVA_INT16:
        case DUVA_INT32:
        case DUVA_INT64:
        case DUVA_UINT16:
        case DUVA_UINT32:
        case DUVA_UINT64:
            desc.pack = pack_general_int;
            desc.unpack = unpack_general_int;
            break;
        default:
            break;
        }
        duva_status_t rc = duva_bfrops_base_register_type(regtypes, &desc);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

} // namespace duva::bfrops::squash
