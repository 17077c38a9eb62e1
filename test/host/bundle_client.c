/*
 * A C client linked with the static library as a user links it (the
 * installed libprocmgmt.a, which carries its own C++ runtime): start-up,
 * a put, commit, fence, a get of the next process's value, finalize.
 *
 * It also makes the library take a path that throws and catches inside
 * itself (bundle_catch.c).
 *
 * Prints "rank R ok"; a failure is one line on standard error and exit
 * status 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <duva.h>

static duva_proc_t me;

static int fail(const char *what, duva_status_t rc)
{
    fprintf(stderr, "bundle_client %u: %s: %s\n", me.rank, what, DUVa_Error_string(rc));
    return 1;
}

/* bundle_catch.c */
int bundle_library_catches_its_own_exception(void);

int main(void)
{
    duva_status_t rc;
    if (DUVA_SUCCESS != (rc = DUVa_Init(&me, NULL, 0))) {
        return fail("init", rc);
    }
    duva_proc_t job = me;
    job.rank = DUVA_RANK_WILDCARD;
    duva_value_t *size = NULL;
    if (DUVA_SUCCESS != (rc = DUVa_Get(&job, DUVA_JOB_SIZE, NULL, 0, &size))) {
        return fail("get job size", rc);
    }
    const duva_rank_t n = size->data.uint32;
    duva_value_destruct(size);
    free(size);

    char text[64];
    snprintf(text, sizeof(text), "from rank %u", me.rank);
    duva_value_t v;
    memset(&v, 0, sizeof(v));
    v.type = DUVA_STRING;
    v.data.string = text;
    if (DUVA_SUCCESS != (rc = DUVa_Put(DUVA_GLOBAL, "bundle.text", &v))) {
        return fail("put", rc);
    }
    if (DUVA_SUCCESS != (rc = DUVa_Commit())) {
        return fail("commit", rc);
    }
    if (DUVA_SUCCESS != (rc = DUVa_Fence(NULL, 0, NULL, 0))) {
        return fail("fence", rc);
    }
    duva_proc_t peer = me;
    peer.rank = (me.rank + 1) % n;
    duva_value_t *got = NULL;
    if (DUVA_SUCCESS != (rc = DUVa_Get(&peer, "bundle.text", NULL, 0, &got))) {
        return fail("get", rc);
    }
    snprintf(text, sizeof(text), "from rank %u", peer.rank);
    const int same = DUVA_STRING == got->type && 0 == strcmp(text, got->data.string);
    duva_value_destruct(got);
    free(got);
    if (!same) {
        return fail("the peer's value", DUVA_ERROR);
    }
    if (0 != bundle_library_catches_its_own_exception()) {
        return 1;
    }
    if (DUVA_SUCCESS != (rc = DUVa_Finalize(NULL, 0))) {
        return fail("finalize", rc);
    }
    printf("rank %u ok\n", me.rank);
    return 0;
}
