/*
 * The parameter (variable) system.
 *
 * Every tunable of the library is a registered parameter: a named, typed
 * value whose default the owning code supplies in its own storage, with a
 * description, an info level for users, a scope and flags. Registration
 * looks the value up, first match wins, in the override file, the
 * environment ("DUVA_MCA_" + long name, and only when that is unset
 * "DUVA_MCA_" + full name), the environment-setting files and the parameter
 * files, converts the text to the parameter's type and writes the result
 * into the owner's storage.
 *
 * Names: framework, component and variable name joined by "_" (absent parts
 * left out) give the full name ("mca_base_component_path"); the project in
 * front gives the long name ("duva_mca_base_component_path").
 *
 * Ownership: the system owns every record, name, description and the text
 * value of a text parameter (the owner's char * points at a text the system
 * allocated; the owner must not free it and finds it freed and NULL after
 * deregistration or finalisation). The owner's storage must outlive the
 * registration.
 *
 * Threads: the system takes no locks. It is used on the thread that
 * initialises and finalises the library; callers on several threads
 * serialise registration, setting and deregistration themselves.
 *
 * Plain C, usable from C and C++ callers and plug-ins.
 */
#ifndef DUVA_MCA_BASE_VAR_H
#define DUVA_MCA_BASE_VAR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "class/duva_object.h"
#include "class/duva_value_array.h"
#include "mca/base/mca_base_var_enum.h"
#include "mca/base/mca_base_var_group.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_mca_base_component_t duva_mca_base_component_t;
typedef struct duva_mca_base_framework_t duva_mca_base_framework_t;

/* Parameter types; the storage the owner provides is given for each. */
typedef enum {
    DUVA_MCA_BASE_VAR_TYPE_INT = 0,                /* int (32-bit) */
    DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT = 1,       /* unsigned int (32-bit) */
    DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG = 2,      /* unsigned long (64-bit) */
    DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG_LONG = 3, /* unsigned long long */
    DUVA_MCA_BASE_VAR_TYPE_SIZE_T = 4,             /* size_t */
    DUVA_MCA_BASE_VAR_TYPE_STRING = 5,             /* char * */
    DUVA_MCA_BASE_VAR_TYPE_VERSION_STRING = 6,     /* char *, like STRING */
    DUVA_MCA_BASE_VAR_TYPE_BOOL = 7,               /* bool (one byte) */
    DUVA_MCA_BASE_VAR_TYPE_DOUBLE = 8,             /* double */
    DUVA_MCA_BASE_VAR_TYPE_MAX = 9                 /* no type */
} duva_mca_base_var_type_t;

/* "int", "unsigned_int", ..., "double", indexed by type (0 to 8). */
extern const char *const duva_var_type_names[];
/* Bytes duva_mca_base_var_set_value copies for each type (0 to 8): 4, 4,
 * 8, 8, 8, 1, 1, 1, 8. The text types (1) are never copied by size: they
 * store a char * that the system sets itself. */
extern const size_t duva_var_type_sizes[];

/* Where the current value came from. */
typedef enum {
    DUVA_MCA_BASE_VAR_SOURCE_DEFAULT = 0,
    DUVA_MCA_BASE_VAR_SOURCE_COMMAND_LINE = 1,
    DUVA_MCA_BASE_VAR_SOURCE_ENV = 2,
    DUVA_MCA_BASE_VAR_SOURCE_FILE = 3,
    DUVA_MCA_BASE_VAR_SOURCE_SET = 4,
    DUVA_MCA_BASE_VAR_SOURCE_OVERRIDE = 5,
    DUVA_MCA_BASE_VAR_SOURCE_MAX = 6 /* end of the list, never stored */
} duva_mca_base_var_source_t;

/* Info levels: who the parameter is meant for. */
typedef enum {
    DUVA_INFO_LVL_1 = 0, /* user/basic */
    DUVA_INFO_LVL_2 = 1, /* user/detail */
    DUVA_INFO_LVL_3 = 2, /* user/all */
    DUVA_INFO_LVL_4 = 3, /* tuner/basic */
    DUVA_INFO_LVL_5 = 4, /* tuner/detail */
    DUVA_INFO_LVL_6 = 5, /* tuner/all */
    DUVA_INFO_LVL_7 = 6, /* dev/basic */
    DUVA_INFO_LVL_8 = 7, /* dev/detail */
    DUVA_INFO_LVL_9 = 8, /* dev/all */
    DUVA_INFO_LVL_MAX = 9
} duva_mca_base_var_info_lvl_t;

/* Scope, stored with the parameter. Below DUVA_MCA_BASE_VAR_SCOPE_LOCAL the
 * value must not change after registration. */
typedef enum {
    DUVA_MCA_BASE_VAR_SCOPE_CONSTANT = 0,
    DUVA_MCA_BASE_VAR_SCOPE_READONLY = 1,
    DUVA_MCA_BASE_VAR_SCOPE_LOCAL = 2,
    DUVA_MCA_BASE_VAR_SCOPE_GROUP = 3,
    DUVA_MCA_BASE_VAR_SCOPE_GROUP_EQ = 4,
    DUVA_MCA_BASE_VAR_SCOPE_ALL = 5,
    DUVA_MCA_BASE_VAR_SCOPE_ALL_EQ = 6,
    DUVA_MCA_BASE_VAR_SCOPE_MAX = 7
} duva_mca_base_var_scope_t;

/* Parameter flags; combine with "|". */
typedef uint32_t duva_mca_base_var_flag_t;
enum {
    DUVA_MCA_BASE_VAR_FLAG_NONE = 0x0,
    /* Left out of child environments unless asked for. */
    DUVA_MCA_BASE_VAR_FLAG_INTERNAL = 0x1,
    /* Only the default may be used ("informational", "read-only"). */
    DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY = 0x2,
    /* duva_mca_base_var_set_value may change it. */
    DUVA_MCA_BASE_VAR_FLAG_SETTABLE = 0x4,
    /* Setting it raises a deprecation message. */
    DUVA_MCA_BASE_VAR_FLAG_DEPRECATED = 0x8,
    /* Its value came from the override file. */
    DUVA_MCA_BASE_VAR_FLAG_OVERRIDE = 0x10,
    /* Values from parameter files are refused. */
    DUVA_MCA_BASE_VAR_FLAG_ENVIRONMENT_ONLY = 0x20,
    /* Deregistering its group deregisters it. */
    DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP = 0x40,
    /* Registered and usable. */
    DUVA_MCA_BASE_VAR_FLAG_VALID = 0x10000,
    /* Another name of a target parameter. */
    DUVA_MCA_BASE_VAR_FLAG_SYNONYM = 0x20000
};

/* Flags of duva_mca_base_var_register_synonym. */
typedef uint32_t duva_mca_base_var_syn_flag_t;
enum {
    DUVA_MCA_BASE_VAR_SYN_FLAG_DEPRECATED = 0x1, /* the synonym is deprecated */
    DUVA_MCA_BASE_VAR_SYN_FLAG_INTERNAL = 0x2    /* the synonym is internal */
};

/* Forms of duva_mca_base_var_dump. */
typedef enum {
    DUVA_MCA_BASE_VAR_DUMP_READABLE = 0,
    DUVA_MCA_BASE_VAR_DUMP_PARSABLE = 1,
    DUVA_MCA_BASE_VAR_DUMP_SIMPLE = 2
} duva_mca_base_var_dump_type_t;

/* The owner's storage, seen through the parameter's type. Packed, so that
 * the view has no alignment of its own: the owner's storage is aligned only
 * for its own type (a bool may sit at any address). */
typedef union __attribute__((packed)) {
    int intval;
    unsigned int uintval;
    unsigned long ulval;
    unsigned long long ullval;
    size_t sizetval;
    char *stringval;
    bool boolval;
    double lfval;
} duva_mca_base_var_storage_t;

/* One name = value pair read from a parameter file. */
typedef struct {
    duva_list_item_t super;
    /* The parameter name as written (a full or a long name); owned. */
    char *mbvfv_var;
    /* Owned, or NULL when the line gave no value. */
    char *mbvfv_value;
    /* Borrowed: an entry of the list of files read. */
    const char *mbvfv_file;
    /* Line of the pair in that file. */
    int mbvfv_lineno;
} duva_mca_base_var_file_value_t;

DUVA_CLASS_DECLARATION(duva_mca_base_var_file_value_t);

/* One registered parameter. */
typedef struct {
    duva_object_t super;
    /* Slot in the parameter table. */
    int mbv_index;
    /* Its group, -1 for none. */
    int mbv_group_index;
    duva_mca_base_var_info_lvl_t mbv_info_lvl;
    duva_mca_base_var_type_t mbv_type;
    /* The name part given at registration (may be NULL), the full name and
     * the long name. The long name's block holds these three texts and the
     * description, and is freed with the record. */
    char *mbv_variable_name;
    char *mbv_full_name;
    char *mbv_long_name;
    /* Signed 32-bit indexes of this parameter's synonyms, in registration
     * order. */
    duva_value_array_t mbv_synonyms;
    duva_mca_base_var_flag_t mbv_flags;
    duva_mca_base_var_scope_t mbv_scope;
    duva_mca_base_var_source_t mbv_source;
    /* For a synonym the index of its target, else -1. */
    int mbv_synonym_for;
    /* In the long name's block, may be NULL. */
    char *mbv_description;
    /* Borrowed entry of the list of files read, or NULL. */
    const char *mbv_source_file;
    /* Retained unless static; NULL for none. */
    duva_mca_base_var_enum_t *mbv_enumerator;
    /* Stored and copied to synonyms; not interpreted. */
    int mbv_bind;
    /* The owner's storage; NULL for synonyms and after deregistration. */
    duva_mca_base_var_storage_t *mbv_storage;
    /* Borrowed file value that supplied the value, or NULL. */
    duva_mca_base_var_file_value_t *mbv_file_value;
    /* Internal: the text the system made for a text parameter's storage.
     * Only this text is ever freed, whatever the owner put in the storage
     * since. */
    char *mbv_owned_text;
} duva_mca_base_var_t;

DUVA_CLASS_DECLARATION(duva_mca_base_var_t);

/* True between duva_mca_base_var_init and duva_mca_base_var_finalize. */
extern bool duva_mca_base_var_initialized;

/* Initialises the system: the parameter table, the name index, the groups,
 * then caches the parameter files and registers the file and
 * environment-list parameters ("param_files" is index 0). 0 when already
 * initialised. */
int duva_mca_base_var_init(void) DUVA_NOEXCEPT;

/* Releases every parameter, group and file value. 0. */
int duva_mca_base_var_finalize(void) DUVA_NOEXCEPT;

/* Registers a parameter and resolves its value into storage: storage holds
 * the default on entry (for the text types a char * the owner keeps; the
 * system stores its own copy) and the resolved value on return. Any name
 * part may be NULL. Re-registering the same names with the same type reuses
 * the slot.
 * Returns the parameter's index (0 or more), or a negative status: DUVA_ERR_VALUE_OUT_OF_BOUNDS
 * for another type than the one registered before or a value the type
 * refuses (the parameter then stays registered with its previous value), DUVA_ERROR
 * for a name conflict or a bad flag combination, DUVA_ERR_OUT_OF_RESOURCE without memory. */
int duva_mca_base_var_register(const char *project_name, const char *framework_name,
                               const char *component_name, const char *variable_name,
                               const char *description, duva_mca_base_var_type_t type,
                               duva_mca_base_var_enum_t *enumerator, int bind,
                               duva_mca_base_var_flag_t flags,
                               duva_mca_base_var_info_lvl_t info_lvl,
                               duva_mca_base_var_scope_t scope, void *storage) DUVA_NOEXCEPT;

/* Registers another name for parameter synonym_for (which must not itself be
 * a synonym). Values set under either name reach the target's storage.
 * Returns the synonym's index or a negative status (DUVA_ERR_BAD_PARAM for a bad target). */
int duva_mca_base_var_register_synonym(int synonym_for, const char *project_name,
                                       const char *framework_name, const char *component_name,
                                       const char *synonym_name,
                                       duva_mca_base_var_syn_flag_t flags) DUVA_NOEXCEPT;

/* duva_mca_base_var_register under the component record's project,
 * framework and component names, with DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP
 * added. */
int duva_mca_base_component_var_register(
    const duva_mca_base_component_t *component, const char *variable_name, const char *description,
    duva_mca_base_var_type_t type, duva_mca_base_var_enum_t *enumerator, int bind,
    duva_mca_base_var_flag_t flags, duva_mca_base_var_info_lvl_t info_lvl,
    duva_mca_base_var_scope_t scope, void *storage) DUVA_NOEXCEPT;

/* duva_mca_base_var_register under the framework record's project and
 * framework names and the component "base", with
 * DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP added. */
int duva_mca_base_framework_var_register(
    const duva_mca_base_framework_t *framework, const char *variable_name, const char *description,
    duva_mca_base_var_type_t type, duva_mca_base_var_enum_t *enumerator, int bind,
    duva_mca_base_var_flag_t flags, duva_mca_base_var_info_lvl_t info_lvl,
    duva_mca_base_var_scope_t scope, void *storage) DUVA_NOEXCEPT;

/* Makes the parameter invalid. Its text value is freed and the owner's
 * char * cleared; the slot and name stay, so registering the same names
 * again reuses them. 0, DUVA_ERROR when not initialised, DUVA_ERR_BAD_PARAM for a bad or invalid
 * index. */
int duva_mca_base_var_deregister(int vari) DUVA_NOEXCEPT;

/* Current value of a parameter (a synonym stands for its target). Each out
 * may be NULL. value is the address of a pointer variable of any type,
 * which receives the address of the owner's storage (for the text types,
 * the address of the owner's char *). The source file is borrowed.
 * 0, DUVA_ERROR, DUVA_ERR_BAD_PARAM, or DUVA_ERR_NOT_FOUND for an invalid parameter. */
int duva_mca_base_var_get_value(int vari, void *value, duva_mca_base_var_source_t *source,
                                const char **source_file) DUVA_NOEXCEPT;

/* Sets a settable parameter (a synonym stands for its target). value points
 * at a value of the parameter's type, for the text types at the text itself
 * (a const char *, copied). size is ignored. A source file given with source
 * DUVA_MCA_BASE_VAR_SOURCE_FILE is recorded.
 * 0; DUVA_ERR_PERM when not settable; DUVA_ERR_VALUE_OUT_OF_BOUNDS for a value the enumerator
 * refuses; DUVA_ERR_BAD_PARAM for a bad or invalid parameter. */
int duva_mca_base_var_set_value(int vari, const void *value, size_t size,
                                duva_mca_base_var_source_t source,
                                const char *source_file) DUVA_NOEXCEPT;

/* Index of the valid parameter of framework, component and variable name,
 * DUVA_ERR_NOT_FOUND when none, DUVA_ERROR when the name cannot be formed. project is ignored. */
int duva_mca_base_var_find(const char *project_name, const char *framework_name,
                           const char *component_name, const char *variable_name) DUVA_NOEXCEPT;

/* 0 and *vari for a valid parameter of this full name; DUVA_ERR_NOT_FOUND otherwise. */
int duva_mca_base_var_find_by_name(const char *full_name, int *vari) DUVA_NOEXCEPT;

/* Sets (set true) or clears flag bits; a synonym stands for its target.
 * 0 or DUVA_ERR_BAD_PARAM. */
int duva_mca_base_var_set_flag(int vari, duva_mca_base_var_flag_t flag, bool set) DUVA_NOEXCEPT;

/* The record of a parameter (borrowed). 0; DUVA_ERR_NOT_FOUND for an invalid parameter
 * (the record is still given out); DUVA_ERROR or DUVA_ERR_BAD_PARAM as above. */
int duva_mca_base_var_get(int vari, const duva_mca_base_var_t **var) DUVA_NOEXCEPT;

/* Number of parameters ever registered, synonyms included. */
int duva_mca_base_var_get_count(void) DUVA_NOEXCEPT;

/* New text "DUVA_MCA_" + param_name in *env_name (caller frees). 0 or DUVA_ERR_OUT_OF_RESOURCE. */
DUVA_INTERNAL_EXPORT int duva_mca_base_var_env_name(const char *param_name,
                                                    char **env_name) DUVA_NOEXCEPT;

/* Joins the present parts with "_" into a new text in *full_name (caller
 * frees). 0 or DUVA_ERR_OUT_OF_RESOURCE. */
int duva_mca_base_var_generate_full_name4(const char *project, const char *framework,
                                          const char *component, const char *variable,
                                          char **full_name) DUVA_NOEXCEPT;

/* Checks that two parameters are not both set: 0 when either is at its
 * default, DUVA_ERR_BAD_PARAM after the help topic "mutually-exclusive-vars" when both are
 * set, DUVA_ERR_NOT_FOUND when either is unknown. */
int duva_mca_base_var_check_exclusive(const char *project, const char *type_a,
                                      const char *component_a, const char *param_a,
                                      const char *type_b, const char *component_b,
                                      const char *param_b) DUVA_NOEXCEPT;

/* Text of a source: "default", "command line", "environment", "file",
 * "set", "override", or "unknown(!!)" at or above
 * DUVA_MCA_BASE_VAR_SOURCE_MAX. Static text. */
const char *duva_mca_base_var_source_name(int source) DUVA_NOEXCEPT;

/* Text of an info level: "user/basic" ... "dev/all"; "unknown" outside.
 * Static text. */
const char *duva_mca_base_var_info_lvl_name(int info_lvl) DUVA_NOEXCEPT;

/* Where a parameter's value came from, as a new text (caller frees): for
 * the file and override sources "file (%s:%d)" with the file value's file
 * and line, or "file (%s)" with the source file; the source's name
 * otherwise. 0 or DUVA_ERR_OUT_OF_RESOURCE. */
int duva_mca_base_var_source_text(const duva_mca_base_var_t *var, char **text) DUVA_NOEXCEPT;

/* The parameter's current value as a new text (caller frees); a synonym
 * stands for its target. Parameters with an enumerator give the
 * enumerator's text. *text stays NULL for a parameter without storage.
 * 0, DUVA_ERR_BAD_PARAM for a bad target, DUVA_ERR_NOT_FOUND for an invalid parameter,
 * DUVA_ERR_OUT_OF_RESOURCE. */
int duva_mca_base_var_value_string(const duva_mca_base_var_t *var, char **text) DUVA_NOEXCEPT;

/* Turns text (may be NULL) into the parameter's type and stores it in the
 * storage of var. 0; DUVA_ERR_VALUE_OUT_OF_BOUNDS after "invalid-value" or "invalid-value-enum"
 * for a value the type or enumerator refuses (the storage keeps its value);
 * another enumerator failure stores 0 and is returned. */
int duva_mca_base_var_value_from_string(duva_mca_base_var_t *var, const char *text) DUVA_NOEXCEPT;

/* Parameter files and environments. */

/* Registers the file parameters and reads the parameter, environment-setting
 * and override files. duva_mca_base_var_init calls it. 0, or DUVA_ERR_OUT_OF_RESOURCE. */
int duva_mca_base_var_cache_files(bool rel_path_search) DUVA_NOEXCEPT;

/* Reads one key = value file into a list of file values (a later pair of
 * one name replaces the earlier value). Returns the parser's status. The
 * name is remembered and recorded in every file value, so it must live as
 * long as the list. */
int duva_mca_base_parse_paramfile(const char *paramfile, duva_list_t *list) DUVA_NOEXCEPT;

/* Files the environment settings the parser collected from the parameter
 * files into the list last given to duva_mca_base_parse_paramfile. */
int duva_mca_base_internal_env_store(void) DUVA_NOEXCEPT;

/* Applies the "env_list" parameter (NAME=value or NAME entries separated by
 * "env_list_delimiter") to the environment array *env. Returns 0. */
int duva_mca_base_var_process_env_list(char ***env) DUVA_NOEXCEPT;

/* Applies the "env_list_internal" parameter, ";"-separated, to *env.
 * Returns 0. */
int duva_mca_base_var_process_env_list_from_file(char ***env) DUVA_NOEXCEPT;

/* Appends "DUVA_MCA_<full name>=<value>" for every parameter not at its
 * default (internal ones only when internal is true), each followed by its
 * companion source setting for command-line, file and override values.
 * *num_env is the count of *env and rises with it.
 * 0; DUVA_ERROR when not initialised. When a setting cannot be formed, what this
 * call appended is removed again, *env and *num_env are as they were, and
 * the result is DUVA_ERR_OUT_OF_RESOURCE. */
int duva_mca_base_var_build_env(char ***env, int *num_env, bool internal) DUVA_NOEXCEPT;

/* Shows "unknown-param" for every parameter set in the environment
 * (DUVA_MCA_<name>) or in a parameter file that names no registered
 * parameter, with the registered name closest to it when one is close.
 * Names that may belong to a framework of this build that this process has
 * not registered are passed over. Call once every parameter the process
 * uses is registered. 0; DUVA_ERROR when not initialised. */
int duva_mca_base_var_report_unknown(void) DUVA_NOEXCEPT;

/* Whether the environment (DUVA_MCA_<name> or its SOURCE_ companion) or a
 * parameter file read so far sets a parameter of the named framework: one
 * whose name, with or without the project prefix, is the framework's name
 * alone or begins with it and '_'. */
bool duva_mca_base_var_framework_is_set(const char *framework) DUVA_NOEXCEPT;

/* Turns parameter vari into text lines: a new NULL-terminated array of new
 * texts in *out (caller frees both). Built by the component-architecture
 * start-up code. */
int duva_mca_base_var_dump(int vari, char ***out,
                           duva_mca_base_var_dump_type_t output_type) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BASE_VAR_H */
