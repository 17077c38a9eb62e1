/*
 * Deep copies of every data type, and the appending of one buffer's unread
 * bytes to another.
 *
 * A copy shares nothing its source owns except a DUVA_POINTER's target.
 * Every copy is built in cleared storage by copy_element; when a step fails,
 * what was built so far is released, so a failed copy leaves nothing
 * behind.
 */
#include <array>
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_records.h"
#include "mca/bfrops/base/bfrops_base_type_table.h"
#include "mca/bfrops/bfrops_record_hooks.h"
#include "mca/preg/preg.h"
#include "util/argv.h"

using namespace duva::bfrops;

namespace
{

// Entry points allocate a record or object and let copy_element fill it. That function picks one
// of three routes: a memcpy for plain codes, a field-by-field copy for types with a record
// description, or a routine from kSpecialCopies. Arrays, whether fields or DUVA_DATA_ARRAY
// contents, come back to copy_element for each element through copy_array. The storage must be
// cleared beforehand, because a failing copy_element destructs what it was filling; its callers
// then free only the storage itself.
duva_status_t dup_text(char **dest, const char *src)
{
    *dest = nullptr;
    if (nullptr == src) {
        return DUVA_SUCCESS;
    }
    *dest = duva_strdup(src);
    return (nullptr == *dest) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
}

// Like dup_text, a null source is a successful copy that yields null, so the status, not the
// pointer, tells whether memory ran out.
duva_status_t dup_argv(char ***dest, char **src)
{
    *dest = nullptr;
    if (nullptr == src) {
        return DUVA_SUCCESS;
    }
    *dest = duva_argv_copy(src);
    return (nullptr == *dest) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
}

// Copies raw bytes without a terminator. A null source or a count of 0 yields null with success,
// and copy_field_of then records a count of 0.
duva_status_t dup_area(char **dest, const char *src, size_t n)
{
    *dest = nullptr;
    if (nullptr == src || 0 == n) {
        return DUVA_SUCCESS;
    }
    *dest = static_cast<char *>(duva_malloc(n));
    if (nullptr == *dest) {
        return DUVA_ERR_NOMEM;
    }
    memcpy(*dest, src, n);
    return DUVA_SUCCESS;
}

/* Copies n elements into new cleared storage. */
duva_status_t copy_array(void **dest, const void *src, size_t n, duva_data_type_t type)
{
    *dest = nullptr;
    if (0 == n || nullptr == src) {
        return DUVA_SUCCESS;
    }
    size_t width = element_size(type);
    char *array = static_cast<char *>(calloc_array(n, width));
    if (nullptr == array) {
        return DUVA_ERR_NOMEM;
    }
    // The same starting distances as new_record sets, so an array element and a single record of
    // this type begin alike.
    if (DUVA_DEVICE_DIST == type) {
        auto *d = reinterpret_cast<duva_device_distance_t *>(array);
        for (size_t i = 0; i < n; ++i) {
            d[i].mindist = UINT16_MAX;
            d[i].maxdist = UINT16_MAX;
        }
    }
    const char *s = static_cast<const char *>(src);
    for (size_t i = 0; i < n; ++i) {
        duva_status_t rc = copy_element(array + i * width, s + i * width, type);
        if (DUVA_SUCCESS != rc) {
            // Element i has already been released by copy_element, so only those before it remain:
            // a failure at i = 3 releases elements 0 to 2. Including i would release it twice.
            release_elements(array, i, type);
            free(array);
            return rc;
        }
    }
    *dest = array;
    return DUVA_SUCCESS;
}

/* The element types a data array may be copied with. */
duva_status_t darray_copyable(duva_data_type_t t)
{
    // This list is narrower than what copy_element can handle: DUVA_TOPO, for one, has a copy
    // routine but is refused as an array element. An array of arrays gets its own status,
    // DUVA_ERR_NOT_SUPPORTED.
    switch (t) {
    case DUVA_DATA_ARRAY:
        return DUVA_ERR_NOT_SUPPORTED;
    case DUVA_MODEX:
    case DUVA_DATA_TYPE:
    case DUVA_PROC_STATE:
    case DUVA_ALLOC_DIRECTIVE:
    case DUVA_INFO_ARRAY:
    case DUVA_IOF_CHANNEL:
    case DUVA_REGEX:
    case DUVA_JOB_STATE:
    case DUVA_LINK_STATE:
    case DUVA_TOPO:
    case DUVA_DEVTYPE:
    case DUVA_LOCTYPE:
    case DUVA_COMPRESSED_BYTE_OBJECT:
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    default:
        // Accepts the remaining codes up to DUVA_NODE_STATS, so a type added with a higher code is
        // refused until this bound moves. Passing here does not promise that copy_element knows
        // the type.
        return (DUVA_UNDEF != t && t <= DUVA_NODE_STATS) ? DUVA_SUCCESS
                                                         : DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
}

// Overwrites dest without releasing what it held, so dest must own nothing on entry.
duva_status_t copy_darray_into(duva_data_array_t *dest, const duva_data_array_t *src)
{
    dest->type = src->type;
    // The size stays 0 until the elements exist, so that releasing dest after a failure does not
    // walk a null array.
    dest->size = 0;
    dest->array = nullptr;
    // Tested before the type, so an empty array is copied whatever its element type. A source with
    // size 5 and a null array keeps size 5 in the copy.
    if (0 == src->size || nullptr == src->array) {
        dest->size = src->size;
        return DUVA_SUCCESS;
    }
    DUVA_BFROPS_TRY(darray_copyable(src->type));
    DUVA_BFROPS_TRY(copy_array(&dest->array, src->array, src->size, src->type));
    dest->size = src->size;
    return DUVA_SUCCESS;
}

/* Width of the codes the standard copy handles (the plain rows of the type
 * table: no owned memory, not held behind a pointer), 0 for the others. */
size_t std_copy_width(duva_data_type_t t)
{
    const TypeRow r = type_row(t);
    return (r.owns || r.behind_ptr) ? 0 : r.width;
}

/* ---- The types a record description does not cover ---- */

/* A copy routine of T records as a routine of the table's form. */
template <class T, auto Fn> duva_status_t elem_copy(void *dest, const void *src)
{
    return Fn(static_cast<T *>(dest), static_cast<const T *>(src));
}

duva_status_t copy_buffer_elem(void *dest, const void *src)
{
    // Constructing in place gives the destination a null base_ptr, so the payload copy takes over
    // the source's buffer type. Only the unread bytes are carried over. The cast drops const
    // merely to fit the signature; the source is not written.
    auto *d = static_cast<duva_buffer_t *>(dest);
    DUVA_CONSTRUCT(d, duva_buffer_t);
    return duva_bfrops_base_copy_payload(
        d, const_cast<duva_buffer_t *>(static_cast<const duva_buffer_t *>(src)));
}

/* Only the key and value: a kval in an array is not an object. */
duva_status_t copy_kval_elem(void *dest, const void *src)
{
    auto *d = static_cast<duva_kval_t *>(dest);
    auto *s = static_cast<const duva_kval_t *>(src);
    DUVA_BFROPS_TRY(dup_text(&d->key, s->key));
    if (nullptr == s->value) {
        return DUVA_SUCCESS;
    }
    // The new value is attached to the element before it is filled, so that when the transfer
    // fails, the cleanup in copy_element reaches it along with the key.
    d->value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
    if (nullptr == d->value) {
        return DUVA_ERR_NOMEM;
    }
    return duva_bfrops_base_value_xfer(d->value, s->value);
}

/* A record of a type whose row another module registered. */
template <duva_data_type_t Type> duva_status_t copy_hooked_elem(void *dest, const void *src)
{
    // The hooks are looked up at each copy, not when the table is built, so the module may
    // register them later; until it does, the copy reports DUVA_ERR_NOT_SUPPORTED.
    const duva_bfrops_record_hooks_t *hooks = duva_bfrops_base_record_hooks(Type);
    return (nullptr == hooks) ? DUVA_ERR_NOT_SUPPORTED : hooks->copy(dest, src);
}

using ElemCopy = duva_status_t (*)(void *, const void *);

// Pairs a type code with the routine that copies one element of it into cleared storage. Types
// with a plain width or a record description never reach these rows, since copy_element tries
// those first.
struct SpecialCopy {
    duva_data_type_t type;
    ElemCopy copy;
};

constexpr SpecialCopy kSpecialCopies[] = {
    {DUVA_VALUE, elem_copy<duva_value_t, duva_bfrops_base_value_xfer>},
    {DUVA_BUFFER, copy_buffer_elem},
    {DUVA_KVAL, copy_kval_elem},
    {DUVA_DATA_ARRAY, elem_copy<duva_data_array_t, copy_darray_into>},
    {DUVA_DATA_BUFFER, elem_copy<duva_data_buffer_t, duva_bfrops_base_data_buffer_append>},
    /* The copies of the rows' module; on failure the element owns nothing. */
    {DUVA_PROC_CPUSET, copy_hooked_elem<DUVA_PROC_CPUSET>},
    {DUVA_TOPO, copy_hooked_elem<DUVA_TOPO>},
};

// The rows rearranged at compile time for lookup by type code; copy_element takes a null routine
// to mean that the type has no row.
constexpr auto kCopyByCode = by_code(kSpecialCopies, &SpecialCopy::copy);

/* ---- One field of a described record ---- */

template <class T> T &at(void *rec, size_t off)
{
    // Reads or writes a field by its byte offset in the record. Nothing checks T against the real
    // member, so the field's kind must match its declaration.
    return *reinterpret_cast<T *>(static_cast<char *>(rec) + off);
}

template <class T> const T &at(const void *rec, size_t off)
{
    return *reinterpret_cast<const T *>(static_cast<const char *>(rec) + off);
}

/* Clears a field the whole-record copy brought over, so that nothing the
 * source owns is shared (or released twice) when a later field fails. */
void clear_field(void *d, const Field &f)
{
    switch (f.kind) {
    case FieldKind::kText:
    case FieldKind::kArgv:
        at<void *>(d, f.off) = nullptr;
        break;
    case FieldKind::kBytes:
    case FieldKind::kWords:
    case FieldKind::kArray:
        at<void *>(d, f.off) = nullptr;
        // Pointer and count are cleared together; a count left over beside a null pointer would
        // mislead the release of a partly copied record.
        at<size_t>(d, f.count_off) = 0;
        break;
    case FieldKind::kValue:
        memset(static_cast<char *>(d) + f.off, 0, sizeof(duva_value_t));
        break;
    // The characters lie inside the record and own nothing, so the bytes already copied may stay
    // until copy_field_of writes them again.
    case FieldKind::kBounded:
        break;
    // The field is zeroed here and copy_field_of leaves it alone, so the copy ends up with zeros
    // whatever the source holds.
    case FieldKind::kDropped:
        memset(static_cast<char *>(d) + f.off, 0, f.size);
        break;
    }
}

// Builds the copy of one field. For counted fields the destination pointer and count are written
// only after the copy has succeeded, so a failure leaves them cleared.
duva_status_t copy_field_of(void *d, const void *s, const Field &f)
{
    switch (f.kind) {
    case FieldKind::kText:
        return dup_text(&at<char *>(d, f.off), at<char *>(s, f.off));
    case FieldKind::kArgv:
        return dup_argv(&at<char **>(d, f.off), at<char **>(s, f.off));
    case FieldKind::kBounded:
        copy_field(static_cast<char *>(d) + f.off, f.size, static_cast<const char *>(s) + f.off);
        return DUVA_SUCCESS;
    case FieldKind::kValue:
        return duva_bfrops_base_value_xfer(&at<duva_value_t>(d, f.off),
                                           &at<duva_value_t>(s, f.off));
    case FieldKind::kDropped:
        return DUVA_SUCCESS;
    case FieldKind::kBytes:
    case FieldKind::kWords:
    case FieldKind::kArray:
        break;
    }
    // The three counted kinds share this path; the count is a size_t elsewhere in the same record,
    // found through count_off.
    const size_t n = at<size_t>(s, f.count_off);
    void *copy = nullptr;
    if (FieldKind::kArray == f.kind) {
        DUVA_BFROPS_TRY(copy_array(&copy, at<void *>(s, f.off), n, f.type));
    } else {
        // The count of a kWords field is in 32-bit words, so 3 words take 12 bytes. The check that
        // follows stops a huge count from wrapping to a small allocation.
        const size_t unit = (FieldKind::kWords == f.kind) ? sizeof(uint32_t) : 1;
        if (n > SIZE_MAX / unit) {
            return DUVA_ERR_NOMEM;
        }
        char *area = nullptr;
        DUVA_BFROPS_TRY(dup_area(&area, at<char *>(s, f.off), n * unit));
        copy = area;
    }
    at<void *>(d, f.off) = copy;
    // A null source with a count of 5 gives a count of 0 here, unlike copy_darray_into, which
    // keeps the source's size.
    at<size_t>(d, f.count_off) = (nullptr == copy) ? 0 : n;
    return DUVA_SUCCESS;
}

} // namespace

namespace duva::bfrops
{

// Returns cleared storage for one record, or null when memory runs out. The caller owns it and
// frees it.
void *new_record(duva_data_type_t type)
{
    void *rec = duva_calloc(1, element_size(type));
    if (nullptr != rec && DUVA_DEVICE_DIST == type) {
        static_cast<duva_device_distance_t *>(rec)->mindist = UINT16_MAX;
        static_cast<duva_device_distance_t *>(rec)->maxdist = UINT16_MAX;
    }
    return rec;
}

// The nomem status covers only the allocation of the record itself; a status from copy_element
// passes through unchanged. When that allocation fails, *dest becomes null, but when the copying
// fails it keeps its old value. src must not be null.
duva_status_t copy_alloc(void **dest, const void *src, duva_data_type_t type, duva_status_t nomem)
{
    if (nullptr == dest) {
        return DUVA_ERR_BAD_PARAM;
    }
    void *rec = new_record(type);
    if (nullptr == rec) {
        *dest = nullptr;
        return nomem;
    }
    duva_status_t rc = copy_element(rec, src, type);
    if (DUVA_SUCCESS != rc) {
        // A plain free is enough, since copy_element has already released the contents.
        free(rec);
        return rc;
    }
    *dest = rec;
    return DUVA_SUCCESS;
}

// As copy_alloc, but a DUVA_ERR_NOMEM from deep inside the copy is also turned into the caller's
// own status.
duva_status_t copy_alloc_as(void **dest, const void *src, duva_data_type_t type,
                            duva_status_t nomem)
{
    duva_status_t rc = copy_alloc(dest, src, type, nomem);
    return (DUVA_ERR_NOMEM == rc) ? nomem : rc;
}

duva_status_t copy_record_fields(const RecordDesc &d, void *dest, const void *src)
{
    // A whole-record copy brings over the plain members in one step, together with the source's
    // pointers. All described fields are therefore cleared before the first is duplicated: if the
    // second of three failed with the third still pointing into the source, the cleanup would free
    // the source's memory. Without this step, members outside the field list keep what dest had.
    if (d.whole) {
        memcpy(dest, src, d.size);
        for (const Field &f : d.fields) {
            clear_field(dest, f);
        }
    }
    for (const Field &f : d.fields) {
        DUVA_BFROPS_TRY(copy_field_of(dest, src, f));
    }
    return DUVA_SUCCESS;
}

// Fills one element of any supported type. dest must be cleared storage, as a failure runs the
// type's destructor over it. An unknown type returns early and leaves dest untouched.
duva_status_t copy_element(void *dest, const void *src, duva_data_type_t type)
{
    size_t width = std_copy_width(type);
    if (0 != width) {
        memcpy(dest, src, width);
        return DUVA_SUCCESS;
    }
    duva_status_t rc = DUVA_ERR_UNKNOWN_DATA_TYPE;
    const RecordDesc desc = record_desc(type);
    // A size of 0 marks a type without a record description, which leaves the special routines as
    // the last resort.
    if (0 != desc.size) {
        rc = copy_record_fields(desc, dest, src);
    } else if (ElemCopy copy = routine_of(kCopyByCode, type); nullptr != copy) {
        rc = copy(dest, src);
    } else {
        return rc;
    }
    if (DUVA_SUCCESS != rc) {
        duva_bfrops_base_destruct_element(dest, type);
    }
    return rc;
}

} // namespace duva::bfrops

extern "C" {

// Dispatches to the copy function registered for the type in the caller's table, so the result
// depends on that table. Null arguments are rejected here because the copy entries below mostly
// use them unchecked.
duva_status_t duva_bfrops_base_copy(duva_pointer_array_t *regtypes, void **dest, const void *src,
                                    duva_data_type_t type) noexcept
{
    if (nullptr == dest || nullptr == src) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    duva_bfrop_type_info_t *info = lookup(regtypes, type);
    if (nullptr == info || nullptr == info->odti_copy_fn) {
        DUVA_ERROR_LOG(DUVA_ERR_UNKNOWN_DATA_TYPE);
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    return info->odti_copy_fn(dest, src, type);
}

duva_status_t duva_bfrops_base_copy_payload(duva_buffer_t *dest, duva_buffer_t *src) noexcept
{
    // A destination without an area takes the source's type, even if another was set; otherwise
    // the types must agree. This comes before the test for an empty source, so appending nothing
    // can still set the type or fail.
    if (nullptr == dest->base_ptr) {
        dest->type = src->type;
    } else if (dest->type != src->type) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    if (0 == src->bytes_used || src->unpack_ptr >= src->pack_ptr) {
        return DUVA_SUCCESS;
    }
    // Only the unread part is appended: with 100 bytes packed and 40 already unpacked, 60 are
    // copied. The source's own positions do not move.
    size_t n = static_cast<size_t>(src->pack_ptr - src->unpack_ptr);
    char *p = duva_bfrop_buffer_extend(dest, n);
    if (nullptr == p) {
        DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(p, src->unpack_ptr, n);
    // Extending only makes room, so the pack position and the used count must be advanced here,
    // both by the same amount.
    dest->pack_ptr += n;
    dest->bytes_used += n;
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_data_buffer_append(duva_data_buffer_t *dest,
                                                  const duva_data_buffer_t *src) noexcept
{
    /* Lend both byte areas to buffers of one type, append, take them back. */
    duva_buffer_t d;
    duva_buffer_t s;
    DUVA_CONSTRUCT(&d, duva_buffer_t);
    DUVA_CONSTRUCT(&s, duva_buffer_t);
    // Both temporary buffers get the same type so that the type check in the payload copy passes.
    d.type = DUVA_BFROP_BUFFER_NON_DESC;
    set_area(d, *dest);
    s.type = DUVA_BFROP_BUFFER_NON_DESC;
    set_area(s, *src);
    duva_status_t rc = duva_bfrops_base_copy_payload(&d, &s);
    // Done even on failure, and needed on success because growth may have moved the area, leaving
    // dest with a stale address.
    set_area(*dest, d);
    // Both areas belong to the callers' records again; without these two lines the destructors
    // would free them.
    d.base_ptr = nullptr;
    s.base_ptr = nullptr;
    DUVA_DESTRUCT(&d);
    DUVA_DESTRUCT(&s);
    return rc;
}

// Returns a single heap cell holding the code. Types that own memory or are held behind a pointer
// have width 0 and are refused, as a byte copy would share what they own.
duva_status_t duva_bfrops_base_std_copy(void **dest, const void *src,
                                        duva_data_type_t type) noexcept
{
    size_t width = std_copy_width(type);
    if (0 == width) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    void *cell = duva_malloc(width);
    if (nullptr == cell) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(cell, src, width);
    *dest = cell;
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_copy_string(void **dest, const void *src, duva_data_type_t) noexcept
{
    /* The source is the text itself. */
    return dup_text(reinterpret_cast<char **>(dest), static_cast<const char *>(src));
}

duva_status_t duva_bfrops_base_copy_nspace(void **dest, const void *src, duva_data_type_t) noexcept
{
    return copy_alloc(dest, src, DUVA_PROC_NSPACE, DUVA_ERR_NOMEM);
}

// Running out of memory can show as two statuses: DUVA_ERR_OUT_OF_RESOURCE for the record itself,
// or whatever duva_bfrops_base_value_xfer reports for its contents.
duva_status_t duva_bfrops_base_copy_value(void **dest, const void *src, duva_data_type_t) noexcept
{
    return copy_alloc(dest, src, DUVA_VALUE, DUVA_ERR_OUT_OF_RESOURCE);
}

// Makes a reference-counted object rather than a bare record, so it is given up with DUVA_RELEASE
// and not with free. It holds only the source's unread bytes.
duva_status_t duva_bfrops_base_copy_buf(void **dest, const void *src, duva_data_type_t) noexcept
{
    duva_buffer_t *b = DUVA_NEW(duva_buffer_t);
    if (nullptr == b) {
        *dest = nullptr;
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    duva_status_t rc = duva_bfrops_base_copy_payload(
        b, const_cast<duva_buffer_t *>(static_cast<const duva_buffer_t *>(src)));
    if (DUVA_SUCCESS != rc) {
        DUVA_RELEASE(b);
        return rc;
    }
    *dest = b;
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_copy_kval(void **dest, const void *src, duva_data_type_t) noexcept
{
    *dest = nullptr;
    /* The key and value are copied beside the object first: a failed copy
     * clears its whole element, which must not be the object's header (its
     * class and reference count). */
    duva_kval_t fields;
    // copy_element needs cleared storage, and a failure part way must find null where nothing was
    // copied yet.
    memset(&fields, 0, sizeof(fields));
    DUVA_BFROPS_TRY(copy_element(&fields, src, DUVA_KVAL));
    duva_kval_t *kv = DUVA_NEW(duva_kval_t);
    if (nullptr == kv) {
        // No object has taken over the key and value yet, so they are released here.
        duva_bfrops_base_destruct_element(&fields, DUVA_KVAL);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // Ownership passes to the new object; the local record is never destructed, so nothing is
    // freed twice.
    kv->key = fields.key;
    kv->value = fields.value;
    *dest = kv;
    return DUVA_SUCCESS;
}

/* The copy entries of the records: a new record of the type, deep-copied;
 * the second status is the one that type reports when memory runs out. */
// clang-format off
duva_status_t duva_bfrops_base_copy_proc(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_PROC, DUVA_ERR_OUT_OF_RESOURCE); }
duva_status_t duva_bfrops_base_copy_app(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_APP, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_info(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_INFO, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_pdata(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_PDATA, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_bo(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_BYTE_OBJECT, DUVA_ERR_OUT_OF_RESOURCE); }
duva_status_t duva_bfrops_base_copy_pinfo(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_PROC_INFO, DUVA_ERR_NOMEM); }
// Bound by darray_copyable: a non-empty array whose elements are arrays themselves is refused, and
// the new record is freed.
duva_status_t duva_bfrops_base_copy_darray(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_DATA_ARRAY, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_query(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_QUERY, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_envar(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_ENVAR, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_coord(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_COORD, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_regattr(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_REGATTR, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_geometry(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_GEOMETRY, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_devdist(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_DEVICE_DIST, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_endpoint(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_ENDPOINT, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_proc_stats(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_PROC_STATS, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_disk_stats(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_DISK_STATS, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_net_stats(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_NET_STATS, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_node_stats(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_NODE_STATS, DUVA_ERR_NOMEM); }
// Goes through duva_bfrops_base_data_buffer_append, for which appending to a cleared record
// amounts to a copy.
duva_status_t duva_bfrops_base_copy_data_buffer(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_DATA_BUFFER, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_modex(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_MODEX, DUVA_ERR_OUT_OF_RESOURCE); }
duva_status_t duva_bfrops_base_copy_info_array(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_INFO_ARRAY, DUVA_ERR_NOMEM); }
// clang-format on

/* A regular expression is copied by the regular-expression service, which
 * knows how long each form is. */
duva_status_t duva_bfrops_base_copy_regex(void **dest, const void *src, duva_data_type_t) noexcept
{
    // The service also reports a length, which this interface has no way to return, so it is
    // discarded.
    size_t len = 0;
    return duva_preg.copy(reinterpret_cast<char **>(dest), &len, static_cast<const char *>(src));
}

/* Processor sets and topologies are copied by the topology module into a
 * new record; on failure the destination is left untouched. */

duva_status_t duva_bfrops_base_copy_cpuset(void **dest, const void *src, duva_data_type_t) noexcept
{
    // Reports DUVA_ERR_NOT_SUPPORTED when no hooks are registered for the type; the new record is
    // freed in that case.
    return copy_alloc(dest, src, DUVA_PROC_CPUSET, DUVA_ERR_NOMEM);
}

duva_status_t duva_bfrops_base_copy_topology(void **dest, const void *src,
                                             duva_data_type_t) noexcept
{
    return copy_alloc(dest, src, DUVA_TOPO, DUVA_ERR_NOMEM);
}

} // extern "C"
