/*
 * The finalize synchronisation clients and tools share: a leaving process
 * tells its server it goes and waits for the answer, or for a timer when
 * the server does not answer.
 */
#include "client/duva_client.h"

#include <event2/event.h>

#include <atomic>

#include "include/duva_globals.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/ptl.h"
#include "threads/threads.h"
#include "util/output.h"

namespace
{

// The reply handler and the timer each end the wait once. It has static
// storage because a reply may come after the timer ended the wait; the
// late handler then finds the wait disarmed and touches nothing else.
struct FinWait {
    duva_sync_lock_t lock;
    duva_event_t timer;
    std::atomic<bool> armed{false};
    int output = -1;
    const char *who = "";
    int seconds = 0;
    bool (*first)(void) = nullptr;
    // Set on the progress thread when first() kept the message back; read
    // by the caller once woken.
    bool kept_back = false;
};
FinWait finwait;

void finwait_timeout(int, short, void *)
{
    duva_output_verbose(2, finwait.output, "duva:%s finwait timeout fired", finwait.who);
    bool expected = true;
    if (finwait.armed.compare_exchange_strong(expected, false)) {
        DUVA_WAKEUP_THREAD(&finwait.lock);
    }
}

void finwait_reply(duva_peer_t *, duva_ptl_hdr_t *, duva_buffer_t *, void *)
{
    duva_output_verbose(2, finwait.output, "duva:%s finwait_cbfunc received", finwait.who);
    bool expected = true;
    if (finwait.armed.compare_exchange_strong(expected, false)) {
        event_del(&finwait.timer);
        DUVA_WAKEUP_THREAD(&finwait.lock);
    }
}

// Progress thread: the caller's first step, then the timer and the send,
// all in the one hand-off. Takes over the send's record.
void finwait_start(int, short, void *cbdata)
{
    auto *sr = static_cast<duva_ptl_sr_t *>(cbdata);
    if (nullptr != finwait.first && !finwait.first()) {
        finwait.kept_back = true;
        finwait.armed.store(false);
        DUVA_RELEASE(sr);
        DUVA_WAKEUP_THREAD(&finwait.lock);
        return;
    }
    struct timeval tv = {finwait.seconds, 0};
    event_add(&finwait.timer, &tv);
    duva_ptl_base_send_recv(-1, 0, sr);
}

} // namespace

duva_status_t duva_client_finalize_wait(duva_peer_t *srv, duva_buffer_t *msgin, int wait_seconds,
                                        int output, const char *who, bool (*first)(void)) noexcept
{
    duva::ObjRef<duva_buffer_t> msg(msgin);
    finwait.output = output;
    finwait.who = who;
    finwait.seconds = wait_seconds;
    finwait.first = first;
    finwait.kept_back = false;
    duva_ptl_sr_t *sr = DUVA_NEW(duva_ptl_sr_t);
    if (nullptr == sr) {
        return DUVA_ERR_NOMEM;
    }
    DUVA_RETAIN(srv);
    sr->peer = srv;
    sr->bfr = msg.release(); // the send holds it now
    sr->cbfunc = finwait_reply;
    sr->cbdata = nullptr;
    DUVA_CONSTRUCT_LOCK(&finwait.lock);
    finwait.armed.store(true);
    duva_event_assign(&finwait.timer, duva_globals.evbase, -1, 0, finwait_timeout, nullptr);
    DUVA_THREADSHIFT(sr, finwait_start);
    DUVA_WAIT_THREAD(&finwait.lock);
    if (finwait.kept_back) {
        DUVA_DESTRUCT_LOCK(&finwait.lock);
        return DUVA_ERR_UNREACH;
    }
    // Both handlers disarm before waking; the timer may still be queued.
    event_del(&finwait.timer);
    DUVA_DESTRUCT_LOCK(&finwait.lock);
    return DUVA_SUCCESS;
}
