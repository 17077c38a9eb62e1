/*
 * store_client: the client of the store benchmark (store_bench), run as the
 * only process of its job. It fills its own store with N keys and times,
 * in this order:
 *
 *   alone  a commit of one 64 KiB value, the first data the process puts;
 *   puts   N puts of small texts (global scope), each timed on its own;
 *   commit the commit of those N keys;
 *   after  a commit of one more 64 KiB value, with the N keys stored and
 *          committed before it.
 *
 * A warm-up put and commit come first, so that none of these pays for the
 * first use of the connection or the store.
 *
 *   store_client N
 *
 * Prints one line on standard output:
 *   store-result n=N put_first_ns=A put_1k_ns=B put_last_ns=C alone_us=D
 *                commit_us=E after_us=F
 * where A, B and C are the median put times over the first thousand puts,
 * the thousand that take the store from 1,000 to 2,000 keys and the last
 * thousand (0 where the run has too few puts). Exits 0, or 1 after a
 * message on standard error.
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <duva.h>

enum { kWindow = 1000, kBlobSize = 64 * 1024 };

static double now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec * 1e9 + (double) ts.tv_nsec;
}

static int by_value(const void *a, const void *b)
{
    const double x = *(const double *) a;
    const double y = *(const double *) b;
    return (x > y) - (x < y);
}

/* The median of the n times from t (sorted in place); 0 for none. */
static double median(double *t, size_t n)
{
    if (0 == n) {
        return 0;
    }
    qsort(t, n, sizeof(double), by_value);
    return (0 == n % 2) ? (t[n / 2 - 1] + t[n / 2]) / 2 : t[n / 2];
}

static int put_text(const char *key, const char *text)
{
    duva_value_t v;
    memset(&v, 0, sizeof(v));
    v.type = DUVA_STRING;
    v.data.string = (char *) text;
    return DUVa_Put(DUVA_GLOBAL, key, &v);
}

/* Puts one 64 KiB value under key and times the commit that sends it, in
 * microseconds; negative on failure. */
static double blob_commit_us(const char *key, char *blob)
{
    duva_value_t v;
    memset(&v, 0, sizeof(v));
    v.type = DUVA_BYTE_OBJECT;
    v.data.bo.bytes = blob;
    v.data.bo.size = kBlobSize;
    if (DUVA_SUCCESS != DUVa_Put(DUVA_GLOBAL, key, &v)) {
        return -1;
    }
    const double t0 = now_ns();
    if (DUVA_SUCCESS != DUVa_Commit()) {
        return -1;
    }
    return (now_ns() - t0) / 1e3;
}

int main(int argc, char **argv)
{
    const long n = (2 == argc) ? strtol(argv[1], NULL, 10) : -1;
    if (n < 0 || n > 10000000) {
        fprintf(stderr, "usage: store_client N\n");
        return 1;
    }
    duva_proc_t me;
    if (DUVA_SUCCESS != DUVa_Init(&me, NULL, 0)) {
        fprintf(stderr, "store_client: DUVa_Init failed\n");
        return 1;
    }
    char *blob = malloc(kBlobSize);
    double *t = malloc(sizeof(double) * (size_t) (n + 1));
    if (NULL == blob || NULL == t) {
        fprintf(stderr, "store_client: out of memory\n");
        return 1;
    }
    memset(blob, 'b', kBlobSize);
    int rc = 1;
    if (DUVA_SUCCESS != put_text("warm", "up") || DUVA_SUCCESS != DUVa_Commit()) {
        fprintf(stderr, "store_client: warm-up failed\n");
        goto done;
    }
    const double alone = blob_commit_us("blob.alone", blob);
    char key[64];
    char text[64];
    for (long i = 0; i < n; ++i) {
        snprintf(key, sizeof(key), "bench.key.%ld", i);
        snprintf(text, sizeof(text), "value-of-key-%ld", i);
        const double t0 = now_ns();
        if (DUVA_SUCCESS != put_text(key, text)) {
            fprintf(stderr, "store_client: put %ld failed\n", i);
            goto done;
        }
        t[i] = now_ns() - t0;
    }
    double t0 = now_ns();
    if (DUVA_SUCCESS != DUVa_Commit()) {
        fprintf(stderr, "store_client: commit of %ld keys failed\n", n);
        goto done;
    }
    const double commit = (now_ns() - t0) / 1e3;
    const double after = blob_commit_us("blob.after", blob);
    if (alone < 0 || after < 0) {
        fprintf(stderr, "store_client: a commit failed\n");
        goto done;
    }
    const double first = median(t, (size_t) (n < kWindow ? n : kWindow));
    const double at1k = (n >= 2 * kWindow) ? median(t + kWindow, kWindow) : 0;
    const double last = (n >= kWindow) ? median(t + n - kWindow, kWindow) : 0;
    printf("store-result n=%ld put_first_ns=%.0f put_1k_ns=%.0f put_last_ns=%.0f alone_us=%.1f "
           "commit_us=%.1f after_us=%.1f\n",
           n, first, at1k, last, alone, commit, after);
    fflush(stdout);
    rc = 0;
done:
    free(t);
    free(blob);
    DUVa_Finalize(NULL, 0);
    return rc;
}
