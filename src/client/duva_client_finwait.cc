/*
 * The finalize steps clients and tools share: a leaving process tells its
 * server it goes and waits for the answer, or for a timer when the server
 * does not answer, and then answers the requests it leaves behind.
 */
#include "client/duva_client.h"

#include <event2/event.h>

#include <atomic>

#include "include/duva_globals.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "mca/ptl/ptl.h"
#include "util/output.h"

namespace
{

// The reply handler and the timer each may end the wait, the first to take
// the waiter. The record has static storage because a reply may come after
// the timer ended the wait; the late handler then finds no waiter and
// touches nothing else.
struct FinWait {
    duva_event_t timer;
    std::atomic<duva::ptl::Wait *> waiter{nullptr};
    int output = -1;
    const char *who = "";
};
FinWait finwait;

void finwait_timeout(int, short, void *)
{
    duva_output_verbose(2, finwait.output, "duva:%s finwait timeout fired", finwait.who);
    if (duva::ptl::Wait *w = finwait.waiter.exchange(nullptr); nullptr != w) {
        w->complete(DUVA_SUCCESS);
    }
}

void finwait_reply(duva_peer_t *, duva_ptl_hdr_t *, duva_buffer_t *, void *)
{
    duva_output_verbose(2, finwait.output, "duva:%s finwait_cbfunc received", finwait.who);
    if (duva::ptl::Wait *w = finwait.waiter.exchange(nullptr); nullptr != w) {
        event_del(&finwait.timer);
        w->complete(DUVA_SUCCESS);
    }
}

} // namespace

duva_status_t duva_client_finalize_wait(duva_peer_t *srv, duva_buffer_t *msgin, int wait_seconds,
                                        int output, const char *who, bool (*first)(void)) noexcept
{
    duva::ObjRef<duva_buffer_t> msg(msgin);
    finwait.output = output;
    finwait.who = who;
    duva::ObjRef<duva_ptl_sr_t> sr(DUVA_NEW(duva_ptl_sr_t));
    if (!sr) {
        return DUVA_ERR_NOMEM;
    }
    DUVA_RETAIN(srv);
    sr->peer = srv;
    sr->bfr = msg.release(); // the send holds it now
    sr->cbfunc = finwait_reply;
    sr->cbdata = nullptr;
    duva_event_assign(&finwait.timer, duva_globals.evbase, -1, 0, finwait_timeout, nullptr);
    // The caller's first step, then the timer and the send, all in the one
    // hand-off to the progress thread.
    duva::ptl::Wait w;
    const duva_status_t rc = w.run_shifted([&](duva::ptl::Wait *wp) -> duva_status_t {
        if (nullptr != first && !first()) {
            sr.reset(); // the message kept back goes here, where it was to leave
            return DUVA_ERR_UNREACH;
        }
        finwait.waiter.store(wp);
        struct timeval tv = {wait_seconds, 0};
        event_add(&finwait.timer, &tv);
        duva_ptl_base_send_recv(-1, 0, sr.release());
        return DUVA_SUCCESS;
    });
    // Whichever ended the wait took the waiter; the timer may still be
    // queued.
    event_del(&finwait.timer);
    return rc;
}

void duva_client_answer_requests_left(void) noexcept
{
    duva::ptl::on_progress_thread([] { duva_ptl_base_abandon_replies(); },
                                  duva::ptl::NoThread::run_here);
}
