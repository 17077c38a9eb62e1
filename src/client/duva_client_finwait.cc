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

} // namespace

duva_status_t duva_client_finalize_wait(duva_peer_t *srv, duva_buffer_t *msgin, int wait_seconds,
                                        int output, const char *who) noexcept
{
    duva::ObjRef<duva_buffer_t> msg(msgin);
    finwait.output = output;
    finwait.who = who;
    DUVA_CONSTRUCT_LOCK(&finwait.lock);
    finwait.armed.store(true);
    duva_event_assign(&finwait.timer, duva_globals.evbase, -1, 0, finwait_timeout, nullptr);
    struct timeval tv = {wait_seconds, 0};
    event_add(&finwait.timer, &tv);
    duva_status_t rc;
    DUVA_PTL_SEND_RECV(rc, srv, msg.get(), finwait_reply, nullptr);
    if (DUVA_SUCCESS != rc) {
        msg.reset();
        finwait.armed.store(false);
        event_del(&finwait.timer);
        DUVA_DESTRUCT_LOCK(&finwait.lock);
        return rc;
    }
    msg.release(); // the send holds it now
    DUVA_WAIT_THREAD(&finwait.lock);
    // Both handlers disarm before waking; the timer may still be queued.
    event_del(&finwait.timer);
    DUVA_DESTRUCT_LOCK(&finwait.lock);
    return DUVA_SUCCESS;
}
