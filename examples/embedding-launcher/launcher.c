/*
 * launcher: the smallest host that embeds the server (docs/embedding.md).
 * It starts N copies of a program on this node as one job, waits for them,
 * and exits with the worst exit status among them:
 *
 *     launcher N PROGRAM [ARGS...]
 *
 * Built against an installation:
 *
 *     cc launcher.c $(pkg-config --cflags --libs procmgmt) -o launcher
 *
 * It offers the server one operation, abort, which ends the job; every
 * other request a client can make of its host is answered by the server
 * itself (a fence of processes of this node needs no host at all).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <duva.h>

extern char **environ;

#define MAX_PROCS 64

static pid_t pids[MAX_PROCS];
static int nprocs;

/* The blocking registration calls report success as 0 or as
 * DUVA_OPERATION_SUCCEEDED (-157, "completed at once"): both are success. */
static int succeeded(duva_status_t rc)
{
    return DUVA_SUCCESS == rc || DUVA_OPERATION_SUCCEEDED == rc;
}

/* A process called DUVa_Abort: the job ends. Runs on the library's progress
 * thread and only signals, so it answers at once. */
static duva_status_t on_abort(const duva_proc_t *proc, void *server_object, int status,
                              const char msg[], duva_proc_t procs[], size_t nprocs_to_abort,
                              duva_op_cbfunc_t cbfunc, void *cbdata)
{
    (void) server_object;
    (void) procs;
    (void) nprocs_to_abort;
    (void) cbfunc;
    (void) cbdata;
    fprintf(stderr, "launcher: rank %u aborts the job (status %d): %s\n", proc->rank, status,
            NULL == msg ? "" : msg);
    for (int i = 0; i < nprocs; ++i) {
        if (0 < pids[i]) {
            kill(pids[i], SIGTERM);
        }
    }
    return DUVA_OPERATION_SUCCEEDED;
}

/* An info holding a text or a 32-bit number; the text stays the caller's. */
static void set_text(duva_info_t *info, const char *key, char *text)
{
    memset(info, 0, sizeof(*info));
    snprintf(info->key, sizeof(info->key), "%s", key);
    info->value.type = DUVA_STRING;
    info->value.data.string = text;
}

static void set_uint32(duva_info_t *info, const char *key, uint32_t number)
{
    memset(info, 0, sizeof(*info));
    snprintf(info->key, sizeof(info->key), "%s", key);
    info->value.type = DUVA_UINT32;
    info->value.data.uint32 = number;
}

static void free_env(char **env)
{
    for (char **e = env; NULL != e && NULL != *e; ++e) {
        free(*e);
    }
    free(env);
}

/* The environment of one process: this one's, plus what the server adds
 * for the rank (DUVa_server_setup_fork may grow the array). The caller
 * frees it with free_env; NULL on failure. */
static char **env_of(const duva_proc_t *proc)
{
    size_t n = 0;
    while (NULL != environ[n]) {
        ++n;
    }
    char **env = calloc(n + 1, sizeof(char *));
    for (size_t i = 0; NULL != env && i < n; ++i) {
        if (NULL == (env[i] = strdup(environ[i]))) {
            free_env(env);
            return NULL;
        }
    }
    if (NULL != env && DUVA_SUCCESS != DUVa_server_setup_fork(proc, &env)) {
        free_env(env);
        return NULL;
    }
    return env;
}

int main(int argc, char **argv)
{
    nprocs = (3 <= argc) ? atoi(argv[1]) : 0;
    if (nprocs < 1 || nprocs > MAX_PROCS) {
        fprintf(stderr, "usage: launcher N PROGRAM [ARGS...]  (N from 1 to %d)\n", MAX_PROCS);
        return 2;
    }

    /* 1. The server, named after this node: the node map below must name
     * the node as the server does. */
    char host[256] = {0};
    (void) gethostname(host, sizeof(host) - 1);
    duva_server_module_t ops;
    memset(&ops, 0, sizeof(ops));
    ops.abort = on_abort;
    duva_info_t init_info[1];
    set_text(&init_info[0], DUVA_HOSTNAME, host);
    duva_status_t rc = DUVa_server_init(&ops, init_info, 1);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "launcher: DUVa_server_init: %s\n", DUVa_Error_string(rc));
        return 1;
    }

    /* 2. The job: its size, the node map (one node) and the process map
     * (every rank on it), in the raw form. */
    char nspace[64];
    snprintf(nspace, sizeof(nspace), "launcher-%d", (int) getpid());
    char ranks[MAX_PROCS * 4] = {0};
    for (int r = 0; r < nprocs; ++r) {
        snprintf(ranks + strlen(ranks), sizeof(ranks) - strlen(ranks), "%s%d", 0 == r ? "" : ",",
                 r);
    }
    char nmap[300];
    char pmap[sizeof(ranks) + 8];
    snprintf(nmap, sizeof(nmap), "raw:%s", host);
    snprintf(pmap, sizeof(pmap), "raw:%s", ranks);
    duva_info_t job[7];
    set_uint32(&job[0], DUVA_JOB_SIZE, (uint32_t) nprocs);
    set_uint32(&job[1], DUVA_UNIV_SIZE, (uint32_t) nprocs);
    set_uint32(&job[2], DUVA_LOCAL_SIZE, (uint32_t) nprocs);
    set_uint32(&job[3], DUVA_NUM_NODES, 1);
    set_text(&job[4], DUVA_NODE_MAP, nmap);
    set_text(&job[5], DUVA_PROC_MAP, pmap);
    set_text(&job[6], DUVA_LOCAL_PEERS, ranks);
    rc = DUVa_server_register_nspace(nspace, nprocs, job, 7, NULL, NULL);
    if (!succeeded(rc)) {
        fprintf(stderr, "launcher: DUVa_server_register_nspace: %s\n", DUVa_Error_string(rc));
        DUVa_server_finalize();
        return 1;
    }

    /* 3. Each process: registered, then started with its environment. */
    duva_proc_t procs[MAX_PROCS];
    int registered = 0;
    int status = 0;
    for (int r = 0; r < nprocs && 0 == status; ++r) {
        memset(&procs[r], 0, sizeof(procs[r]));
        snprintf(procs[r].nspace, sizeof(procs[r].nspace), "%s", nspace);
        procs[r].rank = (duva_rank_t) r;
        rc = DUVa_server_register_client(&procs[r], getuid(), getgid(), NULL, NULL, NULL);
        if (!succeeded(rc)) {
            fprintf(stderr, "launcher: DUVa_server_register_client: %s\n", DUVa_Error_string(rc));
            status = 1;
            break;
        }
        ++registered;
        char **env = env_of(&procs[r]);
        if (NULL == env) {
            fprintf(stderr, "launcher: no environment for rank %d\n", r);
            status = 1;
            break;
        }
        pids[r] = fork();
        if (0 == pids[r]) {
            execvpe(argv[2], argv + 2, env);
            fprintf(stderr, "launcher: %s: %s\n", argv[2], strerror(errno));
            _exit(127);
        }
        free_env(env);
    }

    if (0 != status) {
        /* Those started would wait for the others for ever. */
        for (int r = 0; r < nprocs; ++r) {
            if (0 < pids[r]) {
                kill(pids[r], SIGTERM);
            }
        }
    }

    /* 4. The worst exit status; a process ended by a signal counts as 128
     * plus the signal's number. */
    for (int r = 0; r < nprocs; ++r) {
        int ws = 0;
        if (0 < pids[r] && pids[r] == waitpid(pids[r], &ws, 0)) {
            const int s = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            status = s > status ? s : status;
        }
    }

    /* 5. Tear down in the reverse order. */
    for (int r = 0; r < registered; ++r) {
        DUVa_server_deregister_client(&procs[r], NULL, NULL);
    }
    DUVa_server_deregister_nspace(nspace, NULL, NULL);
    DUVa_server_finalize();
    return status;
}
