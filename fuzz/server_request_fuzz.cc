// A client's request as the message handler of a running server receives
// it: the first byte picks how the host answers (at once, later from the
// host's side, or refusing) and the buffer type, the second is the command
// code, the rest is the request's body, for every command. The server is
// started once; after each input the host's late answers are given, the
// progress thread drained and what the request left (collectives, held
// data requests, the job's stored data, the cached notifications, the
// replies) cleared, so that every input meets the same server. Whatever
// the bytes, the server must not crash, read beyond them, allocate by a
// count they cannot hold, or leak.
// Sensors a monitoring request starts keep watching; clean-up it registers
// is forgotten.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "duva_server.h"
#include "event/duva_event.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/gds.h"
#include "mca/psensor/psensor.h"
#include "runtime/progress_threads.h"
#include "server_fuzz_fixture.h"
#include "server/core/server_records.h"
#include "support/progress_shift.h"
#include "threads/threads.h"

namespace
{

enum class HostMode : uint8_t { now, later, refuse };

HostMode mode = HostMode::now;

// Answers the host owes, given once the handler has returned, as from a
// thread of the host's own.
std::vector<std::function<void()>> owed;

duva_status_t answer(std::function<void()> cb)
{
    switch (mode) {
    case HostMode::now:
        cb();
        return DUVA_SUCCESS;
    case HostMode::later:
        owed.push_back(std::move(cb));
        return DUVA_SUCCESS;
    case HostMode::refuse:
        break;
    }
    return -5;
}

duva_status_t host_finalized(const duva_proc_t *, void *, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

duva_status_t host_abort(const duva_proc_t *, void *, int, const char[], duva_proc_t[], size_t,
                         duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] {
        if (nullptr != cbfunc) {
            cbfunc(DUVA_SUCCESS, cbdata);
        }
    });
}

// Collected data and direct data come back as the host got them: the bytes
// it was handed, or a few of its own.
duva_status_t host_fence(const duva_proc_t[], size_t, const duva_info_t[], size_t, char *data,
                         size_t ndata, duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    std::vector<char> copy(data, data + ndata);
    return answer([cbfunc, cbdata, copy] {
        cbfunc(DUVA_SUCCESS, copy.data(), copy.size(), cbdata, nullptr, nullptr);
    });
}

duva_status_t host_dmodex(const duva_proc_t *, const duva_info_t[], size_t,
                          duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] {
        static const char junk[] = {0, 0, 0, 1, 'k', 0};
        cbfunc(DUVA_SUCCESS, junk, sizeof(junk), cbdata, nullptr, nullptr);
    });
}

duva_status_t host_iof_pull(const duva_proc_t[], size_t, const duva_info_t[], size_t,
                            duva_iof_channel_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

// The data is read while the host has it, as a host that writes it at once.
duva_status_t host_push_stdin(const duva_proc_t *, const duva_proc_t[], size_t, const duva_info_t[],
                              size_t, const duva_byte_object_t *bo, duva_op_cbfunc_t cbfunc,
                              void *cbdata)
{
    size_t sum = 0;
    for (size_t n = 0; nullptr != bo && n < bo->size; ++n) {
        sum += static_cast<unsigned char>(bo->bytes[n]);
    }
    (void) sum;
    return answer([cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

// Published data is not kept: a publish succeeds, a lookup finds one record
// for its first key.
duva_status_t host_publish(const duva_proc_t *, const duva_info_t[], size_t,
                           duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

duva_status_t host_lookup(const duva_proc_t *proc, char **keys, const duva_info_t[], size_t,
                          duva_lookup_cbfunc_t cbfunc, void *cbdata)
{
    std::string key = (nullptr != keys && nullptr != keys[0]) ? keys[0] : "";
    const duva_proc_t who = *proc;
    return answer([cbfunc, cbdata, key, who] {
        duva_pdata_t pd;
        memset(&pd, 0, sizeof(pd));
        pd.proc = who;
        snprintf(pd.key, sizeof(pd.key), "%s", key.c_str());
        pd.value.type = DUVA_UINT32;
        pd.value.data.uint32 = 7;
        cbfunc(key.empty() ? DUVA_ERR_NOT_FOUND : DUVA_SUCCESS, &pd, key.empty() ? 0 : 1, cbdata);
    });
}

duva_status_t host_unpublish(const duva_proc_t *, char **, const duva_info_t[], size_t,
                             duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

// A spawn is answered with a namespace of its own; the new job is never
// registered.
duva_status_t host_spawn(const duva_proc_t *, const duva_info_t[], size_t, const duva_app_t[],
                         size_t, duva_spawn_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] {
        char nspace[] = "fz.spawn";
        cbfunc(DUVA_SUCCESS, nspace, cbdata);
    });
}

duva_status_t host_collective(const duva_proc_t[], size_t, const duva_info_t[], size_t,
                              duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

// Queries, allocations, job control and monitoring are answered with one
// entry; log requests are taken.
duva_status_t info_answer(duva_info_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] {
        duva_info_t one;
        memset(&one, 0, sizeof(one));
        snprintf(one.key, sizeof(one.key), "%s", "duva.job.size");
        one.value.type = DUVA_UINT32;
        one.value.data.uint32 = 2;
        cbfunc(DUVA_SUCCESS, &one, 1, cbdata, nullptr, nullptr);
    });
}

duva_status_t host_query(duva_proc_t *, duva_query_t *, size_t, duva_info_cbfunc_t cbfunc,
                         void *cbdata)
{
    return info_answer(cbfunc, cbdata);
}

duva_status_t host_allocate(const duva_proc_t *, duva_alloc_directive_t, const duva_info_t[],
                            size_t, duva_info_cbfunc_t cbfunc, void *cbdata)
{
    return info_answer(cbfunc, cbdata);
}

duva_status_t host_job_control(const duva_proc_t *, const duva_proc_t[], size_t,
                               const duva_info_t[], size_t, duva_info_cbfunc_t cbfunc, void *cbdata)
{
    return info_answer(cbfunc, cbdata);
}

duva_status_t host_monitor(const duva_proc_t *, const duva_info_t *, duva_status_t,
                           const duva_info_t[], size_t, duva_info_cbfunc_t cbfunc, void *cbdata)
{
    return info_answer(cbfunc, cbdata);
}

void host_log(const duva_proc_t *, const duva_info_t[], size_t, const duva_info_t[], size_t,
              duva_op_cbfunc_t cbfunc, void *cbdata)
{
    if (DUVA_SUCCESS != answer([cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); })) {
        cbfunc(-5, cbdata);
    }
}

// Clean-up a request registered is forgotten, never carried out: the
// inputs name paths of this machine.
void forget_epilog(duva_epilog_t *epi)
{
    // Releases the lists without running them; the epilog stays usable.
    duva_epilog_destruct(epi);
}

// A fabric's description: two entries of the host's own.
duva_status_t host_fabric(const duva_proc_t *, duva_fabric_operation_t, const duva_info_t[], size_t,
                          duva_info_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] {
        duva_info_t info[2];
        memset(info, 0, sizeof(info));
        snprintf(info[0].key, sizeof(info[0].key), "%s", "duva.fab.id");
        info[0].value.type = DUVA_STRING;
        info[0].value.data.string = const_cast<char *>("fz0");
        snprintf(info[1].key, sizeof(info[1].key), "%s", "duva.fab.idx");
        info[1].value.type = DUVA_SIZE;
        info[1].value.data.size = 0;
        cbfunc(DUVA_SUCCESS, info, 2, cbdata, nullptr, nullptr);
    });
}

// A group's answer: a context identifier of some width and endpoint bytes.
duva_status_t host_group(duva_group_operation_t, char[], const duva_proc_t[], size_t,
                         const duva_info_t[], size_t, duva_info_cbfunc_t cbfunc, void *cbdata)
{
    return answer([cbfunc, cbdata] {
        duva_info_t info[2];
        memset(info, 0, sizeof(info));
        snprintf(info[0].key, sizeof(info[0].key), "%s", "duva.grp.ctxid");
        info[0].value.type = DUVA_UINT32;
        info[0].value.data.uint32 = 9;
        static char bytes[] = {0, 1, 2, 3};
        snprintf(info[1].key, sizeof(info[1].key), "%s", "duva.grp.endpt");
        info[1].value.type = DUVA_BYTE_OBJECT;
        info[1].value.data.bo.bytes = bytes;
        info[1].value.data.bo.size = sizeof(bytes);
        cbfunc(DUVA_SUCCESS, info, 2, cbdata, nullptr, nullptr);
    });
}

duva_server_module_t host_module()
{
    duva_server_module_t host{};
    host.client_finalized = host_finalized;
    host.abort = host_abort;
    host.fence_nb = host_fence;
    host.direct_modex = host_dmodex;
    host.fabric = host_fabric;
    host.iof_pull = host_iof_pull;
    host.push_stdin = host_push_stdin;
    host.publish = host_publish;
    host.lookup = host_lookup;
    host.unpublish = host_unpublish;
    host.spawn = host_spawn;
    host.connect = host_collective;
    host.disconnect = host_collective;
    host.query = host_query;
    host.allocate = host_allocate;
    host.job_control = host_job_control;
    host.monitor = host_monitor;
    host.log = host_log;
    host.group = host_group;
    return host;
}

struct Server : ServerFuzzFixture {
    duva_peer_t *peer = nullptr;

    // Rank 0 alone is connected, as a client of version 5.0.0.
    Server() : ServerFuzzFixture("server-request-fuzz", host_module(), 1)
    {
        peer = ServerFuzzFixture::peer(0);
        duva_test::on_progress_thread([&] {
            peer->proc_type.minor = 0;
            peer->proc_type.release = 0;
        });
    }

    // What one request left behind goes; the progress thread runs this.
    void reset(uint8_t own_type, bool stored)
    {
        duva_server_trkr_t *trk;
        while (nullptr != (trk = reinterpret_cast<duva_server_trkr_t *>(
                               duva_list_remove_first(&duva_server_globals.collectives)))) {
            DUVA_RELEASE(trk);
        }
        duva_server_withdraw_requests(peer);
        duva_list_item_t *grp;
        while (nullptr != (grp = duva_list_remove_first(&duva_server_globals.groups))) {
            DUVA_RELEASE(grp);
        }
        // Output registrations the pulls and spawn answers made.
        for (int n = 0; n < duva_globals.iof_requests.size; ++n) {
            void *req = duva_pointer_array_get_item(&duva_globals.iof_requests, n);
            if (nullptr != req) {
                duva_pointer_array_set_item(&duva_globals.iof_requests, n, nullptr);
                DUVA_RELEASE(req);
            }
        }
        // Notifications the request had cached: a later registration would
        // otherwise be sent every one the inputs before raised.
        duva_hotel_t *cache = &duva_globals.notifications;
        for (int room = 0; room < cache->num_rooms && nullptr != cache->rooms; ++room) {
            void *cached = nullptr;
            duva_hotel_knock(cache, room, &cached);
            if (nullptr != cached) {
                duva_event_checkout_notification(static_cast<duva_notify_caddy_t *>(cached));
            }
        }
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&duva_server_globals.local_reqs))) {
            DUVA_RELEASE(item);
        }
        (void) duva_psensor.stop(peer, nullptr, nullptr, nullptr);
        forget_epilog(&peer->epilog);
        duva_namespace_t *known;
        DUVA_LIST_FOREACH(known, &duva_globals.nspaces, duva_namespace_t)
        {
            forget_epilog(&known->epilog);
        }
        duva_gds_base_module_t *gds = duva_globals.mypeer->nptr->gds;
        // Namespaces the host's answers made known go with their data.
        duva_namespace_t *other;
        duva_namespace_t *next;
        DUVA_LIST_FOREACH_SAFE(other, next, &duva_globals.nspaces, duva_namespace_t)
        {
            if (other == duva_globals.mypeer->nptr || other == job()) {
                continue;
            }
            if (nullptr != other->nspace) {
                (void) gds->del_nspace(other->nspace);
            }
            duva_list_remove_item(&duva_globals.nspaces, &other->super);
            DUVA_RELEASE(other);
        }
        duva_namespace_t *ns = job();
        if (stored) {
            // The job's stored data goes, and its registered data is
            // stored again.
            (void) gds->del_nspace(ServerFuzzFixture::kJob);
            ns->jobinfo_cached = false;
            duva_info_t size = job_size();
            (void) gds->cache_job_info(ns, &size, 1, &duva_server_globals.gdata);
            ns->jobinfo_cached = true;
        }
        peer->commit_cnt = 0;
        peer->finalized = false;
        ns->nfinalized = 0;
        ns->buffer_type = own_type;
        duva_rank_info_t *ri;
        DUVA_LIST_FOREACH(ri, &ns->ranks, duva_rank_info_t)
        {
            ri->committed = false;
        }
    }
};

Server &server()
{
    static Server s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    Server &s = server();
    mode = static_cast<HostMode>((data[0] & 0x7f) % 3);
    const uint8_t cmd = data[1];
    const uint8_t own_type = ServerFuzzFixture::feed(s.peer, cmd, data, size);
    // A monitor cancel asks the host only once the sensors reported, two
    // hand-offs on the progress thread after the request: those run before
    // the owed answers are given, so every host call of the input is made
    // (and owed) by then, never while they are given.
    duva_test::drain_progress_thread();
    duva_test::drain_progress_thread();
    ServerFuzzFixture::answer(owed);
    // The late answers shifted to the progress thread run before this.
    // Commits, fences and gets store data for the job's processes.
    const bool stored = DUVA_COMMIT_CMD <= cmd && cmd <= DUVA_GET_CMD;
    duva_test::on_progress_thread([&] { s.reset(own_type, stored); });
    s.drain();
    return 0;
}
