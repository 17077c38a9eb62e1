/*
 * Waiting for a forked child's end with a time limit, on a pidfd rather
 * than by polling waitpid.
 */
#ifndef DUVA_TEST_SUPPORT_CHILD_WAIT_H
#define DUVA_TEST_SUPPORT_CHILD_WAIT_H

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace duva_test
{

// Waits on a pidfd for the child to end, at most timeout_ms, and reaps it:
// true with its wait status in *status, false when it still runs (or is
// not a child of this process).
inline bool reap_within(pid_t pid, int timeout_ms, int *status)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd pfd = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count()) + 1) >= 0 ||
            EINTR != errno) {
            break;
        }
    }
    close(fd);
    return pid == waitpid(pid, status, WNOHANG);
}
} // namespace duva_test

#endif
