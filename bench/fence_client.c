/*
 * fence_client: the client of the fence round-trip benchmark (fence_bench),
 * run as the only process of its job. It times fences of its own namespace
 * beside a plain TCP ping-pong over 127.0.0.1 with the same request and
 * reply sizes, in alternating batches so both see the same machine load.
 *
 *   fence_client [ITERATIONS [ROUNDS]]     (defaults 2000 and 7)
 *
 * Two forms of fence are timed: "plain" (no attributes) and "collect"
 * ("duva.collect" true). The sizes of a form's request and reply are read
 * from the kernel's byte counts of the connection to the server over a
 * warm-up batch. The ping-pong partner is a child forked before the client
 * joins its job, so it is a single-threaded process like a plain server.
 *
 * A third batch times the least a blocking call's hand-off between threads
 * costs: the caller wakes a helper thread sleeping in epoll_wait through an
 * eventfd and sleeps on a futex word until the helper sets it and wakes it,
 * the way a blocking call reaches the progress thread and is woken by it.
 * A fourth batch, the chain, does the same with the helper sending the
 * request to the ping-pong partner and waking the caller once the reply is
 * in: the wake-ups and system calls of a fence without the library's work,
 * the least a blocking call through a progress thread can cost.
 *
 * Prints one line per form on standard output:
 *   fence-result form=F req=Q rep=P sizes=S fence_us=A tcp_us=B handoff_us=H
 *                chain_us=C
 * where A, B, H and C are the medians over the rounds of the mean round trip of
 * a batch, and S is "measured", or "assumed" when the connection to the
 * server could not be found (the sizes are then 64 and 32 bytes).
 * Exits 0, or 1 after a message on standard error.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <signal.h>
#include <stddef.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <duva.h>

#include "round_trip.h"

enum { kMaxRounds = 101, kMaxFd = 1024 };

static double now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec * 1e6 + (double) ts.tv_nsec / 1e3;
}

/* The ping-pong partner: for each connection, reads the request and reply
 * sizes (two 32-bit numbers in host order), then answers every request of
 * that size with a reply of the other until the connection closes. */
static _Noreturn void run_echo(int lsd)
{
    static char buf[kBenchMaxMessage];
    (void) prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(600);
    for (;;) {
        int sd = accept(lsd, NULL, NULL);
        if (sd < 0) {
            _exit(0);
        }
        bench_no_delay(sd);
        uint32_t sizes[2];
        if (bench_read_full(sd, sizes, sizeof(sizes)) && sizes[0] <= kBenchMaxMessage &&
            sizes[1] <= kBenchMaxMessage) {
            while (bench_read_full(sd, buf, sizes[0]) && bench_write_full(sd, buf, sizes[1])) {
            }
        }
        close(sd);
    }
}

/* The connected TCP socket of this process other than those of the
 * ping-pong: the connection to the server; -1 when there is not exactly
 * one. */
static int server_socket(void)
{
    int found = -1;
    for (int fd = 3; fd < kMaxFd; ++fd) {
        int type = 0;
        socklen_t len = sizeof(type);
        struct sockaddr_storage peer;
        socklen_t plen = sizeof(peer);
        if (0 != getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) || SOCK_STREAM != type ||
            0 != getpeername(fd, (struct sockaddr *) &peer, &plen) ||
            (AF_INET != peer.ss_family && AF_INET6 != peer.ss_family)) {
            continue;
        }
        if (0 <= found) {
            return -1;
        }
        found = fd;
    }
    return found;
}

/* Bytes sent (and acknowledged) and received so far on sd. */
static bool byte_counts(int sd, uint64_t *sent, uint64_t *received)
{
    struct tcp_info ti;
    socklen_t len = sizeof(ti);
    memset(&ti, 0, sizeof(ti));
    if (sd < 0 || 0 != getsockopt(sd, IPPROTO_TCP, TCP_INFO, &ti, &len) ||
        len < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof(ti.tcpi_bytes_received)) {
        return false;
    }
    *sent = ti.tcpi_bytes_acked;
    *received = ti.tcpi_bytes_received;
    return true;
}

static int compare_doubles(const void *a, const void *b)
{
    const double x = *(const double *) a, y = *(const double *) b;
    return (x > y) - (x < y);
}

static double median(double *v, int n)
{
    qsort(v, (size_t) n, sizeof(*v), compare_doubles);
    return (n % 2) ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct form {
    const char *name;
    duva_info_t *info;
    size_t ninfo;
};

/* Times one form: a warm-up batch that also measures the sizes, then
 * alternating batches of fences and ping-pongs. 0, or 1 after a message. */
static int time_form(const duva_proc_t *job, const struct form *f, int server_sd,
                     const struct sockaddr_in *echo_addr, struct bench_handoff *h, int iters,
                     int rounds)
{
    uint64_t s0 = 0, r0 = 0, s1 = 0, r1 = 0;
    const bool counted = byte_counts(server_sd, &s0, &r0);
    for (int i = 0; i < iters; ++i) {
        duva_status_t rc = DUVa_Fence(job, 1, f->info, f->ninfo);
        if (DUVA_SUCCESS != rc) {
            fprintf(stderr, "fence_client: %s fence failed: %s\n", f->name, DUVa_Error_string(rc));
            return 1;
        }
    }
    uint32_t sizes[2] = {64, 32};
    bool measured = false;
    if (counted && byte_counts(server_sd, &s1, &r1) && s1 > s0 && r1 > r0) {
        sizes[0] = (uint32_t) ((s1 - s0 + (uint64_t) iters / 2) / (uint64_t) iters);
        sizes[1] = (uint32_t) ((r1 - r0 + (uint64_t) iters / 2) / (uint64_t) iters);
        measured = sizes[0] <= kBenchMaxMessage && sizes[1] <= kBenchMaxMessage;
    }
    if (!measured) {
        sizes[0] = 64;
        sizes[1] = 32;
    }

    int sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sd < 0 || 0 != connect(sd, (const struct sockaddr *) echo_addr, sizeof(*echo_addr))) {
        perror("fence_client: connect to the ping-pong partner");
        return 1;
    }
    bench_no_delay(sd);
    static char buf[kBenchMaxMessage];
    memset(buf, 'f', sizeof(buf));
    if (!bench_write_full(sd, sizes, sizeof(sizes))) {
        perror("fence_client: ping-pong");
        close(sd);
        return 1;
    }
    double fence_us[kMaxRounds], tcp_us[kMaxRounds], handoff_us[kMaxRounds], chain_us[kMaxRounds];
    for (int r = 0; r < rounds; ++r) {
        double t0 = now_us();
        for (int i = 0; i < iters; ++i) {
            duva_status_t rc = DUVa_Fence(job, 1, f->info, f->ninfo);
            if (DUVA_SUCCESS != rc) {
                fprintf(stderr, "fence_client: %s fence failed: %s\n", f->name,
                        DUVa_Error_string(rc));
                close(sd);
                return 1;
            }
        }
        fence_us[r] = (now_us() - t0) / iters;
        t0 = now_us();
        for (int i = 0; i < iters; ++i) {
            if (!bench_write_full(sd, buf, sizes[0]) || !bench_read_full(sd, buf, sizes[1])) {
                fprintf(stderr, "fence_client: the ping-pong partner went away\n");
                close(sd);
                return 1;
            }
        }
        tcp_us[r] = (now_us() - t0) / iters;
        t0 = now_us();
        for (int i = 0; i < iters; ++i) {
            bench_handoff_once(h);
        }
        handoff_us[r] = (now_us() - t0) / iters;
        if (!bench_handoff_lend(h, sd, sizes)) {
            perror("fence_client: chain");
            close(sd);
            return 1;
        }
        t0 = now_us();
        for (int i = 0; i < iters; ++i) {
            bench_handoff_once(h);
        }
        chain_us[r] = (now_us() - t0) / iters;
        if (!bench_handoff_lend(h, -1, NULL) || __atomic_load_n(&h->failed, __ATOMIC_ACQUIRE)) {
            fprintf(stderr, "fence_client: the chain through the hand-off thread failed\n");
            close(sd);
            return 1;
        }
    }
    close(sd);
    printf("fence-result form=%s req=%u rep=%u sizes=%s fence_us=%.3f tcp_us=%.3f "
           "handoff_us=%.3f chain_us=%.3f\n",
           f->name, sizes[0], sizes[1], measured ? "measured" : "assumed", median(fence_us, rounds),
           median(tcp_us, rounds), median(handoff_us, rounds), median(chain_us, rounds));
    fflush(stdout);
    return 0;
}

/* A positive count from text, at most max; def when text is NULL. */
static int count_arg(const char *text, int def, int max)
{
    if (NULL == text) {
        return def;
    }
    char *end = NULL;
    long v = strtol(text, &end, 10);
    if (end == text || '\0' != *end || v < 1 || v > max) {
        return -1;
    }
    return (int) v;
}

int main(int argc, char **argv)
{
    const int iters = count_arg(argc > 1 ? argv[1] : NULL, 2000, 10000000);
    const int rounds = count_arg(argc > 2 ? argv[2] : NULL, 7, kMaxRounds);
    if (iters < 0 || rounds < 0 || argc > 3) {
        fprintf(stderr, "Usage: fence_client [ITERATIONS [ROUNDS]] (rounds at most %d)\n",
                kMaxRounds);
        return 1;
    }

    struct sockaddr_in echo_addr;
    const int lsd = bench_listen_loopback(&echo_addr, 4);
    if (lsd < 0) {
        perror("fence_client: listen on 127.0.0.1");
        return 1;
    }
    /* The partner is forked before the library starts any thread. */
    const pid_t echo = fork();
    if (echo < 0) {
        perror("fence_client: fork");
        return 1;
    }
    if (0 == echo) {
        run_echo(lsd);
    }
    close(lsd);

    int status = 1;
    duva_proc_t me;
    memset(&me, 0, sizeof(me));
    duva_status_t rc = DUVa_Init(&me, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "fence_client: DUVa_Init failed: %s\n", DUVa_Error_string(rc));
        goto out;
    }
    duva_proc_t job = me;
    job.rank = DUVA_RANK_WILDCARD;
    const int server_sd = server_socket();

    duva_info_t collect;
    memset(&collect, 0, sizeof(collect));
    snprintf(collect.key, sizeof(collect.key), "%s", "duva.collect");
    collect.value.type = DUVA_BOOL;
    collect.value.data.flag = true;
    const struct form forms[] = {{"plain", NULL, 0}, {"collect", &collect, 1}};
    struct bench_handoff h;
    const bool handing = bench_handoff_start(&h);
    if (!handing) {
        perror("fence_client: hand-off thread");
    }
    status = handing ? 0 : 1;
    for (size_t i = 0; i < sizeof(forms) / sizeof(forms[0]) && 0 == status; ++i) {
        status = time_form(&job, &forms[i], server_sd, &echo_addr, &h, iters, rounds);
    }
    if (handing) {
        bench_handoff_stop(&h);
    }

    rc = DUVa_Finalize(NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "fence_client: DUVa_Finalize failed: %s\n", DUVa_Error_string(rc));
        status = 1;
    }
out:
    kill(echo, SIGKILL);
    (void) waitpid(echo, NULL, 0);
    return status;
}
