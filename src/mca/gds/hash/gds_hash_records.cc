#include <cstdlib>
#include <cstring>
#include <string_view>

#include "duva_attributes.h"
#include "mca/gds/hash/gds_hash.h"
#include "util/argv.h"
#include "util/hash.h"

namespace
{

void session_construct(duva_session_t *s)
{
    s->session_id = UINT32_MAX;
    DUVA_CONSTRUCT(&s->session_info, duva_list_t);
    DUVA_CONSTRUCT(&s->nodes, duva_list_t);
}

void session_destruct(duva_session_t *s)
{
    duva_list_release_items(&s->session_info);
    DUVA_DESTRUCT(&s->session_info);
    duva_list_release_items(&s->nodes);
    DUVA_DESTRUCT(&s->nodes);
}

void nodeinfo_construct(duva_nodeinfo_t *n)
{
    n->nodeid = UINT32_MAX;
    n->hostname = nullptr;
    n->aliases = nullptr;
    DUVA_CONSTRUCT(&n->node_info, duva_list_t);
}

void nodeinfo_destruct(duva_nodeinfo_t *n)
{
    free(n->hostname);
    n->hostname = nullptr;
    duva_argv_free(n->aliases);
    n->aliases = nullptr;
    duva_list_release_items(&n->node_info);
    DUVA_DESTRUCT(&n->node_info);
}

// A job's tables start small and grow with the ranks they hold: a client
// keeps its job's data under a few ranks only, and clearing room for
// hundreds would cost every process pages it never uses. A server holds a
// rank of each of its clients in each table, so the tables fill to three
// quarters before they grow: one lookup by rank probes a few slots more,
// and each client costs half the slots.
void init_table(duva_hash_table_t *ht)
{
    DUVA_CONSTRUCT(ht, duva_hash_table_t);
    duva_hash_table_init2(ht, 16, 3, 4, 2, 1);
}

void empty_table(duva_hash_table_t *ht)
{
    duva_hash_remove_data(ht, DUVA_RANK_WILDCARD, nullptr);
    DUVA_DESTRUCT(ht);
}

void job_construct(duva_job_t *j)
{
    j->nspace = nullptr;
    j->nspace_record = nullptr;
    DUVA_CONSTRUCT(&j->job_info, duva_list_t);
    init_table(&j->internal_data);
    init_table(&j->remote_data);
    init_table(&j->local_data);
    j->global_data_added = false;
    DUVA_CONSTRUCT(&j->apps, duva_list_t);
    DUVA_CONSTRUCT(&j->nodes, duva_list_t);
    j->session = nullptr;
}

void job_destruct(duva_job_t *j)
{
    free(j->nspace);
    j->nspace = nullptr;
    if (nullptr != j->nspace_record) {
        DUVA_RELEASE(j->nspace_record);
        j->nspace_record = nullptr;
    }
    duva_list_release_items(&j->job_info);
    DUVA_DESTRUCT(&j->job_info);
    empty_table(&j->internal_data);
    empty_table(&j->remote_data);
    empty_table(&j->local_data);
    duva_list_release_items(&j->apps);
    DUVA_DESTRUCT(&j->apps);
    duva_list_release_items(&j->nodes);
    DUVA_DESTRUCT(&j->nodes);
    if (nullptr != j->session) {
        DUVA_RELEASE(j->session);
        j->session = nullptr;
    }
}

void apptrkr_construct(duva_apptrkr_t *a)
{
    a->appnum = 0;
    DUVA_CONSTRUCT(&a->app_info, duva_list_t);
    DUVA_CONSTRUCT(&a->nodes, duva_list_t);
    a->job = nullptr;
}

void apptrkr_destruct(duva_apptrkr_t *a)
{
    duva_list_release_items(&a->app_info);
    DUVA_DESTRUCT(&a->app_info);
    duva_list_release_items(&a->nodes);
    DUVA_DESTRUCT(&a->nodes);
    if (nullptr != a->job) {
        DUVA_RELEASE(a->job);
        a->job = nullptr;
    }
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

// The namespace record of that name, created and listed when absent; the
// caller receives its own reference.
duva_namespace_t *namespace_record(const char *nspace)
{
    // The process-wide list is constructed by the runtime's start-up; a
    // store used before it (tests, tools that never start) constructs it.
    if (nullptr == duva_globals.nspaces.super.obj_class) {
        DUVA_CONSTRUCT(&duva_globals.nspaces, duva_list_t);
    }
    duva_namespace_t *ns;
    DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
    {
        if (nullptr != ns->nspace && 0 == strcmp(ns->nspace, nspace)) {
            DUVA_RETAIN(ns);
            return ns;
        }
    }
    ns = DUVA_NEW(duva_namespace_t);
    if (nullptr == ns) {
        return nullptr;
    }
    ns->nspace = strdup(nspace);
    if (nullptr == ns->nspace) {
        DUVA_RELEASE(ns);
        return nullptr;
    }
    duva_list_append(&duva_globals.nspaces, &ns->super);
    DUVA_RETAIN(ns);
    return ns;
}

// Keys with their lengths: a key is compared only with those of its own
// length, as every fetch of a key passes here.
constexpr std::string_view kNodeKeys[] = {
    DUVA_HOSTNAME,          DUVA_HOSTNAME_ALIASES,   DUVA_NODEID,
    DUVA_AVAIL_PHYS_MEMORY, DUVA_LOCAL_PEERS,        DUVA_LOCAL_PROCS,
    DUVA_LOCAL_CPUSETS,     DUVA_LOCAL_SIZE,         DUVA_NODE_SIZE,
    DUVA_LOCALLDR,          DUVA_NODE_OVERSUBSCRIBED};

constexpr std::string_view kAppKeys[] = {DUVA_APP_SIZE,     DUVA_APPLDR,    DUVA_APP_ARGV,
                                         DUVA_WDIR,         DUVA_PSET_NAME, DUVA_APP_MAP_TYPE,
                                         DUVA_APP_MAP_REGEX};

// A key of DUVA_MAX_KEYLEN characters or more would need the cut the key
// comparison makes; none of these is that long.
template <size_t N> constexpr bool all_short(const std::string_view (&keys)[N])
{
    for (std::string_view k : keys) {
        if (k.size() >= DUVA_MAX_KEYLEN) {
            return false;
        }
    }
    return true;
}
static_assert(all_short(kNodeKeys) && all_short(kAppKeys));

template <size_t N> bool key_in(const std::string_view (&keys)[N], const char *key)
{
    if (nullptr == key) {
        return false;
    }
    const std::string_view asked(key, strnlen(key, DUVA_MAX_KEYLEN));
    for (std::string_view k : keys) {
        if (k == asked) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_session_t, duva_list_item_t, session_construct, session_destruct);
DUVA_CLASS_INSTANCE(duva_nodeinfo_t, duva_list_item_t, nodeinfo_construct, nodeinfo_destruct);
DUVA_CLASS_INSTANCE(duva_job_t, duva_list_item_t, job_construct, job_destruct);
DUVA_CLASS_INSTANCE(duva_apptrkr_t, duva_list_item_t, apptrkr_construct, apptrkr_destruct);

duva_job_t *duva_gds_hash_get_tracker(const char *nspace, bool create) noexcept
{
    if (nullptr == nspace) {
        return nullptr;
    }
    duva_job_t *job;
    DUVA_LIST_FOREACH(job, &mca_gds_hash_component.myjobs, duva_job_t)
    {
        if (nullptr != job->nspace && 0 == strcmp(job->nspace, nspace)) {
            return job;
        }
    }
    if (!create) {
        return nullptr;
    }
    job = DUVA_NEW(duva_job_t);
    if (nullptr == job) {
        return nullptr;
    }
    job->nspace = strdup(nspace);
    if (nullptr == job->nspace) {
        DUVA_RELEASE(job);
        return nullptr;
    }
    job->nspace_record = namespace_record(nspace);
    if (nullptr == job->nspace_record) {
        DUVA_RELEASE(job);
        return nullptr;
    }
    duva_list_append(&mca_gds_hash_component.myjobs, &job->super);
    return job;
}

void duva_gds_hash_release_job(duva_job_t *job) noexcept
{
    // Each application holds a reference to the job, and the job releases
    // its applications only when it is destructed: without this the two
    // would keep each other alive after the job left the job list.
    duva_list_release_items(&job->apps);
    DUVA_RELEASE(job);
}

bool duva_gds_hash_check_hostname(const char *h1, const char *h2) noexcept
{
    return nullptr != h1 && nullptr != h2 && 0 == strcmp(h1, h2);
}

bool duva_gds_hash_check_node(duva_nodeinfo_t *n1, duva_nodeinfo_t *n2) noexcept
{
    if (UINT32_MAX != n1->nodeid && UINT32_MAX != n2->nodeid && n1->nodeid == n2->nodeid) {
        return true;
    }
    if (nullptr == n1->hostname || nullptr == n2->hostname) {
        return false;
    }
    if (duva_gds_hash_check_hostname(n1->hostname, n2->hostname)) {
        return true;
    }
    if (in_argv(n2->aliases, n1->hostname) || in_argv(n1->aliases, n2->hostname)) {
        return true;
    }
    for (char **a = n1->aliases; nullptr != a && nullptr != *a; ++a) {
        if (in_argv(n2->aliases, *a)) {
            return true;
        }
    }
    return false;
}

duva_nodeinfo_t *duva_gds_hash_check_nodename(duva_list_t *nodes, const char *hostname) noexcept
{
    if (nullptr == hostname) {
        return nullptr;
    }
    bool aliases_seen = false;
    duva_nodeinfo_t *nd;
    DUVA_LIST_FOREACH(nd, nodes, duva_nodeinfo_t)
    {
        if (duva_gds_hash_check_hostname(nd->hostname, hostname)) {
            return nd;
        }
        aliases_seen = aliases_seen || nullptr != nd->aliases;
    }
    if (!aliases_seen) {
        return nullptr;
    }
    DUVA_LIST_FOREACH(nd, nodes, duva_nodeinfo_t)
    {
        if (in_argv(nd->aliases, hostname)) {
            return nd;
        }
    }
    return nullptr;
}

bool duva_gds_hash_check_node_key(const char *key) noexcept
{
    return key_in(kNodeKeys, key);
}

bool duva_gds_hash_check_app_key(const char *key) noexcept
{
    return key_in(kAppKeys, key);
}

} // extern "C"
