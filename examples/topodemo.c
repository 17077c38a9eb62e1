/*
 * topodemo: a client of one job that waits for a debugger's release when
 * its launcher asks for one ("duva.dbg.notify" in the job data), loads the
 * node's topology, and then checks the basic data calls: it stores one key
 * internally, puts one key in each of the local and remote scopes, commits,
 * fences with data collection, and reads its own keys back once per process
 * of the job.
 *
 * Takes no arguments; every line goes to standard error. Exits 0, or 1
 * when a key's text cannot be made.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <duva.h>

static duva_proc_t myproc;

/* What the program waits on: a registration's completion or the
 * debugger's release. */
typedef struct {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool active;
    duva_status_t status;
    size_t ref;
} waiter_t;

static void waiter_init(waiter_t *w)
{
    pthread_mutex_init(&w->mutex, NULL);
    pthread_cond_init(&w->cond, NULL);
    w->active = true;
    w->status = DUVA_SUCCESS;
    w->ref = 0;
}

static void waiter_wait(waiter_t *w)
{
    pthread_mutex_lock(&w->mutex);
    while (w->active) {
        pthread_cond_wait(&w->cond, &w->mutex);
    }
    pthread_mutex_unlock(&w->mutex);
}

static void waiter_wake(waiter_t *w, duva_status_t status)
{
    pthread_mutex_lock(&w->mutex);
    w->status = status;
    w->active = false;
    pthread_cond_broadcast(&w->cond);
    pthread_mutex_unlock(&w->mutex);
}

static void waiter_destroy(waiter_t *w)
{
    pthread_cond_destroy(&w->cond);
    pthread_mutex_destroy(&w->mutex);
}

static void release(duva_value_t *val)
{
    if (NULL != val) {
        duva_value_destruct(val);
        free(val);
    }
}

/* Completes every event it is given, saying nothing. */
static void default_handler(size_t ref, duva_status_t status, const duva_proc_t *source,
                            duva_info_t info[], size_t ninfo, duva_info_t results[],
                            size_t nresults, duva_event_notification_cbfunc_fn_t cbfunc,
                            void *cbdata)
{
    (void) ref;
    (void) status;
    (void) source;
    (void) info;
    (void) ninfo;
    (void) results;
    (void) nresults;
    if (NULL != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, NULL, 0, NULL, NULL, cbdata);
    }
}

/* The debugger's release: wakes the program through the lock registered
 * with the handler. */
static void release_handler(size_t ref, duva_status_t status, const duva_proc_t *source,
                            duva_info_t info[], size_t ninfo, duva_info_t results[],
                            size_t nresults, duva_event_notification_cbfunc_fn_t cbfunc,
                            void *cbdata)
{
    waiter_t *lock = NULL;
    (void) ref;
    (void) status;
    (void) source;
    (void) results;
    (void) nresults;
    for (size_t n = 0; NULL != info && n < ninfo; ++n) {
        if (0 == strncmp(info[n].key, DUVA_EVENT_RETURN_OBJECT, DUVA_MAX_KEYLEN) &&
            DUVA_POINTER == info[n].value.type) {
            lock = (waiter_t *) info[n].value.data.ptr;
            break;
        }
    }
    if (NULL == lock) {
        fprintf(stderr, "LOCK WASN'T RETURNED IN RELEASE CALLBACK\n");
        if (NULL != cbfunc) {
            cbfunc(DUVA_SUCCESS, NULL, 0, NULL, NULL, cbdata);
        }
        return;
    }
    if (NULL != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, NULL, 0, NULL, NULL, cbdata);
    }
    waiter_wake(lock, DUVA_SUCCESS);
}

static void registered(duva_status_t status, size_t ref, void *cbdata)
{
    waiter_t *w = (waiter_t *) cbdata;
    if (DUVA_SUCCESS != status) {
        fprintf(stderr, "Client %s:%d EVENT HANDLER REGISTRATION FAILED WITH STATUS %d, ref=%lu\n",
                myproc.nspace, (int) myproc.rank, status, (unsigned long) ref);
    }
    pthread_mutex_lock(&w->mutex);
    w->ref = ref;
    pthread_mutex_unlock(&w->mutex);
    waiter_wake(w, status);
}

/* Registers handler for the codes (none: every code) and waits for the
 * registration. Its status. */
static duva_status_t register_and_wait(duva_status_t *codes, size_t ncodes, duva_info_t *info,
                                       size_t ninfo, duva_notification_fn_t handler)
{
    waiter_t w;
    duva_status_t rc;
    waiter_init(&w);
    rc = DUVa_Register_event_handler(codes, ncodes, info, ninfo, handler, registered, &w);
    if (DUVA_SUCCESS == rc) {
        waiter_wait(&w);
        rc = w.status;
    }
    waiter_destroy(&w);
    return rc;
}

/* Step 3: when the launcher asks for it, waits for the debugger's release.
 * 0, or -1 when the registration failed (reported). */
static int wait_for_debugger(void)
{
    duva_proc_t wild = myproc;
    duva_value_t *val = NULL;
    wild.rank = DUVA_RANK_WILDCARD;
    if (DUVA_SUCCESS != DUVa_Get(&wild, DUVA_DEBUG_WAIT_FOR_NOTIFY, NULL, 0, &val)) {
        return 0;
    }
    release(val);
    /* The handler stays registered, and a release may reach it more than
     * once (the one the server kept and the one it is sending), also after
     * this returned: the lock it wakes lives as long as the program and is
     * never destroyed. */
    static waiter_t lock = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, true, DUVA_SUCCESS,
                            0};
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", DUVA_EVENT_RETURN_OBJECT);
    info.value.type = DUVA_POINTER;
    info.value.data.ptr = &lock;
    duva_status_t code = DUVA_ERR_DEBUGGER_RELEASE;
    if (DUVA_SUCCESS != register_and_wait(&code, 1, &info, 1, release_handler)) {
        fprintf(stderr, "[%s:%d] Debug handler registration failed\n", myproc.nspace,
                (int) myproc.rank);
        return -1;
    }
    waiter_wait(&lock);
    return 0;
}

/* The key "<namespace>-<rank>-<what>"; NULL when it cannot be made. */
static char *key_of(const char *what)
{
    char *key = NULL;
    if (asprintf(&key, "%s-%d-%s", myproc.nspace, (int) myproc.rank, what) < 0) {
        return NULL;
    }
    return key;
}

/* Step 7: the three keys. 0, 1 when a key cannot be made, -1 on a failure
 * already reported. */
static int put_keys(void)
{
    duva_value_t value;
    duva_status_t rc;
    char *key;

    memset(&value, 0, sizeof(value));
    if (NULL == (key = key_of("internal"))) {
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
    if (NULL == (key = key_of("local"))) {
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
    if (NULL == (key = key_of("remote"))) {
        return 1;
    }
    value.type = DUVA_STRING;
    value.data.string = "1234";
    rc = DUVa_Put(DUVA_REMOTE, key, &value);
    free(key);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Put internal failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return -1;
    }
    return 0;
}

/* Step 9: one get of a key of the own process and its check. true when it
 * returned what was put. */
static bool check_key(const char *what, duva_data_type_t type)
{
    char *key = key_of(what);
    duva_value_t *val = NULL;
    duva_status_t rc;
    bool ok = false;
    if (NULL == key) {
        return false;
    }
    rc = DUVa_Get(&myproc, key, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get %s failed: %d\n", myproc.nspace,
                (int) myproc.rank, key, rc);
    } else if (type != val->type) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get %s returned wrong type: %d\n",
                myproc.nspace, (int) myproc.rank, key, val->type);
    } else if (DUVA_UINT64 == type && 1234 != val->data.uint64) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get %s returned wrong value: %d\n",
                myproc.nspace, (int) myproc.rank, key, (int) val->data.uint64);
    } else if (DUVA_STRING == type && 0 != strcmp("1234", val->data.string)) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get %s returned wrong value: %s\n",
                myproc.nspace, (int) myproc.rank, key, val->data.string);
    } else {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get %s returned correct\n", myproc.nspace,
                (int) myproc.rank, key);
        ok = true;
    }
    release(val);
    free(key);
    return ok;
}

/* Steps 2 to 9. 0, 1 when a key cannot be made; a failure is reported and
 * ends the run early with 0. */
static int run(void)
{
    duva_proc_t wild = myproc;
    duva_value_t *val = NULL;
    duva_topology_t topo;
    duva_status_t rc;
    uint32_t nprocs;
    int puts;

    if (DUVA_SUCCESS != register_and_wait(NULL, 0, NULL, 0, default_handler)) {
        fprintf(stderr, "[%s:%d] Default handler registration failed\n", myproc.nspace,
                (int) myproc.rank);
        return 0;
    }
    if (0 != wait_for_debugger()) {
        return 0;
    }

    memset(&topo, 0, sizeof(topo));
    rc = DUVa_Load_topology(&topo);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Load_topology failed: %s\n", myproc.nspace,
                (int) myproc.rank, DUVa_Error_string(rc));
        return 0;
    }
    /* The topology is the library's own; only the source text is the
     * caller's. */
    free(topo.source);
    fprintf(stderr, "Client %s:%d topology loaded\n", myproc.nspace, (int) myproc.rank);

    wild.rank = DUVA_RANK_WILDCARD;
    rc = DUVa_Get(&wild, DUVA_UNIV_SIZE, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get universe size failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return 0;
    }
    fprintf(stderr, "Client %s:%d universe size %d\n", myproc.nspace, (int) myproc.rank,
            (int) val->data.uint32);
    release(val);
    val = NULL;
    rc = DUVa_Get(&wild, DUVA_JOB_SIZE, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get job size failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return 0;
    }
    nprocs = val->data.uint32;
    release(val);
    fprintf(stderr, "Client %s:%d num procs %d\n", myproc.nspace, (int) myproc.rank, (int) nprocs);

    puts = put_keys();
    if (0 != puts) {
        return (1 == puts) ? 1 : 0;
    }
    rc = DUVa_Commit();
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Commit failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return 0;
    }
    if (0 == myproc.rank) {
        sleep(2);
    }
    duva_info_t collect;
    memset(&collect, 0, sizeof(collect));
    snprintf(collect.key, sizeof(collect.key), "%s", DUVA_COLLECT_DATA);
    collect.value.type = DUVA_BOOL;
    collect.value.data.flag = true;
    rc = DUVa_Fence(&wild, 1, &collect, 1);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Fence failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return 0;
    }
    for (uint32_t n = 0; n < nprocs; ++n) {
        if (!check_key("local", DUVA_UINT64) || !check_key("remote", DUVA_STRING)) {
            break;
        }
    }
    return 0;
}

int main(void)
{
    duva_status_t rc;
    int result;

    fprintf(stderr, "Client %lu: Running\n", (unsigned long) getpid());
    rc = DUVa_Init(&myproc, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Init failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return 0;
    }
    fprintf(stderr, "Client ns %s rank %d pid %lu: Running\n", myproc.nspace, (int) myproc.rank,
            (unsigned long) getpid());

    result = run();
    if (1 == result) {
        return 1;
    }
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
    return 0;
}
