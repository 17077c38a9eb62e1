/*
 * The "hash" data-store module: everything a process knows, in memory,
 * organised by namespace.
 *
 * One job record per namespace holds three per-rank tables (util/hash.h):
 * internal_data (scope internal: job-level data under the wildcard rank,
 * what the server or host provided per rank, and copies of this process's
 * own puts), remote_data (scope remote and global, and other processes'
 * data from fences and direct requests) and local_data (scope local and
 * global); and lists of job-level key-values, application records and node
 * records, and a reference to its session. The component record carries
 * the process-wide lists of session and job records.
 *
 * Ownership: every record is an object created with one reference; the
 * lists own one reference to each element. An application record holds a
 * reference to its job; a job record holds a reference to its session and
 * to its namespace record.
 *
 * Threading: the records are used on the progress thread only (and by the
 * component's open and close). No locks.
 */
#ifndef DUVA_MCA_GDS_HASH_GDS_HASH_H
#define DUVA_MCA_GDS_HASH_GDS_HASH_H

#include <stdbool.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_hash_table.h"
#include "class/duva_list.h"
#include "include/duva_globals.h"
#include "include/duva_status.h"
#include "mca/gds/base/base.h"
#include "mca/gds/gds.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One session. */
typedef struct duva_session_t {
    duva_list_item_t super;
    uint32_t session_id;      /* UINT32_MAX until known */
    duva_list_t session_info; /* duva_kval_t */
    duva_list_t nodes;        /* duva_nodeinfo_t */
} duva_session_t;
DUVA_CLASS_DECLARATION(duva_session_t);

/* One node. */
typedef struct duva_nodeinfo_t {
    duva_list_item_t super;
    uint32_t nodeid;       /* UINT32_MAX until known */
    char *hostname;        /* owned, or NULL */
    char **aliases;        /* owned string array, or NULL */
    duva_list_t node_info; /* duva_kval_t */
} duva_nodeinfo_t;
DUVA_CLASS_DECLARATION(duva_nodeinfo_t);

/* The data of one namespace. */
typedef struct duva_job_t {
    duva_list_item_t super;
    char *nspace;                    /* owned */
    duva_namespace_t *nspace_record; /* reference */
    duva_list_t job_info;            /* duva_kval_t */
    duva_hash_table_t internal_data;
    duva_hash_table_t remote_data;
    duva_hash_table_t local_data;
    bool global_data_added;
    duva_list_t apps;        /* duva_apptrkr_t */
    duva_list_t nodes;       /* duva_nodeinfo_t */
    duva_session_t *session; /* reference, or NULL */
} duva_job_t;
DUVA_CLASS_DECLARATION(duva_job_t);

/* One application of a job. */
typedef struct duva_apptrkr_t {
    duva_list_item_t super;
    uint32_t appnum;
    duva_list_t app_info; /* duva_kval_t */
    duva_list_t nodes;    /* duva_nodeinfo_t */
    duva_job_t *job;      /* reference, or NULL */
} duva_apptrkr_t;
DUVA_CLASS_DECLARATION(duva_apptrkr_t);

/* The component record: the generic record, the priority, then the
 * process-wide lists, constructed by the component's open. */
typedef struct duva_gds_hash_component_t {
    duva_mca_base_component_t base;
    int32_t priority;
    duva_list_t mysessions; /* duva_session_t */
    duva_list_t myjobs;     /* duva_job_t */
} duva_gds_hash_component_t;

/* The component's record, defined in gds_hash_component.cc. */
DUVA_MCA_COMPONENT_EXPORT extern duva_gds_hash_component_t mca_gds_hash_component;
extern duva_gds_base_module_t duva_hash_module;

/* ---- Records ---- */

/* The job record of nspace (borrowed: the job list keeps it). With create,
 * one is made when absent, with the namespace record of that name from
 * duva_globals.nspaces (created and appended when absent). NULL when absent
 * and not created, or when memory runs out. */
duva_job_t *duva_gds_hash_get_tracker(const char *nspace, bool create) DUVA_NOEXCEPT;

/* Whether two host names are equal. */
bool duva_gds_hash_check_hostname(const char *h1, const char *h2) DUVA_NOEXCEPT;

/* Whether two node records name the same node: equal set ids, else equal
 * host names, else a host name or alias of one among the other's. */
bool duva_gds_hash_check_node(duva_nodeinfo_t *n1, duva_nodeinfo_t *n2) DUVA_NOEXCEPT;

/* The node of a list that carries hostname: a host-name match anywhere in
 * the list wins over an alias match. NULL for none or a NULL name. */
duva_nodeinfo_t *duva_gds_hash_check_nodename(duva_list_t *nodes,
                                              const char *hostname) DUVA_NOEXCEPT;

/* Whether key is one of the node-level keys. */
bool duva_gds_hash_check_node_key(const char *key) DUVA_NOEXCEPT;

/* Whether key is one of the application-level keys. */
bool duva_gds_hash_check_app_key(const char *key) DUVA_NOEXCEPT;

/* Releases a job's application records (each holds a reference to the job)
 * and then the caller's reference to the job, so that a job that left the
 * job list is freed. */
void duva_gds_hash_release_job(duva_job_t *job) DUVA_NOEXCEPT;

/* ---- Nested arrays ---- */

/* Each files one nested array (a DUVA_DATA_ARRAY of DUVA_INFO; anything
 * else is DUVA_ERR_TYPE_MISMATCH) under the right record; see gds_hash_arrays.cc for the
 * matching, merging and failure rules of each. */
DUVA_NODISCARD duva_status_t duva_gds_hash_process_node_array(duva_value_t *val,
                                                              duva_list_t *nodes) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_gds_hash_process_app_array(duva_value_t *val,
                                                             duva_job_t *job) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_gds_hash_process_session_array(duva_value_t *val,
                                                                 duva_job_t *job) DUVA_NOEXCEPT;
/* A job array; parsed maps are left in *procs and *nodes (string arrays the
 * caller frees), and the ingestion flags below are read and set in *flags. */
DUVA_NODISCARD duva_status_t duva_gds_hash_process_job_array(duva_info_t *info, duva_job_t *job,
                                                             uint32_t *flags, char ***procs,
                                                             char ***nodes) DUVA_NOEXCEPT;

/* ---- Job-data ingestion and the job-info payload ---- */

/* The module's cache_job_info slot: files the job data a host registered
 * for ns (see gds_hash_cache.cc). 0 or the first failure; what was filed
 * before a failure stays. */
DUVA_NODISCARD duva_status_t duva_gds_hash_cache_job_info(duva_namespace_t *ns, duva_info_t info[],
                                                          size_t ninfo,
                                                          duva_list_t *gdata) DUVA_NOEXCEPT;

/* The register_job_info slot: appends the job-info payload of the peer's
 * namespace to reply (see gds_hash_jobinfo.cc). On failure the reply is
 * left as it was given, so that a server can still answer the request on
 * its tag with that (empty) reply, which the requester takes as a failed
 * start-up. */
DUVA_NODISCARD duva_status_t duva_gds_hash_register_job_info(duva_peer_t *peer,
                                                             duva_buffer_t *reply) DUVA_NOEXCEPT;

/* The store_job_info slot: files the payload items that follow the
 * namespace text in buf. 0 when buf was read to its end. */
DUVA_NODISCARD duva_status_t duva_gds_hash_store_job_info(const char *nspace,
                                                          duva_buffer_t *buf) DUVA_NOEXCEPT;

/* The ingestion flags of one hash_cache_job_info call. */
#define DUVA_GDS_HASH_PROC_DATA 0x01u /* "duva.pdata" seen: no per-process node keys */
#define DUVA_GDS_HASH_JOB_SIZE 0x02u  /* job size known */
#define DUVA_GDS_HASH_MAX_SIZE 0x04u  /* "duva.max.size" given */
#define DUVA_GDS_HASH_NUM_NODES 0x08u /* "duva.num.nodes" given */
#define DUVA_GDS_HASH_PROC_MAP 0x10u  /* a process map was parsed */
#define DUVA_GDS_HASH_NODE_MAP 0x20u  /* a node map was parsed */

/* Expands a parsed node map (host names) and process map (one
 * comma-separated rank list per node, same order) into the derived node
 * and per-process keys of job, leaving out what flags say is known. DUVA_ERR_BAD_PARAM
 * when the two differ in length or a rank is not a decimal number. */
DUVA_NODISCARD duva_status_t duva_gds_hash_store_map(duva_job_t *job, char **nodes, char **ppn,
                                                     uint32_t flags) DUVA_NOEXCEPT;

/* An unsigned 32-bit number from any numeric value (8 and 16 bit types
 * extended by their signedness, wider ones cut to their low 32 bits,
 * floating point toward zero); DUVA_ERR_BAD_PARAM (reported) for other types. */
DUVA_NODISCARD duva_status_t duva_gds_hash_uint32_of(const duva_value_t *val,
                                                     uint32_t *out) DUVA_NOEXCEPT;

/* Replaces a string value longer than the compression threshold by its
 * compressed form (DUVA_COMPRESSED_STRING) when the compression module
 * takes it. DUVA_ERR_NOMEM when a compression yields no bytes. */
DUVA_NODISCARD duva_status_t duva_gds_hash_compress_value(duva_value_t *val) DUVA_NOEXCEPT;

/* ---- Fetching ---- */

DUVA_NODISCARD duva_status_t duva_gds_hash_fetch(const duva_proc_t *proc, duva_scope_t scope,
                                                 bool copy, const char *key,
                                                 duva_info_t qualifiers[], size_t nqual,
                                                 duva_list_t *kvs) DUVA_NOEXCEPT;

DUVA_NODISCARD duva_status_t duva_gds_hash_fetch_nodeinfo(const char *key, duva_job_t *job,
                                                          duva_list_t *nodes, duva_info_t info[],
                                                          size_t ninfo,
                                                          duva_list_t *kvs) DUVA_NOEXCEPT;

DUVA_NODISCARD duva_status_t duva_gds_hash_fetch_appinfo(const char *key, duva_job_t *job,
                                                         duva_list_t *apps, duva_info_t info[],
                                                         size_t ninfo,
                                                         duva_list_t *kvs) DUVA_NOEXCEPT;

/* Whether duva_gds_hash_fetch would find key (non-NULL) for proc: its status
 * for the same arguments, without the copies of what it finds wherever the
 * per-rank tables answer (node, application, session and job-list keys are
 * still looked up as the fetch does). Progress thread only. */
DUVA_NODISCARD duva_status_t duva_gds_hash_exists(const duva_proc_t *proc, duva_scope_t scope,
                                                  const char *key, duva_info_t qualifiers[],
                                                  size_t nqual) DUVA_NOEXCEPT;

/* duva_gds_hash_fetch, except that what a per-rank table holds for a
 * fetch of all of a rank's keys, or of one key of a named rank, is listed
 * as borrowed key-values (duva_gds_hash_borrowed_kval_t) pointing at the
 * stored key and value instead of copies: kvs must be released before the
 * store changes, and nothing in it may be changed or taken out. Progress
 * thread only. */
DUVA_NODISCARD duva_status_t duva_gds_hash_fetch_borrowed(const duva_proc_t *proc,
                                                          duva_scope_t scope, const char *key,
                                                          duva_info_t qualifiers[], size_t nqual,
                                                          duva_list_t *kvs) DUVA_NOEXCEPT;

/* Modes of duva_gds_hash_dohash without a key. */
#define DUVA_GDS_DOHASH_ALL 0     /* every key not yet in the results */
#define DUVA_GDS_DOHASH_NO_DUVA 1 /* as ALL, leaving out keys that begin with "duva" */
#define DUVA_GDS_DOHASH_WHOLE 2   /* the whole info array as one key-less key-value */

/* Appends what one per-rank table holds for rank (key, or all) to kvs.
 * DUVA_ERR_PROC_ENTRY_NOT_FOUND for a rank without data, DUVA_ERR_NOT_FOUND for a missing key or a
 * result that is not an info array, DUVA_ERR_NOMEM when memory runs out. */
DUVA_NODISCARD duva_status_t duva_gds_hash_dohash(duva_hash_table_t *ht, const char *key,
                                                  duva_rank_t rank, int mode,
                                                  duva_list_t *kvs) DUVA_NOEXCEPT;

/* A key-value whose value and key share the record's allocation; released
 * like any key-value. */
typedef struct duva_gds_hash_packed_kval_t {
    duva_kval_t super;
} duva_gds_hash_packed_kval_t;
DUVA_CLASS_DECLARATION(duva_gds_hash_packed_kval_t);

/* A key-value whose key and value are another's, which it neither owns
 * nor frees. */
typedef struct duva_gds_hash_borrowed_kval_t {
    duva_kval_t super;
} duva_gds_hash_borrowed_kval_t;
DUVA_CLASS_DECLARATION(duva_gds_hash_borrowed_kval_t);

/* A new key-value holding a copy of key and of val (NULL when memory runs
 * out or the copy fails). Its key and value are separate allocations, so a
 * receiver may take them out; fetch results are made so. */
duva_kval_t *duva_gds_hash_kval_copy(const char *key, const duva_value_t *val) DUVA_NOEXCEPT;

/* The same for a key-value the module keeps in its records, in one
 * allocation (a duva_gds_hash_packed_kval_t): the value's contents may be
 * rewritten and the value or key replaced by a separate allocation, but
 * neither may be taken out and freed apart from the key-value. */
duva_kval_t *duva_gds_hash_kval_stored(const char *key, const duva_value_t *val) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_GDS_HASH_GDS_HASH_H */
