/*
 * Job-level data ingestion: the flat info array a host registers for a
 * namespace, sorted into the job record (job-wide and per-process values),
 * its node and application records, the session list and the nested arrays;
 * and the expansion of a node map and a process map into the derived node
 * and per-process keys.
 *
 * Everything runs on the progress thread; no locks.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "duva_attributes.h"
#include "mca/gds/hash/gds_hash.h"
#include "mca/gds/hash/gds_hash_internal.h"
#include "mca/pcompress/pcompress.h"
#include "mca/pmdl/pmdl.h"
#include "mca/preg/preg.h"
#include "util/argv.h"
#include "util/hash.h"

using namespace duva::gds_hash;

namespace duva::gds_hash
{
// Defined with the nested arrays.
const char *map_text(const duva_value_t &v);
void job_effects(duva_namespace_t *ns, const duva_info_t &info, uint32_t *flags,
                 bool first_size_wins);
} // namespace duva::gds_hash

namespace
{

// A string array freed at the end of the scope.
struct Argv {
    ~Argv() { duva_argv_free(argv); }
    char **argv = nullptr;
};

// The per-process key-values of one registration: a key-value equal to the
// one stored last under the same key for another process (the application
// number, the host name) is stored as that same key-value, held by the
// records of both processes; a number that counts up with the rank as the
// last one of its key does (a process's rank in its application or on its
// node) is stored as one rank-relative key-value held by the records of
// the run of processes it fits. Stored key-values are never changed in
// place.
class SharedValues
{
  public:
    SharedValues() = default;
    SharedValues(const SharedValues &) = delete;
    SharedValues &operator=(const SharedValues &) = delete;
    ~SharedValues()
    {
        for (size_t i = 0; i < n_; ++i) {
            DUVA_RELEASE(last_[i].kv);
        }
    }

    // kv for rank, or a key-value stored before that holds the same for
    // rank; the caller's reference to kv moves to the one returned.
    duva_kval_t *share(duva_kval_t *kv, duva_rank_t rank)
    {
        for (size_t i = 0; i < n_; ++i) {
            Last &last = last_[i];
            if (0 != strcmp(last.kv->key, kv->key)) {
                continue;
            }
            if (duva_hash_holds_at(last.kv, rank, kv->value)) {
                DUVA_RETAIN(last.kv);
                DUVA_RELEASE(kv);
                return last.kv;
            }
            // A number one past the last one's, rank for rank: from here on
            // one rank-relative key-value holds it.
            duva_kval_t *rel =
                duva_hash_is_relative(last.kv) ? nullptr : duva_hash_relative_kval(kv, rank);
            if (nullptr != rel && duva_hash_holds_at(rel, last.rank, last.kv->value)) {
                DUVA_RELEASE(kv);
                kv = rel;
            } else if (nullptr != rel) {
                DUVA_RELEASE(rel);
            }
            DUVA_RELEASE(last.kv);
            DUVA_RETAIN(kv);
            last.kv = kv;
            last.rank = rank;
            return kv;
        }
        if (n_ < kKeys) {
            DUVA_RETAIN(kv);
            last_[n_++] = Last{kv, rank};
        }
        return kv;
    }

  private:
    struct Last {
        duva_kval_t *kv;
        duva_rank_t rank;
    };
    static constexpr size_t kKeys = 16;
    Last last_[kKeys] = {};
    size_t n_ = 0;
};

// Stores a new key-value holding a copy of the datum under rank, or an
// equal one shared stored before when shared is given.
duva_status_t store_datum(duva_hash_table_t *ht, duva_rank_t rank, const char *key,
                          const void *data, duva_data_type_t type, SharedValues *shared = nullptr)
{
    duva_value_t v;
    memset(&v, 0, sizeof(v));
    duva_value_load(&v, data, type);
    duva_kval_t *kv = duva_gds_hash_kval_stored(key, &v);
    duva_value_destruct(&v);
    if (nullptr == kv) {
        return DUVA_ERR_NOMEM;
    }
    if (nullptr != shared) {
        kv = shared->share(kv, rank);
    }
    duva_status_t rc = duva_hash_store(ht, rank, kv);
    DUVA_RELEASE(kv);
    return rc;
}

// Replaces key in a node's list with a new key-value holding the datum.
duva_status_t node_datum(duva_nodeinfo_t *nd, const char *key, const void *data,
                         duva_data_type_t type)
{
    duva_value_t v;
    memset(&v, 0, sizeof(v));
    duva_value_load(&v, data, type);
    duva_kval_t *kv = duva_gds_hash_kval_stored(key, &v);
    duva_value_destruct(&v);
    if (nullptr == kv) {
        return DUVA_ERR_NOMEM;
    }
    replace_kval(&nd->node_info, kv);
    return DUVA_SUCCESS;
}

// A rank written as a decimal number that fits a rank; false for anything
// else (an empty text, a sign, trailing characters).
bool parse_rank(const char *text, duva_rank_t *rank)
{
    if (nullptr == text || '\0' == text[0] || '0' > text[0] || '9' < text[0]) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (0 != errno || '\0' != *end || v > UINT32_MAX) {
        return false;
    }
    *rank = static_cast<duva_rank_t>(v);
    return true;
}

// A new key-value (key copied, value transferred) whose long string value
// is compressed.
duva_status_t make_kval(const duva_info_t &info, duva_kval_t **out)
{
    *out = duva_gds_hash_kval_stored(info.key, &info.value);
    if (nullptr == *out) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = duva_gds_hash_compress_value((*out)->value);
    if (DUVA_SUCCESS != rc) {
        DUVA_RELEASE(*out);
        *out = nullptr;
    }
    return rc;
}

// The node record of this server's own host in the job, made when absent.
duva_nodeinfo_t *own_node(duva_job_t *job)
{
    duva_nodeinfo_t *nd = duva_gds_hash_check_nodename(&job->nodes, duva_globals.hostname);
    if (nullptr != nd) {
        return nd;
    }
    nd = DUVA_NEW(duva_nodeinfo_t);
    if (nullptr == nd) {
        return nullptr;
    }
    if (nullptr != duva_globals.hostname) {
        nd->hostname = strdup(duva_globals.hostname);
        if (nullptr == nd->hostname) {
            DUVA_RELEASE(nd);
            return nullptr;
        }
    }
    duva_list_append(&job->nodes, &nd->super);
    return nd;
}

// Whether rank of the job's namespace names this process.
bool is_me(duva_job_t *job, duva_rank_t rank)
{
    return rank == duva_globals.myid.rank &&
           0 == strncmp(job->nspace, duva_globals.myid.nspace, DUVA_MAX_NSLEN);
}

// "duva.pdata": the key-values of one process, the first element naming it.
duva_status_t cache_proc_data(duva_job_t *job, const duva_value_t &val, SharedValues *shared)
{
    duva_info_t *info;
    size_t n;
    if (DUVA_SUCCESS != info_array(&val, &info, &n) || 0 == n ||
        !duva_key_is(info[0].key, DUVA_RANK) || DUVA_PROC_RANK != info[0].value.type) {
        DUVA_ERROR_LOG(DUVA_ERR_TYPE_MISMATCH);
        return DUVA_ERR_TYPE_MISMATCH;
    }
    const duva_rank_t rank = info[0].value.data.rank;
    bool appnum_seen = false;
    for (size_t i = 1; i < n; ++i) {
        duva_kval_t *kv = nullptr;
        duva_status_t rc = make_kval(info[i], &kv);
        if (DUVA_SUCCESS != rc) {
            DUVA_ERROR_LOG(rc);
            return rc;
        }
        duva_output_verbose(2, duva_gds_base_output,
                            "[%s:%d] gds:hash:cache_job_info proc data for [%s:%u]: key %s",
                            duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank),
                            job->nspace, rank, kv->key);
        kv = shared->share(kv, rank);
        rc = duva_hash_store(&job->internal_data, rank, kv);
        DUVA_RELEASE(kv);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
        if (duva_key_is(info[i].key, DUVA_APPNUM)) {
            appnum_seen = true;
            uint32_t appnum = 0;
            if (DUVA_SUCCESS != duva_gds_hash_uint32_of(&info[i].value, &appnum)) {
                continue; // stored as given; it names no application number
            }
            (void) duva_pmdl.setup_client(job->nspace_record, rank, appnum);
            // Only this process's own entry (same namespace and rank) sets
            // its application number: in a server every job is cached here.
            if (is_me(job, rank)) {
                duva_globals.appnum = appnum;
            }
        }
    }
    if (!appnum_seen) {
        const uint32_t zero = 0;
        duva_status_t rc =
            store_datum(&job->internal_data, rank, DUVA_APPNUM, &zero, DUVA_UINT32, shared);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
        (void) duva_pmdl.setup_client(job->nspace_record, rank, 0);
    }
    return DUVA_SUCCESS;
}

duva_status_t cache_session_id(duva_job_t *job, const duva_value_t &val)
{
    uint32_t sid = 0;
    duva_status_t rc = duva_gds_hash_uint32_of(&val, &sid);
    if (DUVA_SUCCESS != rc) {
        return rc; // reported by the conversion
    }
    duva_session_t *session = nullptr;
    duva_session_t *s;
    DUVA_LIST_FOREACH(s, &mca_gds_hash_component.mysessions, duva_session_t)
    {
        if (s->session_id == sid) {
            session = s;
            break;
        }
    }
    if (nullptr == session) {
        session = DUVA_NEW(duva_session_t);
        if (nullptr == session) {
            return DUVA_ERR_NOMEM;
        }
        session->session_id = sid;
        duva_list_append(&mca_gds_hash_component.mysessions, &session->super);
    }
    if (nullptr == job->session) {
        DUVA_RETAIN(session);
        job->session = session;
    }
    return DUVA_SUCCESS;
}

// A node map or a process map at top level.
duva_status_t cache_map(const duva_info_t &info, uint32_t *flags, char ***nodes, char ***procs)
{
    const bool pmap = duva_key_is(info.key, DUVA_PROC_MAP);
    const uint32_t bit = pmap ? DUVA_GDS_HASH_PROC_MAP : DUVA_GDS_HASH_NODE_MAP;
    if (0 != (*flags & bit)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    const char *text = map_text(info.value);
    if (nullptr == text) {
        DUVA_ERROR_LOG(DUVA_ERR_TYPE_MISMATCH);
        return DUVA_ERR_TYPE_MISMATCH;
    }
    duva_status_t rc =
        pmap ? duva_preg.parse_procs(text, procs) : duva_preg.parse_nodes(text, nodes);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    *flags |= bit;
    return DUVA_SUCCESS;
}

duva_status_t cache_app_key(duva_job_t *job, const duva_info_t &info)
{
    if (duva_list_is_empty(&job->apps)) {
        auto *app = DUVA_NEW(duva_apptrkr_t);
        if (nullptr == app) {
            return DUVA_ERR_NOMEM;
        }
        duva_list_append(&job->apps, &app->super);
    } else if (1 < duva_list_get_size(&job->apps)) {
        // Which of several applications the key belongs to is unknown.
        return DUVA_ERR_BAD_PARAM;
    }
    auto *app = reinterpret_cast<duva_apptrkr_t *>(duva_list_get_first(&job->apps));
    duva_kval_t *kv = duva_gds_hash_kval_stored(info.key, &info.value);
    if (nullptr == kv) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    replace_kval(&app->app_info, kv);
    return DUVA_SUCCESS;
}

duva_status_t cache_node_key(duva_job_t *job, const duva_info_t &info)
{
    duva_nodeinfo_t *nd = own_node(job);
    duva_kval_t *kv = (nullptr == nd) ? nullptr : duva_gds_hash_kval_stored(info.key, &info.value);
    if (nullptr == kv) {
        DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    replace_kval(&nd->node_info, kv);
    return DUVA_SUCCESS;
}

// Any other key: job-wide, with its side effects.
duva_status_t cache_job_key(duva_job_t *job, duva_namespace_t *ns, const duva_info_t &info,
                            uint32_t *flags)
{
    duva_kval_t *kv = nullptr;
    duva_status_t rc = make_kval(info, &kv);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    rc = duva_hash_store(&job->internal_data, DUVA_RANK_WILDCARD, kv);
    DUVA_RELEASE(kv);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    if (duva_key_is(info.key, DUVA_NUM_NODES)) {
        *flags |= DUVA_GDS_HASH_NUM_NODES;
    } else if (duva_key_is(info.key, DUVA_MAX_PROCS)) {
        *flags |= DUVA_GDS_HASH_MAX_SIZE;
    } else {
        job_effects(ns, info, flags, false);
    }
    return DUVA_SUCCESS;
}

duva_status_t cache_entry(duva_job_t *job, duva_namespace_t *ns, duva_info_t &info, uint32_t *flags,
                          char ***nodes, char ***procs, SharedValues *shared)
{
    const char *key = info.key;
    duva_status_t rc;
    if (duva_key_is(key, DUVA_SESSION_ID)) {
        return cache_session_id(job, info.value);
    }
    if (duva_key_is(key, DUVA_SESSION_INFO_ARRAY) || duva_key_is(key, DUVA_JOB_INFO_ARRAY) ||
        duva_key_is(key, DUVA_APP_INFO_ARRAY) || duva_key_is(key, DUVA_NODE_INFO_ARRAY)) {
        if (duva_key_is(key, DUVA_SESSION_INFO_ARRAY)) {
            rc = duva_gds_hash_process_session_array(&info.value, job);
        } else if (duva_key_is(key, DUVA_JOB_INFO_ARRAY)) {
            rc = duva_gds_hash_process_job_array(&info, job, flags, procs, nodes);
        } else if (duva_key_is(key, DUVA_APP_INFO_ARRAY)) {
            rc = duva_gds_hash_process_app_array(&info.value, job);
        } else {
            rc = duva_gds_hash_process_node_array(&info.value, &job->nodes);
        }
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
        }
        return rc;
    }
    if (duva_key_is(key, DUVA_NODE_MAP) || duva_key_is(key, DUVA_PROC_MAP)) {
        return cache_map(info, flags, nodes, procs);
    }
    if (duva_key_is(key, DUVA_PROC_DATA)) {
        *flags |= DUVA_GDS_HASH_PROC_DATA;
        return cache_proc_data(job, info.value, shared);
    }
    if (is_model_key(key)) {
        (void) duva_pmdl.setup_nspace(ns, &info);
        return DUVA_SUCCESS;
    }
    if (duva_gds_hash_check_node_key(key)) {
        return cache_node_key(job, info);
    }
    if (duva_gds_hash_check_app_key(key)) {
        return cache_app_key(job, info);
    }
    return cache_job_key(job, ns, info, flags);
}

// Copies the server's global key-values into the job once. A failed copy
// ends the call (*stop); a failed store ends only the copying.
duva_status_t add_global_data(duva_job_t *job, duva_list_t *gdata, bool *stop)
{
    *stop = false;
    if (job->global_data_added) {
        return DUVA_SUCCESS;
    }
    duva_status_t rc = DUVA_SUCCESS;
    // Only a server has node-wide data, and only once its records exist.
    if (nullptr != gdata && nullptr != gdata->super.obj_class) {
        duva_kval_t *g;
        DUVA_LIST_FOREACH(g, gdata, duva_kval_t)
        {
            duva_kval_t *kv = duva_gds_hash_kval_stored(g->key, g->value);
            if (nullptr == kv) {
                DUVA_ERROR_LOG(DUVA_ERR_NOMEM);
                *stop = true;
                return DUVA_ERR_NOMEM;
            }
            rc = duva_hash_store(&job->internal_data, DUVA_RANK_WILDCARD, kv);
            DUVA_RELEASE(kv);
            if (DUVA_SUCCESS != rc) {
                DUVA_REPORT(rc);
                break;
            }
        }
    }
    job->global_data_added = true;
    return rc;
}

// A failure of the map's storing, reported once.
duva_status_t map_failure(duva_status_t rc)
{
    DUVA_REPORT(rc);
    return rc;
}

// The node of the given name, added to the job's nodes when it is new.
duva_status_t map_node(duva_job_t *job, uint32_t nodeid, const char *name, duva_nodeinfo_t **out)
{
    duva_nodeinfo_t *nd = duva_gds_hash_check_nodename(&job->nodes, name);
    if (nullptr == nd) {
        nd = DUVA_NEW(duva_nodeinfo_t);
        if (nullptr == nd) {
            return DUVA_ERR_NOMEM;
        }
        nd->hostname = strdup(name);
        if (nullptr == nd->hostname) {
            DUVA_RELEASE(nd);
            return DUVA_ERR_NOMEM;
        }
        nd->nodeid = nodeid;
        duva_list_append(&job->nodes, &nd->super);
    }
    *out = nd;
    return DUVA_SUCCESS;
}

// The per-process keys of the process of rank r, the n-th on its node.
duva_status_t store_map_rank(duva_job_t *job, duva_rank_t r, uint32_t nodeid, uint32_t n,
                             const char *node, uint32_t flags, SharedValues *shared)
{
    const uint16_t pos = static_cast<uint16_t>(n);
    struct Item {
        const char *key;
        const void *data;
        duva_data_type_t type;
    };
    const Item items[] = {{DUVA_HOSTNAME, node, DUVA_STRING},
                          {DUVA_NODEID, &nodeid, DUVA_UINT32},
                          {DUVA_LOCAL_RANK, &pos, DUVA_UINT16},
                          {DUVA_NODE_RANK, &pos, DUVA_UINT16}};
    // With process data given, the host placed the processes itself.
    const size_t nitems = (0 != (flags & DUVA_GDS_HASH_PROC_DATA)) ? 1 : 4;
    for (size_t j = 0; j < nitems; ++j) {
        duva_output_verbose(2, duva_gds_base_output,
                            "[%s:%d] gds:hash:store_map for [%s:%u]: key %s",
                            duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank),
                            job->nspace, r, items[j].key);
        duva_status_t rc =
            store_datum(&job->internal_data, r, items[j].key, items[j].data, items[j].type, shared);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// One node of the map: its own keys (its processes, their leader and
// number) and those of each of its processes; *nranks is how many.
duva_status_t store_map_node(duva_job_t *job, uint32_t nodeid, const char *node, const char *ppn,
                             uint32_t flags, uint32_t *nranks, SharedValues *shared)
{
    duva_nodeinfo_t *nd = nullptr;
    duva_status_t rc = map_node(job, nodeid, node, &nd);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    Argv ranks;
    ranks.argv = duva_argv_split(ppn, ',');
    *nranks = static_cast<uint32_t>(duva_argv_count(ranks.argv));
    // The leader is the first number of the list, read up to its first
    // non-digit.
    const duva_rank_t leader = static_cast<duva_rank_t>(strtoul(ppn, nullptr, 10));
    for (const char *key : {DUVA_LOCAL_PEERS, DUVA_LOCALLDR, DUVA_LOCAL_SIZE}) {
        duva_output_verbose(
            2, duva_gds_base_output, "[%s:%d] gds:hash:store_map adding key %s to node %s info",
            duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank), key, node);
    }
    rc = node_datum(nd, DUVA_LOCAL_PEERS, ppn, DUVA_STRING);
    if (DUVA_SUCCESS == rc) {
        rc = node_datum(nd, DUVA_LOCALLDR, &leader, DUVA_PROC_RANK);
    }
    if (DUVA_SUCCESS == rc) {
        rc = node_datum(nd, DUVA_LOCAL_SIZE, nranks, DUVA_UINT32);
    }
    for (uint32_t n = 0; DUVA_SUCCESS == rc && n < *nranks; ++n) {
        duva_rank_t r;
        if (!parse_rank(ranks.argv[n], &r)) {
            return DUVA_ERR_BAD_PARAM;
        }
        rc = store_map_rank(job, r, nodeid, n, node, flags, shared);
    }
    return rc;
}

// The job's keys of the map: its node list and, unless given already, its
// size and most processes.
duva_status_t store_map_job(duva_job_t *job, char **nodes, uint32_t total, uint32_t flags)
{
    auto job_key = [&](const char *key, const void *data, duva_data_type_t type) {
        duva_output_verbose(
            2, duva_gds_base_output, "[%s:%d] gds:hash:store_map for nspace %s: key %s",
            duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank), job->nspace, key);
        return store_datum(&job->internal_data, DUVA_RANK_WILDCARD, key, data, type);
    };
    char *list = duva_argv_join(nodes, ',');
    if (nullptr == list) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = job_key(DUVA_NODE_LIST, list, DUVA_STRING);
    free(list);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (0 == (flags & DUVA_GDS_HASH_JOB_SIZE)) {
        rc = job_key(DUVA_JOB_SIZE, &total, DUVA_UINT32);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        job->nspace_record->nprocs = total;
    }
    if (0 == (flags & DUVA_GDS_HASH_MAX_SIZE)) {
        return job_key(DUVA_MAX_PROCS, &total, DUVA_UINT32);
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_status_t duva_gds_hash_compress_value(duva_value_t *val) noexcept
{
    if (nullptr == val || DUVA_STRING != val->type || nullptr == val->data.string ||
        nullptr == duva_compress.compress_string ||
        strlen(val->data.string) <= duva_compress_base.compress_limit) {
        return DUVA_SUCCESS;
    }
    uint8_t *bytes = nullptr;
    size_t nbytes = 0;
    if (!duva_compress.compress_string(val->data.string, &bytes, &nbytes)) {
        return DUVA_SUCCESS;
    }
    if (nullptr == bytes || 0 == nbytes) {
        free(bytes);
        return DUVA_ERR_NOMEM;
    }
    free(val->data.string);
    val->type = DUVA_COMPRESSED_STRING;
    val->data.bo.bytes = reinterpret_cast<char *>(bytes);
    val->data.bo.size = nbytes;
    return DUVA_SUCCESS;
}

duva_status_t duva_gds_hash_store_map(duva_job_t *job, char **nodes, char **ppn,
                                      uint32_t flags) noexcept
{
    duva_output_verbose(2, duva_gds_base_output, "[%s:%d] gds:hash:store_map",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank));
    const int k = duva_argv_count(nodes);
    if (k != duva_argv_count(ppn)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    duva_hash_table_t *ht = &job->internal_data;
    duva_status_t rc;
    if (0 == (flags & DUVA_GDS_HASH_NUM_NODES)) {
        duva_output_verbose(
            2, duva_gds_base_output, "[%s:%d] gds:hash:store_map adding key %s to job info",
            duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank), DUVA_NUM_NODES);
        const uint32_t nn = static_cast<uint32_t>(k);
        rc = store_datum(ht, DUVA_RANK_WILDCARD, DUVA_NUM_NODES, &nn, DUVA_UINT32);
        if (DUVA_SUCCESS != rc) {
            return map_failure(rc);
        }
    }
    uint32_t total = 0;
    SharedValues shared;
    for (int i = 0; i < k; ++i) {
        uint32_t nranks = 0;
        rc = store_map_node(job, static_cast<uint32_t>(i), nodes[i], ppn[i], flags, &nranks,
                            &shared);
        if (DUVA_SUCCESS != rc) {
            return map_failure(rc);
        }
        total += nranks;
    }
    rc = store_map_job(job, nodes, total, flags);
    return DUVA_SUCCESS == rc ? rc : map_failure(rc);
}

duva_status_t duva_gds_hash_cache_job_info(duva_namespace_t *ns, duva_info_t info[], size_t ninfo,
                                           duva_list_t *gdata) noexcept
{
    if (nullptr == ns || nullptr == ns->nspace) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_output_verbose(2, duva_gds_base_output,
                        "[%s:%d] gds:hash:cache_job_info for nspace %s with %lu info",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank),
                        ns->nspace, static_cast<unsigned long>(ninfo));
    duva_job_t *job = duva_gds_hash_get_tracker(ns->nspace, true);
    if (nullptr == job) {
        return DUVA_ERR_NOMEM;
    }
    if (nullptr == info || 0 == ninfo) {
        return DUVA_SUCCESS;
    }
    uint32_t flags = 0;
    Argv nodes;
    Argv procs;
    SharedValues shared;
    for (size_t i = 0; i < ninfo; ++i) {
        duva_output_verbose(12, duva_gds_base_output, "%s gds:hash:cache_job_info for key %s", me(),
                            info[i].key);
        duva_status_t rc = cache_entry(job, ns, info[i], &flags, &nodes.argv, &procs.argv, &shared);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    bool stop = false;
    duva_status_t rc = add_global_data(job, gdata, &stop);
    if (stop) {
        return rc;
    }
    if (nullptr != nodes.argv && nullptr != procs.argv) {
        duva_status_t mrc = duva_gds_hash_store_map(job, nodes.argv, procs.argv, flags);
        if (DUVA_SUCCESS != mrc) {
            rc = mrc;
        }
    }
    return rc;
}

} // extern "C"
