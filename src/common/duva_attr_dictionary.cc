/*
 * Builds the constant attribute table by including duva_attr_table.h twice under different
 * definitions of DUVA_ATTR_ROW: first for the description arrays, then for the entries pointing to
 * them. The lookups scan it linearly and return pointers into it, so nothing is freed.
 */
#include "common/duva_attr_dictionary.h"

#include <strings.h>

#include <cstring>

namespace
{

// The description lines of each attribute, one NULL-terminated array each.
#define DUVA_ATTR_ROW(name, type, ...) const char *const desc_##name[] = {__VA_ARGS__, nullptr};
#include "duva_attr_table.h"
#undef DUVA_ATTR_ROW

} // namespace

extern "C" {

// #name keeps the identifier itself as text, while the bare name yields its key.
#define DUVA_ATTR_ROW(name, type, ...) {#name, name, type, desc_##name},
const duva_attr_entry_t duva_attr_dictionary[] = {
#include "duva_attr_table.h"
    {"", nullptr, 0, nullptr},
};
#undef DUVA_ATTR_ROW

const size_t duva_attr_dictionary_size = DUVA_ATTR_COUNT;

const duva_attr_entry_t *duva_attrs_find_entry(const char *name) noexcept
{
    if (nullptr == name) {
        return nullptr;
    }
    for (size_t i = 0; i < duva_attr_dictionary_size; ++i) {
        if (0 == strcmp(duva_attr_dictionary[i].name, name)) {
            return &duva_attr_dictionary[i];
        }
    }
    return nullptr;
}

const char *DUVa_Get_attribute_string(const char *name) noexcept
{
    if (nullptr == name) {
        return nullptr;
    }
    // Ignores case, unlike duva_attrs_find_entry.
    for (size_t i = 0; i < duva_attr_dictionary_size; ++i) {
        if (0 == strcasecmp(duva_attr_dictionary[i].name, name)) {
            return duva_attr_dictionary[i].string;
        }
    }
    return nullptr;
}

const char *DUVa_Get_attribute_name(const char *key) noexcept
{
    if (nullptr == key) {
        return nullptr;
    }
    // The size leaves out the end entry, whose NULL key strcasecmp could not take.
    for (size_t i = 0; i < duva_attr_dictionary_size; ++i) {
        if (0 == strcasecmp(duva_attr_dictionary[i].string, key)) {
            return duva_attr_dictionary[i].name;
        }
    }
    return nullptr;
}

} // extern "C"
