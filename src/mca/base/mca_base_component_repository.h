/*
 * The component repository: every plug-in file found on the component path,
 * by framework, and the loading of a plug-in when its framework asks for it.
 *
 * The path is walked once, when the repository is created; a file whose base
 * name splits as "mca_<framework>_<component>" becomes an item of its
 * framework's list, the first directory of the path winning for one
 * component. Opening an item loads the shared object through the pdl
 * framework, looks up the exported record "mca_<framework>_<component>_component"
 * and checks its interface version (2.1) and names against the file name.
 * No failure of a plug-in is fatal: it is printed on stream 0 at the
 * load-error level, optionally remembered on the framework's failed list,
 * and the plug-in is left out.
 */
#ifndef DUVA_MCA_BASE_MCA_BASE_COMPONENT_REPOSITORY_H
#define DUVA_MCA_BASE_MCA_BASE_COMPONENT_REPOSITORY_H

#include "duva_common.h"
#include "class/duva_list.h"
#include "mca/mca.h"
#include "mca/base/mca_base_framework.h"
#include "mca/pdl/pdl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One plug-in file found on the component path. */
typedef struct {
    duva_list_item_t super;
    /* Framework and component names taken from the file name. */
    char ri_type[DUVA_MCA_BASE_MAX_TYPE_NAME_LEN + 1];
    char ri_name[DUVA_MCA_BASE_MAX_COMPONENT_NAME_LEN + 1];
    /* Full path without extension, and its base name; both owned. */
    char *ri_path;
    char *ri_base;
    /* The loaded object and its record; NULL while not loaded. */
    duva_pdl_handle_t *ri_dlhandle;
    const duva_mca_base_component_t *ri_component_struct;
    /* Users of the loaded object. */
    int ri_refcnt;
} duva_mca_base_component_repository_item_t;
DUVA_CLASS_DECLARATION(duva_mca_base_component_repository_item_t);

/* A plug-in that failed to load: the item (borrowed) and the error text
 * (owned). */
typedef struct {
    duva_list_item_t super;
    duva_mca_base_component_repository_item_t *comp;
    char *error_msg;
} duva_mca_base_failed_component_t;
DUVA_CLASS_DECLARATION(duva_mca_base_failed_component_t);

/* Opens and selects the pdl framework, creates the repository and walks the
 * component path. Returns 0 (also when already done) or the failure of
 * opening pdl or of creating the table. */
int duva_mca_base_component_repository_init(void) DUVA_NOEXCEPT;

/* Walks the ":"-separated directories of path (USER_DEFAULT, USR_DEFAULT,
 * SYS_DEFAULT and SYSTEM_DEFAULT name the default directories) and records
 * every plug-in file not recorded yet. A directory that cannot be walked is
 * named in "failed to add component dir" unless it is a default one.
 * Returns 0. */
int duva_mca_base_component_repository_add(const char *path) DUVA_NOEXCEPT;

/* Gives the repository's item list of the framework (borrowed) in
 * *framework_components. Returns 0, or DUVA_ERR_NOT_FOUND when the framework has none
 * (*framework_components is then NULL). */
int duva_mca_base_component_repository_get_components(
    duva_mca_base_framework_t *framework, duva_list_t **framework_components) DUVA_NOEXCEPT;

/* Loads one plug-in for the framework, checks its record and appends it to
 * the framework's component list. Returns 0, DUVA_ERR_BAD_PARAM when it is refused or
 * cannot be loaded, DUVA_ERR_NOT_SUPPORTED when it belongs to another framework,
 * DUVA_ERR_OUT_OF_RESOURCE. */
int duva_mca_base_component_repository_open(duva_mca_base_framework_t *framework,
                                            duva_mca_base_component_repository_item_t *ri)
    DUVA_NOEXCEPT;

/* Counts one more user of a loaded plug-in. 0, or DUVA_ERR_NOT_FOUND when there is no such
 * item. */
int duva_mca_base_component_repository_retain_component(const char *type,
                                                        const char *name) DUVA_NOEXCEPT;

/* Counts one user less of the component's item and unloads the object when
 * none is left. Returns the unload's status, 0 while users remain or when
 * nothing was loaded, DUVA_ERR_NOT_FOUND for a component that has no item (every built-in
 * component). */
int duva_mca_base_component_repository_release(const duva_mca_base_component_t *component)
    DUVA_NOEXCEPT;

/* Releases every item, closes the pdl framework and destroys the
 * repository. Returns 0. */
int duva_mca_base_component_repository_finalize(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BASE_MCA_BASE_COMPONENT_REPOSITORY_H */
