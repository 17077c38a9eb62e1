/*
 * Manages the filename suffixes that the dlopen module tries, and offers that module. Registration
 * stores the comma list as text, open splits it into the array the module reads, and close frees
 * both. Registration therefore has to come before open for a configured value to take effect.
 */
#include <cstdlib>
#include <cstring>

#include "velk/core/constants.h"
#include "velk/core/text.h"
#include "velk/mca/velkdl/dlopen/velkdl_dlopen.h"

namespace
{

constexpr const char *default_suffixes = ".so,.dylib,.dll,.sl";

int dlopen_register()
{
    velk_velkdl_dlopen_component_t &c = velk_velkdl_dlopen_component;
    free(c.filename_suffixes_param);
    c.filename_suffixes_param = strdup(default_suffixes);
    // Remembered so that the comparison after registration shows whether the text was swapped;
    // only then is the default copy freed here.
    char *configured = c.filename_suffixes_param;
    // A value from the environment replaces the default (a new text).
    (void) velk_mca_base_component_var_register(
        &c.super, "filename_suffixes",
        "Comma-delimited list of filename suffixes that the dlopen component will try",
        VELK_MCA_VAR_STRING, &c.filename_suffixes_param);
    if (configured != c.filename_suffixes_param) {
        free(configured);
    }
    return VELK_SUCCESS;
}

int dlopen_open()
{
    velk_velkdl_dlopen_component_t &c = velk_velkdl_dlopen_component;
    velk_argv_free(c.filename_suffixes);
    // The default list splits into four entries: ".so", ".dylib", ".dll" and ".sl".
    c.filename_suffixes = velk_argv_split(
        nullptr == c.filename_suffixes_param ? default_suffixes : c.filename_suffixes_param, ',');
    return VELK_SUCCESS;
}

int dlopen_close()
{
    velk_velkdl_dlopen_component_t &c = velk_velkdl_dlopen_component;
    velk_argv_free(c.filename_suffixes);
    // Both pointers go back to NULL because register and open free the old values first and would
    // otherwise free them twice.
    c.filename_suffixes = nullptr;
    free(c.filename_suffixes_param);
    c.filename_suffixes_param = nullptr;
    return VELK_SUCCESS;
}

int dlopen_query(velk_mca_base_module_t **module, int *priority)
{
    *priority = 80;
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_velkdl_dlopen_module);
    return VELK_SUCCESS;
}

} // namespace

velk_velkdl_dlopen_component_t velk_velkdl_dlopen_component = {
    {VELK_MCA_COMPONENT_HEADER("velkdl", "dlopen"), dlopen_open, dlopen_close, dlopen_query,
     dlopen_register},
    nullptr,
    nullptr};
