/*
 * Stack traces of the runtime environment: not available on this platform,
 * so both calls only say so.
 */
#ifndef VELK_UTIL_BACKTRACE_H
#define VELK_UTIL_BACKTRACE_H

#include <stdio.h>

/* The status of both calls: the facility is not available. */
#define VELK_ERR_BACKTRACE_NOT_AVAILABLE (-7)

/* Prints nothing; -7. */
int velk_backtrace_print(FILE *file, char *prefix, int strip);
/* Sets *messages to NULL and *len to 0; -7. */
int velk_backtrace_buffer(char ***messages, int *len);

#endif /* VELK_UTIL_BACKTRACE_H */
