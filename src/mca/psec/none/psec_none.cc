/*
 * Provides a psec module that proves nothing about the peer: it issues an empty credential and
 * accepts whatever credential comes back without looking at it. Validation fails only when a
 * directive asks for other credential types, or when memory for the result description runs out.
 */
#include "mca/psec/none/psec_none.h"

#include <stdlib.h>
#include <string.h>

#include "mca/bfrops/bfrops_types.h"
#include "util/argv.h"
#include "util/output.h"

namespace
{

int debug_out()
{
    return duva_globals.debug_output;
}

duva_status_t none_init(void)
{
    duva_output_verbose(2, debug_out(), "psec: none init");
    return DUVA_SUCCESS;
}

void none_finalize(void)
{
    duva_output_verbose(2, debug_out(), "psec: none finalize");
}

duva_status_t create_cred(duva_peer_t *, const duva_info_t[], size_t, duva_info_t **, size_t *,
                          duva_byte_object_t *cred)
{
    cred->bytes = nullptr;
    cred->size = 0;
    return DUVA_SUCCESS;
}

duva_status_t validate_cred(duva_peer_t *, const duva_info_t directives[], size_t ndirs,
                            duva_info_t **info, size_t *ninfo, const duva_byte_object_t *)
{
    duva_output_verbose(2, debug_out(), "psec: none always reports valid");
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        // Directives with other keys are ignored, so a call without a type directive succeeds.
        if (0 != strncmp(directives[n].key, DUVA_CRED_TYPE, DUVA_MAX_KEYLEN)) {
            continue;
        }
        // Each type directive must list "none" by itself: "native,none" passes, "native" is
        // refused, and so is a value that is null or not a string.
        bool found = false;
        if (DUVA_STRING == directives[n].value.type && nullptr != directives[n].value.data.string) {
            char **types = duva_argv_split(directives[n].value.data.string, ',');
            for (int i = 0; nullptr != types && nullptr != types[i] && !found; ++i) {
                found = (0 == strcmp(types[i], "none"));
            }
            duva_argv_free(types);
        }
        if (!found) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
    }
    // Reached only once the directives have passed, so a refusal leaves *info and *ninfo
    // untouched. A caller that passes info must pass ninfo too, and receives a heap array of one
    // element.
    if (nullptr != info) {
        auto *described = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
        if (nullptr == described) {
            return DUVA_ERR_NOMEM;
        }
        strncpy(described[0].key, DUVA_CRED_TYPE, DUVA_MAX_KEYLEN);
        duva_value_load(&described[0].value, "none", DUVA_STRING);
        *info = described;
        *ninfo = 1;
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

constinit duva_psec_module_t duva_none_module =
    duva::psec::validating_module("none", none_init, none_finalize, create_cred, validate_cred);

} // extern "C"
