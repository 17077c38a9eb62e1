/*
 * Small helpers of the tests that talk to forked children: reading a
 * child's report from a pipe with a time limit, and an attribute that owns
 * its value.
 */
#ifndef DUVA_TEST_SUPPORT_CHILD_IO_H
#define DUVA_TEST_SUPPORT_CHILD_IO_H

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "duva_common.h"

namespace duva_test
{

// Reads exactly n bytes from fd, waiting at most timeout_ms for each
// part; false on a time-out, an error or an early end.
inline bool read_all(int fd, void *dst, size_t n, int timeout_ms)
{
    auto *p = static_cast<char *>(dst);
    size_t got = 0;
    while (got < n) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (0 >= poll(&pfd, 1, timeout_ms)) {
            return false;
        }
        ssize_t r = read(fd, p + got, n - got);
        if (0 >= r) {
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

// An attribute holding its own copy of the value.
struct Info {
    duva_info_t info = {};
    Info(const char *key, const void *data, duva_data_type_t type)
    {
        snprintf(info.key, sizeof(info.key), "%s", key);
        duva_value_load(&info.value, data, type);
    }
    ~Info() { duva_value_destruct(&info.value); }
    Info(const Info &o) : info(o.info)
    {
        if (DUVA_SUCCESS != duva_value_xfer(&info.value, &o.info.value)) {
            abort(); // a test helper out of memory: nothing sensible goes on
        }
    }
    Info &operator=(const Info &) = delete;
};

} // namespace duva_test

#endif
