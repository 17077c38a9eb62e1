/*
 * toolquery: a small tool. It starts the library as a tool, connecting to
 * the server given (or looking for one), and performs one action: it asks
 * for a node's server contact text ("-uri [NODE]"), launches a command as
 * a new job and waits for it to end ("-spawn 'CMD ARGS'"), asks for the
 * size of a namespace ("-nspace NS"), or, with none of these, lists the
 * active namespaces. "-u URI" names the server to connect to.
 *
 * Every line goes to standard error. Exits 1 for an option without its
 * value, the failure of the tool start or of the query call, the launch's
 * status after a launch, and 0 otherwise.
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

/* A wait for a callback of the library: the callback stores what it got
 * and wakes the program. */
typedef struct {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    /* True from lock_init until the callback calls lock_wake. It is changed and tested under
       mutex, so a callback that runs before the program starts waiting is not lost. */
    bool active;
    duva_status_t status;
    /* Set once exit_code holds a reported value, because an exit_code of 0 alone cannot tell "the
       job returned 0" from "no code came". */
    bool have_code;
    int exit_code;
    /* Heap copies made by query_done, NULL when the answer was empty. lock_destroy leaves them
       alone, so run_query frees them with free_infos. */
    duva_info_t *info;
    size_t ninfo;
} mylock_t;

/* Filled by DUVa_tool_init; afterwards it only supplies the namespace and rank for error messages. */
static duva_proc_t myproc;

/* Has to run before the lock is handed to a library call, since the callback may fire before that
   call even returns. The zeroing also gives the defaults that later code relies on: no info, no
   exit code, exit_code 0. */
static void lock_init(mylock_t *l)
{
    memset(l, 0, sizeof(*l));
    pthread_mutex_init(&l->mutex, NULL);
    pthread_cond_init(&l->cond, NULL);
    l->active = true;
}

static void lock_wait(mylock_t *l)
{
    pthread_mutex_lock(&l->mutex);
    /* pthread_cond_wait may return without a wake-up, hence the loop. If the callback already ran,
       active is false and the wait is skipped altogether. */
    while (l->active) {
        pthread_cond_wait(&l->cond, &l->mutex);
    }
    pthread_mutex_unlock(&l->mutex);
}

/* Callbacks store their results first and call this last: the mutex makes those writes visible to
   the waiter. The broadcast is sent with the mutex held, so the waiter cannot leave lock_wait and
   destroy the condition before it is done. */
static void lock_wake(mylock_t *l)
{
    pthread_mutex_lock(&l->mutex);
    l->active = false;
    pthread_cond_broadcast(&l->cond);
    pthread_mutex_unlock(&l->mutex);
}

static void lock_destroy(mylock_t *l)
{
    pthread_mutex_destroy(&l->mutex);
    pthread_cond_destroy(&l->cond);
}

/* Accepts NULL, which is what run_query passes after an empty answer. */
static void free_infos(duva_info_t *info, size_t ninfo)
{
    for (size_t n = 0; NULL != info && n < ninfo; ++n) {
        duva_value_destruct(&info[n].value);
    }
    free(info);
}

/* Fills an attribute with a copy of a text, a flag, a pointer or a
 * process name; duva_value_destruct releases it. */
static void load(duva_info_t *info, const char *key, const void *data, duva_data_type_t type)
{
    /* Also clears flags, so a caller can OR in DUVA_INFO_ARRAY_END afterwards without picking up
       stack garbage. */
    memset(info, 0, sizeof(*info));
    snprintf(info->key, sizeof(info->key), "%s", key);
    info->value.type = type;
    switch (type) {
    case DUVA_STRING:
        info->value.data.string = strdup((const char *) data);
        break;
    case DUVA_BOOL:
        /* data must point to a real bool here, whereas for DUVA_STRING it is the text itself. */
        info->value.data.flag = *(const bool *) data;
        break;
    case DUVA_POINTER:
        /* Only the address is stored, so the object must outlive every use of the attribute;
           wait_for_job passes its own lock this way. */
        info->value.data.ptr = (void *) data;
        break;
    case DUVA_PROC:
        info->value.data.proc = (duva_proc_t *) malloc(sizeof(duva_proc_t));
        if (NULL != info->value.data.proc) {
            *info->value.data.proc = *(const duva_proc_t *) data;
        }
        break;
    /* A type not handled above yields an attribute with its key but an undefined, zeroed value. */
    default:
        info->value.type = DUVA_UNDEF;
        break;
    }
}

/* The query's answer: copied, then the library's released. */
static void query_done(duva_status_t status, duva_info_t info[], size_t ninfo, void *cbdata,
                       duva_release_cbfunc_t release_fn, void *release_cbdata)
{
    mylock_t *l = (mylock_t *) cbdata;
    l->status = status;
    /* An empty answer leaves l->info NULL from lock_init, which run_query reports as a wrong key
       "NULL". */
    if (NULL != info && 0 < ninfo) {
        l->info = (duva_info_t *) calloc(ninfo, sizeof(duva_info_t));
        if (NULL != l->info) {
            l->ninfo = ninfo;
            for (size_t n = 0; n < ninfo; ++n) {
                memcpy(l->info[n].key, info[n].key, sizeof(l->info[n].key));
                l->info[n].flags = info[n].flags;
                duva_value_t *copy = NULL;
                /* The copy arrives as a separately allocated value. Its contents are moved into
                   the array entry and only the outer shell is freed, because whatever it points to
                   now belongs to l->info. If copying fails, the entry keeps its key and flags with
                   a zeroed value. */
                if (DUVA_SUCCESS == DUVa_Data_copy((void **) &copy, &info[n].value, DUVA_VALUE) &&
                    NULL != copy) {
                    l->info[n].value = *copy;
                    free(copy);
                }
            }
            l->info[ninfo - 1].flags |= DUVA_INFO_ARRAY_END;
        }
    }
    /* Comes after the copying, because info may not be read once the library has been told to
       release it. */
    if (NULL != release_fn) {
        release_fn(release_cbdata);
    }
    /* Must stay the last step: l lives on run_query's stack and may vanish as soon as the waiter
       wakes. */
    lock_wake(l);
}

/* One query of key with at most one qualifier; prints the answer with
 * show. The program's exit status. */
static int run_query(const char *key, const duva_info_t *qualifier,
                     void (*show)(const duva_info_t *answer, const void *arg), const void *arg)
{
    duva_query_t query;
    char *keys[2] = {(char *) key, NULL};
    duva_info_t qual;
    memset(&query, 0, sizeof(query));
    query.keys = keys;
    if (NULL != qualifier) {
        /* A shallow copy, so the end flag does not alter the caller's attribute. The value behind
           it still belongs to the caller, who destructs it after this function returns. */
        qual = *qualifier;
        qual.flags |= DUVA_INFO_ARRAY_END;
        query.qualifiers = &qual;
        query.nqual = 1;
    }
    mylock_t l;
    lock_init(&l);
    duva_status_t rc = DUVa_Query_info_nb(&query, 1, query_done, &l);
    /* A refused call ends the program here, so it finalises the library itself rather than leaving
       that to main. An error delivered later through query_done is only printed, and the function
       still returns 0. */
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Query_info failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        lock_destroy(&l);
        DUVa_tool_finalize();
        exit(rc);
    }
    lock_wait(&l);
    if (DUVA_SUCCESS != l.status) {
        fprintf(stderr, "Query returned error: %s\n", DUVa_Error_string(l.status));
    } else if (NULL == l.info || 0 != strncmp(l.info[0].key, key, DUVA_MAX_KEYLEN)) {
        fprintf(stderr, "Query returned wrong info key at first posn: %s\n",
                NULL == l.info ? "NULL" : l.info[0].key);
    } else {
        show(&l.info[0], arg);
    }
    free_infos(l.info, l.ninfo);
    lock_destroy(&l);
    return 0;
}

/* arg is the node name to print. An answer that is not a string prints as empty text. */
static void show_uri(const duva_info_t *answer, const void *arg)
{
    fprintf(stderr, "DUVa server URI for node %s: %s\n", (const char *) arg,
            DUVA_STRING == answer->value.type ? answer->value.data.string : "");
}

static void show_size(const duva_info_t *answer, const void *arg)
{
    /* A size of 0 in the output can also mean that the answer was not a DUVA_UINT32. */
    unsigned long size = (DUVA_UINT32 == answer->value.type) ? answer->value.data.uint32 : 0;
    fprintf(stderr, "JOB SIZE FOR NSPACE %s: %lu\n", (const char *) arg, size);
}

/* The answer is an array of arrays: each outer entry is one namespace, whose value is an array of
   its attributes. A row becomes one output line holding its string attributes, each preceded by a
   tab; attributes of other types are skipped. */
static void show_nspaces(const duva_info_t *answer, const void *arg)
{
    (void) arg;
    fprintf(stderr, "ACTIVE NSPACES:\n");
    const duva_data_array_t *outer =
        (DUVA_DATA_ARRAY == answer->value.type) ? answer->value.data.darray : NULL;
    if (NULL == outer || 0 == outer->size || NULL == outer->array) {
        fprintf(stderr, "\tNone\n");
        return;
    }
    const duva_info_t *rows = (const duva_info_t *) outer->array;
    for (size_t n = 0; n < outer->size; ++n) {
        const duva_data_array_t *inner =
            (DUVA_DATA_ARRAY == rows[n].value.type) ? rows[n].value.data.darray : NULL;
        /* The first malformed row ends the listing; rows already printed stay. */
        if (NULL == inner) {
            fprintf(stderr, "Error in array %s\n", "NULL");
            return;
        }
        if (0 == inner->size || NULL == inner->array) {
            fprintf(stderr, "Error in array %s\n", "NON-NULL");
            return;
        }
        const duva_info_t *attrs = (const duva_info_t *) inner->array;
        for (size_t m = 0; m < inner->size; ++m) {
            if (DUVA_STRING == attrs[m].value.type && NULL != attrs[m].value.data.string) {
                fprintf(stderr, "\t%s", attrs[m].value.data.string);
            }
        }
        fprintf(stderr, "\n");
    }
}

/* ---- the launch ---- */

static void registered(duva_status_t status, size_t refid, void *cbdata)
{
    mylock_t *l = (mylock_t *) cbdata;
    l->status = status;
    if (DUVA_SUCCESS != status) {
        fprintf(stderr, "Client %s:%d EVENT HANDLER REGISTRATION FAILED WITH STATUS %d, ref=%lu\n",
                myproc.nspace, (int) myproc.rank, status, (unsigned long) refid);
    }
    /* Wakes on failure too, otherwise wait_for_job would block for good. */
    lock_wake(l);
}

/* Runs when the job's end event arrives. It finds the waiting lock among the event's attributes,
   where wait_for_job put it as the return object, and picks up the exit code and affected process
   if they are present with the expected types. */
static void job_ended(size_t refid, duva_status_t status, const duva_proc_t *source,
                      duva_info_t info[], size_t ninfo, duva_info_t *results, size_t nresults,
                      duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    (void) refid;
    (void) status;
    (void) source;
    (void) results;
    (void) nresults;
    mylock_t *l = NULL;
    const duva_proc_t *affected = NULL;
    bool have_code = false;
    int code = 0;
    for (size_t n = 0; NULL != info && n < ninfo; ++n) {
        if (0 == strncmp(info[n].key, DUVA_EVENT_RETURN_OBJECT, DUVA_MAX_KEYLEN) &&
            DUVA_POINTER == info[n].value.type) {
            l = (mylock_t *) info[n].value.data.ptr;
        } else if (0 == strncmp(info[n].key, DUVA_EXIT_CODE, DUVA_MAX_KEYLEN) &&
                   DUVA_INT == info[n].value.type) {
            code = info[n].value.data.integer;
            have_code = true;
        } else if (0 == strncmp(info[n].key, DUVA_EVENT_AFFECTED_PROC, DUVA_MAX_KEYLEN) &&
                   DUVA_PROC == info[n].value.type) {
            affected = info[n].value.data.proc;
        }
    }
    if (NULL == l) {
        fprintf(stderr, "LOCK WASN'T RETURNED IN RELEASE CALLBACK\n");
        /* The event is completed even without a lock, so the library is not left waiting for this
           handler's answer. */
        if (NULL != cbfunc) {
            cbfunc(DUVA_SUCCESS, NULL, 0, NULL, NULL, cbdata);
        }
        return;
    }
    fprintf(stderr, "TOOL NOTIFIED THAT ALL CHILD PROCS %s TERMINATED \n",
            NULL == affected ? "NULL" : affected->nspace);
    /* The first reported exit code wins; a later event does not overwrite it. */
    if (have_code && !l->have_code) {
        l->exit_code = code;
        l->have_code = true;
    }
    /* The lock is on wait_for_job's stack and may be gone after this, so the steps below use only
       cbfunc and cbdata. */
    lock_wake(l);
    if (NULL != cbfunc) {
        cbfunc(DUVA_EVENT_ACTION_COMPLETE, NULL, 0, NULL, NULL, cbdata);
    }
}

/* Waits for the end of the job nspace: registers for its JOB ENDED and
 * waits until the handler ran. The job may have ended before the
 * registration: the library keeps an event no handler took and offers it
 * to a registration that asks for it, so that end is not lost. Returns the
 * job's exit code when the event carried one, else 0. */
static int wait_for_job(const duva_nspace_t nspace)
{
    mylock_t done;
    lock_init(&done);
    mylock_t reg;
    lock_init(&reg);
    duva_proc_t job;
    memset(&job, 0, sizeof(job));
    snprintf(job.nspace, sizeof(job.nspace), "%s", nspace);
    /* The wildcard rank names the job as a whole rather than one of its processes. */
    job.rank = DUVA_RANK_WILDCARD;
    duva_info_t dirs[2];
    load(&dirs[0], DUVA_EVENT_RETURN_OBJECT, &done, DUVA_POINTER);
    load(&dirs[1], DUVA_EVENT_AFFECTED_PROC, &job, DUVA_PROC);
    dirs[1].flags |= DUVA_INFO_ARRAY_END;
    duva_status_t code = DUVA_EVENT_JOB_END;
    duva_status_t rc = DUVa_Register_event_handler(&code, 1, dirs, 2, job_ended, registered, &reg);
    if (DUVA_SUCCESS != rc) {
        /* A call refused outright is passed through the callback by hand, so the failure is
           printed, stored in reg and wakes the wait below just as a late failure would. */
        registered(rc, 0, &reg);
    }
    lock_wait(&reg);
    /* Without a registered handler nothing would ever wake done, so it is waited for only after
       success. */
    if (DUVA_SUCCESS == reg.status) {
        lock_wait(&done);
    }
    /* A failed registration makes its own status the result; otherwise it is the exit code, which
       is still 0 from lock_init if the event carried none. */
    const int status = (DUVA_SUCCESS == reg.status) ? done.exit_code : reg.status;
    lock_destroy(&reg);
    duva_value_destruct(&dirs[0].value);
    duva_value_destruct(&dirs[1].value);
    lock_destroy(&done);
    return status;
}

/* Launches the command line (split at single spaces) as one process and
 * waits for its end. The launch status. */
static int launch(const char *cmdline)
{
    char *copy = strdup(cmdline);
    /* One word more than there are spaces: "ls -l /tmp" has two, giving three words and an argv of
       four slots, the last left NULL by calloc as the terminator. Two spaces in a row yield an
       empty word, which is counted the same way, so the array always fits. */
    size_t nwords = 1;
    for (const char *p = cmdline; '\0' != *p; ++p) {
        nwords += (' ' == *p) ? 1 : 0;
    }
    char **argv = (char **) calloc(nwords + 1, sizeof(char *));
    /* Stays 1 when either allocation failed. */
    int status = 1;
    if (NULL != copy && NULL != argv) {
        size_t n = 0;
        char *save = copy;
        /* Cuts copy in place: each space becomes a terminator and save moves to the next word. At
           the last word strchr finds nothing, save becomes NULL and the loop ends. */
        for (char *w = copy; NULL != w; w = save) {
            save = strchr(w, ' ');
            if (NULL != save) {
                *save++ = '\0';
            }
            argv[n++] = w;
        }
        duva_app_t app;
        memset(&app, 0, sizeof(app));
        /* cmd and argv all point into copy, so copy and argv are freed only after the spawn and
           the wait. */
        app.cmd = argv[0];
        app.argv = argv;
        app.maxprocs = 1;
        duva_nspace_t nspace;
        memset(nspace, 0, sizeof(nspace));
        duva_status_t rc = DUVa_Spawn(NULL, 0, &app, 1, nspace);
        /* Both codes count as a launch that worked; the result is then the job's own exit code
           rather than the spawn status. */
        if (DUVA_SUCCESS != rc && DUVA_OPERATION_SUCCEEDED != rc) {
            fprintf(stderr, "Failed to spawn %s\n", DUVa_Error_string(rc));
            status = rc;
        } else {
            status = wait_for_job(nspace);
        }
    }
    free(argv);
    free(copy);
    return status;
}

int main(int argc, char **argv)
{
    /* Only a label for "-uri" without a node. Zeroing it and passing one byte less keeps the text
       terminated even if the name is cut. */
    char hostname[1024];
    memset(hostname, 0, sizeof(hostname));
    (void) gethostname(hostname, sizeof(hostname) - 1);

    const char *server = NULL;
    const char *nspace = NULL;
    const char *spawn = NULL;
    bool uri_asked = false;
    const char *node = NULL;
    /* Unknown arguments are skipped without a message, and a repeated option overrides its earlier
       value. */
    for (int i = 1; i < argc; ++i) {
        if (0 == strcmp(argv[i], "-u") || 0 == strcmp(argv[i], "--url")) {
            if (i + 1 >= argc) {
                fprintf(stderr, "Must provide URI argument to %s option\n", argv[i]);
                exit(1);
            }
            server = argv[++i];
        } else if (0 == strcmp(argv[i], "-nspace") || 0 == strcmp(argv[i], "--nspace")) {
            if (i + 1 >= argc) {
                fprintf(stderr, "Must provide nspace argument to %s option\n", argv[i]);
                exit(1);
            }
            nspace = argv[++i];
        } else if (0 == strcmp(argv[i], "-uri") || 0 == strcmp(argv[i], "--uri")) {
            uri_asked = true;
            /* The node is optional, but whatever follows is taken as the node, so a bare "-uri"
               has to come last. */
            node = (i + 1 < argc) ? argv[++i] : NULL;
        } else if (0 == strcmp(argv[i], "-spawn") || 0 == strcmp(argv[i], "--spawn")) {
            if (i + 1 >= argc) {
                fprintf(stderr, "Must provide executable argument to %s option\n", argv[i]);
                exit(1);
            }
            spawn = argv[++i];
        }
    }

    /* Three slots cover the largest case: one for the server and two for a launch. */
    duva_info_t attrs[3];
    size_t nattrs = 0;
    if (NULL != server) {
        load(&attrs[nattrs++], DUVA_SERVER_URI, server, DUVA_STRING);
        fprintf(stderr, "Connecting to %s\n", server);
    }
    if (NULL != spawn) {
        bool yes = true;
        load(&attrs[nattrs++], DUVA_TOOL_CONNECT_OPTIONAL, &yes, DUVA_BOOL);
        load(&attrs[nattrs++], DUVA_LAUNCHER, &yes, DUVA_BOOL);
    }
    if (0 < nattrs) {
        /* Marks whichever entry came last: attrs[0] with only "-u", attrs[2] with "-u" and
           "-spawn" together. */
        attrs[nattrs - 1].flags |= DUVA_INFO_ARRAY_END;
    }
    duva_status_t rc = DUVa_tool_init(&myproc, 0 < nattrs ? attrs : NULL, nattrs);
    /* Done before rc is checked, so the copies are freed on failure as well. */
    for (size_t n = 0; n < nattrs; ++n) {
        duva_value_destruct(&attrs[n].value);
    }
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "DUVa_tool_init failed: %d\n", rc);
        exit(rc);
    }

    int status = 0;
    /* When several actions are given only one runs, in the order "-uri", "-spawn", "-nspace"; the
       namespace listing is the fallback. */
    if (uri_asked) {
        duva_info_t qual;
        if (NULL != node) {
            load(&qual, DUVA_HOSTNAME, node, DUVA_STRING);
        }
        /* Without a node the query goes out unqualified and the local host name merely labels the
           output. */
        status = run_query(DUVA_SERVER_URI, NULL == node ? NULL : &qual, show_uri,
                           NULL == node ? hostname : node);
        if (NULL != node) {
            duva_value_destruct(&qual.value);
        }
    } else if (NULL != spawn) {
        status = launch(spawn);
    } else if (NULL != nspace) {
        duva_info_t qual;
        load(&qual, DUVA_NSPACE, nspace, DUVA_STRING);
        status = run_query(DUVA_JOB_SIZE, &qual, show_size, nspace);
        duva_value_destruct(&qual.value);
    } else {
        status = run_query(DUVA_QUERY_NAMESPACE_INFO, NULL, show_nspaces, NULL);
    }
    DUVa_tool_finalize();
    return status;
}
