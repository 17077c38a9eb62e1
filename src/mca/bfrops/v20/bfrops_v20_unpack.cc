/*
 * Unpacking for the "v20" module: its rules for the shared encoding and the
 * unpackers of the records only this version carries. Everything read here
 * comes from a peer: every count and length is checked against the unread
 * bytes before storage is allocated for it, texts must end with their
 * terminator inside the buffer, and an unpacker that fails releases what it
 * had filled, so that a caller who sees a failure owns nothing from the
 * call.
 */
#include "mca/bfrops/v20/bfrops_v20_internal.h"

using namespace duva::v20;

namespace
{

/* Allocates storage for count elements announced by the peer, after checking
 * the count against the unread bytes; null with DUVA_ERR_UNPACK_FAILURE or DUVA_ERR_NOMEM
 * otherwise. */
void *alloc_counted(const duva_buffer_t *buffer, uint64_t count, size_t min_wire, size_t elem_size,
                    duva_status_t *rc)
{
    if (count > INT32_MAX) {
        *rc = DUVA_ERR_UNPACK_FAILURE;
        return nullptr;
    }
    *rc = Codec::check_count(buffer, (int64_t) count, min_wire);
    if (DUVA_SUCCESS != *rc) {
        return nullptr;
    }
    void *p = duva_calloc((size_t) count, elem_size);
    if (nullptr == p) {
        *rc = DUVA_ERR_NOMEM;
    }
    return p;
}

/* One element of a type into a new record a value points at. */
duva_status_t unpack_boxed(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_value_t *v,
                           duva_bfrop_unpack_fn_t unpack)
{
    void *p = duva_calloc(1, mem_size(v->type));
    if (nullptr == p) {
        return DUVA_ERR_NOMEM;
    }
    int32_t one = 1;
    duva_status_t rc = unpack(regtypes, buffer, p, &one, v->type);
    if (DUVA_SUCCESS != rc) {
        free(p);
        return rc;
    }
    v->data.ptr = p;
    return DUVA_SUCCESS;
}

/* An info array's element in the base form the info-array packer writes. */
duva_status_t unpack_base_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                               duva_info_t *info)
{
    duva_status_t rc = Codec::read_bounded(buffer, info->key, DUVA_MAX_KEYLEN);
    if (DUVA_SUCCESS == rc) {
        rc = duva::oldwire::get_be<uint32_t>(buffer, &info->flags, 1);
    }
    uint16_t type = DUVA_UNDEF;
    if (DUVA_SUCCESS == rc) {
        rc = duva::oldwire::get_be<uint16_t>(buffer, &type, 1);
    }
    if (DUVA_SUCCESS != rc || DUVA_UNDEF == type) {
        return rc;
    }
    duva_value_t *v = &info->value;
    v->type = type;
    duva_bfrop_type_info_t *entry = duva_bfrops_base_lookup(regtypes, type);
    if (nullptr == entry || base_form_refuses(type)) {
        duva_output(0, "UNPACK-DUVA-VALUE: UNSUPPORTED TYPE %d", (int) type);
        v->type = DUVA_UNDEF;
        return DUVA_ERROR;
    }
    if (!held_behind_pointer(type)) {
        int32_t one = 1;
        return entry->odti_unpack_fn(regtypes, buffer, &v->data, &one, type);
    }
    rc = unpack_boxed(regtypes, buffer, v, entry->odti_unpack_fn);
    if (DUVA_SUCCESS != rc) {
        v->type = DUVA_UNDEF;
    }
    return rc;
}

/* Element types a data array cannot carry in this version. */
bool darray_refuses(duva_data_type_t etype)
{
    switch (etype) {
    case DUVA_VALUE:
    case DUVA_APP:
    case DUVA_PDATA:
    case DUVA_BUFFER:
    case DUVA_KVAL:
    case DUVA_MODEX:
    case DUVA_COMMAND:
    case DUVA_INFO_DIRECTIVES:
    case DUVA_DATA_TYPE:
    case DUVA_DATA_ARRAY:
    case DUVA_PROC_RANK:
    case DUVA_ALLOC_DIRECTIVE:
        return true;
    default:
        return DUVA_BOOL > etype || DUVA_COMPRESSED_STRING < etype;
    }
}

/* The elements of a data array whose type and size are read. */
duva_status_t unpack_darray_elements(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     duva_data_array_t &d)
{
    if (darray_refuses(d.type)) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_status_t rc = DUVA_SUCCESS;
    if (DUVA_POINTER == d.type) {
        // A pointer run is one marker byte on the wire whatever its length,
        // as the packer writes it.
        rc = duva::bfrops::check_darray_count(buffer, d.type, d.size);
        if (DUVA_SUCCESS == rc && nullptr == (d.array = calloc(d.size, sizeof(void *)))) {
            rc = DUVA_ERR_NOMEM;
        }
    } else {
        d.array = alloc_counted(buffer, d.size, min_wire_size(d.type), mem_size(d.type), &rc);
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    int32_t m = (int32_t) d.size;
    rc = Codec::unpack_buffer(regtypes, buffer, d.array, &m, d.type);
    if (DUVA_SUCCESS != rc) {
        /* The element unpacker released what it had filled. */
        free(d.array);
        d.array = nullptr;
        d.size = 0;
    }
    return rc;
}

/* The keys of a query: a raw int32 count and that many texts, into a list
 * with one more slot that keeps it NULL-terminated. A hole would cut the
 * list short and hide the keys after it, so a missing key is refused. */
duva_status_t unpack_query_keys(duva_buffer_t *buffer, char ***keys)
{
    int32_t nkeys = 0;
    duva_status_t rc = Codec::get_int32(buffer, &nkeys);
    if (DUVA_SUCCESS != rc || 0 == nkeys) {
        return rc;
    }
    if (nkeys < 0) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    rc = Codec::check_count(buffer, nkeys, 4);
    if (DUVA_SUCCESS == rc && nullptr == (*keys = static_cast<char **>(
                                              duva_calloc((size_t) nkeys + 1, sizeof(char *))))) {
        rc = DUVA_ERR_NOMEM;
    }
    for (int32_t j = 0; DUVA_SUCCESS == rc && j < nkeys; j++) {
        rc = Codec::read_text(buffer, &(*keys)[j]);
        if (DUVA_SUCCESS == rc && nullptr == (*keys)[j]) {
            rc = DUVA_ERROR;
        }
    }
    return rc;
}

/* A process-information record: the process, host and executable names,
 * the pid as a tagged uint32 and the state byte; no exit code. */
duva_status_t read_pinfo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_proc_info_t &p)
{
    int32_t one = 1;
    duva_status_t rc = Codec::unpack_proc(regtypes, buffer, &p.proc, &one);
    if (DUVA_SUCCESS == rc) {
        rc = Codec::read_text(buffer, &p.hostname);
    }
    if (DUVA_SUCCESS == rc) {
        rc = Codec::read_text(buffer, &p.executable_name);
    }
    if (DUVA_SUCCESS == rc) {
        rc = Codec::read_width(regtypes, buffer, &p.pid, &one, DUVA_UINT32, sizeof(pid_t));
    }
    return (DUVA_SUCCESS == rc) ? duva::oldwire::get_be<uint8_t>(buffer, &p.state, 1) : rc;
}

/* A data array: its element type as two bytes, its size, its elements. */
duva_status_t read_darray(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                          duva_data_array_t &d)
{
    uint16_t etype = 0;
    size_t size = 0;
    duva_status_t rc = duva::oldwire::get_be<uint16_t>(buffer, &etype, 1);
    if (DUVA_SUCCESS == rc) {
        d.type = etype;
        rc = Codec::get_one_size(regtypes, buffer, &size);
    }
    if (DUVA_SUCCESS != rc || DUVA_UNDEF == etype) {
        // With no element type nothing follows and nothing can be
        // held: the form reads as empty.
        return rc;
    }
    d.size = size;
    rc = (0 == size) ? DUVA_SUCCESS : unpack_darray_elements(regtypes, buffer, d);
    if (DUVA_SUCCESS != rc && nullptr == d.array) {
        d.size = 0;
    }
    return rc;
}

duva_status_t read_query(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_query_t &q)
{
    duva_status_t rc = unpack_query_keys(buffer, &q.keys);
    return (DUVA_SUCCESS == rc)
               ? Codec::read_sized_infos(regtypes, buffer, &q.qualifiers, &q.nqual, true)
               : rc;
}

/* An info array: its count in the base size form (no described tag), then
 * its infos in the base form. */
duva_status_t read_info_array(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                              duva_info_array_t &a)
{
    size_t size = 0;
    int32_t one = 1;
    duva_data_type_t tag = DUVA_UNDEF;
    duva_status_t rc = duva20_bfrop_get_data_type(regtypes, buffer, &tag);
    if (DUVA_SUCCESS == rc && DUVA_UINT64 == tag) {
        rc = duva::oldwire::get_be<uint64_t>(buffer, &size, 1);
    } else if (DUVA_SUCCESS == rc) {
        rc = duva::oldwire::read_other_width(regtypes, buffer, &size, &one, tag, sizeof(size_t));
    }
    if (DUVA_SUCCESS != rc || 0 == size) {
        return rc;
    }
    /* key length, directives and type tag at the least */
    a.array = static_cast<duva_info_t *>(alloc_counted(buffer, size, 10, sizeof(duva_info_t), &rc));
    if (nullptr != a.array) {
        a.size = size;
    }
    for (size_t j = 0; DUVA_SUCCESS == rc && j < size; j++) {
        rc = unpack_base_info(regtypes, buffer, &a.array[j]);
    }
    return rc;
}

} // namespace

extern "C" {

duva_status_t duva20_bfrop_unpack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             duva_value_t *v) noexcept
{
    /* Values can hold arrays of infos holding values: a peer must not be
     * able to nest them until the stack runs out. */
    duva::bfrops::NestingGuard guard;
    memset(&v->data, 0, sizeof(v->data));
    if (guard.too_deep()) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    int32_t one = 1;
    if (DUVA_UNDEF == v->type) {
        return DUVA_SUCCESS;
    }
    if (held_behind_pointer(v->type)) {
        return unpack_boxed(regtypes, buffer, v, duva20_bfrop_unpack_buffer);
    }
    if (DUVA_BYTE_OBJECT == v->type || DUVA_COMPRESSED_STRING == v->type) {
        return Codec::unpack_buffer(regtypes, buffer, &v->data.bo, &one, DUVA_BYTE_OBJECT);
    }
    if (DUVA_INFO_ARRAY == v->type) {
        return Codec::unpack_info_array_value(regtypes, buffer, v);
    }
    if (value_holds_inline(v->type)) {
        return Codec::unpack_buffer(regtypes, buffer, &v->data, &one, v->type);
    }
    duva_output(0, "UNPACK-DUVA-VALUE: UNSUPPORTED TYPE %d", (int) v->type);
    return DUVA_ERROR;
}

duva_status_t duva20_bfrop_get_data_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         duva_data_type_t *type) noexcept
{
    duva_bfrop_type_info_t *entry = duva_bfrops_base_lookup(regtypes, DUVA_DATA_TYPE);
    if (nullptr == entry) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    int32_t one = 1;
    uint16_t code = 0;
    duva_status_t rc = entry->odti_unpack_fn(regtypes, buffer, &code, &one, DUVA_DATA_TYPE);
    if (DUVA_SUCCESS == rc) {
        *type = code;
    }
    return rc;
}

#define DUVA20_RECORDS_(kind, T, code, what, read)                                                 \
    DUVA_OLDWIRE_RECORD_UNPACK_ENTRY(duva20, Codec, kind, T, code, what, read)

duva_status_t duva20_bfrop_unpack_ptr(duva_pointer_array_t *, duva_buffer_t *buffer, void *,
                                      int32_t *, duva_data_type_t) noexcept
{
    if (duva_bfrop_buffer_remaining(buffer) < 1) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    buffer->unpack_ptr += 1;
    return DUVA_SUCCESS;
}

DUVA20_RECORDS_(pinfo, duva_proc_info_t, DUVA_PROC_INFO, "pinfo", read_pinfo)
DUVA20_RECORDS_(darray, duva_data_array_t, DUVA_DATA_ARRAY, "data arrays", read_darray)
DUVA20_RECORDS_(query, duva_query_t, DUVA_QUERY, "queries", read_query)
DUVA20_RECORDS_(array, duva_info_array_t, DUVA_INFO_ARRAY, "info arrays", read_info_array)
#undef DUVA20_RECORDS_

} // extern "C"
