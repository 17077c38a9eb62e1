/*
 * Renders one registered parameter as an array of text lines in one of three layouts: readable, a
 * single name=value line, or colon-separated records. The extern "C" entry runs dump, which has
 * gather collect the parameter's data into a Facts before the chosen layout fills a Lines. The
 * layouts only read Facts, and each must reserve room before it adds a line. The caller owns the
 * resulting array and its texts, also after a failure that left some lines in place.
 */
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

    // Allocates one slot more than n, zeroed by calloc, so the array is NULL-terminated from the
    // start and stays so after each add. Call it once per object, before the first add, since it
    // overwrites *out_ without freeing what was there.
    bool reserve(size_t n)
    {
        *out_ = static_cast<char **>(calloc(n + 1, sizeof(char *)));
        capacity_ = nullptr == *out_ ? 0 : n;
        return nullptr != *out_;
    }

    bool add(const std::string &line)
    {
        // Keeps the last slot NULL. A failed or absent reserve leaves capacity_ at 0, so this test
        // also prevents indexing a null array.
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
    // Constructing a std::string from a null pointer is undefined, hence the test.
    return nullptr == text ? std::string() : text;
}

int synonym_index(const duva_mca_base_var_t *var, size_t i)
{
    // The array holds int parameter indices. The const_cast only fits the getter's signature; the
    // item is just read.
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
        // The lookup status is ignored because syn starts out null on each pass; a slot that
        // yields nothing is skipped, so the result can be shorter than the array.
        if (nullptr != syn) {
            names.emplace_back(text_or_empty(syn->mbv_full_name));
        }
    }
    return names;
}

// What every dump form shows of one parameter.
struct Facts {
    // The three pointers are borrowed from the parameter registry and are not freed here; the
    // strings are copies.
    const duva_mca_base_var_t *var = nullptr;
    duva_mca_base_var_group_t *group = nullptr;
    const duva_mca_base_var_t *target = nullptr; // what a synonym stands for
    bool is_synonym = false;
    std::string value;
    std::string source;
    std::string full_name;
    std::string type_name;
    bool deprecated = false;
    bool default_only = false;
    int level = 0;
};

// A text the parameter code allocated, as a string; the text is freed.
int take_text(int ret, char *text, std::string *out)
{
    // Owned until copied: the copy may fail by throwing.
    const std::unique_ptr<char, decltype(&free)> owner(text, &free);
    // Success with a null text, which value_string gives for a parameter without storage, becomes
    // an empty string. On failure *out keeps its content, yet the text is still freed.
    if (DUVA_SUCCESS == ret) {
        *out = text_or_empty(text);
    }
    return ret;
}

int gather(int vari, Facts *f)
{
    if (!duva_mca_base_var_initialized) {
        return DUVA_ERROR;
    }
    (void) duva_mca_base_var_get(vari, &f->var);
    if (nullptr == f->var) {
        return DUVA_ERR_BAD_PARAM;
    }
    const duva_mca_base_var_t *var = f->var;
    int ret = duva_mca_base_var_group_get(var->mbv_group_index, &f->group);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }
    f->is_synonym = 0 != (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM);
    if (f->is_synonym) {
        (void) duva_mca_base_var_get(var->mbv_synonym_for, &f->target);
        // Both the readable and the parsable layout dereference target for a synonym without
        // testing it again.
        if (nullptr == f->target) {
            return DUVA_ERR_BAD_PARAM;
        }
    }
    char *text = nullptr;
    // For a synonym this reads the value of the parameter it stands for, while the name, type,
    // flags and level below come from the synonym's own record.
    ret = duva_mca_base_var_value_string(var, &text);
    if (DUVA_SUCCESS != (ret = take_text(ret, text, &f->value))) {
        return ret;
    }
    // take_text has already freed the old text; keeping the pointer would free it twice if the
    // next call failed without writing to it.
    text = nullptr;
    ret = duva_mca_base_var_source_text(var, &text);
    if (DUVA_SUCCESS != (ret = take_text(ret, text, &f->source))) {
        return ret;
    }
    f->full_name = text_or_empty(var->mbv_full_name);
    // value_string checks the type of a synonym's target, and only when storage exists, so the
    // table index needs its own range check.
    f->type_name =
        var->mbv_type < DUVA_MCA_BASE_VAR_TYPE_MAX ? duva_var_type_names[var->mbv_type] : "";
    f->deprecated = 0 != (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_DEPRECATED);
    f->default_only = 0 != (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY);
    // Levels are stored from 0 and shown from 1.
    f->level = static_cast<int>(var->mbv_info_lvl) + 1;
    return DUVA_SUCCESS;
}

// The first line of the readable form: name, value, source, level, type
// and how the parameter relates to its synonyms.
std::string readable_head(const Facts &f)
{
    // The parenthesis opened before "current value" stays open here; each return path below has to
    // close it.
    std::string first = std::string(f.default_only ? "informational" : "parameter") + " \"" +
                        f.full_name + "\" (current value: \"" + f.value +
                        "\", data source: " + f.source + ", level: " + std::to_string(f.level) +
                        " " + duva_mca_base_var_info_lvl_name(f.var->mbv_info_lvl) +
                        ", type: " + f.type_name;
    if (f.deprecated) {
        first += ", deprecated";
    }
    if (f.is_synonym) {
        return first + ", synonym of: " + text_or_empty(f.target->mbv_full_name) + ")";
    }
    const std::vector<std::string> names = synonym_names(f.var);
    if (names.empty()) {
        return first + ")";
    }
    first += ", synonyms: ";
    for (size_t i = 0; i < names.size(); ++i) {
        first += names[i] + (i + 1 < names.size() ? ", " : ")");
    }
    return first;
}

int dump_readable(const Facts &f, Lines &lines)
{
    // Three slots cover the longest case: head, description and valid values.
    if (!lines.reserve(3) || !lines.add(readable_head(f))) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    if (nullptr != f.var->mbv_description && !lines.add(f.var->mbv_description)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    duva_mca_base_var_enum_t *enumerator = f.var->mbv_enumerator;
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

int dump_parsable(const Facts &f, Lines &lines)
{
    duva_mca_base_var_enum_t *enumerator = f.var->mbv_enumerator;
    int enum_count = 0;
    if (nullptr != enumerator && nullptr != enumerator->get_count &&
        DUVA_SUCCESS != enumerator->get_count(enumerator, &enum_count)) {
        // A failed count drops the enumerator lines but not the rest of the dump.
        enum_count = 0;
    }
    const std::vector<std::string> synonyms =
        f.is_synonym ? std::vector<std::string>{text_or_empty(f.target->mbv_full_name)}
                     : synonym_names(f.var);
    // Six lines are fixed, so the 8 leaves two spare slots. With a description, 3 enumerator
    // values and 2 synonyms, room is 14 and at most 12 are used. A negative count is taken as 0,
    // as its cast to size_t would be huge. Any new line added below must be counted here.
    const size_t room = 8 + (nullptr != f.var->mbv_description ? 1 : 0) +
                        static_cast<size_t>(enum_count < 0 ? 0 : enum_count) + synonyms.size();
    if (!lines.reserve(room)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // A group without a component is shown as "base": framework "foo" and parameter "foo_x" give
    // "mca:foo:base:param:foo_x:".
    const std::string prefix =
        "mca:" + text_or_empty(f.group->group_framework) + ":" +
        (nullptr != f.group->group_component ? std::string(f.group->group_component) : "base") +
        ":param:" + f.full_name + ":";
    // A colon also separates the fields, so a value such as a:b is written as "a:b" in quotes.
    const bool quote = std::string::npos != f.value.find(':');
    bool ok = lines.add(prefix + "value:" + (quote ? "\"" + f.value + "\"" : f.value)) &&
              lines.add(prefix + "source:" + f.source) &&
              lines.add(prefix + "status:" + (f.default_only ? "read-only" : "writeable")) &&
              lines.add(prefix + "level:" + std::to_string(f.level));
    if (ok && nullptr != f.var->mbv_description) {
        ok = lines.add(prefix + "help:" + f.var->mbv_description);
    }
    for (int i = 0; ok && i < enum_count; ++i) {
        int enum_value = 0;
        const char *enum_text = nullptr;
        if (DUVA_SUCCESS == enumerator->get_value(enumerator, i, &enum_value, &enum_text)) {
            ok = lines.add(prefix + "enumerator:value:" + std::to_string(enum_value) + ":" +
                           text_or_empty(enum_text));
        }
    }
    ok = ok && lines.add(prefix + "deprecated:" + (f.deprecated ? "yes" : "no")) &&
         lines.add(prefix + "type:" + f.type_name);
    for (const auto &name : synonyms) {
        ok = ok && lines.add(prefix + (f.is_synonym ? "synonym_of:name:" : "synonym:name:") + name);
    }
    return ok ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
}

// Clears *out before gathering, so a failure there returns with a null array. An unknown output
// type also leaves it null, but reports success.
int dump(int vari, char ***out, duva_mca_base_var_dump_type_t output_type)
{
    *out = nullptr;
    Facts f;
    int ret = gather(vari, &f);
    if (DUVA_SUCCESS != ret) {
        return ret;
    }
    Lines lines(out);
    switch (output_type) {
    case DUVA_MCA_BASE_VAR_DUMP_READABLE:
        return dump_readable(f, lines);
    case DUVA_MCA_BASE_VAR_DUMP_SIMPLE:
        if (!lines.reserve(1) || !lines.add(f.full_name + "=" + f.value + " (" + f.source + ")")) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        return DUVA_SUCCESS;
    case DUVA_MCA_BASE_VAR_DUMP_PARSABLE:
        return dump_parsable(f, lines);
    default:
        return DUVA_SUCCESS;
    }
}

} // namespace

extern "C" int duva_mca_base_var_dump(int vari, char ***out,
                                      duva_mca_base_var_dump_type_t output_type) noexcept
{
    // String and vector work inside dump can throw, and an exception leaving this noexcept
    // function would terminate the process.
    return duva::cxx_guard([&] { return dump(vari, out, output_type); });
}
