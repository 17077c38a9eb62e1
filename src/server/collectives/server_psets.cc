/*
 * Process sets the host defines: each definition and deletion is announced
 * to the local processes as an event from the server, limited to this node
 * and meant only for those registered for it ("duva.evnondef"), and the
 * server keeps the sets it was told of.
 *
 * The public calls run on the host's thread; the work runs on the progress
 * thread while the caller waits for it.
 */
#include <cstdlib>
#include <cstring>

#include "duva_attributes.h"
#include "duva_server.h"
#include "event/duva_event.h"
#include "include/duva_globals.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "server/core/server_records.h"

namespace
{

// One call's arguments, the caller's.
struct PsetWork {
    const duva_proc_t *members;
    size_t nmembers;
    const char *name;
};

void set_key(duva_info_t *info, const char *key)
{
    snprintf(info->key, sizeof(info->key), "%s", key);
    info->flags = 0;
}

// Announces code from this server to the node with the set's name and,
// for a definition, its members. 0 or DUVA_ERR_NOMEM.
duva_status_t announce(duva_status_t code, const PsetWork *w, bool with_members)
{
    duva_info_t info[3];
    memset(info, 0, sizeof(info));
    const bool yes = true;
    set_key(&info[0], DUVA_EVENT_NON_DEFAULT);
    duva_value_load(&info[0].value, &yes, DUVA_BOOL);
    set_key(&info[1], DUVA_PSET_NAME);
    duva_value_load(&info[1].value, w->name, DUVA_STRING);
    size_t ninfo = 2;
    if (with_members) {
        duva_data_array_t darray;
        darray.type = DUVA_PROC;
        darray.size = w->nmembers;
        darray.array = const_cast<duva_proc_t *>(w->members);
        set_key(&info[2], DUVA_PSET_MEMBERS);
        duva_value_load(&info[2].value, &darray, DUVA_DATA_ARRAY);
        ninfo = 3;
    }
    duva_status_t rc = DUVA_SUCCESS;
    if (DUVA_STRING != info[1].value.type ||
        (with_members && DUVA_DATA_ARRAY != info[2].value.type)) {
        rc = DUVA_ERR_NOMEM;
    } else {
        // The delivery copies what it is given.
        rc = duva_server_notify_client_of_event(code, &duva_globals.myid, DUVA_RANGE_LOCAL, info,
                                                ninfo, nullptr, nullptr);
    }
    for (duva_info_t &i : info) {
        duva_value_destruct(&i.value);
    }
    return rc;
}

duva_status_t define_pset(const PsetWork *w)
{
    duva_status_t status = announce(DUVA_PROCESS_SET_DEFINE, w, true);
    if (DUVA_SUCCESS != status) {
        return status;
    }
    auto *ps = DUVA_NEW(duva_pset_t);
    if (nullptr != ps) {
        ps->name = strdup(w->name);
        if (0 < w->nmembers) {
            ps->members = static_cast<duva_proc_t *>(malloc(w->nmembers * sizeof(duva_proc_t)));
        }
    }
    if (nullptr == ps || nullptr == ps->name || (0 < w->nmembers && nullptr == ps->members)) {
        if (nullptr != ps) {
            DUVA_RELEASE(ps);
        }
        return DUVA_ERR_NOMEM;
    }
    if (0 < w->nmembers) {
        memcpy(ps->members, w->members, w->nmembers * sizeof(duva_proc_t));
    }
    ps->nmembers = w->nmembers;
    duva_list_append(&duva_server_globals.psets, &ps->super);
    return DUVA_SUCCESS;
}

duva_status_t delete_pset(const PsetWork *w)
{
    const duva_status_t status = announce(DUVA_PROCESS_SET_DELETE, w, false);
    duva_pset_t *ps;
    DUVA_LIST_FOREACH(ps, &duva_server_globals.psets, duva_pset_t)
    {
        if (nullptr != ps->name && 0 == strcmp(ps->name, w->name)) {
            duva_list_remove_item(&duva_server_globals.psets, &ps->super);
            DUVA_RELEASE(ps);
            break;
        }
    }
    return status;
}

// Runs fn(w) on the progress thread and waits for it: what it returned, 0
// as DUVA_OPERATION_SUCCEEDED.
duva_status_t run(const PsetWork *w, duva_status_t (*fn)(const PsetWork *))
{
    if (!duva_globals_initialized() || !duva_server_globals.constructed) {
        return DUVA_ERR_INIT;
    }
    duva_status_t status = DUVA_SUCCESS;
    (void) duva::ptl::on_progress_thread([&] { status = fn(w); });
    return (DUVA_SUCCESS == status) ? DUVA_OPERATION_SUCCEEDED : status;
}

} // namespace

extern "C" {

duva_status_t DUVa_server_define_process_set(const duva_proc_t *members, size_t nmembers,
                                             const char *pset_name) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == pset_name || (0 < nmembers && nullptr == members)) {
        return DUVA_ERR_BAD_PARAM;
    }
    PsetWork w;
    w.members = members;
    w.nmembers = nmembers;
    w.name = pset_name;
    return run(&w, define_pset);
}

duva_status_t DUVa_server_delete_process_set(const char *pset_name) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == pset_name) {
        return DUVA_ERR_BAD_PARAM;
    }
    PsetWork w;
    w.members = nullptr;
    w.nmembers = 0;
    w.name = pset_name;
    return run(&w, delete_pset);
}

} // extern "C"
