/*
 * Deep copies of every data type, and the appending of one buffer's unread
 * bytes to another.
 *
 * A copy shares nothing its source owns except a DUVA_POINTER's target.
 * Every copy is built in cleared storage by copy_element; when a step fails,
 * what was built so far is released, so a failed copy leaves nothing
 * behind.
 */
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "hwloc/duva_hwloc.h"
#include "mca/preg/preg.h"
#include "util/argv.h"

using namespace duva::bfrops;

namespace
{

duva_status_t dup_text(char **dest, const char *src)
{
    *dest = nullptr;
    if (nullptr == src) {
        return DUVA_SUCCESS;
    }
    *dest = duva_strdup(src);
    return (nullptr == *dest) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
}

duva_status_t dup_argv(char ***dest, char **src)
{
    *dest = nullptr;
    if (nullptr == src) {
        return DUVA_SUCCESS;
    }
    *dest = duva_argv_copy(src);
    return (nullptr == *dest) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
}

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
            release_elements(array, i, type);
            free(array);
            return rc;
        }
    }
    *dest = array;
    return DUVA_SUCCESS;
}

duva_status_t copy_infos(duva_info_t **dest, const duva_info_t *src, size_t n)
{
    void *p = nullptr;
    DUVA_BFROPS_TRY(copy_array(&p, src, n, DUVA_INFO));
    *dest = static_cast<duva_info_t *>(p);
    return DUVA_SUCCESS;
}

/* The element types a data array may be copied with. */
duva_status_t darray_copyable(duva_data_type_t t)
{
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
        return (DUVA_UNDEF != t && t <= DUVA_NODE_STATS) ? DUVA_SUCCESS
                                                         : DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
}

duva_status_t copy_darray_into(duva_data_array_t *dest, const duva_data_array_t *src)
{
    dest->type = src->type;
    dest->size = 0;
    dest->array = nullptr;
    if (0 == src->size || nullptr == src->array) {
        dest->size = src->size;
        return DUVA_SUCCESS;
    }
    DUVA_BFROPS_TRY(darray_copyable(src->type));
    DUVA_BFROPS_TRY(copy_array(&dest->array, src->array, src->size, src->type));
    dest->size = src->size;
    return DUVA_SUCCESS;
}

/* Width of the codes the standard copy handles, 0 for the others. */
size_t std_copy_width(duva_data_type_t t)
{
    switch (t) {
    case DUVA_BOOL:
    case DUVA_BYTE:
    case DUVA_INT8:
    case DUVA_UINT8:
    case DUVA_PERSIST:
    case DUVA_SCOPE:
    case DUVA_DATA_RANGE:
    case DUVA_COMMAND:
    case DUVA_PROC_STATE:
    case DUVA_ALLOC_DIRECTIVE:
    case DUVA_JOB_STATE:
    case DUVA_LINK_STATE:
    case DUVA_INT16:
    case DUVA_UINT16:
    case DUVA_DATA_TYPE:
    case DUVA_IOF_CHANNEL:
    case DUVA_LOCTYPE:
    case DUVA_STOR_ACCESS_TYPE:
    case DUVA_PID:
    case DUVA_INT:
    case DUVA_INT32:
    case DUVA_UINT:
    case DUVA_UINT32:
    case DUVA_FLOAT:
    case DUVA_STATUS:
    case DUVA_INFO_DIRECTIVES:
    case DUVA_PROC_RANK:
    case DUVA_SIZE:
    case DUVA_INT64:
    case DUVA_UINT64:
    case DUVA_DOUBLE:
    case DUVA_TIME:
    case DUVA_POINTER:
    case DUVA_DEVTYPE:
    case DUVA_STOR_MEDIUM:
    case DUVA_STOR_ACCESS:
    case DUVA_STOR_PERSIST:
    case DUVA_TIMEVAL:
        return element_size(t);
    default:
        return 0;
    }
}

} // namespace

namespace duva::bfrops
{

void *new_record(duva_data_type_t type)
{
    void *rec = duva_calloc(1, element_size(type));
    if (nullptr != rec && DUVA_DEVICE_DIST == type) {
        static_cast<duva_device_distance_t *>(rec)->mindist = UINT16_MAX;
        static_cast<duva_device_distance_t *>(rec)->maxdist = UINT16_MAX;
    }
    return rec;
}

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
        free(rec);
        return rc;
    }
    *dest = rec;
    return DUVA_SUCCESS;
}

duva_status_t copy_element(void *dest, const void *src, duva_data_type_t type)
{
    size_t width = std_copy_width(type);
    if (0 != width) {
        memcpy(dest, src, width);
        return DUVA_SUCCESS;
    }
    duva_status_t rc = DUVA_SUCCESS;
    switch (type) {
    case DUVA_STRING:
    case DUVA_REGEX:
        rc = dup_text(static_cast<char **>(dest), *static_cast<char *const *>(src));
        break;
    case DUVA_VALUE:
        rc = duva_bfrops_base_value_xfer(static_cast<duva_value_t *>(dest),
                                         static_cast<const duva_value_t *>(src));
        break;
    case DUVA_PROC: {
        auto *d = static_cast<duva_proc_t *>(dest);
        auto *s = static_cast<const duva_proc_t *>(src);
        copy_field(d->nspace, sizeof(d->nspace), s->nspace);
        d->rank = s->rank;
        break;
    }
    case DUVA_PROC_NSPACE:
        copy_field(static_cast<char *>(dest), sizeof(duva_nspace_t),
                   static_cast<const char *>(src));
        break;
    case DUVA_APP: {
        auto *d = static_cast<duva_app_t *>(dest);
        auto *s = static_cast<const duva_app_t *>(src);
        d->maxprocs = s->maxprocs;
        if (DUVA_SUCCESS != (rc = dup_text(&d->cmd, s->cmd)) ||
            DUVA_SUCCESS != (rc = dup_argv(&d->argv, s->argv)) ||
            DUVA_SUCCESS != (rc = dup_argv(&d->env, s->env)) ||
            DUVA_SUCCESS != (rc = dup_text(&d->cwd, s->cwd)) ||
            DUVA_SUCCESS != (rc = copy_infos(&d->info, s->info, s->ninfo))) {
            break;
        }
        d->ninfo = (nullptr == d->info) ? 0 : s->ninfo;
        break;
    }
    case DUVA_INFO: {
        auto *d = static_cast<duva_info_t *>(dest);
        auto *s = static_cast<const duva_info_t *>(src);
        copy_field(d->key, sizeof(d->key), s->key);
        d->flags = s->flags;
        rc = duva_bfrops_base_value_xfer(&d->value, &s->value);
        break;
    }
    case DUVA_PDATA: {
        auto *d = static_cast<duva_pdata_t *>(dest);
        auto *s = static_cast<const duva_pdata_t *>(src);
        copy_field(d->proc.nspace, sizeof(d->proc.nspace), s->proc.nspace);
        d->proc.rank = s->proc.rank;
        copy_field(d->key, sizeof(d->key), s->key);
        rc = duva_bfrops_base_value_xfer(&d->value, &s->value);
        break;
    }
    case DUVA_BUFFER: {
        auto *d = static_cast<duva_buffer_t *>(dest);
        DUVA_CONSTRUCT(d, duva_buffer_t);
        rc = duva_bfrops_base_copy_payload(
            d, const_cast<duva_buffer_t *>(static_cast<const duva_buffer_t *>(src)));
        break;
    }
    case DUVA_BYTE_OBJECT:
    case DUVA_COMPRESSED_STRING:
    case DUVA_COMPRESSED_BYTE_OBJECT: {
        auto *d = static_cast<duva_byte_object_t *>(dest);
        auto *s = static_cast<const duva_byte_object_t *>(src);
        rc = dup_area(&d->bytes, s->bytes, s->size);
        d->size = (nullptr == d->bytes) ? 0 : s->size;
        break;
    }
    case DUVA_KVAL: {
        /* Only the key and value: a kval in an array is not an object. */
        auto *d = static_cast<duva_kval_t *>(dest);
        auto *s = static_cast<const duva_kval_t *>(src);
        if (DUVA_SUCCESS != (rc = dup_text(&d->key, s->key)) || nullptr == s->value) {
            break;
        }
        d->value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
        if (nullptr == d->value) {
            rc = DUVA_ERR_NOMEM;
            break;
        }
        rc = duva_bfrops_base_value_xfer(d->value, s->value);
        break;
    }
    case DUVA_PROC_INFO: {
        auto *d = static_cast<duva_proc_info_t *>(dest);
        auto *s = static_cast<const duva_proc_info_t *>(src);
        copy_field(d->proc.nspace, sizeof(d->proc.nspace), s->proc.nspace);
        d->proc.rank = s->proc.rank;
        d->pid = s->pid;
        d->exit_code = s->exit_code;
        d->state = s->state;
        if (DUVA_SUCCESS == (rc = dup_text(&d->hostname, s->hostname))) {
            rc = dup_text(&d->executable_name, s->executable_name);
        }
        break;
    }
    case DUVA_DATA_ARRAY:
        rc = copy_darray_into(static_cast<duva_data_array_t *>(dest),
                              static_cast<const duva_data_array_t *>(src));
        break;
    case DUVA_QUERY: {
        auto *d = static_cast<duva_query_t *>(dest);
        auto *s = static_cast<const duva_query_t *>(src);
        if (DUVA_SUCCESS == (rc = dup_argv(&d->keys, s->keys)) &&
            DUVA_SUCCESS == (rc = copy_infos(&d->qualifiers, s->qualifiers, s->nqual))) {
            d->nqual = (nullptr == d->qualifiers) ? 0 : s->nqual;
        }
        break;
    }
    case DUVA_ENVAR: {
        auto *d = static_cast<duva_envar_t *>(dest);
        auto *s = static_cast<const duva_envar_t *>(src);
        d->separator = s->separator;
        if (DUVA_SUCCESS == (rc = dup_text(&d->envar, s->envar))) {
            rc = dup_text(&d->value, s->value);
        }
        break;
    }
    case DUVA_COORD: {
        auto *d = static_cast<duva_coord_t *>(dest);
        auto *s = static_cast<const duva_coord_t *>(src);
        d->view = s->view;
        if (0 < s->dims && nullptr != s->coord) {
            d->coord = static_cast<uint32_t *>(calloc_array(s->dims, sizeof(uint32_t)));
            if (nullptr == d->coord) {
                rc = DUVA_ERR_NOMEM;
                break;
            }
            memcpy(d->coord, s->coord, s->dims * sizeof(uint32_t));
            d->dims = s->dims;
        }
        break;
    }
    case DUVA_REGATTR: {
        auto *d = static_cast<duva_regattr_t *>(dest);
        auto *s = static_cast<const duva_regattr_t *>(src);
        copy_field(d->string, sizeof(d->string), s->string);
        d->type = s->type;
        if (DUVA_SUCCESS == (rc = dup_text(&d->name, s->name))) {
            rc = dup_argv(&d->description, s->description);
        }
        break;
    }
    case DUVA_GEOMETRY: {
        auto *d = static_cast<duva_geometry_t *>(dest);
        auto *s = static_cast<const duva_geometry_t *>(src);
        d->fabric = s->fabric;
        void *coords = nullptr;
        if (DUVA_SUCCESS != (rc = dup_text(&d->uuid, s->uuid)) ||
            DUVA_SUCCESS != (rc = dup_text(&d->osname, s->osname)) ||
            DUVA_SUCCESS != (rc = copy_array(&coords, s->coordinates, s->ncoords, DUVA_COORD))) {
            break;
        }
        d->coordinates = static_cast<duva_coord_t *>(coords);
        d->ncoords = (nullptr == coords) ? 0 : s->ncoords;
        break;
    }
    case DUVA_DEVICE_DIST: {
        auto *d = static_cast<duva_device_distance_t *>(dest);
        auto *s = static_cast<const duva_device_distance_t *>(src);
        d->type = s->type;
        d->mindist = s->mindist;
        d->maxdist = s->maxdist;
        if (DUVA_SUCCESS == (rc = dup_text(&d->uuid, s->uuid))) {
            rc = dup_text(&d->osname, s->osname);
        }
        break;
    }
    case DUVA_ENDPOINT: {
        auto *d = static_cast<duva_endpoint_t *>(dest);
        auto *s = static_cast<const duva_endpoint_t *>(src);
        if (DUVA_SUCCESS != (rc = dup_text(&d->uuid, s->uuid)) ||
            DUVA_SUCCESS != (rc = dup_text(&d->osname, s->osname)) ||
            DUVA_SUCCESS != (rc = dup_area(&d->endpt.bytes, s->endpt.bytes, s->endpt.size))) {
            break;
        }
        d->endpt.size = (nullptr == d->endpt.bytes) ? 0 : s->endpt.size;
        break;
    }
    case DUVA_PROC_STATS: {
        auto *d = static_cast<duva_proc_stats_t *>(dest);
        auto *s = static_cast<const duva_proc_stats_t *>(src);
        *d = *s;
        d->node = nullptr;
        d->cmd = nullptr;
        /* The CPU share does not travel, so a copy does not carry it either. */
        d->percent_cpu = 0;
        copy_field(d->proc.nspace, sizeof(d->proc.nspace), s->proc.nspace);
        if (DUVA_SUCCESS == (rc = dup_text(&d->node, s->node))) {
            rc = dup_text(&d->cmd, s->cmd);
        }
        break;
    }
    case DUVA_DISK_STATS: {
        auto *d = static_cast<duva_disk_stats_t *>(dest);
        *d = *static_cast<const duva_disk_stats_t *>(src);
        rc = dup_text(&d->disk, d->disk);
        break;
    }
    case DUVA_NET_STATS: {
        auto *d = static_cast<duva_net_stats_t *>(dest);
        *d = *static_cast<const duva_net_stats_t *>(src);
        rc = dup_text(&d->net_interface, d->net_interface);
        break;
    }
    case DUVA_NODE_STATS: {
        auto *d = static_cast<duva_node_stats_t *>(dest);
        auto *s = static_cast<const duva_node_stats_t *>(src);
        *d = *s;
        d->node = nullptr;
        d->diskstats = nullptr;
        d->ndiskstats = 0;
        d->netstats = nullptr;
        d->nnetstats = 0;
        void *disks = nullptr;
        void *nets = nullptr;
        if (DUVA_SUCCESS != (rc = dup_text(&d->node, s->node)) ||
            DUVA_SUCCESS !=
                (rc = copy_array(&disks, s->diskstats, s->ndiskstats, DUVA_DISK_STATS))) {
            break;
        }
        d->diskstats = static_cast<duva_disk_stats_t *>(disks);
        d->ndiskstats = (nullptr == disks) ? 0 : s->ndiskstats;
        if (DUVA_SUCCESS != (rc = copy_array(&nets, s->netstats, s->nnetstats, DUVA_NET_STATS))) {
            break;
        }
        d->netstats = static_cast<duva_net_stats_t *>(nets);
        d->nnetstats = (nullptr == nets) ? 0 : s->nnetstats;
        break;
    }
    case DUVA_DATA_BUFFER:
        rc = duva_bfrops_base_data_buffer_append(static_cast<duva_data_buffer_t *>(dest),
                                                 static_cast<const duva_data_buffer_t *>(src));
        break;
    case DUVA_MODEX: {
        auto *d = static_cast<duva_modex_data_t *>(dest);
        auto *s = static_cast<const duva_modex_data_t *>(src);
        char *blob = nullptr;
        if (DUVA_SUCCESS ==
            (rc = dup_area(&blob, reinterpret_cast<const char *>(s->blob), s->size))) {
            d->blob = reinterpret_cast<uint8_t *>(blob);
            d->size = (nullptr == blob) ? 0 : s->size;
        }
        break;
    }
    case DUVA_INFO_ARRAY: {
        auto *d = static_cast<duva_info_array_t *>(dest);
        auto *s = static_cast<const duva_info_array_t *>(src);
        if (DUVA_SUCCESS == (rc = copy_infos(&d->array, s->array, s->size))) {
            d->size = (nullptr == d->array) ? 0 : s->size;
        }
        break;
    }
    case DUVA_PROC_CPUSET:
        /* The topology module's copy; on failure the element owns nothing. */
        return duva_hwloc_copy_cpuset(static_cast<duva_cpuset_t *>(dest),
                                      static_cast<const duva_cpuset_t *>(src));
    case DUVA_TOPO:
        return duva_hwloc_copy_topology(static_cast<duva_topology_t *>(dest),
                                        static_cast<const duva_topology_t *>(src));
    default:
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    if (DUVA_SUCCESS != rc) {
        duva_bfrops_base_destruct_element(dest, type);
    }
    return rc;
}

} // namespace duva::bfrops

extern "C" {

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
    if (nullptr == dest->base_ptr) {
        dest->type = src->type;
    } else if (dest->type != src->type) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    if (0 == src->bytes_used || src->unpack_ptr >= src->pack_ptr) {
        return DUVA_SUCCESS;
    }
    size_t n = static_cast<size_t>(src->pack_ptr - src->unpack_ptr);
    char *p = duva_bfrop_buffer_extend(dest, n);
    if (nullptr == p) {
        DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(p, src->unpack_ptr, n);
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
    d.type = DUVA_BFROP_BUFFER_NON_DESC;
    d.base_ptr = dest->base_ptr;
    d.pack_ptr = dest->pack_ptr;
    d.unpack_ptr = dest->unpack_ptr;
    d.bytes_allocated = dest->bytes_allocated;
    d.bytes_used = dest->bytes_used;
    s.type = DUVA_BFROP_BUFFER_NON_DESC;
    s.base_ptr = src->base_ptr;
    s.pack_ptr = src->pack_ptr;
    s.unpack_ptr = src->unpack_ptr;
    s.bytes_allocated = src->bytes_allocated;
    s.bytes_used = src->bytes_used;
    duva_status_t rc = duva_bfrops_base_copy_payload(&d, &s);
    dest->base_ptr = d.base_ptr;
    dest->pack_ptr = d.pack_ptr;
    dest->unpack_ptr = d.unpack_ptr;
    dest->bytes_allocated = d.bytes_allocated;
    dest->bytes_used = d.bytes_used;
    d.base_ptr = nullptr;
    s.base_ptr = nullptr;
    DUVA_DESTRUCT(&d);
    DUVA_DESTRUCT(&s);
    return rc;
}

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

duva_status_t duva_bfrops_base_copy_value(void **dest, const void *src, duva_data_type_t) noexcept
{
    return copy_alloc(dest, src, DUVA_VALUE, DUVA_ERR_OUT_OF_RESOURCE);
}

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
    memset(&fields, 0, sizeof(fields));
    DUVA_BFROPS_TRY(copy_element(&fields, src, DUVA_KVAL));
    duva_kval_t *kv = DUVA_NEW(duva_kval_t);
    if (nullptr == kv) {
        duva_bfrops_base_destruct_element(&fields, DUVA_KVAL);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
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
duva_status_t duva_bfrops_base_copy_data_buffer(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_DATA_BUFFER, DUVA_ERR_NOMEM); }
duva_status_t duva_bfrops_base_copy_modex(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_MODEX, DUVA_ERR_OUT_OF_RESOURCE); }
duva_status_t duva_bfrops_base_copy_info_array(void **dest, const void *src, duva_data_type_t) noexcept { return copy_alloc(dest, src, DUVA_INFO_ARRAY, DUVA_ERR_NOMEM); }
// clang-format on

/* A regular expression is copied by the regular-expression service, which
 * knows how long each form is. */
duva_status_t duva_bfrops_base_copy_regex(void **dest, const void *src, duva_data_type_t) noexcept
{
    size_t len = 0;
    return duva_preg.copy(reinterpret_cast<char **>(dest), &len, static_cast<const char *>(src));
}

/* Processor sets and topologies are copied by the topology module into a
 * new record; on failure the destination is left untouched. */

duva_status_t duva_bfrops_base_copy_cpuset(void **dest, const void *src, duva_data_type_t) noexcept
{
    return copy_alloc(dest, src, DUVA_PROC_CPUSET, DUVA_ERR_NOMEM);
}

duva_status_t duva_bfrops_base_copy_topology(void **dest, const void *src,
                                             duva_data_type_t) noexcept
{
    return copy_alloc(dest, src, DUVA_TOPO, DUVA_ERR_NOMEM);
}

} // extern "C"
