/*
 * A client written as an application would write it: C, the installed
 * headers only, linked with the shared library. Each process stores values
 * of the kinds that own memory (a text, bytes, an environment setting, a
 * process record, an array of texts), and after a fence gets every one of
 * them from every process of the job, and all of another process's values
 * at once (an array of infos). Each value is checked and released with
 * duva_value_destruct and free, as the headers tell callers to; a build
 * with the leak checker fails the run when anything is left behind.
 *
 * Prints "rank R released N values" on success; a failure is one line on
 * standard error and exit status 1. Exits 2 when the version macros do not
 * match the library's version text.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <duva.h>

static duva_proc_t me;
static unsigned released;

static int fail(const char *what, const char *key, duva_rank_t rank, duva_status_t rc)
{
    fprintf(stderr, "value_client %u: %s %s of rank %u: %s\n", me.rank, what, key, rank,
            DUVa_Error_string(rc));
    return 1;
}

/* Releases a value DUVa_Get handed back and checks that it was emptied. */
static int release(duva_value_t *val)
{
    duva_value_destruct(val);
    const int emptied = DUVA_UNDEF == val->type && NULL == val->data.ptr;
    free(val);
    ++released;
    return emptied ? 0 : 1;
}

static void text_of(char *buf, size_t size, const char *what, duva_rank_t rank)
{
    snprintf(buf, size, "%s-of-rank-%u", what, rank);
}

static int put_values(void)
{
    char text[64];
    char bytes[100];
    duva_value_t v;
    duva_status_t rc;

    text_of(text, sizeof(text), "text", me.rank);
    memset(&v, 0, sizeof(v));
    v.type = DUVA_STRING;
    v.data.string = text;
    if (DUVA_SUCCESS != (rc = DUVa_Put(DUVA_GLOBAL, "vc.text", &v))) {
        return fail("put", "vc.text", me.rank, rc);
    }

    for (size_t i = 0; i < sizeof(bytes); ++i) {
        bytes[i] = (char) (i + me.rank);
    }
    v.type = DUVA_BYTE_OBJECT;
    v.data.bo.bytes = bytes;
    v.data.bo.size = sizeof(bytes);
    if (DUVA_SUCCESS != (rc = DUVa_Put(DUVA_GLOBAL, "vc.bytes", &v))) {
        return fail("put", "vc.bytes", me.rank, rc);
    }

    char value[64];
    text_of(value, sizeof(value), "envar", me.rank);
    v.type = DUVA_ENVAR;
    v.data.envar.envar = "VC_PATH";
    v.data.envar.value = value;
    v.data.envar.separator = ':';
    if (DUVA_SUCCESS != (rc = DUVa_Put(DUVA_GLOBAL, "vc.envar", &v))) {
        return fail("put", "vc.envar", me.rank, rc);
    }

    duva_proc_t proc = me;
    v.type = DUVA_PROC;
    v.data.proc = &proc;
    if (DUVA_SUCCESS != (rc = DUVa_Put(DUVA_GLOBAL, "vc.proc", &v))) {
        return fail("put", "vc.proc", me.rank, rc);
    }

    char first[64];
    char second[64];
    text_of(first, sizeof(first), "first", me.rank);
    text_of(second, sizeof(second), "second", me.rank);
    char *texts[] = {first, second};
    duva_data_array_t array = {DUVA_STRING, 2, texts};
    v.type = DUVA_DATA_ARRAY;
    v.data.darray = &array;
    if (DUVA_SUCCESS != (rc = DUVa_Put(DUVA_GLOBAL, "vc.array", &v))) {
        return fail("put", "vc.array", me.rank, rc);
    }
    return 0;
}

/* The value of key for rank, checked against what that rank put. */
static int check_key(duva_rank_t rank, const char *key)
{
    duva_proc_t proc = me;
    proc.rank = rank;
    duva_value_t *val = NULL;
    duva_status_t rc = DUVa_Get(&proc, key, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        return fail("get", key, rank, rc);
    }
    char want[64];
    int ok = 0;
    if (0 == strcmp(key, "vc.text")) {
        text_of(want, sizeof(want), "text", rank);
        ok = DUVA_STRING == val->type && 0 == strcmp(want, val->data.string);
    } else if (0 == strcmp(key, "vc.bytes")) {
        ok = DUVA_BYTE_OBJECT == val->type && 100 == val->data.bo.size;
        for (size_t i = 0; ok && i < val->data.bo.size; ++i) {
            ok = (char) (i + rank) == val->data.bo.bytes[i];
        }
    } else if (0 == strcmp(key, "vc.envar")) {
        text_of(want, sizeof(want), "envar", rank);
        ok = DUVA_ENVAR == val->type && 0 == strcmp("VC_PATH", val->data.envar.envar) &&
             0 == strcmp(want, val->data.envar.value) && ':' == val->data.envar.separator;
    } else if (0 == strcmp(key, "vc.proc")) {
        ok = DUVA_PROC == val->type && NULL != val->data.proc &&
             0 == strcmp(me.nspace, val->data.proc->nspace) && rank == val->data.proc->rank;
    } else if (0 == strcmp(key, "vc.array")) {
        const duva_data_array_t *a = val->data.darray;
        char want2[64];
        text_of(want, sizeof(want), "first", rank);
        text_of(want2, sizeof(want2), "second", rank);
        ok = DUVA_DATA_ARRAY == val->type && NULL != a && DUVA_STRING == a->type && 2 == a->size &&
             0 == strcmp(want, ((char **) a->array)[0]) &&
             0 == strcmp(want2, ((char **) a->array)[1]);
    }
    if (0 != release(val) || !ok) {
        fprintf(stderr, "value_client %u: %s of rank %u is not what was put, or not emptied\n",
                me.rank, key, rank);
        return 1;
    }
    return 0;
}

/* Every value of rank at once: an array of infos, released as one value. */
static int check_all(duva_rank_t rank)
{
    duva_proc_t proc = me;
    proc.rank = rank;
    duva_value_t *val = NULL;
    duva_status_t rc = DUVa_Get(&proc, NULL, NULL, 0, &val);
    if (DUVA_SUCCESS != rc) {
        return fail("get", "(every key)", rank, rc);
    }
    size_t found = 0;
    if (DUVA_DATA_ARRAY == val->type && NULL != val->data.darray &&
        DUVA_INFO == val->data.darray->type) {
        const duva_info_t *infos = val->data.darray->array;
        for (size_t i = 0; i < val->data.darray->size; ++i) {
            found += (0 == strncmp(infos[i].key, "vc.", 3));
        }
    }
    if (0 != release(val) || 5 != found) {
        fprintf(stderr, "value_client %u: every key of rank %u: %zu of 5 found\n", me.rank, rank,
                found);
        return 1;
    }
    return 0;
}

static int version_matches(void)
{
    char want[64];
    snprintf(want, sizeof(want), " %d.%d.%d", DUVA_VERSION_MAJOR, DUVA_VERSION_MINOR,
             DUVA_VERSION_RELEASE);
    char std[64];
    snprintf(std, sizeof(std), "(DUVa Standard: %d.%d)", DUVA_STD_VERSION_MAJOR,
             DUVA_STD_VERSION_MINOR);
    const char *text = DUVa_Get_version();
    return NULL != strstr(text, want) && NULL != strstr(text, std);
}

int main(void)
{
    if (!version_matches()) {
        fprintf(stderr, "value_client: the version macros disagree with \"%s\"\n",
                DUVa_Get_version());
        return 2;
    }
    duva_status_t rc = DUVa_Init(&me, NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "value_client: DUVa_Init: %s\n", DUVa_Error_string(rc));
        return 1;
    }
    duva_proc_t job = me;
    job.rank = DUVA_RANK_WILDCARD;
    duva_value_t *size = NULL;
    int failed = put_values();
    if (0 == failed && DUVA_SUCCESS != (rc = DUVa_Commit())) {
        failed = fail("commit", "", me.rank, rc);
    }
    if (0 == failed && DUVA_SUCCESS != (rc = DUVa_Fence(NULL, 0, NULL, 0))) {
        failed = fail("fence", "", me.rank, rc);
    }
    if (0 == failed && DUVA_SUCCESS != (rc = DUVa_Get(&job, "duva.job.size", NULL, 0, &size))) {
        failed = fail("get", "duva.job.size", DUVA_RANK_WILDCARD, rc);
    }
    const duva_rank_t nprocs = (0 == failed) ? size->data.uint32 : 0;
    if (NULL != size) {
        failed |= release(size);
    }
    static const char *const keys[] = {"vc.text", "vc.bytes", "vc.envar", "vc.proc", "vc.array"};
    for (duva_rank_t r = 0; 0 == failed && r < nprocs; ++r) {
        for (size_t k = 0; 0 == failed && k < sizeof(keys) / sizeof(keys[0]); ++k) {
            failed = check_key(r, keys[k]);
        }
        if (0 == failed && r != me.rank) {
            failed = check_all(r);
        }
    }
    if (0 == failed) {
        printf("rank %u released %u values\n", me.rank, released);
    }
    rc = DUVa_Finalize(NULL, 0);
    if (DUVA_SUCCESS != rc) {
        fprintf(stderr, "value_client %u: DUVa_Finalize: %s\n", me.rank, DUVa_Error_string(rc));
        failed = 1;
    }
    return failed ? 1 : 0;
}
