/*
 * Passes its arguments unchanged to openpty and hands back its result.
 */
#include "util/pty.h"

#include <pty.h>

extern "C" int duva_openpty(int *amaster, int *aslave, char *name, struct termios *termp,
                            struct winsize *winp) noexcept
{
    return openpty(amaster, aslave, name, termp, winp);
}
