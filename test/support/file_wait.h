/*
 * Waiting for a file that another process writes (a server's request log,
 * a program's standard error) to hold what a test expects: the file is read
 * again each time the kernel reports a change in its directory (inotify),
 * never on a timer.
 */
#ifndef DUVA_TEST_SUPPORT_FILE_WAIT_H
#define DUVA_TEST_SUPPORT_FILE_WAIT_H

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/scratch_dir.h"

namespace duva_test
{

// Waits until check() holds, at most timeout_ms: true then, false on the
// time limit. check is called first and again after each change in the
// directory dir (a file written, created, closed or moved in). The watch is
// set before the first call, so a change that comes between a call and the
// wait is not missed.
template <typename Check> bool wait_in_dir(const std::string &dir, Check check, int timeout_ms)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || 0 > inotify_add_watch(fd, dir.c_str(),
                                        IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO)) {
        if (0 <= fd) {
            close(fd);
        }
        return check();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool held = check();
    while (!held) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd = {fd, POLLIN, 0};
        const int ready = (left <= 0) ? 0 : poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && EINTR == errno) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        // Whatever changed, check looks again: the events only wake.
        char events[4096];
        while (0 < read(fd, events, sizeof(events))) {
        }
        held = check();
    }
    close(fd);
    return held;
}

// Waits until pred(the file's whole content) holds, at most timeout_ms. A
// file that does not exist yet reads as empty.
template <typename Pred> bool wait_for_file(const std::string &path, Pred pred, int timeout_ms)
{
    const size_t slash = path.rfind('/');
    const std::string dir = (std::string::npos == slash) ? "." : path.substr(0, slash + 1);
    return wait_in_dir(
        dir, [&] { return pred(read_file(path)); }, timeout_ms);
}

} // namespace duva_test

#endif /* DUVA_TEST_SUPPORT_FILE_WAIT_H */
