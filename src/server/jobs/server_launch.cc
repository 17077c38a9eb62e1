/*
 * Launch support for the host: regular expressions of node and process
 * lists, an application's set-up (the fabric components' launch data and
 * the programming model's environment), a node's local support, the node
 * inventory, and the locality and cpuset texts. The set-up and inventory
 * calls copy their arguments into a caddy and run on the progress thread;
 * the others run on the caller's thread.
 */
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "duva_server.h"
#include "hwloc/duva_hwloc.h"
#include "include/duva_globals.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/pgpu/base/base.h"
#include "mca/pmdl/pmdl.h"
#include "mca/pnet/pnet.h"
#include "mca/preg/preg.h"
#include "runtime/progress_threads.h"
#include "server/core/server_init.h"
#include "server/core/server_records.h"
#include "util/alloc_seam.h"
#include "util/output.h"

namespace
{

// Launch data or an inventory handed to the host, freed by the release
// function the host calls once it has copied what it needs.
struct InfoResult {
    duva_info_t *info;
    size_t ninfo;
};

void release_result(void *cbdata)
{
    auto *r = static_cast<InfoResult *>(cbdata);
    for (size_t n = 0; n < r->ninfo; ++n) {
        duva_value_destruct(&r->info[n].value);
    }
    free(r->info);
    free(r);
}

// The key-values of list as a new result (list stays the caller's); an
// empty list gives a result without an array. NULL without memory.
InfoResult *result_of(duva_list_t *list)
{
    auto *r = static_cast<InfoResult *>(duva_calloc(1, sizeof(InfoResult)));
    if (nullptr == r) {
        return nullptr;
    }
    const size_t n = duva_list_get_size(list);
    if (0 == n) {
        return r;
    }
    r->info = static_cast<duva_info_t *>(duva_calloc(n, sizeof(duva_info_t)));
    if (nullptr == r->info) {
        free(r);
        return nullptr;
    }
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, list, duva_kval_t)
    {
        duva_info_t &i = r->info[r->ninfo];
        snprintf(i.key, sizeof(i.key), "%s", kv->key);
        if (nullptr != kv->value && DUVA_SUCCESS != duva_value_xfer(&i.value, kv->value)) {
            release_result(r);
            return nullptr;
        }
        ++r->ninfo;
    }
    // The array's end, as an array made by the array-creation routine marks
    // it.
    r->info[r->ninfo - 1].flags |= DUVA_INFO_ARRAY_END;
    return r;
}

// Releases a caddy whose arrays were borrowed from the host.
void done(duva_setup_caddy_t *cd)
{
    free(cd->nspace);
    cd->nspace = nullptr;
    cd->info = nullptr;
    cd->ninfo = 0;
    cd->directives = nullptr;
    cd->ndirs = 0;
    DUVA_RELEASE(cd);
}

void list_release(duva_list_t *list)
{
    duva_list_release_and_destruct(list);
}

// Hands the host's callback the status and the result, which the host
// then holds until it calls release_result; without a callback the result
// goes at once.
void answer_setup(duva_setup_caddy_t *cd, duva_status_t rc, InfoResult *result)
{
    if (nullptr != cd->setupcbfunc) {
        if (nullptr != result) {
            cd->setupcbfunc(rc, result->info, result->ninfo, cd->cbdata, release_result, result);
        } else {
            cd->setupcbfunc(rc, nullptr, 0, cd->cbdata, nullptr, nullptr);
        }
    } else if (nullptr != result) {
        release_result(result);
    }
}

void setup_app_worker(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    duva_list_t list;
    DUVA_CONSTRUCT(&list, duva_list_t);
    duva_status_t rc = duva_pnet.allocate(cd->nspace, cd->info, cd->ninfo, &list);
    if (DUVA_SUCCESS == rc) {
        rc = duva_pmdl.harvest_envars(cd->nspace, cd->info, cd->ninfo, &list);
    }
    InfoResult *result = nullptr;
    if (DUVA_SUCCESS == rc && nullptr == (result = result_of(&list))) {
        // The host still hears how its request ended.
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        rc = DUVA_ERR_NOMEM;
    }
    answer_setup(cd, rc, result);
    list_release(&list);
    done(cd);
}

void setup_local_worker(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    const duva_status_t rc = duva_pnet.setup_local_network(cd->nspace, cd->info, cd->ninfo);
    if (nullptr != cd->opcbfunc) {
        cd->opcbfunc(rc, cd->cbdata);
    }
    done(cd);
}

void collect_inventory_worker(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    duva_list_t list;
    DUVA_CONSTRUCT(&list, duva_list_t);
    duva_status_t rc = duva_pnet.collect_inventory(cd->info, cd->ninfo, &list);
    if (DUVA_SUCCESS == rc) {
        rc = duva_pgpu.collect_inventory(cd->info, cd->ninfo, &list);
    }
    InfoResult *result = nullptr;
    if (DUVA_SUCCESS == rc && 0 < duva_list_get_size(&list) &&
        nullptr == (result = result_of(&list))) {
        rc = DUVA_ERR_NOMEM;
    }
    answer_setup(cd, rc, result);
    list_release(&list);
    done(cd);
}

void deliver_inventory_worker(int, short, void *cbdata)
{
    auto *cd = static_cast<duva_setup_caddy_t *>(cbdata);
    duva_status_t rc = duva_pnet.deliver_inventory(cd->info, cd->ninfo, cd->directives, cd->ndirs);
    if (DUVA_SUCCESS == rc) {
        rc = duva_pgpu.deliver_inventory(cd->info, cd->ninfo, cd->directives, cd->ndirs);
    }
    if (nullptr != cd->opcbfunc) {
        cd->opcbfunc(rc, cd->cbdata);
    }
    done(cd);
}

// Starts one call of the host on the progress thread: a caddy carrying a
// copy of nspace (when given) and the host's arrays, which stay borrowed
// until done(), goes to worker. A set-up callback (duva_info_cbfunc_t) is
// always called by the worker; an operation callback may be absent, and
// the caller then waits (duva_server_shift_setup).
template <typename Cbfunc>
duva_status_t start(const char *nspace, duva_info_t *info, size_t ninfo, duva_info_t *directives,
                    size_t ndirs, duva_event_cbfunc_t worker, Cbfunc cbfunc, void *cbdata)
{
    if (!duva_server_is_running()) {
        return DUVA_ERR_INIT;
    }
    auto *cd = DUVA_NEW(duva_setup_caddy_t);
    if (nullptr == cd) {
        return DUVA_ERR_NOMEM;
    }
    if (nullptr != nspace && nullptr == (cd->nspace = strndup(nspace, DUVA_MAX_NSLEN))) {
        DUVA_RELEASE(cd);
        return DUVA_ERR_NOMEM;
    }
    cd->info = info;
    cd->ninfo = ninfo;
    cd->directives = directives;
    cd->ndirs = ndirs;
    if constexpr (std::is_same_v<Cbfunc, duva_op_cbfunc_t>) {
        return duva_server_shift_setup(cd, worker, cbfunc, cbdata);
    } else {
        cd->setupcbfunc = cbfunc;
        cd->cbdata = cbdata;
        DUVA_THREADSHIFT(cd, worker);
        return DUVA_SUCCESS;
    }
}

} // namespace

extern "C" {

duva_status_t DUVa_generate_regex(const char *input, char **regex) noexcept
{
    if (!duva_server_is_running()) {
        return DUVA_ERR_INIT;
    }
    return duva_preg.generate_node_regex(input, regex);
}

duva_status_t DUVa_generate_ppn(const char *input, char **ppn) noexcept
{
    if (!duva_server_is_running()) {
        return DUVA_ERR_INIT;
    }
    return duva_preg.generate_ppn(input, ppn);
}

duva_status_t DUVa_server_setup_application(const char nspace[], duva_info_t info[], size_t ninfo,
                                            duva_setup_application_cbfunc_t cbfunc,
                                            void *cbdata) noexcept
{
    return start(nspace, info, ninfo, nullptr, 0, setup_app_worker, cbfunc, cbdata);
}

duva_status_t DUVa_server_setup_local_support(const char nspace[], duva_info_t info[], size_t ninfo,
                                              duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    return start(nspace, info, ninfo, nullptr, 0, setup_local_worker, cbfunc, cbdata);
}

duva_status_t DUVa_server_collect_inventory(duva_info_t directives[], size_t ndirs,
                                            duva_info_cbfunc_t cbfunc, void *cbdata) noexcept
{
    return start(nullptr, directives, ndirs, nullptr, 0, collect_inventory_worker, cbfunc, cbdata);
}

duva_status_t DUVa_server_deliver_inventory(duva_info_t info[], size_t ninfo,
                                            duva_info_t directives[], size_t ndirs,
                                            duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    return start(nullptr, info, ninfo, directives, ndirs, deliver_inventory_worker, cbfunc, cbdata);
}

duva_status_t DUVa_server_generate_locality_string(const duva_cpuset_t *cpuset,
                                                   char **locality) noexcept
{
    return duva_hwloc_generate_locality_string(cpuset, locality);
}

duva_status_t DUVa_server_generate_cpuset_string(const duva_cpuset_t *cpuset,
                                                 char **cpuset_string) noexcept
{
    return duva_hwloc_generate_cpuset_string(cpuset, cpuset_string);
}

} // extern "C"
