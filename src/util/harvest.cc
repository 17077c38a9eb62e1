/*
 * Harvesting environment variables into environment-setting records.
 */
#include "duva_attributes.h"
#include "util/harvest.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "include/duva_buffer.h"

extern char **environ;

namespace
{

/* The characters of a prefix that a name must match: a trailing '*' only
 * marks it as a prefix. */
size_t match_length(const char *prefix)
{
    size_t n = strlen(prefix);
    // "ABC_*" and "ABC_" both give 4. A lone "*" gives 0, and comparing 0 characters matches every
    // name.
    return (0 < n && '*' == prefix[n - 1]) ? n - 1 : n;
}

bool is_envar_record(duva_kval_t *kv)
{
    // The type is tested before data.envar is read, since the list may hold other kinds of
    // records.
    return nullptr != kv->value && DUVA_ENVAR == kv->value->type &&
           nullptr != kv->value->data.envar.envar;
}

duva_kval_t *find(duva_list_t *ilist, const std::string &name)
{
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, ilist, duva_kval_t)
    {
        if (is_envar_record(kv) && name == kv->value->data.envar.envar) {
            return kv;
        }
    }
    return nullptr;
}

duva_status_t add_or_update(duva_list_t *ilist, const std::string &name, const char *value)
{
    duva_kval_t *kv = find(ilist, name);
    if (nullptr != kv) {
        duva_envar_t *e = &kv->value->data.envar;
        // An equal value needs no new copy. Otherwise the copy is made before the old text is
        // freed, so running out of memory leaves the record as it was.
        if (nullptr == e->value || 0 != strcmp(e->value, value)) {
            char *copy = strdup(value);
            if (nullptr == copy) {
                return DUVA_ERR_NOMEM;
            }
            free(e->value);
            e->value = copy;
        }
        return DUVA_SUCCESS;
    }
    return duva_util_append_envar(ilist, name.c_str(), value);
}

} // namespace

extern "C" duva_status_t duva_util_append_envar(duva_list_t *ilist, const char *name,
                                                const char *value) noexcept
{
    auto *kv = DUVA_NEW(duva_kval_t);
    if (nullptr == kv) {
        return DUVA_ERR_NOMEM;
    }
    kv->key = strdup(DUVA_SET_ENVAR);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    char *n = strdup(name);
    char *v = strdup(value);
    // The four allocations are checked together. n and v are not attached to the record yet, so
    // they are freed by hand here.
    if (nullptr == kv->key || nullptr == kv->value || nullptr == n || nullptr == v) {
        free(n);
        free(v);
        DUVA_RELEASE(kv);
        return DUVA_ERR_NOMEM;
    }
    kv->value->type = DUVA_ENVAR;
    kv->value->data.envar.envar = n;
    kv->value->data.envar.value = v;
    kv->value->data.envar.separator = ':';
    // No release follows: the reference from DUVA_NEW passes to the list.
    duva_list_append(ilist, &kv->super);
    return DUVA_SUCCESS;
}

// Runs the includes to the end before the excludes, so an exclude wins over an include for the
// same name. A variable that matches two include prefixes is updated the second time, not added
// twice.
extern "C" duva_status_t duva_util_harvest_envars(char **incvars, char **excvars,
                                                  duva_list_t *ilist) noexcept
{
    if (nullptr == ilist) {
        return DUVA_ERR_BAD_PARAM;
    }
    for (char **inc = incvars; nullptr != inc && nullptr != *inc; ++inc) {
        size_t len = match_length(*inc);
        for (char **env = environ; nullptr != env && nullptr != *env; ++env) {
            // The comparison is against the start of the whole "NAME=value" entry: "AB" takes both
            // "AB=1" and "ABC=2".
            if (0 != strncmp(*env, *inc, len)) {
                continue;
            }
            const char *eq = strchr(*env, '=');
            if (nullptr == eq) {
                return DUVA_ERR_BAD_PARAM;
            }
            // The name ends at the first '=', so later ones belong to the value.
            duva_status_t rc =
                add_or_update(ilist, std::string(*env, static_cast<size_t>(eq - *env)), eq + 1);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
        }
    }
    // This pass covers the whole list, so matching records that were there before the call are
    // removed too.
    for (char **exc = excvars; nullptr != exc && nullptr != *exc; ++exc) {
        size_t len = match_length(*exc);
        duva_kval_t *kv;
        duva_kval_t *next;
        // The safe form fetches next beforehand, because kv may be gone after its release.
        DUVA_LIST_FOREACH_SAFE(kv, next, ilist, duva_kval_t)
        {
            if (is_envar_record(kv) && 0 == strncmp(kv->value->data.envar.envar, *exc, len)) {
                // Unlinked before the release, so that the list does not keep a pointer to a freed
                // record.
                duva_list_remove_item(ilist, &kv->super);
                DUVA_RELEASE(kv);
            }
        }
    }
    return DUVA_SUCCESS;
}
