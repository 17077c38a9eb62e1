/*
 * Fills the process-wide directory record from the framework's components and then expands the
 * references between its entries. Open loads the components, init merges their values and expands
 * them, and close frees the record's strings. Init fills only null entries, so the component order
 * sets the precedence.
 */
#include "mca/pinstalldirs/base/base.h"

#include <cstdlib>
#include <cstring>

#include "mca/base/base.h"
#include "mca/pinstalldirs/base/static_components.h"

namespace
{

// The entries in record order, for the loops below.
char **entry(duva_pinstall_dirs_t *dirs, int i)
{
    // The array is local, but its elements point into dirs and stay valid after the return. The
    // index is not checked, so callers must stay below num_entries.
    char **all[] = {&dirs->prefix,        &dirs->exec_prefix,  &dirs->bindir,
                    &dirs->sbindir,       &dirs->libexecdir,   &dirs->datarootdir,
                    &dirs->datadir,       &dirs->sysconfdir,   &dirs->sharedstatedir,
                    &dirs->localstatedir, &dirs->libdir,       &dirs->includedir,
                    &dirs->infodir,       &dirs->mandir,       &dirs->pkgdatadir,
                    &dirs->pkglibdir,     &dirs->pkgincludedir};
    return all[i];
}
// Must equal the number of addresses listed in entry.
constexpr int num_entries = 17;

// Resetting each entry to null lets a later init fill it again, because init skips entries that
// are set.
void free_entries()
{
    for (int i = 0; i < num_entries; ++i) {
        char **e = entry(&duva_pinstall_dirs, i);
        free(*e);
        *e = nullptr;
    }
}

} // namespace

extern "C" {

int duva_pinstalldirs_base_open(duva_mca_base_open_flag_t flags) noexcept
{
    return duva_mca_base_framework_components_open(&duva_pinstalldirs_base_framework, flags);
}

int duva_pinstalldirs_base_init(duva_info_t *info, size_t ninfo) noexcept
{
    duva_list_t *components = &duva_pinstalldirs_base_framework.framework_components;
    for (duva_list_item_t *it = duva_list_get_first(components);
         it != duva_list_get_end(components); it = duva_list_get_next(it)) {
        // The cast relies on the standard component record being the first member of the
        // pinstalldirs record. The const is dropped because init hooks write into the component's
        // own directory values.
        auto *component = reinterpret_cast<duva_pinstalldirs_base_component_t *>(
            const_cast<duva_mca_base_component_t *>(
                reinterpret_cast<duva_mca_base_component_list_item_t *>(it)->cli_component));
        if (nullptr != component->init) {
            component->init(info, ninfo);
        }
        for (int i = 0; i < num_entries; ++i) {
            char **target = entry(&duva_pinstall_dirs, i);
            const char *value = *entry(&component->install_dirs_data, i);
            // The first component to give a value wins. If an earlier one gives the prefix
            // "/opt/x" and a later one gives "/usr" and a sysconfdir of "${prefix}/etc", the
            // prefix stays "/opt/x" and sysconfdir expands to "/opt/x/etc". The copy makes the
            // record the owner.
            if (nullptr == *target && nullptr != value) {
                *target = strdup(value);
            }
        }
    }

    // In record order, so that each entry is expanded after every entry
    // before it.
    for (int i = 0; i < num_entries; ++i) {
        char **target = entry(&duva_pinstall_dirs, i);
        // The old text is the input and may also be read through the record, so it is freed only
        // after the expansion. A null entry stays null.
        char *expanded = duva_pinstalldirs_base_expand_setup(*target);
        free(*target);
        *target = expanded;
    }
    return DUVA_SUCCESS;
}

int duva_pinstalldirs_base_close(void) noexcept
{
    free_entries();
    return duva_mca_base_framework_components_close(&duva_pinstalldirs_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pinstalldirs, nullptr, nullptr, duva_pinstalldirs_base_open,
                                duva_pinstalldirs_base_close,
                                mca_pinstalldirs_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_FIND_AT_OPEN |
                                    DUVA_MCA_BASE_FRAMEWORK_FLAG_STATIC_ONLY);
}
