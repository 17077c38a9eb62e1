/*
 * Passes the unwritten entries of a log request to a host-supplied function and translates its
 * answer into plog module statuses. default_log copies those entries into a local_caddy_t, which
 * travels as the host's callback data. When the host answers 0, host_done relays the outcome and
 * frees the caddy; otherwise default_log frees it before returning.
 */
#include "mca/plog/default/plog_default.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "mca/bfrops/bfrops_types.h"

namespace
{

// Keeps the copies handed to the host and the base's completion.
struct local_caddy_t {
    duva_info_t *data = nullptr;
    size_t ndata = 0;
    duva_op_fn_t cbfunc = nullptr;
    void *cbdata = nullptr;

    ~local_caddy_t()
    {
        for (size_t n = 0; n < ndata; ++n) {
            duva_value_destruct(&data[n].value);
        }
        free(data);
    }
};

duva_status_t default_init(void)
{
    return (nullptr == duva_plog_default_host_log) ? DUVA_ERR_NOT_AVAILABLE : DUVA_SUCCESS;
}

void default_finalize(void) {}

void host_done(duva_status_t status, void *cbdata)
{
    auto *cd = static_cast<local_caddy_t *>(cbdata);
    if (nullptr != cd->cbfunc) {
        cd->cbfunc(status, cd->cbdata);
    }
    delete cd;
}

duva_status_t default_log(const duva_proc_t *source, duva_info_t data[], size_t ndata,
                          const duva_info_t directives[], size_t ndirs, duva_op_fn_t cbfunc,
                          void *cbdata)
{
    duva_plog_host_log_fn_t host = duva_plog_default_host_log;
    if (nullptr == host) {
        return DUVA_ERR_NOT_AVAILABLE;
    }
    size_t ntodo = 0;
    for (size_t n = 0; n < ndata; ++n) {
        ntodo += (0 == (data[n].flags & DUVA_PLOG_ENTRY_DONE)) ? 1 : 0;
    }
    // Leaving here also keeps calloc from being asked for zero elements, where a null result would
    // not mean lack of memory.
    if (0 == ntodo) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    auto *cd = new (std::nothrow) local_caddy_t;
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    cd->data = static_cast<duva_info_t *>(calloc(ntodo, sizeof(duva_info_t)));
    if (nullptr == cd->data) {
        delete cd;
        return DUVA_ERR_NOMEM;
    }
    for (size_t n = 0; n < ndata; ++n) {
        if (0 != (data[n].flags & DUVA_PLOG_ENTRY_DONE)) {
            continue;
        }
        // The count goes up before the value is transferred, so a failed transfer leaves this slot
        // to the destructor too. With three entries, the first already done, the other two land in
        // slots 0 and 1.
        duva_info_t *copy = &cd->data[cd->ndata++];
        strncpy(copy->key, data[n].key, DUVA_MAX_KEYLEN);
        copy->flags = data[n].flags;
        if (DUVA_SUCCESS != duva_value_xfer(&copy->value, &data[n].value)) {
            delete cd;
            return DUVA_ERR_NOMEM;
        }
    }
    // Set before the host runs, since host_done may fire before host returns. After an answer of 0
    // the caddy belongs to host_done and must not be touched here.
    cd->cbfunc = cbfunc;
    cd->cbdata = cbdata;
    duva_status_t rc = host(source, cd->data, cd->ndata, directives, ndirs, host_done, cd);
    if (DUVA_SUCCESS == rc) {
        return DUVA_OPERATION_IN_PROGRESS;
    }
    // The host will not call back: logged at once, or refused.
    delete cd;
    return (DUVA_OPERATION_SUCCEEDED == rc) ? DUVA_SUCCESS : rc;
}

} // namespace

extern "C" {

duva_plog_host_log_fn_t duva_plog_default_host_log = nullptr;

duva_plog_module_t duva_plog_default_module = {"default", nullptr, default_init, default_finalize,
                                               default_log};

} // extern "C"
