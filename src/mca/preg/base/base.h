/*
 * The preg framework: the active modules in priority order, the base
 * functions of duva_preg that walk them, and the framework's record, open,
 * select and close.
 */
#ifndef DUVA_MCA_PREG_BASE_BASE_H
#define DUVA_MCA_PREG_BASE_BASE_H

#include <stdbool.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "include/duva_status.h"
#include "mca/base/mca_base_framework.h"
#include "mca/mca.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/preg/preg.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef duva_mca_base_component_t duva_preg_base_component_t;

/* One active module; the list holds the highest priority first. The item
 * borrows module and component. */
DUVA_MCA_BASE_ACTIVE_MODULE_CLASS(duva_preg_base_active_module_t, duva_preg_base_module_t,
                                  duva_mca_base_component_t);

typedef struct {
    duva_list_t actives;
    bool initialized;
    bool selected;
} duva_preg_globals_t;

extern duva_preg_globals_t duva_preg_globals;

/* Most bytes the names or ranks of one regular expression may expand to
 * (texts, terminators and array slots); the parameter "preg_base_expand_limit"
 * sets it. A longer expansion is refused with DUVA_ERR_OUT_OF_RESOURCE. */
extern size_t duva_preg_base_expand_limit;
extern duva_mca_base_framework_t duva_preg_base_framework;

/* Inserts an active module in front of the first one of strictly lower
 * priority, so equal priorities keep the order they were added in. */
void duva_preg_base_add_active(duva_preg_base_module_t *module, int32_t priority,
                               const duva_mca_base_component_t *component) DUVA_NOEXCEPT;

/* Queries the components once and keeps their modules by priority. 0, or
 * DUVA_ERR_SILENT after showing "no-plugins" when no component offered a module. */
int duva_preg_base_select(void) DUVA_NOEXCEPT;

/* The base functions behind duva_preg: each asks the active modules in
 * priority order and returns at the first that answers 0; when none does,
 * the fall-back of each function answers. */
DUVA_NODISCARD duva_status_t duva_preg_base_generate_node_regex(const char *input,
                                                                char **regex) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_preg_base_generate_ppn(const char *input,
                                                         char **ppn) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_preg_base_parse_nodes(const char *regexp,
                                                        char ***names) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_preg_base_parse_procs(const char *regexp,
                                                        char ***procs) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_preg_base_copy(char **dest, size_t *len,
                                                 const char *input) DUVA_NOEXCEPT;
/* When no module takes the text it travels as one DUVA_STRING of this
 * process's own buffer-operations module: DUVA_ERR_PACK_MISMATCH when the buffer's type is
 * the other one (pack), DUVA_ERR_UNPACK_FAILURE (unpack); DUVA_ERR_INIT before the process has its
 * own namespace. */
DUVA_NODISCARD duva_status_t duva_preg_base_pack(struct duva_buffer_t *buffer,
                                                 const char *input) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_preg_base_unpack(struct duva_buffer_t *buffer,
                                                   char **regex) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PREG_BASE_BASE_H */
