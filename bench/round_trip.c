/*
 * Provides loopback socket helpers and a helper thread that performs a round trip's socket I/O
 * while the caller sleeps on a futex. The caller starts the thread, lends it a socket, asks for
 * round trips one at a time, takes the socket back and stops it. A request travels through an
 * eventfd; the thread writes the message, and a later epoll event on the socket makes it read the
 * reply and answer. The futex word carries the answer: 0 is pending, 1 is answered, and 2 is
 * pending with the caller about to sleep.
 */
#define _GNU_SOURCE
#include "round_trip.h"

#include <arpa/inet.h>
#include <linux/futex.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

/* End of stream and a read error both give false, and buf may then be partly filled. */
bool bench_read_full(int sd, void *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(sd, (char *) buf + got, n - got);
        if (r <= 0) {
            return false;
        }
        got += (size_t) r;
    }
    return true;
}

bool bench_write_full(int sd, const void *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(sd, (const char *) buf + done, n - done);
        if (w <= 0) {
            return false;
        }
        done += (size_t) w;
    }
    return true;
}

void bench_no_delay(int sd)
{
    int one = 1;
    (void) setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

/* Port 0 lets the kernel choose; addr holds the real port on return. On failure the socket is
   closed and the result is -1. */
int bench_listen_loopback(struct sockaddr_in *addr, int backlog)
{
    int lsd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    memset(addr, 0, sizeof(*addr));
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(*addr);
    if (lsd < 0 || 0 != bind(lsd, (struct sockaddr *) addr, sizeof(*addr)) ||
        0 != listen(lsd, backlog) || 0 != getsockname(lsd, (struct sockaddr *) addr, &len)) {
        if (0 <= lsd) {
            close(lsd);
        }
        return -1;
    }
    return lsd;
}

static void futex_call(uint32_t *word, int op, uint32_t value)
{
    (void) syscall(SYS_futex, word, op, value, NULL, NULL, 0);
}

/* The failure flag is stored before the word, so a caller that sees 1 also sees the flag. The wake
   call is made only if the old value was 2; otherwise nobody sleeps. The flag stays set for later
   round trips. */
static void answer(struct bench_handoff *h, bool ok)
{
    if (!ok) {
        __atomic_store_n(&h->failed, 1, __ATOMIC_RELEASE);
    }
    if (2 == __atomic_exchange_n(&h->word, 1, __ATOMIC_ACQ_REL)) {
        futex_call(&h->word, FUTEX_WAKE_PRIVATE, 1);
    }
}

static void *run_handoff(void *arg)
{
    /* Holds outgoing and incoming messages alike, so neither lent size may exceed
       kBenchMaxMessage. */
    static char buf[kBenchMaxMessage];
    struct bench_handoff *h = arg;
    for (;;) {
        struct epoll_event ev;
        if (1 != epoll_wait(h->ep, &ev, 1, -1)) {
            continue;
        }
        const int sd = __atomic_load_n(&h->sd, __ATOMIC_ACQUIRE);
        if (ev.data.fd != h->efd) {
            answer(h, 0 <= sd && bench_read_full(sd, buf, h->sizes[1]));
            continue;
        }
        const bool stop = __atomic_load_n(&h->stop, __ATOMIC_ACQUIRE);
        /* Without a socket the answer comes at once, leaving just the handoff itself. After a
           successful write there is no answer yet; it follows when the reply has been read. */
        if (stop || sd < 0) {
            answer(h, true);
        } else if (!bench_write_full(sd, buf, h->sizes[0])) {
            answer(h, false);
        }
        if (stop) {
            return NULL;
        }
    }
}

void bench_handoff_once(struct bench_handoff *h)
{
    /* Reset before the eventfd write, or the thread's answer could be overwritten and the caller
       would sleep on. */
    __atomic_store_n(&h->word, 0, __ATOMIC_RELEASE);
    const uint64_t one = 1;
    (void) !write(h->efd, &one, sizeof(one));
    uint32_t seen = 0;
    /* If the answer is already there, the exchange fails, puts 1 into seen, and the wait is
       skipped. */
    if (__atomic_compare_exchange_n(&h->word, &seen, 2, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        seen = 2;
    }
    while (1 != seen) {
        futex_call(&h->word, FUTEX_WAIT_PRIVATE, 2);
        seen = __atomic_load_n(&h->word, __ATOMIC_ACQUIRE);
    }
}

/* Call it only between round trips, as the thread reads the sizes without a lock. A negative sd
   takes the socket back, and sizes may then be NULL. */
bool bench_handoff_lend(struct bench_handoff *h, int sd, const uint32_t sizes[2])
{
    if (0 <= sd) {
        h->sizes[0] = sizes[0];
        h->sizes[1] = sizes[1];
        struct epoll_event ev = {.events = EPOLLIN, .data.fd = sd};
        if (0 != epoll_ctl(h->ep, EPOLL_CTL_ADD, sd, &ev)) {
            return false;
        }
        __atomic_store_n(&h->sd, sd, __ATOMIC_RELEASE);
        return true;
    }
    const int old = __atomic_exchange_n(&h->sd, -1, __ATOMIC_ACQ_REL);
    return old < 0 || 0 == epoll_ctl(h->ep, EPOLL_CTL_DEL, old, NULL);
}

bool bench_handoff_start(struct bench_handoff *h)
{
    memset(h, 0, sizeof(*h));
    /* The memset left 0, which is a valid descriptor, so "none" has to be set explicitly. */
    h->sd = -1;
    h->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    h->ep = epoll_create1(EPOLL_CLOEXEC);
    /* Edge-triggered, so each write raises a new event although the thread never reads the
       counter. */
    struct epoll_event ev = {.events = EPOLLIN | EPOLLET, .data.fd = h->efd};
    return 0 <= h->efd && 0 <= h->ep && 0 == epoll_ctl(h->ep, EPOLL_CTL_ADD, h->efd, &ev) &&
           0 == pthread_create(&h->thread, NULL, run_handoff, h);
}

void bench_handoff_stop(struct bench_handoff *h)
{
    (void) bench_handoff_lend(h, -1, NULL);
    /* The flag is set before the request that wakes the thread, which then answers and returns.
       The descriptors are closed after the join because the thread uses them until then. */
    __atomic_store_n(&h->stop, 1, __ATOMIC_RELEASE);
    bench_handoff_once(h);
    (void) pthread_join(h->thread, NULL);
    close(h->ep);
    close(h->efd);
}
