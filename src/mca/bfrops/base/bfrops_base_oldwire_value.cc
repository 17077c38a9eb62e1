/*
 * Copy routines and value texts shared by the older wire versions ("v20" and "v12").
 */
#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_oldwire_value.h"

#include <cstdlib>
#include <cstring>

#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_oldwire.h"

namespace duva::oldwire
{

size_t cell_width(duva_data_type_t type, bool knows_alloc_directive)
{
    switch (type) {
    case DUVA_BOOL:
    case DUVA_BYTE:
    case DUVA_INT8:
    case DUVA_UINT8:
    case DUVA_PERSIST:
    case DUVA_SCOPE:
    case DUVA_DATA_RANGE:
    case DUVA_COMMAND:
    case DUVA_PROC_STATE:
        return 1;
    case DUVA_ALLOC_DIRECTIVE:
        return knows_alloc_directive ? 1 : 0;
    case DUVA_INT16:
    case DUVA_UINT16:
    case DUVA_DATA_TYPE:
        return 2;
    case DUVA_PID:
    case DUVA_INT:
    case DUVA_INT32:
    case DUVA_UINT:
    case DUVA_UINT32:
    case DUVA_FLOAT:
    case DUVA_STATUS:
    case DUVA_INFO_DIRECTIVES:
    case DUVA_PROC_RANK:
        return 4;
    case DUVA_SIZE:
    case DUVA_INT64:
    case DUVA_UINT64:
    case DUVA_DOUBLE:
    case DUVA_TIME:
    case DUVA_POINTER:
        return 8;
    case DUVA_TIMEVAL:
        return 16;
    default:
        return 0;
    }
}

duva_status_t copy_cell(void **dest, const void *src, duva_data_type_t type,
                        bool knows_alloc_directive)
{
    size_t width = cell_width(type, knows_alloc_directive);
    if (0 == width) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    void *p = duva_malloc(width);
    if (nullptr == p) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(p, src, width);
    *dest = p;
    return DUVA_SUCCESS;
}

duva_status_t copy_text(void **dest, const void *src)
{
    *dest = nullptr;
    if (nullptr != src && nullptr == (*dest = duva_strdup(static_cast<const char *>(src)))) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    return DUVA_SUCCESS;
}

duva_status_t copy_value(void **dest, const void *src, value_xfer_fn xfer, value_release_fn release)
{
    auto *v = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
    if (nullptr == v) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    duva_status_t rc = xfer(v, static_cast<const duva_value_t *>(src));
    if (DUVA_SUCCESS != rc) {
        release(v);
        free(v);
        return rc;
    }
    *dest = v;
    return DUVA_SUCCESS;
}

duva_status_t copy_buffer(void **dest, const void *src, payload_copy_fn payload)
{
    duva_buffer_t *b = DUVA_NEW(duva_buffer_t);
    if (nullptr == b) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    /* A copy that could not take the payload is no copy: hand nothing out. */
    duva_status_t rc =
        payload(b, const_cast<duva_buffer_t *>(static_cast<const duva_buffer_t *>(src)));
    if (DUVA_SUCCESS != rc) {
        DUVA_RELEASE(b);
        return rc;
    }
    *dest = b;
    return DUVA_SUCCESS;
}

bool plain_value_text(char **output, const char *p, const char *head, const duva_value_t *v,
                      duva_status_t *rc)
{
    switch (v->type) {
    case DUVA_BYTE:
        *rc = emit(output, "%s%sDUVA_BYTE\tValue: %x", p, head, v->data.byte);
        return true;
    case DUVA_STRING:
        *rc = emit(output, "%s%sDUVA_STRING\tValue: %s", p, head,
                   (nullptr == v->data.string) ? "NULL" : v->data.string);
        return true;
    case DUVA_SIZE:
        *rc = emit(output, "%s%sDUVA_SIZE\tValue: %lu", p, head, (unsigned long) v->data.size);
        return true;
    case DUVA_PID:
        *rc = emit(output, "%s%sDUVA_PID\tValue: %lu", p, head, (unsigned long) (long) v->data.pid);
        return true;
    case DUVA_INT:
        *rc = emit(output, "%s%sDUVA_INT\tValue: %d", p, head, v->data.integer);
        return true;
    case DUVA_INT8:
        *rc = emit(output, "%s%sDUVA_INT8\tValue: %d", p, head, (int) v->data.int8);
        return true;
    case DUVA_INT16:
        *rc = emit(output, "%s%sDUVA_INT16\tValue: %d", p, head, (int) v->data.int16);
        return true;
    case DUVA_INT32:
        *rc = emit(output, "%s%sDUVA_INT32\tValue: %d", p, head, v->data.int32);
        return true;
    case DUVA_INT64:
        *rc = emit(output, "%s%sDUVA_INT64\tValue: %ld", p, head, (long) v->data.int64);
        return true;
    case DUVA_UINT:
        *rc = emit(output, "%s%sDUVA_UINT\tValue: %u", p, head, v->data.uint);
        return true;
    case DUVA_UINT8:
        *rc = emit(output, "%s%sDUVA_UINT8\tValue: %u", p, head, (unsigned) v->data.uint8);
        return true;
    case DUVA_UINT16:
        *rc = emit(output, "%s%sDUVA_UINT16\tValue: %u", p, head, (unsigned) v->data.uint16);
        return true;
    case DUVA_UINT32:
        *rc = emit(output, "%s%sDUVA_UINT32\tValue: %u", p, head, v->data.uint32);
        return true;
    case DUVA_UINT64:
        *rc = emit(output, "%s%sDUVA_UINT64\tValue: %lu", p, head, (unsigned long) v->data.uint64);
        return true;
    case DUVA_FLOAT:
        *rc = emit(output, "%s%sDUVA_FLOAT\tValue: %f", p, head, (double) v->data.fval);
        return true;
    case DUVA_DOUBLE:
        *rc = emit(output, "%s%sDUVA_DOUBLE\tValue: %f", p, head, v->data.dval);
        return true;
    case DUVA_TIMEVAL:
        *rc = emit(output, "%s%sDUVA_TIMEVAL\tValue: %ld.%06ld", p, head, (long) v->data.tv.tv_sec,
                   (long) v->data.tv.tv_usec);
        return true;
    default:
        return false;
    }
}

} // namespace duva::oldwire
