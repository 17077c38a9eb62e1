/*
 * Orders component records and writes their names as text. The public comparisons share
 * compare_records, which looks at the names first and the version numbers last; how many version
 * numbers it reads is what separates full ordering from compatibility. Ordering by priority falls
 * back on the full comparison for equal priorities.
 */
#include "mca/base/mca_base_component_compare.h"

#include <cstdio>
#include <cstring>

namespace
{

// Higher versions come first.
int compare_version(int32_t a, int32_t b)
{
    // Comparing instead of subtracting avoids overflow for numbers far apart.
    return a > b ? -1 : (a < b ? 1 : 0);
}

// The names (inverted: a name that sorts later comes first), then as many
// version numbers as levels asks for.
int compare_records(const duva_mca_base_component_t *a, const duva_mca_base_component_t *b,
                    int levels)
{
    int val =
        strncmp(a->duva_mca_type_name, b->duva_mca_type_name, DUVA_MCA_BASE_MAX_TYPE_NAME_LEN);
    if (0 != val) {
        // The sign is turned round, so "tcp" comes before "sm" although strncmp puts it after.
        return -val;
    }
    val = strncmp(a->duva_mca_component_name, b->duva_mca_component_name,
                  DUVA_MCA_BASE_MAX_COMPONENT_NAME_LEN);
    if (0 != val) {
        return -val;
    }
    const int32_t av[] = {a->duva_mca_component_major_version, a->duva_mca_component_minor_version,
                          a->duva_mca_component_release_version};
    const int32_t bv[] = {b->duva_mca_component_major_version, b->duva_mca_component_minor_version,
                          b->duva_mca_component_release_version};
    // levels may be at most 3, the length of the arrays. For 1.2.3 against 1.2.5, three levels
    // give 1, so the second comes first, while two levels give 0.
    for (int i = 0; i < levels; ++i) {
        val = compare_version(av[i], bv[i]);
        if (0 != val) {
            return val;
        }
    }
    return 0;
}

} // namespace

extern "C" {

int duva_mca_base_component_compare_priority(
    const duva_mca_base_component_priority_list_item_t *a,
    const duva_mca_base_component_priority_list_item_t *b) noexcept
{
    if (a->cpli_priority != b->cpli_priority) {
        return a->cpli_priority > b->cpli_priority ? -1 : 1;
    }
    return duva_mca_base_component_compare(a->super.cli_component, b->super.cli_component);
}

int duva_mca_base_component_compare(const duva_mca_base_component_t *a,
                                    const duva_mca_base_component_t *b) noexcept
{
    return compare_records(a, b, 3);
}

int duva_mca_base_component_compatible(const duva_mca_base_component_t *a,
                                       const duva_mca_base_component_t *b) noexcept
{
    return compare_records(a, b, 2);
}

char *duva_mca_base_component_to_string(const duva_mca_base_component_t *a) noexcept
{
    char *text = nullptr;
    // The names are bounded by their fields even when a plug-in's record
    // lacks the terminating NUL.
    if (asprintf(&text, "%.*s.%.*s.%d.%d", DUVA_MCA_BASE_MAX_TYPE_NAME_LEN, a->duva_mca_type_name,
                 DUVA_MCA_BASE_MAX_COMPONENT_NAME_LEN, a->duva_mca_component_name,
                 a->duva_mca_component_major_version, a->duva_mca_component_minor_version) < 0) {
        // After a failed asprintf the pointer's content is not reliable, so null is returned
        // outright.
        return nullptr;
    }
    return text;
}

} // extern "C"
