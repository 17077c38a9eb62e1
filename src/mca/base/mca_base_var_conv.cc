/*
 * Conversions between the text form of a parameter value (environment,
 * files, child environments, dumps) and the value in the owner's storage.
 */
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mca/base/mca_base_var.h"
#include "mca/base/mca_base_vari.h"
#include "util/alloc_seam.h"
#include "util/show_help.h"

namespace
{

constexpr const char *kHelpFile = "help-duva-mca-var.txt";

/* A text read as an unsigned 64-bit number with an optional unit suffix.
 * strtoull semantics: base 0, "-n" is the two's complement of n, trailing
 * text after the number and its suffix is ignored. Returns false when the
 * number or the suffix overflows 64 bits. */
bool parse_number(const char *text, uint64_t *out)
{
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    const bool negative = '-' == *p;
    char *end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 0);
    // A text without a number ("abc") is refused rather than read as 0.
    if (ERANGE == errno || end == text) {
        return false;
    }
    unsigned shift = 0;
    if (end != text) {
        switch (*end) {
        case 'k':
        case 'K':
            shift = 10;
            break;
        case 'm':
        case 'M':
            shift = 20;
            break;
        case 'g':
        case 'G':
            shift = 30;
            break;
        default:
            break;
        }
    }
    if (0 != shift) {
        if (negative) {
            /* "-4k" is -4096: scale the signed value. */
            auto signed_value = static_cast<int64_t>(value);
            if (signed_value < (INT64_MIN >> shift)) {
                return false;
            }
            value = static_cast<uint64_t>(signed_value) << shift;
        } else {
            if (value > (UINT64_MAX >> shift)) {
                return false;
            }
            value <<= shift;
        }
    }
    *out = value;
    return true;
}

/* Stores a number into the storage of an integer or bool type when the type
 * can hold it. Negative numbers arrive as their 64-bit two's complement. */
bool store_number(duva_mca_base_var_t *var, uint64_t value)
{
    duva_mca_base_var_storage_t *st = var->mbv_storage;
    switch (var->mbv_type) {
    case DUVA_MCA_BASE_VAR_TYPE_INT: {
        auto low = static_cast<int32_t>(static_cast<uint32_t>(value));
        if (static_cast<uint64_t>(static_cast<int64_t>(low)) != value) {
            return false;
        }
        st->intval = low;
        return true;
    }
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT:
        if (value > UINT32_MAX) {
            return false;
        }
        st->uintval = static_cast<unsigned int>(value);
        return true;
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG:
        st->ulval = static_cast<unsigned long>(value);
        return true;
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG_LONG:
        st->ullval = static_cast<unsigned long long>(value);
        return true;
    case DUVA_MCA_BASE_VAR_TYPE_SIZE_T:
        st->sizetval = static_cast<size_t>(value);
        return true;
    case DUVA_MCA_BASE_VAR_TYPE_BOOL:
        st->boolval = 0 != value;
        return true;
    default:
        return false;
    }
}

int invalid_value(duva_mca_base_var_t *var, const char *text)
{
    if (nullptr != var->mbv_enumerator) {
        char *valid = nullptr;
        (void) var->mbv_enumerator->dump(var->mbv_enumerator, &valid);
        duva_show_help(kHelpFile, "invalid-value-enum", 1, var->mbv_full_name, text,
                       nullptr != valid ? valid : "");
        free(valid);
    } else {
        duva_show_help(kHelpFile, "invalid-value", 1, var->mbv_full_name, text);
    }
    return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
}

} // namespace

void duva::mca_var::set_string(duva_mca_base_var_t *var, const char *text)
{
    /* The new text is made before the old one is freed: text may be the
     * current value itself. */
    char *value = nullptr;
    if (nullptr == text || '\0' == *text) {
        drop_owned_text(var);
        return;
    }
    if (0 == strncmp(text, "~/", 2)) {
        value = nullptr != home ? format("%s/%s", home, text + 2) : duva_strdup(text + 2);
    } else {
        value = duva_strdup(text);
    }
    /* Expand every ":~/" after the start. The search resumes after the text
     * just inserted, so a home directory that itself holds ":~/" cannot
     * make the expansion run forever. */
    size_t from = 0;
    while (nullptr != value) {
        char *hit = strstr(value + from, ":~/");
        if (nullptr == hit) {
            break;
        }
        *hit = '\0';
        const char *after = hit + 3;
        char *expanded = nullptr != home ? format("%s:%s/%s", value, home, after)
                                         : format("%s:%s", value, after);
        if (nullptr != expanded) {
            from = strlen(expanded) - strlen(after);
        }
        free(value);
        value = expanded;
    }
    drop_owned_text(var);
    var->mbv_storage->stringval = value;
    var->mbv_owned_text = value;
}

extern "C" {

int duva_mca_base_var_value_from_string(duva_mca_base_var_t *var, const char *text) noexcept
{
    using duva::mca_var::set_string;
    if (nullptr == var || var->mbv_type >= DUVA_MCA_BASE_VAR_TYPE_MAX) {
        return DUVA_ERROR;
    }
    if (nullptr == var->mbv_storage) {
        return DUVA_ERR_BAD_PARAM;
    }
    switch (var->mbv_type) {
    case DUVA_MCA_BASE_VAR_TYPE_STRING:
    case DUVA_MCA_BASE_VAR_TYPE_VERSION_STRING:
        set_string(var, text);
        return DUVA_SUCCESS;
    case DUVA_MCA_BASE_VAR_TYPE_DOUBLE:
        var->mbv_storage->lfval = nullptr != text ? strtod(text, nullptr) : 0.0;
        return DUVA_SUCCESS;
    default:
        break;
    }

    if (nullptr == text || '\0' == *text) {
        (void) store_number(var, 0);
        return DUVA_SUCCESS;
    }
    uint64_t value = 0;
    if (nullptr != var->mbv_enumerator) {
        int enum_value = 0;
        int rc = var->mbv_enumerator->value_from_string(var->mbv_enumerator, text, &enum_value);
        if (DUVA_ERR_VALUE_OUT_OF_BOUNDS == rc || DUVA_ERR_NOT_FOUND == rc) {
            // A word the enumerator does not know (a verbosity "loud") is
            // a mistake of the user's like any other value it refuses:
            // named with the parameter, and the previous value kept.
            return invalid_value(var, text);
        }
        if (DUVA_SUCCESS != rc) {
            (void) store_number(var, 0);
            return rc;
        }
        value = static_cast<uint64_t>(static_cast<int64_t>(enum_value));
    } else if (!parse_number(text, &value)) {
        return invalid_value(var, text);
    }
    if (!store_number(var, value)) {
        return invalid_value(var, text);
    }
    return DUVA_SUCCESS;
}

int duva_mca_base_var_value_string(const duva_mca_base_var_t *var, char **text) noexcept
{
    if (nullptr == var || nullptr == text) {
        return DUVA_ERR_BAD_PARAM;
    }
    *text = nullptr;
    if (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM) {
        duva_mca_base_var_t *target = nullptr;
        if (DUVA_SUCCESS != duva::mca_var::get_record(var->mbv_synonym_for, &target, false)) {
            return DUVA_ERR_BAD_PARAM;
        }
        var = target;
    }
    if (!(var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_VALID)) {
        return DUVA_ERR_NOT_FOUND;
    }
    const duva_mca_base_var_storage_t *st = var->mbv_storage;
    if (nullptr == st) {
        return DUVA_SUCCESS;
    }
    if (var->mbv_type >= DUVA_MCA_BASE_VAR_TYPE_MAX) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    int64_t number = 0;
    if (nullptr != var->mbv_enumerator && duva::mca_var::read_integer(var->mbv_type, st, &number) &&
        number >= INT32_MIN && number <= INT32_MAX) {
        int rc = var->mbv_enumerator->string_from_value(var->mbv_enumerator,
                                                        static_cast<int>(number), text);
        return rc;
    }
    using duva::mca_var::format;
    switch (var->mbv_type) {
    case DUVA_MCA_BASE_VAR_TYPE_INT:
        *text = format("%d", st->intval);
        break;
    case DUVA_MCA_BASE_VAR_TYPE_BOOL:
        *text = format("%d", st->boolval ? 1 : 0);
        break;
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT:
        *text = format("%u", st->uintval);
        break;
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG:
        *text = format("%lu", st->ulval);
        break;
    case DUVA_MCA_BASE_VAR_TYPE_SIZE_T:
        *text = format("%zu", st->sizetval);
        break;
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG_LONG:
        *text = format("%llu", st->ullval);
        break;
    case DUVA_MCA_BASE_VAR_TYPE_STRING:
    case DUVA_MCA_BASE_VAR_TYPE_VERSION_STRING:
        *text = format("%s", nullptr != st->stringval ? st->stringval : "");
        break;
    case DUVA_MCA_BASE_VAR_TYPE_DOUBLE:
        *text = format("%lf", st->lfval);
        break;
    default:
        break;
    }
    return nullptr != *text ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
}

} // extern "C"
