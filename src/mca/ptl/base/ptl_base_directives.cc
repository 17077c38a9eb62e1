/*
 * Connection directives a tool or server passes to its connect, and the
 * transport's part of a child's environment.
 */
#include <cstdlib>
#include <cstring>

#include "duva_attributes.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "util/environ.h"
#include "util/keys.h"
#include "util/output.h"

namespace
{

constexpr const char *kTcpUri = DUVA_TCP_URI;
constexpr const char *kMaxRetries = DUVA_CONNECT_MAX_RETRIES;
constexpr const char *kRetryDelay = DUVA_CONNECT_RETRY_DELAY;

// Keys the listener's attribute reader applies the same way: the interface
// lists, the ports and the address families.
constexpr const char *kListenerKeys[] = {DUVA_TCP_IF_INCLUDE,   DUVA_TCP_IF_EXCLUDE,
                                         DUVA_TCP_IPV4_PORT,    DUVA_TCP_IPV6_PORT,
                                         DUVA_TCP_DISABLE_IPV4, DUVA_TCP_DISABLE_IPV6};

struct TextDirective {
    const char *key;
    char **field;
};

struct NumberDirective {
    const char *key;
    int *field;
};

// Replaces an owned text field with a copy of the value's text (none when
// the value is no text).
duva_status_t set_text(char **field, const duva_value_t &v)
{
    char *copy = nullptr;
    if (DUVA_STRING == v.type && nullptr != v.data.string) {
        copy = strdup(v.data.string);
        if (nullptr == copy) {
            return DUVA_ERR_NOMEM;
        }
    }
    free(*field);
    *field = copy;
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_status_t duva_ptl_base_check_directives(const duva_info_t *info, size_t ninfo) noexcept
{
    const TextDirective texts[] = {
        {kTcpUri, &duva_ptl_base.uri},
        {DUVA_SERVER_URI, &duva_ptl_base.uri},
        {DUVA_SERVER_TMPDIR, &duva_ptl_base.session_tmpdir},
        {DUVA_SYSTEM_TMPDIR, &duva_ptl_base.system_tmpdir},
    };
    const NumberDirective numbers[] = {
        {kMaxRetries, &duva_ptl_base.max_retries},
        {kRetryDelay, &duva_ptl_base.wait_to_connect},
    };
    for (size_t n = 0; n < ninfo && nullptr != info; ++n) {
        const duva_info_t &item = info[n];
        for (const char *key : kListenerKeys) {
            // The listener's reader owns these fields' storage rules; it
            // refuses interface lists that exclude each other.
            if (duva_key_is(item.key, key) &&
                DUVA_SUCCESS != duva_ptl_base_apply_listener_info(&item, 1, false)) {
                return DUVA_ERR_BAD_PARAM;
            }
        }
        for (const TextDirective &t : texts) {
            if (duva_key_is(item.key, t.key)) {
                duva_status_t rc = set_text(t.field, item.value);
                if (DUVA_SUCCESS != rc) {
                    return rc;
                }
            }
        }
        for (const NumberDirective &d : numbers) {
            if (duva_key_is(item.key, d.key)) {
                uint32_t v;
                if (DUVA_SUCCESS != duva_value_get_uint32(&item.value, &v)) {
                    duva_output_verbose(2, duva_ptl_base_output,
                                        "ptl: directive %s does not hold a number", d.key);
                    return DUVA_ERR_BAD_PARAM;
                }
                *d.field = static_cast<int>(v);
            }
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_ptl_base_setup_fork(const duva_proc_t *, char ***env) noexcept
{
    const struct {
        const char *name;
        const char *value;
    } vars[] = {
        {"DUVA_SERVER_TMPDIR", duva_ptl_base.session_tmpdir},
        {"DUVA_SYSTEM_TMPDIR", duva_ptl_base.system_tmpdir},
    };
    for (const auto &v : vars) {
        if (nullptr == v.value) {
            continue;
        }
        duva_status_t rc = duva_setenv(v.name, v.value, true, env);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

} // extern "C"
