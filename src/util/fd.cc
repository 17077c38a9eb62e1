/*
 * Wraps read and write in loops that go on until the full count has moved, and adds small
 * descriptor helpers. An error partway does not tell the caller how many bytes had already moved.
 */
#include "util/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {

duva_status_t duva_fd_read(int fd, int len, void *buffer) noexcept
{
    auto *b = static_cast<char *>(buffer);
    while (len > 0) {
        // A read may return less than asked: with len 10 and 4 bytes received, the next round asks
        // for 6 at b + 4.
        ssize_t n = read(fd, b, static_cast<size_t>(len));
        if (n < 0) {
            if (EAGAIN == errno || EINTR == errno) {
                continue;
            }
            return DUVA_ERR_IN_ERRNO;
        }
        if (0 == n) {
            return DUVA_ERR_TIMEOUT;
        }
        b += n;
        len -= static_cast<int>(n);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_fd_write(int fd, int len, const void *buffer) noexcept
{
    const auto *b = static_cast<const char *>(buffer);
    while (len > 0) {
        ssize_t n = write(fd, b, static_cast<size_t>(len));
        if (n < 0) {
            if (EAGAIN == errno || EINTR == errno) {
                continue;
            }
            return DUVA_ERR_IN_ERRNO;
        }
        // Without this exit a write that accepts nothing would repeat forever.
        if (0 == n) {
            return DUVA_ERR_IN_ERRNO;
        }
        b += n;
        len -= static_cast<int>(n);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_fd_set_cloexec(int fd) noexcept
{
    // The present flags are read first so that setting FD_CLOEXEC keeps the others.
    int flags = fcntl(fd, F_GETFD, 0);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        return DUVA_ERR_IN_ERRNO;
    }
    return DUVA_SUCCESS;
}

bool duva_fd_is_regular(int fd) noexcept
{
    struct stat st;
    // st is examined only when fstat has filled it.
    return 0 == fstat(fd, &st) && S_ISREG(st.st_mode);
}

bool duva_fd_is_chardev(int fd) noexcept
{
    struct stat st;
    return 0 == fstat(fd, &st) && S_ISCHR(st.st_mode);
}

bool duva_fd_is_blkdev(int fd) noexcept
{
    struct stat st;
    return 0 == fstat(fd, &st) && S_ISBLK(st.st_mode);
}

} // extern "C"
