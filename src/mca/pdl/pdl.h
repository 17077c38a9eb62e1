/*
 * The pdl framework: opening shared objects, looking symbols up in them,
 * closing them, and listing the loadable files of a directory path. The
 * component repository loads every plug-in through it.
 *
 * The framework uses only its built-in components (it is what loads the
 * others) and selects one module, reached through the four wrappers below.
 * In a fully static program the platform's loader opens nothing, so every
 * open fails there and only built-in components run.
 */
#ifndef DUVA_MCA_PDL_PDL_H
#define DUVA_MCA_PDL_PDL_H

#include <stdbool.h>

#include "duva_common.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A loaded object; created by open, freed by close. Opaque to callers. */
typedef struct duva_pdl_handle_t duva_pdl_handle_t;

/* Called once per file found by foreachfile, with the path without its
 * extension; a non-zero status stops the walk and is returned. */
typedef int (*duva_pdl_base_foreachfile_callback_fn_t)(const char *filename, void *data);

/* Loads fname (trying each configured suffix when use_ext). On success *handle
 * is a new handle and *err_msg NULL. On failure DUVA_ERROR and, when err_msg is
 * given, *err_msg is a new text the caller frees (or NULL when the loader
 * gave none): "File %s not found" when no file of the name exists, else a
 * copy of the loader's text. */
typedef int (*duva_pdl_base_module_open_fn_t)(const char *fname, bool use_ext,
                                              bool private_namespace, duva_pdl_handle_t **handle,
                                              char **err_msg);
/* 0 and *ptr, or DUVA_ERROR with the loader's own text (not to be freed). */
typedef int (*duva_pdl_base_module_lookup_fn_t)(duva_pdl_handle_t *handle, const char *symbol,
                                                void **ptr, char **err_msg);
/* Unloads and frees the handle; the loader's status. */
typedef int (*duva_pdl_base_module_close_fn_t)(duva_pdl_handle_t *handle);
/* Walks the ":"-separated directories, then calls func once per distinct
 * regular file (path without extension; ".la" and ".lo" files left out) in
 * the order found. 0, the first non-zero status of func, or DUVA_ERR_IN_ERRNO when a
 * directory cannot be read. */
typedef int (*duva_pdl_base_module_foreachfile_fn_t)(const char *search_path,
                                                     duva_pdl_base_foreachfile_callback_fn_t func,
                                                     void *data);

/* Module table, in slot order; the first slot is unused. */
typedef struct {
    void *reserved;
    duva_pdl_base_module_open_fn_t open;
    duva_pdl_base_module_close_fn_t close;
    duva_pdl_base_module_lookup_fn_t lookup;
    duva_pdl_base_module_foreachfile_fn_t foreachfile;
} duva_pdl_base_module_t;

/* Component record: the standard record, then the priority (offset 260). */
typedef struct {
    duva_mca_base_component_t base;
    int32_t priority;
} duva_pdl_base_component_t;
DUVA_MCA_STATIC_ASSERT_(offsetof(duva_pdl_base_component_t, priority) == 260,
                        "pdl priority follows the record");

/* Wrappers over the selected module; each returns DUVA_ERR_NOT_SUPPORTED when no module is
 * selected or it lacks the operation. Ownership as for the module slots. */
int duva_pdl_open(const char *fname, int use_ext, int private_namespace, duva_pdl_handle_t **handle,
                  char **err_msg) DUVA_NOEXCEPT;
int duva_pdl_lookup(duva_pdl_handle_t *handle, const char *symbol, void **ptr,
                    char **err_msg) DUVA_NOEXCEPT;
int duva_pdl_close(duva_pdl_handle_t *handle) DUVA_NOEXCEPT;
int duva_pdl_foreachfile(const char *search_path, duva_pdl_base_foreachfile_callback_fn_t func,
                         void *data) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PDL_PDL_H */
