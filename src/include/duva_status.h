/*
 * DUVA_NODISCARD marks an internal function whose status must not be
 * dropped: a caller handles it, or discards it with (void) and a comment
 * saying why. The public duva_status_t typedef cannot carry the attribute
 * (C has none before C23), so it goes on each declaration instead; in C it
 * expands to nothing.
 */
#ifndef DUVA_INCLUDE_DUVA_STATUS_H
#define DUVA_INCLUDE_DUVA_STATUS_H

#ifdef __cplusplus
#define DUVA_NODISCARD [[nodiscard]]
#else
#define DUVA_NODISCARD
#endif

#endif /* DUVA_INCLUDE_DUVA_STATUS_H */
