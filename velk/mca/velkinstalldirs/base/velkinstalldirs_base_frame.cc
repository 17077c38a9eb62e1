/*
 * Builds the directory record at open and empties it at close. The components are opened first,
 * because the environment is read only then; next the gaps in the record are filled from each
 * component in turn, and last the entries are expanded in place. The record holds its own copies,
 * so close can free them wherever the values came from.
 */
#include <cstdlib>
#include <cstring>

#include "velk/core/constants.h"

#include "velk/mca/velkinstalldirs/config/velkinstalldirs_config.h"
#include "velk/mca/velkinstalldirs/base/base.h"
#include "velk/mca/velkinstalldirs/env/velkinstalldirs_env.h"

namespace
{

constexpr int num_entries = 17;

// The entries in record order, for the loops below.
char **entry(velk_install_dirs_t *dirs, int i)
{
    char **all[] = {&dirs->prefix,        &dirs->exec_prefix,  &dirs->bindir,
                    &dirs->sbindir,       &dirs->libexecdir,   &dirs->datarootdir,
                    &dirs->datadir,       &dirs->sysconfdir,   &dirs->sharedstatedir,
                    &dirs->localstatedir, &dirs->libdir,       &dirs->includedir,
                    &dirs->infodir,       &dirs->mandir,       &dirs->pkgdatadir,
                    &dirs->pkglibdir,     &dirs->pkgincludedir};
    return all[i];
}

// The order is the precedence: a value from the environment fills an entry first, and the
// build-time one is then passed over. The closing null ends the loop in open.
const velk_mca_base_component_t *static_components[] = {
    &velk_velkinstalldirs_env_component.component, &velk_velkinstalldirs_config_component.component,
    nullptr};

} // namespace

velk_mca_base_framework_t velk_velkinstalldirs_base_framework = {
    "velk", "velkinstalldirs", "VELK Installation Directories", static_components, -1, nullptr};

int velk_velkinstalldirs_base_open(void)
{
    const int rc = velk_mca_base_framework_components_open(&velk_velkinstalldirs_base_framework);
    if (VELK_SUCCESS != rc) {
        return rc;
    }
    for (const velk_mca_base_component_t **c =
             velk_velkinstalldirs_base_framework.framework_components;
         nullptr != c && nullptr != *c; ++c) {
        // The cast relies on the generic component being the first member of the larger struct.
        auto *component = reinterpret_cast<velk_velkinstalldirs_base_component_t *>(
            const_cast<velk_mca_base_component_t *>(*c));
        for (int i = 0; i < num_entries; ++i) {
            char **target = entry(&velk_install_dirs, i);
            const char *value = *entry(&component->install_dirs_data, i);
            if (nullptr == *target && nullptr != value) {
                *target = strdup(value);
            }
        }
    }
    // In record order, so that each entry is expanded after the entries it
    // usually refers to.
    for (int i = 0; i < num_entries; ++i) {
        // The old text is freed only after the expansion, which reads it as input. With prefix
        // "/usr/local" and no VELK_DESTDIR, exec_prefix "${prefix}" becomes "/usr/local", and then
        // bindir "${exec_prefix}/bin" becomes "/usr/local/bin".
        char **target = entry(&velk_install_dirs, i);
        char *expanded = velk_install_dirs_expand_setup(*target);
        free(*target);
        *target = expanded;
    }
    return VELK_SUCCESS;
}

int velk_velkinstalldirs_base_close(void)
{
    // NULL marks an entry as unset, so a later open fills it afresh.
    for (int i = 0; i < num_entries; ++i) {
        char **e = entry(&velk_install_dirs, i);
        free(*e);
        *e = nullptr;
    }
    return velk_mca_base_framework_components_close(&velk_velkinstalldirs_base_framework);
}
