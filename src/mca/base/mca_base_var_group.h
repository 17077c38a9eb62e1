/*
 * Parameter groups: parameters grouped by the project, framework and
 * component that own them.
 *
 * A group knows its parameters and its subgroups (a framework's group holds
 * its components' groups), so a framework or component can drop all of its
 * parameters at once when it closes, framework open can make all of them
 * unchangeable, and dumps can name the framework and component of each
 * parameter. Groups are never removed before finalisation: deregistration
 * only marks a group invalid, and registering the same names again makes it
 * valid again with its old members.
 *
 * Like the parameter system, groups take no locks; callers serialise.
 */
#ifndef DUVA_MCA_BASE_VAR_GROUP_H
#define DUVA_MCA_BASE_VAR_GROUP_H

#include <stdbool.h>

#include "duva_common.h"
#include "class/duva_object.h"
#include "class/duva_value_array.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_mca_base_component_t duva_mca_base_component_t;

typedef struct {
    duva_object_t super;
    bool group_isvalid;
    /* Project, framework and component joined by "_", absent parts left
     * out. It and the four texts below (each may be NULL) are kept until
     * the parameter system closes. */
    char *group_full_name;
    char *group_project;
    char *group_framework;
    char *group_component;
    char *group_description;
    /* Signed 32-bit indexes of the subgroups, then of the parameters. */
    duva_value_array_t group_subgroups;
    duva_value_array_t group_vars;
} duva_mca_base_var_group_t;

DUVA_CLASS_DECLARATION(duva_mca_base_var_group_t);

/* Creates the group table; 0 when already done. */
int duva_mca_base_var_group_init(void) DUVA_NOEXCEPT;

/* Releases every group; returns 0. */
int duva_mca_base_var_group_finalize(void) DUVA_NOEXCEPT;

/* Registers (or finds and re-validates) the group of project, framework and
 * component; a framework group is registered before a component group and
 * lists it among its subgroups. A project equal to the framework is
 * dropped. Returns the group index, DUVA_ERROR when all three names are NULL, or
 * DUVA_ERR_OUT_OF_RESOURCE. The description is copied for a new group only. */
int duva_mca_base_var_group_register(const char *project_name, const char *framework_name,
                                     const char *component_name,
                                     const char *description) DUVA_NOEXCEPT;

/* The same with the names taken from a component record. */
int duva_mca_base_var_group_component_register(const duva_mca_base_component_t *component,
                                               const char *description) DUVA_NOEXCEPT;

/* Marks the group and, recursively, its subgroups invalid and deregisters
 * their parameters that carry DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP.
 * 0, or DUVA_ERR_NOT_FOUND for an index that names no valid group. */
int duva_mca_base_var_group_deregister(int group_index) DUVA_NOEXCEPT;

/* Index of the valid group of these names, DUVA_ERR_NOT_FOUND when there is none, DUVA_ERROR when
 * the name cannot be formed. A name beginning with "*" matches any name;
 * the first match in table order wins. */
int duva_mca_base_var_group_find(const char *project_name, const char *framework_name,
                                 const char *component_name) DUVA_NOEXCEPT;

/* Index of the valid group with this full name: 0 and *index, or DUVA_ERR_NOT_FOUND. */
int duva_mca_base_var_group_find_by_name(const char *full_name, int *index) DUVA_NOEXCEPT;

/* The group at group_index (borrowed), also an invalid one when
 * invalidok. 0, or DUVA_ERR_NOT_FOUND with *group cleared. */
int duva_mca_base_var_group_get_internal(const int group_index, duva_mca_base_var_group_t **group,
                                         bool invalidok) DUVA_NOEXCEPT;

/* duva_mca_base_var_group_get_internal without invalid groups. */
int duva_mca_base_var_group_get(const int group_index,
                                duva_mca_base_var_group_t **group) DUVA_NOEXCEPT;

/* Lists parameter param_index in the group. Returns its position in the
 * group's list (the existing one when listed already), or a negative
 * status. */
int duva_mca_base_var_group_add_var(const int group_index, const int param_index) DUVA_NOEXCEPT;

/* Sets (set true) or clears the flag bits on every parameter of the group;
 * subgroups are not visited. 0 or DUVA_ERR_NOT_FOUND. */
int duva_mca_base_var_group_set_var_flag(const int group_index, uint32_t flags,
                                         bool set) DUVA_NOEXCEPT;

/* Number of groups ever created. */
int duva_mca_base_var_group_get_count(void) DUVA_NOEXCEPT;

/* Rises by one on every change of any group; never reset. */
int duva_mca_base_var_group_get_stamp(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BASE_VAR_GROUP_H */
