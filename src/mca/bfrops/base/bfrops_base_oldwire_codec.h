/*
 * The encoding the older wire versions ("v20" and "v12") share, written
 * once and parameterised by a version's wire form.
 *
 * A WireForm states where the two versions differ, one row per property in
 * DUVA_OLDWIRE_FORMS with a column per version: the module's name in debug
 * texts and its type table; whether an info carries its directives and an
 * application its working directory; whether a key-value must have a value
 * and how long its key may be; the fewest bytes an info takes; the status
 * of a shortage of memory where the versions have always differed; whether
 * a rank travels as a tagged int whose special values are 31-bit; whether a
 * value carries its type as a type tag rather than as the tagged int an
 * info carries; whether a bool goes as the byte it is held in; whether a
 * described tag that does not match is said only at verbosity 1 of the
 * framework's output; whether the version knows the allocation directive;
 * and the routines
 *
 *   travels(t)         the code whose routine carries t (and whose tag a
 *                      described buffer writes)
 *   narrow(t)          the width in memory of a code that travels as 32
 *                      bits while held in fewer, 0 for the others
 *   store_tag, get_tag the type tag, as each version writes and reads it
 *   value_code_out(t), value_code_in(v, &t)  the type code inside infos,
 *                      pdata and values as the wire numbers it
 *   pack_value_body, unpack_value_body  a value's payload after its type
 *   value_xfer         the transfer the copies of values use
 *
 * A version's column names routines its own headers declare, so each
 * version expands the table only for its own column.
 *
 * Codec<W> holds everything else: the pack and unpack entries and typed
 * dispatchers, the integer, text, float and time runs, the sized byte
 * areas, and the records (process, value, info, pdata, key-value,
 * application) as field walks over the form. Unpack failures travel up
 * as statuses and are reported once, by the entry.
 *
 * C++ only.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_CODEC_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_CODEC_H

#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "include/duva_status.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_lazy_table.h"
#include "mca/bfrops/base/bfrops_base_oldwire.h"
#include "mca/bfrops/base/bfrops_base_oldwire_pack.h"
#include "mca/bfrops/base/bfrops_base_oldwire_value.h"
#include "mca/bfrops/base/bfrops_base_type_table.h"
#include "util/alloc_seam.h"
#include "util/argv.h"
#include "util/output.h"
#include "util/report.h"

namespace duva::oldwire
{

/* The two versions' type tables, each defined beside its registration rows
 * (DUVA_OLDWIRE_TYPE_TABLE). */
extern duva::bfrops::LazyTable duva12_types;
extern duva::bfrops::LazyTable duva20_types;

/* The in-memory width of a code whose wire width is wire_width when that is
 * 4 and the memory form is narrower; 0 otherwise. */
constexpr size_t narrow_width(duva_data_type_t type, size_t wire_width)
{
    const size_t width = duva::bfrops::type_row(type).width;
    return (4 == wire_width && width < 4) ? width : 0;
}

using code_fn = duva_data_type_t (*)(duva_data_type_t type);
using narrow_fn = size_t (*)(duva_data_type_t type);
using store_tag_fn = duva_status_t (*)(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       duva_data_type_t type);
using get_tag_fn = duva_status_t (*)(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     duva_data_type_t *type);
using code_in_fn = duva_status_t (*)(int32_t v, duva_data_type_t *type);
using pack_body_fn = duva_status_t (*)(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       const duva_value_t *v);
using unpack_body_fn = duva_status_t (*)(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         duva_value_t *v);

/* Where the versions' wire forms differ (see the list above), as
 * XX(type, field, v12, v20). */
// clang-format off
#define DUVA_OLDWIRE_FORMS(XX)                                                                     \
    XX(const char *, name, "duva12", "duva20")                                                     \
    XX(duva::bfrops::LazyTable *, types, &duva::oldwire::duva12_types,                             \
       &duva::oldwire::duva20_types)                                                               \
    XX(bool, info_directives, false, true)                                                         \
    XX(bool, app_cwd, false, true)                                                                 \
    XX(bool, kval_needs_value, true, false)                                                        \
    XX(size_t, kval_key_max, DUVA_MAX_KEYLEN, SIZE_MAX)                                            \
    XX(size_t, min_info_wire, 12, 14)                                                              \
    XX(duva_status_t, nomem, DUVA_ERR_OUT_OF_RESOURCE, DUVA_ERR_NOMEM)                             \
    XX(bool, rank_tagged, true, false)                                                             \
    XX(bool, value_type_tagged, false, true)                                                       \
    XX(bool, bool_as_held, true, false)                                                            \
    XX(bool, mismatch_verbose, true, false)                                                        \
    XX(bool, alloc_directive, false, true)                                                         \
    XX(value_xfer_fn, value_xfer, duva_value_xfer, duva20_bfrop_value_xfer)                        \
    XX(code_fn, travels, duva::v12::travels, duva::v20::travels)                                   \
    XX(narrow_fn, narrow, duva::bfrops::v12_narrow_width, duva::v20::narrow)                       \
    XX(store_tag_fn, store_tag, duva12_bfrop_store_data_type, duva20_bfrop_store_data_type)        \
    XX(get_tag_fn, get_tag, duva12_bfrop_get_data_type, duva20_bfrop_get_data_type)                \
    XX(code_fn, value_code_out, duva12_bfrop_wire_type, duva::v20::same_code)                      \
    XX(code_in_fn, value_code_in, duva::v12::value_code_in, duva::v20::value_code_in)              \
    XX(pack_body_fn, pack_value_body, duva12_bfrop_pack_value_body, duva20_bfrop_pack_value_body)  \
    XX(unpack_body_fn, unpack_value_body, duva12_bfrop_unpack_value_body,                          \
       duva20_bfrop_unpack_value_body)
// clang-format on
#define DUVA_OLDWIRE_FIELD_(type, field, v12, v20) type field;
#define DUVA_OLDWIRE_V12_COLUMN(type, field, v12, v20) .field = v12,
#define DUVA_OLDWIRE_V20_COLUMN(type, field, v12, v20) .field = v20,

struct WireForm {
    DUVA_OLDWIRE_FORMS(DUVA_OLDWIRE_FIELD_)
};
#undef DUVA_OLDWIRE_FIELD_

template <const WireForm &W> struct Codec {
    static constexpr const WireForm &form = W;
    static duva_pointer_array_t *table() { return W.types->get(); }

    /* The line for a described tag that does not match. */
    static void mismatch(duva_data_type_t got, duva_data_type_t want)
    {
        if constexpr (W.mismatch_verbose) {
            duva_output_verbose(1, duva_bfrops_base_output,
                                "DUVA bfrop:unpack: got type %d when expecting type %d", (int) got,
                                (int) want);
        } else {
            duva_output(0, "DUVA bfrop:unpack: got type %d when expecting type %d", (int) got,
                        (int) want);
        }
    }

    /* ---------------------------------------------------------------- */
    /* Writing                                                            */
    /* ---------------------------------------------------------------- */

    DUVA_NODISCARD static duva_status_t put_int32(duva_buffer_t *buffer, int32_t v)
    {
        return duva::oldwire::put_int32(buffer, v, W.name);
    }

    DUVA_NODISCARD static duva_status_t put_text(duva_buffer_t *buffer, const char *s, size_t max)
    {
        return duva::oldwire::put_text(buffer, s, max, W.name);
    }

    DUVA_NODISCARD static duva_status_t put_raw(duva_buffer_t *buffer, const void *bytes,
                                                size_t len)
    {
        if (0 == len) {
            return DUVA_SUCCESS;
        }
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_pack_byte * %d\n", W.name, (int) len);
        char *dst = duva_bfrop_buffer_extend(buffer, len);
        if (nullptr == dst) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        memcpy(dst, bytes, len);
        buffer->pack_ptr += len;
        buffer->bytes_used += len;
        return DUVA_SUCCESS;
    }

    /* n integers of the width of U in network order. */
    template <typename U>
    DUVA_NODISCARD static duva_status_t pack_be(duva_buffer_t *buffer, const void *src, int32_t n)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_pack_int%d * %d\n", W.name, (int) (8 * sizeof(U)), n);
        return put_be<U>(buffer, src, n);
    }

    /* Booleans as one byte each: 1 for true, or the byte as held. */
    DUVA_NODISCARD static duva_status_t pack_bool(duva_buffer_t *buffer, const void *src, int32_t n)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_pack_bool * %d\n", W.name, n);
        if constexpr (W.bool_as_held) {
            return put_be<uint8_t>(buffer, src, n);
        }
        if (n <= 0) {
            return DUVA_SUCCESS;
        }
        char *dst = duva_bfrop_buffer_extend(buffer, (size_t) n);
        if (nullptr == dst) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        const bool *in = static_cast<const bool *>(src);
        for (int32_t i = 0; i < n; i++) {
            dst[i] = in[i] ? 1 : 0;
        }
        buffer->pack_ptr += n;
        buffer->bytes_used += (size_t) n;
        return DUVA_SUCCESS;
    }

    /* A tagged width run: the tag naming the width, then the run through
     * the dispatcher (which writes the tag again in a described buffer). */
    DUVA_NODISCARD static duva_status_t pack_width_run(duva_pointer_array_t *regtypes,
                                                       duva_buffer_t *buffer, const void *src,
                                                       int32_t n, duva_data_type_t width)
    {
        duva_status_t rc = W.store_tag(regtypes, buffer, width);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        return pack_buffer(regtypes, buffer, src, n, width);
    }

    DUVA_NODISCARD static duva_status_t pack_one_int(duva_pointer_array_t *regtypes,
                                                     duva_buffer_t *buffer, int32_t v)
    {
        return pack_width_run(regtypes, buffer, &v, 1, DUVA_INT32);
    }

    DUVA_NODISCARD static duva_status_t pack_one_size(duva_pointer_array_t *regtypes,
                                                      duva_buffer_t *buffer, size_t v)
    {
        return pack_width_run(regtypes, buffer, &v, 1, DUVA_UINT64);
    }

    /* A size, then that many raw bytes. */
    DUVA_NODISCARD static duva_status_t
    pack_area(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *bytes, size_t size)
    {
        duva_status_t rc = pack_one_size(regtypes, buffer, size);
        return (DUVA_SUCCESS == rc) ? put_raw(buffer, bytes, size) : rc;
    }

    DUVA_NODISCARD static duva_status_t pack_buf(duva_pointer_array_t *regtypes,
                                                 duva_buffer_t *buffer, const void *src, int32_t n)
    {
        return each<duva_buffer_t>(src, n, [&](const duva_buffer_t &b) -> duva_status_t {
            return pack_area(regtypes, buffer, b.base_ptr, b.bytes_used);
        });
    }

    /* Byte objects and modex records: a missing area goes as size 0. */
    DUVA_NODISCARD static duva_status_t pack_bo(duva_pointer_array_t *regtypes,
                                                duva_buffer_t *buffer, const void *src, int32_t n)
    {
        return each<duva_byte_object_t>(src, n, [&](const duva_byte_object_t &bo) -> duva_status_t {
            return pack_area(regtypes, buffer, bo.bytes, (nullptr == bo.bytes) ? 0 : bo.size);
        });
    }

    DUVA_NODISCARD static duva_status_t
    pack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t n)
    {
        return each<duva_modex_data_t>(src, n, [&](const duva_modex_data_t &m) -> duva_status_t {
            return pack_area(regtypes, buffer, m.blob, (nullptr == m.blob) ? 0 : m.size);
        });
    }

    /* The entry: [T(INT32)] the count as int32, then the run. A failure is
     * reported here, once, as every other version's entry reports it (a
     * type the version cannot carry among them): the per-type writers only
     * pass their status up. DUVA_ERR_NOT_SUPPORTED is not: it is how these
     * versions decline a form they know but do not write (v12's records,
     * v20's data arrays of other than infos), which a caller asks for to
     * learn whether the version writes it and explains itself (start-up
     * refusing v12). */
    DUVA_NODISCARD static duva_status_t pack(duva_buffer_t *buffer, const void *src,
                                             int32_t num_vals, duva_data_type_t type)
    {
        if (nullptr == buffer || nullptr == src || num_vals < 0) {
            return DUVA_REPORTED(DUVA_ERR_BAD_PARAM);
        }
        duva_pointer_array_t *regtypes = table();
        duva_status_t rc = DUVA_SUCCESS;
        if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
            rc = W.store_tag(regtypes, buffer, DUVA_INT32);
        }
        if (DUVA_SUCCESS == rc) {
            rc = put_int32(buffer, num_vals);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_buffer(regtypes, buffer, src, num_vals, type);
        }
        return (DUVA_ERR_NOT_SUPPORTED == rc) ? rc : DUVA_REPORTED(rc);
    }

    /* The typed dispatcher: [T(code)] and the run through the table entry
     * of the code it travels as, widened where the wire form is wider. */
    DUVA_NODISCARD static duva_status_t pack_buffer(duva_pointer_array_t *regtypes,
                                                    duva_buffer_t *buffer, const void *src,
                                                    int32_t num_vals, duva_data_type_t type)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_pack_buffer( %p, %p, %lu, %d )\n", W.name, (void *) buffer,
                          src, (unsigned long) num_vals, (int) type);
        const duva_data_type_t travels = W.travels(type);
        if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
            duva_status_t rc = W.store_tag(regtypes, buffer, travels);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
        duva_bfrop_type_info_t *entry = duva_bfrops_base_lookup(regtypes, travels);
        if (nullptr == entry) {
            return DUVA_ERR_PACK_FAILURE;
        }
        const size_t narrow = W.narrow(type);
        if (0 == narrow || num_vals <= 0) {
            return entry->odti_pack_fn(regtypes, buffer, src, num_vals, travels);
        }
        /* Held in 8 or 16 bits, travels in 32: widen without sign. */
        auto *wide = static_cast<uint32_t *>(duva_malloc((size_t) num_vals * sizeof(uint32_t)));
        if (nullptr == wide) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        for (int32_t i = 0; i < num_vals; i++) {
            wide[i] = (1 == narrow) ? static_cast<const uint8_t *>(src)[i]
                                    : static_cast<const uint16_t *>(src)[i];
        }
        duva_status_t rc = entry->odti_pack_fn(regtypes, buffer, wide, num_vals, travels);
        free(wide);
        return rc;
    }

    DUVA_NODISCARD static duva_status_t pack_texts(duva_buffer_t *buffer, const void *src,
                                                   int32_t n)
    {
        return put_texts(buffer, src, n, W.name);
    }

    template <typename F>
    DUVA_NODISCARD static duva_status_t pack_floats(duva_buffer_t *buffer, const void *src,
                                                    int32_t n)
    {
        return put_floats<F>(buffer, src, n, W.name);
    }

    /* Each time of day as two int64: seconds, microseconds. */
    DUVA_NODISCARD static duva_status_t pack_timeval(duva_buffer_t *buffer, const void *src,
                                                     int32_t n)
    {
        const auto *tv = static_cast<const struct timeval *>(src);
        for (int32_t i = 0; i < n; i++) {
            int64_t pair[2] = {(int64_t) tv[i].tv_sec, (int64_t) tv[i].tv_usec};
            duva_status_t rc = pack_be<uint64_t>(buffer, pair, 2);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
        return DUVA_SUCCESS;
    }

    /* Runs a per-element writer over n records of type T. */
    template <typename T, typename Fn> static duva_status_t each(const void *src, int32_t n, Fn fn)
    {
        const T *items = static_cast<const T *>(src);
        for (int32_t i = 0; i < n; i++) {
            duva_status_t rc = fn(items[i]);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
        return DUVA_SUCCESS;
    }

    DUVA_NODISCARD static duva_status_t pack_rank(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer, duva_rank_t rank)
    {
        if constexpr (W.rank_tagged) {
            return pack_one_int(regtypes, buffer, (int32_t) rank);
        }
        return pack_be<uint32_t>(buffer, &rank, 1);
    }

    /* The type inside an info or pdata: a tagged int. */
    DUVA_NODISCARD static duva_status_t
    pack_value_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_data_type_t type)
    {
        return pack_one_int(regtypes, buffer, (int32_t) W.value_code_out(type));
    }

    /* The type of a value or key-value. */
    DUVA_NODISCARD static duva_status_t pack_value_tag(duva_pointer_array_t *regtypes,
                                                       duva_buffer_t *buffer, duva_data_type_t type)
    {
        if constexpr (W.value_type_tagged) {
            return W.store_tag(regtypes, buffer, type);
        }
        return pack_value_type(regtypes, buffer, type);
    }

    DUVA_NODISCARD static duva_status_t pack_proc(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer, const void *src, int32_t n)
    {
        return each<duva_proc_t>(src, n, [&](const duva_proc_t &p) -> duva_status_t {
            duva_status_t rc = put_text(buffer, p.nspace, DUVA_MAX_NSLEN);
            return (DUVA_SUCCESS == rc) ? pack_rank(regtypes, buffer, p.rank) : rc;
        });
    }

    /* The value type and payload of an info or pdata. */
    DUVA_NODISCARD static duva_status_t
    pack_typed_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const duva_value_t *v)
    {
        duva_status_t rc = pack_value_type(regtypes, buffer, v->type);
        return (DUVA_SUCCESS == rc) ? W.pack_value_body(regtypes, buffer, v) : rc;
    }

    DUVA_NODISCARD static duva_status_t
    pack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t n)
    {
        return each<duva_value_t>(src, n, [&](const duva_value_t &v) -> duva_status_t {
            duva_status_t rc = pack_value_tag(regtypes, buffer, v.type);
            return (DUVA_SUCCESS == rc) ? W.pack_value_body(regtypes, buffer, &v) : rc;
        });
    }

    DUVA_NODISCARD static duva_status_t pack_info(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer, const void *src, int32_t n)
    {
        return each<duva_info_t>(src, n, [&](const duva_info_t &info) -> duva_status_t {
            duva_status_t rc = put_text(buffer, info.key, DUVA_MAX_KEYLEN);
            if (W.info_directives && DUVA_SUCCESS == rc) {
                rc = pack_be<uint32_t>(buffer, &info.flags, 1);
            }
            return (DUVA_SUCCESS == rc) ? pack_typed_value(regtypes, buffer, &info.value) : rc;
        });
    }

    DUVA_NODISCARD static duva_status_t
    pack_pdata(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t n)
    {
        return each<duva_pdata_t>(src, n, [&](const duva_pdata_t &pd) -> duva_status_t {
            duva_status_t rc = pack_proc(regtypes, buffer, &pd.proc, 1);
            if (DUVA_SUCCESS == rc) {
                rc = put_text(buffer, pd.key, DUVA_MAX_KEYLEN);
            }
            return (DUVA_SUCCESS == rc) ? pack_typed_value(regtypes, buffer, &pd.value) : rc;
        });
    }

    DUVA_NODISCARD static duva_status_t pack_kval(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer, const void *src, int32_t n)
    {
        const duva_value_t empty = {};
        return each<duva_kval_t>(src, n, [&](const duva_kval_t &kv) -> duva_status_t {
            if (W.kval_needs_value && nullptr == kv.value) {
                return DUVA_ERR_BAD_PARAM;
            }
            const duva_value_t *v = (nullptr == kv.value) ? &empty : kv.value;
            duva_status_t rc = put_text(buffer, kv.key, W.kval_key_max);
            if (DUVA_SUCCESS == rc) {
                rc = pack_value_tag(regtypes, buffer, v->type);
            }
            return (DUVA_SUCCESS == rc) ? W.pack_value_body(regtypes, buffer, v) : rc;
        });
    }

    /* A count as a tagged int or a raw int32, then the texts. */
    DUVA_NODISCARD static duva_status_t pack_text_list(duva_pointer_array_t *regtypes,
                                                       duva_buffer_t *buffer, char *const *list,
                                                       bool tagged)
    {
        const int count = duva_argv_count(const_cast<char **>(list));
        duva_status_t rc =
            tagged ? pack_one_int(regtypes, buffer, count) : put_int32(buffer, count);
        for (int j = 0; DUVA_SUCCESS == rc && j < count; j++) {
            rc = put_text(buffer, list[j], SIZE_MAX);
        }
        return rc;
    }

    /* A size, then that many infos. */
    DUVA_NODISCARD static duva_status_t pack_infos(duva_pointer_array_t *regtypes,
                                                   duva_buffer_t *buffer, const duva_info_t *infos,
                                                   size_t n)
    {
        duva_status_t rc = pack_one_size(regtypes, buffer, n);
        return (DUVA_SUCCESS == rc && 0 < n) ? pack_info(regtypes, buffer, infos, (int32_t) n) : rc;
    }

    DUVA_NODISCARD static duva_status_t pack_app(duva_pointer_array_t *regtypes,
                                                 duva_buffer_t *buffer, const void *src, int32_t n)
    {
        return each<duva_app_t>(src, n, [&](const duva_app_t &a) -> duva_status_t {
            if (0 < a.ninfo && (nullptr == a.info || a.ninfo > INT32_MAX)) {
                return DUVA_ERR_BAD_PARAM;
            }
            duva_status_t rc = put_text(buffer, a.cmd, SIZE_MAX);
            if (DUVA_SUCCESS == rc) {
                rc = pack_text_list(regtypes, buffer, a.argv, true);
            }
            if (DUVA_SUCCESS == rc) {
                rc = pack_text_list(regtypes, buffer, a.env, false);
            }
            if (W.app_cwd && DUVA_SUCCESS == rc) {
                rc = put_text(buffer, a.cwd, SIZE_MAX);
            }
            if (DUVA_SUCCESS == rc) {
                rc = pack_one_int(regtypes, buffer, a.maxprocs);
            }
            return (DUVA_SUCCESS == rc) ? pack_infos(regtypes, buffer, a.info, a.ninfo) : rc;
        });
    }

    /* ---------------------------------------------------------------- */
    /* Reading                                                            */
    /* ---------------------------------------------------------------- */

    DUVA_NODISCARD static duva_status_t get_int32(duva_buffer_t *buffer, int32_t *v)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack_int32 * %d\n", W.name, 1);
        return get_be<uint32_t>(buffer, v, 1);
    }

    template <typename U>
    DUVA_NODISCARD static duva_status_t unpack_be(duva_buffer_t *buffer, void *dest,
                                                  const int32_t *n)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack_int%d * %d\n", W.name, (int) (8 * sizeof(U)), *n);
        return get_be<U>(buffer, dest, *n);
    }

    /* One text: none for a length of 0, else a new text the caller frees.
     * The sender always ends a text with its terminator; one without it is
     * refused rather than read past. */
    DUVA_NODISCARD static duva_status_t read_text(duva_buffer_t *buffer, char **text)
    {
        *text = nullptr;
        int32_t len = 0;
        duva_status_t rc = get_int32(buffer, &len);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (len < 0) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        if (0 == len) {
            return DUVA_SUCCESS;
        }
        if (duva_bfrop_buffer_remaining(buffer) < (size_t) len) {
            return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
        }
        if ('\0' != buffer->unpack_ptr[len - 1]) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack_byte * %d\n", W.name, len);
        char *s = static_cast<char *>(duva_malloc((size_t) len));
        if (nullptr == s) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        memcpy(s, buffer->unpack_ptr, (size_t) len);
        buffer->unpack_ptr += len;
        *text = s;
        return DUVA_SUCCESS;
    }

    /* A text that must be there, bounded into a fixed field of max + 1
     * bytes. */
    DUVA_NODISCARD static duva_status_t read_bounded(duva_buffer_t *buffer, char *field, size_t max)
    {
        char *text = nullptr;
        duva_status_t rc = read_text(buffer, &text);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (nullptr == text) {
            return DUVA_ERROR;
        }
        size_t len = strnlen(text, max);
        memcpy(field, text, len);
        field[len] = '\0';
        free(text);
        return DUVA_SUCCESS;
    }

    /* Integers whose sender states the width: the width tag, then the run
     * in the own width (through the dispatcher, which checks a described
     * tag) or in another fixed width converted to dest_width bytes. */
    DUVA_NODISCARD static duva_status_t read_width(duva_pointer_array_t *regtypes,
                                                   duva_buffer_t *buffer, void *dest,
                                                   int32_t *num_vals, duva_data_type_t own,
                                                   size_t dest_width)
    {
        duva_data_type_t tag = DUVA_UNDEF;
        duva_status_t rc = W.get_tag(regtypes, buffer, &tag);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (own == tag) {
            return unpack_buffer(regtypes, buffer, dest, num_vals, own);
        }
        return read_other_width(regtypes, buffer, dest, num_vals, tag, dest_width);
    }

    DUVA_NODISCARD static duva_status_t get_one_int(duva_pointer_array_t *regtypes,
                                                    duva_buffer_t *buffer, int32_t *v)
    {
        int32_t one = 1;
        return read_width(regtypes, buffer, v, &one, DUVA_INT32, sizeof(int32_t));
    }

    DUVA_NODISCARD static duva_status_t get_one_size(duva_pointer_array_t *regtypes,
                                                     duva_buffer_t *buffer, size_t *v)
    {
        int32_t one = 1;
        return read_width(regtypes, buffer, v, &one, DUVA_UINT64, sizeof(size_t));
    }

    /* The entry: [T(INT32)], the stored count, then the run; a failure is
     * reported here, once, and leaves *num_vals 0. */
    DUVA_NODISCARD static duva_status_t unpack(duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                               duva_data_type_t type)
    {
        if (nullptr == buffer || nullptr == dest || nullptr == num_vals) {
            return DUVA_REPORTED(DUVA_ERR_BAD_PARAM);
        }
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: for type %d", W.name, (int) type);
        if (*num_vals <= 0) {
            DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: inadequate space ( %p, %p, %lu, %d )\n", W.name,
                              (void *) buffer, dest, (unsigned long) *num_vals, (int) type);
            return DUVA_REPORTED(DUVA_ERR_UNPACK_INADEQUATE_SPACE);
        }
        int32_t n = 0;
        duva_status_t rc = read_count(buffer, &n);
        if (DUVA_SUCCESS == rc) {
            DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: found %d values for %d provided storage",
                              W.name, n, *num_vals);
        }
        duva_status_t result = DUVA_SUCCESS;
        if (DUVA_SUCCESS == rc && n > *num_vals) {
            n = *num_vals;
            result = DUVA_ERR_UNPACK_INADEQUATE_SPACE;
        } else if (DUVA_SUCCESS == rc) {
            *num_vals = n;
        }
        if (DUVA_SUCCESS == rc) {
            rc = unpack_buffer(table(), buffer, dest, &n, type);
        }
        if (DUVA_SUCCESS != rc) {
            *num_vals = 0;
            /* The end of the data is how a reader learns that a message is
             * done, and a tag mismatch has printed its own line: neither is
             * reported again here. */
            if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc || DUVA_ERR_PACK_MISMATCH == rc) {
                return rc;
            }
            return DUVA_REPORTED(rc);
        }
        return result;
    }

    /* The count in front of a run: [T(INT32)] and a non-negative int32. */
    DUVA_NODISCARD static duva_status_t read_count(duva_buffer_t *buffer, int32_t *n)
    {
        if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
            duva_data_type_t tag = DUVA_UNDEF;
            duva_status_t rc = W.get_tag(table(), buffer, &tag);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            if (DUVA_INT32 != tag) {
                return DUVA_ERR_UNPACK_FAILURE;
            }
        }
        duva_status_t rc = get_int32(buffer, n);
        if (DUVA_SUCCESS == rc && *n < 0) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        return rc;
    }

    /* The typed dispatcher: checks a described tag, then reads through the
     * table entry of the code the type travels as, narrowing what arrives
     * wider than it is held. */
    DUVA_NODISCARD static duva_status_t unpack_buffer(duva_pointer_array_t *regtypes,
                                                      duva_buffer_t *buffer, void *dest,
                                                      int32_t *num_vals, duva_data_type_t type)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack_buffer( %p, %p, %lu, %d )\n", W.name,
                          (void *) buffer, dest, (unsigned long) *num_vals, (int) type);
        const duva_data_type_t travels = W.travels(type);
        if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
            duva_data_type_t tag = DUVA_UNDEF;
            duva_status_t rc = W.get_tag(regtypes, buffer, &tag);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            if (tag != travels) {
                mismatch(tag, travels);
                return DUVA_ERR_PACK_MISMATCH;
            }
        }
        duva_bfrop_type_info_t *entry = duva_bfrops_base_lookup(regtypes, travels);
        if (nullptr == entry) {
            return DUVA_ERR_UNKNOWN_DATA_TYPE;
        }
        const size_t narrow = W.narrow(type);
        if (0 == narrow || *num_vals <= 0) {
            return entry->odti_unpack_fn(regtypes, buffer, dest, num_vals, travels);
        }
        return unpack_narrowed(regtypes, buffer, dest, num_vals, entry, narrow);
    }

    /* Arrives in 32 bits, held in 8 or 16: the low bits are kept. */
    DUVA_NODISCARD static duva_status_t
    unpack_narrowed(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                    int32_t *num_vals, duva_bfrop_type_info_t *entry, size_t narrow)
    {
        const int32_t n = *num_vals;
        if (duva_bfrop_buffer_too_small(buffer, (size_t) n * 4)) {
            return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
        }
        auto *wide = static_cast<uint32_t *>(duva_calloc((size_t) n, sizeof(uint32_t)));
        if (nullptr == wide) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        duva_status_t rc =
            entry->odti_unpack_fn(regtypes, buffer, wide, num_vals, entry->odti_type);
        for (int32_t i = 0; DUVA_SUCCESS == rc && i < n; i++) {
            if (1 == narrow) {
                static_cast<uint8_t *>(dest)[i] = (uint8_t) wide[i];
            } else {
                static_cast<uint16_t *>(dest)[i] = (uint16_t) wide[i];
            }
        }
        free(wide);
        return rc;
    }

    DUVA_NODISCARD static duva_status_t unpack_bool(duva_buffer_t *buffer, void *dest,
                                                    const int32_t *n)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack_bool * %d\n", W.name, *n);
        return get_bools(buffer, dest, *n);
    }

    DUVA_NODISCARD static duva_status_t unpack_timeval(duva_buffer_t *buffer, void *dest,
                                                       const int32_t *num_vals)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack_timeval * %d\n", W.name, *num_vals);
        const int32_t n = *num_vals;
        if (n <= 0) {
            return DUVA_SUCCESS;
        }
        if (duva_bfrop_buffer_too_small(buffer, (size_t) n * 16)) {
            return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
        }
        auto *tv = static_cast<struct timeval *>(dest);
        for (int32_t i = 0; i < n; i++) {
            int64_t pair[2] = {0, 0};
            (void) get_be<uint64_t>(buffer, pair, 2);
            tv[i].tv_sec = (time_t) pair[0];
            tv[i].tv_usec = (suseconds_t) pair[1];
        }
        return DUVA_SUCCESS;
    }

    DUVA_NODISCARD static duva_status_t unpack_texts(duva_buffer_t *buffer, void *dest,
                                                     const int32_t *n)
    {
        char **s = static_cast<char **>(dest);
        for (int32_t i = 0; i < *n; i++) {
            duva_status_t rc = read_text(buffer, &s[i]);
            if (DUVA_SUCCESS != rc) {
                release_items(DUVA_STRING, s, (size_t) i);
                return rc;
            }
        }
        return DUVA_SUCCESS;
    }

    /* Floating-point values, each sent as its "%f" text. */
    template <typename F>
    DUVA_NODISCARD static duva_status_t unpack_floats(duva_buffer_t *buffer, void *dest,
                                                      const int32_t *num_vals)
    {
        const int32_t n = *num_vals;
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack_%s * %d\n", W.name,
                          (sizeof(F) == sizeof(float)) ? "float" : "double", n);
        if (n <= 0) {
            return DUVA_SUCCESS;
        }
        if (duva_bfrop_buffer_too_small(buffer, (size_t) n * sizeof(F))) {
            return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
        }
        F *out = static_cast<F *>(dest);
        for (int32_t i = 0; i < n; i++) {
            char *text = nullptr;
            duva_status_t rc = read_text(buffer, &text);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            if (nullptr != text) {
                if constexpr (sizeof(F) == sizeof(float)) {
                    out[i] = strtof(text, nullptr);
                } else {
                    out[i] = strtod(text, nullptr);
                }
                free(text);
            }
        }
        return DUVA_SUCCESS;
    }

    DUVA_NODISCARD static duva_status_t unpack_buf(duva_pointer_array_t *regtypes,
                                                   duva_buffer_t *buffer, void *dest, int32_t *n)
    {
        return unpack_buffers(regtypes, buffer, dest, n, get_one_size, W.name);
    }

    DUVA_NODISCARD static duva_status_t unpack_bo(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer, void *dest, int32_t *n)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: %d byte_object", W.name, *n);
        return unpack_byte_objects(regtypes, buffer, dest, n, get_one_size, W.name);
    }

    DUVA_NODISCARD static duva_status_t unpack_modex(duva_pointer_array_t *regtypes,
                                                     duva_buffer_t *buffer, void *dest, int32_t *n)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: %d modex", W.name, *n);
        return duva::oldwire::unpack_modex(regtypes, buffer, dest, n, get_one_size, W.name);
    }

    /* Runs a per-element reader over n records of type T, each cleared
     * first; on failure every element read so far, the failing one
     * included, is released and the status is given back. */
    template <typename T, typename Fn>
    DUVA_NODISCARD static duva_status_t each_into(void *dest, const int32_t *n,
                                                  duva_data_type_t type, Fn fn)
    {
        T *items = static_cast<T *>(dest);
        for (int32_t i = 0; i < *n; i++) {
            duva_status_t rc = fn(items[i]);
            if (DUVA_SUCCESS != rc) {
                release_items(type, items, (size_t) i + 1);
                return rc;
            }
        }
        return DUVA_SUCCESS;
    }

    DUVA_NODISCARD static duva_status_t unpack_rank(duva_pointer_array_t *regtypes,
                                                    duva_buffer_t *buffer, duva_rank_t *rank)
    {
        if constexpr (!W.rank_tagged) {
            int32_t one = 1;
            return unpack_be<uint32_t>(buffer, rank, &one);
        }
        int32_t v = 0;
        duva_status_t rc = get_one_int(regtypes, buffer, &v);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        /* The special ranks of a tagged int are 31-bit. */
        if (0x7FFFFFFF == v) {
            *rank = DUVA_RANK_UNDEF;
        } else if (0x7FFFFFFE == v) {
            *rank = DUVA_RANK_WILDCARD;
        } else {
            *rank = (duva_rank_t) v;
        }
        return DUVA_SUCCESS;
    }

    DUVA_NODISCARD static duva_status_t
    unpack_value_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_data_type_t *type)
    {
        int32_t v = 0;
        duva_status_t rc = get_one_int(regtypes, buffer, &v);
        return (DUVA_SUCCESS == rc) ? W.value_code_in(v, type) : rc;
    }

    DUVA_NODISCARD static duva_status_t
    unpack_value_tag(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_data_type_t *type)
    {
        if constexpr (W.value_type_tagged) {
            return W.get_tag(regtypes, buffer, type);
        }
        return unpack_value_type(regtypes, buffer, type);
    }

    /* each_into over elements cleared first, with the debug line naming
     * what is read. */
    template <typename T, typename Fn>
    DUVA_NODISCARD static duva_status_t each_cleared(void *dest, const int32_t *n,
                                                     duva_data_type_t type, const char *what, Fn fn)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: %d %s", W.name, *n, what);
        return each_into<T>(dest, n, type, [&](T &item) -> duva_status_t {
            memset(&item, 0, sizeof(item));
            return fn(item);
        });
    }

    DUVA_NODISCARD static duva_status_t unpack_proc(duva_pointer_array_t *regtypes,
                                                    duva_buffer_t *buffer, void *dest, int32_t *n)
    {
        return each_cleared<duva_proc_t>(dest, n, DUVA_PROC, "procs", [&](duva_proc_t &p) {
            duva_status_t rc = read_bounded(buffer, p.nspace, DUVA_MAX_NSLEN);
            return (DUVA_SUCCESS == rc) ? unpack_rank(regtypes, buffer, &p.rank) : rc;
        });
    }

    /* The value type and payload of an info or pdata. */
    DUVA_NODISCARD static duva_status_t unpack_typed_value(duva_pointer_array_t *regtypes,
                                                           duva_buffer_t *buffer, duva_value_t *v,
                                                           const char *what)
    {
        duva_status_t rc = unpack_value_type(regtypes, buffer, &v->type);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: %s type %d", W.name, what, (int) v->type);
        return W.unpack_value_body(regtypes, buffer, v);
    }

    DUVA_NODISCARD static duva_status_t unpack_value(duva_pointer_array_t *regtypes,
                                                     duva_buffer_t *buffer, void *dest, int32_t *n)
    {
        return each_into<duva_value_t>(dest, n, DUVA_VALUE, [&](duva_value_t &v) -> duva_status_t {
            memset(&v, 0, sizeof(v));
            duva_status_t rc = unpack_value_tag(regtypes, buffer, &v.type);
            return (DUVA_SUCCESS == rc) ? W.unpack_value_body(regtypes, buffer, &v) : rc;
        });
    }

    /* Infos: key, [directives], value type and payload. Where the
     * directives do not travel the element keeps its own. */
    DUVA_NODISCARD static duva_status_t unpack_info(duva_pointer_array_t *regtypes,
                                                    duva_buffer_t *buffer, void *dest, int32_t *n)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: %d info", W.name, *n);
        return each_into<duva_info_t>(dest, n, DUVA_INFO, [&](duva_info_t &info) -> duva_status_t {
            memset(info.key, 0, sizeof(info.key));
            memset(&info.value, 0, sizeof(info.value));
            duva_status_t rc = read_bounded(buffer, info.key, DUVA_MAX_KEYLEN);
            if (W.info_directives && DUVA_SUCCESS == rc) {
                rc = get_be<uint32_t>(buffer, &info.flags, 1);
            }
            return (DUVA_SUCCESS == rc) ? unpack_typed_value(regtypes, buffer, &info.value, "info")
                                        : rc;
        });
    }

    DUVA_NODISCARD static duva_status_t unpack_pdata(duva_pointer_array_t *regtypes,
                                                     duva_buffer_t *buffer, void *dest, int32_t *n)
    {
        return each_cleared<duva_pdata_t>(dest, n, DUVA_PDATA, "pdata", [&](duva_pdata_t &pd) {
            int32_t one = 1;
            duva_status_t rc = unpack_proc(regtypes, buffer, &pd.proc, &one);
            if (DUVA_SUCCESS == rc) {
                rc = read_bounded(buffer, pd.key, DUVA_MAX_KEYLEN);
            }
            return (DUVA_SUCCESS == rc) ? unpack_typed_value(regtypes, buffer, &pd.value, "pdata")
                                        : rc;
        });
    }

    DUVA_NODISCARD static duva_status_t unpack_kval(duva_pointer_array_t *regtypes,
                                                    duva_buffer_t *buffer, void *dest, int32_t *n)
    {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: %d kvals", W.name, *n);
        return each_into<duva_kval_t>(dest, n, DUVA_KVAL, [&](duva_kval_t &kv) -> duva_status_t {
            DUVA_CONSTRUCT(&kv, duva_kval_t);
            duva_status_t rc = read_text(buffer, &kv.key);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            kv.value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
            if (nullptr == kv.value) {
                return DUVA_ERR_OUT_OF_RESOURCE;
            }
            rc = unpack_value_tag(regtypes, buffer, &kv.value->type);
            return (DUVA_SUCCESS == rc) ? W.unpack_value_body(regtypes, buffer, kv.value) : rc;
        });
    }

    /* count texts appended one by one to a NULL-terminated list; a missing
     * text is refused. */
    DUVA_NODISCARD static duva_status_t read_text_list(duva_buffer_t *buffer, int64_t count,
                                                       char ***list)
    {
        duva_status_t rc = check_count(buffer, count, 4);
        for (int64_t j = 0; DUVA_SUCCESS == rc && j < count; j++) {
            char *text = nullptr;
            rc = read_text(buffer, &text);
            if (DUVA_SUCCESS == rc) {
                rc = (nullptr == text) ? DUVA_ERROR : duva_argv_append_nosize(list, text);
            }
            free(text);
        }
        return rc;
    }

    /* A count announced by a peer for elements of at least min_size bytes:
     * DUVA_ERR_UNPACK_FAILURE when it is negative or more than the unread bytes can hold. */
    DUVA_NODISCARD static duva_status_t check_count(const duva_buffer_t *buffer, int64_t count,
                                                    size_t min_size)
    {
        if (count < 0 || (uint64_t) count > duva_bfrop_buffer_remaining(buffer) / min_size) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        return DUVA_SUCCESS;
    }

    /* n infos announced by the peer into a new zeroed array, the last one
     * marked as the end when mark_end is set; none for 0. */
    DUVA_NODISCARD static duva_status_t read_infos(duva_pointer_array_t *regtypes,
                                                   duva_buffer_t *buffer, size_t n,
                                                   duva_info_t **infos, bool mark_end)
    {
        *infos = nullptr;
        if (0 == n) {
            return DUVA_SUCCESS;
        }
        if (n > INT32_MAX) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        duva_status_t rc = check_count(buffer, (int64_t) n, W.min_info_wire);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        auto *a = static_cast<duva_info_t *>(duva_calloc(n, sizeof(duva_info_t)));
        if (nullptr == a) {
            return W.nomem;
        }
        if (mark_end) {
            a[n - 1].flags = DUVA_INFO_ARRAY_END;
        }
        int32_t m = (int32_t) n;
        rc = unpack_info(regtypes, buffer, a, &m);
        if (DUVA_SUCCESS != rc) {
            free(a);
            return rc;
        }
        *infos = a;
        return DUVA_SUCCESS;
    }

    /* A size, then that many infos marked at their end. */
    DUVA_NODISCARD static duva_status_t read_sized_infos(duva_pointer_array_t *regtypes,
                                                         duva_buffer_t *buffer, duva_info_t **infos,
                                                         size_t *ninfo, bool mark_end)
    {
        size_t n = 0;
        duva_status_t rc = get_one_size(regtypes, buffer, &n);
        if (DUVA_SUCCESS == rc) {
            rc = read_infos(regtypes, buffer, n, infos, mark_end);
            *ninfo = (nullptr == *infos) ? 0 : n;
        }
        return rc;
    }

    DUVA_NODISCARD static duva_status_t unpack_app_fields(duva_pointer_array_t *regtypes,
                                                          duva_buffer_t *buffer, duva_app_t &a)
    {
        int32_t argc = 0, envc = 0;
        duva_status_t rc = read_text(buffer, &a.cmd);
        if (DUVA_SUCCESS == rc) {
            rc = get_one_int(regtypes, buffer, &argc);
        }
        if (DUVA_SUCCESS == rc) {
            rc = read_text_list(buffer, argc, &a.argv);
        }
        if (DUVA_SUCCESS == rc) {
            rc = get_int32(buffer, &envc);
        }
        if (DUVA_SUCCESS == rc) {
            rc = read_text_list(buffer, envc, &a.env);
        }
        if (W.app_cwd && DUVA_SUCCESS == rc) {
            rc = read_text(buffer, &a.cwd);
        }
        if (DUVA_SUCCESS == rc) {
            rc = get_one_int(regtypes, buffer, &a.maxprocs);
        }
        if (DUVA_SUCCESS == rc) {
            rc = read_sized_infos(regtypes, buffer, &a.info, &a.ninfo, true);
        }
        return rc;
    }

    DUVA_NODISCARD static duva_status_t unpack_app(duva_pointer_array_t *regtypes,
                                                   duva_buffer_t *buffer, void *dest, int32_t *n)
    {
        return each_cleared<duva_app_t>(dest, n, DUVA_APP, "apps", [&](duva_app_t &a) {
            return unpack_app_fields(regtypes, buffer, a);
        });
    }

    /* A value that holds an info array: as a data array of one info
     * array. */
    DUVA_NODISCARD static duva_status_t
    unpack_info_array_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_value_t *v)
    {
        auto *d = static_cast<duva_data_array_t *>(duva_calloc(1, sizeof(duva_data_array_t)));
        auto *a = static_cast<duva_info_array_t *>(duva_calloc(1, sizeof(duva_info_array_t)));
        if (nullptr == d || nullptr == a) {
            free(d);
            free(a);
            return W.nomem;
        }
        int32_t one = 1;
        duva_status_t rc = unpack_buffer(regtypes, buffer, a, &one, DUVA_INFO_ARRAY);
        if (DUVA_SUCCESS != rc) {
            free(a);
            free(d);
            return rc;
        }
        d->type = DUVA_INFO_ARRAY;
        d->size = 1;
        d->array = a;
        v->data.darray = d;
        return DUVA_SUCCESS;
    }
};

} // namespace duva::oldwire

/* The per-type entry points of a module, each one line forwarding to its
 * codec. P is the module prefix (duva12, duva20), C the codec type. */
#define DUVA_OLDWIRE_PACK_ENTRY(P, kind, body)                                                     \
    duva_status_t P##_bfrop_pack_##kind(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,     \
                                        const void *src, int32_t num_vals,                         \
                                        duva_data_type_t type) noexcept                            \
    {                                                                                              \
        (void) regtypes;                                                                           \
        (void) type;                                                                               \
        return body;                                                                               \
    }
#define DUVA_OLDWIRE_UNPACK_ENTRY(P, kind, body)                                                   \
    duva_status_t P##_bfrop_unpack_##kind(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,   \
                                          void *dest, int32_t *num_vals,                           \
                                          duva_data_type_t type) noexcept                          \
    {                                                                                              \
        (void) regtypes;                                                                           \
        (void) type;                                                                               \
        return body;                                                                               \
    }
/* The unpacker of records of type T (code, named what in the debug line):
 * each is cleared, then read(regtypes, buffer, record) fills it. */
#define DUVA_OLDWIRE_RECORD_UNPACK_ENTRY(P, C, kind, T, code, what, read)                          \
    DUVA_OLDWIRE_UNPACK_ENTRY(P, kind,                                                             \
                              C::template each_cleared<T>(dest, num_vals, code, what, [&](T &r) {  \
                                  return read(regtypes, buffer, r);                                \
                              }))

/* A per-type copy routine whose result is body. */
#define DUVA_OLDWIRE_COPY_ENTRY(P, kind, body)                                                     \
    duva_status_t P##_bfrop_copy_##kind(void **dest, const void *src, duva_data_type_t) noexcept   \
    {                                                                                              \
        return body;                                                                               \
    }

/* The copy routines both versions make alike, over C's form. A shortage of
 * memory for a record (and, for modex data and byte objects, for their
 * bytes) is reported as out of resource, as both versions always have. */
#define DUVA_OLDWIRE_COPY_ENTRIES(P, C)                                                            \
    duva_status_t P##_bfrop_std_copy(void **dest, const void *src, duva_data_type_t type) noexcept \
    {                                                                                              \
        return duva::oldwire::copy_cell(dest, src, type, C::form.alloc_directive);                 \
    }                                                                                              \
    DUVA_OLDWIRE_COPY_ENTRY(P, string, duva::oldwire::copy_text(dest, src))                        \
    DUVA_OLDWIRE_COPY_ENTRY(                                                                       \
        P, value, duva::oldwire::copy_value(dest, src, C::form.value_xfer, duva_value_destruct))   \
    DUVA_OLDWIRE_COPY_ENTRY(P, info, duva::oldwire::copy_info(dest, src, C::form.value_xfer))      \
    DUVA_OLDWIRE_COPY_ENTRY(P, buf,                                                                \
                            duva::oldwire::copy_buffer(dest, src, duva_bfrops_base_copy_payload))  \
    DUVA_OLDWIRE_COPY_ENTRY(                                                                       \
        P, kval, duva::oldwire::copy_kval(dest, src, C::form.value_xfer, duva_value_destruct))     \
    DUVA_OLDWIRE_COPY_ENTRY(                                                                       \
        P, array, duva::oldwire::copy_info_array(dest, src, C::form.value_xfer, C::form.nomem))    \
    DUVA_OLDWIRE_COPY_ENTRY(                                                                       \
        P, proc, duva::bfrops::copy_alloc(dest, src, DUVA_PROC, DUVA_ERR_OUT_OF_RESOURCE))         \
    DUVA_OLDWIRE_COPY_ENTRY(                                                                       \
        P, modex, duva::bfrops::copy_alloc_as(dest, src, DUVA_MODEX, DUVA_ERR_OUT_OF_RESOURCE))    \
    DUVA_OLDWIRE_COPY_ENTRY(                                                                       \
        P, bo, duva::bfrops::copy_alloc_as(dest, src, DUVA_BYTE_OBJECT, DUVA_ERR_OUT_OF_RESOURCE))

/* The type table duva::oldwire::P##_types of the version whose component
 * record is COMPONENT, filled from its registration rows on first use.
 * Outside any extern "C" block. */
#define DUVA_OLDWIRE_TYPE_TABLE(P, COMPONENT, rows)                                                \
    constinit duva::bfrops::LazyTable duva::oldwire::P##_types(                                    \
        &COMPONENT.types, [](duva_pointer_array_t *table) {                                        \
            return duva::oldwire::register_types(table, rows, std::size(rows));                    \
        })

/* The module slots that work on the module's table C::table(), armed by
 * its init and filled on first use. */
#define DUVA_OLDWIRE_TABLE_ENTRIES(P, C, rows)                                                     \
    duva_status_t P##_bfrop_init(void) noexcept                                                    \
    {                                                                                              \
        return C::form.types->arm();                                                               \
    }                                                                                              \
    void P##_bfrop_finalize(void) noexcept                                                         \
    {                                                                                              \
        C::form.types->release();                                                                  \
    }                                                                                              \
    const char *P##_bfrop_data_type_string(duva_data_type_t type) noexcept                         \
    {                                                                                              \
        return duva::oldwire::type_name(C::table(), type);                                         \
    }                                                                                              \
    /* Every registered type has a copy function, so the base copy entry                           \
     * over the table is the module's copy entry; the payload copy is the                          \
     * base one byte for byte. */                                                                  \
    duva_status_t P##_bfrop_copy(void **dest, const void *src, duva_data_type_t type) noexcept     \
    {                                                                                              \
        return duva_bfrops_base_copy(C::table(), dest, src, type);                                 \
    }                                                                                              \
    duva_status_t P##_bfrop_copy_payload(duva_buffer_t *dest, duva_buffer_t *src) noexcept         \
    {                                                                                              \
        return duva_bfrops_base_copy_payload(dest, src);                                           \
    }                                                                                              \
    duva_status_t P##_bfrop_print(char **output, const char *prefix, const void *src,              \
                                  duva_data_type_t type) noexcept                                  \
    {                                                                                              \
        return duva::oldwire::print_entry(C::table(), output, prefix, src, type);                  \
    }                                                                                              \
    duva_value_cmp_t P##_bfrop_value_cmp(duva_value_t *p1, duva_value_t *p2) noexcept              \
    {                                                                                              \
        return duva::oldwire::value_cmp(p1, p2);                                                   \
    }

/* A per-type printer whose text is body. */
#define DUVA_OLDWIRE_PRINT_ENTRY(P, kind, body)                                                    \
    duva_status_t P##_bfrop_print_##kind(char **output, const char *prefix, const void *src,       \
                                         duva_data_type_t) noexcept                                \
    {                                                                                              \
        return body;                                                                               \
    }
/* The printer of a plain form (see DUVA_OLDWIRE_PLAIN_PRINTS). */
#define DUVA_OLDWIRE_PLAIN_PRINT_ENTRY(P, kind, code, name)                                        \
    DUVA_OLDWIRE_PRINT_ENTRY(P, kind, duva::oldwire::print_plain(output, prefix, src, code, name))

/* The module's pack and unpack entries and typed dispatchers. */
#define DUVA_OLDWIRE_ENTRIES(P, C)                                                                 \
    duva_status_t P##_bfrop_pack(duva_buffer_t *buffer, const void *src, int32_t num_vals,         \
                                 duva_data_type_t type) noexcept                                   \
    {                                                                                              \
        return C::pack(buffer, src, num_vals, type);                                               \
    }                                                                                              \
    duva_status_t P##_bfrop_unpack(duva_buffer_t *buffer, void *dest, int32_t *num_vals,           \
                                   duva_data_type_t type) noexcept                                 \
    {                                                                                              \
        return C::unpack(buffer, dest, num_vals, type);                                            \
    }                                                                                              \
    DUVA_OLDWIRE_PACK_ENTRY(P, buffer, C::pack_buffer(regtypes, buffer, src, num_vals, type))      \
    DUVA_OLDWIRE_UNPACK_ENTRY(P, buffer, C::unpack_buffer(regtypes, buffer, dest, num_vals, type))

/* The kinds both versions carry the same way, as (kind, pack, unpack): the
 * runs, and the records whose codec routines carry the kind's name. */
#define DUVA_OLDWIRE_RUN_(XX, C, kind, U)                                                          \
    XX(kind, C::template pack_be<U>(buffer, src, num_vals),                                        \
       C::template unpack_be<U>(buffer, dest, num_vals))
#define DUVA_OLDWIRE_WIDTH_(XX, C, kind, WIDTH, CTYPE)                                             \
    XX(kind, C::pack_width_run(regtypes, buffer, src, num_vals, WIDTH),                            \
       C::read_width(regtypes, buffer, dest, num_vals, WIDTH, sizeof(CTYPE)))
#define DUVA_OLDWIRE_RECORD_(XX, C, kind)                                                          \
    XX(kind, C::pack_##kind(regtypes, buffer, src, num_vals),                                      \
       C::unpack_##kind(regtypes, buffer, dest, num_vals))
#define DUVA_OLDWIRE_COMMON_KINDS(XX, C)                                                           \
    XX(bool, C::pack_bool(buffer, src, num_vals), C::unpack_bool(buffer, dest, num_vals))          \
    XX(string, C::pack_texts(buffer, src, num_vals), C::unpack_texts(buffer, dest, num_vals))      \
    XX(float, C::template pack_floats<float>(buffer, src, num_vals),                               \
       C::template unpack_floats<float>(buffer, dest, num_vals))                                   \
    XX(double, C::template pack_floats<double>(buffer, src, num_vals),                             \
       C::template unpack_floats<double>(buffer, dest, num_vals))                                  \
    XX(timeval, C::pack_timeval(buffer, src, num_vals), C::unpack_timeval(buffer, dest, num_vals)) \
    DUVA_OLDWIRE_RUN_(XX, C, byte, uint8_t)                                                        \
    DUVA_OLDWIRE_RUN_(XX, C, int16, uint16_t)                                                      \
    DUVA_OLDWIRE_RUN_(XX, C, int32, uint32_t)                                                      \
    DUVA_OLDWIRE_RUN_(XX, C, int64, uint64_t)                                                      \
    DUVA_OLDWIRE_RUN_(XX, C, time, uint64_t)                                                       \
    DUVA_OLDWIRE_WIDTH_(XX, C, int, DUVA_INT32, int)                                               \
    DUVA_OLDWIRE_WIDTH_(XX, C, sizet, DUVA_UINT64, size_t)                                         \
    DUVA_OLDWIRE_WIDTH_(XX, C, pid, DUVA_UINT32, pid_t)                                            \
    DUVA_OLDWIRE_RECORD_(XX, C, value)                                                             \
    DUVA_OLDWIRE_RECORD_(XX, C, proc)                                                              \
    DUVA_OLDWIRE_RECORD_(XX, C, app)                                                               \
    DUVA_OLDWIRE_RECORD_(XX, C, info)                                                              \
    DUVA_OLDWIRE_RECORD_(XX, C, pdata)                                                             \
    DUVA_OLDWIRE_RECORD_(XX, C, kval)                                                              \
    DUVA_OLDWIRE_RECORD_(XX, C, buf)                                                               \
    DUVA_OLDWIRE_RECORD_(XX, C, bo)                                                                \
    DUVA_OLDWIRE_RECORD_(XX, C, modex)

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_CODEC_H */
