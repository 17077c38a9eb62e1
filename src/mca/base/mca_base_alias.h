/*
 * Component aliases: further names a component is known by, for example
 * after a rename.
 *
 * The registry maps a component (project, framework and component name) to
 * the list of its alias names, each with a flags word that is stored as
 * registered. Finding and selecting components do not consult it; it is a
 * lookup for callers. Entries only grow until duva_mca_base_alias_cleanup.
 * No locks: callers serialise, as for the parameter system.
 */
#ifndef DUVA_MCA_BASE_ALIAS_H
#define DUVA_MCA_BASE_ALIAS_H

#include <stdint.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "class/duva_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    duva_list_item_t super;
    /* Owned. */
    char *component_alias;
    uint32_t alias_flags;
} duva_mca_base_alias_item_t;

DUVA_CLASS_DECLARATION(duva_mca_base_alias_item_t);

typedef struct {
    duva_object_t super;
    /* duva_mca_base_alias_item_t in registration order, owned. */
    duva_list_t component_aliases;
} duva_mca_base_alias_t;

DUVA_CLASS_DECLARATION(duva_mca_base_alias_t);

/* New text "project_framework_component" with empty or NULL project and
 * framework left out (caller frees); NULL without memory. */
char *duva_mca_base_alias_generate_name(const char *project, const char *framework,
                                        const char *component_name) DUVA_NOEXCEPT;

/* Adds alias_name (copied) with flags to the component's alias list; the
 * same alias registered twice is listed twice. 0, DUVA_ERR_BAD_PARAM for a NULL component
 * or alias name, DUVA_ERR_OUT_OF_RESOURCE without memory. */
int duva_mca_base_alias_register(const char *project, const char *framework,
                                 const char *component_name, const char *component_alias,
                                 uint32_t alias_flags) DUVA_NOEXCEPT;

/* The component's aliases (borrowed, valid until cleanup), or NULL. */
const duva_mca_base_alias_t *duva_mca_base_alias_lookup(const char *project, const char *framework,
                                                        const char *component_name) DUVA_NOEXCEPT;

/* Releases every alias record and the registry. */
void duva_mca_base_alias_cleanup(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BASE_ALIAS_H */
