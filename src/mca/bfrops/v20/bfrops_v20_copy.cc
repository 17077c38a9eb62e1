/*
 * Copy routines of the "v20" module: one per kind of its type table. Each
 * hands out a new item that the caller owns; a copy that fails hands out
 * nothing and leaves nothing allocated behind.
 */
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_oldwire_value.h"
#include "mca/bfrops/base/bfrops_base_records.h"
#include "mca/bfrops/v20/bfrops_v20.h"
#include "mca/bfrops/v20/bfrops_v20_internal.h"
#include "util/argv.h"

namespace duva::v20
{
// These copiers fill a record that already exists and report a status. copy_pinfo_record differs:
// it makes the record itself and returns null on failure.
duva_status_t copy_app_record(duva_app_t *dst, const duva_app_t *src);
duva_status_t copy_query_record(duva_query_t *dst, const duva_query_t *src);
duva_status_t copy_darray_record(duva_data_array_t *dst, const duva_data_array_t *src);
duva_proc_info_t *copy_pinfo_record(const duva_proc_info_t *src);
} // namespace duva::v20

using namespace duva::v20;
using duva::oldwire::new_record;

extern "C" {

DUVA_OLDWIRE_COPY_ENTRIES(duva20, Codec)

duva_status_t duva20_bfrop_copy_app(void **dest, const void *src, duva_data_type_t) noexcept
{
    // The status passed here differs by kind: app and pdata give DUVA_ERR_OUT_OF_RESOURCE, darray
    // and query give DUVA_ERR_NOMEM. A caller that compares codes has to allow for both.
    return new_record<duva_app_t>(dest, DUVA_ERR_OUT_OF_RESOURCE, [&](duva_app_t *a) {
        return copy_app_record(a, static_cast<const duva_app_t *>(src));
    });
}

duva_status_t duva20_bfrop_copy_pdata(void **dest, const void *src, duva_data_type_t) noexcept
{
    const auto *s = static_cast<const duva_pdata_t *>(src);
    return new_record<duva_pdata_t>(dest, DUVA_ERR_OUT_OF_RESOURCE, [&](duva_pdata_t *pd) {
        // Namespace and key are fixed fields inside the record, so an overlong text is cut at the
        // limit instead of failing the copy.
        bounded_copy(pd->proc.nspace, s->proc.nspace, DUVA_MAX_NSLEN);
        pd->proc.rank = s->proc.rank;
        bounded_copy(pd->key, s->key, DUVA_MAX_KEYLEN);
        duva_status_t rc = duva20_bfrop_value_xfer(&pd->value, &s->value);
        // A transfer that fails partway may leave storage attached to the value. It is the one
        // part of this record that can own memory, so it is released before the failure goes back.
        if (DUVA_SUCCESS != rc) {
            release_value(&pd->value);
        }
        return rc;
    });
}

duva_status_t duva20_bfrop_copy_pinfo(void **dest, const void *src, duva_data_type_t) noexcept
{
    duva_proc_info_t *p = copy_pinfo_record(static_cast<const duva_proc_info_t *>(src));
    // The helper returns no status, so a failure of whatever kind is reported as DUVA_ERR_NOMEM,
    // and *dest keeps its earlier content.
    if (nullptr == p) {
        return DUVA_ERR_NOMEM;
    }
    *dest = p;
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_copy_darray(void **dest, const void *src, duva_data_type_t) noexcept
{
    return new_record<duva_data_array_t>(dest, DUVA_ERR_NOMEM, [&](duva_data_array_t *d) {
        return copy_darray_record(d, static_cast<const duva_data_array_t *>(src));
    });
}

duva_status_t duva20_bfrop_copy_query(void **dest, const void *src, duva_data_type_t) noexcept
{
    return new_record<duva_query_t>(dest, DUVA_ERR_NOMEM, [&](duva_query_t *q) {
        return copy_query_record(q, static_cast<const duva_query_t *>(src));
    });
}

} // extern "C"
