/*
 * Pseudo-terminal pairs for a child's input and output.
 */
#ifndef DUVA_UTIL_PTY_H
#define DUVA_UTIL_PTY_H

#include <termios.h>
#include <sys/ioctl.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a pseudo-terminal pair as openpty(3) does, with the same arguments
 * and result (0, or -1 with errno set). Both descriptors belong to the
 * caller. */
int duva_openpty(int *amaster, int *aslave, char *name, struct termios *termp,
                 struct winsize *winp) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_PTY_H */
