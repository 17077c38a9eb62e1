/*
 * The keep-alive pipe: a launcher that starts a server or a tool may name
 * in DUVA_KEEPALIVE_PIPE the reading end of a pipe it holds open for the
 * job's life. Its closing (or a write to it) tells the process the job has
 * ended, which the process-local event handlers hear as
 * DUVA_EVENT_JOB_END.
 *
 * Threading: arm and disarm on the thread that starts or finalizes the
 * library; the pipe's handler runs on the progress thread.
 */
#ifndef DUVA_EVENT_DUVA_KEEPALIVE_H
#define DUVA_EVENT_DUVA_KEEPALIVE_H

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Watches the descriptor DUVA_KEEPALIVE_PIPE names on duva_globals.evbase.
 * Only a number naming an open descriptor is watched, so a stale or
 * made-up number never has the event loop poll something else; any other
 * value is reported in a line that names role ("server", "tool"). The
 * variable is consumed so children do not inherit it. Nothing when it is
 * not set. */
void duva_keepalive_arm(const char *role) DUVA_NOEXCEPT;

/* Stops watching the pipe; nothing when it is not watched. */
void duva_keepalive_disarm(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_EVENT_DUVA_KEEPALIVE_H */
