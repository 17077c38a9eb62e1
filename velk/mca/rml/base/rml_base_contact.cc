/*
 * Splits a contact text at its semicolons and writes the peer name only after every step has
 * succeeded.
 */
#include <cstring>
#include <string>

#include "velk/core/name_fns.h"
#include "velk/core/output.h"
#include "velk/core/text.h"
#include "velk/mca/rml/base/base.h"

int velk_rml_base_parse_uris(const char *uri, velk_process_name_t *peer, char ***uris)
{
    if (nullptr != uris) {
        *uris = nullptr;
    }
    // A null text is treated like one without a separator.
    const char *semi = nullptr == uri ? nullptr : strchr(uri, ';');
    if (nullptr == semi) {
        VELK_ERROR_LOG(VELK_ERR_BAD_PARAM);
        return VELK_ERR_BAD_PARAM;
    }
    // For "A;B;C" the name is "A" and the list is "B", "C".
    const std::string name(uri, static_cast<size_t>(semi - uri));
    velk_process_name_t parsed;
    const int rc = velk_util_convert_string_to_process_name(&parsed, name.c_str());
    if (VELK_SUCCESS != rc) {
        VELK_ERROR_LOG(rc);
        return rc;
    }
    if (nullptr != uris) {
        char **list = velk_argv_split(semi + 1, ';');
        // A null list is an error only if text follows the separator.
        if (nullptr == list && '\0' != semi[1]) {
            VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
            return VELK_ERR_OUT_OF_RESOURCE;
        }
        *uris = list;
    }
    *peer = parsed;
    return VELK_SUCCESS;
}
