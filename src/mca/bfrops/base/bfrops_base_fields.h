/*
 * Field access for the record packers: one record field of a scalar code at
 * a time, written or read without a call through the type table where the
 * table's entry for the code is one of the base routines whose form is known
 * here (the fixed-width big-endian integers, the squash integers under the
 * flex128 codec, bytes, flags, texts and sizes).
 *
 * The records of an info array are mostly small integers and short texts;
 * going through the table for each of them costs a lookup and two or three
 * indirect calls per field, which dominates. A Fields object resolves, per
 * code and once per run of records, which routine the table holds, and
 * writes the same bytes inline. A read that meets anything unusual (a short
 * buffer, an over-long form, a width tag other than the usual one) leaves the
 * buffer as it was and goes through the table's entry, so errors and their
 * reports are exactly the entry's.
 *
 * C++ only; not part of the C interface.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_FIELDS_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_FIELDS_H

#ifndef __cplusplus
#error "bfrops_base_fields.h is C++ only"
#endif

#include <endian.h>

#include <cstdint>
#include <cstring>

#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/psquash/flex128/psquash_flex128_form.h"
#include "mca/psquash/psquash.h"

namespace duva::bfrops
{

/* How a table entry writes or reads one element. */
enum class FieldForm : uint8_t {
    kUnresolved,
    kTable, // through the entry
    kBool,  // one byte, 0 or 1
    kByte,  // one byte as it is
    kBe16,  // big-endian, 2, 4 or 8 bytes
    kBe32,
    kBe64,
    kFlex128,    // the squash entry under the flex128 codec
    kString,     // DUVA_INT32 length with the NUL, then the bytes
    kSizeTagged, // a DUVA_UINT64 width tag, then the DUVA_UINT64
    kSizeSquash, // as kSizeTagged, without the tag when the codec needs none
    kAsUint16,   // the DUVA_UINT16 entry (resolved to that entry's form)
    kAsUint32,   // the DUVA_UINT32 entry (resolved to that entry's form)
};

/* What a table entry does for one element: its form, and for an integer
 * form the code it encodes as (an entry that delegates to a wider integer
 * code is resolved to that code's entry). */
struct FieldWay {
    FieldForm form = FieldForm::kUnresolved;
    uint8_t width = 0;
    bool is_signed = false;
    psquash::IntType as() const { return psquash::IntType{width, is_signed}; }
};

class Fields
{
  public:
    explicit Fields(duva_pointer_array_t *regtypes) noexcept;
    Fields(const Fields &) = delete;
    Fields &operator=(const Fields &) = delete;

    duva_pointer_array_t *table() const { return table_; }

    /* ---- Writing ---- */

    /* One element of code at src, as the table's entry writes it. Inlined
     * at each call site, so that the branch on the form is predicted per
     * field. */
    [[gnu::always_inline]] duva_status_t put(duva_buffer_t *buffer, duva_data_type_t code,
                                             const void *src)
    {
        const FieldWay way = packing(code);
        switch (way.form) {
        case FieldForm::kBool: {
            uint8_t b = (0 != *static_cast<const uint8_t *>(src)) ? 1 : 0;
            return put_raw(buffer, code, src, &b, 1);
        }
        case FieldForm::kByte:
            return put_raw(buffer, code, src, src, 1);
        case FieldForm::kBe16: {
            uint16_t v;
            memcpy(&v, src, 2);
            v = htobe16(v);
            return put_raw(buffer, code, src, &v, 2);
        }
        case FieldForm::kBe32: {
            uint32_t v;
            memcpy(&v, src, 4);
            v = htobe32(v);
            return put_raw(buffer, code, src, &v, 4);
        }
        case FieldForm::kBe64: {
            uint64_t v;
            memcpy(&v, src, 8);
            v = htobe64(v);
            return put_raw(buffer, code, src, &v, 8);
        }
        case FieldForm::kFlex128: {
            auto *dst =
                reinterpret_cast<uint8_t *>(reserve(buffer, psquash::flex128::max_size(way.as())));
            if (nullptr == dst) {
                return pack_as(table_, buffer, src, 1, code);
            }
            size_t n = psquash::flex128::encode(way.as(), src, dst);
            buffer->pack_ptr += n;
            buffer->bytes_used += n;
            return DUVA_SUCCESS;
        }
        default:
            return put_other(buffer, code, way.form, src);
        }
    }

    /* A type tag, through the DUVA_UINT16 entry. */
    [[gnu::always_inline]] duva_status_t put_type(duva_buffer_t *buffer, duva_data_type_t type)
    {
        return put(buffer, DUVA_UINT16, &type);
    }

    /* A text that may be NULL, as the DUVA_STRING entry writes it. */
    duva_status_t put_string(duva_buffer_t *buffer, const char *s);

    /* The text of a fixed field of size bytes, which may lack its
     * terminator, as the DUVA_STRING entry writes it. */
    duva_status_t put_field(duva_buffer_t *buffer, const char *field, size_t size);

    /* ---- Reading ---- */

    /* One element of code into dest, as the table's entry reads it. */
    [[gnu::always_inline]] duva_status_t get(duva_buffer_t *buffer, duva_data_type_t code,
                                             void *dest)
    {
        const FieldWay way = unpacking(code);
        if (FieldForm::kString == way.form) {
            return get_string(buffer, static_cast<char **>(dest));
        }
        if (FieldForm::kTable != way.form && try_get(buffer, way, dest)) {
            return DUVA_SUCCESS;
        }
        return unpack_as(table_, buffer, dest, 1, code);
    }

    [[gnu::always_inline]] duva_status_t get_type(duva_buffer_t *buffer, duva_data_type_t *type)
    {
        return get(buffer, DUVA_UINT16, type);
    }

    /* A text as the DUVA_STRING entry reads it (NULL for an absent one). */
    duva_status_t get_string(duva_buffer_t *buffer, char **out);

    /* A text into a fixed field of size bytes, cut to fit; an absent text is
     * an error (-1). */
    duva_status_t get_field(duva_buffer_t *buffer, char *field, size_t size);

    /* The form the table's entry for code writes / reads. */
    FieldForm pack_form(duva_data_type_t code) { return packing(code).form; }
    FieldForm unpack_form(duva_data_type_t code) { return unpacking(code).form; }

  private:
    FieldWay packing(duva_data_type_t code)
    {
        if (code > DUVA_DATA_TYPE_MAX) {
            return FieldWay{FieldForm::kTable};
        }
        if (FieldForm::kUnresolved == pack_ways_[code].form) {
            pack_ways_[code] = resolve(code, true);
        }
        return pack_ways_[code];
    }
    FieldWay unpacking(duva_data_type_t code)
    {
        if (code > DUVA_DATA_TYPE_MAX) {
            return FieldWay{FieldForm::kTable};
        }
        if (FieldForm::kUnresolved == unpack_ways_[code].form) {
            unpack_ways_[code] = resolve(code, false);
        }
        return unpack_ways_[code];
    }

    FieldWay resolve(duva_data_type_t code, bool packing) const;

    /* The forms written out of line: texts, sizes and the table's entry. */
    duva_status_t put_other(duva_buffer_t *buffer, duva_data_type_t code, FieldForm form,
                            const void *src);

    /* Appends n bytes; when the buffer cannot grow, the entry itself runs
     * (and reports) for the element at src. */
    duva_status_t put_raw(duva_buffer_t *buffer, duva_data_type_t code, const void *src,
                          const void *bytes, size_t n)
    {
        char *dst = reserve(buffer, n);
        if (nullptr == dst) {
            return pack_as(table_, buffer, src, 1, code);
        }
        memcpy(dst, bytes, n);
        buffer->pack_ptr += n;
        buffer->bytes_used += n;
        return DUVA_SUCCESS;
    }

    /* Room for n more bytes at the pack position, or NULL. */
    static char *reserve(duva_buffer_t *buffer, size_t n)
    {
        if (buffer->bytes_allocated - buffer->bytes_used >= n) {
            return buffer->pack_ptr;
        }
        return duva_bfrop_buffer_extend(buffer, n);
    }

    /* Bytes left to read, 0 when the positions are inconsistent. */
    static size_t left(const duva_buffer_t *buffer)
    {
        if (nullptr == buffer->unpack_ptr || buffer->unpack_ptr > buffer->pack_ptr) {
            return 0;
        }
        return static_cast<size_t>(buffer->pack_ptr - buffer->unpack_ptr);
    }

    /* Reads one element of a form known here when the buffer holds a
     * regular one; false, with the buffer untouched, otherwise. */
    [[gnu::always_inline]] bool try_get(duva_buffer_t *buffer, const FieldWay &way, void *dest)
    {
        const size_t avail = left(buffer);
        const auto *in = reinterpret_cast<const uint8_t *>(buffer->unpack_ptr);
        switch (way.form) {
        case FieldForm::kBool:
            if (avail < 1) {
                return false;
            }
            *static_cast<uint8_t *>(dest) = (0 != in[0]) ? 1 : 0;
            buffer->unpack_ptr += 1;
            return true;
        case FieldForm::kByte:
            if (avail < 1) {
                return false;
            }
            *static_cast<uint8_t *>(dest) = in[0];
            buffer->unpack_ptr += 1;
            return true;
        case FieldForm::kBe16: {
            uint16_t v;
            if (avail < 2) {
                return false;
            }
            memcpy(&v, in, 2);
            v = be16toh(v);
            memcpy(dest, &v, 2);
            buffer->unpack_ptr += 2;
            return true;
        }
        case FieldForm::kBe32: {
            uint32_t v;
            if (avail < 4) {
                return false;
            }
            memcpy(&v, in, 4);
            v = be32toh(v);
            memcpy(dest, &v, 4);
            buffer->unpack_ptr += 4;
            return true;
        }
        case FieldForm::kBe64: {
            uint64_t v;
            if (avail < 8) {
                return false;
            }
            memcpy(&v, in, 8);
            v = be64toh(v);
            memcpy(dest, &v, 8);
            buffer->unpack_ptr += 8;
            return true;
        }
        case FieldForm::kFlex128: {
            size_t used = 0;
            if (0 == avail ||
                psquash::flex128::Decoded::kOk !=
                    psquash::flex128::decode(way.as(), in, avail, dest, &used) ||
                used > psquash::flex128::max_size(way.as())) {
                return false;
            }
            buffer->unpack_ptr += used;
            return true;
        }
        default:
            return try_get_size(buffer, way.form, dest);
        }
    }

    /* The same for a code of an integer or byte form. */
    bool try_get_code(duva_buffer_t *buffer, duva_data_type_t code, void *dest)
    {
        const FieldWay way = unpacking(code);
        if (FieldForm::kTable == way.form || FieldForm::kString == way.form) {
            return false;
        }
        return try_get(buffer, way, dest);
    }

    /* A size, behind its width tag when it has one. */
    bool try_get_size(duva_buffer_t *buffer, FieldForm form, void *dest);

    duva_pointer_array_t *table_;
    bool flex128_;
    FieldWay pack_ways_[DUVA_DATA_TYPE_MAX + 1];
    FieldWay unpack_ways_[DUVA_DATA_TYPE_MAX + 1];
};

} // namespace duva::bfrops

#endif
