/*
 * Implements the hash data-store module, which keeps each namespace's key-values in a job tracker
 * with separate tables for internal, local and remote data, indexed by rank. The filing paths
 * first ask for the namespace's tracker, with creation allowed, and then choose a table by scope
 * or by where the data came from. Node, app and session arrays go to the tracker's own structures
 * instead. Replies to direct requests pass through the same store routine as the host's data,
 * under internal scope. Trackers stay on the component's job list until their namespace is
 * deleted, and the module table at the end exposes all of this to the framework.
 */
#include "duva_attributes.h"
#include "mca/gds/hash/gds_hash.h"

#include <cstdlib>
#include <cstring>

#include "duva_strings.h"
#include "mca/bfrops/bfrops.h"
#include "mca/pcompress/pcompress.h"
#include "util/argv.h"
#include "util/hash.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"

namespace
{

// Whether proc is this process: same rank, and the namespaces agree or
// either is empty.
bool is_own_proc(const duva_proc_t *proc)
{
    return proc->rank == duva_globals.myid.rank &&
           duva_util_nspace_match(proc->nspace, duva_globals.myid.nspace);
}

// Files the data of one rank handed out as a process data array.
duva_status_t store_proc_data(duva_job_t *job, const duva_kval_t *kv)
{
    const duva_value_t *val = kv->value;
    // A size above zero with no array behind it is refused here, before any element is read. A
    // size of zero passes this test and is caught by the next one.
    if (DUVA_DATA_ARRAY != val->type || nullptr == val->data.darray ||
        DUVA_INFO != val->data.darray->type ||
        (0 < val->data.darray->size && nullptr == val->data.darray->array)) {
        DUVA_ERROR_LOG(DUVA_ERR_TYPE_MISMATCH);
        return DUVA_ERR_TYPE_MISMATCH;
    }
    const size_t n = val->data.darray->size;
    auto *info = static_cast<duva_info_t *>(val->data.darray->array);
    // The size test has to come first, since the other two read element 0.
    if (0 == n || !duva_key_is(info[0].key, DUVA_RANK) || DUVA_PROC_RANK != info[0].value.type) {
        DUVA_ERROR_LOG(DUVA_ERR_TYPE_MISMATCH);
        return DUVA_ERR_TYPE_MISMATCH;
    }
    // Element 0 gives the rank and the rest are its data: four elements starting with rank 2 file
    // three key-values under rank 2.
    const duva_rank_t rank = info[0].value.data.rank;
    for (size_t i = 1; i < n; ++i) {
        auto *copy = DUVA_NEW(duva_kval_t);
        if (nullptr == copy) {
            return DUVA_ERR_NOMEM;
        }
        copy->key = strndup(info[i].key, DUVA_MAX_KEYLEN);
        copy->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
        duva_status_t rc = (nullptr == copy->key || nullptr == copy->value)
                               ? DUVA_ERR_NOMEM
                               : duva_value_xfer(copy->value, &info[i].value);
        // Only strings strictly longer than the limit are offered for compression: with a limit of
        // 100, one of 100 characters stays plain and one of 101 is tried.
        if (DUVA_SUCCESS == rc && DUVA_STRING == copy->value->type &&
            nullptr != copy->value->data.string && nullptr != duva_compress.compress_string &&
            strlen(copy->value->data.string) > duva_compress_base.compress_limit) {
            uint8_t *bytes = nullptr;
            size_t nbytes = 0;
            // A false result is no error: the plain string is filed as it is. True without any
            // bytes counts as out of memory.
            if (duva_compress.compress_string(copy->value->data.string, &bytes, &nbytes)) {
                if (nullptr == bytes) {
                    rc = DUVA_ERR_NOMEM;
                } else {
                    // The plain string is given up before the value takes over the compressed
                    // bytes and changes type, so readers must expect DUVA_COMPRESSED_STRING as
                    // well as DUVA_STRING.
                    free(copy->value->data.string);
                    copy->value->type = DUVA_COMPRESSED_STRING;
                    copy->value->data.bo.bytes = reinterpret_cast<char *>(bytes);
                    copy->value->data.bo.size = nbytes;
                }
            }
        }
        if (DUVA_SUCCESS == rc) {
            duva_output_verbose(
                2, duva_gds_base_output, "%s gds:hash:STORE data for nspace %s rank %u: key %s",
                duva_util_print_name_args(&duva_globals.myid), job->nspace, rank, copy->key);
            rc = duva_hash_store(&job->internal_data, rank, copy);
        }
        DUVA_RELEASE(copy);
        // A failure stops the loop, but the elements filed before it stay in the table.
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Array keys are routed first, whatever the scope; other key-values go to the tables their scope
// selects. A global key-value from this process ends up in three tables: internal as its own data,
// then remote and local.
duva_status_t hash_store(const duva_proc_t *proc, duva_scope_t scope, duva_kval_t *kv)
{
    // The trace runs ahead of the parameter check, so it has to test kv, its key and its value for
    // itself.
    duva_output_verbose(
        2, duva_gds_base_output, "%s gds:hash:hash_store for proc %s key %s type %s scope %s",
        duva_util_print_name_args(&duva_globals.myid), duva_util_print_name_args(proc),
        (nullptr == kv || nullptr == kv->key) ? "NULL" : kv->key,
        (nullptr == kv || nullptr == kv->value) ? "NULL" : DUVa_Data_type_string(kv->value->type),
        DUVa_Scope_string(scope));
    if (nullptr == kv || nullptr == kv->key || nullptr == kv->value) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_job_t *job = duva_gds_hash_get_tracker(proc->nspace, true);
    if (nullptr == job) {
        return DUVA_ERR_NOMEM;
    }
    if (duva_key_is(kv->key, DUVA_NODE_INFO_ARRAY)) {
        return duva_gds_hash_process_node_array(kv->value, &job->nodes);
    }
    if (duva_key_is(kv->key, DUVA_APP_INFO_ARRAY)) {
        return duva_gds_hash_process_app_array(kv->value, job);
    }
    if (duva_key_is(kv->key, DUVA_SESSION_INFO_ARRAY)) {
        return duva_gds_hash_process_session_array(kv->value, job);
    }
    // A job array is refused under every scope, before any table is touched.
    if (duva_key_is(kv->key, DUVA_JOB_INFO_ARRAY)) {
        return DUVA_ERR_NOT_SUPPORTED;
    }

    // Stored key-values are never changed in place, so every table that
    // files this one holds the same key-value.
    duva_status_t rc;
    // Internal scope is left out because the switch below already files into internal_data.
    if (DUVA_INTERNAL != scope && is_own_proc(proc)) {
        rc = duva_hash_store(&job->internal_data, proc->rank, kv);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
    }
    // The size is learnt once, while nprocs is still 0. A job size of 8 sets it to 8; a later 16
    // leaves it alone, though that key-value is still filed.
    if (0 == job->nspace_record->nprocs && duva_key_is(kv->key, DUVA_JOB_SIZE) &&
        DUVA_UINT32 == kv->value->type) {
        job->nspace_record->nprocs = kv->value->data.uint32;
    }
    switch (scope) {
    case DUVA_LOCAL:
        rc = duva_hash_store(&job->local_data, proc->rank, kv);
        break;
    case DUVA_REMOTE:
        rc = duva_hash_store(&job->remote_data, proc->rank, kv);
        break;
    case DUVA_GLOBAL:
        rc = duva_hash_store(&job->remote_data, proc->rank, kv);
        if (DUVA_SUCCESS == rc) {
            rc = duva_hash_store(&job->local_data, proc->rank, kv);
        }
        break;
    case DUVA_INTERNAL:
        // Process data is spread out only under internal scope, and its rank comes from the
        // array's first element, not from proc.
        if (duva_key_is(kv->key, DUVA_PROC_DATA)) {
            return store_proc_data(job, kv);
        }
        rc = duva_hash_store(&job->internal_data, proc->rank, kv);
        break;
    default:
        rc = DUVA_ERR_BAD_PARAM;
        break;
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    }
    return rc;
}

// Reads one process's record until the buffer runs out, which is the normal way to finish, and
// files what it finds as remote data.
duva_status_t hash_store_modex_cb(void *, const duva_proc_t *proc, int key_format, char **kmap,
                                  duva_buffer_t *record)
{
    duva_output_verbose(2, duva_gds_base_output, "[%s:%d] gds:hash:store_modex for nspace %s",
                        duva_globals.myid.nspace, static_cast<int>(duva_globals.myid.rank),
                        proc->nspace);
    duva_job_t *job = duva_gds_hash_get_tracker(proc->nspace, true);
    if (nullptr == job) {
        return DUVA_ERR_NOMEM;
    }
    // Data that names no rank is filed under rank 0.
    const duva_rank_t rank = (DUVA_RANK_UNDEF == proc->rank) ? 0 : proc->rank;
    for (;;) {
        auto *kv = DUVA_NEW(duva_kval_t);
        if (nullptr == kv) {
            return DUVA_ERR_NOMEM;
        }
        duva_status_t rc = duva_gds_base_modex_unpack_kval(key_format, record, kmap, kv);
        if (DUVA_SUCCESS == rc) {
            // An entry that unpacks without a key or a value ends the record as an error, so no
            // incomplete key-value reaches the table.
            rc = (nullptr == kv->key || nullptr == kv->value)
                     ? DUVA_ERR_UNPACK_FAILURE
                     : duva_hash_store(&job->remote_data, rank, kv);
        }
        // Released on every pass, including the last one, where the new key-value was never
        // filled. The table must hold its own reference to what it filed.
        DUVA_RELEASE(kv);
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
            return DUVA_SUCCESS;
        }
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
    }
}

// The callback finds its tracker from the process name and ignores its first argument, so no
// context is handed over.
duva_status_t hash_store_modex(duva_namespace_t *ns, duva_buffer_t *buf, duva_list_t *nslist,
                               int32_t collect_type)
{
    return duva_gds_base_store_modex(ns, buf, nullptr, hash_store_modex_cb, nslist, collect_type);
}

// Success keeps the module in the selection.
duva_status_t hash_init(duva_info_t *, size_t)
{
    return DUVA_SUCCESS;
}

// hash_init prepares nothing, so there is nothing to undo.
void hash_finalize(void) {}

// Never declines: it bids 10 by default and 100 when the list names it. "other,hash" gives 100,
// while "other" alone leaves 10.
duva_status_t hash_assign_module(duva_info_t *info, size_t ninfo, int *priority)
{
    *priority = 10;
    if (nullptr == info) {
        return DUVA_SUCCESS;
    }
    for (size_t i = 0; i < ninfo; ++i) {
        if (!duva_key_is(info[i].key, DUVA_GDS_MODULE)) {
            continue;
        }
        // Only the first such attribute counts.
        if (DUVA_STRING == info[i].value.type && nullptr != info[i].value.data.string) {
            char **names = duva_argv_split(info[i].value.data.string, ',');
            for (char **n = names; nullptr != n && nullptr != *n; ++n) {
                if (0 == strcmp(*n, "hash")) {
                    *priority = 100;
                    break;
                }
            }
            duva_argv_free(names);
        }
        break;
    }
    return DUVA_SUCCESS;
}

// Success with nothing added lets the next module go on.
duva_status_t hash_setup_fork(const duva_proc_t *, char ***)
{
    return DUVA_SUCCESS;
}

// Nothing to prepare, since a tracker is made when data for the namespace is first filed.
duva_status_t hash_add_nspace(const char *, uint32_t, duva_info_t *, size_t)
{
    return DUVA_SUCCESS;
}

// A null or unknown namespace also gives success, so deleting twice does no harm.
duva_status_t hash_del_nspace(const char *nspace)
{
    duva_job_t *job;
    DUVA_LIST_FOREACH(job, &mca_gds_hash_component.myjobs, duva_job_t)
    {
        if (nullptr != job->nspace && nullptr != nspace && 0 == strcmp(job->nspace, nspace)) {
            // The tracker leaves the list before it is released, so the list never points at a
            // released one.
            duva_list_remove_item(&mca_gds_hash_component.myjobs, &job->super);
            duva_gds_hash_release_job(job);
            // The loop must end here: stepping on would read the link of the tracker just
            // released.
            break;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t hash_assemble_req(duva_peer_t *requestor, const duva_proc_t *proc, duva_list_t *kvs,
                                duva_buffer_t *buf)
{
    if (nullptr == requestor || nullptr == duva_peer_bfrops(requestor)) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_bfrops_module_t *bfrops = duva_peer_bfrops(requestor);
    // A buffer without a type takes the requester's. One already typed must match, as a single
    // buffer cannot mix encodings.
    if (DUVA_BFROP_BUFFER_UNDEF == buf->type) {
        buf->type = duva_peer_buffer_type(requestor);
    } else if (buf->type != duva_peer_buffer_type(requestor)) {
        return DUVA_ERR_PACK_MISMATCH;
    }
    duva_status_t rc;
    // The process name leads the key-values, except for a requester whose major is 1, which gets
    // the key-values alone.
    if (1 != requestor->proc_type.major) {
        rc = bfrops->pack(buf, proc, 1, DUVA_PROC);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, kvs, duva_kval_t)
    {
        rc = bfrops->pack(buf, kv, 1, DUVA_KVAL);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Files one key-value of a direct-request reply.
duva_status_t accept_kval(const duva_proc_t *proc, duva_kval_t *kv)
{
    const bool session = duva_key_is(kv->key, DUVA_SESSION_INFO_ARRAY);
    const bool node = duva_key_is(kv->key, DUVA_NODE_INFO_ARRAY);
    const bool app = duva_key_is(kv->key, DUVA_APP_INFO_ARRAY);
    if (!session && !node && !app) {
        // Going through hash_store under internal scope also spreads out process data arrays and
        // picks up the job size.
        return hash_store(proc, DUVA_INTERNAL, kv);
    }
    duva_job_t *job = duva_gds_hash_get_tracker(proc->nspace, true);
    if (nullptr == job) {
        return DUVA_ERR_NOMEM;
    }
    if (session) {
        return duva_gds_hash_process_session_array(kv->value, job);
    }
    if (node) {
        return duva_gds_hash_process_node_array(kv->value, &job->nodes);
    }
    return duva_gds_hash_process_app_array(kv->value, job);
}

// Each byte object in the reply holds a process name followed by its key-values, the layout
// hash_assemble_req packs when the major is not 1. What was filed before a failure stays filed.
duva_status_t hash_accept_kvs_resp(duva_peer_t *server, duva_buffer_t *buf)
{
    if (nullptr == server || nullptr == duva_peer_bfrops(server)) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_bfrops_module_t *bfrops = duva_peer_bfrops(server);
    const duva_bfrop_buffer_type_t type = duva_peer_buffer_type(server);
    if (buf->type != type) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    for (;;) {
        duva_byte_object_t bo;
        duva_status_t rc = duva_gds_base_next_byte_object(bfrops, buf, &bo);
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
            // The whole reply has been read.
            return DUVA_SUCCESS;
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        duva_buffer_t pbkt;
        duva_gds_base_load_buffer(&pbkt, &bo, type);
        duva_proc_t proc;
        memset(&proc, 0, sizeof(proc));
        int32_t n = 1;
        rc = bfrops->unpack(&pbkt, &proc, &n, DUVA_PROC);
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc) {
            // An empty byte object carries nothing.
            DUVA_DESTRUCT(&pbkt);
            continue;
        }
        // Here an undefined rank becomes this process's own, unlike the fence data above, where it
        // becomes 0.
        if (DUVA_SUCCESS == rc && DUVA_RANK_UNDEF == proc.rank) {
            proc.rank = duva_globals.myid.rank;
        }
        // Skipped if the process name could not be read; otherwise it runs until a read or a
        // filing gives a non-zero result.
        while (DUVA_SUCCESS == rc) {
            auto *kv = DUVA_NEW(duva_kval_t);
            if (nullptr == kv) {
                rc = DUVA_ERR_NOMEM;
                break;
            }
            rc = duva_gds_base_read_kval(bfrops, &pbkt, kv);
            if (DUVA_SUCCESS == rc) {
                rc = accept_kval(&proc, kv);
            }
            DUVA_RELEASE(kv);
        }
        DUVA_DESTRUCT(&pbkt);
        // Running out of bytes is the expected end of one byte object and leads on to the next;
        // any other result ends the whole reply.
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER != rc) {
            DUVA_REPORT(rc);
            return rc;
        }
    }
}

} // namespace

extern "C" {

// The initialisers are positional and must keep the slot order of duva_gds_base_module_t. Every
// optional slot is filled, so callers that test a slot first still reach the functions here that
// do nothing.
duva_gds_base_module_t duva_hash_module = {
    "hash",
    0,
    hash_init,
    hash_finalize,
    hash_assign_module,
    duva_gds_hash_cache_job_info,
    duva_gds_hash_register_job_info,
    duva_gds_hash_store_job_info,
    hash_store,
    hash_store_modex,
    duva_gds_hash_fetch,
    hash_setup_fork,
    hash_add_nspace,
    hash_del_nspace,
    hash_assemble_req,
    hash_accept_kvs_resp,
    duva_gds_hash_exists,
    duva_gds_hash_fetch_borrowed,
};

} // extern "C"
