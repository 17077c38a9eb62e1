/*
 * pipereader: reads the scheduler pipe "./myfifo" and prints each record
 * as "GRPS: <text>". A record is a 32-bit signed length in this machine's
 * byte order followed by that many bytes of text (normally ending in a zero
 * byte the length counts); a length of -1 ends the stream, after which the
 * pipe is removed.
 *
 * The pipe is opened without blocking and created as a plain file when it
 * does not exist yet; the reader then keeps reading it until a writer has
 * written the end mark. A record may arrive in several parts: its bytes are
 * gathered until it is whole. A length outside 1 to 1 MiB (other than the
 * end mark) cannot come from an honest writer and ends the program with an
 * error.
 *
 * Takes no arguments; every line goes to standard error. Exits 0 at the end
 * mark, 1 on an error.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define PIPE_NAME "./myfifo"
#define MAX_RECORD (1 << 20)

/* Reads exactly n bytes into buf, waiting for a writer while nothing is
 * there (the pipe is not blocking and may be a plain file that grows).
 * 0, or -1 on a read error (reported). */
static int read_whole(int fd, char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r > 0) {
            got += (size_t) r;
            continue;
        }
        if (r < 0 && EAGAIN != errno && EWOULDBLOCK != errno && EINTR != errno) {
            fprintf(stderr, "pipereader: cannot read %s: %s\n", PIPE_NAME, strerror(errno));
            return -1;
        }
        /* Nothing there yet (no writer, or a plain file at its end): look
         * again shortly instead of spinning on the processor. */
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
    }
    return 0;
}

int main(void)
{
    int fd = open(PIPE_NAME, O_RDONLY | O_NONBLOCK | O_CREAT, 0770);
    if (fd < 0) {
        fprintf(stderr, "pipereader: cannot open %s: %s\n", PIPE_NAME, strerror(errno));
        return 1;
    }
    for (;;) {
        int32_t len = 0;
        if (0 != read_whole(fd, (char *) &len, sizeof(len))) {
            close(fd);
            return 1;
        }
        if (-1 == len) {
            close(fd);
            unlink(PIPE_NAME);
            return 0;
        }
        if (len < 1 || MAX_RECORD < len) {
            fprintf(stderr, "pipereader: record length %d is out of range (1 to %d)\n", (int) len,
                    MAX_RECORD);
            close(fd);
            return 1;
        }
        char *payload = malloc((size_t) len);
        if (NULL == payload) {
            fprintf(stderr, "pipereader: no memory for a record of %d bytes\n", (int) len);
            close(fd);
            return 1;
        }
        if (0 != read_whole(fd, payload, (size_t) len)) {
            free(payload);
            close(fd);
            return 1;
        }
        /* The text ends at its zero byte, or with the record when a writer
         * left the zero out. */
        fprintf(stderr, "GRPS: %.*s\n", (int) strnlen(payload, (size_t) len), payload);
        free(payload);
    }
}
