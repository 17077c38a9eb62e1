/*
 * The pieces of a round-trip measurement that the benchmarks share: whole
 * reads and writes on a socket, a listener on 127.0.0.1, and the hand-off
 * partner, a thread that stands for a progress thread with no library in
 * it. Plain C, so that the benchmark clients (C) and the benchmark
 * programs (C++) use the same code.
 */
#ifndef DUVA_BENCH_ROUND_TRIP_H
#define DUVA_BENCH_ROUND_TRIP_H

#include <netinet/in.h>
#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest request or reply a lent connection carries. */
enum { kBenchMaxMessage = 65536 };

/* Reads or writes exactly n bytes; false on an error or an early end. */
bool bench_read_full(int sd, void *buf, size_t n);
bool bench_write_full(int sd, const void *buf, size_t n);

/* Sets TCP_NODELAY on sd. */
void bench_no_delay(int sd);

/* A socket listening on 127.0.0.1 and an ephemeral port, whose address
 * goes to addr; -1 on failure (errno says why). */
int bench_listen_loopback(struct sockaddr_in *addr, int backlog);

/* The hand-off partner: a thread asleep in epoll_wait on an eventfd watched
 * edge-triggered (never read), which answers each wake-up by setting the
 * word to 1 and waking its sleeper, if one announced itself with 2. While
 * `sd` holds a lent connection (also in its epoll set), it first sends the
 * request there and answers once the reply has come: a call through a loop
 * thread to a server and back, with no library code. Once `stop` is set,
 * the next wake-up is its last. */
struct bench_handoff {
    int efd;
    int ep;
    uint32_t word;
    int stop;
    int sd;            /* -1 for the bare hand-off */
    uint32_t sizes[2]; /* request and reply while sd is set */
    int failed;        /* the lent connection failed */
    pthread_t thread;
};

/* Starts the thread; false (errno says why) when it cannot. */
bool bench_handoff_start(struct bench_handoff *h);

/* Lends a connection to the thread (sd >= 0), whose requests and replies
 * then take sizes[0] and sizes[1] bytes (at most kBenchMaxMessage), or
 * takes it back (sd < 0); false when epoll refuses it. */
bool bench_handoff_lend(struct bench_handoff *h, int sd, const uint32_t sizes[2]);

/* One round trip through the thread (and the lent connection, if any);
 * `failed` tells afterwards whether the connection failed. */
void bench_handoff_once(struct bench_handoff *h);

/* Takes back any lent connection, ends the thread and closes its
 * descriptors. */
void bench_handoff_stop(struct bench_handoff *h);

#ifdef __cplusplus
}
#endif

#endif /* DUVA_BENCH_ROUND_TRIP_H */
