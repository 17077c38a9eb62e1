#include "event/duva_keepalive.h"

#include <event2/event.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event/duva_event.h"
#include "include/duva_globals.h"
#include "util/output.h"

namespace
{

duva_event_t keepalive_ev;
// Set before the event is added: the handler, on the progress thread, may
// run at once and clear it.
std::atomic<bool> keepalive_active{false};

// The writer of the pipe closed it (or wrote to it): the job has ended.
void keepalive_handler(int, short, void *)
{
    keepalive_active = false;
    duva_info_t info[2];
    memset(info, 0, sizeof(info));
    snprintf(info[0].key, sizeof(info[0].key), "%s", DUVA_EVENT_NON_DEFAULT);
    bool yes = true;
    duva_value_load(&info[0].value, &yes, DUVA_BOOL);
    snprintf(info[1].key, sizeof(info[1].key), "%s", DUVA_EVENT_AFFECTED_PROC);
    duva_proc_t who;
    memset(&who, 0, sizeof(who));
    snprintf(who.nspace, sizeof(who.nspace), "%s", "DUVA_KEEPALIVE_PIPE");
    who.rank = DUVA_RANK_UNDEF;
    duva_value_load(&info[1].value, &who, DUVA_PROC);
    info[1].flags |= DUVA_INFO_ARRAY_END;
    // This runs on the progress thread, where the public notify of a tool
    // would wait for itself: the event goes straight to the local handlers,
    // which is all a process-local event reaches.
    (void) duva_server_notify_client_of_event(DUVA_EVENT_JOB_END, &duva_globals.myid,
                                              DUVA_RANGE_PROC_LOCAL, info, 2, nullptr, nullptr);
    duva_value_destruct(&info[0].value);
    duva_value_destruct(&info[1].value);
}

} // namespace

extern "C" {

void duva_keepalive_arm(const char *role) noexcept
{
    const char *text = getenv("DUVA_KEEPALIVE_PIPE");
    if (nullptr == text) {
        return;
    }
    char *end = nullptr;
    errno = 0;
    const long fd = strtol(text, &end, 10);
    const bool number = 0 == errno && end != text && '\0' == *end && 0 <= fd && fd <= INT32_MAX;
    if (number && 0 <= fcntl(static_cast<int>(fd), F_GETFD)) {
        duva_event_assign(&keepalive_ev, duva_globals.evbase, static_cast<int>(fd), EV_READ,
                          keepalive_handler, nullptr);
        keepalive_active = true;
        event_add(&keepalive_ev, nullptr);
        (void) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    } else {
        duva_output(0, "duva:%s ignores DUVA_KEEPALIVE_PIPE=\"%s\": not an open descriptor", role,
                    text);
    }
    (void) unsetenv("DUVA_KEEPALIVE_PIPE");
}

void duva_keepalive_disarm(void) noexcept
{
    if (keepalive_active) {
        event_del(&keepalive_ev);
        keepalive_active = false;
    }
}

} // extern "C"
