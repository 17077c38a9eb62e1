/*
 * Progress for hosts that drive the library's event loop themselves (the
 * external-progress attribute "duva.evext" at initialisation).
 */
#ifndef DUVA_PROGRESS_H
#define DUVA_PROGRESS_H

#include <duva_common.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs one pass of the library's default event loop on the calling thread:
 * blocks until at least one event is ready (at most an hour) and runs the
 * ready handlers. Does nothing when the library has no default loop. */
DUVA_EXPORT void DUVa_Progress(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_PROGRESS_H */
