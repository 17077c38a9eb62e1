/*
 * groupdemo: a job of at least four processes forms the group "ourgroup"
 * by invitation. Process 0 invites processes 0, 2 and 3; processes 2 and 3
 * accept from their invitation handler; the three members fence across
 * the group and destruct it; then every process fences and finalizes.
 *
 * Takes no arguments; every line goes to standard error. Always exits 0.
 */
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <duva.h>

/* Turns the library's callbacks into plain blocking steps: a mylock_t is armed, passed as cbdata,
   and released by the callback that gets it. main initializes the library and fills myproc, from
   which the other functions take this process's namespace and rank. prepare then checks the size
   and registers both handlers, and run goes through the fences, the invitation and the destruct
   only if prepare returned 0. The handlers must be in place before run's first fence, because
   invitefn answers the invitation and its join releases run through the shared lock invitation. */
static duva_proc_t myproc;

/* A wait for one callback: mutex, condition variable, active flag. */
typedef struct {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    /* True while the callback is outstanding. It is cleared and tested under the mutex, so a
       callback that runs before the waiter arrives is not lost. */
    volatile bool active;
    /* Starts as DUVA_SUCCESS, so it says something about the operation only after the callback has
       stored its result. */
    duva_status_t status;
    /* Filled in by errhandler_reg_callbk alone; other uses of the lock leave it at 0. */
    size_t ref;
} mylock_t;

/* Arms the lock for one callback. Nothing else sets active back to true, so a second wait needs
   lock_destroy and a new lock_init, as prepare does between its two registrations. */
static void lock_init(mylock_t *l)
{
    pthread_mutex_init(&l->mutex, NULL);
    pthread_cond_init(&l->cond, NULL);
    l->active = true;
    l->status = DUVA_SUCCESS;
    l->ref = 0;
}

static void lock_destroy(mylock_t *l)
{
    pthread_mutex_destroy(&l->mutex);
    pthread_cond_destroy(&l->cond);
}

static void lock_wait(mylock_t *l)
{
    pthread_mutex_lock(&l->mutex);
    /* A condition variable can wake without a broadcast, so the flag is tested again after each
       wakeup. */
    while (l->active) {
        pthread_cond_wait(&l->cond, &l->mutex);
    }
    pthread_mutex_unlock(&l->mutex);
}

static void lock_wake(mylock_t *l)
{
    pthread_mutex_lock(&l->mutex);
    l->active = false;
    /* Sent with the mutex held: the waiter cannot leave lock_wait, and go on to destroy the
       condition variable, before the broadcast is done. */
    pthread_cond_broadcast(&l->cond);
    pthread_mutex_unlock(&l->mutex);
}

/* Woken by the join's completion. */
static mylock_t invitation;

/* Registered with an empty code list, so it is not tied to one status as invitefn is. It only
   prints the status and completes the event. */
static void notification_fn(size_t evhdlr_registration_id, duva_status_t status,
                            const duva_proc_t *source, duva_info_t info[], size_t ninfo,
                            duva_info_t results[], size_t nresults,
                            duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    (void) evhdlr_registration_id;
    (void) source;
    (void) info;
    (void) ninfo;
    (void) results;
    (void) nresults;
    fprintf(stderr, "Client %s:%d NOTIFIED with status %d\n", myproc.nspace, (int) myproc.rank,
            status);
    cbfunc(DUVA_EVENT_ACTION_COMPLETE, NULL, 0, NULL, NULL, cbdata);
}

/* Ends the join started in invitefn. cbdata is &invitation, so this is what lets ranks 2 and 3 out
   of lock_wait in run. The status is stored before the wake because the waiter may continue as
   soon as active is false. */
static void op_callbk(duva_status_t status, void *cbdata)
{
    mylock_t *l = (mylock_t *) cbdata;
    fprintf(stderr, "%s:%d GRPCOMPLETE\n", myproc.nspace, (int) myproc.rank);
    l->status = status;
    lock_wake(l);
}

/* Hands the registration's outcome to prepare, which waits on the lock in cbdata. It wakes the
   waiter on failure too, otherwise prepare would block for good. */
static void errhandler_reg_callbk(duva_status_t status, size_t errhandler_ref, void *cbdata)
{
    mylock_t *l = (mylock_t *) cbdata;
    l->status = status;
    l->ref = errhandler_ref;
    lock_wake(l);
}

static void dereg_callbk(duva_status_t status, void *cbdata)
{
    mylock_t *l = (mylock_t *) cbdata;
    l->status = status;
    lock_wake(l);
}

/* Runs when an invitation arrives. It starts the join without waiting for it, so the event can be
   completed while the join is still in progress; the waiting is left to run. */
static void invitefn(size_t evhdlr_registration_id, duva_status_t status, const duva_proc_t *source,
                     duva_info_t info[], size_t ninfo, duva_info_t results[], size_t nresults,
                     duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    size_t n;
    const char *grp = NULL;
    duva_status_t rc;

    (void) evhdlr_registration_id;
    (void) status;
    (void) results;
    (void) nresults;
    /* The leader is invited too: it has nothing to answer. */
    if (0 == strncmp(myproc.nspace, source->nspace, DUVA_MAX_NSLEN) &&
        (myproc.rank == source->rank || DUVA_RANK_WILDCARD == myproc.rank ||
         DUVA_RANK_WILDCARD == source->rank)) {
        /* Process 0 sees itself as the source, 0 == 0, and stops here; rank 2 sees source rank 0
           and takes the other branch. */
        fprintf(stderr, "%s:%d INVITED, BUT LEADER\n", myproc.nspace, (int) myproc.rank);
    } else {
        for (n = 0; n < ninfo; n++) {
            if (0 == strncmp(info[n].key, DUVA_GROUP_ID, DUVA_MAX_KEYLEN)) {
                grp = info[n].value.data.string;
                break;
            }
        }
        (void) grp;
        fprintf(stderr, "Client %s:%d INVITED by source %s:%d\n", myproc.nspace, (int) myproc.rank,
                source->nspace, (int) source->rank);
        invitation.status = status;
        fprintf(stderr, "%s:%d ACCEPTING INVITE\n", myproc.nspace, (int) myproc.rank);
        /* The answer goes to source, the process that sent the invitation. invitation is static,
           so it is still there when op_callbk runs after this handler has returned. */
        rc = DUVa_Group_join_nb(NULL, source, DUVA_GROUP_ACCEPT, NULL, 0, op_callbk, &invitation);
        if (DUVA_SUCCESS != rc) {
            fprintf(stderr, "%s:%d Error in Group_join_nb: %sn", myproc.nspace, (int) myproc.rank,
                    DUVa_Error_string(rc));
        }
    }
    cbfunc(DUVA_EVENT_ACTION_COMPLETE, NULL, 0, NULL, NULL, cbdata);
}

/* Steps 5 to 8; returns when the demonstration is over or failed. */
static void run(void)
{
    duva_proc_t proc;
    duva_proc_t procs[3];
    duva_status_t rc;

    proc = myproc;
    /* The wildcard rank in the job's own namespace names the whole job. This fence keeps process 0
       from inviting before ranks 2 and 3 have come out of prepare with invitefn registered. */
    proc.rank = DUVA_RANK_WILDCARD;
    rc = DUVa_Fence(&proc, 1, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Fence failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return;
    }

    if (0 == myproc.rank) {
        fprintf(stderr, "%d executing Group_invite\n", (int) myproc.rank);
        memset(procs, 0, sizeof(procs));
        for (int n = 0; n < 3; n++) {
            memcpy(procs[n].nspace, myproc.nspace, sizeof(procs[n].nspace));
        }
        /* These ranks must agree with the rank tests below, which decide who waits for the
           invitation and who uses the group. */
        procs[0].rank = 0;
        procs[1].rank = 2;
        procs[2].rank = 3;
        rc = DUVa_Group_invite("ourgroup", procs, 3, NULL, 0, NULL, NULL);
        if (DUVA_SUCCESS != rc) {
            fprintf(stderr, "Client ns %s rank %d: DUVa_Group_invite failed: %s\n", myproc.nspace,
                    (int) myproc.rank, DUVa_Error_string(rc));
            return;
        }
    } else if (2 == myproc.rank || 3 == myproc.rank) {
        fprintf(stderr, "%s:%d waiting to be invited\n", myproc.nspace, (int) myproc.rank);
        /* If the join completed before this point, active is already false and the wait returns at
           once. */
        lock_wait(&invitation);
    }

    /* With five processes, ranks 1 and 4 skip this block and go straight to the last fence, where
       they meet the members. */
    if (0 == myproc.rank || 2 == myproc.rank || 3 == myproc.rank) {
        fprintf(stderr, "%s:%d Execute fence across group\n", myproc.nspace, (int) myproc.rank);
        memset(&proc, 0, sizeof(proc));
        /* The group's name stands where a namespace would, so the wildcard rank now means the
           members rather than the job. */
        snprintf(proc.nspace, sizeof(proc.nspace), "%s", "ourgroup");
        proc.rank = DUVA_RANK_WILDCARD;
        rc = DUVa_Fence(&proc, 1, NULL, 0);
        if (DUVA_SUCCESS != rc) {
            fprintf(stderr, "Client ns %s rank %d: DUVa_Fence across group failed: %d\n",
                    myproc.nspace, (int) myproc.rank, rc);
            return;
        }
        fprintf(stderr, "%d executing Group_destruct\n", (int) myproc.rank);
        rc = DUVa_Group_destruct("ourgroup", NULL, 0);
        if (DUVA_SUCCESS != rc) {
            fprintf(stderr, "Client ns %s rank %d: DUVa_Group_destruct failed: %s\n", myproc.nspace,
                    (int) myproc.rank, DUVa_Error_string(rc));
            return;
        }
    }

    /* Members have overwritten proc with the group's name, so it is rebuilt to name the whole job
       again. */
    proc = myproc;
    proc.rank = DUVA_RANK_WILDCARD;
    rc = DUVa_Fence(&proc, 1, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Fence failed: %s\n", myproc.nspace,
                (int) myproc.rank, DUVa_Error_string(rc));
    }
}

/* Steps 2 to 4: 0 when the demonstration can run. */
static int prepare(void)
{
    duva_proc_t proc;
    duva_value_t *val = NULL;
    duva_status_t rc;
    duva_status_t code = DUVA_GROUP_INVITED;
    mylock_t lock;
    uint32_t size;

    proc = myproc;
    proc.rank = DUVA_RANK_WILDCARD;
    rc = DUVa_Get(&proc, DUVA_UNIV_SIZE, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get universe size failed: %s\n", myproc.nspace,
                (int) myproc.rank, DUVa_Error_string(rc));
        return -1;
    }
    /* Copied out first, because the value is released before size is used. */
    size = val->data.uint32;
    duva_value_destruct(val);
    free(val);
    /* The highest invited rank is 3, so ranks 0 to 3 must exist. Only rank 0 prints the message,
       which keeps it from appearing once per process. */
    if (size < 4) {
        if (0 == myproc.rank) {
            fprintf(stderr, "This example requires a minimum of 4 processes\n");
        }
        return -1;
    }
    fprintf(stderr, "Client %s:%d universe size %d\n", myproc.nspace, (int) myproc.rank,
            (int) size);

    lock_init(&lock);
    DUVa_Register_event_handler(NULL, 0, NULL, 0, notification_fn, errhandler_reg_callbk,
                                (void *) &lock);
    lock_wait(&lock);
    rc = lock.status;
    lock_destroy(&lock);
    if (DUVA_SUCCESS != rc) {
        return -1;
    }
    lock_init(&lock);
    DUVa_Register_event_handler(&code, 1, NULL, 0, invitefn, errhandler_reg_callbk, (void *) &lock);
    lock_wait(&lock);
    rc = lock.status;
    lock_destroy(&lock);
    return (DUVA_SUCCESS == rc) ? 0 : -1;
}

int main(void)
{
    duva_status_t rc;
    mylock_t lock;

    /* Set up before DUVa_Init, so the lock is ready before a handler can touch it. */
    lock_init(&invitation);
    rc = DUVa_Init(&myproc, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Init failed: %s\n", myproc.nspace,
                (int) myproc.rank, DUVa_Error_string(rc));
        exit(0);
    }
    fprintf(stderr, "[%d] Client ns %s rank %d: Running\n", (int) getpid(), myproc.nspace,
            (int) myproc.rank);

    /* A failed prepare skips the demonstration, but the process still goes on to finalize. */
    if (0 == prepare()) {
        run();
    }

    /* The default handler was registered first. */
    lock_init(&lock);
    DUVa_Deregister_event_handler(1, dereg_callbk, (void *) &lock);
    lock_wait(&lock);
    lock_destroy(&lock);

    fprintf(stderr, "Client ns %s rank %d: Finalizing\n", myproc.nspace, (int) myproc.rank);
    rc = DUVa_Finalize(NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d:DUVa_Finalize failed: %s\n", myproc.nspace,
                (int) myproc.rank, DUVa_Error_string(rc));
    } else {
        fprintf(stderr, "Client ns %s rank %d:DUVa_Finalize successfully completed\n",
                myproc.nspace, (int) myproc.rank);
    }
    fprintf(stderr, "%s:%d COMPLETE\n", myproc.nspace, (int) myproc.rank);
    fflush(stderr);
    lock_destroy(&invitation);
    return 0;
}
