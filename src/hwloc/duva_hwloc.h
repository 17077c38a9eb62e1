/*
 * The topology module: the library's only user of hwloc. It obtains the
 * node's topology (given by the host, adopted from a server's shared-memory
 * image, read from XML in the job data or a file, or discovered), lets a
 * server share it with its clients, and offers the calculations the topology
 * calls need: cpuset texts, locality strings, relative locality, the binding
 * cpuset, device distances and the PCI vendor test. It also carries the
 * encoding handlers of the cpuset and topology data types.
 *
 * Threading: setup runs in the caller's thread during initialisation; the
 * other calls run on the progress thread. The module state is not locked.
 */
#ifndef DUVA_HWLOC_DUVA_HWLOC_H
#define DUVA_HWLOC_DUVA_HWLOC_H

#include <stddef.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "class/duva_pointer_array.h"
#include "include/duva_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device types of the distance calculation. */
#define DUVA_DEVTYPE_UNKNOWN 0x00
#define DUVA_DEVTYPE_BLOCK 0x01
#define DUVA_DEVTYPE_GPU 0x02
#define DUVA_DEVTYPE_NETWORK 0x04
#define DUVA_DEVTYPE_OPENFABRICS 0x08
#define DUVA_DEVTYPE_DMA 0x10
#define DUVA_DEVTYPE_COPROC 0x20

/* Locality bits. */
#define DUVA_LOCALITY_UNKNOWN 0x0000
#define DUVA_LOCALITY_SHARE_HWTHREAD 0x0001
#define DUVA_LOCALITY_SHARE_CORE 0x0002
#define DUVA_LOCALITY_SHARE_L1CACHE 0x0004
#define DUVA_LOCALITY_SHARE_L2CACHE 0x0008
#define DUVA_LOCALITY_SHARE_L3CACHE 0x0010
#define DUVA_LOCALITY_SHARE_PACKAGE 0x0020
#define DUVA_LOCALITY_SHARE_NUMA 0x0040
#define DUVA_LOCALITY_NONLOCAL 0x8000
#define DUVA_LOCALITY_SHARE_NODE 0x4000

/* Binding envelopes of duva_hwloc_get_cpuset. */
#define DUVA_CPUBIND_PROCESS 0
#define DUVA_CPUBIND_THREAD 1

/* The largest processor index a cpuset text may name; larger ones are
 * refused rather than allocated. (The largest topology XML accepted is the
 * hwloc_max_xml_size parameter.) */
#define DUVA_HWLOC_MAX_CPU_INDEX (1u << 20)

/* Stream of the module's debug lines; -1 until verbose is above 0. */
extern int duva_hwloc_output;
extern int duva_hwloc_verbose;

duva_status_t duva_hwloc_register(void) DUVA_NOEXCEPT;
/* Sets up this process's topology once (given in info, adopted from a
 * shared image, read from the job data or loaded locally) and, when info
 * asks for it, shares it. A server lends its node-wide data (gdata, a list
 * of duva_kval_t that receives the topology's XML texts) and its temporary
 * directory (tmpdir, where a shared image goes) for the length of the call;
 * other callers pass none of them. */
duva_status_t duva_hwloc_setup_topology(duva_info_t *info, size_t ninfo, duva_list_t *gdata,
                                        const char *tmpdir) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_load_topology(duva_topology_t *topo) DUVA_NOEXCEPT;
void duva_hwloc_finalize(void) DUVA_NOEXCEPT;

duva_status_t duva_hwloc_generate_cpuset_string(const duva_cpuset_t *cpuset,
                                                char **cpuset_string) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_parse_cpuset_string(const char *cpuset_string,
                                             duva_cpuset_t *cpuset) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_generate_locality_string(const duva_cpuset_t *cpuset,
                                                  char **locality) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_get_relative_locality(const char *locality1, const char *locality2,
                                               duva_locality_t *locality) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_get_cpuset(duva_cpuset_t *cpuset, int binding) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_compute_distances(duva_topology_t *topo, duva_cpuset_t *cpuset,
                                           duva_info_t info[], size_t ninfo,
                                           duva_device_distance_t **dist,
                                           size_t *ndist) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_check_vendor(duva_topology_t *topo, unsigned short vendorID,
                                      unsigned short classID) DUVA_NOEXCEPT;

/* The encoding handlers of DUVA_PROC_CPUSET and DUVA_TOPO; regtypes is the
 * type table of the wire version in use. */
duva_status_t duva_hwloc_pack_cpuset(duva_buffer_t *buf, const duva_cpuset_t *src,
                                     duva_pointer_array_t *regtypes) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_unpack_cpuset(duva_buffer_t *buf, duva_cpuset_t *dest,
                                       duva_pointer_array_t *regtypes) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_copy_cpuset(duva_cpuset_t *dest, const duva_cpuset_t *src) DUVA_NOEXCEPT;
char *duva_hwloc_print_cpuset(const duva_cpuset_t *src) DUVA_NOEXCEPT;
void duva_hwloc_destruct_cpuset(duva_cpuset_t *src) DUVA_NOEXCEPT;
void duva_hwloc_release_cpuset(duva_cpuset_t *ptr, size_t sz) DUVA_NOEXCEPT;

duva_status_t duva_hwloc_pack_topology(duva_buffer_t *buf, const duva_topology_t *src,
                                       duva_pointer_array_t *regtypes) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_unpack_topology(duva_buffer_t *buf, duva_topology_t *dest,
                                         duva_pointer_array_t *regtypes) DUVA_NOEXCEPT;
duva_status_t duva_hwloc_copy_topology(duva_topology_t *dest,
                                       const duva_topology_t *src) DUVA_NOEXCEPT;
char *duva_hwloc_print_topology(const duva_topology_t *src) DUVA_NOEXCEPT;
void duva_hwloc_destruct_topology(duva_topology_t *src) DUVA_NOEXCEPT;
void duva_hwloc_release_topology(duva_topology_t *src, size_t sz) DUVA_NOEXCEPT;

/* Fills the encoding's rows of DUVA_PROC_CPUSET and DUVA_TOPO with the
 * handlers above. Called at start-up before anything is encoded; calling it
 * again changes nothing. */
void duva_hwloc_register_record_hooks(void) DUVA_NOEXCEPT;

/* True when the record's source names hwloc (present, its first five
 * characters "hwloc" in any case). */
bool duva_hwloc_source_is_hwloc(const char *source) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_HWLOC_DUVA_HWLOC_H */
