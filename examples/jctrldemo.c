/*
 * jctrldemo: a client of one job asks the host to make it preemptible with a
 * check-point method, asks the server to watch its heartbeat, sends one
 * heartbeat and fences with the rest of its job.
 *
 * Takes no arguments; every line goes to standard error. Always exits 0.
 */
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <duva.h>

/* Runs four library operations in order, each needing the one before it to succeed: registering a
   default handler, reading the universe size, job control with monitoring, and a fence. The
   non-blocking calls are made synchronous with a struct wait, which travels as cbdata to a
   callback that calls wake while the program sits in wait_for. main fills myproc once through
   DUVa_Init, and the messages and the job-wide proc are built from it. A failure in run only ends
   run early; main finalizes all the same. */
static duva_proc_t myproc;

/* What a completion callback hands the waiting program. */
struct wait {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    /* The condition that wait_for tests. Because it stays true once set, a callback that finishes
       before the wait begins is still noticed. */
    bool done;
    duva_status_t status;
};

/* Prepares for exactly one completion. Reusing the struct without this would leave done true, and
   the next wait_for would return at once with the old status. */
static void wait_init(struct wait *w)
{
    pthread_mutex_init(&w->lock, NULL);
    pthread_cond_init(&w->cond, NULL);
    w->done = false;
    w->status = DUVA_SUCCESS;
}

static void wait_fini(struct wait *w)
{
    pthread_cond_destroy(&w->cond);
    pthread_mutex_destroy(&w->lock);
}

/* Stores the status before setting done, both under the lock, so a waiter that sees done also sees
   the matching status. */
static void wake(struct wait *w, duva_status_t status)
{
    pthread_mutex_lock(&w->lock);
    w->status = status;
    w->done = true;
    pthread_cond_broadcast(&w->cond);
    pthread_mutex_unlock(&w->lock);
}

/* Blocks until wake has run, then returns the status it stored. Call it only after the request was
   accepted; otherwise no callback may ever come to end the wait. */
static duva_status_t wait_for(struct wait *w)
{
    pthread_mutex_lock(&w->lock);
    /* Guards against wakeups that come without a broadcast. */
    while (!w->done) {
        pthread_cond_wait(&w->cond, &w->lock);
    }
    pthread_mutex_unlock(&w->lock);
    /* Read without the lock, which works because each wait gets a single wake and the status does
       not change after it. */
    return w->status;
}

/* Completes every event; the program only needs one to be registered. */
static void notification_fn(size_t evhdlr_registration_id, duva_status_t status,
                            const duva_proc_t *source, duva_info_t info[], size_t ninfo,
                            duva_info_t results[], size_t nresults,
                            duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    (void) evhdlr_registration_id;
    (void) status;
    (void) source;
    (void) info;
    (void) ninfo;
    /* Passes the results it was given straight back, adding none of its own. */
    if (NULL != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, results, nresults, NULL, NULL, cbdata);
    }
}

/* Prints a failure but wakes the program either way; run decides from the status whether to go on. */
static void evhandler_reg_callbk(duva_status_t status, size_t evhandler_ref, void *cbdata)
{
    struct wait *w = (struct wait *) cbdata;
    if (DUVA_SUCCESS != status) {
        fprintf(stderr, "Client %s:%d EVENT HANDLER REGISTRATION FAILED WITH STATUS %d, ref=%lu\n",
                myproc.nspace, (int) myproc.rank, status, (unsigned long) evhandler_ref);
    }
    wake(w, status);
}

/* The completion of job control and monitoring: hands the results back,
 * then wakes the program with the status. */
static void infocbfunc(duva_status_t status, duva_info_t *info, size_t ninfo, void *cbdata,
                       duva_release_cbfunc_t release_fn, void *release_cbdata)
{
    (void) info;
    (void) ninfo;
    /* Lets the library release the results, which this program never reads, before the waiting
       thread is allowed to continue. */
    if (NULL != release_fn) {
        release_fn(release_cbdata);
    }
    wake((struct wait *) cbdata, status);
}

/* Keeps the caller's pointer instead of copying the text, so the string must outlive the entry.
   The literal passed here does, and it must not be freed through the entry. */
static void load_string(duva_info_t *info, const char *key, const char *value)
{
    memset(info, 0, sizeof(*info));
    snprintf(info->key, sizeof(info->key), "%s", key);
    info->value.type = DUVA_STRING;
    info->value.data.string = (char *) value;
}

/* Clears the whole entry first, so the fields not set here are zero. snprintf cuts a key that is
   too long and still terminates it. */
static void load_uint32(duva_info_t *info, const char *key, uint32_t value)
{
    memset(info, 0, sizeof(*info));
    snprintf(info->key, sizeof(info->key), "%s", key);
    info->value.type = DUVA_UINT32;
    info->value.data.uint32 = value;
}

/* For keys whose presence is the message: the entry has a pointer type but carries no data. */
static void load_empty_pointer(duva_info_t *info, const char *key)
{
    memset(info, 0, sizeof(*info));
    snprintf(info->key, sizeof(info->key), "%s", key);
    info->value.type = DUVA_POINTER;
    info->value.data.ptr = NULL;
}

/* Steps 4 and 5: job control, the monitor and one heartbeat; false after a
 * failure's message. */
static bool control_and_monitor(void)
{
    /* The check-point method: a signal and an event to raise. */
    duva_info_t method[2];
    memset(method, 0, sizeof(method));
    snprintf(method[0].key, sizeof(method[0].key), "%s", DUVA_JOB_CTRL_CHECKPOINT_TIMEOUT);
    method[0].value.type = DUVA_INT;
    method[0].value.data.integer = 12;
    snprintf(method[1].key, sizeof(method[1].key), "%s", DUVA_JOB_CTRL_CHECKPOINT_EVENT);
    method[1].value.type = DUVA_STATUS;
    method[1].value.data.status = DUVA_JCTRL_CHECKPOINT;
    /* Wraps the two method entries so that they fit into one directive as a nested array. The
       count must match the length of method. */
    duva_data_array_t darray = {DUVA_INFO, 2, method};

    duva_info_t directives[2];
    memset(directives, 0, sizeof(directives));
    snprintf(directives[0].key, sizeof(directives[0].key), "%s", DUVA_JOB_CTRL_PREEMPTIBLE);
    directives[0].value.type = DUVA_BOOL;
    directives[0].value.data.flag = true;
    snprintf(directives[1].key, sizeof(directives[1].key), "%s", DUVA_JOB_CTRL_CHECKPOINT_METHOD);
    directives[1].value.type = DUVA_DATA_ARRAY;
    /* Only an address is stored: directives points to darray, which points to method. All three
       are locals, and they stay alive because this function waits for the completion before it
       returns. */
    directives[1].value.data.darray = &darray;

    struct wait w;
    wait_init(&w);
    duva_status_t rc = DUVa_Job_control_nb(NULL, 0, directives, 2, infocbfunc, &w);
    /* Waits only when the request was accepted. Afterwards rc holds either the immediate error or
       the status from infocbfunc, so one test below covers both. */
    if (DUVA_SUCCESS == rc) {
        rc = wait_for(&w);
    }
    wait_fini(&w);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Job_control_nb failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return false;
    }

    duva_info_t monitor;
    /* Says what to watch; the three directives that follow say how, with a name, a time of 5 and a
       drop count of 2. */
    load_empty_pointer(&monitor, DUVA_MONITOR_HEARTBEAT);
    duva_info_t mdirs[3];
    load_string(&mdirs[0], DUVA_MONITOR_ID, "MONITOR1");
    load_uint32(&mdirs[1], DUVA_MONITOR_HEARTBEAT_TIME, 5);
    load_uint32(&mdirs[2], DUVA_MONITOR_HEARTBEAT_DROPS, 2);
    /* The same struct serves the second request, so it is armed again after wait_fini. */
    wait_init(&w);
    rc = DUVa_Process_monitor_nb(&monitor, DUVA_MONITOR_HEARTBEAT_ALERT, mdirs, 3, infocbfunc, &w);
    if (DUVA_SUCCESS == rc) {
        rc = wait_for(&w);
    }
    wait_fini(&w);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Process_monitor_nb failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return false;
    }

    /* One heartbeat; it is never answered. */
    duva_info_t beat;
    /* Sent only once the monitor request has completed successfully. With no callback there is
       nothing to wait for. */
    load_empty_pointer(&beat, DUVA_SEND_HEARTBEAT);
    (void) DUVa_Process_monitor_nb(&beat, DUVA_SUCCESS, NULL, 0, NULL, NULL);
    return true;
}

static void run(void)
{
    struct wait w;
    wait_init(&w);
    duva_status_t rc =
        DUVa_Register_event_handler(NULL, 0, NULL, 0, notification_fn, evhandler_reg_callbk, &w);
    /* As in control_and_monitor, a refused registration skips the wait, and a failure reported by
       the callback ends up in the same rc. */
    if (DUVA_SUCCESS == rc) {
        rc = wait_for(&w);
    }
    wait_fini(&w);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "[%s:%d] Default handler registration failed\n", myproc.nspace,
                (int) myproc.rank);
        return;
    }

    duva_proc_t proc = myproc;
    /* Names the whole job instead of this process. The same proc serves the size query here and
       the fence at the end. */
    proc.rank = DUVA_RANK_WILDCARD;
    duva_value_t *val = NULL;
    rc = DUVa_Get(&proc, DUVA_UNIV_SIZE, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get universe size failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return;
    }
    fprintf(stderr, "Client %s:%d universe size %d\n", myproc.nspace, (int) myproc.rank,
            (int) val->data.uint32);
    /* duva_value_destruct releases what the value holds, and free then releases the value itself;
       the size has to be printed before both. */
    duva_value_destruct(val);
    free(val);

    /* The message has already been printed there, so run just leaves, without reaching the fence. */
    if (!control_and_monitor()) {
        return;
    }

    duva_info_t collect;
    memset(&collect, 0, sizeof(collect));
    snprintf(collect.key, sizeof(collect.key), "%s", DUVA_COLLECT_DATA);
    collect.value.type = DUVA_BOOL;
    /* Sets the collect flag to false explicitly: the fence is used here to synchronize, not to
       gather data. */
    collect.value.data.flag = false;
    rc = DUVa_Fence(&proc, 1, &collect, 1);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Fence failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
    }
}

int main(void)
{
    duva_status_t rc = DUVa_Init(&myproc, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Init failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        /* Leaves without finalizing, since initialization did not succeed. */
        return 0;
    }
    fprintf(stderr, "Client ns %s rank %d: Running\n", myproc.nspace, (int) myproc.rank);

    run();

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
