/*
 * The kelo layer's export mark: its libraries are built with hidden
 * visibility, and only names marked with KELO_EXPORT leave them.
 */
#ifndef KELO_CORE_KELO_EXPORT_H
#define KELO_CORE_KELO_EXPORT_H

#if defined(__GNUC__)
#define KELO_EXPORT __attribute__((visibility("default")))
#else
#define KELO_EXPORT
#endif

/* Functions with C linkage never throw; C++ readers of the headers see the
 * promise. */
#ifdef __cplusplus
#define KELO_NOEXCEPT noexcept
#else
#define KELO_NOEXCEPT
#endif

#endif /* KELO_CORE_KELO_EXPORT_H */
