/*
 * pubdemo: process 0 of one job publishes two keys, "FOOBAR" (an 8-bit
 * unsigned 1) and "PANDA" (a size, 123456); every other process looks both
 * up, asking the host to hold the lookup until they are published
 * ("duva.wait"), and checks publisher and values. After a fence process 0
 * unpublishes them, and all fence again and finalize.
 *
 * Takes no arguments; every line goes to standard error. Always exits 0.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <duva.h>

/* Splits the job by rank: rank 0 goes through publish_keys and the other ranks through
   lookup_keys, after which the two paths meet in a fence. That fence keeps rank 0 from
   unpublishing before the others have finished their lookups. The helpers print their own failure
   and return -1, so run only has to stop. myproc, filled by DUVa_Init in main, supplies both the
   rank that picks the path and the namespace the publisher is checked against. */
static duva_proc_t myproc;

/* Clears the entire entry, value included, so it must be called before the type and data are set;
   the other order would wipe them. */
static void name_key(duva_info_t *info, const char *key)
{
    memset(info, 0, sizeof(*info));
    snprintf(info->key, sizeof(info->key), "%s", key);
}

/* Step 3: process 0 publishes. 0 or -1 after a failure was reported. */
static int publish_keys(void)
{
    duva_info_t info[2];
    duva_status_t rc;

    fprintf(stderr, "%s:%d publishing two keys\n", myproc.nspace, (int) myproc.rank);
    name_key(&info[0], "FOOBAR");
    /* Type and data member must agree, and lookup_keys expects exactly these types and values. A
       change here needs the same change there. */
    info[0].value.type = DUVA_UINT8;
    info[0].value.data.uint8 = 1;
    name_key(&info[1], "PANDA");
    info[1].value.type = DUVA_SIZE;
    info[1].value.data.size = 123456;
    rc = DUVa_Publish(info, 2);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Publish failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return -1;
    }
    fprintf(stderr, "%s:%d publish complete\n", myproc.nspace, (int) myproc.rank);
    return 0;
}

/* The publisher of one record must be process 0 of this job. */
static int check_publisher(const duva_pdata_t *pd)
{
    /* Looks at the namespace first, because rank 0 exists in other jobs too and proves nothing
       alone. */
    if (0 != strncmp(pd->proc.nspace, myproc.nspace, DUVA_MAX_NSLEN)) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Lookup returned wrong nspace: %s\n",
                myproc.nspace, (int) myproc.rank, pd->proc.nspace);
        return -1;
    }
    if (0 != pd->proc.rank) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Lookup returned wrong rank: %d\n",
                myproc.nspace, (int) myproc.rank, (int) pd->proc.rank);
        return -1;
    }
    return 0;
}

/* Checks one looked-up value against the type and number that publish_keys used. It handles
   DUVA_UINT8 and DUVA_SIZE only: any other type would be read as a size. */
static int check_value(const duva_value_t *v, duva_data_type_t type, uint64_t want)
{
    uint64_t got;
    /* Comes before the data is read, so that the member chosen below is the one the publisher
       filled. */
    if (type != v->type) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Lookup returned wrong type: %d\n",
                myproc.nspace, (int) myproc.rank, (int) v->type);
        return -1;
    }
    /* Both types are widened to 64 bits so that one comparison serves them: the 8-bit 1 and the
       size 123456 are each compared as uint64_t. */
    got = (DUVA_UINT8 == type) ? v->data.uint8 : (uint64_t) v->data.size;
    if (want != got) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Lookup returned wrong value: %d\n",
                myproc.nspace, (int) myproc.rank, (int) got);
        return -1;
    }
    return 0;
}

/* Step 4: every other process looks the keys up. 0 or -1. */
static int lookup_keys(void)
{
    duva_pdata_t pdata[2];
    duva_info_t info;
    duva_status_t rc;
    /* Assumes failure; only the branch in which all four checks pass changes it to 0. */
    int ret = -1;

    fprintf(stderr, "%s:%d looking up key FOOBAR\n", myproc.nspace, (int) myproc.rank);
    /* Zeroed so that the two values can be destructed at the end even if the lookup fails and
       fills nothing in. */
    memset(pdata, 0, sizeof(pdata));
    snprintf(pdata[0].key, sizeof(pdata[0].key), "%s", "FOOBAR");
    snprintf(pdata[1].key, sizeof(pdata[1].key), "%s", "PANDA");
    /* The key goes in first, since name_key would erase a type and number set earlier. */
    name_key(&info, DUVA_WAIT);
    info.value.type = DUVA_INT;
    info.value.data.integer = 0;
    rc = DUVa_Lookup(pdata, 2, &info, 1);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Lookup failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
    } else if (0 == check_publisher(&pdata[0]) && 0 == check_publisher(&pdata[1]) &&
               0 == check_value(&pdata[0].value, DUVA_UINT8, 1) &&
               0 == check_value(&pdata[1].value, DUVA_SIZE, 123456)) {
        fprintf(stderr, "PUBLISH-LOOKUP SUCCEEDED\n");
        ret = 0;
    }
    /* Runs on success and failure alike. The records are on the stack, so only what the values
       hold is released, and there is no free as for a value from DUVa_Get. */
    duva_value_destruct(&pdata[0].value);
    duva_value_destruct(&pdata[1].value);
    return ret;
}

/* Names no processes and passes a count of 0, unlike the size query in run, which builds a
   wildcard proc for the job. */
static int fence(void)
{
    duva_status_t rc = DUVa_Fence(NULL, 0, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Fence failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return -1;
    }
    return 0;
}

/* Steps 2 to 7; returns when the demonstration is over or failed. */
static void run(void)
{
    duva_proc_t proc;
    duva_value_t *val = NULL;
    duva_status_t rc;

    proc = myproc;
    /* The universe size is asked for with the wildcard rank, not with this process's own rank. */
    proc.rank = DUVA_RANK_WILDCARD;
    rc = DUVa_Get(&proc, DUVA_UNIV_SIZE, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Get universe size failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        return;
    }
    fprintf(stderr, "Client %s:%d universe size %d\n", myproc.nspace, (int) myproc.rank,
            (int) val->data.uint32);
    /* Contents first, then the value itself; the size was printed beforehand because val is gone
       after this. */
    duva_value_destruct(val);
    free(val);

    if (0 == myproc.rank) {
        if (0 != publish_keys()) {
            return;
        }
    } else if (0 != lookup_keys()) {
        return;
    }
    /* Reached by rank 0 after publishing and by the others after a successful lookup, so the keys
       remain available until the lookups are over. */
    if (0 != fence()) {
        return;
    }
    if (0 == myproc.rank) {
        /* DUVa_Unpublish gets no count for the keys, so the NULL marks the end of the list: three
           slots for two keys. */
        char *keys[3] = {"FOOBAR", "PANDA", NULL};
        fprintf(stderr, "%s:%d unpublishing two keys\n", myproc.nspace, (int) myproc.rank);
        rc = DUVa_Unpublish(keys, NULL, 0);
        if (DUVA_SUCCESS != rc) {
            fprintf(stderr, "Client ns %s rank %d: DUVa_Unpublish failed: %d\n", myproc.nspace,
                    (int) myproc.rank, rc);
            return;
        }
        fprintf(stderr, "UNPUBLISH SUCCEEDED\n");
    }
    (void) fence();
}

int main(void)
{
    duva_status_t rc = DUVa_Init(&myproc, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "Client ns %s rank %d: DUVa_Init failed: %d\n", myproc.nspace,
                (int) myproc.rank, rc);
        exit(0);
    }
    fprintf(stderr, "Client ns %s rank %d: Running\n", myproc.nspace, (int) myproc.rank);

    /* Returns nothing, because a failed demonstration changes neither the finalizing below nor the
       exit status. */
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
