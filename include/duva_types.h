/*
 * The standard records of the DUVa interface: processes, values, infos,
 * applications, published data, data arrays and the other records that
 * travel between clients, tools and servers, with the small enumerated types
 * they use.
 *
 * Plain C; usable from C and C++. Texts are NUL-terminated and allocated
 * with malloc; arrays are separately counted unless said otherwise.
 */
#ifndef DUVA_TYPES_H
#define DUVA_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#include <duva_common.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest namespace and key texts; their fields hold one more byte for the
 * terminating NUL. */
#define DUVA_MAX_NSLEN 255
#define DUVA_MAX_KEYLEN 511

typedef char duva_nspace_t[DUVA_MAX_NSLEN + 1];
typedef char duva_key_t[DUVA_MAX_KEYLEN + 1];

/* Process rank within its namespace, and the reserved ranks. */
typedef uint32_t duva_rank_t;
#define DUVA_RANK_UNDEF UINT32_MAX
#define DUVA_RANK_WILDCARD (UINT32_MAX - 1)
#define DUVA_RANK_LOCAL_NODE (UINT32_MAX - 2)

/* Scope of published key-values. */
typedef uint8_t duva_scope_t;
#define DUVA_SCOPE_UNDEF 0
#define DUVA_LOCAL 1
#define DUVA_REMOTE 2
#define DUVA_GLOBAL 3
#define DUVA_INTERNAL 4

/* How long published data persists. */
typedef uint8_t duva_persistence_t;
#define DUVA_PERSIST_INDEF 0
#define DUVA_PERSIST_FIRST_READ 1
#define DUVA_PERSIST_PROC 2
#define DUVA_PERSIST_APP 3
#define DUVA_PERSIST_SESSION 4
#define DUVA_PERSIST_INVALID UINT8_MAX

/* Who may see published data. */
typedef uint8_t duva_data_range_t;
#define DUVA_RANGE_UNDEF 0
#define DUVA_RANGE_RM 1
#define DUVA_RANGE_LOCAL 2
#define DUVA_RANGE_NAMESPACE 3
#define DUVA_RANGE_SESSION 4
#define DUVA_RANGE_GLOBAL 5
#define DUVA_RANGE_CUSTOM 6
#define DUVA_RANGE_PROC_LOCAL 7
#define DUVA_RANGE_INVALID UINT8_MAX

/* Flags of one info. */
typedef uint32_t duva_info_directives_t;
#define DUVA_INFO_REQD 0x00000001u
#define DUVA_INFO_ARRAY_END 0x00000002u

typedef uint8_t duva_proc_state_t;
typedef uint8_t duva_job_state_t;
typedef uint8_t duva_link_state_t;
typedef uint8_t duva_alloc_directive_t;
typedef uint16_t duva_iof_channel_t;
typedef uint64_t duva_device_type_t;
typedef uint16_t duva_locality_t;
typedef uint64_t duva_storage_medium_t;
typedef uint64_t duva_storage_accessibility_t;
typedef uint64_t duva_storage_persistence_t;
typedef uint16_t duva_storage_access_type_t;

/* View of a coordinate. */
typedef uint8_t duva_coord_view_t;
#define DUVA_COORD_VIEW_UNDEF 0
#define DUVA_COORD_LOGICAL_VIEW 1
#define DUVA_COORD_PHYSICAL_VIEW 2

typedef struct duva_proc {
    duva_nspace_t nspace;
    duva_rank_t rank;
} duva_proc_t;

typedef struct duva_byte_object {
    char *bytes;
    size_t size;
} duva_byte_object_t;

typedef struct duva_envar {
    char *envar;
    char *value;
    char separator;
} duva_envar_t;

typedef struct duva_data_array {
    duva_data_type_t type;
    size_t size;
    void *array;
} duva_data_array_t;

typedef struct duva_proc_info {
    duva_proc_t proc;
    char *hostname;
    char *executable_name;
    pid_t pid;
    int exit_code;
    duva_proc_state_t state;
} duva_proc_info_t;

typedef struct duva_coord {
    duva_coord_view_t view;
    uint32_t *coord;
    size_t dims;
} duva_coord_t;

typedef struct duva_regattr {
    char *name;
    duva_key_t string;
    duva_data_type_t type;
    char **description;
} duva_regattr_t;

typedef struct duva_geometry {
    size_t fabric;
    char *uuid;
    char *osname;
    duva_coord_t *coordinates;
    size_t ncoords;
} duva_geometry_t;

typedef struct duva_device_distance {
    char *uuid;
    char *osname;
    duva_device_type_t type;
    uint16_t mindist;
    uint16_t maxdist;
} duva_device_distance_t;

typedef struct duva_endpoint {
    char *uuid;
    char *osname;
    duva_byte_object_t endpt;
} duva_endpoint_t;

/* A processor set or topology of the topology library; the source names
 * the library ("hwloc") and the pointer is that library's own object. */
typedef struct duva_cpuset {
    char *source;
    void *bitmap;
} duva_cpuset_t;

typedef struct duva_topology {
    char *source;
    void *topology;
} duva_topology_t;

typedef struct duva_proc_stats {
    char *node;
    duva_proc_t proc;
    pid_t pid;
    char *cmd;
    char state;
    struct timeval time;
    float percent_cpu;
    int32_t priority;
    uint16_t num_threads;
    float pss;
    float vsize;
    float rss;
    float peak_vsize;
    uint16_t processor;
    struct timeval sample_time;
} duva_proc_stats_t;

typedef struct duva_disk_stats {
    char *disk;
    uint64_t num_reads_completed;
    uint64_t num_reads_merged;
    uint64_t num_sectors_read;
    uint64_t milliseconds_reading;
    uint64_t num_writes_completed;
    uint64_t num_writes_merged;
    uint64_t num_sectors_written;
    uint64_t milliseconds_writing;
    uint64_t num_ios_in_progress;
    uint64_t milliseconds_io;
    uint64_t weighted_milliseconds_io;
} duva_disk_stats_t;

typedef struct duva_net_stats {
    char *net_interface;
    uint64_t num_bytes_recvd;
    uint64_t num_packets_recvd;
    uint64_t num_recv_errs;
    uint64_t num_bytes_sent;
    uint64_t num_packets_sent;
    uint64_t num_send_errs;
} duva_net_stats_t;

typedef struct duva_node_stats {
    char *node;
    float la;
    float la5;
    float la15;
    float total_mem;
    float free_mem;
    float buffers;
    float cached;
    float swap_cached;
    float swap_total;
    float swap_free;
    float mapped;
    struct timeval sample_time;
    duva_disk_stats_t *diskstats;
    size_t ndiskstats;
    duva_net_stats_t *netstats;
    size_t nnetstats;
} duva_node_stats_t;

/* An opaque packed payload: the byte area of a buffer without its object
 * header and type. The record owns base_ptr. */
typedef struct duva_data_buffer {
    char *base_ptr;
    char *pack_ptr;
    char *unpack_ptr;
    size_t bytes_allocated;
    size_t bytes_used;
} duva_data_buffer_t;

/* One typed datum. The type code selects the member of data. Texts, byte
 * objects and the records held by pointer belong to the value and are
 * released with duva_value_destruct; a DUVA_POINTER is never owned. */
typedef struct duva_value {
    duva_data_type_t type;
    union {
        bool flag;
        uint8_t byte;
        char *string;
        size_t size;
        pid_t pid;
        int integer;
        int8_t int8;
        int16_t int16;
        int32_t int32;
        int64_t int64;
        unsigned int uint;
        uint8_t uint8;
        uint16_t uint16;
        uint32_t uint32;
        uint64_t uint64;
        float fval;
        double dval;
        struct timeval tv;
        time_t time;
        duva_status_t status;
        duva_rank_t rank;
        duva_nspace_t *nspace;
        duva_proc_t *proc;
        duva_byte_object_t bo;
        duva_persistence_t persist;
        duva_scope_t scope;
        duva_data_range_t range;
        duva_proc_state_t state;
        duva_proc_info_t *pinfo;
        duva_data_array_t *darray;
        void *ptr;
        duva_alloc_directive_t adir;
        duva_envar_t envar;
        duva_coord_t *coord;
        duva_regattr_t *regattr;
        duva_link_state_t lstate;
        duva_job_state_t jstate;
        duva_cpuset_t *cpuset;
        duva_geometry_t *geometry;
        duva_device_distance_t *devdist;
        duva_endpoint_t *endpoint;
        duva_topology_t *topo;
        duva_device_type_t devtype;
        duva_locality_t locality;
        duva_proc_stats_t *pstats;
        duva_disk_stats_t *dkstats;
        duva_net_stats_t *netstats;
        duva_node_stats_t *ndstats;
        duva_data_buffer_t *dbuf;
        duva_storage_medium_t smed;
        duva_storage_accessibility_t sacc;
        duva_storage_persistence_t spers;
        duva_storage_access_type_t satyp;
    } data;
} duva_value_t;

typedef struct duva_info {
    duva_key_t key;
    duva_info_directives_t flags;
    duva_value_t value;
} duva_info_t;

typedef struct duva_pdata {
    duva_proc_t proc;
    duva_key_t key;
    duva_value_t value;
} duva_pdata_t;

/* A fabric a process registers: its name, the index the library gave it,
 * the description the registration handed back (an attribute array and its
 * count, owned by the record until the fabric is deregistered) and the
 * component that took it (opaque to the caller). Zero it before the first
 * registration. */
typedef struct duva_fabric {
    char *name;
    size_t index;
    duva_info_t *info;
    size_t ninfo;
    void *module;
} duva_fabric_t;

/* One application of a spawn request; argv and env are NULL-terminated. */
typedef struct duva_app {
    char *cmd;
    char **argv;
    char **env;
    char *cwd;
    int maxprocs;
    duva_info_t *info;
    size_t ninfo;
} duva_app_t;

/* One query: NULL-terminated keys and their qualifiers. */
typedef struct duva_query {
    char **keys;
    duva_info_t *qualifiers;
    size_t nqual;
} duva_query_t;

/* Releases what the value owns (texts, byte areas, the records held by
 * pointer and everything inside them, the elements of a data array) and
 * leaves the value empty (type DUVA_UNDEF, data zeroed). The value record
 * itself stays with the caller: a value DUVa_Get handed back is released
 * with duva_value_destruct(val) and then free(val). A DUVA_POINTER is never
 * owned; cpusets and topologies are released only when the library made
 * them. NULL is accepted and ignored. */
DUVA_EXPORT void duva_value_destruct(duva_value_t *value) DUVA_NOEXCEPT;

/* The constant name of a data-type code ("DUVA_STRING"); never NULL:
 * "NOT INITIALIZED" before the data encoding is started, "UNKNOWN" for a
 * code no wire version knows. */
DUVA_EXPORT const char *DUVa_Data_type_string(duva_data_type_t type);

#ifdef __cplusplus
}
#endif

#endif /* DUVA_TYPES_H */
