/*
 * The runtime environment's dynamic loading: opening shared objects,
 * looking symbols up, closing them, and listing the loadable files of a
 * search path, through one selected module reached by the velk_dl_*
 * wrappers.
 */
#ifndef VELK_MCA_VELKDL_VELKDL_H
#define VELK_MCA_VELKDL_VELKDL_H

#include <stdbool.h>

#include "velk/core/mca.h"

/* A loaded object; created by open, freed by close. */
typedef struct velk_dl_handle_t velk_dl_handle_t;

/* Called once per file a walk finds, with its path without extension; a
 * non-zero result stops the walk and is returned. */
typedef int (*velk_dl_base_foreachfile_callback_fn_t)(const char *filename, void *data);

/* Loads fname (trying each of the component's suffixes when try_suffixes).
 * 0 and a new *handle; otherwise *handle NULL and, when err_msg is given,
 * *err_msg a new text the caller frees ("File %s not found" when no file of
 * the name exists, else the loader's text) or NULL. */
typedef int (*velk_dl_base_module_open_fn_t)(const char *fname, bool try_suffixes,
                                             bool private_namespace, velk_dl_handle_t **handle,
                                             char **err_msg);
/* 0 and *ptr, or -1 and the loader's own text (not to be freed). */
typedef int (*velk_dl_base_module_lookup_fn_t)(velk_dl_handle_t *handle, const char *symbol,
                                               void **ptr, char **err_msg);
/* Unloads and frees the handle; the loader's status. */
typedef int (*velk_dl_base_module_close_fn_t)(velk_dl_handle_t *handle);
/* Walks the ":"-separated directories and calls func once per distinct
 * regular file (".la" and ".lo" files left out), in the order found. 0, the
 * first non-zero result of func, or -11 when a directory cannot be read. */
typedef int (*velk_dl_base_module_foreachfile_fn_t)(const char *search_path,
                                                    velk_dl_base_foreachfile_callback_fn_t func,
                                                    void *data);

typedef struct {
    void *unused;
    velk_dl_base_module_open_fn_t open;
    velk_dl_base_module_close_fn_t close;
    velk_dl_base_module_lookup_fn_t lookup;
    velk_dl_base_module_foreachfile_fn_t foreachfile;
} velk_velkdl_base_module_t;

/* The selected module; NULL before selection. */
extern velk_velkdl_base_module_t *velk_velkdl;

/* The status of the wrappers when no module (or operation) is there. */
#define VELK_ERR_NOT_SUPPORTED (-8)

/* Forward to the selected module; -8 without one (open also sets *handle
 * to NULL first). The flags are passed as 0 or 1. */
int velk_dl_open(const char *fname, int try_suffixes, int private_namespace,
                 velk_dl_handle_t **handle, char **err_msg);
int velk_dl_lookup(velk_dl_handle_t *handle, const char *symbol, void **ptr, char **err_msg);
int velk_dl_close(velk_dl_handle_t *handle);
int velk_dl_foreachfile(const char *search_path, velk_dl_base_foreachfile_callback_fn_t func,
                        void *data);

#endif /* VELK_MCA_VELKDL_VELKDL_H */
