/*
 * putgetdemo: every process of one job stores four keys, commits them, and
 * reads back, for every process of the job, the key meant for it: the
 * "local" key of processes on its node, the "remote" key of the others, and
 * the 128-byte "ghex" value of every other process. No fence separates the
 * puts from the gets: a get of data not committed yet waits for it at the
 * server, and data of another node is asked of that node's server.
 *
 * Takes no arguments; every line goes to standard error. Exits 0, or 1
 * when a key's text cannot be made.
 */
#define _GNU_SOURCE
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <duva.h>

static duva_proc_t myproc;

/* Releases a value DUVa_Get returned, with what it owns. */
static void release(duva_value_t *val)
{
    if (NULL != val) {
        duva_value_destruct(val);
        free(val);
    }
}

/* The key "<namespace>-<rank>-<what>"; NULL when it cannot be made. */
static char *key_of(const char *nspace, uint32_t rank, const char *what)
{
    char *key = NULL;
    if (asprintf(&key, "%s-%d-%s", nspace, (int) rank, what) < 0) {
        return NULL;
    }
    return key;
}

/* Step 3: the four keys. 0, 1 when a key cannot be made, -1 on a failure
 * already reported. */
static int put_keys(void)
{
    duva_value_t value;
    duva_status_t rc;
    char *key;

    memset(&value, 0, sizeof(value));
    if (NULL == (key = key_of(myproc.nspace, myproc.rank, "internal"))) {
        return 1;
    }
    value.type = DUVA_UINT32;
    value.data.uint32 = 1234;
    rc = DUVa_Store_internal(&myproc, key, &value);
    free(key);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Store_internal failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return -1;
    }

    if (NULL == (key = key_of(myproc.nspace, myproc.rank, "local"))) {
        return 1;
    }
    value.type = DUVA_UINT64;
    value.data.uint64 = 1234;
    rc = DUVa_Put(DUVA_LOCAL, key, &value);
    free(key);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Put internal failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return -1;
    }

    if (NULL == (key = key_of(myproc.nspace, myproc.rank, "remote"))) {
        return 1;
    }
    value.type = DUVA_STRING;
    value.data.string = "1234";
    rc = DUVa_Put(DUVA_GLOBAL, key, &value);
    free(key);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Put internal failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return -1;
    }

    char bytes[128];
    for (int i = 0; i < 128; ++i) {
        bytes[i] = (char) i;
    }
    value.type = DUVA_BYTE_OBJECT;
    value.data.bo.bytes = bytes;
    value.data.bo.size = sizeof(bytes);
    rc = DUVa_Put(DUVA_GLOBAL, "ghex", &value);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Put ghex failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return -1;
    }
    return 0;
}

/* Step 6 for one process: 0 when every check passed, 1 when a key cannot
 * be made, -1 after the first failure's message. */
static int check_peer(uint32_t k, bool local)
{
    duva_proc_t proc = myproc;
    proc.rank = k;
    duva_value_t *val = NULL;
    char *key = key_of(myproc.nspace, k, local ? "local" : "remote");
    if (NULL == key) {
        return 1;
    }
    int result = 0;
    duva_status_t rc = DUVa_Get(&proc, key, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get %s failed: %d\n", myproc.nspace, (int) k,
                key, rc);
        result = -1;
    } else if (local && DUVA_UINT64 != val->type) {
        fprintf(stderr, "%s:%d: DUVa_Get Key %s returned wrong type: %d\n", myproc.nspace,
                (int) myproc.rank, key, (int) val->type);
        result = -1;
    } else if (local && 1234 != val->data.uint64) {
        fprintf(stderr, "%s:%d: DUVa_Get Key %s returned wrong value: %d\n", myproc.nspace,
                (int) myproc.rank, key, (int) val->data.uint64);
        result = -1;
    } else if (!local && DUVA_STRING != val->type) {
        fprintf(stderr, "%s:%d: DUVa_Get Key %s returned wrong type: %d\n", myproc.nspace,
                (int) myproc.rank, key, (int) val->type);
        result = -1;
    } else if (!local && (NULL == val->data.string || 0 != strcmp(val->data.string, "1234"))) {
        fprintf(stderr, "%s:%d: DUVa_Get Key %s returned wrong value: %s\n", myproc.nspace,
                (int) myproc.rank, key, NULL == val->data.string ? "(null)" : val->data.string);
        result = -1;
    } else {
        fprintf(stderr, "%s:%d %s value for %s:%d successfully retrieved\n", myproc.nspace,
                (int) myproc.rank, local ? "Local" : "Remote", proc.nspace, (int) k);
    }
    release(val);
    free(key);
    if (0 != result || k == myproc.rank) {
        return result;
    }

    val = NULL;
    rc = DUVa_Get(&proc, "ghex", NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get ghex failed: %d\n", myproc.nspace, (int) k,
                rc);
        result = -1;
    } else if (DUVA_BYTE_OBJECT != val->type) {
        fprintf(stderr, "%s:%d: DUVa_Get ghex returned wrong type: %d\n", myproc.nspace,
                (int) myproc.rank, (int) val->type);
        result = -1;
    } else if (128 != val->data.bo.size) {
        fprintf(stderr, "%s:%d: DUVa_Get ghex returned wrong size: %d\n", myproc.nspace,
                (int) myproc.rank, (int) val->data.bo.size);
        result = -1;
    } else {
        fprintf(stderr, "%s:%d Ghex for %s:%d successfully retrieved\n", myproc.nspace,
                (int) myproc.rank, proc.nspace, (int) k);
    }
    release(val);
    return result;
}

/* Whether rank k is in the comma-separated list of local peers. */
static bool is_local(const char *peers, uint32_t k)
{
    for (const char *p = peers; NULL != p && '\0' != *p;) {
        char *end = NULL;
        unsigned long r = strtoul(p, &end, 10);
        if (end != p && r == k) {
            return true;
        }
        p = strchr(p, ',');
        if (NULL != p) {
            ++p;
        }
    }
    return false;
}

int main(void)
{
    int exit_value = 0;
    duva_value_t *val = NULL;
    duva_proc_t proc;
    uint32_t nprocs = 0;

    memset(&myproc, 0, sizeof(myproc));
    duva_status_t rc = DUVa_Init(&myproc, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Init failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        fflush(stderr);
        return 0;
    }
    fprintf(stderr, "Client ns %s rank %d: Running\n", myproc.nspace, (int) myproc.rank);

    proc = myproc;
    proc.rank = DUVA_RANK_WILDCARD;
    rc = DUVa_Get(&proc, DUVA_JOB_SIZE, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get job size failed: %s\n", myproc.nspace,
                (int) myproc.rank, DUVa_Error_string(rc));
        goto done;
    }
    nprocs = val->data.uint32;
    release(val);
    val = NULL;
    fprintf(stderr, "Client %s:%d job size %d\n", myproc.nspace, (int) myproc.rank, (int) nprocs);

    int step = put_keys();
    if (0 != step) {
        exit_value = (1 == step) ? 1 : 0;
        goto done;
    }

    rc = DUVa_Commit();
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Commit failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        goto done;
    }

    rc = DUVa_Get(&proc, DUVA_LOCAL_PEERS, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get local peers failed: %s\n", myproc.nspace,
                (int) myproc.rank, DUVa_Error_string(rc));
        goto done;
    }
    const char *peers = (DUVA_STRING == val->type) ? val->data.string : NULL;
    uint32_t npeers = 0;
    if (NULL != peers && '\0' != peers[0]) {
        npeers = 1;
        for (const char *c = peers; '\0' != *c; ++c) {
            npeers += (',' == *c);
        }
    }
    /* As many peers as processes: the whole job is on this node. */
    const bool all_local = (npeers >= nprocs);

    for (uint32_t k = 0; k < nprocs; ++k) {
        step = check_peer(k, all_local || is_local(peers, k));
        if (0 != step) {
            exit_value = (1 == step) ? 1 : 0;
            release(val);
            goto done;
        }
    }
    release(val);
    val = NULL;

    rc = DUVa_Fence(&proc, 1, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Fence failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
    }

done:
    fprintf(stderr, "Client ns %s rank %d: Finalizing\n", myproc.nspace, (int) myproc.rank);
    rc = DUVa_Finalize(NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d:DUVa_Finalize failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
    } else {
        fprintf(stderr, "Client ns %s rank %d:DUVa_Finalize successfully completed\n",
                myproc.nspace, (int) myproc.rank);
    }
    fflush(stderr);
    return exit_value;
}
