/*
 * Keeps reference-counted job, process, node and attribute records, and a registry that finds a
 * job by its namespace. Lookups go from a name to the job, by rank into the job's procs array, and
 * from the process through its node to the daemon hosting it. velk_records_setup must run first,
 * since it creates the node pool and the local children that velk_records_add_job fills. A process
 * record can be held by its job, a node and the local children at once, and the link from process
 * back to node is not counted.
 */
#include "velk/core/records.h"

#include "velk/core/text.h"

#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

velk_process_info_t velk_process_info = {};
velk_pointer_array_t *velk_local_children = nullptr;
velk_pointer_array_t *velk_node_pool = nullptr;

namespace
{

// Each entry owns one reference to its job. The key is copied at registration, so changing
// job->nspace afterwards would leave the job under its old name.
std::map<std::string, velk_job_t *> jobs;

void attribute_construct(velk_attribute_t *a)
{
    a->key = 0;
    a->local = true;
    a->type = 0;
    memset(&a->data, 0, sizeof(a->data));
}

void attribute_destruct(velk_attribute_t *a)
{
    // Only a pointer value carries a reference. For the other types the union holds a flag or an
    // integer, which must not be released as an object.
    if (VELK_ATTR_PTR == a->type) {
        VELK_RELEASE(a->data.ptr);
    }
}

void proc_construct(velk_proc_t *p)
{
    memset(&p->name, 0, sizeof(p->name));
    // Rank 0 names a real process, so an unnamed record gets the invalid rank instead of the zero
    // left by memset.
    p->name.rank = VELK_VPID_INVALID;
    p->pid = 0;
    p->state = VELK_PROC_STATE_UNDEF;
    p->exit_code = 0;
    p->flags = 0;
    p->node = nullptr;
    VELK_CONSTRUCT(&p->attributes, velk_list_t);
}

// The node is left alone because the process holds no reference to it; releasing it here would
// take away one that belongs to the node pool.
void proc_destruct(velk_proc_t *p)
{
    velk_list_release_items(&p->attributes);
    VELK_DESTRUCT(&p->attributes);
}

// Gives up the references held in the slots but keeps the array, which the callers release
// afterwards. A null array is accepted because velk_records_setup clears the records even on its
// first run.
void release_slots(velk_pointer_array_t *a)
{
    if (nullptr == a) {
        return;
    }
    for (int i = 0; i < velk_pointer_array_get_size(a); ++i) {
        auto *obj = static_cast<velk_object_t *>(velk_pointer_array_get_item(a, i));
        if (nullptr != obj) {
            // The slot is emptied before the release, so a destructor run by it can't find the
            // dying object in the array.
            velk_pointer_array_set_item(a, i, nullptr);
            VELK_RELEASE(obj);
        }
    }
}

void node_construct(velk_node_t *n)
{
    n->name = nullptr;
    n->daemon = nullptr;
    n->num_procs = 0;
    n->procs = VELK_NEW(velk_pointer_array_t);
}

void node_destruct(velk_node_t *n)
{
    free(n->name);
    // The daemon has a reference of its own, since velk_records_setup stores it in this field and
    // not in procs.
    VELK_RELEASE(n->daemon);
    release_slots(n->procs);
    VELK_RELEASE(n->procs);
}

void job_construct(velk_job_t *j)
{
    memset(j->nspace, 0, sizeof(j->nspace));
    j->state = VELK_JOB_STATE_UNDEF;
    j->flags = 0;
    j->exit_code = 0;
    j->num_procs = j->num_launched = j->num_reported = 0;
    j->num_terminated = j->num_local_procs = 0;
    VELK_CONSTRUCT(&j->attributes, velk_list_t);
    j->procs = VELK_NEW(velk_pointer_array_t);
}

void job_destruct(velk_job_t *j)
{
    velk_list_release_items(&j->attributes);
    VELK_DESTRUCT(&j->attributes);
    release_slots(j->procs);
    VELK_RELEASE(j->procs);
}

// velk_set_attribute reuses an existing entry, so a list filled through it holds a key at most
// once and the first hit is the only one.
velk_attribute_t *find_attribute(velk_list_t *list, uint16_t key)
{
    velk_attribute_t *a;
    VELK_LIST_FOREACH(a, list, velk_attribute_t)
    {
        if (a->key == key) {
            return a;
        }
    }
    return nullptr;
}

} // namespace

VELK_CLASS_INSTANCE(velk_attribute_t, velk_list_item_t, attribute_construct, attribute_destruct);
VELK_CLASS_INSTANCE(velk_proc_t, velk_object_t, proc_construct, proc_destruct);
VELK_CLASS_INSTANCE(velk_node_t, velk_object_t, node_construct, node_destruct);
VELK_CLASS_INSTANCE(velk_job_t, velk_object_t, job_construct, job_destruct);

velk_job_t *velk_get_job_data_object(const char *nspace)
{
    if (nullptr == nspace) {
        return nullptr;
    }
    auto it = jobs.find(nspace);
    return (jobs.end() == it) ? nullptr : it->second;
}

// The caller must hold its own reference to job: registering the same job again drops the
// registry's reference before the new one is taken.
int velk_set_job_data_object(velk_job_t *job)
{
    velk_remove_job_data_object(job->nspace);
    VELK_RETAIN(job);
    jobs[job->nspace] = job;
    return VELK_SUCCESS;
}

void velk_remove_job_data_object(const char *nspace)
{
    auto it = jobs.find(nspace);
    if (jobs.end() != it) {
        velk_job_t *job = it->second;
        // The entry goes before the reference does, so a lookup made while the job is destroyed no
        // longer finds it.
        jobs.erase(it);
        VELK_RELEASE(job);
    }
}

velk_proc_t *velk_get_proc_object(const velk_process_name_t *name)
{
    velk_job_t *job = velk_get_job_data_object(name->nspace);
    // The wildcard stands for many processes and is no slot index, so it yields no record.
    if (nullptr == job || VELK_VPID_WILDCARD == name->rank) {
        return nullptr;
    }
    return static_cast<velk_proc_t *>(
        velk_pointer_array_get_item(job->procs, static_cast<int>(name->rank)));
}

velk_vpid_t velk_get_proc_daemon_vpid(const velk_process_name_t *name)
{
    // For a name in the daemons' namespace the rank is the answer itself; no record is looked up,
    // so the rank is returned even if no such daemon is registered.
    if (0 == strcmp(name->nspace, velk_process_info.my_name.nspace)) {
        return name->rank;
    }
    velk_proc_t *proc = velk_get_proc_object(name);
    if (nullptr == proc || nullptr == proc->node || nullptr == proc->node->daemon) {
        return VELK_VPID_INVALID;
    }
    return proc->node->daemon->name.rank;
}

bool velk_get_attribute(velk_list_t *list, uint16_t key, void **data, int type)
{
    velk_attribute_t *a = find_attribute(list, key);
    // A value stored under another type counts as absent; reading it would take the wrong member
    // of the union.
    if (nullptr == a || a->type != type) {
        return false;
    }
    if (nullptr != data) {
        // data is really the address of a variable of the requested type, so each case writes
        // through its own cast. Storing a whole pointer into a caller's bool would overrun it.
        // With null data the call only tests for presence.
        switch (type) {
        case VELK_ATTR_BOOL:
            *reinterpret_cast<bool *>(data) = a->data.flag;
            break;
        case VELK_ATTR_INT32:
            *reinterpret_cast<int32_t *>(data) = a->data.int32;
            break;
        case VELK_ATTR_PTR:
            *data = a->data.ptr;
            break;
        default:
            break;
        }
    }
    return true;
}

int velk_set_attribute(velk_list_t *list, uint16_t key, bool local, void *data, int type)
{
    velk_attribute_t *a = find_attribute(list, key);
    if (nullptr == a) {
        a = VELK_NEW(velk_attribute_t);
        if (nullptr == a) {
            return VELK_ERR_OUT_OF_RESOURCE;
        }
        a->key = key;
        velk_list_append(list, &a->super);
    } else if (VELK_ATTR_PTR == a->type) {
        // The old object's reference must go before the union is overwritten, because its pointer
        // is lost then.
        VELK_RELEASE(a->data.ptr);
    }
    a->local = local;
    a->type = type;
    switch (type) {
    case VELK_ATTR_BOOL:
        // A bool may be set without a value, which means true. An int32 has no such default, so
        // its data must not be null.
        a->data.flag = (nullptr == data) ? true : *static_cast<bool *>(data);
        break;
    case VELK_ATTR_INT32:
        a->data.int32 = *static_cast<int32_t *>(data);
        break;
    case VELK_ATTR_PTR:
        a->data.ptr = static_cast<velk_object_t *>(data);
        if (nullptr != a->data.ptr) {
            VELK_RETAIN(a->data.ptr);
        }
        break;
    default:
        return VELK_ERR_BAD_PARAM;
    }
    return VELK_SUCCESS;
}

void velk_remove_attribute(velk_list_t *list, uint16_t key)
{
    velk_attribute_t *a = find_attribute(list, key);
    if (nullptr != a) {
        velk_list_remove_item(list, &a->super);
        VELK_RELEASE(a);
    }
}

bool velk_nspace_match(const char *a, const char *b)
{
    return '\0' == a[0] || '\0' == b[0] || 0 == strcmp(a, b);
}

// For example, rank 3 of "a" matches the wildcard rank of "a" and rank 3 of an empty namespace,
// but not rank 4 of "a".
bool velk_name_match(const velk_process_name_t *a, const velk_process_name_t *b)
{
    return velk_nspace_match(a->nspace, b->nspace) &&
           (a->rank == b->rank || VELK_VPID_WILDCARD == a->rank || VELK_VPID_WILDCARD == b->rank);
}

void velk_records_clear()
{
    // Each removal invalidates the iterator to its entry, so the loop starts again from the first
    // one left.
    while (!jobs.empty()) {
        velk_remove_job_data_object(jobs.begin()->first.c_str());
    }
    release_slots(velk_local_children);
    VELK_RELEASE(velk_local_children);
    release_slots(velk_node_pool);
    VELK_RELEASE(velk_node_pool);
}

int velk_records_setup(const char *daemons_nspace, uint32_t num_daemons, velk_vpid_t my_rank)
{
    velk_records_clear();
    velk_local_children = VELK_NEW(velk_pointer_array_t);
    velk_node_pool = VELK_NEW(velk_pointer_array_t);
    velk_job_t *job = VELK_NEW(velk_job_t);
    if (nullptr == velk_local_children || nullptr == velk_node_pool || nullptr == job) {
        VELK_RELEASE(job);
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    snprintf(job->nspace, sizeof(job->nspace), "%s", daemons_nspace);
    // The daemons count as launched and reported from the start, as they are set up already
    // running.
    job->num_procs = job->num_launched = job->num_reported = num_daemons;
    job->num_local_procs = 0;
    for (uint32_t r = 0; r < num_daemons; ++r) {
        velk_proc_t *p = VELK_NEW(velk_proc_t);
        velk_node_t *n = VELK_NEW(velk_node_t);
        snprintf(p->name.nspace, sizeof(p->name.nspace), "%s", daemons_nspace);
        p->name.rank = r;
        p->state = VELK_PROC_STATE_RUNNING;
        p->flags = VELK_PROC_FLAG_ALIVE;
        if (velk_asprintf(&n->name, "node%u", r) < 0) {
            n->name = nullptr;
        }
        // The reference from VELK_NEW goes to the job's procs array, so the node's daemon field
        // needs a second one. The node's own first reference goes to the node pool.
        VELK_RETAIN(p);
        n->daemon = p;
        p->node = n;
        velk_pointer_array_set_item(job->procs, static_cast<int>(r), p);
        velk_pointer_array_set_item(velk_node_pool, static_cast<int>(r), n);
    }
    velk_set_job_data_object(job);
    // The registry now holds the only reference to the job.
    VELK_RELEASE(job);

    velk_process_info.my_name = {};
    snprintf(velk_process_info.my_name.nspace, sizeof(velk_process_info.my_name.nspace), "%s",
             daemons_nspace);
    velk_process_info.my_name.rank = my_rank;
    velk_process_info.my_master = velk_process_info.my_name;
    velk_process_info.my_master.rank = 0;
    velk_process_info.pid = getpid();
    velk_process_info.proc_type = (0 == my_rank) ? VELK_PROC_TYPE_MASTER : VELK_PROC_TYPE_DAEMON;
    snprintf(velk_process_info.nodename, sizeof(velk_process_info.nodename), "node%u", my_rank);
    velk_process_info.num_daemons = num_daemons;
    return VELK_SUCCESS;
}

// hosts must have num_procs entries. With hosts {0, 1, 1} on daemon 1, ranks 1 and 2 become local
// children, num_local_procs is 2, and the nodes gain one and two processes.
velk_job_t *velk_records_add_job(const char *nspace, uint32_t num_procs, const velk_vpid_t *hosts)
{
    velk_job_t *job = VELK_NEW(velk_job_t);
    if (nullptr == job) {
        return nullptr;
    }
    snprintf(job->nspace, sizeof(job->nspace), "%s", nspace);
    job->num_procs = job->num_launched = num_procs;
    for (uint32_t r = 0; r < num_procs; ++r) {
        velk_proc_t *p = VELK_NEW(velk_proc_t);
        snprintf(p->name.nspace, sizeof(p->name.nspace), "%s", nspace);
        p->name.rank = r;
        p->state = VELK_PROC_STATE_RUNNING;
        p->flags = VELK_PROC_FLAG_ALIVE;
        auto *node = static_cast<velk_node_t *>(
            velk_pointer_array_get_item(velk_node_pool, static_cast<int>(hosts[r])));
        // A host without a node leaves p->node null, and velk_get_proc_daemon_vpid then answers
        // VELK_VPID_INVALID for the process.
        if (nullptr != node) {
            p->node = node;
            VELK_RETAIN(p);
            velk_pointer_array_add(node->procs, p);
            ++node->num_procs;
        }
        if (hosts[r] == velk_process_info.my_name.rank) {
            p->flags |= VELK_PROC_FLAG_LOCAL;
            ++job->num_local_procs;
            // A local process ends up with three references when its node exists: job, node and
            // local children.
            VELK_RETAIN(p);
            velk_pointer_array_add(velk_local_children, p);
        }
        velk_pointer_array_set_item(job->procs, static_cast<int>(r), p);
    }
    velk_set_job_data_object(job);
    VELK_RELEASE(job);
    return velk_get_job_data_object(nspace);
}
