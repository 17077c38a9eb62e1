/*
 * The personality framework's base: the shared conversion of deprecated
 * options, the checks of mapping, ranking, binding, output and display
 * values, and the selection of the personalities.
 */
#ifndef VELK_MCA_SCHIZO_BASE_BASE_H
#define VELK_MCA_SCHIZO_BASE_BASE_H

#include <stdbool.h>

#include "velk/mca/schizo/schizo.h"

/* Rewrites the deprecated option at (*argv)[index], which has nvalues
 * values after it, into option with directive and modifier (either may be
 * NULL); with report, "deprecated-converted" says so. 0, -43 when a "-N"
 * became the option in place, -5 on a conflict with the option already
 * given or a modifier given to an option that takes none (the reason is
 * printed). *argv may be reallocated; it stays owned by the caller. */
int velk_schizo_base_convert(char ***argv, int index, int nvalues, const char *option,
                             const char *directive, const char *modifier, bool report) noexcept;

/* 1 when given matches one of the NULL-terminated allowed qualifiers;
 * otherwise "unrecognized-qualifier" is shown and 0 returned. */
int velk_schizo_base_check_qualifiers(const char *name, const char *const *allowed,
                                      const char *given) noexcept;

/* 1 when value is a valid directive with valid qualifiers (qualifiers NULL:
 * any qualifiers pass) for option name; otherwise 0 after a help message. */
int velk_schizo_base_check_directives(const char *name, const char *const *directives,
                                      const char *const *qualifiers, const char *value) noexcept;

/* The allowed directives and qualifiers of the five checked options. */
typedef struct {
    const char *const *map_by_directives;
    const char *const *map_by_qualifiers;
    const char *const *rank_by_directives;
    const char *const *rank_by_qualifiers;
    const char *const *bind_to_directives;
    const char *const *bind_to_qualifiers;
    const char *const *output_directives;
    const char *const *output_qualifiers;
    const char *const *display_directives;
    const char *const *display_qualifiers;
} velk_schizo_base_sanity_tables_t;

extern const velk_schizo_base_sanity_tables_t velk_schizo_base_sanity_tables;

/* The sanity check over the given tables: 0, or -43 after a help
 * message. */
int velk_schizo_base_sanity_with(velk_cmd_line_t *cli,
                                 const velk_schizo_base_sanity_tables_t *tables) noexcept;
/* The velk personality's tables. */
int velk_schizo_base_sanity(velk_cmd_line_t *cli) noexcept;

/* Case-insensitive agreement over the length of the shorter text. */
bool velk_schizo_base_match(const char *a, const char *b) noexcept;

#include "velk/core/mca.h"
#include "velk/core/object.h"

/* One active personality. */
typedef struct {
    velk_list_item_t super;
    velk_schizo_base_module_t *module;
    const velk_mca_base_component_t *component;
    int pri;
} velk_schizo_base_active_module_t;
VELK_CLASS_DECLARATION(velk_schizo_base_active_module_t);

typedef struct {
    /* Highest priority first. */
    velk_list_t active_modules;
    /* Parameter schizo_base_test_proxy_launch, default false. */
    bool test_proxy_launch;
} velk_schizo_base_t;
extern velk_schizo_base_t velk_schizo_base;

extern velk_mca_base_framework_t velk_schizo_base_framework;

/* Registers the base's parameter, constructs the active list and opens the
 * components. */
int velk_schizo_base_open(void);
/* Queries each component once (nothing when the list is filled already)
 * and keeps the modules it offers by priority. 0. */
int velk_schizo_base_select(void);
/* Releases the active list and closes the components. */
int velk_schizo_base_close(void);

#endif /* VELK_MCA_SCHIZO_BASE_BASE_H */
