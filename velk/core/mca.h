/*
 * The component base of the runtime environment: component records,
 * component parameters (read from the environment as
 * VELK_MCA_<framework>_<component>_<name>), frameworks of built-in
 * components, and selection of the best module by priority.
 */
#ifndef VELK_CORE_MCA_H
#define VELK_CORE_MCA_H

#include <stddef.h>

#define VELK_MCA_BASE_MAX_NAME_LEN 64

/* A module: the table of a component's operations (each framework defines
 * its own; they are handled through this opaque type here). */
typedef struct velk_mca_base_module_t velk_mca_base_module_t;

typedef struct velk_mca_base_component_t {
    int mca_major_version;
    int mca_minor_version;
    int mca_release_version;
    char mca_project_name[VELK_MCA_BASE_MAX_NAME_LEN];
    int mca_project_major_version;
    int mca_project_minor_version;
    int mca_project_release_version;
    char mca_type_name[VELK_MCA_BASE_MAX_NAME_LEN];
    int mca_type_major_version;
    int mca_type_minor_version;
    int mca_type_release_version;
    char mca_component_name[VELK_MCA_BASE_MAX_NAME_LEN];
    int mca_component_major_version;
    int mca_component_minor_version;
    int mca_component_release_version;
    int (*mca_open_component)(void);
    int (*mca_close_component)(void);
    /* Offers a module and a priority, or declines (priority -1, no module,
     * non-zero result). */
    int (*mca_query_component)(velk_mca_base_module_t **module, int *priority);
    int (*mca_register_component_params)(void);
} velk_mca_base_component_t;

/* The version fields every component of the runtime environment carries:
 * component interface 2.1.0, project "velk" 3.0.0, framework 3.0.0,
 * component 3.0.0. */
#define VELK_MCA_COMPONENT_HEADER(framework, component)                                            \
    2, 1, 0, "velk", 3, 0, 0, framework, 3, 0, 0, component, 3, 0, 0

typedef enum {
    VELK_MCA_VAR_INT,
    VELK_MCA_VAR_DOUBLE,
    VELK_MCA_VAR_BOOL,
    VELK_MCA_VAR_STRING,
} velk_mca_var_type_t;

/* Registers a parameter of component; storage holds the default and gets
 * the value from the environment when one is set (a string is then a new
 * allocation the caller frees). Gives the parameter's index, or -1 when the
 * environment's value is malformed (the default stays). */
int velk_mca_base_component_var_register(const velk_mca_base_component_t *component,
                                         const char *name, const char *description,
                                         velk_mca_var_type_t type, void *storage);
/* The description a parameter was registered with, or NULL. */
const char *velk_mca_base_var_description(const char *framework, const char *component,
                                          const char *name);

typedef struct velk_mca_base_framework_t {
    const char *framework_project;
    const char *framework_name;
    const char *framework_description;
    /* NULL-terminated, in the framework's order. */
    const velk_mca_base_component_t **framework_static_components;
    /* Output stream (verbosity from VELK_MCA_<framework>_base_verbose). */
    int framework_output;
    /* The components that opened, NULL-terminated (owned by the base). */
    const velk_mca_base_component_t **framework_components;
} velk_mca_base_framework_t;

/* Registers and opens the framework's components that the selection
 * parameter VELK_MCA_<framework> (a comma list, "^" to exclude) allows;
 * those whose open fails are left out. */
int velk_mca_base_framework_components_open(velk_mca_base_framework_t *framework);
/* Closes the opened components. */
int velk_mca_base_framework_components_close(velk_mca_base_framework_t *framework);

/* Queries every opened component and gives the module and component with
 * the highest priority. 0, or -13 when no component offered a module. */
int velk_mca_base_select(const char *name, int output, velk_mca_base_framework_t *framework,
                         velk_mca_base_module_t **best_module,
                         const velk_mca_base_component_t **best_component);

#endif /* VELK_CORE_MCA_H */
