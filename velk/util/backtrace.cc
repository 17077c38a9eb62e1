/*
 * Answers both stack-trace calls with the not-available status, leaving the caller nothing to
 * free.
 */
#include "velk/util/backtrace.h"

int velk_backtrace_print(FILE *, char *, int)
{
    return VELK_ERR_BACKTRACE_NOT_AVAILABLE;
}

int velk_backtrace_buffer(char ***messages, int *len)
{
    *messages = nullptr;
    *len = 0;
    return VELK_ERR_BACKTRACE_NOT_AVAILABLE;
}
