/*
 * Values: load, unload, transfer, compare and release, and the release of
 * what records and data arrays own.
 */
#include <array>
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_records.h"
#include "mca/bfrops/bfrops_record_hooks.h"
#include "include/duva_globals.h"
#include "mca/preg/preg.h"
#include "util/argv.h"

using namespace duva::bfrops;

namespace
{

/* The codes a value holds as a plain scalar of its union. */
bool value_is_scalar(duva_data_type_t t)
{
    // Load, unload and transfer copy a type listed here as raw bits, and nothing is released for
    // it. A type that owns memory or points to a record must therefore stay out of the list.
    // DUVA_POINTER is also absent, because load stores the given address itself instead of reading
    // bytes from it.
    switch (t) {
    case DUVA_BOOL:
    case DUVA_BYTE:
    case DUVA_INT8:
    case DUVA_UINT8:
    case DUVA_PERSIST:
    case DUVA_SCOPE:
    case DUVA_DATA_RANGE:
    case DUVA_PROC_STATE:
    case DUVA_ALLOC_DIRECTIVE:
    case DUVA_JOB_STATE:
    case DUVA_LINK_STATE:
    case DUVA_INT16:
    case DUVA_UINT16:
    case DUVA_LOCTYPE:
    case DUVA_STOR_ACCESS_TYPE:
    case DUVA_PID:
    case DUVA_INT:
    case DUVA_INT32:
    case DUVA_UINT:
    case DUVA_UINT32:
    case DUVA_FLOAT:
    case DUVA_STATUS:
    case DUVA_PROC_RANK:
    case DUVA_SIZE:
    case DUVA_INT64:
    case DUVA_UINT64:
    case DUVA_DOUBLE:
    case DUVA_TIME:
    case DUVA_DEVTYPE:
    case DUVA_STOR_MEDIUM:
    case DUVA_STOR_ACCESS:
    case DUVA_STOR_PERSIST:
    case DUVA_TIMEVAL:
        return true;
    default:
        return false;
    }
}

// These four codes share the bo member of the union, so transfer, unload and destruct treat them
// alike. Load handles DUVA_REGEX apart, since its input is a text and not a byte object.
bool is_byte_object(duva_data_type_t t)
{
    return DUVA_BYTE_OBJECT == t || DUVA_COMPRESSED_STRING == t || DUVA_REGEX == t ||
           DUVA_COMPRESSED_BYTE_OBJECT == t;
}

/* Deep copy of a byte object into a cleared one. */
duva_status_t copy_bytes(duva_byte_object_t *dest, const char *bytes, size_t size)
{
    // Clearing first means that an empty source or a failed allocation still leaves an object that
    // can be destructed. Bytes without a size, or a size without bytes, count as empty: a null
    // pointer with size 5 becomes a null pointer with size 0.
    dest->bytes = nullptr;
    dest->size = 0;
    if (nullptr == bytes || 0 == size) {
        return DUVA_SUCCESS;
    }
    dest->bytes = static_cast<char *>(duva_malloc(size));
    if (nullptr == dest->bytes) {
        return DUVA_ERR_NOMEM;
    }
    memcpy(dest->bytes, bytes, size);
    // The size is set only once the bytes are in place, so it never promises bytes that are not
    // there.
    dest->size = size;
    return DUVA_SUCCESS;
}

} // namespace

// The service makes the copy and reports its length, since the length of its form is not something
// this code can work out. The object ends up empty on failure, so the caller may destruct it
// whatever the result.
duva_status_t duva::bfrops::regex_bytes(duva_byte_object_t *bo, const char *text)
{
    bo->bytes = nullptr;
    bo->size = 0;
    size_t len = 0;
    duva_status_t rc = duva_preg.copy(&bo->bytes, &len, text);
    if (DUVA_SUCCESS != rc) {
        // Forget anything the failed call left in the pointer, or a later destruct would free it.
        bo->bytes = nullptr;
        return rc;
    }
    bo->size = len;
    return DUVA_SUCCESS;
}

namespace
{

/* The allocating copy of a record held by pointer; none for none. */
duva_status_t copy_record(void **dest, const void *src, duva_data_type_t t)
{
    *dest = nullptr;
    // A value may carry a type and no record. Copying it succeeds and leaves the destination
    // pointer null.
    if (nullptr == src) {
        return DUVA_SUCCESS;
    }
    return copy_alloc(dest, src, t, DUVA_ERR_NOMEM);
}

/* Byte-wise order of two fields: 0, 1 (first higher) or 2 (second higher). */
duva_value_cmp_t cmp_bytes(const void *a, const void *b, size_t n)
{
    // memcmp orders by unsigned bytes in memory order. For numbers on a little-endian host this is
    // not the numeric order: a 16-bit 256 is stored as 00 01 and 1 as 01 00, so 256 sorts below 1.
    // Equality is exact either way.
    int r = memcmp(a, b, n);
    if (0 == r) {
        return DUVA_EQUAL;
    }
    return (r < 0) ? DUVA_VALUE2_GREATER : DUVA_VALUE1_GREATER;
}

// A missing text sorts below any present one, even an empty one, and two missing texts are equal.
// These cases are settled first because strcmp must not be given a null pointer.
duva_value_cmp_t cmp_texts(const char *a, const char *b)
{
    if (nullptr == a && nullptr == b) {
        return DUVA_EQUAL;
    }
    if (nullptr == b) {
        return DUVA_VALUE1_GREATER;
    }
    if (nullptr == a) {
        return DUVA_VALUE2_GREATER;
    }
    int r = strcmp(a, b);
    if (0 == r) {
        return DUVA_EQUAL;
    }
    return (r < 0) ? DUVA_VALUE2_GREATER : DUVA_VALUE1_GREATER;
}

/* Whether the module that registered the type's row made the record. */
bool made_by_hooks(const void *rec, duva_data_type_t type)
{
    // A type without registered hooks has no module that could have made the record, so the record
    // counts as foreign.
    const duva_bfrops_record_hooks_t *hooks = duva_bfrops_base_record_hooks(type);
    return nullptr != hooks && hooks->made_here(rec);
}

/* Releases what a cpuset or topology record made by the module of the
 * type's row holds; a record of another library is left as it is. */
void release_hooked_record(void *rec, duva_data_type_t type)
{
    // The origin is checked here as well, because the element routines below call this directly.
    // Only the contents are released; the memory of the record itself stays with the caller, as in
    // duva_value_destruct, which frees it afterwards.
    const duva_bfrops_record_hooks_t *hooks = duva_bfrops_base_record_hooks(type);
    if (nullptr != hooks && hooks->made_here(rec)) {
        hooks->release(rec);
    }
}

/* ---- The types a record description does not cover ---- */

void destruct_value_elem(void *element)
{
    duva_value_destruct(static_cast<duva_value_t *>(element));
    memset(element, 0, sizeof(duva_value_t));
}

/* In place of the object's destructor, which frees only the area. The
 * object header stays: the element may be an object its owner still
 * releases. */
void destruct_buffer_elem(void *element)
{
    auto *b = static_cast<duva_buffer_t *>(element);
    free(b->base_ptr);
    // Clearing starts right behind the header, which relies on super being the first member of the
    // buffer.
    memset(reinterpret_cast<char *>(b) + sizeof(b->super), 0, sizeof(*b) - sizeof(b->super));
}

/* Only key and value are cleared: the list-item header stays, so a kval
 * object (a failed copy's, say) can still be released. */
void destruct_kval_elem(void *element)
{
    auto *kv = static_cast<duva_kval_t *>(element);
    free(kv->key);
    kv->key = nullptr;
    // The value is destructed before its memory is freed, since the destructor reads its type.
    // Both pointers end up null, so destructing the same kval again does nothing.
    if (nullptr != kv->value) {
        duva_value_destruct(kv->value);
        free(kv->value);
        kv->value = nullptr;
    }
}

// duva_darray_destruct keeps the element type of the array; the memset clears that too, leaving an
// all-zero slot.
void destruct_darray_elem(void *element)
{
    duva_darray_destruct(static_cast<duva_data_array_t *>(element));
    memset(element, 0, sizeof(duva_data_array_t));
}

// Unlike a buffer object, this struct has no header to spare, so it is zeroed as a whole.
void destruct_data_buffer_elem(void *element)
{
    free(static_cast<duva_data_buffer_t *>(element)->base_ptr);
    memset(element, 0, sizeof(duva_data_buffer_t));
}

/* Records the topology module made are released by it; a record of another
 * library is left as it is. */
void destruct_cpuset_elem(void *element)
{
    release_hooked_record(element, DUVA_PROC_CPUSET);
}

// As with a cpuset, the element is neither freed nor cleared here, so the memory that holds it
// remains the business of its owner.
void destruct_topology_elem(void *element)
{
    release_hooked_record(element, DUVA_TOPO);
}

using ElemDestruct = void (*)(void *);

// Pairs a type code with the routine that releases the contents of one element of that type, but
// not the element's own memory.
struct SpecialDestruct {
    duva_data_type_t type;
    ElemDestruct destruct;
};

// duva_bfrops_base_destruct_element looks here only when a type has no record description. A row
// for a described type would never be reached.
constexpr SpecialDestruct kSpecialDestructs[] = {
    {DUVA_VALUE, destruct_value_elem},
    {DUVA_BUFFER, destruct_buffer_elem},
    {DUVA_KVAL, destruct_kval_elem},
    {DUVA_DATA_ARRAY, destruct_darray_elem},
    {DUVA_DATA_BUFFER, destruct_data_buffer_elem},
    {DUVA_PROC_CPUSET, destruct_cpuset_elem},
    {DUVA_TOPO, destruct_topology_elem},
};

// Built at compile time from the list above. Looking up a code that has no row gives null, which
// the caller takes to mean that there is nothing to release.
constexpr auto kDestructByCode = by_code(kSpecialDestructs, &SpecialDestruct::destruct);

/* ---- Comparison of two values of one type ---- */

using ValueCmp = duva_value_cmp_t (*)(const duva_value_t *, const duva_value_t *);

// Undefined values carry no data, so two of them cannot differ.
duva_value_cmp_t cmp_undef(const duva_value_t *, const duva_value_t *)
{
    return DUVA_EQUAL;
}

/* Equal or not: scalars are not ordered. */
duva_value_cmp_t cmp_scalar(const duva_value_t *p1, const duva_value_t *p2)
{
    // Only the bytes that belong to the type are compared, as the rest of the union says nothing
    // about the value. Any difference gives the same answer: 3 against 7 and 7 against 3 both
    // return DUVA_VALUE1_GREATER.
    return (0 == memcmp(&p1->data, &p2->data, element_size(p1->type))) ? DUVA_EQUAL
                                                                       : DUVA_VALUE1_GREATER;
}

// Drops the order that cmp_texts finds: "abc" against "abd" is DUVA_VALUE2_GREATER there but
// DUVA_VALUE1_GREATER here. The test against 0 relies on DUVA_EQUAL being zero.
duva_value_cmp_t cmp_string(const duva_value_t *p1, const duva_value_t *p2)
{
    return (0 == cmp_texts(p1->data.string, p2->data.string)) ? DUVA_EQUAL : DUVA_VALUE1_GREATER;
}

/* Shorter sorts lower; equal lengths are ordered by their bytes. */
duva_value_cmp_t cmp_compressed(const duva_value_t *p1, const duva_value_t *p2)
{
    size_t a = p1->data.bo.size;
    size_t b = p2->data.bo.size;
    // Sizes decide before any byte is read: 3 bytes against 5 gives DUVA_VALUE2_GREATER whatever
    // they contain. Past this point one length serves for both sides.
    if (a != b) {
        return (a < b) ? DUVA_VALUE2_GREATER : DUVA_VALUE1_GREATER;
    }
    // Equal pointers cover two values that share their bytes as well as two that have a size but
    // no bytes.
    if (0 == a || p1->data.bo.bytes == p2->data.bo.bytes) {
        return DUVA_EQUAL;
    }
    // One side claims a size but has no bytes. It sorts lower, and memcmp is kept away from the
    // null pointer.
    if (nullptr == p1->data.bo.bytes || nullptr == p2->data.bo.bytes) {
        return (nullptr == p1->data.bo.bytes) ? DUVA_VALUE2_GREATER : DUVA_VALUE1_GREATER;
    }
    return cmp_bytes(p1->data.bo.bytes, p2->data.bo.bytes, a);
}

// The name decides first, then the value, then the separator; a later field counts only when the
// earlier ones are equal.
duva_value_cmp_t cmp_envar(const duva_value_t *p1, const duva_value_t *p2)
{
    duva_value_cmp_t r = cmp_texts(p1->data.envar.envar, p2->data.envar.envar);
    if (DUVA_EQUAL != r) {
        return r;
    }
    r = cmp_texts(p1->data.envar.value, p2->data.envar.value);
    if (DUVA_EQUAL != r) {
        return r;
    }
    // Plain char may be signed, so the separators are compared as unsigned to keep codes from 128
    // up above the ASCII ones. With ':' (58) against ';' (59) the result is DUVA_VALUE2_GREATER.
    unsigned char a = static_cast<unsigned char>(p1->data.envar.separator);
    unsigned char b = static_cast<unsigned char>(p2->data.envar.separator);
    if (a == b) {
        return DUVA_EQUAL;
    }
    return (a < b) ? DUVA_VALUE2_GREATER : DUVA_VALUE1_GREATER;
}

/* Order of two records held by pointer when either is missing. */
duva_value_cmp_t cmp_missing(const void *a, const void *b)
{
    // Callers come here only when at least one pointer is null, so equal pointers mean that both
    // records are missing.
    return (a == b) ? DUVA_EQUAL : (nullptr == a ? DUVA_VALUE2_GREATER : DUVA_VALUE1_GREATER);
}

/* The record's fields as they lie in memory, padding excepted: the view,
 * the address of the values, the dimension count. */
duva_value_cmp_t cmp_coord(const duva_value_t *p1, const duva_value_t *p2)
{
    const duva_coord_t *a = p1->data.coord;
    const duva_coord_t *b = p2->data.coord;
    if (nullptr == a || nullptr == b) {
        return cmp_missing(a, b);
    }
    duva_value_cmp_t r = cmp_bytes(&a->view, &b->view, sizeof(a->view));
    if (DUVA_EQUAL == r) {
        r = cmp_bytes(&a->coord, &b->coord, sizeof(a->coord));
    }
    if (DUVA_EQUAL == r) {
        r = cmp_bytes(&a->dims, &b->dims, sizeof(a->dims));
    }
    return r;
}

duva_value_cmp_t cmp_regattr(const duva_value_t *p1, const duva_value_t *p2)
{
    const duva_regattr_t *a = p1->data.regattr;
    const duva_regattr_t *b = p2->data.regattr;
    if (nullptr == a || nullptr == b) {
        return cmp_missing(a, b);
    }
    duva_value_cmp_t r = cmp_bytes(&a->name, &b->name, sizeof(a->name));
    if (DUVA_EQUAL == r) {
        r = cmp_bytes(a->string, b->string, sizeof(a->string));
    }
    if (DUVA_EQUAL == r) {
        r = cmp_bytes(&a->type, &b->type, sizeof(a->type));
    }
    if (DUVA_EQUAL == r) {
        r = cmp_bytes(&a->description, &b->description, sizeof(a->description));
    }
    return r;
}

// Pairs a type code with its comparison, which may assume that both values are of that type.
struct TypeCmp {
    duva_data_type_t type;
    ValueCmp cmp;
};

// Types without a row, DUVA_FLOAT and DUVA_PROC_RANK among them, are logged as unsupported by
// duva_bfrops_base_value_cmp and never compare as equal. Making a type comparable takes a row
// here.
constexpr TypeCmp kValueCmps[] = {
    {DUVA_UNDEF, cmp_undef},
    {DUVA_BOOL, cmp_scalar},
    {DUVA_BYTE, cmp_scalar},
    {DUVA_INT8, cmp_scalar},
    {DUVA_UINT8, cmp_scalar},
    {DUVA_INT16, cmp_scalar},
    {DUVA_UINT16, cmp_scalar},
    {DUVA_STOR_ACCESS_TYPE, cmp_scalar},
    {DUVA_INT, cmp_scalar},
    {DUVA_INT32, cmp_scalar},
    {DUVA_UINT, cmp_scalar},
    {DUVA_UINT32, cmp_scalar},
    {DUVA_STATUS, cmp_scalar},
    {DUVA_SIZE, cmp_scalar},
    {DUVA_INT64, cmp_scalar},
    {DUVA_UINT64, cmp_scalar},
    {DUVA_STOR_MEDIUM, cmp_scalar},
    {DUVA_STOR_ACCESS, cmp_scalar},
    {DUVA_STOR_PERSIST, cmp_scalar},
    {DUVA_STRING, cmp_string},
    {DUVA_COMPRESSED_STRING, cmp_compressed},
    {DUVA_ENVAR, cmp_envar},
    {DUVA_COORD, cmp_coord},
    {DUVA_REGATTR, cmp_regattr},
};

constexpr auto kCmpByCode = by_code(kValueCmps, &TypeCmp::cmp);

} // namespace

namespace duva::bfrops
{

void destruct_record_fields(const RecordDesc &d, void *element)
{
    // A record type that owns nothing is left exactly as it is; it is not even zeroed.
    if (!record_owns(d)) {
        return;
    }
    char *rec = static_cast<char *>(element);
    for (const Field &f : d.fields) {
        void *field = rec + f.off;
        switch (f.kind) {
        // Each of these fields points to a single block, so one free is enough, and a null pointer
        // is harmless.
        case FieldKind::kText:
        case FieldKind::kBytes:
        case FieldKind::kWords:
            free(*static_cast<void **>(field));
            break;
        // An argv is an array of separately held strings, so freeing the outer pointer alone would
        // lose them.
        case FieldKind::kArgv:
            duva_argv_free(*static_cast<char ***>(field));
            break;
        case FieldKind::kArray: {
            // The description gives the place of the element count only as a byte offset, hence
            // the memcpy; the count field must be a size_t. The elements are released first,
            // because they live in the block that is freed next.
            void *array = *static_cast<void **>(field);
            size_t n = 0;
            memcpy(&n, rec + f.count_off, sizeof(n));
            release_elements(array, n, f.type);
            free(array);
            break;
        }
        // The value lies inside the record, so it is destructed in place and its memory is not
        // freed.
        case FieldKind::kValue:
            duva_value_destruct(static_cast<duva_value_t *>(field));
            break;
        case FieldKind::kBounded:
        case FieldKind::kDropped:
            break;
        }
    }
    // With every pointer and count zeroed, destructing the same record again finds nothing left to
    // free.
    memset(element, 0, d.size);
}

} // namespace duva::bfrops

extern "C" {

// Releases what one element owns, never the element itself, so it suits array slots and embedded
// fields as well as heap records. A description of size 0 means the type has none, and the special
// routines are tried instead.
void duva_bfrops_base_destruct_element(void *element, duva_data_type_t type) noexcept
{
    if (nullptr == element) {
        return;
    }
    const RecordDesc desc = record_desc(type);
    if (0 != desc.size) {
        destruct_record_fields(desc, element);
    } else if (ElemDestruct destruct = routine_of(kDestructByCode, type); nullptr != destruct) {
        destruct(element);
    }
    /* Scalars own nothing. */
}

// Releases the contents by type but not the value struct. The value ends as DUVA_UNDEF with a
// zeroed union, so a second call is harmless.
void duva_value_destruct(duva_value_t *value) noexcept
{
    if (nullptr == value) {
        return;
    }
    duva_data_type_t t = value->type;
    if (DUVA_STRING == t) {
        free(value->data.string);
    } else if (is_byte_object(t)) {
        free(value->data.bo.bytes);
    } else if (DUVA_ENVAR == t) {
        // The envar is embedded in the union, so only its contents are released and no free
        // follows.
        duva_bfrops_base_destruct_element(&value->data.envar, DUVA_ENVAR);
    } else if (value_holds_pointer(t) && DUVA_PROC_CPUSET != t && DUVA_TOPO != t) {
        // Contents go first, then the record that held them. Both calls accept a null pointer, so
        // a value without a record needs no test.
        duva_bfrops_base_destruct_element(value->data.ptr, t);
        free(value->data.ptr);
    } else if (DUVA_PROC_CPUSET == t || DUVA_TOPO == t) {
        /* A record the topology module made (by a copy or an unpack) belongs
         * to the value. A record of another library is the caller's own,
         * shared because it could not be copied, and the process's own
         * records are shared by design: both are left alone. */
        void *rec = value->data.ptr;
        // The same test guards the release and the free, because a record that is shared must keep
        // its memory too.
        if (nullptr != rec && rec != &duva_globals.topology && rec != &duva_globals.cpuset &&
            made_by_hooks(rec, t)) {
            release_hooked_record(rec, t);
            free(rec);
        }
    } else if ((DUVA_QUERY == t || DUVA_INFO_ARRAY == t) && nullptr != value->data.ptr) {
        /* Values the older wire versions make: a query held by pointer, and
         * an info array held as a data array of one info array. */
        duva_bfrops_base_destruct_element(value->data.ptr,
                                          DUVA_QUERY == t ? DUVA_QUERY : DUVA_DATA_ARRAY);
        free(value->data.ptr);
    }
    memset(&value->data, 0, sizeof(value->data));
    value->type = DUVA_UNDEF;
}

// Frees the elements and their block but not the array struct. The element type is kept, so the
// struct becomes an empty array of the same type.
void duva_darray_destruct(duva_data_array_t *array) noexcept
{
    if (nullptr == array) {
        return;
    }
    if (nullptr != array->array) {
        // Size and type must still be intact here, since they tell how many elements to release
        // and how.
        release_elements(array->array, array->size, array->type);
        free(array->array);
    }
    array->array = nullptr;
    array->size = 0;
}

duva_status_t duva_bfrops_base_value_xfer(duva_value_t *dest, const duva_value_t *src) noexcept
{
    duva_data_type_t t = src->type;
    // The destination is overwritten without being released, so anything it owned must be
    // destructed beforehand. It must not be the source either, whose data would be wiped here
    // before being copied.
    dest->type = t;
    memset(&dest->data, 0, sizeof(dest->data));
    duva_status_t rc = DUVA_SUCCESS;
    if (DUVA_UNDEF == t) {
        return DUVA_SUCCESS;
    }
    // For DUVA_POINTER only the address is copied, so both values then refer to the same object.
    if (value_is_scalar(t) || DUVA_POINTER == t) {
        dest->data = src->data;
        return DUVA_SUCCESS;
    }
    if (DUVA_STRING == t) {
        if (nullptr != src->data.string) {
            dest->data.string = duva_strdup(src->data.string);
            if (nullptr == dest->data.string) {
                return DUVA_ERR_NOMEM;
            }
        }
        return DUVA_SUCCESS;
    }
    // This must come before the general byte-object case, where copy_bytes takes a size of 0 as
    // empty and would drop the expression.
    if (DUVA_REGEX == t && 0 == src->data.bo.size && nullptr != src->data.bo.bytes) {
        /* A regular expression whose length was not recorded: the service
         * knows the length of its form. */
        return regex_bytes(&dest->data.bo, src->data.bo.bytes);
    }
    if (is_byte_object(t)) {
        return copy_bytes(&dest->data.bo, src->data.bo.bytes, src->data.bo.size);
    }
    if (DUVA_ENVAR == t) {
        return copy_element(&dest->data.envar, &src->data.envar, DUVA_ENVAR);
    }
    if (DUVA_PROC_CPUSET == t || DUVA_TOPO == t) {
        void *copy = nullptr;
        rc = (DUVA_PROC_CPUSET == t) ? duva_bfrops_base_copy_cpuset(&copy, src->data.ptr, t)
                                     : duva_bfrops_base_copy_topology(&copy, src->data.ptr, t);
        // Without a module able to copy the record, the two values share it. The source's record
        // must then outlive the destination.
        if (DUVA_ERR_INIT == rc || DUVA_ERR_NOT_SUPPORTED == rc) {
            dest->data.ptr = src->data.ptr;
            return DUVA_SUCCESS;
        }
        if (DUVA_SUCCESS == rc) {
            dest->data.ptr = copy;
        }
        return rc;
    }
    if (value_holds_pointer(t)) {
        return copy_record(&dest->data.ptr, src->data.ptr, t);
    }
    // The destination keeps the unsupported type code with zeroed data.
    duva_output(0, "DUVA-XFER-VALUE: UNSUPPORTED TYPE %d", static_cast<int>(t));
    return DUVA_ERROR;
}

void duva_bfrops_base_value_load(duva_value_t *value, const void *data,
                                 duva_data_type_t type) noexcept
{
    // What the value held before is overwritten and not released. As nothing is returned, a caller
    // notices a failed copy only by looking at the value, whose type is set regardless.
    value->type = type;
    memset(&value->data, 0, sizeof(value->data));
    if (nullptr == data) {
        // Loading a bool without data means true, so naming a flag is enough to set it. Other
        // types are left with zeroed data, for instance an integer 0 or a null string.
        if (DUVA_BOOL == type) {
            value->data.flag = true;
        }
        return;
    }
    duva_status_t rc = DUVA_SUCCESS;
    if (value_is_scalar(type)) {
        // Exactly element_size(type) bytes are read, so data must point to an object of the very
        // type that is named.
        memcpy(&value->data, data, element_size(type));
    } else if (DUVA_STRING == type) {
        value->data.string = duva_strdup(static_cast<const char *>(data));
        rc = (nullptr == value->data.string) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
    } else if (DUVA_POINTER == type) {
        // The address itself becomes the value; what it points to is neither copied nor owned.
        value->data.ptr = const_cast<void *>(data);
    } else if (DUVA_BYTE_OBJECT == type || DUVA_COMPRESSED_STRING == type ||
               DUVA_COMPRESSED_BYTE_OBJECT == type) {
        // The data is a byte object that describes the bytes, not the raw bytes themselves.
        auto *bo = static_cast<const duva_byte_object_t *>(data);
        rc = copy_bytes(&value->data.bo, bo->bytes, bo->size);
    } else if (DUVA_ENVAR == type) {
        rc = copy_element(&value->data.envar, data, DUVA_ENVAR);
    } else if (DUVA_REGEX == type) {
        /* The text is the regular expression; its copy belongs to the
         * regular-expression service. */
        rc = regex_bytes(&value->data.bo, static_cast<const char *>(data));
    } else if (DUVA_PROC_CPUSET == type || DUVA_TOPO == type) {
        void *copy = nullptr;
        rc = (DUVA_PROC_CPUSET == type) ? duva_bfrops_base_copy_cpuset(&copy, data, type)
                                        : duva_bfrops_base_copy_topology(&copy, data, type);
        // If the module cannot copy the record, the value refers to the caller's own, which must
        // stay valid as long as the value is used.
        if (DUVA_ERR_INIT == rc || DUVA_ERR_NOT_SUPPORTED == rc) {
            value->data.ptr = const_cast<void *>(data);
        } else if (DUVA_SUCCESS == rc) {
            value->data.ptr = copy;
        }
        return;
    } else if (value_holds_pointer(type)) {
        rc = copy_record(&value->data.ptr, data, type);
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    }
}

// Ownership of the result depends on the type. Scalars are written into the caller's buffer at
// *data, which must be large enough. Strings, envars and records arrive as new allocations for the
// caller to free, with *data replaced. Byte objects and pointers are borrowed from the value, so
// they must not be freed through *data.
duva_status_t duva_bfrops_base_value_unload(duva_value_t *value, void **data, size_t *sz) noexcept
{
    if (nullptr == data || nullptr == value || nullptr == sz) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_data_type_t t = value->type;
    // Scalars are written through *data, so it cannot be null for them. This test precedes the one
    // for DUVA_UNDEF, so an undefined value with a null *data gives DUVA_ERR_BAD_PARAM.
    if (nullptr == *data && DUVA_STRING != t && DUVA_BYTE_OBJECT != t) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (DUVA_UNDEF == t) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    if (value_is_scalar(t)) {
        *sz = element_size(t);
        memcpy(*data, &value->data, *sz);
        return DUVA_SUCCESS;
    }
    if (DUVA_STRING == t) {
        if (nullptr == value->data.string) {
            return DUVA_SUCCESS;
        }
        // The reported size leaves out the terminator: "abc" gives 3, although the copy takes 4
        // bytes.
        char *copy = duva_strdup(value->data.string);
        if (nullptr == copy) {
            return DUVA_ERR_NOMEM;
        }
        *data = copy;
        *sz = strlen(copy);
        return DUVA_SUCCESS;
    }
    if (is_byte_object(t)) {
        /* The caller borrows the value's own bytes. */
        if (nullptr != value->data.bo.bytes && 0 != value->data.bo.size) {
            *data = value->data.bo.bytes;
            *sz = value->data.bo.size;
        } else {
            *data = nullptr;
            *sz = 0;
        }
        return DUVA_SUCCESS;
    }
    // The size is that of the pointer, since the extent of the object behind it is not recorded.
    if (DUVA_POINTER == t) {
        *data = value->data.ptr;
        *sz = sizeof(void *);
        return DUVA_SUCCESS;
    }
    if (DUVA_ENVAR == t) {
        // The envar lives inside the value, so the caller gets a heap copy that stays valid after
        // the value is destructed.
        void *copy = nullptr;
        duva_status_t rc = copy_record(&copy, &value->data.envar, DUVA_ENVAR);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        *data = copy;
        *sz = sizeof(duva_envar_t);
        return DUVA_SUCCESS;
    }
    if (DUVA_PROC_CPUSET == t || DUVA_TOPO == t) {
        void *copy = nullptr;
        duva_status_t rc = (DUVA_PROC_CPUSET == t)
                               ? duva_bfrops_base_copy_cpuset(&copy, value->data.ptr, t)
                               : duva_bfrops_base_copy_topology(&copy, value->data.ptr, t);
        if (DUVA_ERR_INIT == rc || DUVA_ERR_NOT_SUPPORTED == rc) {
            /* A new record that shares the underlying set or topology. */
            copy = duva_calloc(1, element_size(t));
            if (nullptr == copy) {
                return DUVA_ERR_NOMEM;
            }
            // A flat copy of the record's bytes; whatever its pointers refer to is shared with the
            // value. If the value has no record, the caller receives a zeroed one.
            if (nullptr != value->data.ptr) {
                memcpy(copy, value->data.ptr, element_size(t));
            }
            rc = DUVA_SUCCESS;
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        *data = copy;
        *sz = element_size(t);
        return DUVA_SUCCESS;
    }
    if (value_holds_pointer(t)) {
        void *copy = nullptr;
        // A missing record is no error: *data becomes null while *sz still reports the element
        // size, so callers must test the pointer and not the size.
        duva_status_t rc = copy_record(&copy, value->data.ptr, t);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        *data = copy;
        *sz = element_size(t);
        return DUVA_SUCCESS;
    }
    return DUVA_ERROR;
}

duva_value_cmp_t duva_bfrops_base_value_cmp(duva_value_t *p1, duva_value_t *p2) noexcept
{
    // Values of different types have no order. The answer is the same with the arguments swapped,
    // so here it means only "not equal".
    if (p1->type != p2->type) {
        return DUVA_VALUE1_GREATER;
    }
    duva_data_type_t t = p1->type;
    if (ValueCmp cmp = routine_of(kCmpByCode, t); nullptr != cmp) {
        return cmp(p1, p2);
    }
    duva_output(0, "COMPARE-DUVA-VALUE: UNSUPPORTED TYPE %d", static_cast<int>(t));
    return DUVA_VALUE1_GREATER;
}

// This and the next two functions only forward to the base routines, whose rules on ownership and
// on overwriting the destination apply unchanged.
void duva_value_load(duva_value_t *value, const void *data, duva_data_type_t type) noexcept
{
    duva_bfrops_base_value_load(value, data, type);
}

duva_status_t duva_value_unload(duva_value_t *value, void **data, size_t *sz) noexcept
{
    return duva_bfrops_base_value_unload(value, data, sz);
}

duva_status_t duva_value_xfer(duva_value_t *dest, const duva_value_t *src) noexcept
{
    return duva_bfrops_base_value_xfer(dest, src);
}

// A value of any integer type (signed types sign-extended, wider
// types cut to 32 bits) or a floating-point type (truncated).
duva_status_t duva_value_get_uint32(const duva_value_t *v, uint32_t *out) noexcept
{
    // The casts work modulo 2^32: an int8 of -1 becomes 4294967295, and a uint64 of 4294967298
    // becomes 2. The caller gets no sign that a value was cut.
    switch (v->type) {
    case DUVA_SIZE:
        *out = static_cast<uint32_t>(v->data.size);
        return DUVA_SUCCESS;
    case DUVA_PID:
        *out = static_cast<uint32_t>(v->data.pid);
        return DUVA_SUCCESS;
    case DUVA_INT:
        *out = static_cast<uint32_t>(v->data.integer);
        return DUVA_SUCCESS;
    case DUVA_INT8:
        *out = static_cast<uint32_t>(v->data.int8);
        return DUVA_SUCCESS;
    case DUVA_INT16:
        *out = static_cast<uint32_t>(v->data.int16);
        return DUVA_SUCCESS;
    case DUVA_INT32:
        *out = static_cast<uint32_t>(v->data.int32);
        return DUVA_SUCCESS;
    case DUVA_INT64:
        *out = static_cast<uint32_t>(v->data.int64);
        return DUVA_SUCCESS;
    case DUVA_UINT:
        *out = static_cast<uint32_t>(v->data.uint);
        return DUVA_SUCCESS;
    case DUVA_UINT8:
        *out = v->data.uint8;
        return DUVA_SUCCESS;
    case DUVA_UINT16:
        *out = v->data.uint16;
        return DUVA_SUCCESS;
    case DUVA_UINT32:
        *out = v->data.uint32;
        return DUVA_SUCCESS;
    case DUVA_UINT64:
        *out = static_cast<uint32_t>(v->data.uint64);
        return DUVA_SUCCESS;
    case DUVA_FLOAT:
    case DUVA_DOUBLE: {
        // Truncation toward zero; a value outside the range of the type
        // would be undefined, so it is cut the way the integers are.
        const double d = (DUVA_FLOAT == v->type) ? v->data.fval : v->data.dval;
        // The condition is written as a negation so that NaN, for which both comparisons are
        // false, is rejected too. Accepted values pass through int64_t first, because casting a
        // negative double straight to an unsigned type is undefined: -1.5 becomes -1 and then
        // 4294967295.
        if (!(d > -9.3e18 && d < 9.3e18)) {
            return DUVA_ERR_BAD_PARAM;
        }
        *out = static_cast<uint32_t>(static_cast<int64_t>(d));
        return DUVA_SUCCESS;
    }
    // Other types, DUVA_BOOL, DUVA_STATUS and DUVA_PROC_RANK included, are refused even though
    // they are scalars, and *out is left untouched.
    default:
        return DUVA_ERR_BAD_PARAM;
    }
}

} // extern "C"
