/*
 * The attribute dictionary: every attribute of include/duva_attributes.h
 * with its name, key, value type and description lines, generated from that
 * header at build time (cmake/DuvaAttributes.cmake). It translates between
 * names and keys and describes the attributes a function supports.
 *
 * The dictionary is constant: any thread may read it at any time.
 */
#ifndef DUVA_COMMON_DUVA_ATTR_DICTIONARY_H
#define DUVA_COMMON_DUVA_ATTR_DICTIONARY_H

#include <stddef.h>

#include "duva_attributes.h"
#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One attribute. description is a NULL-terminated list of text lines. */
typedef struct duva_attr_entry_t {
    const char *name;
    const char *string;
    duva_data_type_t type;
    const char *const *description;
} duva_attr_entry_t;

/* The dictionary in the header's order, followed by an end entry whose name
 * is the empty text (key and description NULL, type 0). */
extern const duva_attr_entry_t duva_attr_dictionary[];
/* The number of attributes, the end entry not counted. */
extern const size_t duva_attr_dictionary_size;

/* The entry whose name equals name exactly, or NULL (also for NULL). */
const duva_attr_entry_t *duva_attrs_find_entry(const char *name) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_COMMON_DUVA_ATTR_DICTIONARY_H */
