/*
 * The "v20" module: its table, type registration, type tags, value routines,
 * the copy entry and the payload copy, and the helpers its other source files
 * share.
 */
#include "util/alloc_seam.h"
#include "mca/bfrops/v20/bfrops_v20.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>

#include "mca/bfrops/base/bfrops_base_print.h"
#include "mca/bfrops/base/bfrops_base_oldwire_value.h"
#include "mca/bfrops/v20/bfrops_v20_internal.h"
#include "util/argv.h"
#include "util/output.h"

using duva::oldwire::release_items;
using duva::v20::bounded_copy;
using duva::v20::Codec;
using duva::v20::mem_size;

extern "C" {

// The entries are positional, so their order has to match the fields of duva_bfrops_module_t.
// Swapping two slots whose function types agree would compile and then misroute calls.
duva_bfrops_module_t duva_bfrops_duva20_module = {
    "v20",
    duva20_bfrop_init,
    duva20_bfrop_finalize,
    duva20_bfrop_pack,
    duva20_bfrop_unpack,
    duva20_bfrop_copy,
    duva20_bfrop_print,
    duva20_bfrop_copy_payload,
    duva20_bfrop_value_xfer,
    duva20_bfrop_value_load,
    duva20_bfrop_value_unload,
    duva20_bfrop_value_cmp,
    duva20_bfrop_data_type_string,
};

} // extern "C"

namespace
{

// Expands to the pack, unpack, copy and print entries of one row. The wire routine and the printer
// are named separately because types of the same width share an encoding but not a text form:
// KIND_(int32, STD_, uint32) gives DUVA_UINT32 the int32 packer and unpacker with the uint32
// printer. DUVA_DATA_TYPE is spelled out in its row, since its printer belongs to the base and
// lacks the duva20 prefix pasted here.
#define KIND_(pk, cp, pr)                                                                          \
    duva20_bfrop_pack_##pk, duva20_bfrop_unpack_##pk, cp, duva20_bfrop_print_##pr
// For types whose items own no further memory. A type with strings or arrays behind pointers needs
// OWN_ instead, or the copy would share them with the source.
#define STD_ duva20_bfrop_std_copy
#define OWN_(k) duva20_bfrop_copy_##k

/* The 44 types this module knows, in code order. */
const duva::oldwire::Registration kTypes[] = {
    {DUVA_BOOL, "DUVA_BOOL", KIND_(bool, STD_, bool)},
    {DUVA_BYTE, "DUVA_BYTE", KIND_(byte, STD_, byte)},
    {DUVA_STRING, "DUVA_STRING", KIND_(string, OWN_(string), string)},
    {DUVA_SIZE, "DUVA_SIZE", KIND_(sizet, STD_, size)},
    {DUVA_PID, "DUVA_PID", KIND_(pid, STD_, pid)},
    {DUVA_INT, "DUVA_INT", KIND_(int, STD_, int)},
    {DUVA_INT8, "DUVA_INT8", KIND_(byte, STD_, int8)},
    {DUVA_INT16, "DUVA_INT16", KIND_(int16, STD_, int16)},
    {DUVA_INT32, "DUVA_INT32", KIND_(int32, STD_, int32)},
    {DUVA_INT64, "DUVA_INT64", KIND_(int64, STD_, int64)},
    {DUVA_UINT, "DUVA_UINT", KIND_(int, STD_, uint)},
    {DUVA_UINT8, "DUVA_UINT8", KIND_(byte, STD_, uint8)},
    {DUVA_UINT16, "DUVA_UINT16", KIND_(int16, STD_, uint16)},
    {DUVA_UINT32, "DUVA_UINT32", KIND_(int32, STD_, uint32)},
    {DUVA_UINT64, "DUVA_UINT64", KIND_(int64, STD_, uint64)},
    {DUVA_FLOAT, "DUVA_FLOAT", KIND_(float, STD_, float)},
    {DUVA_DOUBLE, "DUVA_DOUBLE", KIND_(double, STD_, double)},
    {DUVA_TIMEVAL, "DUVA_TIMEVAL", KIND_(timeval, STD_, timeval)},
    {DUVA_TIME, "DUVA_TIME", KIND_(time, STD_, time)},
    {DUVA_STATUS, "DUVA_STATUS", KIND_(status, STD_, status)},
    {DUVA_VALUE, "DUVA_VALUE", KIND_(value, OWN_(value), value)},
    {DUVA_PROC, "DUVA_PROC", KIND_(proc, OWN_(proc), proc)},
    {DUVA_APP, "DUVA_APP", KIND_(app, OWN_(app), app)},
    {DUVA_INFO, "DUVA_INFO", KIND_(info, OWN_(info), info)},
    {DUVA_PDATA, "DUVA_PDATA", KIND_(pdata, OWN_(pdata), pdata)},
    {DUVA_BUFFER, "DUVA_BUFFER", KIND_(buf, OWN_(buf), buf)},
    {DUVA_BYTE_OBJECT, "DUVA_BYTE_OBJECT", KIND_(bo, OWN_(bo), bo)},
    {DUVA_KVAL, "DUVA_KVAL", KIND_(kval, OWN_(kval), kval)},
    {DUVA_MODEX, "DUVA_MODEX", KIND_(modex, OWN_(modex), modex)},
    {DUVA_PERSIST, "DUVA_PERSIST", KIND_(persist, STD_, persist)},
    {DUVA_POINTER, "DUVA_POINTER", KIND_(ptr, STD_, ptr)},
    {DUVA_SCOPE, "DUVA_SCOPE", KIND_(scope, STD_, scope)},
    {DUVA_DATA_RANGE, "DUVA_DATA_RANGE", KIND_(range, STD_, range)},
    {DUVA_COMMAND, "DUVA_COMMAND", KIND_(cmd, STD_, cmd)},
    {DUVA_INFO_DIRECTIVES, "DUVA_INFO_DIRECTIVES", KIND_(info_directives, STD_, info_directives)},
    {DUVA_DATA_TYPE, "DUVA_DATA_TYPE", duva20_bfrop_pack_datatype, duva20_bfrop_unpack_datatype,
     STD_, duva_bfrops_base_print_datatype},
    {DUVA_PROC_STATE, "DUVA_PROC_STATE", KIND_(pstate, STD_, pstate)},
    {DUVA_PROC_INFO, "DUVA_PROC_INFO", KIND_(pinfo, OWN_(pinfo), pinfo)},
    {DUVA_DATA_ARRAY, "DUVA_DATA_ARRAY", KIND_(darray, OWN_(darray), darray)},
    {DUVA_PROC_RANK, "DUVA_PROC_RANK", KIND_(rank, STD_, rank)},
    {DUVA_QUERY, "DUVA_QUERY", KIND_(query, OWN_(query), query)},
    {DUVA_COMPRESSED_STRING, "DUVA_COMPRESSED_STRING", KIND_(bo, OWN_(bo), bo)},
    {DUVA_ALLOC_DIRECTIVE, "DUVA_ALLOC_DIRECTIVE", KIND_(alloc_directive, STD_, alloc_directive)},
    {DUVA_INFO_ARRAY, "DUVA_INFO_ARRAY", KIND_(array, OWN_(array), array)},
};

#undef KIND_
#undef STD_
#undef OWN_

} // namespace

DUVA_OLDWIRE_TYPE_TABLE(duva20, mca_bfrops_v20_component, kTypes);

extern "C" {

DUVA_OLDWIRE_TABLE_ENTRIES(duva20, Codec, kTypes)

} // extern "C"

/* ---- values ----------------------------------------------------------- */

namespace
{

/* Width of the types the value routines hold inline as plain bytes; 0 for
 * the others. */
size_t scalar_width(duva_data_type_t type)
{
    return duva::oldwire::value_cell_width(type, true);
}

// Returns a heap record that the caller owns, strings included, or null when memory runs out, in
// which case nothing is left allocated. The source must not be null; the callers test that first.
duva_proc_info_t *dup_pinfo(const duva_proc_info_t *src)
{
    // Zeroed memory leaves hostname and executable_name null until they are copied, which the
    // shortage test and the free calls below depend on.
    auto *p = static_cast<duva_proc_info_t *>(duva_calloc(1, sizeof(duva_proc_info_t)));
    if (nullptr == p) {
        return nullptr;
    }
    memcpy(&p->proc, &src->proc, sizeof(duva_proc_t));
    if (nullptr != src->hostname) {
        p->hostname = duva_strdup(src->hostname);
    }
    if (nullptr != src->executable_name) {
        p->executable_name = duva_strdup(src->executable_name);
    }
    // A null copy means failure only where the source had a string; a source without a hostname
    // yields a valid record without one. Testing after both attempts lets one cleanup serve either
    // failure, as free accepts null.
    if ((nullptr != src->hostname && nullptr == p->hostname) ||
        (nullptr != src->executable_name && nullptr == p->executable_name)) {
        free(p->hostname);
        free(p->executable_name);
        free(p);
        return nullptr;
    }
    p->pid = src->pid;
    p->exit_code = src->exit_code;
    p->state = src->state;
    return p;
}

bool dup_bo(duva_byte_object_t *dst, const duva_byte_object_t *src)
{
    return duva::oldwire::dup_bytes(dst, src);
}

using ValueXfer = duva_status_t (*)(duva_value_t *, const duva_value_t *);

// Gives duva_value_xfer the shape of a ValueXfer. Applications and queries inside a data array use
// this transfer, while the standalone record copies pass duva20_bfrop_value_xfer.
duva_status_t base_xfer(duva_value_t *dst, const duva_value_t *src)
{
    return duva_value_xfer(dst, src);
}

/* Deep copy of one application record; infos are transferred with xfer and
 * a failed transfer is not reported (the record stays complete). */
duva_status_t copy_app_into(duva_app_t *dst, const duva_app_t *src, ValueXfer xfer, bool mark)
{
    // Clearing the record first means that a release after a partial copy meets null pointers, not
    // leftovers, in the members not yet reached. The command is copied first, so its failure can
    // return at once with nothing to release.
    memset(dst, 0, sizeof(*dst));
    if (nullptr != src->cmd && nullptr == (dst->cmd = duva_strdup(src->cmd))) {
        return DUVA_ERR_NOMEM;
    }
    dst->argv = duva_argv_copy(src->argv);
    dst->env = duva_argv_copy(src->env);
    if (nullptr != src->cwd) {
        dst->cwd = duva_strdup(src->cwd);
    }
    dst->maxprocs = src->maxprocs;
    // The copies of argv, env and cwd are judged together. A null result counts as a shortage only
    // if the source member was set, so an application without an environment still copies
    // successfully.
    bool short_of_memory = (nullptr != src->argv && nullptr == dst->argv) ||
                           (nullptr != src->env && nullptr == dst->env) ||
                           (nullptr != src->cwd && nullptr == dst->cwd);
    // When the source has no info array or a count of 0, info stays null and ninfo stays 0 from
    // the memset. A source with ninfo 3 but a null array therefore copies as having no infos.
    if (!short_of_memory && nullptr != src->info && 0 < src->ninfo) {
        dst->info = static_cast<duva_info_t *>(duva_calloc(src->ninfo, sizeof(duva_info_t)));
        if (nullptr == dst->info) {
            short_of_memory = true;
        } else {
            // The count is set only once the array exists, so a release does not walk elements
            // that were not allocated.
            dst->ninfo = src->ninfo;
            if (mark) {
                dst->info[dst->ninfo - 1].flags = DUVA_INFO_ARRAY_END;
            }
            for (size_t i = 0; i < src->ninfo; i++) {
                bounded_copy(dst->info[i].key, src->info[i].key, DUVA_MAX_KEYLEN);
                dst->info[i].flags = src->info[i].flags;
                (void) xfer(&dst->info[i].value, &src->info[i].value);
            }
        }
    }
    // All shortages after the command meet here, so that one release takes back whatever the
    // record had gained by then.
    if (short_of_memory) {
        release_items(DUVA_APP, dst, 1);
        return DUVA_ERR_NOMEM;
    }
    return DUVA_SUCCESS;
}

/* Deep copy of one query record: keys, qualifiers (values by xfer). */
duva_status_t copy_query_into(duva_query_t *dst, const duva_query_t *src, ValueXfer xfer,
                              bool report)
{
    // As with applications, the cleared record is what makes it possible to release a half-filled
    // copy. Keys come first, and their failure leaves nothing to take back.
    memset(dst, 0, sizeof(*dst));
    if (nullptr != src->keys && nullptr == (dst->keys = duva_argv_copy(src->keys))) {
        return DUVA_ERR_NOMEM;
    }
    if (nullptr != src->qualifiers && 0 < src->nqual) {
        dst->qualifiers = static_cast<duva_info_t *>(duva_calloc(src->nqual, sizeof(duva_info_t)));
        if (nullptr == dst->qualifiers) {
            release_items(DUVA_QUERY, dst, 1);
            return DUVA_ERR_NOMEM;
        }
        // Set before the values are transferred, so a release on failure covers the whole array.
        // Qualifiers not reached yet are still zero from the calloc.
        dst->nqual = src->nqual;
        dst->qualifiers[dst->nqual - 1].flags = DUVA_INFO_ARRAY_END;
        for (size_t i = 0; i < src->nqual; i++) {
            bounded_copy(dst->qualifiers[i].key, src->qualifiers[i].key, DUVA_MAX_KEYLEN);
            dst->qualifiers[i].flags = src->qualifiers[i].flags;
            duva_status_t rc = xfer(&dst->qualifiers[i].value, &src->qualifiers[i].value);
            // With report set, the first failed transfer discards the whole query and its code is
            // returned. Without it the loop goes on, and the query is delivered with that
            // qualifier's value as the transfer left it.
            if (report && DUVA_SUCCESS != rc) {
                release_items(DUVA_QUERY, dst, 1);
                return rc;
            }
        }
    }
    return DUVA_SUCCESS;
}

/* How a data array's elements are copied: inside a value transfer, or by
 * the DUVA_DATA_ARRAY copy routine. The two differ in a few element types. */
enum class DarrayMode { kValueXfer, kCopy };

/* ---- One element of a data array, by type ---- */

using DarrayElem = duva_status_t (*)(void *dst, const void *src, DarrayMode mode);

// The element is itself a char pointer, so src and dst point to pointers. A null string needs no
// work, because the destination array was allocated zeroed.
duva_status_t darray_string(void *dst, const void *src, DarrayMode)
{
    const char *s = *static_cast<char *const *>(src);
    if (nullptr != s && nullptr == (*static_cast<char **>(dst) = duva_strdup(s))) {
        return DUVA_ERR_NOMEM;
    }
    return DUVA_SUCCESS;
}

// Goes back into the module's own transfer, which may in turn copy a data array held by the value.
// Arrays can therefore nest through DUVA_VALUE elements, although an array whose direct element
// type is DUVA_DATA_ARRAY is refused.
duva_status_t darray_value(void *dst, const void *src, DarrayMode)
{
    return duva20_bfrop_value_xfer(static_cast<duva_value_t *>(dst),
                                   static_cast<const duva_value_t *>(src));
}

duva_status_t darray_app(void *dst, const void *src, DarrayMode)
{
    return copy_app_into(static_cast<duva_app_t *>(dst), static_cast<const duva_app_t *>(src),
                         base_xfer, true);
}

/* The value of an info or pdata: a failed transfer counts only inside a
 * value transfer; the copy routine keeps the element as far as it got. */
duva_status_t darray_member_value(duva_value_t *d, const duva_value_t *s, DarrayMode mode)
{
    duva_status_t x = duva_value_xfer(d, s);
    return (DarrayMode::kValueXfer == mode) ? x : DUVA_SUCCESS;
}

// Key and flags are in place before the value is transferred, so in kCopy mode an info whose value
// failed still carries its own key and flags.
duva_status_t darray_info(void *dst, const void *src, DarrayMode mode)
{
    auto *d = static_cast<duva_info_t *>(dst);
    const auto *s = static_cast<const duva_info_t *>(src);
    bounded_copy(d->key, s->key, DUVA_MAX_KEYLEN);
    d->flags = s->flags;
    return darray_member_value(&d->value, &s->value, mode);
}

duva_status_t darray_pdata(void *dst, const void *src, DarrayMode mode)
{
    auto *d = static_cast<duva_pdata_t *>(dst);
    const auto *s = static_cast<const duva_pdata_t *>(src);
    bounded_copy(d->proc.nspace, s->proc.nspace, DUVA_MAX_NSLEN);
    d->proc.rank = s->proc.rank;
    bounded_copy(d->key, s->key, DUVA_MAX_KEYLEN);
    return darray_member_value(&d->value, &s->value, mode);
}

/* A buffer whose payload cannot be copied stays empty. */
duva_status_t darray_buffer(void *dst, const void *src, DarrayMode)
{
    auto *d = static_cast<duva_buffer_t *>(dst);
    // The array memory is merely zeroed, and a buffer is an object that has to be constructed
    // before the payload copy can work on it.
    DUVA_CONSTRUCT(d, duva_buffer_t);
    (void) duva20_bfrop_copy_payload(
        d, const_cast<duva_buffer_t *>(static_cast<const duva_buffer_t *>(src)));
    return DUVA_SUCCESS;
}

duva_status_t darray_bo(void *dst, const void *src, DarrayMode)
{
    return dup_bo(static_cast<duva_byte_object_t *>(dst),
                  static_cast<const duva_byte_object_t *>(src))
               ? DUVA_SUCCESS
               : DUVA_ERR_NOMEM;
}

// A missing key or value stays null in the copy and is no error. On failure this routine frees
// nothing itself: the element is already counted by copy_darray_elements, which releases it.
duva_status_t darray_kval(void *dst, const void *src, DarrayMode)
{
    auto *d = static_cast<duva_kval_t *>(dst);
    const auto *s = static_cast<const duva_kval_t *>(src);
    if (nullptr != s->key && nullptr == (d->key = duva_strdup(s->key))) {
        return DUVA_ERR_NOMEM;
    }
    if (nullptr == s->value) {
        return DUVA_SUCCESS;
    }
    // The new value is hung on the element before it is filled, so a transfer that fails midway
    // still leaves it reachable for the release.
    d->value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
    if (nullptr == d->value) {
        return DUVA_ERR_NOMEM;
    }
    return duva20_bfrop_value_xfer(d->value, s->value);
}

duva_status_t darray_modex(void *dst, const void *src, DarrayMode)
{
    auto *d = static_cast<duva_modex_data_t *>(dst);
    const auto *s = static_cast<const duva_modex_data_t *>(src);
    // The flat copy also brings over the source's blob pointer. The dup_area call that follows has
    // to give the element its own bytes, or two records would claim the same blob.
    memcpy(d, s, sizeof(*d));
    return duva::oldwire::dup_area(d->blob, d->size, s->blob, s->size) ? DUVA_SUCCESS
                                                                       : DUVA_ERR_NOMEM;
}

// Builds the record with dup_pinfo and then moves it into the array slot, because the slot's
// memory belongs to the array and dup_pinfo returns a separate block.
duva_status_t darray_pinfo(void *dst, const void *src, DarrayMode)
{
    duva_proc_info_t *p = dup_pinfo(static_cast<const duva_proc_info_t *>(src));
    if (nullptr == p) {
        return DUVA_ERR_NOMEM;
    }
    *static_cast<duva_proc_info_t *>(dst) = *p;
    // Only the outer block is freed. The structure assignment handed its strings to the slot, so
    // releasing them here would leave the slot with dangling pointers.
    free(p);
    return DUVA_SUCCESS;
}

// Failed qualifier transfers are dropped here, in contrast to copy_query_record; the only failure
// reported is a lack of memory for the keys or the qualifier array.
duva_status_t darray_query(void *dst, const void *src, DarrayMode)
{
    return copy_query_into(static_cast<duva_query_t *>(dst), static_cast<const duva_query_t *>(src),
                           base_xfer, false);
}

/* How each element type of a data array is copied: as flat bytes of its
 * width in memory (no routine), or element by element. A type without a
 * row cannot be copied in a data array. */
struct DarrayRow {
    // Type of one element, matched against the type of the array.
    duva_data_type_t type;
    // Null means that the whole array can be copied with one memcpy. A type that owns memory must
    // name a routine, or the copy and the source would both own it.
    DarrayElem copy = nullptr;
};

// For DUVA_POINTER the address is copied and what it points to stays shared. DUVA_DATA_TYPE,
// DUVA_PROC_STATE, DUVA_ALLOC_DIRECTIVE and DUVA_INFO_ARRAY are registered above but have no row,
// so arrays of them are answered with DUVA_ERR_UNKNOWN_DATA_TYPE.
constexpr DarrayRow kDarrayRows[] = {
    {DUVA_BOOL},
    {DUVA_BYTE},
    {DUVA_INT8},
    {DUVA_UINT8},
    {DUVA_PERSIST},
    {DUVA_SCOPE},
    {DUVA_DATA_RANGE},
    {DUVA_COMMAND},
    {DUVA_INT16},
    {DUVA_UINT16},
    {DUVA_PID},
    {DUVA_INT},
    {DUVA_INT32},
    {DUVA_UINT},
    {DUVA_UINT32},
    {DUVA_FLOAT},
    {DUVA_STATUS},
    {DUVA_INFO_DIRECTIVES},
    {DUVA_PROC_RANK},
    {DUVA_SIZE},
    {DUVA_INT64},
    {DUVA_UINT64},
    {DUVA_DOUBLE},
    {DUVA_TIME},
    {DUVA_POINTER},
    {DUVA_TIMEVAL},
    {DUVA_PROC},
    {DUVA_STRING, darray_string},
    {DUVA_VALUE, darray_value},
    {DUVA_APP, darray_app},
    {DUVA_INFO, darray_info},
    {DUVA_PDATA, darray_pdata},
    {DUVA_BUFFER, darray_buffer},
    {DUVA_BYTE_OBJECT, darray_bo},
    {DUVA_COMPRESSED_STRING, darray_bo},
    {DUVA_KVAL, darray_kval},
    {DUVA_MODEX, darray_modex},
    {DUVA_PROC_INFO, darray_pinfo},
    {DUVA_QUERY, darray_query},
};

/* The row of an element type, or none. */
const DarrayRow *darray_row(duva_data_type_t t)
{
    for (const DarrayRow &r : kDarrayRows) {
        if (r.type == t) {
            return &r;
        }
    }
    return nullptr;
}

/* Whether a data array of type t can be copied in this mode: nested data
 * arrays are not supported, ranks are not carried by a value transfer. */
duva_status_t darray_copyable(duva_data_type_t t, DarrayMode mode, const DarrayRow **row)
{
    // Tested before the lookup so that nesting gets an error code of its own. The row pointer is
    // left untouched in this case, so callers must look at the status first.
    if (DUVA_DATA_ARRAY == t) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    *row = darray_row(t);
    // DUVA_PROC_RANK does have a row, so the mode has to be tested as well: an array of ranks
    // passes in kCopy and is refused in kValueXfer.
    if (nullptr == *row || (DUVA_PROC_RANK == t && DarrayMode::kValueXfer == mode)) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    return DUVA_SUCCESS;
}

/* Copies the elements of src into dst (whose type and size are set). On
 * failure nothing is left in dst: no elements and size 0. */
duva_status_t copy_darray_elements(duva_data_array_t *dst, const duva_data_array_t *src,
                                   DarrayMode mode)
{
    // Both callers have ruled out a count of 0 and a null source array, and both hand in a dst
    // whose array is null, so the early returns below need only reset the size.
    const size_t n = src->size;
    const duva_data_type_t t = src->type;
    const DarrayRow *row = nullptr;
    duva_status_t rc = darray_copyable(t, mode, &row);
    if (DUVA_SUCCESS != rc) {
        dst->size = 0;
        return rc;
    }
    const size_t esize = mem_size(t);
    if (nullptr == row->copy) {
        // The division catches a product that would wrap. With a 64-bit size_t and 8-byte elements
        // the limit is 2^61 - 1; a count of 2^61 would multiply to 0, and the memcpy would then
        // run past a tiny block.
        if (n > SIZE_MAX / esize || nullptr == (dst->array = duva_malloc(n * esize))) {
            dst->size = 0;
            return DUVA_ERR_NOMEM;
        }
        memcpy(dst->array, src->array, n * esize);
        return DUVA_SUCCESS;
    }
    // Zeroed elements matter here: the routines skip null members without writing them, and a
    // release after a failure must find null where nothing was copied.
    dst->array = duva_calloc(n, esize);
    if (nullptr == dst->array) {
        dst->size = 0;
        return DUVA_ERR_NOMEM;
    }
    auto *d = static_cast<char *>(dst->array);
    const auto *s = static_cast<const char *>(src->array);
    size_t done = 0; /* elements that may own something on failure */
    for (size_t i = 0; i < n && DUVA_SUCCESS == rc; i++) {
        // Counted before the copy, so an element that fails halfway is released too. With 5
        // elements and a failure at index 2, done is 3: elements 0 to 2 are released, while 3 and
        // 4 are still zero and own nothing.
        done = i + 1;
        rc = row->copy(d + i * esize, s + i * esize, mode);
    }
    if (DUVA_SUCCESS != rc) {
        // This releases what the elements hold; the block they sit in is freed separately on the
        // next line, and the order cannot be reversed.
        release_items(t, dst->array, done);
        free(dst->array);
        dst->array = nullptr;
        dst->size = 0;
    }
    return rc;
}

} // namespace

namespace duva::v20
{

duva_status_t copy_infos(duva_info_t **dest, const duva_info_t *src, size_t n, bool report)
{
    return duva::oldwire::copy_infos(dest, src, n, duva20_bfrop_value_xfer, report, DUVA_ERR_NOMEM);
}

// Differs from the application copy inside a data array in using this module's own value transfer.
// A value that fails to transfer still does not fail the copy.
duva_status_t copy_app_record(duva_app_t *dst, const duva_app_t *src)
{
    return copy_app_into(dst, src, duva20_bfrop_value_xfer, false);
}

// The strict form: the first qualifier that cannot be transferred releases the whole copy and its
// code goes to the caller.
duva_status_t copy_query_record(duva_query_t *dst, const duva_query_t *src)
{
    return copy_query_into(dst, src, duva20_bfrop_value_xfer, true);
}

duva_status_t copy_darray_record(duva_data_array_t *dst, const duva_data_array_t *src)
{
    dst->type = src->type;
    dst->size = src->size;
    dst->array = nullptr;
    if (0 == src->size || nullptr == src->array) {
        return DUVA_SUCCESS;
    }
    // A first screen by code range. Codes inside the range that cannot be array elements, such as
    // DUVA_PROC_STATE, are refused later by the row lookup.
    if (DUVA_BOOL > src->type || DUVA_COMPRESSED_STRING < src->type) {
        dst->size = 0;
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    return copy_darray_elements(dst, src, DarrayMode::kCopy);
}

duva_proc_info_t *copy_pinfo_record(const duva_proc_info_t *src)
{
    return dup_pinfo(src);
}

} // namespace duva::v20

extern "C" {

// Returns nothing, so failures are only logged. The type is set before any allocation, so after a
// shortage the value carries the new type without its datum. Earlier contents are overwritten
// without being freed, so a value that owns memory must be released before it is loaded again.
void duva20_bfrop_value_load(duva_value_t *v, const void *data, duva_data_type_t type) noexcept
{
    if (nullptr == v) {
        return;
    }
    v->type = type;
    if (nullptr == data) {
        memset(&v->data, 0, sizeof(v->data));
        // A bool loaded without data means true, so naming a flag is enough to set it. The other
        // types become all zero bytes.
        if (DUVA_BOOL == type) {
            v->data.flag = true;
        }
        return;
    }
    if (DUVA_UNDEF == type) {
        return;
    }
    size_t width = scalar_width(type);
    if (0 != width) {
        // All members of a union start at the same address, so one copy of the right width serves
        // each inline type without a case of its own.
        memcpy(&v->data, data, width);
        return;
    }
    switch (type) {
    case DUVA_STRING:
        v->data.string = duva_strdup(static_cast<const char *>(data));
        if (nullptr == v->data.string) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        }
        return;
    case DUVA_PROC:
        v->data.proc = static_cast<duva_proc_t *>(duva_calloc(1, sizeof(duva_proc_t)));
        if (nullptr == v->data.proc) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
            return;
        }
        memcpy(v->data.proc, data, sizeof(duva_proc_t));
        return;
    case DUVA_PROC_INFO:
        // The value receives its own record and strings, so the caller keeps ownership of what it
        // passed in. A null source was already dealt with above.
        v->data.pinfo = dup_pinfo(static_cast<const duva_proc_info_t *>(data));
        if (nullptr == v->data.pinfo) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        }
        return;
    case DUVA_BYTE_OBJECT:
        /* The value gets its own copy of the bytes: it frees what it holds,
         * and the caller's area must stay the caller's. */
        if (!dup_bo(&v->data.bo, static_cast<const duva_byte_object_t *>(data))) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        }
        return;
    default:
        /* A type this module cannot hold in a value: nothing of the old
         * contents may be taken for a datum of the new type. */
        memset(&v->data, 0, sizeof(v->data));
        DUVA_ERROR_LOG(DUVA_ERR_UNKNOWN_DATA_TYPE);
        return;
    }
}

// Scalars are written into the area that *data already points to, while a DUVA_PROC is handed out
// as a new allocation, stored in *data, that the caller must free. The value itself keeps its
// contents in both cases.
duva_status_t duva20_bfrop_value_unload(duva_value_t *kv, void **data, size_t *sz) noexcept
{
    if (nullptr == kv || nullptr == data || nullptr == sz) {
        return DUVA_ERR_BAD_PARAM;
    }
    // Strings and byte objects may come with a null *data; the other types may not. Since this
    // test runs first, an undefined value with a null *data reports DUVA_ERR_BAD_PARAM, not
    // DUVA_ERR_UNKNOWN_DATA_TYPE.
    if (nullptr == *data && DUVA_STRING != kv->type && DUVA_BYTE_OBJECT != kv->type) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (DUVA_UNDEF == kv->type) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    duva_status_t rc;
    // A true result means that the helper has settled this type, successfully or not, and rc holds
    // the outcome. On false the type is still to be handled below.
    if (duva::oldwire::unload_area(kv, data, sz, DUVA_ERR_NOMEM, &rc)) {
        return rc;
    }
    size_t width = scalar_width(kv->type);
    if (0 != width) {
        // The caller's area must hold at least width bytes. This cannot be checked here, because
        // sz is only written and its incoming value is not consulted.
        memcpy(*data, &kv->data, width);
        *sz = width;
        return DUVA_SUCCESS;
    }
    switch (kv->type) {
    case DUVA_PROC: {
        if (nullptr == kv->data.proc) {
            return DUVA_ERR_BAD_PARAM;
        }
        auto *p = static_cast<duva_proc_t *>(duva_calloc(1, sizeof(duva_proc_t)));
        if (nullptr == p) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
            return DUVA_ERR_NOMEM;
        }
        memcpy(p, kv->data.proc, sizeof(duva_proc_t));
        *data = p;
        *sz = sizeof(duva_proc_t);
        return DUVA_SUCCESS;
    }
    default:
        return DUVA_ERROR;
    }
}

// Copies src into p so that the two share no process record, byte area or array. Whatever p held
// before is not released, so p should be fresh or already emptied.
duva_status_t duva20_bfrop_value_xfer(duva_value_t *p, const duva_value_t *src) noexcept
{
    if (nullptr == p || nullptr == src) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_status_t rc = DUVA_SUCCESS;
    // Only the type is set for an undefined value; the data of p is left as it was and must not be
    // read.
    if (DUVA_UNDEF == src->type) {
        p->type = src->type;
        return rc;
    }
    // True means the transfer is finished and rc tells how it went; the switch sees only the types
    // the helper leaves over.
    if (duva::oldwire::xfer_plain(p, src, true, DUVA_ERR_NOMEM, &rc)) {
        return rc;
    }
    switch (src->type) {
    case DUVA_PROC:
        // Cleared before the allocation, so that a null source or a shortage leaves null here and
        // not an old pointer that a later release would free.
        p->data.proc = nullptr;
        if (nullptr == src->data.proc) {
            return DUVA_SUCCESS;
        }
        p->data.proc = static_cast<duva_proc_t *>(duva_calloc(1, sizeof(duva_proc_t)));
        if (nullptr == p->data.proc) {
            return DUVA_ERR_NOMEM;
        }
        memcpy(p->data.proc, src->data.proc, sizeof(duva_proc_t));
        return DUVA_SUCCESS;
    case DUVA_BYTE_OBJECT:
    case DUVA_COMPRESSED_STRING:
        return dup_bo(&p->data.bo, &src->data.bo) ? DUVA_SUCCESS : DUVA_ERR_NOMEM;
    case DUVA_PROC_INFO:
        p->data.pinfo = nullptr;
        if (nullptr == src->data.pinfo) {
            return DUVA_SUCCESS;
        }
        p->data.pinfo = dup_pinfo(src->data.pinfo);
        return (nullptr == p->data.pinfo) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
    case DUVA_DATA_ARRAY: {
        p->data.darray = nullptr;
        if (nullptr == src->data.darray) {
            return DUVA_SUCCESS;
        }
        auto *d = static_cast<duva_data_array_t *>(duva_calloc(1, sizeof(duva_data_array_t)));
        if (nullptr == d) {
            return DUVA_ERR_NOMEM;
        }
        // The array header is attached to the value before its elements are copied. If that copy
        // fails, the header remains reachable through p, with size 0 and no elements, and goes
        // when p is released.
        p->data.darray = d;
        d->type = src->data.darray->type;
        d->size = src->data.darray->size;
        // A source that claims elements but has no array is copied as an empty one, so the copy's
        // size can be relied on when walking it. The element type is kept.
        if (0 == d->size || nullptr == src->data.darray->array) {
            d->size = 0;
            return DUVA_SUCCESS;
        }
        // In this mode an array of ranks is refused, and a failed value inside an info or pdata
        // element fails the whole transfer.
        return copy_darray_elements(d, src->data.darray, DarrayMode::kValueXfer);
    }
    default:
        return duva::oldwire::xfer_refused(src->type);
    }
}

} // extern "C"

/* ---- helpers ---------------------------------------------------------- */

namespace duva::v20
{

// A lower bound for one packed item, which caps how many items a run of bytes can hold: 30 unread
// bytes have room for at most 2 infos at 14 bytes each. A figure above the true minimum would make
// such a limit reject well-formed data, so when in doubt it must err low.
size_t min_wire_size(duva_data_type_t type)
{
    switch (type) {
    case DUVA_STRING:
    case DUVA_COMMAND:
        return 4;
    case DUVA_PROC:
    case DUVA_BYTE_OBJECT:
    case DUVA_COMPRESSED_STRING:
    case DUVA_MODEX:
    case DUVA_BUFFER:
    case DUVA_QUERY:
        return 8;
    case DUVA_INFO:
    case DUVA_PDATA:
    case DUVA_PROC_INFO:
    case DUVA_APP:
        return 14;
    case DUVA_POINTER:
        return 1;
    default: {
        /* The other types travel in the width they are held in. */
        const size_t width = duva::oldwire::cell_width(type, false);
        // The result is at least 1 even for types without a fixed width, so it can serve as a
        // divisor and each counted item stands for at least one byte.
        return (0 == width) ? 1 : width;
    }
    }
}

} // namespace duva::v20
