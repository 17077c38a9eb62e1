/*
 * Tests reading and writing exact byte counts on descriptors, telling file kinds apart, and
 * setting close-on-exec. Pipes supply short transfers and an early end of data; a scratch file and
 * /dev/null supply the kinds.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"
#include "util/fd.h"

namespace
{

TEST(FdReadWrite, ExactCountsAcrossShortTransfers)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // More than a pipe holds, so the writer blocks and the reader sees many
    // short reads.
    std::vector<char> out(1 << 20);
    for (size_t i = 0; i < out.size(); ++i) {
        // The pattern repeats every 256 bytes, so most lost or shifted pieces show up in the
        // comparison.
        out[i] = static_cast<char>(i * 7);
    }
    // Needs its own thread: a single thread would block in the write with nobody emptying the
    // pipe.
    std::thread writer([&] {
        EXPECT_EQ(DUVA_SUCCESS, duva_fd_write(fds[1], static_cast<int>(out.size()), out.data()));
    });
    std::vector<char> in(out.size());
    EXPECT_EQ(DUVA_SUCCESS, duva_fd_read(fds[0], static_cast<int>(in.size()), in.data()));
    writer.join();
    EXPECT_EQ(out, in);
    close(fds[0]);
    close(fds[1]);
}

TEST(FdReadWrite, EarlyEndAndErrors)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(4, write(fds[1], "abcd", 4));
    close(fds[1]);
    char buf[10];
    // Four of ten bytes arrive before the end, which gives a timeout status but keeps those four
    // in buf. The write end had to be closed first, or the read would wait forever.
    EXPECT_EQ(DUVA_ERR_TIMEOUT, duva_fd_read(fds[0], 10, buf));
    EXPECT_EQ(0, memcmp(buf, "abcd", 4));
    // A count of zero or less succeeds at once, though the pipe is at its end.
    EXPECT_EQ(DUVA_SUCCESS, duva_fd_read(fds[0], 0, buf));
    EXPECT_EQ(DUVA_SUCCESS, duva_fd_read(fds[0], -3, buf));
    close(fds[0]);

    EXPECT_EQ(DUVA_ERR_IN_ERRNO, duva_fd_read(-1, 1, buf));
    EXPECT_EQ(DUVA_ERR_IN_ERRNO, duva_fd_write(-1, 1, buf));
    EXPECT_EQ(DUVA_ERR_IN_ERRNO, duva_fd_set_cloexec(-1));
}

TEST(FdTests, KindsAndCloexec)
{
    duva_test::ScratchDir dir;
    dir.write_file("f", "x");
    int file = open(dir.join("f").c_str(), O_RDONLY);
    int null = open("/dev/null", O_RDONLY);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    struct Case {
        const char *what;
        int fd;
        bool regular, chardev, blkdev;
    };
    const Case cases[] = {
        {"file", file, true, false, false},
        {"/dev/null", null, false, true, false},
        {"pipe", fds[0], false, false, false},
        {"closed", -1, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.regular, duva_fd_is_regular(c.fd));
        EXPECT_EQ(c.chardev, duva_fd_is_chardev(c.fd));
        EXPECT_EQ(c.blkdev, duva_fd_is_blkdev(c.fd));
    }
    // open() without O_CLOEXEC leaves the flag clear, so the later check shows a real change.
    EXPECT_EQ(0, fcntl(file, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(DUVA_SUCCESS, duva_fd_set_cloexec(file));
    EXPECT_NE(0, fcntl(file, F_GETFD) & FD_CLOEXEC);
    close(file);
    close(null);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
