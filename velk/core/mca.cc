/*
 * Holds the parameter descriptions of components, decides which built-in components of a framework
 * take part, and picks the module with the highest priority. Opening a framework fills
 * framework_components, the null-terminated array that selection and closing then walk, so
 * selection finds nothing before the open call or after the close. Components usually register
 * their parameters from the hook that the open loop calls. Environment variables starting with
 * VELK_MCA_ supply the parameter values, the component filter and the verbosity.
 */
#include "velk/core/mca.h"

#include <ctype.h>
#include <errno.h>
#include <map>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "velk/core/constants.h"
#include "velk/core/output.h"
#include "velk/core/text.h"

namespace
{

// Shared by all frameworks and keyed by the text var_key builds. There is no lock around it here.
std::map<std::string, std::string> descriptions;

// A parameter named after its component alone (no name) has no third part.
std::string var_key(const char *framework, const char *component, const char *name)
{
    // Framework "a", component "b" and name "c" give "a_b_c"; a null or empty name gives "a_b".
    // The same key is used for the map and, behind VELK_MCA_, for the environment.
    std::string key = std::string(framework) + "_" + component;
    if (nullptr != name && '\0' != name[0]) {
        key += std::string("_") + name;
    }
    return key;
}

// Writes to storage only once the whole text has been accepted, which is what keeps the default in
// place after a refusal.
bool parse(const char *text, velk_mca_var_type_t type, void *storage)
{
    char *end = nullptr;
    // The conversions set errno on a range error but never clear it, so an older error would
    // otherwise make a good value look bad.
    errno = 0;
    switch (type) {
    case VELK_MCA_VAR_INT: {
        // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. Text without digits
        // leaves end at text, and "12k" leaves end at the "k"; both are refused. The explicit
        // limits matter where long is wider than int.
        long v = strtol(text, &end, 0);
        if (0 != errno || end == text || '\0' != *end || v < INT32_MIN || v > INT32_MAX) {
            return false;
        }
        *static_cast<int *>(storage) = static_cast<int>(v);
        return true;
    }
    case VELK_MCA_VAR_DOUBLE: {
        double v = strtod(text, &end);
        if (0 != errno || end == text || '\0' != *end) {
            return false;
        }
        *static_cast<double *>(storage) = v;
        return true;
    }
    // The words match in either case. Other spellings, such as "on", are refused rather than read
    // as false.
    case VELK_MCA_VAR_BOOL:
        if (0 == strcmp(text, "1") || 0 == strcasecmp(text, "true") ||
            0 == strcasecmp(text, "yes")) {
            *static_cast<bool *>(storage) = true;
        } else if (0 == strcmp(text, "0") || 0 == strcasecmp(text, "false") ||
                   0 == strcasecmp(text, "no")) {
            *static_cast<bool *>(storage) = false;
        } else {
            return false;
        }
        return true;
    case VELK_MCA_VAR_STRING: {
        // The text belongs to the environment, so the parameter gets its own copy. The pointer
        // that was in storage is overwritten and not freed.
        char *copy = strdup(text);
        if (nullptr == copy) {
            return false;
        }
        *static_cast<char **>(storage) = copy;
        return true;
    }
    }
    return false;
}

// Whether the selection parameter of the framework lets component in.
bool allowed(const char *framework, const char *component)
{
    std::string env = std::string("VELK_MCA_") + framework;
    const char *sel = getenv(env.c_str());
    // An unset or empty selection lets every component in.
    if (nullptr == sel || '\0' == sel[0]) {
        return true;
    }
    // The mark counts only as the first character and turns the whole list round: "^a,b" keeps out
    // both a and b.
    bool exclude = ('^' == sel[0]);
    char **names = velk_argv_split(exclude ? sel + 1 : sel, ',');
    bool listed = false;
    for (int i = 0; nullptr != names && nullptr != names[i]; ++i) {
        listed = listed || (0 == strcmp(names[i], component));
    }
    velk_argv_free(names);
    // A null or empty list leaves listed false, so a list of inclusions then admits nothing and a
    // list of exclusions admits everything.
    return exclude ? !listed : listed;
}

} // namespace

int velk_mca_base_component_var_register(const velk_mca_base_component_t *component,
                                         const char *name, const char *description,
                                         velk_mca_var_type_t type, void *storage)
{
    std::string key = var_key(component->mca_type_name, component->mca_component_name, name);
    // Stored before the value is parsed, so a parameter with a malformed value still has its
    // description. A null description becomes empty text, which the lookup can tell from an
    // unregistered parameter.
    descriptions[key] = (nullptr == description) ? "" : description;
    const char *text = getenv(("VELK_MCA_" + key).c_str());
    if (nullptr != text && !parse(text, type, storage)) {
        velk_output(0, "velk: the value \"%s\" of parameter %s is malformed; the default is kept",
                    text, key.c_str());
        return -1;
    }
    return static_cast<int>(descriptions.size()) - 1;
}

// The text returned belongs to the map and must not be freed; registering the same parameter again
// may invalidate it.
const char *velk_mca_base_var_description(const char *framework, const char *component,
                                          const char *name)
{
    auto it = descriptions.find(var_key(framework, component, name));
    return (descriptions.end() == it) ? nullptr : it->second.c_str();
}

int velk_mca_base_framework_components_open(velk_mca_base_framework_t *fw)
{
    int verbose = 0;
    std::string venv = std::string("VELK_MCA_") + fw->framework_name + "_base_verbose";
    const char *v = getenv(venv.c_str());
    if (nullptr != v) {
        // Text that does not start with a number counts as 0.
        verbose = atoi(v);
    }
    fw->framework_output = velk_output_open(verbose);
    size_t n = 0;
    while (nullptr != fw->framework_static_components &&
           nullptr != fw->framework_static_components[n]) {
        ++n;
    }
    // One slot more than the components, all zeroed, so the array stays null-terminated however
    // many of them are skipped.
    auto **opened = static_cast<const velk_mca_base_component_t **>(
        calloc(n + 1, sizeof(velk_mca_base_component_t *)));
    if (nullptr == opened) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        const velk_mca_base_component_t *c = fw->framework_static_components[i];
        // The filter comes first, so this loop calls no hook of an excluded component. Parameters
        // are registered before the open hook runs, so that hook can already use their values.
        if (!allowed(fw->framework_name, c->mca_component_name)) {
            continue;
        }
        if (nullptr != c->mca_register_component_params) {
            c->mca_register_component_params();
        }
        // A component whose open fails never enters the array, and so its close hook is not called
        // later. A missing open hook counts as success.
        if (nullptr != c->mca_open_component && 0 != c->mca_open_component()) {
            continue;
        }
        opened[k++] = c;
    }
    fw->framework_components = opened;
    return VELK_SUCCESS;
}

int velk_mca_base_framework_components_close(velk_mca_base_framework_t *fw)
{
    for (size_t i = 0;
         nullptr != fw->framework_components && nullptr != fw->framework_components[i]; ++i) {
        if (nullptr != fw->framework_components[i]->mca_close_component) {
            fw->framework_components[i]->mca_close_component();
        }
    }
    // Only the array was allocated here; the component records stay with the framework's static
    // list. Clearing the pointer makes a second close find no components.
    free(fw->framework_components);
    fw->framework_components = nullptr;
    // Stream 0 is the shared one that velk_output_open falls back to, so it is not this
    // framework's to close.
    if (0 < fw->framework_output) {
        velk_output_close(fw->framework_output);
    }
    fw->framework_output = 0;
    return VELK_SUCCESS;
}

int velk_mca_base_select(const char *name, int output, velk_mca_base_framework_t *fw,
                         velk_mca_base_module_t **best_module,
                         const velk_mca_base_component_t **best_component)
{
    *best_module = nullptr;
    *best_component = nullptr;
    // One below the lowest accepted priority, so a module offered with priority 0 can still win.
    int best_priority = -1;
    for (size_t i = 0;
         nullptr != fw->framework_components && nullptr != fw->framework_components[i]; ++i) {
        const velk_mca_base_component_t *c = fw->framework_components[i];
        if (nullptr == c->mca_query_component) {
            continue;
        }
        velk_mca_base_module_t *module = nullptr;
        int priority = -1;
        int rc = c->mca_query_component(&module, &priority);
        velk_output_verbose(5, output, "%s select: component %s answered %d with priority %d", name,
                            c->mca_component_name, rc, priority);
        // Any one of the three signs is enough to decline, whatever the other two say.
        if (0 != rc || nullptr == module || priority < 0) {
            continue;
        }
        // The strict comparison lets the earlier component win a tie: of the priorities 10, 20 and
        // 20, the second is chosen.
        if (priority > best_priority) {
            best_priority = priority;
            *best_module = module;
            *best_component = c;
        }
    }
    return (nullptr == *best_module) ? VELK_ERR_NOT_FOUND : VELK_SUCCESS;
}
