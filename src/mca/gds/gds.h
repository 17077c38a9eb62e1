/*
 * The data-store ("gds") framework: the module table every data-store
 * module fills, through which each namespace's data is stored and fetched.
 *
 * Each namespace record names the one module that serves its data
 * (duva_namespace_t.gds, chosen by duva_gds_base_assign_module); callers go
 * through that table. Slots marked optional may be empty and are tested
 * before they are called.
 *
 * Threading: every slot runs on the progress thread, except init and
 * finalize (start-up and shut-down), assign_module (start-up or the progress
 * thread) and setup_fork (the host's call of the server's fork set-up).
 *
 * Plain C, usable from C and C++ components and plug-ins.
 */
#ifndef DUVA_MCA_GDS_GDS_H
#define DUVA_MCA_GDS_GDS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "mca/bfrops/bfrops_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct duva_namespace_t;
struct duva_peer_t;

/* Optional. Prepares the module with the attributes given to the
 * initialisation; a non-zero result leaves the module out of selection. */
typedef duva_status_t (*duva_gds_base_module_init_fn_t)(duva_info_t info[], size_t ninfo);

/* Optional. Releases what init prepared. */
typedef void (*duva_gds_base_module_fini_fn_t)(void);

/* Optional. Sets *priority to how much the module wants to serve a
 * namespace described by info (a single "duva.gds.mod" naming modules, or
 * nothing); a negative priority means the module's selection priority. A
 * non-zero result means the module declines. */
typedef duva_status_t (*duva_gds_base_assign_module_fn_t)(duva_info_t info[], size_t ninfo,
                                                          int *priority);

/* Job-level data of a namespace registered by the host, filed into the
 * module's records, with copies of the server's node-wide key-values
 * (gdata, a list of duva_kval_t; none: nothing added). The info array and
 * the list stay the caller's. */
typedef duva_status_t (*duva_gds_base_module_cache_fn_t)(struct duva_namespace_t *ns,
                                                         duva_info_t info[], size_t ninfo,
                                                         duva_list_t *gdata);

/* Packs the job-level data of the peer's namespace into the reply to its
 * init request. On failure the reply is left as it was given (empty for a
 * new reply): the caller still answers the request on its tag with it, and
 * the requester takes the empty reply as a failed start-up instead of
 * waiting for ever. */
typedef duva_status_t (*duva_gds_base_module_register_job_info_fn_t)(struct duva_peer_t *peer,
                                                                     duva_buffer_t *reply);

/* Files the job-level data a server sent for namespace nspace. */
typedef duva_status_t (*duva_gds_base_module_store_job_info_fn_t)(const char *nspace,
                                                                  duva_buffer_t *buf);

/* Files one key-value of proc under scope. The module keeps its own
 * reference (or a copy); the caller keeps its own. */
typedef duva_status_t (*duva_gds_base_module_store_fn_t)(const duva_proc_t *proc,
                                                         duva_scope_t scope, duva_kval_t *kv);

/* Files the collected data of a fence: buf holds one byte object per
 * contributing blob; nslist holds the fence's namespaces
 * (duva_nspace_caddy_t, in the order relative ranks count them) and
 * collect_type its collect setting (1 collect, 0 no data). The buffer's
 * unread bytes are consumed; the list stays the caller's. */
typedef duva_status_t (*duva_gds_base_module_store_modex_fn_t)(struct duva_namespace_t *ns,
                                                               duva_buffer_t *buf,
                                                               duva_list_t *nslist,
                                                               int32_t collect_type);

/* Appends copies of what matches (proc, scope, key or all, qualifiers) to
 * kvs as duva_kval_t items the caller owns. A failure may still have
 * appended results. */
typedef duva_status_t (*duva_gds_base_module_fetch_fn_t)(const duva_proc_t *proc,
                                                         duva_scope_t scope, bool copy,
                                                         const char *key, duva_info_t qualifiers[],
                                                         size_t nqual, duva_list_t *kvs);

/* Optional. Adds what the module wants a child of proc to find in its
 * environment. 0 or DUVA_ERR_NOT_AVAILABLE (nothing to add) lets the next module go on. */
typedef duva_status_t (*duva_gds_base_module_setup_fork_fn_t)(const duva_proc_t *proc, char ***env);

/* Optional. A namespace with nlocalprocs local processes becomes known. */
typedef duva_status_t (*duva_gds_base_module_add_nspace_fn_t)(const char *nspace,
                                                              uint32_t nlocalprocs,
                                                              duva_info_t info[], size_t ninfo);

/* Optional. Forgets everything held for a namespace. */
typedef duva_status_t (*duva_gds_base_module_del_nspace_fn_t)(const char *nspace);

/* Optional. Packs the key-values kvs fetched for proc into buf for the
 * requesting peer, with that peer's encoding module and buffer type. */
typedef duva_status_t (*duva_gds_base_module_assemble_req_fn_t)(struct duva_peer_t *requestor,
                                                                const duva_proc_t *proc,
                                                                duva_list_t *kvs,
                                                                duva_buffer_t *buf);

/* Optional. Files the reply to a direct data request, read with the
 * encoding of the server peer that sent it. 0 when the reply was read to
 * its end. */
typedef duva_status_t (*duva_gds_base_module_accept_kvs_resp_fn_t)(struct duva_peer_t *server,
                                                                   duva_buffer_t *buf);

/* Optional. The status fetch would give for key (never NULL) with the
 * same arguments, without making the copies: the answer to "is it there"
 * alone. Without it, callers fetch and release what they got. */
typedef duva_status_t (*duva_gds_base_module_exists_fn_t)(const duva_proc_t *proc,
                                                          duva_scope_t scope, const char *key,
                                                          duva_info_t qualifiers[], size_t nqual);

/* Optional. As fetch without copy, except that the module may list what it
 * holds as borrowed key-values pointing at its own key and value instead
 * of copies (each item is still released by the caller, which frees
 * nothing of the store's). The list must be released before anything can
 * change the store, and nothing in it may be changed or taken out.
 * Without it, callers fetch copies. */
typedef duva_status_t (*duva_gds_base_module_fetch_borrowed_fn_t)(const duva_proc_t *proc,
                                                                  duva_scope_t scope,
                                                                  const char *key,
                                                                  duva_info_t qualifiers[],
                                                                  size_t nqual, duva_list_t *kvs);

/* The module table: 18 word-sized slots in this order. */
typedef struct duva_gds_base_module_t {
    const char *name;
    uintptr_t flags; /* no operation reads it; the hash module sets 0 */
    duva_gds_base_module_init_fn_t init;
    duva_gds_base_module_fini_fn_t finalize;
    duva_gds_base_assign_module_fn_t assign_module;
    duva_gds_base_module_cache_fn_t cache_job_info;
    duva_gds_base_module_register_job_info_fn_t register_job_info;
    duva_gds_base_module_store_job_info_fn_t store_job_info;
    duva_gds_base_module_store_fn_t store;
    duva_gds_base_module_store_modex_fn_t store_modex;
    duva_gds_base_module_fetch_fn_t fetch;
    duva_gds_base_module_setup_fork_fn_t setup_fork;
    duva_gds_base_module_add_nspace_fn_t add_nspace;
    duva_gds_base_module_del_nspace_fn_t del_nspace;
    duva_gds_base_module_assemble_req_fn_t assemble_req;
    duva_gds_base_module_accept_kvs_resp_fn_t accept_kvs_resp;
    duva_gds_base_module_exists_fn_t exists;
    duva_gds_base_module_fetch_borrowed_fn_t fetch_borrowed;
} duva_gds_base_module_t;

#ifdef __cplusplus
static_assert(sizeof(duva_gds_base_module_t) == 18 * sizeof(void *),
              "the module table is 18 word-sized slots");
#endif

/* The framework's component record is the generic one. */
typedef struct duva_mca_base_component_t duva_gds_base_component_t;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_GDS_GDS_H */
