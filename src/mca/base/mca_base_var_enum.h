/*
 * Parameter enumerators: a closed set of allowed values, each with a text.
 *
 * An enumerator turns the text found in the environment or a parameter file
 * into a value, turns a value back into its text, and lists the allowed
 * values for messages and dumps. Every "bool" parameter uses the static
 * boolean enumerator, every framework verbosity parameter the static
 * verbosity enumerator. Code may create further enumerators of two kinds:
 * plain value lists, and flag lists whose bits combine in a comma-separated
 * text.
 *
 * Created enumerators start with one reference; a parameter registered with
 * one retains it, so the creator releases its own reference when it no
 * longer needs it. Static enumerators are never retained or released.
 *
 * Plain C, usable from C and C++ callers and plug-ins.
 */
#ifndef DUVA_MCA_BASE_VAR_ENUM_H
#define DUVA_MCA_BASE_VAR_ENUM_H

#include <stdbool.h>

#include "duva_common.h"
#include "class/duva_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_mca_base_var_enum_t duva_mca_base_var_enum_t;

/* One allowed value of a plain enumerator. Arrays of entries handed to
 * duva_mca_base_var_enum_new end with an entry whose string is NULL. */
typedef struct {
    int value;
    const char *string;
} duva_mca_base_var_enum_value_t;

/* One flag of a flag enumerator: its bit(s), its text, and the flags that
 * must not be combined with it. Arrays end with an entry whose string is
 * NULL. */
typedef struct {
    int flag;
    const char *string;
    int conflicting_flag;
} duva_mca_base_var_enum_value_flag_t;

/* Number of allowed values. */
typedef int (*duva_mca_base_var_enum_get_count_fn_t)(duva_mca_base_var_enum_t *self, int *count);

/* Value and text of entry index (each out may be NULL). The text is
 * borrowed: it belongs to the enumerator and lives as long as it does.
 * DUVA_ERR_VALUE_OUT_OF_BOUNDS for an index outside the entries. */
typedef int (*duva_mca_base_var_enum_get_value_fn_t)(duva_mca_base_var_enum_t *self, int index,
                                                     int *value, const char **string_value);

/* Turns a text into a value: 0, DUVA_ERR_VALUE_OUT_OF_BOUNDS for a text outside the set, or
 * another failure (DUVA_ERR_NOT_FOUND for a verbosity word outside its table, DUVA_ERR_BAD_PARAM
 * for conflicting flags). */
typedef int (*duva_mca_base_var_enum_vfs_fn_t)(duva_mca_base_var_enum_t *self,
                                               const char *string_value, int *value);

/* Turns a value into a new text the caller frees (only when string_value is
 * not NULL; NULL just checks the value). DUVA_ERR_VALUE_OUT_OF_BOUNDS for a value outside the
 * set. */
typedef int (*duva_mca_base_var_enum_sfv_fn_t)(duva_mca_base_var_enum_t *self, const int value,
                                               char **string_value);

/* Lists the allowed values as a new text the caller frees. */
typedef int (*duva_mca_base_var_enum_dump_fn_t)(duva_mca_base_var_enum_t *self, char **out);

struct duva_mca_base_var_enum_t {
    duva_object_t super;
    /* Lives in static storage: never retained or released. */
    bool enum_is_static;
    /* "boolean", "verbosity", or the creator's name (owned when created). */
    char *enum_name;
    duva_mca_base_var_enum_get_count_fn_t get_count;
    duva_mca_base_var_enum_get_value_fn_t get_value;
    duva_mca_base_var_enum_vfs_fn_t value_from_string;
    duva_mca_base_var_enum_sfv_fn_t string_from_value;
    duva_mca_base_var_enum_dump_fn_t dump;
    int enum_value_count;
    /* Owned, with owned texts, for created enumerators. */
    duva_mca_base_var_enum_value_t *enum_values;
};

/* A flag enumerator: the enumerator fields, then the flag entries (owned,
 * with owned texts). A pointer to it is usable as a pointer to
 * duva_mca_base_var_enum_t. */
typedef struct {
    duva_mca_base_var_enum_t super;
    duva_mca_base_var_enum_value_flag_t *enum_flags;
} duva_mca_base_var_enum_flag_t;

DUVA_CLASS_DECLARATION(duva_mca_base_var_enum_t);
DUVA_CLASS_DECLARATION(duva_mca_base_var_enum_flag_t);

/* The static boolean enumerator: 0 "false", 1 "true"; also accepts numbers,
 * "t", "enabled", "yes", "f", "disabled", "no". */
extern duva_mca_base_var_enum_t duva_mca_base_var_enum_bool;

/* The static verbosity enumerator: -1 "none", 0 "error", 10 "component",
 * 20 "warn", 40 "info", 60 "trace", 80 "debug", 100 "max", or any number
 * (clamped to -1 to 100). */
extern duva_mca_base_var_enum_t duva_mca_base_var_enum_verbose;

/* Creates a plain enumerator from values (ended by an entry without text):
 * copies the name and every text. On success *enumerator holds a new object
 * with one reference that the caller owns; on failure (DUVA_ERR_OUT_OF_RESOURCE) it is NULL. */
int duva_mca_base_var_enum_new(const char *name, const duva_mca_base_var_enum_value_t *values,
                               duva_mca_base_var_enum_t **enumerator) DUVA_NOEXCEPT;

/* Creates a flag enumerator from flags (ended by an entry without text), as
 * duva_mca_base_var_enum_new does. */
int duva_mca_base_var_enum_flag_new(const char *name,
                                    const duva_mca_base_var_enum_value_flag_t *flags,
                                    duva_mca_base_var_enum_flag_t **enumerator) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BASE_VAR_ENUM_H */
