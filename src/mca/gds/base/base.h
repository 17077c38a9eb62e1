/*
 * The data-store framework's base: its process-wide record, open, close,
 * selection of the active modules, the choice of a module for a namespace,
 * the fan-out of fork set-up, and the collected-data ("modex") format shared
 * by every module.
 *
 * Collected data, as handed to store_modex: zero or more DUVA_BYTE_OBJECT
 * items, one per contributing blob, every item at every level packed with
 * this process's own encoding module and buffer type. A blob holds a flags
 * byte (bit 0: the data was collected; bit 1: a key map follows), then for
 * the key-map form a DUVA_UINT32 count and that many DUVA_STRING keys, then
 * one DUVA_BYTE_OBJECT per process: its relative rank (DUVA_PROC_RANK) and
 * its key-values up to the end, each one DUVA_KVAL ("native" form) or a
 * DUVA_UINT32 key-map index and a DUVA_VALUE ("kmap" form).
 *
 * Threading: open, select and close run in the initialisation and
 * finalisation; the rest on the progress thread (setup_fork in the host's
 * fork set-up call). No locks.
 */
#ifndef DUVA_MCA_GDS_BASE_BASE_H
#define DUVA_MCA_GDS_BASE_BASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "include/duva_status.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/bfrops/bfrops.h"
#include "mca/gds/gds.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One selected module; the item borrows module and component. */
DUVA_MCA_BASE_ACTIVE_MODULE_CLASS(duva_gds_base_active_module_t, duva_gds_base_module_t,
                                  duva_mca_base_component_t);

typedef struct duva_gds_globals_t {
    duva_list_t active_modules; /* highest priority first */
    bool opened;
    bool selected;
    char *module_names; /* owned: the active modules' names joined by "," */
} duva_gds_globals_t;

extern duva_gds_globals_t duva_gds_globals;
extern duva_mca_base_framework_t duva_gds_base_framework;
/* The framework's debug stream; -1 until open. */
extern int duva_gds_base_output;

/* Queries the opened components once and keeps every module whose init
 * (given info) succeeds, by priority. 0 (also for a second call), or DUVA_ERR_SILENT
 * after showing "no-plugins" when no module is left. */
DUVA_NODISCARD duva_status_t duva_gds_base_select(duva_info_t info[], size_t ninfo) DUVA_NOEXCEPT;

/* The module for a namespace: the active module whose assign_module
 * answers the strictly highest priority (ties keep the earlier module).
 * NULL before open or when no module answers. Module tables are static. */
duva_gds_base_module_t *duva_gds_base_assign_module(duva_info_t info[], size_t ninfo) DUVA_NOEXCEPT;

/* Asks every active module's setup_fork in order; 0 and DUVA_ERR_NOT_AVAILABLE go on to the
 * next, anything else is returned at once. DUVA_ERR_INIT before open. */
DUVA_NODISCARD duva_status_t duva_gds_base_setup_fork(const duva_proc_t *proc,
                                                      char ***env) DUVA_NOEXCEPT;

/* A new copy of the active modules' names (the caller frees it), or NULL
 * before open. */
char *duva_gds_base_get_available_modules(void) DUVA_NOEXCEPT;

/* ---- Collected data ---- */

/* Key formats of collected data. */
#define DUVA_MODEX_KEY_NATIVE_FMT 0
#define DUVA_MODEX_KEY_KEYMAP_FMT 1

/* Flag bits of a blob. */
#define DUVA_GDS_COLLECT_BIT 0x01
#define DUVA_GDS_KEYMAP_BIT 0x02

/* Called once per per-process record with the process it names, the
 * blob's key format and key map (NULL in the native form) and the record's
 * unread key-values. The record buffer is the decoder's. */
typedef duva_status_t (*duva_gds_base_store_modex_cbfunc_t)(void *ctx, const duva_proc_t *proc,
                                                            int key_format, char **kmap,
                                                            duva_buffer_t *record);

/*
 * Walks the collected data in buf and calls cbfunc for every per-process
 * record. The relative rank of a record is its position in the namespaces
 * of nslist (duva_nspace_caddy_t), in list order; an undefined rank with a
 * single namespace is passed on as it is. Statuses: DUVA_ERR_BAD_PARAM
 * without a list; DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER for a buffer with
 * no blob when collect_type is 1 (0 otherwise); DUVA_ERR_INVALID_ARG when a
 * blob's collect bit differs from collect_type; DUVA_ERR_UNPACK_FAILURE for
 * a damaged key map; DUVA_ERR_BAD_PARAM for a relative rank beyond a single
 * namespace's size; DUVA_ERR_NOT_FOUND for one beyond all of several
 * namespaces; DUVA_ERR_INIT before the process has its own encoding module;
 * the callback's first failure. Records filed before a failure stay filed.
 * ns is not used.
 */
DUVA_NODISCARD duva_status_t duva_gds_base_store_modex(struct duva_namespace_t *ns,
                                                       duva_buffer_t *buf, void *ctx,
                                                       duva_gds_base_store_modex_cbfunc_t cbfunc,
                                                       duva_list_t *nslist,
                                                       int32_t collect_type) DUVA_NOEXCEPT;

/* Writes the head of a blob into buf: the flags byte (the collect bit from
 * collect, the key-map bit for the "kmap" format) and, for that format, the
 * key map, with a count of 0 when it is empty. DUVA_ERR_BAD_PARAM for another format. */
DUVA_NODISCARD duva_status_t duva_gds_base_modex_pack_header(duva_buffer_t *buf, bool collect,
                                                             int key_format,
                                                             char **kmap) DUVA_NOEXCEPT;

/* Writes one key-value of a per-process record in the given format; the
 * "kmap" format adds the key to *kmap when it is not there yet. DUVA_ERR_BAD_PARAM for
 * another format. */
DUVA_NODISCARD duva_status_t duva_gds_base_modex_pack_kval(int key_format, duva_buffer_t *buf,
                                                           char ***kmap,
                                                           duva_kval_t *kv) DUVA_NOEXCEPT;

/* Reads one key-value of a record into kv (which owns what it receives,
 * also after a failure). DUVA_ERR_BAD_PARAM for an index outside the key map or another
 * format; DUVA_ERR_UNPACK_FAILURE for a buffer not of this process's buffer type;
 * DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER at the end of the record. */
DUVA_NODISCARD duva_status_t duva_gds_base_modex_unpack_kval(int key_format, duva_buffer_t *buf,
                                                             char **kmap,
                                                             duva_kval_t *kv) DUVA_NOEXCEPT;

/* Reads one DUVA_KVAL with module into kv, an object the caller made with
 * DUVA_NEW: kv receives the key and the value, and keeps its object header
 * whatever happens (the module's unpacker clears its destination on
 * failure). On failure kv holds nothing. More than one item announced
 * counts as DUVA_ERR_UNPACK_FAILURE. */
DUVA_NODISCARD duva_status_t duva_gds_base_read_kval(duva_bfrops_module_t *module,
                                                     duva_buffer_t *buf,
                                                     duva_kval_t *kv) DUVA_NOEXCEPT;

/* This process's own encoding module and buffer type; DUVA_ERR_INIT before it has
 * them. */
DUVA_NODISCARD duva_status_t duva_gds_base_own_encoding(
    duva_bfrops_module_t **module, duva_bfrop_buffer_type_t *type) DUVA_NOEXCEPT;

/* Hands bo's bytes to buf (constructed here, unread, of the given type);
 * bo is left empty. Destructing buf frees the bytes. */
void duva_gds_base_load_buffer(duva_buffer_t *buf, duva_byte_object_t *bo,
                               duva_bfrop_buffer_type_t type) DUVA_NOEXCEPT;

/* Reads the next DUVA_BYTE_OBJECT of a sequence of them in buf into *bo
 * (cleared first). DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER, unreported and with *bo empty, at the
 * end of the data; any other failure is reported and leaves *bo empty. */
DUVA_NODISCARD duva_status_t duva_gds_base_next_byte_object(duva_bfrops_module_t *module,
                                                            duva_buffer_t *buf,
                                                            duva_byte_object_t *bo) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_GDS_BASE_BASE_H */
