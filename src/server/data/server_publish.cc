/*
 * PUBLISH, LOOKUP and UNPUBLISH requests. The server keeps no published
 * data: each request is read into a setup caddy and handed to the host's
 * publish, lookup or unpublish operation, with one attribute appended,
 * "duva.euid", naming the requester's effective user.
 *
 * The request carries a user id of its own, which is read (the wire keeps
 * its layout) but not believed: the id handed to the host is the one the
 * server verified when the peer connected, so a client cannot publish or
 * withdraw data in another user's name.
 *
 * A lookup may wait at the host (as "duva.wait" asks), so the server keeps
 * its own record of each lookup the host holds. Its "duva.timeout" goes to
 * the host with the request, and the host answers DUVA_ERR_TIMEOUT when it
 * is up: only the host knows whether a key published to be read once went
 * with an answer, so only the host decides between the key and the
 * time-out. The server's own timer is a backstop for a host that does not
 * answer: it answers DUVA_ERR_TIMEOUT kBackstopGrace later. A requester
 * whose connection is lost has its lookups dropped unanswered here, and
 * the host is told to drop those it holds: a job-control request on the
 * requester's behalf withdrawing its requests ("duva.jctrl.cancel" naming
 * no request in particular). The host is handed a number naming the record
 * rather than the record itself, so that a late completion finds nothing
 * to answer.
 *
 * A key published to be read once goes only with an answer that reaches
 * its requester. The host's answer carries a give-back record for each
 * record it took from its store (duva_server.h), which the server never
 * passes on. The answer reaches its requester when, as the server takes it
 * up on the progress thread, the server still holds the lookup (it has not
 * dropped it for a lost requester or at its own time-out), the requester
 * has not finalized, and it has not closed its end of the connection
 * (which the server may not have read yet); the answer is then on its way
 * on that connection. Otherwise, or when the answer is a failure, the
 * server hands each give-back record to the host's publish operation on
 * the publisher's behalf, before it hands the host anything else, and a
 * requester still on record hears DUVA_ERR_UNREACH instead. A requester
 * that closes its connection once its answer is on its way takes the data
 * with it, as one that reads the answer and exits does.
 *
 * Threading: the handlers run on the progress thread. The host completes
 * on a thread of its choosing: a publish or unpublish completion only frees
 * the request's arrays and calls the reply callback (which shifts itself);
 * a lookup completion copies the records the host lends it for the call and
 * moves to the progress thread before it touches anything else.
 */
#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "duva_attributes.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "runtime/progress_threads.h"
#include "server/data/server_publish.h"
#include "server/core/server_counts.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_ops.h"
#include "server/core/server_reply.h"
#include "server/services/server_requests.h"
#include "util/argv.h"
#include "util/output.h"
#include "util/report.h"

using duva::records::free_info_array;
using duva_server_data::check_count;

namespace
{

enum class PubOp { publish, lookup, unpublish };

void pub_log(const char *text)
{
    if (2 <= duva_server_globals.pub_verbose && 0 < duva_server_globals.pub_output) {
        duva_output(duva_server_globals.pub_output, "%s", text);
    }
}

// Frees what the request read: its keys (which the caddy only borrows) and
// its attributes.
void drop_arrays(duva_setup_caddy_t *scd)
{
    duva_argv_free(scd->keys);
    scd->keys = nullptr;
    free_info_array(scd->info, scd->ninfo);
    scd->info = nullptr;
    scd->ninfo = 0;
}

void release_request(duva_setup_caddy_t *scd)
{
    drop_arrays(scd);
    DUVA_RELEASE(scd);
}

// Reads the key count and the keys into *keys (a NULL-terminated array the
// caller frees; NULL for none).
duva_status_t unpack_keys(duva_peer_t *peer, duva_buffer_t *msg, char ***keys)
{
    size_t nkeys = 0;
    duva_status_t rc = duva_server_data::unpack_one(peer, msg, &nkeys, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (DUVA_SUCCESS != check_count(peer, msg, nkeys, DUVA_STRING)) {
        return DUVA_REPORTED(DUVA_ERR_BAD_PARAM);
    }
    for (size_t n = 0; n < nkeys; ++n) {
        char *key = nullptr;
        int32_t cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, msg, &key, &cnt, DUVA_STRING);
        if (DUVA_SUCCESS != rc) {
            // A count above the one asked for fills the key and still fails.
            free(key);
            return DUVA_REPORTED(rc);
        }
        // A key the peer sent as an empty string stands for nothing.
        if (nullptr != key) {
            rc = duva_argv_append_nosize(keys, key);
            free(key);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
    }
    return DUVA_SUCCESS;
}

// Reads the attribute count and the attributes into a new array with one
// more entry at its end: "duva.euid" with uid.
duva_status_t unpack_info(duva_peer_t *peer, duva_buffer_t *msg, uint32_t uid, duva_info_t **info,
                          size_t *ninfo)
{
    size_t n = 0;
    duva_info_t *arr = nullptr;
    const duva_status_t rc = duva_server_data::unpack_infos(peer, msg, &arr, &n, 1);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    snprintf(arr[n].key, sizeof(arr[n].key), "%s", DUVA_USERID);
    duva_value_load(&arr[n].value, &uid, DUVA_UINT32);
    arr[n].flags |= DUVA_INFO_ARRAY_END;
    *info = arr;
    *ninfo = n + 1;
    return DUVA_SUCCESS;
}

void pub_op_cbfunc(duva_status_t status, void *cbdata)
{
    auto *scd = static_cast<duva_setup_caddy_t *>(cbdata);
    if (nullptr == scd) {
        return;
    }
    drop_arrays(scd);
    if (nullptr != scd->opcbfunc) {
        scd->opcbfunc(status, scd->cbdata);
    }
    DUVA_RELEASE(scd);
}

// How long after a lookup's "duva.timeout" the server answers it itself
// when the host has not: long enough for the host's own answer at the
// time-out to arrive first.
constexpr time_t kBackstopGrace = 5;

// A lookup the host holds: its request (the reference is the record's) and
// the timer that backs its "duva.timeout" up.
struct PendingLookup {
    duva_event_t ev;
    bool armed = false;
    uint64_t id = 0;
    duva_setup_caddy_t *scd = nullptr;
};

// The lookups the host holds, by the number the host was given. Progress
// thread only.
std::unordered_map<uint64_t, PendingLookup *> &pending_lookups()
{
    static std::unordered_map<uint64_t, PendingLookup *> pending;
    return pending;
}

// Takes the lookup of that number off the table: its request, now the
// caller's, or NULL when it was answered, timed out or withdrawn already.
duva_setup_caddy_t *take_pending(uint64_t id)
{
    auto &pending = pending_lookups();
    auto it = pending.find(id);
    if (pending.end() == it) {
        return nullptr;
    }
    PendingLookup *p = it->second;
    pending.erase(it);
    if (p->armed) {
        event_del(&p->ev);
    }
    duva_setup_caddy_t *scd = p->scd;
    delete p;
    return scd;
}

void lookup_timed_out(int, short, void *arg)
{
    auto *p = static_cast<PendingLookup *>(arg);
    p->armed = false;
    duva_setup_caddy_t *scd = take_pending(p->id);
    if (nullptr == scd) {
        return;
    }
    pub_log("lookup timed out without the host's answer");
    drop_arrays(scd);
    if (nullptr != scd->lkupcbfunc) {
        scd->lkupcbfunc(DUVA_ERR_TIMEOUT, nullptr, 0, scd->cbdata);
    }
    DUVA_RELEASE(scd);
}

// "duva.timeout" of a request in whole seconds; 0 when absent or unreadable.
uint32_t timeout_of(const duva_info_t *info, size_t ninfo)
{
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        uint32_t secs = 0;
        if (0 == strncmp(info[n].key, DUVA_TIMEOUT, DUVA_MAX_KEYLEN)) {
            return (DUVA_SUCCESS == duva_value_get_uint32(&info[n].value, &secs)) ? secs : 0;
        }
    }
    return 0;
}

// Files a lookup about to go to the host: the table takes the reference
// the caller passes in scd. The number to hand the host, 0 when out of memory
// (the reference stays the caller's then).
uint64_t file_pending(duva_setup_caddy_t *scd)
{
    static uint64_t last = 0;
    auto *p = new (std::nothrow) PendingLookup{};
    if (nullptr == p) {
        return 0;
    }
    p->id = ++last;
    p->scd = scd;
    try {
        pending_lookups().emplace(p->id, p);
    } catch (const std::bad_alloc &) {
        delete p;
        return 0;
    }
    const uint32_t secs = timeout_of(scd->info, scd->ninfo);
    if (0 < secs) {
        duva_event_assign(&p->ev, duva_globals.evbase, -1, 0, lookup_timed_out, p);
        struct timeval tv = {static_cast<time_t>(secs) + kBackstopGrace, 0};
        event_add(&p->ev, &tv);
        p->armed = true;
    }
    return p->id;
}

void *as_cbdata(uint64_t id)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(id));
}

// A lookup's answer on its way to the progress thread: the records and the
// give-back records are copies the server owns.
struct LookupDone {
    duva_event_t ev;
    duva_status_t status;
    std::vector<duva_pdata_t> data;
    std::vector<duva_pdata_t> give_back;
    uint64_t id;
};

void free_records(std::vector<duva_pdata_t> &data)
{
    for (duva_pdata_t &pd : data) {
        duva_value_destruct(&pd.value);
    }
    data.clear();
}

// A give-back record on its way to the host's publish operation, kept until
// the host has answered, since the attributes handed over are its value.
struct GivenBack {
    duva_pdata_t rec;
};

void given_back(duva_status_t status, void *cbdata)
{
    auto *gb = static_cast<GivenBack *>(cbdata);
    if (DUVA_SUCCESS != status) {
        // Published again meanwhile (DUVA_ERR_DUPLICATE_KEY), say: the
        // newer data stands.
        pub_log("the host refused a record given back");
    }
    duva_value_destruct(&gb->rec.value);
    delete gb;
}

// Hands each give-back record of an answer that did not reach its
// requester to the host's publish operation, on the behalf of the process
// that published the record; empties recs.
void give_back(std::vector<duva_pdata_t> &recs)
{
    for (duva_pdata_t &pd : recs) {
        const duva_data_array_t *arr = pd.value.data.darray;
        if (DUVA_DATA_ARRAY != pd.value.type || nullptr == arr || DUVA_INFO != arr->type ||
            nullptr == arr->array || 0 == arr->size) {
            duva_value_destruct(&pd.value);
            continue;
        }
        auto *gb = new (std::nothrow) GivenBack{pd};
        if (nullptr == gb) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
            duva_value_destruct(&pd.value);
            continue;
        }
        pub_log("a lookup's answer did not reach its requester: its data goes back");
        const auto *info = static_cast<const duva_info_t *>(arr->array);
        const duva_status_t rc = duva_host_call<&duva_server_module_t::publish>(
            &gb->rec.proc, info, arr->size, given_back, gb);
        if (DUVA_SUCCESS != rc) {
            // Done at once, or refused: no answer follows.
            given_back(DUVA_OPERATION_SUCCEEDED == rc ? DUVA_SUCCESS : rc, gb);
        }
    }
    recs.clear();
}

// Whether an answer put on the connection of the lookup's requester now
// reaches it: the requester has not finalized and has not closed its end
// (the server may not have read that yet).
bool requester_reachable(const duva_setup_caddy_t *scd)
{
    const auto *cd = static_cast<const duva_server_caddy_t *>(scd->cbdata);
    if (nullptr == cd || nullptr == cd->peer || cd->peer->finalized || 0 > cd->peer->sd) {
        return false;
    }
    struct pollfd p = {cd->peer->sd, POLLRDHUP, 0};
    return !(0 < poll(&p, 1, 0) && 0 != (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
}

// Tells the host where an answer that took keys to be read once went.
void settled(const LookupDone *done, bool reached)
{
    if (auto hook = duva_server_lookup_settled.load(); nullptr != hook) {
        hook(as_cbdata(done->id), reached);
    }
}

void lookup_done_event(int, short, void *arg)
{
    auto *done = static_cast<LookupDone *>(arg);
    const bool took = !done->give_back.empty();
    duva_setup_caddy_t *scd = take_pending(done->id);
    if (nullptr == scd) {
        // Its requester heard of its time-out already, or is gone.
        give_back(done->give_back);
        if (took) {
            settled(done, false);
        }
        free_records(done->data);
        delete done;
        return;
    }
    bool reached = true;
    if (took && (DUVA_SUCCESS != done->status || !requester_reachable(scd))) {
        give_back(done->give_back);
        reached = false;
        if (DUVA_SUCCESS == done->status) {
            done->status = DUVA_ERR_UNREACH;
            free_records(done->data);
        }
    }
    if (took) {
        settled(done, reached);
    }
    drop_arrays(scd);
    if (nullptr != scd->lkupcbfunc) {
        scd->lkupcbfunc(done->status, done->data.empty() ? nullptr : done->data.data(),
                        done->data.size(), scd->cbdata);
    }
    free_records(done->data);
    // Delivered: what the answer took stays taken.
    free_records(done->give_back);
    DUVA_RELEASE(scd);
    delete done;
}

// Copies the host's record src into *to. A failure is logged.
duva_status_t copy_record(duva_pdata_t *to, const duva_pdata_t &src)
{
    memset(to, 0, sizeof(*to));
    to->proc = src.proc;
    memcpy(to->key, src.key, sizeof(to->key));
    to->key[DUVA_MAX_KEYLEN] = '\0';
    const duva_status_t rc = duva_value_xfer(&to->value, &src.value);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
    }
    return rc;
}

// The host's records are lent for this call only: they are copied here, on
// the host's thread, and the rest happens on the progress thread.
void pub_lookup_cbfunc(duva_status_t status, duva_pdata_t data[], size_t ndata, void *cbdata)
{
    const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cbdata));
    if (0 == id) {
        return;
    }
    auto *done = new (std::nothrow) LookupDone{};
    if (nullptr == done) {
        // Nothing can reach the progress thread; the requester's time-out
        // or its departure is all that ends the lookup now.
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    done->status = status;
    done->id = id;
    // The give-back records are kept whatever the status: a failure takes
    // nothing to the requester, so what the answer took goes back.
    for (size_t n = 0; nullptr != data && n < ndata; ++n) {
        const bool back = 0 == strncmp(data[n].key, DUVA_LOOKUP_GIVE_BACK, DUVA_MAX_KEYLEN);
        if (!back && DUVA_SUCCESS != done->status) {
            continue;
        }
        std::vector<duva_pdata_t> &to = back ? done->give_back : done->data;
        try {
            to.emplace_back();
        } catch (const std::bad_alloc &) {
            DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
            if (!back) {
                done->status = DUVA_ERR_NOMEM;
            }
            continue;
        }
        const duva_status_t rc = copy_record(&to.back(), data[n]);
        if (DUVA_SUCCESS != rc) {
            duva_value_destruct(&to.back().value);
            to.pop_back();
            if (!back) {
                done->status = rc;
            }
        }
    }
    if (DUVA_SUCCESS != done->status) {
        free_records(done->data);
    }
    duva_threadshift(&done->ev, nullptr, lookup_done_event, done);
}

// The directive of a withdrawal, freed once the host has answered.
void withdrawn_at_host(duva_status_t, duva_info_t[], size_t, void *cbdata,
                       duva_release_cbfunc_t release_fn, void *release_cbdata)
{
    free_info_array(static_cast<duva_info_t *>(cbdata), 1);
    if (nullptr != release_fn) {
        release_fn(release_cbdata);
    }
}

// Asks the host to drop the lookups it holds for the requester peer, which
// is gone: a job-control request on its behalf withdrawing every request
// it left ("duva.jctrl.cancel" naming none). Nobody waits for the answer.
void withdraw_at_host(duva_peer_t *peer)
{
    auto *cancel = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
    if (nullptr == cancel) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return;
    }
    snprintf(cancel->key, sizeof(cancel->key), "%s", DUVA_JOB_CTRL_CANCEL);
    cancel->value.type = DUVA_STRING;
    cancel->flags = DUVA_INFO_ARRAY_END;
    const duva_proc_t requester = duva_server_requester(peer);
    const duva_status_t rc = duva_host_call<&duva_server_module_t::job_control>(
        &requester, nullptr, 0, cancel, 1, withdrawn_at_host, cancel);
    if (DUVA_SUCCESS != rc) {
        // No answer follows.
        free_info_array(cancel, 1);
    }
}

duva_status_t serve(PubOp op, duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t opcbfunc,
                    duva_lookup_cbfunc_t lkupcbfunc, void *cbdata)
{
    static constexpr const char *kRecvd[] = {"recvd PUBLISH", "recvd LOOKUP", "recvd UNPUBLISH"};
    pub_log(kRecvd[static_cast<int>(op)]);
    const bool missing = (PubOp::publish == op)  ? nullptr == duva_host_server.publish
                         : (PubOp::lookup == op) ? nullptr == duva_host_server.lookup
                                                 : nullptr == duva_host_server.unpublish;
    if (missing) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (nullptr == peer || nullptr == peer->info || nullptr == msg) {
        return DUVA_ERR_BAD_PARAM;
    }
    // Read for the wire's sake only; see the top of the file.
    uint32_t claimed = 0;
    duva_status_t rc = duva_server_data::unpack_one(peer, msg, &claimed, DUVA_UINT32);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva::ObjRef<duva_setup_caddy_t> scd(DUVA_NEW(duva_setup_caddy_t));
    if (!scd) {
        return DUVA_ERR_NOMEM;
    }
    if (PubOp::publish != op) {
        rc = unpack_keys(peer, msg, &scd->keys);
        if (DUVA_SUCCESS != rc) {
            release_request(scd.release());
            return rc;
        }
    }
    rc = unpack_info(peer, msg, static_cast<uint32_t>(peer->epilog.uid), &scd->info, &scd->ninfo);
    if (DUVA_SUCCESS != rc) {
        release_request(scd.release());
        return rc;
    }
    scd->opcbfunc = opcbfunc;
    scd->lkupcbfunc = lkupcbfunc;
    scd->cbdata = cbdata;

    const duva_proc_t requester = duva_server_requester(peer);
    duva_setup_caddy_t *req = scd.get();
    switch (op) {
    case PubOp::publish:
        rc = duva_host_call<&duva_server_module_t::publish>(&requester, req->info, req->ninfo,
                                                            pub_op_cbfunc, req);
        break;
    case PubOp::lookup: {
        const uint64_t id = file_pending(req);
        if (0 == id) {
            release_request(scd.release());
            return DUVA_ERR_NOMEM;
        }
        // The table holds the request from here; the host's completion, the
        // time-out or the requester's departure takes it off.
        (void) scd.release();
        rc = duva_host_call<&duva_server_module_t::lookup>(
            &requester, req->keys, req->info, req->ninfo, pub_lookup_cbfunc, as_cbdata(id));
        if (DUVA_SUCCESS == rc) {
            return DUVA_SUCCESS;
        }
        // Refused: the host calls nothing back.
        (void) take_pending(id);
        release_request(req);
        return rc;
    }
    case PubOp::unpublish:
        rc = duva_host_call<&duva_server_module_t::unpublish>(&requester, req->keys, req->info,
                                                              req->ninfo, pub_op_cbfunc, req);
        break;
    }
    if (DUVA_SUCCESS == rc) {
        // The host's completion releases the request.
        (void) scd.release();
        return DUVA_SUCCESS;
    }
    release_request(scd.release());
    return rc;
}

} // namespace

std::atomic<void (*)(void *cbdata, bool reached)> duva_server_lookup_settled{nullptr};

extern "C" {

duva_status_t duva_server_publish(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                                  void *cbdata) noexcept
{
    return serve(PubOp::publish, peer, msg, cbfunc, nullptr, cbdata);
}

duva_status_t duva_server_lookup(duva_peer_t *peer, duva_buffer_t *msg, duva_lookup_cbfunc_t cbfunc,
                                 void *cbdata) noexcept
{
    return serve(PubOp::lookup, peer, msg, nullptr, cbfunc, cbdata);
}

duva_status_t duva_server_unpublish(duva_peer_t *peer, duva_buffer_t *msg, duva_op_cbfunc_t cbfunc,
                                    void *cbdata) noexcept
{
    return serve(PubOp::unpublish, peer, msg, cbfunc, nullptr, cbdata);
}

void duva_server_withdraw_lookups(duva_peer_t *peer) noexcept
{
    std::vector<uint64_t> gone;
    for (const auto &[id, p] : pending_lookups()) {
        // A lookup's completion data is its request caddy.
        auto *cd = static_cast<duva_server_caddy_t *>(p->scd->cbdata);
        if (nullptr == peer || (nullptr != cd && cd->peer == peer)) {
            gone.push_back(id);
        }
    }
    for (uint64_t id : gone) {
        duva_setup_caddy_t *scd = take_pending(id);
        auto *cd = static_cast<duva_server_caddy_t *>(scd->cbdata);
        scd->cbdata = nullptr;
        DUVA_RELEASE(cd);
        release_request(scd);
    }
    // The host holds them too; a server that finalizes has its host end
    // them itself.
    if (nullptr != peer && !gone.empty()) {
        withdraw_at_host(peer);
    }
}

size_t duva_server_pending_lookups(void) noexcept
{
    return pending_lookups().size();
}

void lookup_reply_cbfunc(duva_status_t status, duva_pdata_t data[], size_t ndata,
                         void *cbdata) noexcept
{
    duva_server_reply::answer(status, cbdata, [&](duva_peer_t *peer, duva_buffer_t *r) {
        return (DUVA_SUCCESS == status)
                   ? duva_server_reply::pack_counted(peer, r, data, ndata, DUVA_PDATA)
                   : DUVA_SUCCESS;
    });
}

} // extern "C"
