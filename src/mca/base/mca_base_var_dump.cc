#include "mca/base/mca_base_var.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "class/duva_value_array.h"
#include "util/cxx_guard.h"

namespace
{

// The lines handed to the caller: a malloc'd array of malloc'd texts ended
// by NULL, so that C callers can free it. Lines are added as they are
// formed; when memory runs out the lines so far stay.
class Lines
{
  public:
    explicit Lines(char ***out) : out_(out) { *out_ = nullptr; }

    bool reserve(size_t n)
    {
        *out_ = static_cast<char **>(calloc(n + 1, sizeof(char *)));
        capacity_ = nullptr == *out_ ? 0 : n;
        return nullptr != *out_;
    }

    bool add(const std::string &line)
    {
        if (count_ >= capacity_) {
            return false;
        }
        char *copy = strdup(line.c_str());
        if (nullptr == copy) {
            return false;
        }
        (*out_)[count_++] = copy;
        return true;
    }

  private:
    char ***out_;
    size_t capacity_ = 0;
    size_t count_ = 0;
};

std::string text_or_empty(const char *text)
{
    return nullptr == text ? std::string() : text;
}

int synonym_index(const duva_mca_base_var_t *var, size_t i)
{
    return *static_cast<const int *>(
        duva_value_array_get_item(const_cast<duva_value_array_t *>(&var->mbv_synonyms), i));
}

// Full names of the synonyms whose slots hold a parameter, in registration
// order.
std::vector<std::string> synonym_names(const duva_mca_base_var_t *var)
{
    std::vector<std::string> names;
    const size_t n = duva_value_array_get_size(&var->mbv_synonyms);
    for (size_t i = 0; i < n; ++i) {
        const duva_mca_base_var_t *syn = nullptr;
        (void) duva_mca_base_var_get(synonym_index(var, i), &syn);
        if (nullptr != syn) {
            names.emplace_back(text_or_empty(syn->mbv_full_name));
        }
    }
    return names;
}

int dump(int vari, char ***out, duva_mca_base_var_dump_type_t output_type)
{
    *out = nullptr;
    if (!duva_mca_base_var_initialized) {
        return DUVA_ERROR;
    }
    const duva_mca_base_var_t *var = nullptr;
    int ret = duva_mca_base_var_get(vari, &var);
    if (nullptr == var) {
        return DUVA_ERR_BAD_PARAM;
    }
    (void) ret;

    duva_mca_base_var_group_t *group = nullptr;
    ret = duva_mca_base_var_group_get(var->mbv_group_index, &group);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }

    const bool is_synonym = 0 != (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM);
    const duva_mca_base_var_t *target = nullptr;
    if (is_synonym) {
        (void) duva_mca_base_var_get(var->mbv_synonym_for, &target);
        if (nullptr == target) {
            return DUVA_ERR_BAD_PARAM;
        }
    }

    char *value_text = nullptr;
    ret = duva_mca_base_var_value_string(var, &value_text);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }
    // Owned until copied: the copy may fail by throwing.
    const std::unique_ptr<char, decltype(&free)> value_owner(value_text, &free);
    const std::string value = text_or_empty(value_text);

    char *source_text = nullptr;
    ret = duva_mca_base_var_source_text(var, &source_text);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }
    const std::unique_ptr<char, decltype(&free)> source_owner(source_text, &free);
    const std::string source = text_or_empty(source_text);

    const std::string full_name = text_or_empty(var->mbv_full_name);
    const std::string type_name =
        var->mbv_type < DUVA_MCA_BASE_VAR_TYPE_MAX ? duva_var_type_names[var->mbv_type] : "";
    const bool deprecated = 0 != (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_DEPRECATED);
    const bool default_only = 0 != (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY);
    const int level = static_cast<int>(var->mbv_info_lvl) + 1;
    Lines lines(out);

    if (DUVA_MCA_BASE_VAR_DUMP_READABLE == output_type) {
        if (!lines.reserve(3)) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        std::string first = std::string(default_only ? "informational" : "parameter") + " \"" +
                            full_name + "\" (current value: \"" + value +
                            "\", data source: " + source + ", level: " + std::to_string(level) +
                            " " + duva_mca_base_var_info_lvl_name(var->mbv_info_lvl) +
                            ", type: " + type_name;
        if (deprecated) {
            first += ", deprecated";
        }
        if (is_synonym) {
            first += ", synonym of: " + text_or_empty(target->mbv_full_name) + ")";
        } else {
            const std::vector<std::string> names = synonym_names(var);
            if (!names.empty()) {
                first += ", synonyms: ";
                for (size_t i = 0; i < names.size(); ++i) {
                    first += names[i] + (i + 1 < names.size() ? ", " : ")");
                }
            } else {
                first += ")";
            }
        }
        if (!lines.add(first)) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        if (nullptr != var->mbv_description && !lines.add(var->mbv_description)) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        duva_mca_base_var_enum_t *enumerator = var->mbv_enumerator;
        char *values = nullptr;
        if (nullptr != enumerator && nullptr != enumerator->dump &&
            DUVA_SUCCESS == enumerator->dump(enumerator, &values)) {
            const bool ok = lines.add("Valid values: " + text_or_empty(values));
            free(values);
            if (!ok) {
                return DUVA_ERR_OUT_OF_RESOURCE;
            }
        }
        return DUVA_SUCCESS;
    }

    if (DUVA_MCA_BASE_VAR_DUMP_SIMPLE == output_type) {
        if (!lines.reserve(1) || !lines.add(full_name + "=" + value + " (" + source + ")")) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        return DUVA_SUCCESS;
    }

    if (DUVA_MCA_BASE_VAR_DUMP_PARSABLE != output_type) {
        return DUVA_SUCCESS;
    }

    duva_mca_base_var_enum_t *enumerator = var->mbv_enumerator;
    int enum_count = 0;
    if (nullptr != enumerator && nullptr != enumerator->get_count &&
        DUVA_SUCCESS != enumerator->get_count(enumerator, &enum_count)) {
        enum_count = 0;
    }
    const std::vector<std::string> synonyms =
        is_synonym ? std::vector<std::string>{text_or_empty(target->mbv_full_name)}
                   : synonym_names(var);
    const size_t room = 8 + (nullptr != var->mbv_description ? 1 : 0) +
                        static_cast<size_t>(enum_count < 0 ? 0 : enum_count) + synonyms.size();
    if (!lines.reserve(room)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }

    const std::string prefix =
        "mca:" + text_or_empty(group->group_framework) + ":" +
        (nullptr != group->group_component ? std::string(group->group_component) : "base") +
        ":param:" + full_name + ":";
    const bool quote = std::string::npos != value.find(':');
    bool ok = lines.add(prefix + "value:" + (quote ? "\"" + value + "\"" : value)) &&
              lines.add(prefix + "source:" + source) &&
              lines.add(prefix + "status:" + (default_only ? "read-only" : "writeable")) &&
              lines.add(prefix + "level:" + std::to_string(level));
    if (ok && nullptr != var->mbv_description) {
        ok = lines.add(prefix + "help:" + var->mbv_description);
    }
    for (int i = 0; ok && i < enum_count; ++i) {
        int enum_value = 0;
        const char *enum_text = nullptr;
        if (DUVA_SUCCESS == enumerator->get_value(enumerator, i, &enum_value, &enum_text)) {
            ok = lines.add(prefix + "enumerator:value:" + std::to_string(enum_value) + ":" +
                           text_or_empty(enum_text));
        }
    }
    ok = ok && lines.add(prefix + "deprecated:" + (deprecated ? "yes" : "no")) &&
         lines.add(prefix + "type:" + type_name);
    for (const auto &name : synonyms) {
        ok = ok && lines.add(prefix + (is_synonym ? "synonym_of:name:" : "synonym:name:") + name);
    }
    return ok ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
}

} // namespace

extern "C" int duva_mca_base_var_dump(int vari, char ***out,
                                      duva_mca_base_var_dump_type_t output_type) noexcept
{
    return duva::cxx_guard([&] { return dump(vari, out, output_type); });
}
