/*
 * The core's event base and its events. One event base, velk_event_base,
 * runs every handler of the runtime environment: the messaging, the state
 * machine and the components' timers. Whoever drives the process runs it
 * (velk_event_loop_run until velk_quit, or velk_progress_until in a test);
 * everything that touches the core's records runs there, so the records
 * need no locks. Other threads hand work to it with velk_threadshift.
 */
#ifndef VELK_CORE_EVENT_H
#define VELK_CORE_EVENT_H

#include <functional>
#include <sys/time.h>

struct event_base;
typedef struct event_base velk_event_base_t;

/* An event of the core: created empty, bound with velk_event_assign. */
typedef struct velk_event_t velk_event_t;
typedef void (*velk_event_cbfunc_t)(int fd, short flags, void *arg);

#define VELK_EV_TIMEOUT 0x01
#define VELK_EV_READ 0x02
#define VELK_EV_WRITE 0x04
#define VELK_EV_PERSIST 0x10

/* Event priorities: 0 runs first. */
#define VELK_EV_NPRI 8
#define VELK_EV_SYS_HI_PRI 0
#define VELK_EV_MSG_HI_PRI 3
#define VELK_EV_MSG_LO_PRI 5

extern velk_event_base_t *velk_event_base;

/* Creates the event base (with thread support, so that another thread may
 * activate its events). 0, or -1 when it cannot. */
int velk_event_base_create();
/* Frees the event base; every event bound to it must be freed first. */
void velk_event_base_free();

velk_event_t *velk_event_new();
/* Removes the event and frees it; NULL is ignored. */
void velk_event_free(velk_event_t *ev);
/* Binds ev to base: fd -1 for a timer or a user-activated event. */
int velk_event_assign(velk_event_t *ev, velk_event_base_t *base, int fd, short flags,
                      velk_event_cbfunc_t cbfunc, void *arg);
int velk_event_set_priority(velk_event_t *ev, int priority);
/* Adds ev with an optional time-out. */
int velk_event_add(velk_event_t *ev, const struct timeval *tv);
int velk_event_del(velk_event_t *ev);
/* Makes ev ready at once; any thread may call it. */
void velk_event_active(velk_event_t *ev, int flags);

/* Runs fn(arg) once on the event base; any thread may call it. */
void velk_threadshift(void (*fn)(void *), void *arg);

/* Runs the event base until velk_quit is called. */
void velk_event_loop_run();
/* Ends velk_event_loop_run and velk_progress_until after the handler that
 * is running; any thread may call it. */
void velk_event_loop_break();
/* Runs the event base until pred() is true (checked after each pass) or
 * timeout_s seconds have gone by; gives pred's last value. */
bool velk_progress_until(const std::function<bool()> &pred, double timeout_s);
/* Runs every handler that is ready now, then returns. */
void velk_progress_drain();

/* Seconds since an arbitrary point, monotonic. */
double velk_now();

#endif /* VELK_CORE_EVENT_H */
