#include "client/duva_client_env.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "duva_attributes.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "util/show_help.h"

namespace
{

constexpr const char *kHelpFile = "help-duva-client.txt";

// A whole decimal number no larger than max.
bool decimal(std::string_view text, unsigned long max, unsigned long *out = nullptr)
{
    unsigned long v = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || std::errc() != ec || end != ptr || max < v) {
        return false;
    }
    if (nullptr != out) {
        *out = v;
    }
    return true;
}

bool valid_nspace(std::string_view v)
{
    return !v.empty() && v.size() <= DUVA_MAX_NSLEN;
}

// The reserved ranks (wildcard, local node, undefined, and the library's own
// "invalid") name no process.
bool valid_rank(std::string_view v)
{
    return decimal(v, DUVA_RANK_INVALID - 1);
}

// "v" optional, then one to three numbers of 0 to 255, each after the first
// following a single separating character; text after the third is a
// release's suffix ("5.1.0a1").
bool valid_version(std::string_view v)
{
    if (!v.empty() && 'v' == v.front()) {
        v.remove_prefix(1);
    }
    for (int i = 0; i < 3; ++i) {
        const size_t digits = std::min(v.find_first_not_of("0123456789"), v.size());
        if (0 == digits || !decimal(v.substr(0, digits), 255)) {
            return false;
        }
        v.remove_prefix(digits);
        if (2 == i || v.empty()) {
            return true;
        }
        // The separator; another number must follow it.
        v.remove_prefix(1);
    }
    return true;
}

bool valid_buffer_type(std::string_view v)
{
    return "DUVA_BFROP_BUFFER_FULLY_DESC" == v || "DUVA_BFROP_BUFFER_NON_DESC" == v;
}

struct LauncherVar {
    const char *name;
    bool (*valid)(std::string_view);
    const char *expected; // what the value must be, for the message
};

constexpr LauncherVar kLauncherVars[] = {
    {"DUVA_NAMESPACE", valid_nspace, "a namespace name of 1 to 255 characters"},
    {"DUVA_RANK", valid_rank, "a rank: a decimal number from 0 to 4294967291"},
    {"DUVA_VERSION", valid_version,
     "a version: up to three decimal numbers of 0 to 255 separated by single characters, "
     "such as 5.1.0"},
    {"DUVA_BFROP_BUFFER_TYPE", valid_buffer_type,
     "DUVA_BFROP_BUFFER_FULLY_DESC or DUVA_BFROP_BUFFER_NON_DESC"},
};

// Whether the comma-separated list names item.
bool lists(std::string_view list, std::string_view item)
{
    while (!list.empty()) {
        const size_t comma = std::min(list.find(','), list.size());
        if (list.substr(0, comma) == item) {
            return true;
        }
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return false;
}

// The wire version this process asked its launcher's server for, when that
// server refused the connection for it: the server answered, and its
// versions, which come with its address variables
// (DUVA_SERVER_WIRE_VERSIONS), lack the one asked for. NULL when no server
// answered (then it refused nothing), the address came from elsewhere, the
// server does not say, or it speaks the version.
const char *version_refused(const duva_info_t info[], size_t ninfo)
{
    if (!duva_ptl_base_server_answered()) {
        return nullptr;
    }
    for (size_t n = 0; nullptr != info && n < ninfo; ++n) {
        if (0 == strncmp(info[n].key, DUVA_SERVER_URI, DUVA_MAX_KEYLEN)) {
            return nullptr;
        }
    }
    bool launcher_address = false;
    std::string_view vars = DUVA_PTL_URI_VARNAMES;
    while (!vars.empty() && !launcher_address) {
        const size_t colon = std::min(vars.find(':'), vars.size());
        char name[64];
        snprintf(name, sizeof(name), "%.*s", static_cast<int>(colon), vars.data());
        launcher_address = nullptr != getenv(name);
        vars.remove_prefix(std::min(colon + 1, vars.size()));
    }
    const char *offered = getenv("DUVA_SERVER_WIRE_VERSIONS");
    const duva_namespace_t *own =
        (nullptr == duva_globals.mypeer) ? nullptr : duva_globals.mypeer->nptr;
    const char *asked = (nullptr == own || nullptr == own->bfrops) ? nullptr : own->bfrops->version;
    if (!launcher_address || nullptr == offered || '\0' == *offered || nullptr == asked ||
        lists(offered, asked)) {
        return nullptr;
    }
    return asked;
}

} // namespace

extern "C" duva_status_t duva_client_check_launcher_env(void) noexcept
{
    for (const LauncherVar &v : kLauncherVars) {
        const char *value = getenv(v.name);
        if (nullptr != value && !v.valid(value)) {
            duva_show_help(kHelpFile, "bad-launcher-variable", 1, v.name, value, v.expected);
            return DUVA_ERR_BAD_PARAM;
        }
    }
    // The launcher names the process by both: a namespace without a rank
    // cannot say which process of the job this is.
    if (nullptr != getenv("DUVA_NAMESPACE") && nullptr == getenv("DUVA_RANK")) {
        duva_show_help(kHelpFile, "missing-launcher-variable", 1, "DUVA_NAMESPACE", "DUVA_RANK",
                       "DUVA_NAMESPACE");
        return DUVA_ERR_DATA_VALUE_NOT_FOUND;
    }
    return DUVA_SUCCESS;
}

extern "C" void duva_client_report_unreached(const duva_info_t info[], size_t ninfo) noexcept
{
    const char *nspace = getenv("DUVA_NAMESPACE");
    if (nullptr == nspace) {
        return;
    }
    const char *rank = getenv("DUVA_RANK");
    char *tried = duva_ptl_base_server_contact_tried(info, ninfo);
    const char *asked = version_refused(info, ninfo);
    if (nullptr != asked) {
        char *known = duva_bfrops_base_get_available_modules();
        duva_show_help(kHelpFile, "server-lacks-version", 1, nspace, nullptr != rank ? rank : "",
                       asked, getenv("DUVA_SERVER_WIRE_VERSIONS"), nullptr != known ? known : asked,
                       nullptr != tried ? tried : "(unknown)");
        free(known);
    } else {
        duva_show_help(kHelpFile, "server-unreached", 1, nspace, nullptr != rank ? rank : "",
                       nullptr != tried ? tried : "(unknown)");
    }
    free(tried);
}
