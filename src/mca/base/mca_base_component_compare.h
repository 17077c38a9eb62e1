/*
 * Ordering, compatibility and names of component records (libcomparch
 * only). Records order by framework name, then component name (both
 * descending), then version (higher first).
 */
#ifndef DUVA_MCA_BASE_MCA_BASE_COMPONENT_COMPARE_H
#define DUVA_MCA_BASE_MCA_BASE_COMPONENT_COMPARE_H

#include "duva_common.h"
#include "mca/base/base.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Negative when a comes first, positive when b does, 0 for equal records:
 * higher priority first, then as duva_mca_base_component_compare. */
DUVA_EXPORT int duva_mca_base_component_compare_priority(
    const duva_mca_base_component_priority_list_item_t *a,
    const duva_mca_base_component_priority_list_item_t *b) DUVA_NOEXCEPT;

/* Framework name, component name (both compared inverted), then the major,
 * minor and release versions (higher first). */
DUVA_EXPORT int duva_mca_base_component_compare(const duva_mca_base_component_t *a,
                                                const duva_mca_base_component_t *b) DUVA_NOEXCEPT;

/* 0 when the two have the same framework, component, major and minor
 * version (the release does not matter); otherwise their order. */
DUVA_EXPORT int
duva_mca_base_component_compatible(const duva_mca_base_component_t *a,
                                   const duva_mca_base_component_t *b) DUVA_NOEXCEPT;

/* "framework.component.major.minor" as a new text the caller frees; NULL
 * when memory runs out. */
DUVA_EXPORT char *
duva_mca_base_component_to_string(const duva_mca_base_component_t *a) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BASE_MCA_BASE_COMPONENT_COMPARE_H */
