/*
 * Group calls. Construct, destruct and leave are requests to the server
 * (commands 24, 28 and 27); invite and join travel among the processes as
 * events: the leader raises GROUP-INVITED to the listed processes, each
 * answers GROUP-INVITE-ACCEPTED or GROUP-INVITE-DECLINED to it, and a
 * handler the leader registered counts the answers.
 *
 * An invitation completes when every listed process (wildcard entries
 * stand for whole jobs and are not waited for) has accepted once; the
 * leader counts only when it is listed. It fails at the first decline of a
 * listed process, or when a listed process terminates: a leader is never
 * left waiting for an answer that cannot come. The blocking invite then
 * announces GROUP-CONSTRUCT-COMPLETE to the members, from which their
 * server learns the group.
 */
#include "client/duva_client_group.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "common/duva_strings.h"
#include "duva.h"
#include "client/duva_client.h"
#include "client/duva_client_publish.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "include/duva_globals_internal.h"
#include "include/duva_record.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "threads/threads.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/output.h"

namespace
{

// The format attribute has the compiler check the arguments against fmt, as it does for printf.
__attribute__((format(printf, 1, 2))) void glog(const char *fmt, ...)
{
    // The verbosity is tested before the arguments are touched, so a call with logging off costs
    // no formatting.
    if (duva_output_check_verbosity(2, duva_client_globals.base_output)) {
        va_list ap;
        va_start(ap, fmt);
        duva_output_verbose_va(2, duva_client_globals.base_output, fmt, ap);
        va_end(ap);
    }
}

using TrackerDesc = duva::record::Desc<
    duva_group_tracker_t, duva_object_t,
    duva::record::Infos<&duva_group_tracker_t::info, &duva_group_tracker_t::ninfo>,
    duva::record::Owned<&duva_group_tracker_t::invited>,
    duva::record::Owned<&duva_group_tracker_t::counted>>;

// Has the shape of a release callback: it is handed to the callee along with a result, and drops
// the one reference that went with that result.
void release_tracker(void *cbdata)
{
    auto *t = static_cast<duva_group_tracker_t *>(cbdata);
    DUVA_RELEASE(t);
}

// Ranks are compared as plain numbers, so a wildcard rank equals only another wildcard here;
// callers that must not match wildcards test for them first.
bool same_proc(const duva_proc_t &a, const duva_proc_t &b)
{
    return a.rank == b.rank && 0 == strncmp(a.nspace, b.nspace, DUVA_MAX_NSLEN);
}

// Fills one attribute in place. The key is cleared first and cut to the size of the field, always
// ending in a null byte, and the flags start at 0, so a caller that wants DUVA_INFO_ARRAY_END must
// set it afterwards. What duva_value_load puts in the value is the caller's to destruct.
void load_key(duva_info_t *info, const char *key, const void *data, duva_data_type_t type)
{
    memset(info->key, 0, sizeof(info->key));
    snprintf(info->key, sizeof(info->key), "%s", key);
    info->flags = 0;
    duva_value_load(&info->value, data, type);
}

/* ---- requests ---- */

void group_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    // A reply without a buffer is logged as -1 bytes, which tells it from an empty one, logged as
    // 0.
    glog("duva:client recv callback activated with %d bytes",
         (nullptr == buf) ? -1 : static_cast<int>(buf->bytes_used));
    auto *t = static_cast<duva_group_tracker_t *>(cbdata);
    size_t ctxid = 0;
    bool has_ctxid = false;
    const duva_status_t status = duva_client_group_reply(peer, buf, &ctxid, &has_ctxid);
    // The two callback kinds differ in who ends the tracker. An info callback is given
    // release_tracker and the tracker itself, so this function returns without releasing it; after
    // an op callback, or with no callback at all, the reference is dropped here.
    if (nullptr != t->infocbfunc) {
        if (has_ctxid) {
            // The attribute lives with the tracker until the callee releases it.
            t->info = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
            // When the entry cannot be allocated, info stays null and ninfo 0: the callback still
            // runs with the server's status, but without the context identifier.
            if (nullptr != t->info) {
                load_key(t->info, DUVA_GROUP_CONTEXT_ID, &ctxid, DUVA_SIZE);
                t->info->flags |= DUVA_INFO_ARRAY_END;
                t->ninfo = 1;
            }
        }
        t->infocbfunc(status, t->info, t->ninfo, t->cbdata, release_tracker, t);
        return;
    }
    if (nullptr != t->opcbfunc) {
        t->opcbfunc(status, t->cbdata);
    }
    DUVA_RELEASE(t);
}

// Sends a group request with a tracker for the caller's callback of either
// kind; the message is the transport's once sent.
duva_status_t send_tracked(duva::ObjRef<duva_buffer_t> msg, duva_op_cbfunc_t opfn,
                           duva_info_cbfunc_t infofn, void *cbdata)
{
    duva::ObjRef<duva_group_tracker_t> t(DUVA_NEW(duva_group_tracker_t));
    if (!t) {
        return DUVA_ERR_NOMEM;
    }
    // At most one of the two is given: construct passes an info callback, destruct and leave an op
    // callback. group_reply looks at infocbfunc first.
    t->opcbfunc = opfn;
    t->infocbfunc = infofn;
    t->cbdata = cbdata;
    return duva::ptl::send_to_server(msg, group_reply, t);
}

// Destruct and leave (called logged): the group, then the attributes.
duva_status_t send_named(const char *called, uint8_t cmd, const char grp[],
                         const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc,
                         void *cbdata)
{
    glog("%s", called);
    duva_status_t rc = duva_client_entry_state();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Tested before anything is packed: the name is the one thing that tells the server which
    // group is meant.
    if (nullptr == grp) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto msg =
        duva::ptl::request_message(duva_globals.myserver, cmd, rc, [&](duva::ptl::Packer &p) {
            // A string is packed through a pointer to its char pointer, hence &grp. The order of
            // the fields is the order in which the server reads them, so it cannot change on this
            // side alone.
            p.put(&grp, 1, DUVA_STRING).counted(info, ninfo, DUVA_INFO);
        });
    // An empty msg means the packing failed and rc, passed by reference above, holds the reason.
    // The callback is not called in that case.
    return msg ? send_tracked(std::move(msg), cbfunc, nullptr, cbdata) : rc;
}

/* ---- waiting ---- */

// The blocking form of a group call: start is its non-blocking form given
// the Wait, whose answer of entries (if any) goes to *results and
// *nresults (when both given). The refusal of the non-blocking form is
// only returned; once the answer came, done is logged (when given).
template <typename Start>
duva_status_t wait_for(const char *done, Start start, duva_info_t **results = nullptr,
                       size_t *nresults = nullptr)
{
    duva::ptl::Wait w;
    // w is on this stack frame and start hands its address out as callback data, so run must not
    // return before an accepted call has been answered.
    const duva_status_t rc = w.run(start);
    // waited is set only when the non-blocking form took the request; after a refusal there is no
    // answer to take entries from, and *results and *nresults are not touched.
    if (w.waited) {
        w.take_info(results, nresults);
        if (nullptr != done) {
            glog("%s", done);
        }
    }
    return rc;
}

// The blocking destruct and leave (called logged): the non-blocking form
// nb, then its answer.
template <typename Nb>
duva_status_t wait_named(const char *called, const char *done, Nb nb, const char grp[],
                         const duva_info_t info[], size_t ninfo)
{
    glog("%s", called);
    // nb gets wait_op_done with the Wait as its callback data, so the status it reports becomes
    // the return value here.
    return wait_for(
        done, [&](duva::ptl::Wait *w) { return nb(grp, info, ninfo, duva::ptl::wait_op_done, w); });
}

/* ---- invitations ---- */

// Ends an invitation once: its callback gets status (and a reference to
// release), and its handler goes.
void finish_invitation(duva_group_tracker_t *t, duva_status_t status)
{
    // Set before the callback runs: invite_handler ignores each event that finds done set, so
    // answers arriving between now and the deregistration cannot end the invitation a second time.
    t->done = true;
    if (nullptr != t->infocbfunc) {
        // This reference is for the callee, who gives it back through release_tracker. It is
        // separate from the handler's own, which the deregistration below drops, so the two may go
        // in either order.
        DUVA_RETAIN(t);
        t->infocbfunc(status, nullptr, 0, t->cbdata, release_tracker, t);
    }
    // The handler's reference goes once it is off the registry.
    (void) DUVa_Deregister_event_handler(
        t->ref, [](duva_status_t, void *cbdata) { release_tracker(cbdata); }, t);
}

// The listed entry p is, when it is one the invitation waits for and has
// not counted; -1 otherwise.
long waited_for(const duva_group_tracker_t *t, const duva_proc_t &p)
{
    // A process listed once is found once: after its entry is marked in counted, a repeated
    // acceptance gets -1 and does not raise accepted again.
    for (size_t n = 0; n < t->ninvited; ++n) {
        if (DUVA_RANK_WILDCARD != t->invited[n].rank && !t->counted[n] &&
            same_proc(t->invited[n], p)) {
            return static_cast<long>(n);
        }
    }
    return -1;
}

// Unlike waited_for, this also finds entries already counted, so a process that accepted and later
// declines or terminates still ends the invitation. Wildcard entries match nobody, so the members
// of a job listed as a whole cannot fail it.
bool listed(const duva_group_tracker_t *t, const duva_proc_t &p)
{
    for (size_t n = 0; n < t->ninvited; ++n) {
        if (DUVA_RANK_WILDCARD != t->invited[n].rank && same_proc(t->invited[n], p)) {
            return true;
        }
    }
    return false;
}

// Runs for each event of the three registered codes, whichever invitation it belongs to; the
// tracker that comes back as the return object says which invitation this registration serves.
// Each path ends in the single cbfunc call at the bottom.
void invite_handler(size_t, duva_status_t status, const duva_proc_t *source, duva_info_t info[],
                    size_t ninfo, duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc,
                    void *cbdata)
{
    duva_group_tracker_t *t = nullptr;
    const duva_proc_t *affected = nullptr;
    size_t ctxid = SIZE_MAX;
    // Both entries are taken only when key and value type agree, since reading the wrong member of
    // the value would give a meaningless pointer.
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        if (duva_key_is(info[n].key, DUVA_EVENT_RETURN_OBJECT) &&
            DUVA_POINTER == info[n].value.type) {
            t = static_cast<duva_group_tracker_t *>(info[n].value.data.ptr);
        } else if (duva_key_is(info[n].key, DUVA_EVENT_AFFECTED_PROC) &&
                   DUVA_PROC == info[n].value.type) {
            affected = info[n].value.data.proc;
        }
    }
    // The event's own status is passed on unless this event ends the invitation, when
    // DUVA_EVENT_ACTION_COMPLETE replaces it.
    duva_status_t rc = status;
    if (nullptr == t) {
        duva_output(0, "[%s:%d] INVITE HANDLER NULL OBJECT", duva_globals.myid.nspace,
                    static_cast<int>(duva_globals.myid.rank));
    } else if (!t->done) {
        if (DUVA_PROC_TERMINATED == status) {
            // The terminated process is the affected one when the event names it, because the
            // source may be whoever reported the termination; the source is the fallback.
            const duva_proc_t *gone = (nullptr != affected) ? affected : source;
            if (nullptr != gone && listed(t, *gone)) {
                // The array is on the stack and only its values are destructed below. The failure
                // event is raised for this process alone, and a failure to raise it is logged but
                // does not keep the invitation from ending.
                duva_info_t failed[2];
                memset(failed, 0, sizeof(failed));
                load_key(&failed[0], DUVA_EVENT_AFFECTED_PROC, gone, DUVA_PROC);
                load_key(&failed[1], DUVA_GROUP_CONTEXT_ID, &ctxid, DUVA_SIZE);
                if (DUVA_SUCCESS != DUVa_Notify_event(DUVA_GROUP_INVITE_FAILED, nullptr,
                                                      DUVA_RANGE_PROC_LOCAL, failed, 2, nullptr,
                                                      nullptr)) {
                    duva_output(0, "[%s:%d] INVITE HANDLER ERROR", duva_globals.myid.nspace,
                                static_cast<int>(duva_globals.myid.rank));
                }
                duva_value_destruct(&failed[0].value);
                duva_value_destruct(&failed[1].value);
                // The leader's callback gets DUVA_GROUP_INVITE_FAILED, not the termination status
                // that led to it.
                finish_invitation(t, DUVA_GROUP_INVITE_FAILED);
                rc = DUVA_EVENT_ACTION_COMPLETE;
            }
        } else if (nullptr != source && DUVA_GROUP_INVITE_ACCEPTED == status) {
            // An acceptance from a process that is not listed, or was counted before, gives -1 and
            // changes nothing.
            const long at = waited_for(t, *source);
            if (0 <= at) {
                t->counted[at] = true;
                ++t->accepted;
            }
            // With a listed leader A:0, B:1 and all of job C, expected is 2 and accepted starts at
            // 1. B:1's acceptance makes it 2 and ends the invitation; acceptances from C change
            // neither number.
            if (t->accepted == t->expected) {
                finish_invitation(t, DUVA_SUCCESS);
                rc = DUVA_EVENT_ACTION_COMPLETE;
            }
        } else if (nullptr != source && DUVA_GROUP_INVITE_DECLINED == status &&
                   listed(t, *source)) {
            // One decline is enough, however many have accepted.
            finish_invitation(t, DUVA_GROUP_INVITE_DECLINED);
            rc = DUVA_EVENT_ACTION_COMPLETE;
        }
    }
    // Called on each path, also when no tracker was found or the invitation is done, because the
    // event's processing goes on from this callback.
    cbfunc(rc, nullptr, 0, nullptr, nullptr, cbdata);
}

// The three attributes of an invitation and of its completion: the listed
// processes, not for default handlers, the group. The caller frees them.
duva_status_t event_attrs(const char grp[], const duva_proc_t procs[], size_t nprocs,
                          duva_info_t **out)
{
    // Zeroed memory lets free_info_array run over all three entries even when a load left one of
    // them unfilled.
    auto *info = static_cast<duva_info_t *>(calloc(3, sizeof(duva_info_t)));
    if (nullptr == info) {
        return DUVA_ERR_NOMEM;
    }
    // Only a descriptor around the caller's array for the load below; the const_cast fits the
    // field's type, and nothing here writes through it.
    duva_data_array_t darray;
    darray.type = DUVA_PROC;
    darray.size = nprocs;
    darray.array = const_cast<duva_proc_t *>(procs);
    load_key(&info[0], DUVA_EVENT_CUSTOM_RANGE, &darray, DUVA_DATA_ARRAY);
    const bool yes = true;
    load_key(&info[1], DUVA_EVENT_NON_DEFAULT, &yes, DUVA_BOOL);
    load_key(&info[2], DUVA_GROUP_ID, grp, DUVA_STRING);
    info[2].flags |= DUVA_INFO_ARRAY_END;
    // load_key returns nothing, so a failed load shows only in the value's type. *out is set on
    // success alone, which leaves a caller nothing to free after an error.
    if (DUVA_DATA_ARRAY != info[0].value.type || DUVA_STRING != info[2].value.type) {
        duva::records::free_info_array(info, 3);
        return DUVA_ERR_NOMEM;
    }
    *out = info;
    return DUVA_SUCCESS;
}

duva_status_t notify_and_wait(duva_status_t code, duva_data_range_t range, const duva_info_t *info,
                              size_t ninfo)
{
    // The source is passed as null. info must stay valid until this returns, which the callers
    // ensure by freeing it afterwards.
    return wait_for(nullptr, [&](duva::ptl::Wait *w) {
        return DUVa_Notify_event(code, nullptr, range, info, ninfo, duva::ptl::wait_op_done, w);
    });
}

} // namespace

// Gives the tracker its construction and destruction from TrackerDesc: the info array, invited and
// counted go with the last reference. The early error returns in the calls below rely on that, and
// on fields they do not set starting out as zero or null.
DUVA_RECORD_INSTANCE(duva_group_tracker_t, duva_object_t, TrackerDesc);

extern "C" {

duva_status_t duva_client_group_reply(duva_peer_t *peer, duva_buffer_t *buf, size_t *ctxid,
                                      bool *has_ctxid) noexcept
{
    *has_ctxid = false;
    duva_status_t status = DUVA_SUCCESS;
    // A head that cannot be read ends the decoding with its own error; otherwise status holds what
    // the server answered.
    duva_status_t rc = duva::ptl::reply_head(peer, buf, &status);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // Nothing after the status is a normal reply, as destruct and leave need no identifier.
    if (0 == duva_bfrop_buffer_remaining(buf)) {
        return status;
    }
    int32_t cnt = 1;
    DUVA_BFROPS_UNPACK(rc, peer, buf, ctxid, &cnt, DUVA_SIZE);
    if (DUVA_SUCCESS == rc) {
        *has_ctxid = true;
    } else if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER != rc) {
        // Running out of bytes means there is no identifier and leaves the server's status alone.
        // Another decoding failure replaces that status, even a success, so the caller does not
        // take the reply for a good one.
        DUVA_REPORT(rc);
        status = rc;
    }
    return status;
}

duva_status_t DUVa_Group_construct_nb(const char grp[], const duva_proc_t procs[], size_t nprocs,
                                      const duva_info_t info[], size_t ninfo,
                                      duva_info_cbfunc_t cbfunc, void *cbdata) noexcept
{
    glog("duva:group_construct_nb called");
    duva_status_t rc = duva_client_entry_state();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == procs || 0 == nprocs) {
        return DUVA_ERR_BAD_PARAM;
    }
    // A null info counts as no attributes whatever ninfo says, so the loops and the copy below
    // never read through it.
    const size_t n = (nullptr == info) ? 0 : ninfo;
    // The barrier is on unless the caller's first DUVA_EMBED_BARRIER entry is false. In that case
    // the caller's array goes out unchanged, with that entry telling the server.
    bool barrier = true;
    for (size_t i = 0; i < n; ++i) {
        if (duva_key_is(info[i].key, DUVA_EMBED_BARRIER)) {
            barrier = duva_info_true(&info[i]);
            break;
        }
    }
    // With the barrier the server is told so: the caller's attributes and
    // "duva.embed.barrier" = true after them. The array sent borrows the
    // caller's entries' values; only its last entry is its own.
    const duva_info_t *sent = info;
    size_t nsent = n;
    duva_info_t *made = nullptr;
    if (barrier) {
        // With two caller attributes this is an array of three: made[0] and made[1] are shallow
        // copies, and made[2] is the barrier entry. The end flag is cleared on the first two and
        // set on made[2], so that it marks only the last.
        made = static_cast<duva_info_t *>(calloc(n + 1, sizeof(duva_info_t)));
        if (nullptr == made) {
            return DUVA_ERR_NOMEM;
        }
        for (size_t i = 0; i < n; ++i) {
            made[i] = info[i];
            made[i].flags &= ~DUVA_INFO_ARRAY_END;
        }
        const bool yes = true;
        load_key(&made[n], DUVA_EMBED_BARRIER, &yes, DUVA_BOOL);
        made[n].flags |= DUVA_INFO_ARRAY_END;
        sent = made;
        nsent = n + 1;
    }
    auto msg = duva::ptl::request_message(duva_globals.myserver, DUVA_GROUP_CONSTRUCT_CMD, rc,
                                          [&](duva::ptl::Packer &p) {
                                              p.put(&grp, 1, DUVA_STRING)
                                                  .counted(procs, nprocs, DUVA_PROC)
                                                  .counted(sent, nsent, DUVA_INFO);
                                          });
    // The array is needed only while the message is packed. Only made[n] is destructed, as the
    // other values still belong to the caller; freeing them all with free_info_array would destroy
    // the caller's attributes.
    if (nullptr != made) {
        duva_value_destruct(&made[n].value);
        free(made);
    }
    return msg ? send_tracked(std::move(msg), nullptr, cbfunc, cbdata) : rc;
}

duva_status_t DUVa_Group_construct(const char grp[], const duva_proc_t procs[], size_t nprocs,
                                   const duva_info_t info[], size_t ninfo, duva_info_t **results,
                                   size_t *nresults) noexcept
{
    glog("duva: group_construct called");
    // A context identifier in the server's reply comes back as a one-entry array in *results;
    // group_reply builds that entry.
    return wait_for(
        "duva: group construct completed",
        [&](duva::ptl::Wait *w) {
            return DUVa_Group_construct_nb(grp, procs, nprocs, info, ninfo,
                                           duva::ptl::wait_info_done, w);
        },
        results, nresults);
}

duva_status_t DUVa_Group_destruct_nb(const char grp[], const duva_info_t info[], size_t ninfo,
                                     duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    return send_named("duva:group_destruct_nb called", DUVA_GROUP_DESTRUCT_CMD, grp, info, ninfo,
                      cbfunc, cbdata);
}

duva_status_t DUVa_Group_destruct(const char grp[], const duva_info_t info[], size_t ninfo) noexcept
{
    return wait_named("duva: group_destruct called", "duva: group destruct completed",
                      DUVa_Group_destruct_nb, grp, info, ninfo);
}

duva_status_t DUVa_Group_leave_nb(const char grp[], const duva_info_t info[], size_t ninfo,
                                  duva_op_cbfunc_t cbfunc, void *cbdata) noexcept
{
    return send_named("duva:group_leave_nb called", DUVA_GROUP_LEAVE_CMD, grp, info, ninfo, cbfunc,
                      cbdata);
}

duva_status_t DUVa_Group_leave(const char grp[], const duva_info_t info[], size_t ninfo) noexcept
{
    return wait_named("duva: group_leave called", "duva: group leave completed",
                      DUVa_Group_leave_nb, grp, info, ninfo);
}

duva_status_t DUVa_Group_invite_nb(const char grp[], const duva_proc_t procs[], size_t nprocs,
                                   const duva_info_t[], size_t, duva_info_cbfunc_t cbfunc,
                                   void *cbdata) noexcept
{
    duva_status_t rc = duva_client_entry_state();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == grp || nullptr == procs) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva::ObjRef<duva_group_tracker_t> t(DUVA_NEW(duva_group_tracker_t));
    if (!t) {
        return DUVA_ERR_NOMEM;
    }
    t->infocbfunc = cbfunc;
    t->cbdata = cbdata;
    // One element more than needed keeps the size above zero, because calloc may return null for
    // an empty request and that would look like lack of memory.
    t->invited = static_cast<duva_proc_t *>(calloc(nprocs + 1, sizeof(duva_proc_t)));
    t->counted = static_cast<bool *>(calloc(nprocs + 1, sizeof(bool)));
    if (nullptr == t->invited || nullptr == t->counted) {
        // t drops its reference on return, which frees whichever of the two arrays was allocated.
        return DUVA_ERR_NOMEM;
    }
    // The list is copied because answers arrive after this call has returned, when the caller's
    // array may be gone.
    memcpy(t->invited, procs, nprocs * sizeof(duva_proc_t));
    t->ninvited = nprocs;
    for (size_t n = 0; n < nprocs; ++n) {
        if (DUVA_RANK_WILDCARD != procs[n].rank) {
            ++t->expected;
        }
    }
    // The leader has accepted already, when it is listed.
    const long self = waited_for(t.get(), duva_globals.myid);
    // The lookup uses invited, ninvited and counted, so it has to come after they are filled. A
    // leader that is not listed leaves accepted at 0 and is not waited for.
    if (0 <= self) {
        t->counted[self] = true;
        t->accepted = 1;
    }
    // Kept in the tracker, so the attributes last as long as the event that is raised with them.
    rc = event_attrs(grp, procs, nprocs, &t->info);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    t->ninfo = 3;

    // The handler holds a reference, dropped when it is deregistered.
    duva_status_t codes[] = {DUVA_GROUP_INVITE_ACCEPTED, DUVA_GROUP_INVITE_DECLINED,
                             DUVA_PROC_TERMINATED};
    duva_info_t dirs[2];
    memset(dirs, 0, sizeof(dirs));
    duva_group_tracker_t *obj = t.get();
    // This pointer is how invite_handler finds the invitation again: it comes back among the
    // handler's attributes.
    load_key(&dirs[0], DUVA_EVENT_RETURN_OBJECT, obj, DUVA_POINTER);
    const bool yes = true;
    load_key(&dirs[1], DUVA_EVENT_HDLR_PREPEND, &yes, DUVA_BOOL);
    // Taken before the registration, since an event may reach the handler, and with it the
    // tracker, as soon as the handler is registered.
    DUVA_RETAIN(obj);
    const duva_status_t ref =
        DUVa_Register_event_handler(codes, 3, dirs, 2, invite_handler, nullptr, nullptr);
    // Only the second value is destructed: the first merely points at the tracker, whose lifetime
    // the references govern.
    duva_value_destruct(&dirs[1].value);
    // Without a callback the registration answers directly: a negative value is an error, any
    // other the handler's reference.
    if (ref < 0) {
        DUVA_RELEASE(obj);
        return ref;
    }
    // Must be stored before the invitation goes out or is finished, because finish_invitation
    // deregisters the handler by this number.
    obj->ref = static_cast<size_t>(ref);
    // True for a leader listed alone (1 and 1), and for an empty list or one of wildcards only (0
    // and 0). The callback then runs before this function returns, and no invitation is raised.
    if (obj->accepted == obj->expected) {
        // Nobody else to wait for.
        finish_invitation(obj, DUVA_SUCCESS);
        return DUVA_SUCCESS;
    }
    // All the answers may come in while this waits, ending the invitation and dropping the
    // handler's reference; the one held by t keeps obj and its attributes alive until the return.
    rc = notify_and_wait(DUVA_GROUP_INVITED, DUVA_RANGE_CUSTOM, obj->info, obj->ninfo);
    if (DUVA_SUCCESS != rc) {
        (void) wait_for(nullptr, [&](duva::ptl::Wait *w) {
            return DUVa_Deregister_event_handler(obj->ref, duva::ptl::wait_op_done, w);
        });
        // wait_op_done only wakes the waiting caller, so the handler's reference is dropped by
        // hand, where finish_invitation leaves that to its deregistration callback.
        DUVA_RELEASE(obj);
        return rc;
    }
    return DUVA_SUCCESS;
}

duva_status_t DUVa_Group_invite(const char grp[], const duva_proc_t procs[], size_t nprocs,
                                const duva_info_t info[], size_t ninfo, duva_info_t **results,
                                size_t *nresults) noexcept
{
    // Returns once the invitation has ended, not when it was sent: finish_invitation completes the
    // Wait with success, DUVA_GROUP_INVITE_DECLINED or DUVA_GROUP_INVITE_FAILED.
    duva_status_t rc = wait_for(
        nullptr,
        [&](duva::ptl::Wait *w) {
            return DUVa_Group_invite_nb(grp, procs, nprocs, info, ninfo, duva::ptl::wait_info_done,
                                        w);
        },
        results, nresults);
    if (DUVA_SUCCESS != rc) {
        // The group did not form (or the invitation was refused): nothing
        // to announce.
        return rc;
    }
    duva_info_t *attrs = nullptr;
    // The first set belongs to the tracker, which this function never sees, so the same three
    // attributes are built again for the announcement.
    rc = event_attrs(grp, procs, nprocs, &attrs);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = notify_and_wait(DUVA_GROUP_CONSTRUCT_COMPLETE, DUVA_RANGE_CUSTOM, attrs, 3);
    // Freed only after the wait, when the announcement no longer needs them. Its status is the
    // result, so an error here can also mean that everyone accepted but the announcement failed.
    duva::records::free_info_array(attrs, 3);
    return rc;
}

duva_status_t DUVa_Group_join_nb(const char[], const duva_proc_t *leader, duva_group_opt_t opt,
                                 const duva_info_t[], size_t, duva_op_cbfunc_t cbfunc,
                                 void *cbdata) noexcept
{
    glog("[%s:%d] duva: join nb called", duva_globals.myid.nspace,
         static_cast<int>(duva_globals.myid.rank));
    duva_status_t rc = duva_client_entry_state();
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva::ObjRef<duva_group_tracker_t> t(DUVA_NEW(duva_group_tracker_t));
    if (!t) {
        return DUVA_ERR_NOMEM;
    }
    t->opcbfunc = cbfunc;
    t->cbdata = cbdata;
    duva_info_t target;
    // Zeroed so that the destruct further down also works on a target that was never loaded, as
    // happens without a leader.
    memset(&target, 0, sizeof(target));
    size_t ntarget = 0;
    // Without a leader the answer goes to the whole session; with one, the custom range narrows it
    // to that single process.
    duva_data_range_t range = DUVA_RANGE_SESSION;
    if (nullptr != leader) {
        load_key(&target, DUVA_EVENT_CUSTOM_RANGE, leader, DUVA_PROC);
        ntarget = 1;
        range = DUVA_RANGE_CUSTOM;
    }
    // Any option other than DUVA_GROUP_ACCEPT is sent as a decline.
    const bool accept = DUVA_GROUP_ACCEPT == opt;
    duva_group_tracker_t *obj = t.get();
    rc = DUVa_Notify_event(
        accept ? DUVA_GROUP_INVITE_ACCEPTED : DUVA_GROUP_INVITE_DECLINED, nullptr, range,
        (0 < ntarget) ? &target : nullptr, ntarget,
        [](duva_status_t status, void *cbdata) {
            // Runs once the notification is done: passes its status to the caller's callback, then
            // drops the reference that t gave up below.
            auto *g = static_cast<duva_group_tracker_t *>(cbdata);
            if (nullptr != g->opcbfunc) {
                g->opcbfunc(status, g->cbdata);
            }
            DUVA_RELEASE(g);
        },
        obj);
    duva_value_destruct(&target.value);
    // After a failure t keeps its reference and frees the tracker on return. The caller then has
    // only the return value to go by, as the callback is not called.
    if (DUVA_SUCCESS == rc) {
        // The notification's completion releases it.
        (void) t.release();
    }
    // Logs the choice that was made, also when raising the event failed; rc tells the outcome.
    glog("[%s:%d] duva: group invite %s", duva_globals.myid.nspace,
         static_cast<int>(duva_globals.myid.rank), accept ? "ACCEPTED" : "DECLINED");
    return rc;
}

duva_status_t DUVa_Group_join(const char grp[], const duva_proc_t *leader, duva_group_opt_t opt,
                              const duva_info_t info[], size_t ninfo) noexcept
{
    // Waits only until the answer has been sent on. A success does not mean that the group has
    // formed: the other processes may still decline, and the leader announces the completion
    // separately.
    return wait_for("duva: group construction completed", [&](duva::ptl::Wait *w) {
        return DUVa_Group_join_nb(grp, leader, opt, info, ninfo, duva::ptl::wait_op_done, w);
    });
}

} // extern "C"
