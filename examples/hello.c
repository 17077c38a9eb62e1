/*
 * hello: the smallest client. Started by a host (for example
 * `duva_host -n 4 -- hello`), each process joins its job, prints its rank
 * and the job's size, and leaves. Started on its own, it runs as a
 * singleton: a job of one process. Exits 1 when it cannot join or leave.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <duva.h>

int main(void)
{
    duva_proc_t me;
    duva_status_t rc = DUVa_Init(&me, NULL, 0);
    /* DUVA_ERR_UNREACH: no server started this process; it runs as a
     * singleton, with job data of its own. */
    if (DUVA_SUCCESS != rc && DUVA_ERR_UNREACH != rc) {
        fprintf(stderr, "hello: DUVa_Init failed: %s\n", DUVa_Error_string(rc));
        return 1;
    }

    /* The job's size is job data: asked of the namespace, not of a rank. */
    duva_proc_t job = me;
    job.rank = DUVA_RANK_WILDCARD;
    duva_value_t *size = NULL;
    rc = DUVa_Get(&job, DUVA_JOB_SIZE, NULL, 0, &size);
    if (DUVA_SUCCESS == rc && DUVA_UINT32 == size->type) {
        printf("Hello from rank %u of %u in job %s\n", me.rank, size->data.uint32, me.nspace);
    } else {
        printf("Hello from rank %u in job %s (job size unknown: %s)\n", me.rank, me.nspace,
               DUVA_SUCCESS == rc ? "not a number" : DUVa_Error_string(rc));
    }
    /* A value DUVa_Get hands back is released with what it holds. */
    if (NULL != size) {
        duva_value_destruct(size);
        free(size);
    }
    fflush(stdout);

    rc = DUVa_Finalize(NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "hello: DUVa_Finalize failed: %s\n", DUVa_Error_string(rc));
        return 1;
    }
    return 0;
}
