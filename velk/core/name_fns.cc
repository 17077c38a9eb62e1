/*
 * Splits a text into namespace and rank, checks both parts, and only then writes the name.
 */
#include "velk/core/name_fns.h"

#include <cstring>
#include <string_view>

int velk_util_convert_string_to_process_name(velk_process_name_t *name, const char *text)
{
    if (nullptr == name || nullptr == text) {
        return VELK_ERR_BAD_PARAM;
    }
    const std::string_view t = text;
    // The last dot separates the parts, so a namespace may itself contain dots: "a.b.3" is
    // namespace "a.b", rank 3.
    const size_t dot = t.rfind('.');
    // The dot's position is the namespace's length; staying below the field's size leaves room for
    // the final null.
    if (std::string_view::npos == dot || 0 == dot || dot >= sizeof(name->nspace)) {
        return VELK_ERR_BAD_PARAM;
    }
    const std::string_view rank = t.substr(dot + 1);
    velk_vpid_t vpid = 0;
    if ("*" == rank) {
        vpid = VELK_VPID_WILDCARD;
    } else {
        // Ten digits cannot overflow the 64-bit sum below.
        if (rank.empty() || rank.size() > 10) {
            return VELK_ERR_BAD_PARAM;
        }
        uint64_t v = 0;
        for (char c : rank) {
            if (c < '0' || c > '9') {
                return VELK_ERR_BAD_PARAM;
            }
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        // The ranks from the invalid one up are reserved for markers.
        if (v >= VELK_VPID_INVALID) {
            return VELK_ERR_BAD_PARAM;
        }
        vpid = static_cast<velk_vpid_t>(v);
    }
    memset(name->nspace, 0, sizeof(name->nspace));
    memcpy(name->nspace, t.data(), dot);
    name->rank = vpid;
    return VELK_SUCCESS;
}
