#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "duva_attributes.h"
#include "duva_strings.h"
#include "mca/gds/hash/gds_hash.h"
#include "util/hash.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"
#include "util/cxx_guard.h"

namespace
{

constexpr duva_rank_t kFirstSpecialRank = 0xFFFFFFCDu;

bool is_special(duva_rank_t rank)
{
    return rank >= kFirstSpecialRank;
}

void log_failure(duva_status_t rc)
{
    if (DUVA_ERR_SILENT != rc) {
        DUVA_ERROR_LOG(rc);
    }
}

// A number qualifier as an unsigned 32-bit number; a type that is not a
// number is logged.
duva_status_t uint32_of(const duva_value_t *v, uint32_t *out)
{
    const duva_status_t rc = duva_value_get_uint32(v, out);
    if (DUVA_SUCCESS != rc && DUVA_FLOAT != v->type && DUVA_DOUBLE != v->type) {
        DUVA_ERROR_LOG(rc);
    }
    return rc;
}

duva_kval_t *find_kval(duva_list_t *list, const char *key)
{
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, list, duva_kval_t)
    {
        if (duva_key_is(kv->key, key)) {
            return kv;
        }
    }
    return nullptr;
}

bool has_key(duva_list_t *kvs, const char *key)
{
    return nullptr != find_kval(kvs, key);
}

// The keys a result list holds, asked about once per key-value a fetch may
// append: a walk over the list while it is short, a set of its keys once it
// is long, so that filling a list with a rank's many key-values costs in
// proportion to them. The set refers to the keys of the list's key-values,
// which stay while the list holds them; keys added with note() must outlive
// the set too.
class ListedKeys
{
  public:
    explicit ListedKeys(duva_list_t *kvs) : kvs_(kvs)
    {
        if (duva_list_get_size(kvs) <= kWalkUpTo) {
            return;
        }
        // Without memory for the set the walk answers.
        try {
            keys_.reserve(duva_list_get_size(kvs));
            duva_kval_t *kv;
            DUVA_LIST_FOREACH(kv, kvs, duva_kval_t)
            {
                if (nullptr != kv->key) {
                    keys_.insert(kv->key);
                }
            }
            indexed_ = true;
        } catch (...) {
            keys_.clear();
        }
    }
    bool has(const char *key) const { return indexed_ ? keys_.count(key) > 0 : has_key(kvs_, key); }
    // A key appended to the list after the set was made.
    void note(const char *key)
    {
        if (!indexed_) {
            return;
        }
        try {
            keys_.insert(key);
        } catch (...) {
            indexed_ = false;
        }
    }
    // Whether the list held nothing when the set was made: key-values of one
    // rank's record then need no check, its keys being unique.
    bool none() const { return !indexed_ && duva_list_is_empty(kvs_); }

  private:
    static constexpr size_t kWalkUpTo = 8;
    duva_list_t *kvs_;
    bool indexed_ = false;
    std::unordered_set<std::string_view> keys_;
};

// Appends a copy of kv; DUVA_ERR_NOMEM when it cannot be made.
duva_status_t append_copy(duva_list_t *kvs, const char *key, const duva_value_t *val)
{
    duva_kval_t *copy = duva_gds_hash_kval_copy(key, val);
    if (nullptr == copy) {
        log_failure(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    duva_list_append(kvs, &copy->super);
    return DUVA_SUCCESS;
}

// Appends a key-value that takes over val's contents, leaving val empty
// (DUVA_UNDEF); DUVA_ERR_NOMEM when the record cannot be made, val unchanged.
duva_status_t append_moved(duva_list_t *kvs, const char *key, duva_value_t *val)
{
    auto *kv = DUVA_NEW(duva_kval_t);
    if (nullptr == kv) {
        log_failure(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    kv->key = strndup(key, DUVA_MAX_KEYLEN);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    if (nullptr == kv->key || nullptr == kv->value) {
        DUVA_RELEASE(kv);
        log_failure(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    *kv->value = *val;
    memset(val, 0, sizeof(*val));
    duva_list_append(kvs, &kv->super);
    return DUVA_SUCCESS;
}

duva_status_t append_all(duva_list_t *kvs, duva_list_t *from)
{
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, from, duva_kval_t)
    {
        duva_status_t rc = append_copy(kvs, kv->key, kv->value);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Builds an info array of head (already filled) followed by copies of
// every key-value of list, the last flagged as the end, as a new value.
struct InfoArray {
    std::vector<duva_info_t> infos;
    ~InfoArray()
    {
        for (auto &i : infos) {
            duva_value_destruct(&i.value);
        }
    }
    duva_info_t &add(const char *key)
    {
        infos.emplace_back();
        duva_info_t &i = infos.back();
        memset(&i, 0, sizeof(i));
        snprintf(i.key, sizeof(i.key), "%s", key);
        return i;
    }
    duva_status_t add_list(duva_list_t *list)
    {
        duva_kval_t *kv;
        DUVA_LIST_FOREACH(kv, list, duva_kval_t)
        {
            duva_info_t &i = add(kv->key);
            if (DUVA_SUCCESS != duva_value_xfer(&i.value, kv->value)) {
                return DUVA_ERR_NOMEM;
            }
        }
        return DUVA_SUCCESS;
    }
    // Hands the infos over to a new key-value appended to kvs.
    duva_status_t append_to(duva_list_t *kvs, const char *key)
    {
        auto *kv = DUVA_NEW(duva_kval_t);
        if (nullptr == kv) {
            return DUVA_ERR_NOMEM;
        }
        kv->key = (nullptr == key) ? nullptr : strdup(key);
        kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
        auto *darray = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
        duva_info_t *array = nullptr;
        if (!infos.empty()) {
            array = static_cast<duva_info_t *>(calloc(infos.size(), sizeof(duva_info_t)));
        }
        if ((nullptr != key && nullptr == kv->key) || nullptr == kv->value || nullptr == darray ||
            (!infos.empty() && nullptr == array)) {
            free(darray);
            free(array);
            DUVA_RELEASE(kv);
            return DUVA_ERR_NOMEM;
        }
        if (!infos.empty()) {
            infos.back().flags |= DUVA_INFO_ARRAY_END;
            memcpy(array, infos.data(), infos.size() * sizeof(duva_info_t));
        }
        darray->type = DUVA_INFO;
        darray->size = infos.size();
        darray->array = array;
        kv->value->type = DUVA_DATA_ARRAY;
        kv->value->data.darray = darray;
        infos.clear();
        duva_list_append(kvs, &kv->super);
        return DUVA_SUCCESS;
    }
};

// Namespaces whose first client speaks a protocol before 3.1 expect node
// arrays under the node's host name.
bool wants_hostname_keys(duva_job_t *job)
{
    const duva_namespace_t *ns = job->nspace_record;
    if (nullptr == ns) {
        return false;
    }
    return ns->version.major < 3 || (3 == ns->version.major && 0 == ns->version.minor);
}

duva_status_t append_node_array(duva_job_t *job, duva_nodeinfo_t *nd, duva_list_t *kvs,
                                bool listing)
{
    const char *key = DUVA_NODE_INFO_ARRAY;
    if (wants_hostname_keys(job)) {
        if (nullptr != nd->hostname) {
            key = nd->hostname;
        } else if (listing) {
            return DUVA_SUCCESS;
        } else if (nullptr != duva_globals.hostname) {
            key = duva_globals.hostname;
        }
    }
    InfoArray arr;
    if (nullptr != nd->hostname) {
        duva_value_load(&arr.add(DUVA_HOSTNAME).value, nd->hostname, DUVA_STRING);
    }
    if (UINT32_MAX != nd->nodeid) {
        duva_value_load(&arr.add(DUVA_NODEID).value, &nd->nodeid, DUVA_UINT32);
    }
    duva_status_t rc = arr.add_list(&nd->node_info);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return arr.append_to(kvs, key);
}

duva_status_t append_app_array(duva_apptrkr_t *app, duva_list_t *kvs)
{
    InfoArray arr;
    duva_value_load(&arr.add(DUVA_APPNUM).value, &app->appnum, DUVA_UINT32);
    duva_status_t rc = arr.add_list(&app->app_info);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return arr.append_to(kvs, DUVA_APP_INFO_ARRAY);
}

// The ranks below limit that hold data in ht, in ascending order. Walking
// these instead of every rank up to the job size keeps a fetch bounded by
// the data held, whatever size a job announced.
std::vector<duva_rank_t> ranks_in(duva_hash_table_t *ht, uint32_t limit)
{
    std::vector<duva_rank_t> ranks;
    uint64_t id;
    void *value = nullptr;
    void *node = nullptr;
    duva_status_t rc = duva_hash_table_get_first_key_uint64(ht, &id, &value, &node);
    while (DUVA_SUCCESS == rc) {
        if (id < limit) {
            ranks.push_back(static_cast<duva_rank_t>(id));
        }
        rc = duva_hash_table_get_next_key_uint64(ht, &id, &value, node, &node);
    }
    std::sort(ranks.begin(), ranks.end());
    return ranks;
}

uint32_t job_size(duva_job_t *job)
{
    return (nullptr == job->nspace_record) ? 0 : job->nspace_record->nprocs;
}

// The process data array of one rank: "duva.rank" and the rank's internal
// data, under "duva.pdata". DUVA_ERR_PROC_ENTRY_NOT_FOUND when the rank has no data.
duva_status_t append_proc_data(duva_job_t *job, duva_rank_t rank, duva_list_t *kvs)
{
    duva_list_t whole;
    DUVA_CONSTRUCT(&whole, duva_list_t);
    duva_status_t rc =
        duva_gds_hash_dohash(&job->internal_data, nullptr, rank, DUVA_GDS_DOHASH_WHOLE, &whole);
    if (DUVA_SUCCESS == rc) {
        auto *kv = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&whole));
        InfoArray arr;
        duva_value_load(&arr.add(DUVA_RANK).value, &rank, DUVA_PROC_RANK);
        const duva_data_array_t *da = kv->value->data.darray;
        const auto *info = static_cast<const duva_info_t *>(da->array);
        for (size_t i = 0; i < da->size && DUVA_SUCCESS == rc; ++i) {
            duva_info_t &dst = arr.add(info[i].key);
            rc = duva_value_xfer(&dst.value, &info[i].value);
        }
        if (DUVA_SUCCESS == rc) {
            rc = arr.append_to(kvs, DUVA_PROC_DATA);
        }
    }
    duva_list_release_and_destruct(&whole);
    return rc;
}

duva_status_t fetch_whole_job(duva_job_t *job, duva_info_t *qualifiers, size_t nqual,
                              duva_list_t *kvs)
{
    duva_status_t rc = duva_gds_hash_dohash(&job->internal_data, nullptr, DUVA_RANK_WILDCARD,
                                            DUVA_GDS_DOHASH_ALL, kvs);
    if (DUVA_SUCCESS != rc && DUVA_ERR_NOT_FOUND != rc) {
        return rc;
    }
    rc = append_all(kvs, &job->job_info);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = duva_gds_hash_fetch_nodeinfo(nullptr, job, &job->nodes, qualifiers, nqual, kvs);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    rc = duva_gds_hash_fetch_appinfo(nullptr, job, &job->apps, qualifiers, nqual, kvs);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    for (duva_rank_t r : ranks_in(&job->internal_data, job_size(job))) {
        rc = append_proc_data(job, r, kvs);
        if (DUVA_ERR_NOMEM == rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t fetch_session(duva_job_t *job, const char *key, duva_info_t *qualifiers, size_t nqual,
                            duva_list_t *kvs)
{
    for (size_t i = 0; i < nqual; ++i) {
        if (!duva_key_is(qualifiers[i].key, DUVA_SESSION_ID)) {
            continue;
        }
        uint32_t sid = 0;
        duva_status_t rc = uint32_of(&qualifiers[i].value, &sid);
        if (DUVA_SUCCESS != rc) {
            return rc;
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
            continue;
        }
        rc = duva_gds_hash_fetch_nodeinfo(key, job, &session->nodes, qualifiers, nqual, kvs);
        if (DUVA_ERR_DATA_VALUE_NOT_FOUND != rc) {
            return rc;
        }
        if (nullptr == key) {
            return append_all(kvs, &session->session_info);
        }
        duva_kval_t *kv = find_kval(&session->session_info, key);
        if (nullptr != kv) {
            return append_copy(kvs, kv->key, kv->value);
        }
    }
    return DUVA_ERR_NOT_FOUND;
}

enum class Table { internal, local, remote, none };

duva_hash_table_t *table_of(duva_job_t *job, Table t)
{
    switch (t) {
    case Table::internal:
        return &job->internal_data;
    case Table::local:
        return &job->local_data;
    case Table::remote:
        return &job->remote_data;
    default:
        return nullptr;
    }
}

Table next_of(Table t)
{
    switch (t) {
    case Table::internal:
        return Table::local;
    case Table::local:
        return Table::remote;
    default:
        return Table::none;
    }
}

// Searches one table; sets *done when the fetch ends here with the status
// returned.
duva_status_t search_table(duva_job_t *job, duva_hash_table_t *ht, const duva_proc_t *proc,
                           const char *key, duva_list_t *kvs, bool *done)
{
    *done = false;
    if (DUVA_RANK_UNDEF != proc->rank) {
        return duva_gds_hash_dohash(ht, key, proc->rank, DUVA_GDS_DOHASH_ALL, kvs);
    }
    duva_status_t rc;
    if (nullptr != key) {
        for (duva_rank_t r : ranks_in(ht, job_size(job))) {
            rc = duva_gds_hash_dohash(ht, key, r, DUVA_GDS_DOHASH_NO_DUVA, kvs);
            if (DUVA_SUCCESS == rc || DUVA_ERR_NOMEM == rc) {
                *done = true;
                return rc;
            }
        }
        // Each table of the chain falls back to the job's list; one copy of
        // its answer is enough.
        duva_kval_t *kv = find_kval(&job->job_info, key);
        if (nullptr != kv && !has_key(kvs, kv->key)) {
            rc = append_copy(kvs, kv->key, kv->value);
            if (DUVA_SUCCESS != rc) {
                *done = true;
                return rc;
            }
        }
        return DUVA_ERR_NOT_FOUND;
    }
    for (duva_rank_t r : ranks_in(ht, job_size(job))) {
        rc = duva_gds_hash_dohash(ht, nullptr, r, DUVA_GDS_DOHASH_NO_DUVA, kvs);
        if (DUVA_ERR_NOMEM == rc) {
            *done = true;
            return rc;
        }
    }
    ListedKeys listed(kvs);
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, &job->job_info, duva_kval_t)
    {
        if (listed.has(kv->key)) {
            continue;
        }
        rc = append_copy(kvs, kv->key, kv->value);
        if (DUVA_SUCCESS != rc) {
            *done = true;
            return rc;
        }
        // The job's list may hold a key twice: the first one listed wins.
        listed.note(reinterpret_cast<duva_kval_t *>(duva_list_get_end(kvs)->duva_list_prev)->key);
    }
    return duva_gds_hash_dohash(&job->internal_data, nullptr, DUVA_RANK_WILDCARD,
                                DUVA_GDS_DOHASH_ALL, kvs);
}

// What a fetch asks for beyond a process's own data: the session's, or a
// node's or an application's. Qualifiers say so; without them the key's
// name does.
struct Asked {
    bool session = false;
    bool nodeinfo = false;
    bool appinfo = false;
};

Asked what_is_asked(const char *key, const duva_info_t qualifiers[], size_t nqual)
{
    Asked a;
    bool node_given = false;
    bool app_given = false;
    for (size_t i = 0; i < nqual; ++i) {
        if (duva_key_is(qualifiers[i].key, DUVA_SESSION_INFO)) {
            a.session = true;
            return a;
        }
        if (duva_key_is(qualifiers[i].key, DUVA_NODE_INFO)) {
            a.nodeinfo = duva_value_true(&qualifiers[i].value);
            node_given = true;
        } else if (duva_key_is(qualifiers[i].key, DUVA_APP_INFO)) {
            a.appinfo = duva_value_true(&qualifiers[i].value);
            app_given = true;
        }
    }
    if (nullptr != key && !node_given && !app_given) {
        if (duva_gds_hash_check_node_key(key)) {
            a.nodeinfo = true;
        } else if (duva_gds_hash_check_app_key(key)) {
            a.appinfo = true;
        }
    }
    return a;
}

// The table a search starts in; Table::none for a scope that is not one.
Table first_table(duva_rank_t rank, duva_scope_t scope)
{
    if (DUVA_RANK_WILDCARD == rank) {
        return Table::internal;
    }
    switch (scope) {
    case DUVA_SCOPE_UNDEF:
    case DUVA_GLOBAL:
    case DUVA_INTERNAL:
        return Table::internal;
    case DUVA_REMOTE:
        return Table::remote;
    case DUVA_LOCAL:
        return Table::local;
    default:
        return Table::none;
    }
}

// Walks the chain of tables from `t` as far as the scope reaches; sets
// *done when a table ended the fetch with the status returned.
duva_status_t search_tables(duva_job_t *job, Table t, const duva_proc_t *proc, const char *key,
                            duva_scope_t scope, duva_list_t *kvs, bool *done)
{
    duva_status_t rc = DUVA_ERR_NOT_FOUND;
    while (Table::none != t) {
        rc = search_table(job, table_of(job, t), proc, key, kvs, done);
        if (*done) {
            return rc;
        }
        const bool go_on = (DUVA_SUCCESS == rc)
                               ? DUVA_GLOBAL == scope
                               : (DUVA_GLOBAL == scope || DUVA_SCOPE_UNDEF == scope);
        if (!go_on) {
            break;
        }
        t = next_of(t);
    }
    return rc;
}

// The key exists for the rank only in the other of the local and remote
// tables: what was found there is taken back and DUVA_ERR_OUTSIDE_SCOPE answers.
duva_status_t outside_scope(duva_hash_table_t *other, const duva_proc_t *proc, const char *key,
                            duva_list_t *kvs)
{
    const size_t before = duva_list_get_size(kvs);
    duva_status_t rc = duva_gds_hash_dohash(other, key, proc->rank, DUVA_GDS_DOHASH_ALL, kvs);
    if (DUVA_SUCCESS != rc) {
        return DUVA_ERR_NOT_FOUND;
    }
    while (duva_list_get_size(kvs) > before) {
        duva_list_item_t *last = duva_list_get_end(kvs)->duva_list_prev;
        duva_list_remove_item(kvs, last);
        DUVA_RELEASE(last);
    }
    return DUVA_ERR_OUTSIDE_SCOPE;
}

// What a per-rank table lists for the fetch running: copies (the
// default); while duva_gds_hash_exists runs, a stand-in (the key with an
// empty value) for a key it holds, as the caller only wants the status;
// while duva_gds_hash_fetch_borrowed runs, the rank's key-values (all of
// them, or the one of the key asked for) as borrowed key-values. The
// tables are used on the progress thread only.
enum class Listing { copies, probe, borrowed };
Listing listing = Listing::copies;

// Sets the listing for one fetch.
class ListingFor
{
  public:
    explicit ListingFor(Listing l) { listing = l; }
    ~ListingFor() { listing = Listing::copies; }
    ListingFor(const ListingFor &) = delete;
    ListingFor &operator=(const ListingFor &) = delete;
};

// What the key-value destructor would free is not the key-value's own.
void borrowed_kval_destruct(duva_gds_hash_borrowed_kval_t *b)
{
    b->super.key = nullptr;
    b->super.value = nullptr;
}

// Appends to kvs a borrowed key-value pointing at the stored one's key and
// value.
duva_status_t append_lent(duva_kval_t *stored, duva_list_t *kvs)
{
    auto *kv = reinterpret_cast<duva_kval_t *>(DUVA_NEW(duva_gds_hash_borrowed_kval_t));
    if (nullptr == kv) {
        log_failure(DUVA_ERR_NOMEM);
        return DUVA_ERR_NOMEM;
    }
    kv->key = stored->key;
    kv->value = stored->value;
    duva_list_append(kvs, &kv->super);
    return DUVA_SUCCESS;
}

// Lists every key-value of the rank's record not listed yet (leaving out
// keys that begin with "duva" when asked), as the copying walk over the
// record's info array would, but borrowed.
duva_status_t append_borrowed(duva_hash_table_t *ht, duva_rank_t rank, int mode, duva_list_t *kvs)
{
    duva_kval_t **items = nullptr;
    uint32_t n = 0;
    duva_status_t rc = duva_hash_items(ht, rank, &items, &n);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    for (uint32_t i = 0; i < n; ++i) {
        duva_kval_t *stored = items[i];
        // The copying walk cuts keys to the longest a key may be, and
        // gives each rank its own number of a rank-relative key-value; such
        // a key is left to it.
        if (nullptr == stored->key || nullptr == stored->value ||
            DUVA_MAX_KEYLEN < strnlen(stored->key, DUVA_MAX_KEYLEN + 1) ||
            duva_hash_is_relative(stored)) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
    }
    const ListedKeys listed(kvs);
    const bool check = !listed.none();
    for (uint32_t i = 0; i < n; ++i) {
        duva_kval_t *stored = items[i];
        if (check && listed.has(stored->key)) {
            continue;
        }
        if (DUVA_GDS_DOHASH_NO_DUVA == mode && 0 == strncmp(stored->key, "duva", 4)) {
            continue;
        }
        const duva_status_t rc = append_lent(stored, kvs);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Lists the rank's key-value of key, borrowed, as the copying fetch of one
// key (duva_hash_fetch) would list a copy of it: DUVA_ERR_PROC_ENTRY_NOT_FOUND
// for a rank without data, DUVA_ERR_NOT_FOUND for a rank without the key.
// A rank-relative key-value, and the undefined rank (any rank), are left to
// the copying fetch (DUVA_ERR_NOT_SUPPORTED).
duva_status_t append_borrowed_key(duva_hash_table_t *ht, duva_rank_t rank, const char *key,
                                  duva_list_t *kvs)
{
    if (DUVA_RANK_UNDEF == rank) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_kval_t *stored = nullptr;
    const duva_status_t rc = duva_hash_find(ht, rank, key, &stored);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == stored->value || duva_hash_is_relative(stored)) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return append_lent(stored, kvs);
}

// Where a packed key-value keeps its value and its key, after the record.
constexpr size_t kPackedValueOffset = (sizeof(duva_kval_t) + alignof(duva_value_t) - 1) /
                                      alignof(duva_value_t) * alignof(duva_value_t);
constexpr size_t kPackedKeyOffset = kPackedValueOffset + sizeof(duva_value_t);

duva_value_t *packed_value(duva_kval_t *kv)
{
    return reinterpret_cast<duva_value_t *>(reinterpret_cast<char *>(kv) + kPackedValueOffset);
}

char *packed_key(duva_kval_t *kv)
{
    return reinterpret_cast<char *>(kv) + kPackedKeyOffset;
}

// The value's contents are the record's own; the value and the key sit in
// the record's allocation and go with it. A value or key put in their place
// later is a separate allocation the key-value destructor frees.
void packed_kval_destruct(duva_gds_hash_packed_kval_t *p)
{
    duva_kval_t *kv = &p->super;
    if (packed_value(kv) == kv->value) {
        duva_value_destruct(kv->value);
        kv->value = nullptr;
    }
    if (packed_key(kv) == kv->key) {
        kv->key = nullptr;
    }
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_gds_hash_packed_kval_t, duva_kval_t, nullptr, packed_kval_destruct);
DUVA_CLASS_INSTANCE(duva_gds_hash_borrowed_kval_t, duva_kval_t, nullptr, borrowed_kval_destruct);

duva_status_t duva_gds_hash_uint32_of(const duva_value_t *val, uint32_t *out) noexcept
{
    return uint32_of(val, out);
}

duva_status_t duva_gds_hash_exists(const duva_proc_t *proc, duva_scope_t scope, const char *key,
                                   duva_info_t qualifiers[], size_t nqual) noexcept
{
    const ListingFor probe(Listing::probe);
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    const duva_status_t rc = duva_gds_hash_fetch(proc, scope, false, key, qualifiers, nqual, &kvs);
    duva_list_release_items(&kvs);
    DUVA_DESTRUCT(&kvs);
    return rc;
}

duva_status_t duva_gds_hash_fetch_borrowed(const duva_proc_t *proc, duva_scope_t scope,
                                           const char *key, duva_info_t qualifiers[], size_t nqual,
                                           duva_list_t *kvs) noexcept
{
    const ListingFor borrow(Listing::borrowed);
    return duva_gds_hash_fetch(proc, scope, false, key, qualifiers, nqual, kvs);
}

duva_kval_t *duva_gds_hash_kval_copy(const char *key, const duva_value_t *val) noexcept
{
    auto *kv = DUVA_NEW(duva_kval_t);
    if (nullptr == kv) {
        return nullptr;
    }
    kv->key = (nullptr == key) ? nullptr : strndup(key, DUVA_MAX_KEYLEN);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    if ((nullptr != key && nullptr == kv->key) || nullptr == kv->value ||
        DUVA_SUCCESS != duva_value_xfer(kv->value, val)) {
        DUVA_RELEASE(kv);
        return nullptr;
    }
    return kv;
}

duva_kval_t *duva_gds_hash_kval_stored(const char *key, const duva_value_t *val) noexcept
{
    // One allocation holds the record, its value and its key: the store
    // keeps many small key-values for as long as a job lives.
    const size_t keylen = (nullptr == key) ? 0 : strnlen(key, DUVA_MAX_KEYLEN);
    const size_t size = kPackedKeyOffset + ((nullptr == key) ? 0 : keylen + 1);
    auto *kv = static_cast<duva_kval_t *>(malloc(size));
    if (nullptr == kv) {
        return nullptr;
    }
    DUVA_CONSTRUCT(kv, duva_gds_hash_packed_kval_t);
    kv->value = packed_value(kv);
    memset(kv->value, 0, sizeof(duva_value_t));
    if (nullptr != key) {
        kv->key = packed_key(kv);
        memcpy(kv->key, key, keylen);
        kv->key[keylen] = '\0';
    }
    if (DUVA_SUCCESS != duva_value_xfer(kv->value, val)) {
        DUVA_RELEASE(kv);
        return nullptr;
    }
    return kv;
}

duva_status_t duva_gds_hash_dohash(duva_hash_table_t *ht, const char *key, duva_rank_t rank,
                                   int mode, duva_list_t *kvs) noexcept
{
    if (Listing::probe == listing && nullptr != key) {
        const duva_status_t found = duva_hash_has(ht, rank, key);
        if (DUVA_SUCCESS != found) {
            return found;
        }
        const duva_value_t empty{};
        duva_kval_t *kv = duva_gds_hash_kval_stored(key, &empty);
        if (nullptr == kv) {
            return DUVA_ERR_NOMEM;
        }
        duva_list_append(kvs, &kv->super);
        return DUVA_SUCCESS;
    }
    if (Listing::borrowed == listing && DUVA_GDS_DOHASH_WHOLE != mode) {
        const duva_status_t rc = (nullptr == key) ? append_borrowed(ht, rank, mode, kvs)
                                                  : append_borrowed_key(ht, rank, key, kvs);
        if (DUVA_ERR_NOT_SUPPORTED != rc) {
            return rc;
        }
    }
    duva_value_t *val = nullptr;
    duva_status_t rc = duva_hash_fetch(ht, rank, key, &val);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr != key) {
        auto *kv = DUVA_NEW(duva_kval_t);
        if (nullptr == kv) {
            duva_value_destruct(val);
            free(val);
            return DUVA_ERR_NOMEM;
        }
        kv->key = strdup(key);
        kv->value = val;
        if (nullptr == kv->key) {
            DUVA_RELEASE(kv);
            return DUVA_ERR_NOMEM;
        }
        duva_list_append(kvs, &kv->super);
        return DUVA_SUCCESS;
    }
    if (DUVA_DATA_ARRAY != val->type || nullptr == val->data.darray ||
        DUVA_INFO != val->data.darray->type) {
        DUVA_ERROR_LOG(DUVA_ERR_NOT_FOUND);
        duva_value_destruct(val);
        free(val);
        return DUVA_ERR_NOT_FOUND;
    }
    if (DUVA_GDS_DOHASH_WHOLE == mode) {
        auto *kv = DUVA_NEW(duva_kval_t);
        if (nullptr == kv) {
            duva_value_destruct(val);
            free(val);
            return DUVA_ERR_NOMEM;
        }
        kv->value = val;
        duva_list_append(kvs, &kv->super);
        return DUVA_SUCCESS;
    }
    // The array is this call's own copy of the stored values: its values
    // move into the key-values instead of being copied once more.
    auto *info = static_cast<duva_info_t *>(val->data.darray->array);
    rc = DUVA_SUCCESS;
    const ListedKeys listed(kvs);
    const bool check = !listed.none();
    for (size_t i = 0; i < val->data.darray->size; ++i) {
        if (check && listed.has(info[i].key)) {
            continue;
        }
        if (DUVA_GDS_DOHASH_NO_DUVA == mode && 0 == strncmp(info[i].key, "duva", 4)) {
            continue;
        }
        rc = append_moved(kvs, info[i].key, &info[i].value);
        if (DUVA_SUCCESS != rc) {
            break;
        }
    }
    duva_value_destruct(val);
    free(val);
    return rc;
}

duva_status_t duva_gds_hash_fetch_nodeinfo(const char *key, duva_job_t *job, duva_list_t *nodes,
                                           duva_info_t info[], size_t ninfo,
                                           duva_list_t *kvs) noexcept
{
    // Containers below report running out of memory by throwing.
    return duva::cxx_guard_or<duva_status_t>(DUVA_ERR_NOMEM, [&]() -> duva_status_t {
        duva_output_verbose(2, duva_gds_base_output, "FETCHING NODE INFO");
        duva_nodeinfo_t *node = nullptr;
        bool selected = false;
        for (size_t i = 0; i < ninfo && !selected; ++i) {
            if (duva_key_is(info[i].key, DUVA_NODEID)) {
                selected = true;
                uint32_t id = 0;
                duva_status_t rc = uint32_of(&info[i].value, &id);
                if (DUVA_SUCCESS != rc) {
                    return rc;
                }
                if (UINT32_MAX == id) {
                    return DUVA_ERR_NOT_FOUND;
                }
                duva_nodeinfo_t *nd;
                DUVA_LIST_FOREACH(nd, nodes, duva_nodeinfo_t)
                {
                    if (nd->nodeid == id) {
                        node = nd;
                        break;
                    }
                }
            } else if (duva_key_is(info[i].key, DUVA_HOSTNAME)) {
                selected = true;
                if (DUVA_STRING == info[i].value.type) {
                    node = duva_gds_hash_check_nodename(nodes, info[i].value.data.string);
                }
            }
        }
        if (selected && nullptr == node) {
            return DUVA_ERR_NOT_FOUND;
        }
        if (!selected) {
            if (nullptr == key) {
                duva_nodeinfo_t *nd;
                DUVA_LIST_FOREACH(nd, nodes, duva_nodeinfo_t)
                {
                    duva_status_t rc = append_node_array(job, nd, kvs, true);
                    if (DUVA_SUCCESS != rc) {
                        return rc;
                    }
                }
                return DUVA_SUCCESS;
            }
            node = duva_gds_hash_check_nodename(nodes, duva_globals.hostname);
            if (nullptr == node) {
                // No node was meant: the caller looks elsewhere.
                return DUVA_ERR_DATA_VALUE_NOT_FOUND;
            }
        }
        if (nullptr == key) {
            return append_node_array(job, node, kvs, false);
        }
        duva_kval_t *kv = find_kval(&node->node_info, key);
        if (nullptr == kv) {
            return DUVA_ERR_NOT_FOUND;
        }
        duva_output_verbose(12, duva_gds_base_output, "%s gds:hash:fetch_nodearray adding key %s",
                            duva_util_print_name_args(&duva_globals.myid), key);
        return append_copy(kvs, kv->key, kv->value);
    });
}

duva_status_t duva_gds_hash_fetch_appinfo(const char *key, duva_job_t *job, duva_list_t *apps,
                                          duva_info_t info[], size_t ninfo,
                                          duva_list_t *kvs) noexcept
{
    // Containers below report running out of memory by throwing.
    return duva::cxx_guard_or<duva_status_t>(DUVA_ERR_NOMEM, [&]() -> duva_status_t {
        duva_output_verbose(2, duva_gds_base_output, "FETCHING APP INFO WITH %d APPS",
                            static_cast<int>(duva_list_get_size(apps)));
        bool named = false;
        uint32_t appnum = 0;
        for (size_t i = 0; i < ninfo; ++i) {
            if (duva_key_is(info[i].key, DUVA_APPNUM)) {
                duva_status_t rc = uint32_of(&info[i].value, &appnum);
                if (DUVA_SUCCESS != rc) {
                    return rc;
                }
                named = true;
                break;
            }
        }
        if (!named) {
            if (nullptr == key) {
                duva_apptrkr_t *app;
                DUVA_LIST_FOREACH(app, apps, duva_apptrkr_t)
                {
                    duva_status_t rc = append_app_array(app, kvs);
                    if (DUVA_SUCCESS != rc) {
                        return rc;
                    }
                }
                return DUVA_SUCCESS;
            }
            appnum = duva_globals.appnum;
        }
        duva_apptrkr_t *found = nullptr;
        duva_apptrkr_t *app;
        DUVA_LIST_FOREACH(app, apps, duva_apptrkr_t)
        {
            if (app->appnum == appnum) {
                found = app;
                break;
            }
        }
        if (nullptr == found) {
            return DUVA_ERR_NOT_FOUND;
        }
        duva_status_t rc = duva_gds_hash_fetch_nodeinfo(key, job, &found->nodes, info, ninfo, kvs);
        if (DUVA_ERR_DATA_VALUE_NOT_FOUND != rc) {
            return rc;
        }
        if (nullptr == key) {
            if (duva_list_is_empty(&found->app_info)) {
                return DUVA_ERR_NOT_FOUND;
            }
            return append_all(kvs, &found->app_info);
        }
        duva_kval_t *kv = find_kval(&found->app_info, key);
        if (nullptr == kv) {
            return DUVA_ERR_NOT_FOUND;
        }
        return append_copy(kvs, kv->key, kv->value);
    });
}

duva_status_t duva_gds_hash_fetch(const duva_proc_t *proc, duva_scope_t scope, bool,
                                  const char *key, duva_info_t qualifiers[], size_t nqual,
                                  duva_list_t *kvs) noexcept
{
    // Containers below report running out of memory by throwing.
    return duva::cxx_guard_or<duva_status_t>(DUVA_ERR_NOMEM, [&]() -> duva_status_t {
        duva_output_verbose(
            2, duva_gds_base_output, "%s duva:gds:hash fetch %s for proc %s on scope %s",
            duva_util_print_name_args(&duva_globals.myid), (nullptr == key) ? "NULL" : key,
            duva_util_print_name_args(proc), DUVa_Scope_string(scope));
        duva_job_t *job = duva_gds_hash_get_tracker(proc->nspace, false);
        if (nullptr == job) {
            return DUVA_ERR_INVALID_NAMESPACE;
        }
        if (nullptr == qualifiers) {
            nqual = 0;
        }
        if (nullptr == key && DUVA_RANK_WILDCARD == proc->rank) {
            return fetch_whole_job(job, qualifiers, nqual, kvs);
        }

        const Asked asked = what_is_asked(key, qualifiers, nqual);
        if (asked.session) {
            return fetch_session(job, key, qualifiers, nqual, kvs);
        }
        const bool nodeinfo = asked.nodeinfo;
        const bool appinfo = asked.appinfo;

        duva_status_t rc;
        if (is_special(proc->rank) && (nodeinfo || appinfo)) {
            rc = nodeinfo
                     ? duva_gds_hash_fetch_nodeinfo(key, job, &job->nodes, qualifiers, nqual, kvs)
                     : duva_gds_hash_fetch_appinfo(key, job, &job->apps, qualifiers, nqual, kvs);
            if (DUVA_SUCCESS == rc || DUVA_RANK_WILDCARD != proc->rank) {
                return rc;
            }
        }

        const Table first = first_table(proc->rank, scope);
        if (Table::none == first) {
            DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
            return DUVA_ERR_BAD_PARAM;
        }
        bool done = false;
        rc = search_tables(job, first, proc, key, scope, kvs, &done);
        if (done || !duva_list_is_empty(kvs)) {
            return rc;
        }
        if (is_special(proc->rank)) {
            return DUVA_ERR_NOT_FOUND;
        }
        if (DUVA_REMOTE == scope) {
            return outside_scope(&job->local_data, proc, key, kvs);
        }
        if (DUVA_LOCAL == scope) {
            return outside_scope(&job->remote_data, proc, key, kvs);
        }
        return rc;
    });
}

} // extern "C"
