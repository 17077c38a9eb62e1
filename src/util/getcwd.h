/*
 * The current directory as the user sees it.
 */
#ifndef DUVA_UTIL_GETCWD_H
#define DUVA_UTIL_GETCWD_H

#include <stddef.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the current directory in buf: the value of PWD when it names the
 * current directory (so a path through a symbolic link is kept), else the
 * platform's answer. Returns 0; DUVA_ERR_OUT_OF_RESOURCE when it does not
 * fit, in which case buf holds as much of its last component as fits;
 * DUVA_ERR_BAD_PARAM for no buffer or a size above INT_MAX;
 * DUVA_ERR_IN_ERRNO when the directory cannot be read. */
duva_status_t duva_getcwd(char *buf, size_t size) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_GETCWD_H */
