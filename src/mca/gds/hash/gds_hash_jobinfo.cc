/*
 * The job-info payload: what a server answers to a client's or tool's init
 * request, built from the job data cached for the requester's namespace,
 * and its filing on the receiving side.
 *
 * Payload items, each packed on its own with a count of 1 by the
 * namespace's encoding module:
 *   1. DUVA_STRING     the namespace name;
 *   2. DUVA_KVAL ...   the job-wide key-values (wildcard rank), in stored order;
 *   3. DUVA_KVAL ...   the job record's job_info list;
 *   4. DUVA_KVAL ...   one node description per node record ("duva.node.arr",
 *                      or the host name for namespaces of peers before 3.1);
 *   5. DUVA_KVAL ...   one "duva.app.arr" per application;
 *   6. DUVA_KVAL ...   one "duva.pblob" byte object per rank below the job
 *                      size: DUVA_PROC_RANK and the rank's key-values.
 * A receiver also accepts "duva.mblob": DUVA_SIZE n, then n DUVA_KVAL of a
 * host name and its comma-separated ranks.
 *
 * A payload built for a namespace with two or more local processes (or in a
 * launcher) is kept and copied byte for byte for the next requests, until as
 * many payloads as local processes have been delivered.
 *
 * Everything runs on the progress thread; no locks.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "duva_attributes.h"
#include "include/duva_client_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/bfrops.h"
#include "mca/gds/hash/gds_hash.h"
#include "mca/gds/hash/gds_hash_internal.h"
#include "mca/ptl/base/base.h"
#include "util/argv.h"
#include "util/hash.h"

using namespace duva::gds_hash;

namespace
{

// An owned value from a fetch, freed at the end of the scope.
struct FetchedValue {
    ~FetchedValue()
    {
        if (nullptr != val) {
            duva_value_destruct(val);
            free(val);
        }
    }
    duva_value_t *val = nullptr;
};

// Packing for the payload of one namespace: its module and buffer type.
struct Packer {
    duva_bfrops_module_t *bfrops;
    duva_bfrop_buffer_type_t type;

    duva_status_t pack(duva_buffer_t *buf, const void *src, duva_data_type_t dt) const
    {
        if (DUVA_BFROP_BUFFER_UNDEF == buf->type) {
            buf->type = type;
        } else if (buf->type != type) {
            return DUVA_ERR_PACK_MISMATCH;
        }
        return bfrops->pack(buf, src, 1, dt);
    }
    duva_status_t pack_kval(duva_buffer_t *buf, const char *key, duva_value_t *value) const
    {
        duva_kval_t kv;
        memset(&kv, 0, sizeof(kv));
        kv.key = const_cast<char *>(key);
        kv.value = value;
        return pack(buf, &kv, DUVA_KVAL);
    }
    // Whether a job item goes into the requester's payload: one of a data
    // type the requester's wire version lacks (an environment setting for a
    // peer of version 2) is left out, as that peer could not read it. A
    // value of no data type at all is packed, and fails the payload.
    bool carries(const duva_value_t *value) const
    {
        return nullptr == value || DUVA_UNDEF == value->type || DUVA_DATA_TYPE_MAX < value->type ||
               nullptr != bfrops->data_type_string(value->type);
    }
};

// One node description, with the changes older requesters expect: keyed by
// host name (nodes without one left out) and, for this server's own node,
// the node-level values as items of their own.
duva_status_t pack_node(const Packer &p, duva_buffer_t *reply, duva_peer_t *peer, duva_kval_t *kv)
{
    if (!duva_ptl_base_peer_is_earlier(peer, 3, 1, 100)) {
        return p.pack(reply, kv, DUVA_KVAL);
    }
    duva_info_t *info;
    size_t n;
    if (DUVA_SUCCESS != info_array(kv->value, &info, &n)) {
        return DUVA_ERR_TYPE_MISMATCH;
    }
    const char *host = nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (duva_key_is(info[i].key, DUVA_HOSTNAME) && DUVA_STRING == info[i].value.type) {
            host = info[i].value.data.string;
            break;
        }
    }
    if (nullptr == host) {
        return DUVA_SUCCESS;
    }
    duva_status_t rc = p.pack_kval(reply, host, kv->value);
    if (DUVA_SUCCESS != rc || !duva_gds_hash_check_hostname(host, duva_globals.hostname)) {
        return rc;
    }
    for (size_t i = 0; i < n && DUVA_SUCCESS == rc; ++i) {
        if (duva_gds_hash_check_node_key(info[i].key)) {
            rc = p.pack_kval(reply, info[i].key, &info[i].value);
        }
    }
    return rc;
}

// Item 6 for one rank: its blob, packed in a scratch buffer.
duva_status_t pack_proc_blob(const Packer &p, duva_buffer_t *reply, duva_job_t *job,
                             duva_rank_t rank)
{
    FetchedValue fetched;
    duva_status_t rc = duva_hash_fetch(&job->internal_data, rank, nullptr, &fetched.val);
    if (DUVA_ERR_PROC_ENTRY_NOT_FOUND == rc) {
        rc = DUVA_SUCCESS; // the blob holds only the rank
    } else if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_buffer_t blob;
    DUVA_CONSTRUCT(&blob, duva_buffer_t);
    blob.type = p.type;
    rc = p.pack(&blob, &rank, DUVA_PROC_RANK);
    if (DUVA_SUCCESS == rc && nullptr != fetched.val) {
        duva_info_t *info;
        size_t n;
        rc = info_array(fetched.val, &info, &n);
        for (size_t i = 0; i < n && DUVA_SUCCESS == rc; ++i) {
            rc = p.pack_kval(&blob, info[i].key, &info[i].value);
        }
    }
    if (DUVA_SUCCESS == rc) {
        duva_value_t bo;
        memset(&bo, 0, sizeof(bo));
        bo.type = DUVA_BYTE_OBJECT;
        bo.data.bo.bytes = blob.base_ptr;
        bo.data.bo.size = blob.bytes_used;
        rc = p.pack_kval(reply, DUVA_PROC_BLOB, &bo);
    }
    DUVA_DESTRUCT(&blob);
    return rc;
}

// Steps 2 to 6 of a new payload.
duva_status_t pack_payload(const Packer &p, duva_peer_t *peer, duva_job_t *job,
                           duva_namespace_t *ns, duva_buffer_t *reply)
{
    duva_status_t rc = p.pack(reply, &job->nspace, DUVA_STRING);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_output_verbose(2, duva_gds_base_output, "REGISTERING FOR PEER %s type %d.%d.%d",
                        duva_util_print_name_args(&duva_globals.myid), peer->proc_type.major,
                        peer->proc_type.minor, peer->proc_type.release);

    // Job-wide values: a job without any cannot be described.
    {
        FetchedValue fetched;
        rc = duva_hash_fetch(&job->internal_data, DUVA_RANK_WILDCARD, nullptr, &fetched.val);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
        duva_info_t *info;
        size_t n;
        if (DUVA_SUCCESS != info_array(fetched.val, &info, &n) || 0 == n) {
            DUVA_ERROR_LOG(DUVA_ERR_NOT_FOUND);
            return DUVA_ERR_NOT_FOUND;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!p.carries(&info[i].value)) {
                continue;
            }
            rc = p.pack_kval(reply, info[i].key, &info[i].value);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
    }
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, &job->job_info, duva_kval_t)
    {
        if (!p.carries(kv->value)) {
            continue;
        }
        rc = p.pack(reply, kv, DUVA_KVAL);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    {
        ScratchList nodes;
        rc = duva_gds_hash_fetch_nodeinfo(nullptr, job, &job->nodes, nullptr, 0, &nodes.list);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        DUVA_LIST_FOREACH(kv, &nodes.list, duva_kval_t)
        {
            rc = pack_node(p, reply, peer, kv);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
    }
    {
        ScratchList apps;
        rc = duva_gds_hash_fetch_appinfo(nullptr, job, &job->apps, nullptr, 0, &apps.list);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        DUVA_LIST_FOREACH(kv, &apps.list, duva_kval_t)
        {
            rc = p.pack(reply, kv, DUVA_KVAL);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
    }
    duva_output_verbose(2, duva_gds_base_output, "FETCHING PROC INFO FOR NSPACE %s NPROCS %u",
                        job->nspace, ns->nprocs);
    for (duva_rank_t r = 0; r < ns->nprocs; ++r) {
        duva_output_verbose(2, duva_gds_base_output, "FETCHING PROC INFO FOR RANK %s",
                            duva_util_print_rank(r));
        rc = pack_proc_blob(p, reply, job, r);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// The module and buffer type in which this process's server speaks: those
// of its server peer's namespace, else its own.
duva_status_t server_encoding(duva_bfrops_module_t **module, duva_bfrop_buffer_type_t *type)
{
    duva_peer_t *server = duva_globals.myserver;
    if (nullptr != server && nullptr != duva_peer_bfrops(server)) {
        *module = duva_peer_bfrops(server);
        *type = duva_peer_buffer_type(server);
        return DUVA_SUCCESS;
    }
    return duva_gds_base_own_encoding(module, type);
}

// A key-value read from the payload, released at the end of the scope.
struct ReadKval {
    ReadKval() : kv(DUVA_NEW(duva_kval_t)) {}
    ~ReadKval()
    {
        if (nullptr != kv) {
            DUVA_RELEASE(kv);
        }
    }
    ReadKval(const ReadKval &) = delete;
    ReadKval &operator=(const ReadKval &) = delete;
    duva_kval_t *kv;
};

// Loads the byte object a key-value holds into blob (which takes the bytes).
duva_status_t load_blob(duva_kval_t *kv, duva_bfrop_buffer_type_t type, duva_buffer_t *blob)
{
    if (DUVA_BYTE_OBJECT != kv->value->type) {
        DUVA_CONSTRUCT(blob, duva_buffer_t);
        return DUVA_ERR_TYPE_MISMATCH;
    }
    duva_gds_base_load_buffer(blob, &kv->value->data.bo, type);
    return DUVA_SUCCESS;
}

// Compresses a long string and stores the key-value under rank.
duva_status_t store_item(duva_job_t *job, duva_rank_t rank, duva_kval_t *kv)
{
    duva_status_t rc = duva_gds_hash_compress_value(kv->value);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    rc = duva_hash_store(&job->internal_data, rank, kv);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    }
    return rc;
}

duva_status_t store_proc_blob(duva_job_t *job, duva_bfrops_module_t *bfrops,
                              duva_bfrop_buffer_type_t type, duva_kval_t *item)
{
    duva_buffer_t blob;
    duva_status_t rc = load_blob(item, type, &blob);
    duva_rank_t rank = 0;
    if (DUVA_SUCCESS == rc) {
        int32_t n = 1;
        rc = bfrops->unpack(&blob, &rank, &n, DUVA_PROC_RANK);
        if (DUVA_SUCCESS == rc && 1 != n) {
            rc = DUVA_ERR_UNPACK_FAILURE;
        }
    }
    while (DUVA_SUCCESS == rc) {
        ReadKval r;
        if (nullptr == r.kv) {
            rc = DUVA_ERR_NOMEM;
            break;
        }
        rc = duva_gds_base_read_kval(bfrops, &blob, r.kv);
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
            rc = DUVA_SUCCESS; // the blob is read
            break;
        }
        if (DUVA_SUCCESS != rc) {
            break;
        }
        duva_output_verbose(2, duva_gds_base_output,
                            "[%s:%u] duva:gds:hash store proc info for rank %u working key %s",
                            duva_globals.myid.nspace, duva_globals.myid.rank, rank, r.kv->key);
        rc = store_item(job, rank, r.kv);
    }
    DUVA_DESTRUCT(&blob);
    return rc;
}

duva_status_t store_map_blob(duva_job_t *job, duva_bfrops_module_t *bfrops,
                             duva_bfrop_buffer_type_t type, duva_kval_t *item)
{
    duva_buffer_t blob;
    duva_status_t rc = load_blob(item, type, &blob);
    size_t nnodes = 0;
    if (DUVA_SUCCESS == rc) {
        int32_t n = 1;
        rc = bfrops->unpack(&blob, &nnodes, &n, DUVA_SIZE);
    }
    char **hosts = nullptr;
    // The count comes from the peer: every node is read from the blob, so
    // the loop ends with the blob's bytes whatever the count says.
    for (size_t i = 0; i < nnodes && DUVA_SUCCESS == rc; ++i) {
        ReadKval r;
        if (nullptr == r.kv) {
            rc = DUVA_ERR_NOMEM;
            break;
        }
        rc = duva_gds_base_read_kval(bfrops, &blob, r.kv);
        if (DUVA_SUCCESS != rc) {
            break;
        }
        const char *host = r.kv->key;
        if (DUVA_STRING != r.kv->value->type || nullptr == r.kv->value->data.string) {
            rc = DUVA_ERR_TYPE_MISMATCH;
            break;
        }
        const char *ranks = r.kv->value->data.string;
        rc = duva_argv_append_nosize(&hosts, host);
        if (DUVA_SUCCESS != rc) {
            break;
        }
        duva_nodeinfo_t *nd = duva_gds_hash_check_nodename(&job->nodes, host);
        if (nullptr == nd) {
            nd = DUVA_NEW(duva_nodeinfo_t);
            if (nullptr == nd || nullptr == (nd->hostname = strdup(host))) {
                if (nullptr != nd) {
                    DUVA_RELEASE(nd);
                }
                rc = DUVA_ERR_NOMEM;
                break;
            }
            duva_list_append(&job->nodes, &nd->super);
        }
        duva_kval_t *peers = duva_gds_hash_kval_stored(DUVA_LOCAL_PEERS, r.kv->value);
        if (nullptr == peers) {
            rc = DUVA_ERR_NOMEM;
            break;
        }
        replace_kval(&nd->node_info, peers);
        char **list = duva_argv_split(ranks, ',');
        for (char **e = list; nullptr != e && nullptr != *e && DUVA_SUCCESS == rc; ++e) {
            char *end = nullptr;
            const unsigned long long v = strtoull(*e, &end, 10);
            if (end == *e || '\0' != *end || v > UINT32_MAX) {
                rc = DUVA_ERR_BAD_PARAM;
                break;
            }
            const auto rank = static_cast<duva_rank_t>(v);
            duva_output_verbose(2, duva_gds_base_output,
                                "[%s:%u] duva:gds:hash store map info for rank %u working key %s",
                                duva_globals.myid.nspace, duva_globals.myid.rank, rank,
                                DUVA_HOSTNAME);
            duva_value_t hv;
            memset(&hv, 0, sizeof(hv));
            hv.type = DUVA_STRING;
            hv.data.string = const_cast<char *>(host);
            duva_kval_t *hk = duva_gds_hash_kval_stored(DUVA_HOSTNAME, &hv);
            if (nullptr == hk) {
                rc = DUVA_ERR_NOMEM;
                break;
            }
            rc = duva_hash_store(&job->internal_data, rank, hk);
            DUVA_RELEASE(hk);
        }
        duva_argv_free(list);
    }
    if (DUVA_SUCCESS == rc && nullptr != hosts) {
        char *joined = duva_argv_join(hosts, ',');
        duva_value_t lv;
        memset(&lv, 0, sizeof(lv));
        lv.type = DUVA_STRING;
        lv.data.string = joined;
        duva_kval_t *lk =
            (nullptr == joined) ? nullptr : duva_gds_hash_kval_stored(DUVA_NODE_LIST, &lv);
        free(joined);
        if (nullptr == lk) {
            rc = DUVA_ERR_NOMEM;
        } else {
            rc = duva_hash_store(&job->internal_data, DUVA_RANK_WILDCARD, lk);
            DUVA_RELEASE(lk);
        }
    }
    duva_argv_free(hosts);
    DUVA_DESTRUCT(&blob);
    return rc;
}

// Every local process has its copy once the server has delivered as many
// payloads as there are local processes: the kept payload goes then (a
// launcher keeps it).
void release_when_delivered(duva_namespace_t *ns, bool launcher)
{
    if (nullptr != ns->jobbkt && !launcher && ns->ndelivered == ns->nlocalprocs) {
        DUVA_RELEASE(ns->jobbkt);
        ns->jobbkt = nullptr;
    }
}

} // namespace

extern "C" {

duva_status_t duva_gds_hash_register_job_info(duva_peer_t *peer, duva_buffer_t *reply) noexcept
{
    const uint32_t mytype =
        (nullptr == duva_globals.mypeer) ? 0u : duva_globals.mypeer->proc_type.type;
    const bool launcher = 0 != (mytype & DUVA_PROC_LAUNCHER);
    if (0 == (mytype & DUVA_PROC_SERVER) && !launcher) {
        DUVA_ERROR_LOG(DUVA_ERR_NOT_SUPPORTED);
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (nullptr == peer || nullptr == peer->nptr || nullptr == peer->nptr->nspace ||
        nullptr == duva_peer_bfrops(peer) || nullptr == reply) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_namespace_t *ns = peer->nptr;
    duva_output_verbose(
        2, duva_gds_base_output, "[%s:%d] gds:hash:register_job_info for peer [%s:%d]",
        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank), ns->nspace,
        nullptr == peer->info ? -1 : static_cast<int>(peer->info->pname.rank));
    const Packer p{duva_peer_bfrops(peer), duva_peer_buffer_type(peer)};
    // A failed build leaves nothing half-packed in the reply.
    const duva::bfrops::BufferMark mark(reply);
    // The prepacked payload is in the namespace's encoding: a client that
    // connected with another one gets a payload packed for it alone.
    const bool as_namespace = p.bfrops == ns->bfrops && p.type == ns->buffer_type;

    if (as_namespace && nullptr != ns->jobbkt) {
        duva_output_verbose(2, duva_gds_base_output,
                            "[%s:%d] gds:hash:register_job_info copying prepacked payload",
                            duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank));
        duva_status_t rc;
        if (DUVA_BFROP_BUFFER_UNDEF != reply->type && reply->type != ns->jobbkt->type) {
            rc = DUVA_ERR_PACK_MISMATCH;
        } else {
            rc = p.bfrops->copy_payload(reply, ns->jobbkt);
        }
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            mark.restore();
            return rc;
        }
        release_when_delivered(ns, launcher);
        return DUVA_SUCCESS;
    }

    duva_job_t *job = duva_gds_hash_get_tracker(ns->nspace, true);
    if (nullptr == job) {
        return DUVA_ERR_NOMEM;
    }
    duva_output_verbose(2, duva_gds_base_output,
                        "[%s:%d] gds:hash:register_job_info packing new payload",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank));
    // Every item is checked: a payload cut short must not go out as if it
    // were whole.
    duva_status_t rc = pack_payload(p, peer, job, ns, reply);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        mark.restore();
        return rc;
    }
    // A payload kept for the namespace's encoding counts this delivery too:
    // once every local process has had one, it goes, whatever encoding the
    // last ones were packed in.
    release_when_delivered(ns, launcher);
    // A namespace whose local process count is unknown counts as several.
    if (as_namespace && (launcher || ns->nlocalprocs >= 2)) {
        DUVA_RETAIN(reply);
        ns->jobbkt = reply;
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_gds_hash_store_job_info(const char *nspace, duva_buffer_t *buf) noexcept
{
    duva_output_verbose(
        2, duva_gds_base_output, "[%s:%u] duva:gds:hash store job info for nspace %s",
        duva_globals.myid.nspace, duva_globals.myid.rank, nullptr == nspace ? "NULL" : nspace);
    if (nullptr == buf || 0 == buf->bytes_used) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    duva_job_t *job = duva_gds_hash_get_tracker(nspace, true);
    if (nullptr == job || nullptr == job->nspace_record) {
        return DUVA_ERR_NOMEM;
    }
    duva_namespace_t *ns = job->nspace_record;
    duva_bfrops_module_t *bfrops = nullptr;
    duva_bfrop_buffer_type_t type;
    duva_status_t rc = server_encoding(&bfrops, &type);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    if (buf->type != type) {
        DUVA_ERROR_LOG(DUVA_ERR_UNPACK_FAILURE);
        return DUVA_ERR_UNPACK_FAILURE;
    }
    for (;;) {
        ReadKval r;
        if (nullptr == r.kv) {
            return DUVA_ERR_NOMEM;
        }
        rc = duva_gds_base_read_kval(bfrops, buf, r.kv);
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
            return DUVA_SUCCESS;
        }
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
        duva_kval_t *kv = r.kv;
        duva_output_verbose(2, duva_gds_base_output,
                            "[%s:%u] duva:gds:hash store job info working key %s",
                            duva_globals.myid.nspace, duva_globals.myid.rank, kv->key);
        if (duva_key_is(kv->key, DUVA_PROC_BLOB)) {
            rc = store_proc_blob(job, bfrops, type, kv);
        } else if (duva_key_is(kv->key, DUVA_MAP_BLOB)) {
            rc = store_map_blob(job, bfrops, type, kv);
        } else if (duva_key_is(kv->key, DUVA_APP_INFO_ARRAY)) {
            rc = duva_gds_hash_process_app_array(kv->value, job);
        } else if (duva_key_is(kv->key, DUVA_NODE_INFO_ARRAY)) {
            rc = duva_gds_hash_process_node_array(kv->value, &job->nodes);
        } else {
            duva_output_verbose(
                2, duva_gds_base_output,
                "[%s:%u] duva:gds:hash store job info storing key %s for WILDCARD rank",
                duva_globals.myid.nspace, duva_globals.myid.rank, kv->key);
            rc = store_item(job, DUVA_RANK_WILDCARD, kv);
            uint32_t n = 0;
            if (DUVA_SUCCESS == rc && 0 == ns->nprocs && duva_key_is(kv->key, DUVA_JOB_SIZE) &&
                DUVA_SUCCESS == duva_gds_hash_uint32_of(kv->value, &n)) {
                ns->nprocs = n;
            }
        }
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
    }
}

} // extern "C"
