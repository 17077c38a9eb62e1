/*
 * Exact-count reads and writes on descriptors, and descriptor tests.
 */
#ifndef DUVA_UTIL_FD_H
#define DUVA_UTIL_FD_H

#include <stdbool.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads exactly len bytes into buffer, retrying after interruptions.
 * Returns 0 (also for len <= 0), DUVA_ERR_TIMEOUT when the descriptor ends
 * early, DUVA_ERR_IN_ERRNO for a read error. */
duva_status_t duva_fd_read(int fd, int len, void *buffer) DUVA_NOEXCEPT;

/* Writes exactly len bytes, retrying after interruptions. Returns 0, or
 * DUVA_ERR_IN_ERRNO for a write error or a write that makes no progress. */
duva_status_t duva_fd_write(int fd, int len, const void *buffer) DUVA_NOEXCEPT;

/* Sets close-on-exec. Returns 0 or DUVA_ERR_IN_ERRNO. */
duva_status_t duva_fd_set_cloexec(int fd) DUVA_NOEXCEPT;

/* True when the descriptor's status can be read and it is a regular file, a
 * character device or a block device respectively. */
bool duva_fd_is_regular(int fd) DUVA_NOEXCEPT;
bool duva_fd_is_chardev(int fd) DUVA_NOEXCEPT;
bool duva_fd_is_blkdev(int fd) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_FD_H */
