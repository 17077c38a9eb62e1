/*
 * Nested information arrays: a session, the job, an application or a node
 * described by an info entry whose value is a data array of further
 * entries, filed under the matching record of the hash store.
 *
 * The four routines match and merge differently on purpose:
 *   - a node array merges into the record of the target list that names the
 *     same node (by id when both ids are known, else by equal host names),
 *     replacing that record's key-values key by key and adding aliases;
 *   - an application array merges into the job's application of the same
 *     number, replacing key by key; its nested nodes are appended without
 *     matching;
 *   - a job array only appends to the job's list;
 *   - a session array picks (or creates) the session of its number, makes it
 *     the job's session and appends to it, nodes without matching.
 * On failure each releases what it made and had not filed yet; what was
 * filed before stays.
 */
#include <cstdlib>
#include <cstring>

#include "duva_attributes.h"
#include "mca/gds/hash/gds_hash.h"
#include "mca/gds/hash/gds_hash_internal.h"
#include "mca/pmdl/pmdl.h"
#include "mca/preg/preg.h"
#include "include/duva_runtime_params.h"
#include "util/argv.h"

using namespace duva::gds_hash;

namespace
{

// Appends a new key-value (key copied, value transferred) to list.
duva_status_t append_kval(duva_list_t *list, const duva_info_t &info)
{
    duva_kval_t *kv = duva_gds_hash_kval_stored(info.key, &info.value);
    if (nullptr == kv) {
        return DUVA_ERR_NOMEM;
    }
    duva_list_append(list, &kv->super);
    return DUVA_SUCCESS;
}

bool in_argv(char **argv, const char *text)
{
    for (char **p = argv; nullptr != p && nullptr != *p; ++p) {
        if (0 == strcmp(*p, text)) {
            return true;
        }
    }
    return false;
}

// The text of a string value; NULL for any other value.
const char *string_of(const duva_value_t &v)
{
    return (DUVA_STRING == v.type) ? v.data.string : nullptr;
}

// Whether an existing node record e and a new one r name the same node;
// when they do, e takes from r what it lacks of the id and host name.
bool merge_match(duva_nodeinfo_t *e, duva_nodeinfo_t *r)
{
    if (UINT32_MAX == e->nodeid || UINT32_MAX == r->nodeid) {
        if (!duva_gds_hash_check_hostname(e->hostname, r->hostname)) {
            return false;
        }
        if (UINT32_MAX == e->nodeid && UINT32_MAX != r->nodeid) {
            e->nodeid = r->nodeid;
        }
        return true;
    }
    if (e->nodeid != r->nodeid) {
        return false;
    }
    if (nullptr == e->hostname && nullptr != r->hostname) {
        e->hostname = strdup(r->hostname);
    }
    return true;
}

// Keeps a copy of an entry in a scratch list; reports a failure here.
duva_status_t keep_entry(duva_list_t *list, const duva_info_t &info)
{
    const duva_status_t rc = append_kval(list, info);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
    }
    return rc;
}

// Reads one entry of a node array: the id, host name and aliases go into
// the node record (made on first need), every other entry (the aliases
// too) is kept in `cache`.
duva_status_t read_node_entry(const duva_info_t &e, duva::ObjRef<duva_nodeinfo_t> &nd,
                              duva_list_t *cache)
{
    auto make_node = [&nd]() {
        if (!nd) {
            nd.reset(DUVA_NEW(duva_nodeinfo_t));
        }
        return static_cast<bool>(nd);
    };
    if (duva_key_is(e.key, DUVA_NODEID)) {
        if (!make_node()) {
            return DUVA_ERR_NOMEM;
        }
        uint32_t id = 0;
        const duva_status_t rc = duva_gds_hash_uint32_of(&e.value, &id);
        if (DUVA_SUCCESS != rc) {
            return rc; // reported by the conversion
        }
        nd->nodeid = id;
        return DUVA_SUCCESS;
    }
    if (duva_key_is(e.key, DUVA_HOSTNAME)) {
        const char *name = string_of(e.value);
        if (nullptr == name) {
            DUVA_ERROR_LOG(DUVA_ERR_TYPE_MISMATCH);
            return DUVA_ERR_TYPE_MISMATCH;
        }
        if (!make_node()) {
            return DUVA_ERR_NOMEM;
        }
        free(nd->hostname);
        nd->hostname = strdup(name);
        return (nullptr == nd->hostname) ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
    }
    if (duva_key_is(e.key, DUVA_HOSTNAME_ALIASES)) {
        const char *aliases = string_of(e.value);
        if (nullptr == aliases) {
            DUVA_ERROR_LOG(DUVA_ERR_TYPE_MISMATCH);
            return DUVA_ERR_TYPE_MISMATCH;
        }
        if (!make_node()) {
            return DUVA_ERR_NOMEM;
        }
        duva_argv_free(nd->aliases);
        nd->aliases = duva_argv_split(aliases, ',');
    }
    return keep_entry(cache, e);
}

// Files a node record read from an array into `target`: merged into the
// record naming the same node (aliases added, key-values replaced key by
// key), else appended with the cached key-values.
duva_status_t file_node(duva_list_t *target, duva::ObjRef<duva_nodeinfo_t> &nd, duva_list_t *cache)
{
    duva_nodeinfo_t *tgt = nullptr;
    bool existing = false;
    duva_nodeinfo_t *e;
    DUVA_LIST_FOREACH(e, target, duva_nodeinfo_t)
    {
        if (merge_match(e, nd.get())) {
            for (char **a = nd->aliases; nullptr != a && nullptr != *a; ++a) {
                if (!in_argv(e->aliases, *a) &&
                    DUVA_SUCCESS != duva_argv_append_nosize(&e->aliases, *a)) {
                    return DUVA_ERR_NOMEM;
                }
            }
            tgt = e;
            existing = true;
            break;
        }
    }
    if (nullptr == tgt) {
        tgt = nd.release();
        duva_list_append(target, &tgt->super);
    }
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(cache))) {
        auto *kv = reinterpret_cast<duva_kval_t *>(item);
        if (existing) {
            replace_kval(&tgt->node_info, kv);
        } else {
            duva_list_append(&tgt->node_info, &kv->super);
        }
    }
    return DUVA_SUCCESS;
}

// The value of an entry of the job or a job array with side effects on the
// namespace record: the job size and the debugger-wait keys; every other key
// is offered to the forwarded-output flags.
void namespace_effects(duva_namespace_t *ns, const duva_info_t &info, uint32_t *flags,
                       bool first_size_wins)
{
    if (duva_key_is(info.key, DUVA_JOB_SIZE)) {
        if (first_size_wins && 0 != (*flags & DUVA_GDS_HASH_JOB_SIZE)) {
            return;
        }
        uint32_t n = 0;
        if (DUVA_SUCCESS == duva_gds_hash_uint32_of(&info.value, &n)) {
            ns->nprocs = n;
            *flags |= DUVA_GDS_HASH_JOB_SIZE;
        }
        return;
    }
    if (duva_key_is(info.key, DUVA_DEBUG_STOP_IN_APP) ||
        duva_key_is(info.key, DUVA_DEBUG_STOP_IN_INIT) ||
        duva_key_is(info.key, DUVA_DEBUG_WAIT_FOR_NOTIFY)) {
        // A flag or any rank but the wildcard stands for one process; no
        // value is refused, so none is reported.
        uint32_t who = 0;
        const bool all =
            DUVA_SUCCESS == duva_value_get_uint32(&info.value, &who) && DUVA_RANK_WILDCARD == who;
        ns->num_waiting = all ? ns->nlocalprocs : 1;
        return;
    }
    if (nullptr != duva_runtime_services.iof_check_flags) {
        duva_runtime_services.iof_check_flags(&info, &ns->iof_flags);
    }
}

} // namespace

// The map parsing and namespace effects shared with the caching of a
// namespace's job data.
namespace duva::gds_hash
{

// The text of a node or process map: a string, or the bytes of a regular
// expression. NULL for any other value.
const char *map_text(const duva_value_t &v)
{
    if (DUVA_STRING == v.type) {
        return (nullptr == v.data.string) ? "" : v.data.string;
    }
    if (DUVA_REGEX == v.type) {
        return (nullptr == v.data.bo.bytes) ? "" : v.data.bo.bytes;
    }
    return nullptr;
}

void job_effects(duva_namespace_t *ns, const duva_info_t &info, uint32_t *flags,
                 bool first_size_wins)
{
    namespace_effects(ns, info, flags, first_size_wins);
}

} // namespace duva::gds_hash

extern "C" {

duva_status_t duva_gds_hash_process_node_array(duva_value_t *val, duva_list_t *target) noexcept
{
    duva_output_verbose(2, duva_gds_base_output, "PROCESSING NODE ARRAY");
    duva_info_t *info;
    size_t n;
    duva_status_t rc = info_array(val, &info, &n);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    ScratchList cache;
    duva::ObjRef<duva_nodeinfo_t> nd;
    for (size_t i = 0; i < n; ++i) {
        duva_output_verbose(12, duva_gds_base_output, "%s gds:hash:node_array for key %s", me(),
                            info[i].key);
        rc = read_node_entry(info[i], nd, &cache.list);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    if (!nd) {
        // Nothing names the node.
        return DUVA_ERR_BAD_PARAM;
    }
    return file_node(target, nd, &cache.list);
}

duva_status_t duva_gds_hash_process_app_array(duva_value_t *val, duva_job_t *job) noexcept
{
    duva_output_verbose(2, duva_gds_base_output, "PROCESSING APP ARRAY");
    if (nullptr == job) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_info_t *info;
    size_t n;
    duva_status_t rc = info_array(val, &info, &n);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    ScratchList cache;
    ScratchList nodes;
    duva::ObjRef<duva_apptrkr_t> app;
    for (size_t i = 0; i < n; ++i) {
        duva_output_verbose(12, duva_gds_base_output, "%s gds:hash:app_array for key %s", me(),
                            info[i].key);
        if (duva_key_is(info[i].key, DUVA_APPNUM)) {
            uint32_t appnum = 0;
            rc = duva_gds_hash_uint32_of(&info[i].value, &appnum);
            if (DUVA_SUCCESS != rc) {
                return rc; // reported by the conversion
            }
            if (app) {
                // One array describes one application.
                return DUVA_ERR_BAD_PARAM;
            }
            app.reset(DUVA_NEW(duva_apptrkr_t));
            if (!app) {
                return DUVA_ERR_NOMEM;
            }
            app->appnum = appnum;
        } else if (duva_key_is(info[i].key, DUVA_NODE_INFO_ARRAY)) {
            rc = duva_gds_hash_process_node_array(&info[i].value, &nodes.list);
            if (DUVA_SUCCESS != rc) {
                DUVA_REPORT(rc);
                return rc;
            }
        } else {
            rc = keep_entry(&cache.list, info[i]);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
    }
    if (!app) {
        if (!duva_list_is_empty(&job->apps)) {
            // Without a number the array cannot say which application it is.
            DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
            return DUVA_ERR_BAD_PARAM;
        }
        app.reset(DUVA_NEW(duva_apptrkr_t));
        if (!app) {
            return DUVA_ERR_NOMEM;
        }
    }

    duva_apptrkr_t *tgt = nullptr;
    duva_apptrkr_t *a;
    DUVA_LIST_FOREACH(a, &job->apps, duva_apptrkr_t)
    {
        if (a->appnum == app->appnum) {
            tgt = a;
            break;
        }
    }
    const bool existing = nullptr != tgt;
    if (!existing) {
        tgt = app.release();
        duva_list_append(&job->apps, &tgt->super);
    }
    if (nullptr == tgt->job) {
        DUVA_RETAIN(job);
        tgt->job = job;
    }
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&cache.list))) {
        auto *kv = reinterpret_cast<duva_kval_t *>(item);
        if (is_model_key(kv->key)) {
            (void) duva_pmdl.setup_nspace_kv(job->nspace_record, kv);
        }
        if (existing) {
            replace_kval(&tgt->app_info, kv);
        } else {
            duva_list_append(&tgt->app_info, &kv->super);
        }
    }
    while (nullptr != (item = duva_list_remove_first(&nodes.list))) {
        duva_list_append(&tgt->nodes, item);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_gds_hash_process_job_array(duva_info_t *entry, duva_job_t *job, uint32_t *flags,
                                              char ***procs, char ***nodes) noexcept
{
    duva_output_verbose(2, duva_gds_base_output, "PROCESSING JOB ARRAY");
    duva_info_t *info;
    size_t n;
    duva_status_t rc = info_array(&entry->value, &info, &n);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    for (size_t i = 0; i < n; ++i) {
        const char *key = info[i].key;
        if (duva_key_is(key, DUVA_APP_INFO_ARRAY)) {
            rc = duva_gds_hash_process_app_array(&info[i].value, job);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        } else if (duva_key_is(key, DUVA_NODE_INFO_ARRAY)) {
            rc = duva_gds_hash_process_node_array(&info[i].value, &job->nodes);
            if (DUVA_SUCCESS != rc) {
                DUVA_REPORT(rc);
                return rc;
            }
        } else if (duva_key_is(key, DUVA_PROC_MAP) || duva_key_is(key, DUVA_NODE_MAP)) {
            const bool pmap = duva_key_is(key, DUVA_PROC_MAP);
            const uint32_t bit = pmap ? DUVA_GDS_HASH_PROC_MAP : DUVA_GDS_HASH_NODE_MAP;
            if (0 != (*flags & bit)) {
                DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
                return DUVA_ERR_BAD_PARAM;
            }
            const char *text = map_text(info[i].value);
            if (nullptr == text) {
                DUVA_ERROR_LOG(DUVA_ERR_TYPE_MISMATCH);
                return DUVA_ERR_TYPE_MISMATCH;
            }
            rc = pmap ? duva_preg.parse_procs(text, procs) : duva_preg.parse_nodes(text, nodes);
            if (DUVA_SUCCESS != rc) {
                DUVA_REPORT(rc);
                return rc;
            }
            *flags |= bit;
        } else if (is_model_key(key)) {
            (void) duva_pmdl.setup_nspace(job->nspace_record, &info[i]);
        } else {
            rc = append_kval(&job->job_info, info[i]);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            namespace_effects(job->nspace_record, info[i], flags, true);
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_gds_hash_process_session_array(duva_value_t *val, duva_job_t *job) noexcept
{
    duva_info_t *info;
    size_t n;
    duva_status_t rc = info_array(val, &info, &n);
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    ScratchList cache;
    ScratchList nodes;
    duva_session_t *chosen = nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (duva_key_is(info[i].key, DUVA_SESSION_ID)) {
            uint32_t sid = 0;
            rc = duva_gds_hash_uint32_of(&info[i].value, &sid);
            if (DUVA_SUCCESS != rc) {
                return rc; // reported by the conversion
            }
            duva_session_t *found = nullptr;
            duva_session_t *s;
            DUVA_LIST_FOREACH(s, &mca_gds_hash_component.mysessions, duva_session_t)
            {
                if (s->session_id == sid) {
                    found = s;
                    break;
                }
            }
            if (nullptr != found) {
                chosen = found;
            } else if (nullptr == chosen) {
                found = DUVA_NEW(duva_session_t);
                if (nullptr == found) {
                    return DUVA_ERR_NOMEM;
                }
                found->session_id = sid;
                duva_list_append(&mca_gds_hash_component.mysessions, &found->super);
                chosen = found;
            }
        } else if (duva_key_is(info[i].key, DUVA_NODE_INFO_ARRAY)) {
            rc = duva_gds_hash_process_node_array(&info[i].value, &nodes.list);
            if (DUVA_SUCCESS != rc) {
                DUVA_REPORT(rc);
                return rc;
            }
        } else {
            rc = keep_entry(&cache.list, info[i]);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
    }
    if (nullptr == chosen) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    DUVA_RETAIN(chosen);
    if (nullptr != job->session) {
        DUVA_RELEASE(job->session);
    }
    job->session = chosen;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&cache.list))) {
        duva_list_append(&chosen->session_info, item);
    }
    while (nullptr != (item = duva_list_remove_first(&nodes.list))) {
        duva_list_append(&chosen->nodes, item);
    }
    return DUVA_SUCCESS;
}

} // extern "C"
