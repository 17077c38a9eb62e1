/*
 * The runtime environment's records: jobs, processes, nodes, attributes,
 * and what the process knows of itself (velk_process_info). They are read
 * and changed on the core's event base only, except the slots of the
 * pointer arrays, which have their own mutex.
 */
#ifndef VELK_CORE_RECORDS_H
#define VELK_CORE_RECORDS_H

#include <stdint.h>
#include <sys/types.h>

#include "velk/core/constants.h"
#include "velk/core/object.h"

/* One attribute of a record: a 16-bit key and a typed value. A pointer
 * value (VELK_ATTR_PTR) is an object the attribute holds a reference to. */
typedef struct velk_attribute_t {
    velk_list_item_t super;
    uint16_t key;
    bool local;
    int type;
    union {
        bool flag;
        int32_t int32;
        velk_object_t *ptr;
    } data;
} velk_attribute_t;
VELK_CLASS_DECLARATION(velk_attribute_t);

struct velk_node_t;

typedef struct velk_proc_t {
    velk_object_t super;
    velk_process_name_t name;
    pid_t pid;
    int state;
    int exit_code;
    uint32_t flags;
    struct velk_node_t *node; /* borrowed */
    velk_list_t attributes;
} velk_proc_t;
VELK_CLASS_DECLARATION(velk_proc_t);

typedef struct velk_node_t {
    velk_object_t super;
    char *name;
    velk_proc_t *daemon; /* a reference */
    int num_procs;
    velk_pointer_array_t *procs; /* references to the processes on the node */
} velk_node_t;
VELK_CLASS_DECLARATION(velk_node_t);

typedef struct velk_job_t {
    velk_object_t super;
    char nspace[DUVA_MAX_NSLEN + 1];
    int state;
    uint32_t flags;
    int exit_code;
    uint32_t num_procs;
    uint32_t num_launched;
    uint32_t num_reported;
    uint32_t num_terminated;
    uint32_t num_local_procs;
    velk_list_t attributes;
    velk_pointer_array_t *procs; /* references, by rank */
} velk_job_t;
VELK_CLASS_DECLARATION(velk_job_t);

/* What the process knows of itself. */
typedef struct velk_process_info_t {
    velk_process_name_t my_name;
    velk_process_name_t my_master; /* the master's name (rank 0 of the daemons) */
    pid_t pid;
    uint32_t proc_type;
    char nodename[256];
    uint32_t num_daemons; /* N: the daemons counted as alive, the master included */
} velk_process_info_t;

extern velk_process_info_t velk_process_info;
/* The processes this daemon runs (references). */
extern velk_pointer_array_t *velk_local_children;
/* The nodes, by the rank of the daemon that hosts them (references). */
extern velk_pointer_array_t *velk_node_pool;

/* The job of nspace, or NULL. The record is borrowed. */
velk_job_t *velk_get_job_data_object(const char *nspace);
/* Registers job under its namespace; the registry takes a reference. */
int velk_set_job_data_object(velk_job_t *job);
/* Drops the registry's reference to the job of nspace. */
void velk_remove_job_data_object(const char *nspace);
/* The process record of name, or NULL (borrowed). */
velk_proc_t *velk_get_proc_object(const velk_process_name_t *name);
/* The rank of the daemon hosting name; VELK_VPID_INVALID when unknown. A
 * daemon hosts itself. */
velk_vpid_t velk_get_proc_daemon_vpid(const velk_process_name_t *name);

/* Reads attribute key of list: true and *data filled when it is there (a
 * pointer value is borrowed). */
bool velk_get_attribute(velk_list_t *list, uint16_t key, void **data, int type);
/* Sets attribute key (replacing its value); data points to the value: a
 * bool, an int32_t, or for VELK_ATTR_PTR the object itself. */
int velk_set_attribute(velk_list_t *list, uint16_t key, bool local, void *data, int type);
void velk_remove_attribute(velk_list_t *list, uint16_t key);

/* Two names match when their namespaces are equal or either is empty, and
 * their ranks are equal or either is the wildcard. */
bool velk_name_match(const velk_process_name_t *a, const velk_process_name_t *b);
/* Namespaces equal, an empty one counting as equal to any. */
bool velk_nspace_match(const char *a, const char *b);

/* Builds the records of a small runtime: the daemons' job daemons_nspace
 * with num_daemons processes (rank 0 the master), one node per daemon named
 * "node<rank>", and this process as rank my_rank of it. Every daemon is
 * alive. The records are replaced if they already exist. */
int velk_records_setup(const char *daemons_nspace, uint32_t num_daemons, velk_vpid_t my_rank);
/* Adds an application job of num_procs processes placed on the given
 * daemons' nodes (ranks[i] hosts process i); the processes this process
 * hosts become local children. Returns the job (borrowed) or NULL. */
velk_job_t *velk_records_add_job(const char *nspace, uint32_t num_procs, const velk_vpid_t *hosts);
/* Releases every record. */
void velk_records_clear();

#endif /* VELK_CORE_RECORDS_H */
