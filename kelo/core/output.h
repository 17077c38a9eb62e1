/*
 * The kelo layer's numbered output streams (0 to 63). A stream writes each
 * message, after its prefix, to standard error and/or standard output; a
 * message that does not end with a newline gets one.
 */
#ifndef KELO_CORE_OUTPUT_H
#define KELO_CORE_OUTPUT_H

#include <stdarg.h>
#include <stdbool.h>

#include "kelo/core/kelo_export.h"
#include "kelo/core/object.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KELO_OUTPUT_MAX_STREAMS 64

/* Description of a stream; the constructor clears every setting. */
typedef struct {
    kelo_object_t super;
    int lds_verbose_level;
    bool lds_want_stdout;
    bool lds_want_stderr;
    char *lds_prefix; /* owned copy or NULL; freed by the destructor */
} kelo_output_stream_t;

KELO_EXPORT extern kelo_class_t kelo_output_stream_t_class;

/* Opens a stream as described (the description stays the caller's).
 * Returns the stream number, or -1 when all are in use or memory runs out. */
KELO_EXPORT int kelo_output_open(const kelo_output_stream_t *lds) KELO_NOEXCEPT;

/* Formats a message and writes it to the stream; unknown or closed numbers
 * write nothing. Any thread may call it. */
KELO_EXPORT void kelo_output(int id, const char *format, ...) KELO_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
KELO_EXPORT void kelo_voutput(int id, const char *format, va_list ap) KELO_NOEXCEPT
    __attribute__((format(printf, 2, 0)));

/* Closes the stream; its number can be reused. */
KELO_EXPORT void kelo_output_close(int id) KELO_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KELO_CORE_OUTPUT_H */
