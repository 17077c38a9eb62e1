/*
 * wireup_client: the client of the wire-up benchmark (wireup_bench). Each
 * process of the job joins it, puts a 128-byte value, commits, fences the
 * whole job with data collection, reads the value of every other process,
 * checks it, and leaves.
 *
 * Prints one line on standard output:
 *   wireup-result rank=R init_us=A fence_us=B gets_us=C main_ms=D init_ms=E
 *                 fence_in_ms=F fence_out_ms=G gets_ms=H
 * where init_us is the time of DUVa_Init, fence_us that of DUVa_Fence and
 * gets_us that of the N-1 gets together; main_ms to gets_ms are the moments
 * (CLOCK_MONOTONIC, in ms, the same clock in every process of the machine)
 * when main began, DUVa_Init returned, DUVa_Fence was called and returned,
 * and the gets were done, so a launcher's timeline can be drawn from them.
 * Once DUVa_Finalize has returned, a second line gives what the process
 * cost from its start to there:
 *   wireup-cost rank=R cpu_us=U faults=F
 * its processor time (user and system) and its page faults, which on a
 * loaded machine tell a start-up's cost apart from its waiting.
 * Exits 0, or 1 after a message on standard error when a call fails or a
 * value read back is not the one its owner put.
 *
 * With the argument "--one-getter" only rank 0 gets while the others wait in a
 * second fence (they report gets_us=0): the time of N-1 gets that do not queue behind the other
 * processes' gets at the server, for telling latency from the server's
 * throughput.
 */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sys/resource.h>

#include <duva.h>

enum { kBlobSize = 128 };
static const char kKey[] = "bench.wireup.blob";

static double now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec * 1e6 + (double) ts.tv_nsec / 1e3;
}

/* The bytes rank r puts: different for every rank and every position, so a
 * value handed to the wrong rank or cut short is caught. */
static void fill(uint32_t rank, unsigned char *bytes)
{
    for (unsigned i = 0; i < kBlobSize; ++i) {
        bytes[i] = (unsigned char) (rank * 131u + i * 7u + 1u);
    }
}

/* Releases a value DUVa_Get returned, with what it owns. */
static void release(duva_value_t *val)
{
    if (NULL != val) {
        duva_value_destruct(val);
        free(val);
    }
}

static int fail(const duva_proc_t *me, const char *what, duva_status_t rc)
{
    fprintf(stderr, "wireup_client %s:%u: %s failed: %s\n", me->nspace, me->rank, what,
            DUVa_Error_string(rc));
    return 1;
}

/* Reads and checks every other rank's value; 0 on success. */
static int get_all(const duva_proc_t *me, uint32_t nprocs)
{
    unsigned char want[kBlobSize];
    duva_proc_t peer = *me;
    for (uint32_t r = 0; r < nprocs; ++r) {
        if (r == me->rank) {
            continue;
        }
        peer.rank = r;
        duva_value_t *val = NULL;
        duva_status_t rc = DUVa_Get(&peer, kKey, NULL, 0, &val);
        if (DUVA_SUCCESS != rc) {
            fprintf(stderr, "wireup_client %s:%u: get of rank %u failed: %s\n", me->nspace,
                    me->rank, r, DUVa_Error_string(rc));
            return 1;
        }
        fill(r, want);
        const bool good = DUVA_BYTE_OBJECT == val->type && kBlobSize == val->data.bo.size &&
                          0 == memcmp(want, val->data.bo.bytes, kBlobSize);
        release(val);
        if (!good) {
            fprintf(stderr, "wireup_client %s:%u: rank %u's value is not the one it put\n",
                    me->nspace, me->rank, r);
            return 1;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    const bool one_getter = argc > 1 && 0 == strcmp(argv[1], "--one-getter");
    duva_proc_t me;
    memset(&me, 0, sizeof(me));
    const double t0 = now_us();
    duva_status_t rc = DUVa_Init(&me, NULL, 0);
    const double t_init_done = now_us();
    const double t_init = t_init_done - t0;
    if (DUVA_SUCCESS != rc) {
        return fail(&me, "DUVa_Init", rc);
    }
    int status = 1;

    duva_proc_t job = me;
    job.rank = DUVA_RANK_WILDCARD;
    duva_value_t *size = NULL;
    rc = DUVa_Get(&job, "duva.job.size", NULL, 0, &size);
    if (DUVA_SUCCESS != rc || DUVA_UINT32 != size->type) {
        fail(&me, "the get of the job size", DUVA_SUCCESS != rc ? rc : DUVA_ERR_TYPE_MISMATCH);
        release(size);
        goto done;
    }
    const uint32_t nprocs = size->data.uint32;
    release(size);

    unsigned char mine[kBlobSize];
    fill(me.rank, mine);
    duva_value_t value;
    memset(&value, 0, sizeof(value));
    value.type = DUVA_BYTE_OBJECT;
    value.data.bo.bytes = (char *) mine;
    value.data.bo.size = kBlobSize;
    if (DUVA_SUCCESS != (rc = DUVa_Put(DUVA_GLOBAL, kKey, &value))) {
        fail(&me, "DUVa_Put", rc);
        goto done;
    }
    if (DUVA_SUCCESS != (rc = DUVa_Commit())) {
        fail(&me, "DUVa_Commit", rc);
        goto done;
    }

    duva_info_t collect;
    memset(&collect, 0, sizeof(collect));
    snprintf(collect.key, sizeof(collect.key), "%s", "duva.collect");
    collect.value.type = DUVA_BOOL;
    collect.value.data.flag = true;
    const double t1 = now_us();
    rc = DUVa_Fence(&job, 1, &collect, 1);
    const double t_fence_out = now_us();
    const double t_fence = t_fence_out - t1;
    if (DUVA_SUCCESS != rc) {
        fail(&me, "DUVa_Fence", rc);
        goto done;
    }

    const double t2 = now_us();
    if ((!one_getter || 0 == me.rank) && 0 != get_all(&me, nprocs)) {
        goto done;
    }
    const double t_gets_done = now_us();
    const double t_gets = t_gets_done - t2;
    if (one_getter && DUVA_SUCCESS != (rc = DUVa_Fence(&job, 1, NULL, 0))) {
        fail(&me, "the fence after the gets", rc);
        goto done;
    }
    printf("wireup-result rank=%u init_us=%.1f fence_us=%.1f gets_us=%.1f main_ms=%.3f "
           "init_ms=%.3f fence_in_ms=%.3f fence_out_ms=%.3f gets_ms=%.3f\n",
           me.rank, t_init, t_fence, t_gets, t0 / 1e3, t_init_done / 1e3, t1 / 1e3,
           t_fence_out / 1e3, t_gets_done / 1e3);
    fflush(stdout);
    status = 0;

done:
    rc = DUVa_Finalize(NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fail(&me, "DUVa_Finalize", rc);
        status = 1;
    }
    struct rusage use;
    if (0 == status && 0 == getrusage(RUSAGE_SELF, &use)) {
        const double cpu_us = (double) (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e6 +
                              (double) (use.ru_utime.tv_usec + use.ru_stime.tv_usec);
        printf("wireup-cost rank=%u cpu_us=%.0f faults=%ld\n", me.rank, cpu_us,
               use.ru_minflt + use.ru_majflt);
        fflush(stdout);
    }
    return status;
}
