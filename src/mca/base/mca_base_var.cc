/*
 * The parameter table, registration and value resolution, lookup, setting
 * and deregistration.
 */
#include "mca/base/mca_base_var.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_vari.h"
#include "mca/mca.h"
#include "util/alloc_seam.h"
#include "util/argv.h"
#include "util/show_help.h"

namespace duva::mca_var
{

// Records by index; the index is the handle callers hold. A deregistered record keeps its slot
// until duva_mca_base_var_finalize, so an index handed out earlier still leads to the same
// parameter when that is registered again.
duva_pointer_array_t table;
// Maps a full name to the index of its record in table, stored as an integer cast to a pointer.
// The keys are the records' own full names, so the index must be destructed before the record
// store is cleared.
duva_hash_table_t name_index;
// The three lists of file values rank differently. Registration tries override_values first, then
// the environment, then envar_file_values and last param_file_values, so this list is reached only
// when no earlier source supplied a usable value.
duva_list_t param_file_values;
duva_list_t envar_file_values;
duva_list_t override_values;
// Holds the file names that remember_file hands to records as mbv_source_file. They are freed in
// duva_mca_base_var_finalize, after the records pointing at them have been destructed.
char **files_read = nullptr;
char *home = nullptr;
char *cwd = nullptr;

namespace
{

constexpr const char *kHelpFile = "help-duva-mca-var.txt";
constexpr const char *kEnvPrefix = "DUVA_MCA_";

/* Number of parameters ever registered, synonyms included. */
int var_count = 0;

// A client registers about 160 parameters.
RecordStore<duva_mca_base_var_t, duva_mca_base_var_t_class, 32> records;

// Both types keep their value as a pointer in stringval, so both need the ownership handling of
// mbv_owned_text. The other types are copied by width.
bool is_text_type(duva_mca_base_var_type_t type)
{
    return DUVA_MCA_BASE_VAR_TYPE_STRING == type || DUVA_MCA_BASE_VAR_TYPE_VERSION_STRING == type;
}

/* Help topic arguments must be texts; an absent name is shown as such. */
const char *shown(const char *name)
{
    return nullptr != name ? name : "<none>";
}

// Static enumerators are not reference counted and are left alone; the others lose the reference
// that retain_enum took for the record.
void release_enum(duva_mca_base_var_enum_t *enumerator)
{
    if (nullptr != enumerator && !enumerator->enum_is_static) {
        DUVA_RELEASE(enumerator);
    }
}

void retain_enum(duva_mca_base_var_enum_t *enumerator)
{
    if (nullptr != enumerator && !enumerator->enum_is_static) {
        DUVA_RETAIN(enumerator);
    }
}

} // namespace

// Returns a new text the caller frees, or null when formatting or allocation fails. The first
// vsnprintf writes nothing and only measures.
char *format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (len < 0) {
        return nullptr;
    }
    char *text = static_cast<char *>(duva_malloc(static_cast<size_t>(len) + 1));
    if (nullptr == text) {
        return nullptr;
    }
    // The argument list was used up by the measuring pass and has to be started again before the
    // same arguments can be read a second time.
    va_start(ap, fmt);
    vsnprintf(text, static_cast<size_t>(len) + 1, fmt, ap);
    va_end(ap);
    return text;
}

// Joins the parts that are not null with '_' and returns the length without the terminator. When
// that length does not fit in cap, nothing is written, so a call with null and 0 just measures.
// For null, "btl", "tcp", "port" the length grows 3, 7, 12 and the text is "btl_tcp_port", which
// needs a cap of at least 13.
size_t join_name(char *out, size_t cap, const char *const parts[4])
{
    /* A part is preceded by '_' when something was written before it, so
     * an empty first part adds nothing. */
    size_t lens[4];
    size_t len = 0;
    for (size_t i = 0; i < 4; ++i) {
        lens[i] = nullptr != parts[i] ? strlen(parts[i]) : 0;
        if (nullptr != parts[i]) {
            len += lens[i] + (0 != len ? 1 : 0);
        }
    }
    if (len >= cap) {
        return len;
    }
    char *end = out;
    for (size_t i = 0; i < 4; ++i) {
        if (nullptr == parts[i]) {
            continue;
        }
        // This test must agree with the one in the measuring loop: end has moved exactly when the
        // length so far is not 0. An empty part in the middle still gets its separator, so "a",
        // "", "b" gives "a__b", four characters in both loops.
        if (end != out) {
            *end++ = '_';
        }
        memcpy(end, parts[i], lens[i]);
        end += lens[i];
    }
    *end = '\0';
    return len;
}

// Joins into the buffer inside the object and turns to the heap only when the name does not fit,
// which spares the usual short name an allocation. If that allocation fails no name is set, and
// callers must test c_str() for null before using it.
JoinedName::JoinedName(const char *project, const char *framework, const char *component,
                       const char *variable)
{
    const char *const parts[4] = {project, framework, component, variable};
    len_ = join_name(inline_, sizeof(inline_), parts);
    // join_name has written the buffer only if the length is below its size; otherwise len_
    // already says how much the heap copy needs.
    if (len_ < sizeof(inline_)) {
        name_ = inline_;
        return;
    }
    heap_ = static_cast<char *>(duva_malloc(len_ + 1));
    if (nullptr != heap_) {
        (void) join_name(heap_, len_ + 1, parts);
        name_ = heap_;
    }
}

JoinedName::~JoinedName()
{
    free(heap_);
}

// Looks up a record by index whether or not it is still valid, so callers that need a live
// parameter test the VALID flag themselves. With resolve, a synonym's index yields the record it
// stands for. *var is written only on success.
int get_record(int vari, duva_mca_base_var_t **var, bool resolve)
{
    if (!duva_mca_base_var_initialized) {
        return DUVA_ERROR;
    }
    auto *rec = static_cast<duva_mca_base_var_t *>(duva_pointer_array_get_item(&table, vari));
    if (nullptr == rec) {
        return DUVA_ERR_BAD_PARAM;
    }
    // One step is enough, because duva_mca_base_var_register_synonym refuses a target that is
    // itself a synonym.
    if (resolve && (rec->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM)) {
        rec = static_cast<duva_mca_base_var_t *>(
            duva_pointer_array_get_item(&table, rec->mbv_synonym_for));
        if (nullptr == rec) {
            return DUVA_ERR_BAD_PARAM;
        }
    }
    *var = rec;
    return DUVA_SUCCESS;
}

// The record at an index, or null when the system is not initialised, the slot is empty or the
// parameter has been deregistered. Synonyms are returned as themselves, not resolved.
duva_mca_base_var_t *record_at(int vari)
{
    duva_mca_base_var_t *var = nullptr;
    if (DUVA_SUCCESS != get_record(vari, &var, false) ||
        !(var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_VALID)) {
        return nullptr;
    }
    return var;
}

// Keeps the name in files_read so that a record can point at it without owning it. Null means it
// could not be kept; a record then simply has no source file.
const char *remember_file(const char *name)
{
    int idx = -1;
    if (DUVA_SUCCESS != duva_argv_append_unique_idx(&idx, &files_read, name)) {
        return nullptr;
    }
    return files_read[idx];
}

// Frees the text the system made for this parameter, if there is one. A text the owner supplied is
// not recorded in mbv_owned_text and so is not freed here.
void drop_owned_text(duva_mca_base_var_t *var)
{
    if (nullptr == var->mbv_owned_text) {
        return;
    }
    // The owner's variable is cleared before the text goes, or it would be left pointing at freed
    // memory. This writes into the owner's storage, which therefore has to exist for as long as
    // the record is bound to it.
    if (nullptr != var->mbv_storage) {
        var->mbv_storage->stringval = nullptr;
    }
    free(var->mbv_owned_text);
    var->mbv_owned_text = nullptr;
}

// Takes over text in every case: it becomes the parameter's value, or it is freed when the index
// is not a live text parameter with storage. The caller must not free it afterwards.
void adopt_text(int vari, char *text)
{
    duva_mca_base_var_t *var = record_at(vari);
    if (nullptr == var || nullptr == var->mbv_storage || !is_text_type(var->mbv_type)) {
        free(text);
        return;
    }
    // The old text has to go first, since dropping it also sets stringval to null and would wipe
    // out a new pointer stored before it.
    drop_owned_text(var);
    var->mbv_storage->stringval = text;
    var->mbv_owned_text = text;
}

// Widens a value of an integer or bool type to 64 bits, reading exactly the width of its type.
// Returns false, without touching src, for the text types and double, so for text src may be null.
bool read_integer(duva_mca_base_var_type_t type, const void *src, int64_t *out)
{
    switch (type) {
    case DUVA_MCA_BASE_VAR_TYPE_INT: {
        int v;
        memcpy(&v, src, sizeof(v));
        *out = v;
        return true;
    }
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT: {
        unsigned int v;
        memcpy(&v, src, sizeof(v));
        *out = v;
        return true;
    }
    // These three types are read alike as 8 bytes, matching their entries in duva_var_type_sizes.
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG:
    case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG_LONG:
    case DUVA_MCA_BASE_VAR_TYPE_SIZE_T: {
        uint64_t v;
        memcpy(&v, src, sizeof(v));
        *out = static_cast<int64_t>(v);
        return true;
    }
    case DUVA_MCA_BASE_VAR_TYPE_BOOL: {
        bool v;
        memcpy(&v, src, sizeof(v));
        *out = v ? 1 : 0;
        return true;
    }
    default:
        return false;
    }
}

namespace
{

/* A given name matches a stored one when both are absent, when the given
 * one is "*", or when both are present and equal. */
bool name_matches(const char *given, const char *stored)
{
    // The null check must come before the strcmp with "*", and an absent given name matches only
    // an absent stored one.
    if (nullptr == given) {
        return nullptr == stored;
    }
    if (0 == strcmp(given, "*")) {
        return true;
    }
    return nullptr != stored && 0 == strcmp(given, stored);
}

// Chooses the message by the source of original, so callers must set that source before calling. A
// deprecated synonym names its original as the replacement; a deprecated parameter that is no
// synonym has none to offer. Values from the default or from a set call produce no message.
void deprecation_message(const duva_mca_base_var_t *var, const duva_mca_base_var_t *original,
                         const char *file)
{
    const char *replacement = (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM)
                                  ? original->mbv_full_name
                                  : "None (going away)";
    switch (original->mbv_source) {
    case DUVA_MCA_BASE_VAR_SOURCE_COMMAND_LINE:
        duva_show_help(kHelpFile, "deprecated-mca-cli", 1, var->mbv_full_name, replacement,
                       replacement);
        break;
    case DUVA_MCA_BASE_VAR_SOURCE_ENV:
        duva_show_help(kHelpFile, "deprecated-mca-env", 1, var->mbv_full_name, replacement,
                       replacement);
        break;
    case DUVA_MCA_BASE_VAR_SOURCE_FILE:
    case DUVA_MCA_BASE_VAR_SOURCE_OVERRIDE:
        duva_show_help(kHelpFile, "deprecated-mca-file", 1, var->mbv_full_name, shown(file),
                       replacement);
        break;
    default:
        break;
    }
}

/* Where a value came from before a conversion was tried, so that a value
 * the type refuses leaves no trace of its source. */
struct SourceState {
    // The three fields are saved together because they describe one origin; putting back just some
    // of them could pair a source with the wrong file.
    duva_mca_base_var_source_t source;
    const char *source_file;
    duva_mca_base_var_file_value_t *file_value;

    static SourceState of(const duva_mca_base_var_t *var)
    {
        return {var->mbv_source, var->mbv_source_file, var->mbv_file_value};
    }
    void restore(duva_mca_base_var_t *var) const
    {
        var->mbv_source = source;
        var->mbv_source_file = source_file;
        var->mbv_file_value = file_value;
    }
};

/* Applies the first file value of list named like var (full or long name)
 * to original, the record holding the value. DUVA_ERR_NOT_FOUND when the list has no such
 * entry or the entry may not be used. */
int apply_file_values(duva_mca_base_var_t *var, duva_mca_base_var_t *original, duva_list_t *list)
{
    if (duva_list_is_empty(list)) {
        return DUVA_ERR_NOT_FOUND;
    }
    duva_mca_base_var_file_value_t *fv;
    DUVA_LIST_FOREACH(fv, list, duva_mca_base_var_file_value_t)
    {
        // Entries may use the name with or without the project: for project "duva", both
        // "duva_btl_tcp_port" and "btl_tcp_port" match. The loop ends at the first match, since
        // every path after this test returns, so later entries of the same list are not tried.
        if (0 != strcmp(fv->mbvfv_var, var->mbv_full_name) &&
            0 != strcmp(fv->mbvfv_var, var->mbv_long_name)) {
            continue;
        }
        if (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY) {
            duva_show_help(kHelpFile, "default-only-param-set", 1, var->mbv_full_name);
            return DUVA_ERR_NOT_FOUND;
        }
        // The restriction is looked up on the record that holds the value, so it applies to a
        // synonym's entry too, while the message names the parameter as the file spelled it.
        if (original->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_ENVIRONMENT_ONLY) {
            duva_show_help(kHelpFile, "environment-only-param", 1, var->mbv_full_name,
                           shown(fv->mbvfv_value), shown(fv->mbvfv_file));
            return DUVA_ERR_NOT_FOUND;
        }
        // An override outranks the other sources. NOT_FOUND makes registration behave as if the
        // list had no entry, and the value already in place stays.
        if (DUVA_MCA_BASE_VAR_SOURCE_OVERRIDE == original->mbv_source) {
            if (!suppress_override_warning) {
                duva_show_help(kHelpFile, "overridden-param-set", 1, var->mbv_full_name);
            }
            return DUVA_ERR_NOT_FOUND;
        }
        // Both records are saved before anything changes. For a parameter that is no synonym they
        // are the same record, and restoring it twice does no harm.
        const SourceState before = SourceState::of(original);
        const SourceState synonym_before = SourceState::of(var);
        // The origin is set ahead of the conversion because deprecation_message picks its text
        // from the source of original.
        original->mbv_file_value = fv;
        original->mbv_source = DUVA_MCA_BASE_VAR_SOURCE_FILE;
        if (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_DEPRECATED) {
            deprecation_message(var, original, fv->mbvfv_file);
        }
        if (original != var) {
            var->mbv_file_value = fv;
            var->mbv_source = DUVA_MCA_BASE_VAR_SOURCE_FILE;
        }
        // The conversion works on original because a synonym has no storage of its own.
        int rc = duva_mca_base_var_value_from_string(original, fv->mbvfv_value);
        // Only a refused value puts the old origin back; another failure is returned with the new
        // origin left in place.
        if (DUVA_ERR_VALUE_OUT_OF_BOUNDS == rc) {
            before.restore(original);
            synonym_before.restore(var);
        }
        return rc;
    }
    return DUVA_ERR_NOT_FOUND;
}

/* True when text starts with prefix (which holds no NUL). */
bool has_prefix(const char *text, std::string_view prefix)
{
    // A text shorter than the prefix stops the loop at its terminating NUL, which differs from
    // every prefix character, so nothing past the end is read.
    for (char c : prefix) {
        if (*text++ != c) {
            return false;
        }
    }
    return true;
}

/* True when entry ("NAME=value") is name's; *value is then its value. */
bool entry_for(const char *entry, const char *name, const char **value)
{
    const size_t len = strlen(name);
    // The '=' test rejects longer names that merely start alike. For the name "btl_tcp_port",
    // "btl_tcp_port=5000" has '=' at position 12 and yields "5000", whereas "btl_tcp_port_range=9"
    // has '_' there. When strncmp finds equality the entry has at least len characters, so
    // entry[len] can be read.
    if (0 != strncmp(entry, name, len) || '=' != entry[len]) {
        return false;
    }
    *value = entry + len + 1;
    return true;
}

/* Step 10 of registration: the value in the environment under the long
 * name, or when that is unset under the full name, with the source its
 * parent recorded beside it. Returns 1 when no value was applied
 * (registration goes on with the files), else the result of the
 * conversion.
 *
 * A process registers a few hundred parameters at start-up, so the
 * environment is read in one pass per parameter, looking only at the
 * entries with the parameters' prefix, instead of building four names and
 * asking getenv for each; each name gets the first entry that has it, as
 * with getenv. */
int apply_environment(duva_mca_base_var_t *var, duva_mca_base_var_t *original)
{
    // The length, 9, is taken from a second spelling of the prefix, which must be kept the same as
    // kEnvPrefix.
    constexpr size_t kPrefixLen = sizeof("DUVA_MCA_") - 1;
    constexpr std::string_view kSourcePrefix = "SOURCE_";
    // Position 0 is the long name and position 1 the full name throughout; values and sources use
    // the same positions, so a value can be paired with the source recorded under the same name.
    const char *names[2] = {var->mbv_long_name, var->mbv_full_name};
    const char *values[2] = {nullptr, nullptr};
    const char *sources[2] = {nullptr, nullptr};
    for (char **env = environ; nullptr != env && nullptr != *env; ++env) {
        const char *entry = *env;
        // Every parameter's registration walks the whole environment: the
        // prefix is compared in place, most entries turned away at its
        // first letters.
        if (!has_prefix(entry, std::string_view(kEnvPrefix, kPrefixLen))) {
            continue;
        }
        entry += kPrefixLen;
        // An entry such as "DUVA_MCA_SOURCE_btl_tcp_port=file:a.conf" describes where a value came
        // from. It is still offered as a value as well, because a parameter's own name could begin
        // with "SOURCE_".
        const bool source_entry = 0 == strncmp(entry, kSourcePrefix.data(), kSourcePrefix.size());
        for (size_t i = 0; i < 2; ++i) {
            if (nullptr == names[i]) {
                continue;
            }
            // A name that already has its value is not looked at again, which makes the first
            // entry win. The pointers lead into the environment itself; nothing is copied.
            if (nullptr == values[i]) {
                (void) entry_for(entry, names[i], &values[i]);
            }
            if (source_entry && nullptr == sources[i]) {
                (void) entry_for(entry + kSourcePrefix.size(), names[i], &sources[i]);
            }
        }
    }
    // The long name wins when both are set: with DUVA_MCA_duva_btl_tcp_port=1 and
    // DUVA_MCA_btl_tcp_port=2 the value is "1", and only a source recorded under the long name
    // counts.
    const size_t used = nullptr != values[0] ? 0 : 1;
    const char *value = values[used];
    const char *source = sources[used];
    if (nullptr == value) {
        return 1;
    }
    // The answer 1 rather than an error means an unusable environment value is reported and then
    // skipped, and registration carries on.
    if (original->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY) {
        duva_show_help(kHelpFile, "default-only-param-set", 1, var->mbv_full_name);
        return 1;
    }
    if (DUVA_MCA_BASE_VAR_SOURCE_OVERRIDE == original->mbv_source) {
        if (!suppress_override_warning) {
            duva_show_help(kHelpFile, "overridden-param-set", 1, var->mbv_full_name);
        }
        return 1;
    }

    // Taken before the source and the source file are changed below, so that a refused value can
    // be undone completely.
    const SourceState before = SourceState::of(original);
    original->mbv_source = DUVA_MCA_BASE_VAR_SOURCE_ENV;
    // Without a recorded source, or with one that is neither "file:..." nor "COMMAND_LINE", the
    // source stays ENV. Both words are compared without regard to case.
    if (nullptr != source) {
        if (0 == strncasecmp(source, "file:", 5)) {
            /* The parent read the value from a file; without memory to
             * record which, the value still counts as coming from a file. */
            const char *file = remember_file(source + 5);
            original->mbv_source_file = file;
            original->mbv_source = (nullptr != file && nullptr != override_param_file &&
                                    0 == strcmp(file, override_param_file))
                                       ? DUVA_MCA_BASE_VAR_SOURCE_OVERRIDE
                                       : DUVA_MCA_BASE_VAR_SOURCE_FILE;
        } else if (0 == strcasecmp(source, "COMMAND_LINE")) {
            original->mbv_source = DUVA_MCA_BASE_VAR_SOURCE_COMMAND_LINE;
        }
    }
    // This has to follow the decoding of the source above: a value passed on by the parent is
    // reported as a file or command line setting, not as an environment one.
    if (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_DEPRECATED) {
        const char *file = original->mbv_source_file;
        if (nullptr == file && nullptr != original->mbv_file_value) {
            file = original->mbv_file_value->mbvfv_file;
        }
        deprecation_message(var, original, file);
    }
    int rc = duva_mca_base_var_value_from_string(original, value);
    if (DUVA_ERR_VALUE_OUT_OF_BOUNDS == rc) {
        /* The refused value never took effect: the parameter keeps its
         * previous value and says where that came from. */
        before.restore(original);
    }
    return rc;
}

// Gives the record its own counted reference to the enumerator. A bool parameter uses the built-in
// bool enumerator whatever the caller passed.
void set_enumerator(duva_mca_base_var_t *var, duva_mca_base_var_enum_t *enumerator)
{
    if (DUVA_MCA_BASE_VAR_TYPE_BOOL == var->mbv_type) {
        enumerator = &duva_mca_base_var_enum_bool;
    }
    // Registering a live parameter again with the same enumerator must neither take a second
    // reference nor drop the one held, which could be the last.
    if (var->mbv_enumerator == enumerator) {
        return;
    }
    release_enum(var->mbv_enumerator);
    retain_enum(enumerator);
    var->mbv_enumerator = enumerator;
}

/* Finds the record already registered under full_name and checks that the
 * new registration agrees with it. Returns 0 with *existing set, 1 when
 * there is none, or a failure status. */
int find_existing(const JoinedName &joined, const char *framework, const char *component,
                  const char *variable, duva_mca_base_var_type_t type,
                  duva_mca_base_var_t **existing)
{
    // A null name means there was no memory to join it. Answering "none" sends registration on to
    // store_names, which fails with DUVA_ERR_OUT_OF_RESOURCE for the same name.
    const char *full_name = joined.c_str();
    if (nullptr == full_name) {
        return 1;
    }
    void *slot = nullptr;
    // The status, not the slot, tells whether the name is known: index 0 is stored as a null
    // pointer.
    if (DUVA_SUCCESS !=
        duva_hash_table_get_value_ptr(&name_index, full_name, joined.size(), &slot)) {
        return 1;
    }
    int vari = static_cast<int>(reinterpret_cast<intptr_t>(slot));
    auto *var = static_cast<duva_mca_base_var_t *>(duva_pointer_array_get_item(&table, vari));
    if (nullptr == var) {
        return DUVA_ERROR;
    }
    const char *group_framework = nullptr;
    const char *group_component = nullptr;
    if (var->mbv_group_index >= 0) {
        duva_mca_base_var_group_t *group = nullptr;
        if (DUVA_SUCCESS !=
            duva_mca_base_var_group_get_internal(var->mbv_group_index, &group, true)) {
            return DUVA_ERROR;
        }
        // Registering a member again brings its group back to life, even if the group had been
        // marked invalid.
        group->group_isvalid = true;
        group_framework = group->group_framework;
        group_component = group->group_component;
    }
    // Different parts can join to the same text: framework "a_b" with component "c" and framework
    // "a" with component "b_c" both give "a_b_c_x" for the variable "x". Comparing the parts keeps
    // one parameter from silently taking over another's record.
    if (!name_matches(framework, group_framework) || !name_matches(component, group_component) ||
        !name_matches(variable, var->mbv_variable_name)) {
        duva_show_help(kHelpFile, "var-name-conflict", 1, full_name, shown(framework),
                       shown(component), shown(variable), shown(group_framework),
                       shown(group_component), shown(var->mbv_variable_name));
        return DUVA_ERROR;
    }
    // The type of a record is fixed by its first registration, because the storage and the
    // enumerator are read by that type.
    if (var->mbv_type != type) {
        return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
    }
    *existing = var;
    return DUVA_SUCCESS;
}

/* The read-only segments of the file this code was loaded from (the
 * program, or the shared library). Texts there never change or go away while
 * the code runs, and the descriptions the library's own parameters are
 * registered with are among them, so a record points at such a text instead
 * of copying it. */
class ReadOnlyText
{
  public:
    // Tells whether text starts inside one of the recorded segments. The segments are looked up
    // once, on the first call, and kept for the life of the process. A false answer costs just a
    // copy of the text.
    static bool contains(const char *text)
    {
        static const ReadOnlyText own;
        const auto at = reinterpret_cast<uintptr_t>(text);
        for (size_t i = 0; i < own.count_; ++i) {
            if (at >= own.ranges_[i].begin && at < own.ranges_[i].end) {
                return true;
            }
        }
        return false;
    }

  private:
    struct Range {
        uintptr_t begin, end;
    };

    // dl_iterate_phdr calls visit for one loaded object after another until visit returns
    // something other than 0.
    ReadOnlyText() { (void) dl_iterate_phdr(visit, this); }

    // Records the read-only loaded segments of the object that holds this
    // function's own code; the walk stops there.
    static int visit(struct dl_phdr_info *info, size_t, void *data)
    {
        auto *self = static_cast<ReadOnlyText *>(data);
        // The address of this very function identifies the object: whichever object has it inside
        // a loaded segment is the one this code belongs to.
        const auto code = reinterpret_cast<uintptr_t>(&visit);
        bool ours = false;
        size_t count = 0;
        Range found[kMaxRanges] = {};
        for (size_t i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr) &ph = info->dlpi_phdr[i];
            if (PT_LOAD != ph.p_type) {
                continue;
            }
            // Program headers hold addresses relative to where the object was loaded, so the load
            // address is added to get the range in memory.
            const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
            const uintptr_t end = begin + ph.p_memsz;
            ours = ours || (code >= begin && code < end);
            // Writable segments are left out because a text there could change after registration.
            // Segments beyond kMaxRanges are not recorded, and texts in them are copied like any
            // other.
            if (0 == (ph.p_flags & PF_W) && count < kMaxRanges) {
                found[count++] = Range{begin, end};
            }
        }
        // The ranges gathered so far belong to some other object and are dropped. That object
        // could be unloaded while records still point into it.
        if (!ours) {
            return 0;
        }
        std::copy(found, found + count, self->ranges_);
        self->count_ = count;
        return 1;
    }

    static constexpr size_t kMaxRanges = 4;
    Range ranges_[kMaxRanges] = {};
    size_t count_ = 0;
};

/* The record's texts, one after the other in the record store: the long
 * name, the full name (the given one, already joined), the variable name
 * and the description, unless that is read-only text of this code's own
 * file, which the record points at. */
bool store_names(duva_mca_base_var_t *var, const char *project, const char *framework,
                 const char *component, const char *variable, const JoinedName &full,
                 const char *description)
{
    if (nullptr == full.c_str()) {
        return false;
    }
    const JoinedName long_name(project, framework, component, variable);
    if (nullptr == long_name.c_str()) {
        return false;
    }
    const size_t long_len = long_name.size();
    // The variable and description lengths include the terminating NUL, and are 0 when there is
    // nothing to copy. The two joined names get their extra byte in the sum below.
    const size_t variable_len = nullptr != variable ? strlen(variable) + 1 : 0;
    const bool borrow_description = nullptr != description && ReadOnlyText::contains(description);
    const size_t description_len =
        nullptr != description && !borrow_description ? strlen(description) + 1 : 0;
    // One block holds all the texts. With project "duva", framework "btl", component "tcp" and
    // variable "port", the long name takes 17 + 1 bytes, the full name 12 + 1 and the variable 5,
    // making 36 before the description. The copies below must follow the same order and sizes.
    char *block = records.new_text(long_len + 1 + full.size() + 1 + variable_len + description_len);
    if (nullptr == block) {
        return false;
    }
    char *at = block;
    var->mbv_long_name = at;
    memcpy(at, long_name.c_str(), long_len + 1);
    at += long_len + 1;
    var->mbv_full_name = at;
    memcpy(at, full.c_str(), full.size() + 1);
    at += full.size() + 1;
    if (nullptr != variable) {
        var->mbv_variable_name = at;
        memcpy(at, variable, variable_len);
        at += variable_len;
    }
    if (borrow_description) {
        // The cast only fits the field's type. The text may lie in read-only memory, so
        // mbv_description must not be written through.
        var->mbv_description = const_cast<char *>(description);
    } else if (nullptr != description) {
        var->mbv_description = at;
        memcpy(at, description, description_len);
    }
    return true;
}

/* Steps 4 to 6 of registration: a new record in the table. */
int create_record(const char *project, const char *framework, const char *component,
                  const char *variable, const JoinedName &full_name, const char *description,
                  duva_mca_base_var_type_t type, int bind, duva_mca_base_var_flag_t flags,
                  duva_mca_base_var_info_lvl_t info_lvl, duva_mca_base_var_scope_t scope,
                  int synonym_for, duva_mca_base_var_t **out)
{
    int group_index = duva_mca_base_var_group_register(project, framework, component, nullptr);
    // A result equal to DUVA_ERROR is let through and gives a record that belongs to no group;
    // anything below it ends the registration.
    if (group_index < DUVA_ERROR) {
        return group_index;
    }
    // A parameter restricted to its default, or with a scope below LOCAL, cannot be settable.
    // Asking for DEFAULT_ONLY and SETTABLE together is refused; with such a scope SETTABLE is
    // quietly taken away.
    if ((flags & DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY) || scope < DUVA_MCA_BASE_VAR_SCOPE_LOCAL) {
        if ((flags & DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY) &&
            (flags & DUVA_MCA_BASE_VAR_FLAG_SETTABLE)) {
            duva_show_help(kHelpFile, "invalid-flag-combination", 1,
                           "DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY",
                           "DUVA_MCA_BASE_VAR_FLAG_SETTABLE");
            return DUVA_ERROR;
        }
        flags &= ~static_cast<duva_mca_base_var_flag_t>(DUVA_MCA_BASE_VAR_FLAG_SETTABLE);
    }

    // Until the release at the end, every early return hands the record to DestructRecord. Once
    // released, the record is reached through the table and destructed in
    // duva_mca_base_var_finalize.
    std::unique_ptr<duva_mca_base_var_t, DestructRecord> var(records.new_record());
    if (!var) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    var->mbv_group_index = group_index;
    var->mbv_flags = flags;
    var->mbv_scope = scope;
    var->mbv_synonym_for = synonym_for;
    var->mbv_info_lvl = info_lvl;
    var->mbv_type = type;
    var->mbv_bind = bind;
    if (!store_names(var.get(), project, framework, component, variable, full_name, description)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // The table comes before the name index because the index stores the position the table
    // assigns.
    int vari = duva_pointer_array_add(&table, var.get());
    if (vari < 0) {
        return DUVA_ERROR;
    }
    var->mbv_index = vari;
    // The key has to be the record's stored name, not the text in full_name: the index borrows its
    // keys, and full_name goes away when registration returns.
    if (DUVA_SUCCESS !=
        duva_hash_table_set_value_ptr(&name_index, var->mbv_full_name, full_name.size(),
                                      reinterpret_cast<void *>(static_cast<intptr_t>(vari)))) {
        // The slot is emptied because the record is destructed on return and the table would
        // otherwise still lead to it.
        duva_pointer_array_set_item(&table, vari, nullptr);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    if (group_index >= 0) {
        (void) duva_mca_base_var_group_add_var(group_index, vari);
    }
    // Counted only once the record is in both the table and the index. Deregistering does not
    // lower the count, since the record stays.
    ++var_count;
    *out = var.release();
    return DUVA_SUCCESS;
}

// Binds a synonym to its original: listed once among the original's
// synonyms, it shares the original's value source.
int bind_synonym(duva_mca_base_var_t *var, duva_mca_base_var_t *original)
{
    /* A synonym registered again is listed once. */
    bool listed = false;
    for (size_t i = 0; i < index_count(&original->mbv_synonyms); ++i) {
        listed = listed || index_at(&original->mbv_synonyms, i) == var->mbv_index;
    }
    if (!listed && DUVA_SUCCESS != index_append(&original->mbv_synonyms, var->mbv_index)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // A synonym becomes valid without storage; its value is read through get_record, which leads
    // to the original. Its origin is a copy taken at this point.
    var->mbv_flags |= DUVA_MCA_BASE_VAR_FLAG_VALID;
    var->mbv_source = original->mbv_source;
    var->mbv_file_value = original->mbv_file_value;
    var->mbv_source_file = original->mbv_source_file;
    return DUVA_SUCCESS;
}

// Binds a variable to the owner's storage, starting from the owner's
// default.
int bind_storage(duva_mca_base_var_t *var, duva_mca_base_var_type_t type, void *storage)
{
    auto *st = static_cast<duva_mca_base_var_storage_t *>(storage);
    if (is_text_type(type)) {
        /* The system keeps its own copy of the owner's default, and
         * frees only texts it made itself: when a live parameter is
         * registered again, the owner may have put its own default
         * back into the storage. */
        char *copy = nullptr;
        // The copy is made before the old text is dropped, because on a second registration the
        // storage may still hold that very text. If the copy fails, the record and the storage are
        // left as they were.
        if (nullptr != st && nullptr != st->stringval &&
            nullptr == (copy = duva_strdup(st->stringval))) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        drop_owned_text(var);
        // Written after drop_owned_text, which sets stringval to null when the record was already
        // bound to this storage.
        if (nullptr != st) {
            st->stringval = copy;
        }
        var->mbv_owned_text = copy;
    }
    var->mbv_storage = st;
    var->mbv_flags |= DUVA_MCA_BASE_VAR_FLAG_VALID;
    // The origin is reset to the default on every registration, so values from files and the
    // environment are worked out afresh by the steps that follow.
    var->mbv_source = DUVA_MCA_BASE_VAR_SOURCE_DEFAULT;
    var->mbv_source_file = nullptr;
    var->mbv_file_value = nullptr;
    return DUVA_SUCCESS;
}

// The common path of ordinary parameters and synonyms: find or create the record, bind it, then
// look for a value. Returns the index or a failure status. A failure after the record was created
// leaves it in the table, where a later registration under the same name finds it again.
int register_internal(const char *project, const char *framework, const char *component,
                      const char *variable, const char *description, duva_mca_base_var_type_t type,
                      duva_mca_base_var_enum_t *enumerator, int bind,
                      duva_mca_base_var_flag_t flags, duva_mca_base_var_info_lvl_t info_lvl,
                      duva_mca_base_var_scope_t scope, int synonym_for, void *storage)
{
    if (type < DUVA_MCA_BASE_VAR_TYPE_INT || type >= DUVA_MCA_BASE_VAR_TYPE_MAX) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_mca_base_var_t *original = nullptr;
    // The original is looked up before the system is initialised on demand: without an initialised
    // system there can be no original to refer to.
    if (flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM) {
        if (synonym_for < 0) {
            return DUVA_ERR_BAD_PARAM;
        }
        if (!duva_mca_base_var_initialized ||
            nullptr == (original = static_cast<duva_mca_base_var_t *>(
                            duva_pointer_array_get_item(&table, synonym_for)))) {
            return DUVA_ERR_NOT_FOUND;
        }
    }
    if (!duva_mca_base_var_initialized) {
        int rc = duva_mca_base_var_init();
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }

    // The project is left out of the lookup key, so two projects cannot register the same
    // framework, component and variable as separate parameters.
    const JoinedName full_name(nullptr, framework, component, variable);
    duva_mca_base_var_t *var = nullptr;
    int rc = find_existing(full_name, framework, component, variable, type, &var);
    if (rc < 0) {
        return rc;
    }
    if (nullptr == var) {
        rc = create_record(project, framework, component, variable, full_name, description, type,
                           bind, flags, info_lvl, scope, synonym_for, &var);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    // From here on var carries the names and flags being registered and original holds the value;
    // for an ordinary parameter they are the same record.
    if (nullptr == original) {
        original = var;
    }

    // Enumerator and storage must both be in place before any value is applied below, because the
    // conversions write through the record.
    set_enumerator(var, enumerator);

    rc = (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM) ? bind_synonym(var, original)
                                                           : bind_storage(var, type, storage);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }

    // Overrides go first and lock the parameter. With an override of 4, an environment value of 2
    // and a file value of 3, the value becomes 4 here, and the later steps see the OVERRIDE source
    // and leave it alone.
    if (DUVA_SUCCESS == apply_file_values(var, original, &override_values)) {
        original->mbv_flags &=
            ~static_cast<duva_mca_base_var_flag_t>(DUVA_MCA_BASE_VAR_FLAG_SETTABLE);
        original->mbv_flags |= DUVA_MCA_BASE_VAR_FLAG_OVERRIDE;
        // apply_file_values has marked the origin as an ordinary file; this corrects it, and must
        // happen before the environment is tried, since the source is what makes the later steps
        // give way.
        original->mbv_source = DUVA_MCA_BASE_VAR_SOURCE_OVERRIDE;
    }

    rc = apply_environment(var, original);
    // Positive means the environment had nothing usable. Otherwise the search ends here, and a
    // value that could not be converted fails the registration instead of falling back to the
    // files.
    if (rc <= 0) {
        return DUVA_SUCCESS == rc ? var->mbv_index : rc;
    }

    // The second list is consulted only when the first has no usable entry. A failed conversion in
    // the first does not lead on to the second.
    rc = apply_file_values(var, original, &envar_file_values);
    if (DUVA_ERR_NOT_FOUND == rc) {
        rc = apply_file_values(var, original, &param_file_values);
    }
    if (DUVA_SUCCESS != rc && DUVA_ERR_NOT_FOUND != rc) {
        return rc;
    }
    return var->mbv_index;
}

} // namespace
} // namespace duva::mca_var

using namespace duva::mca_var;

extern "C" {

// Indexed by the type constants, as is duva_var_type_sizes; both must keep the order of the types
// and gain an entry when a type is added.
const char *const duva_var_type_names[] = {
    "int",    "unsigned_int", "unsigned_long",  "unsigned_long_long",
    "size_t", "string",       "version_string", "bool",
    "double"};

// The number of bytes duva_mca_base_var_set_value copies for a type. The 1 of the two text types
// is not used there, as texts go through set_string.
const size_t duva_var_type_sizes[] = {4, 4, 8, 8, 8, 1, 1, 1, 8};

bool duva_mca_base_var_initialized = false;

static void var_constructor(duva_mca_base_var_t *var) noexcept
{
    var->mbv_index = 0;
    var->mbv_group_index = 0;
    var->mbv_info_lvl = DUVA_INFO_LVL_1;
    // TYPE_MAX is not a type that can be registered, so a record that was never filled in cannot
    // pass for an int.
    var->mbv_type = DUVA_MCA_BASE_VAR_TYPE_MAX;
    var->mbv_variable_name = nullptr;
    var->mbv_full_name = nullptr;
    var->mbv_long_name = nullptr;
    // The array of synonyms starts without memory of its own, as a parameter without synonyms
    // never adds to it.
    DUVA_CONSTRUCT(&var->mbv_synonyms, duva_value_array_t);
    (void) duva_value_array_init_unallocated(&var->mbv_synonyms, sizeof(int));
    var->mbv_flags = 0;
    var->mbv_scope = DUVA_MCA_BASE_VAR_SCOPE_CONSTANT;
    var->mbv_source = DUVA_MCA_BASE_VAR_SOURCE_DEFAULT;
    var->mbv_synonym_for = 0;
    var->mbv_description = nullptr;
    var->mbv_source_file = nullptr;
    var->mbv_enumerator = nullptr;
    var->mbv_bind = 0;
    var->mbv_storage = nullptr;
    var->mbv_file_value = nullptr;
    var->mbv_owned_text = nullptr;
}

// Gives back what the record owns: its text, its reference to the enumerator and its list of
// synonyms. Dropping the text also clears the owner's variable, so it must run while mbv_storage
// is still set.
static void var_destructor(duva_mca_base_var_t *var) noexcept
{
    drop_owned_text(var);
    release_enum(var->mbv_enumerator);
    var->mbv_enumerator = nullptr;
    /* The texts belong to the record store. */
    var->mbv_variable_name = var->mbv_full_name = var->mbv_long_name = nullptr;
    var->mbv_description = nullptr;
    DUVA_DESTRUCT(&var->mbv_synonyms);
    var->mbv_type = DUVA_MCA_BASE_VAR_TYPE_MAX;
}

DUVA_CLASS_INSTANCE(duva_mca_base_var_t, duva_object_t, var_constructor, var_destructor);

// Builds the table, the name index, the three value lists and the groups. A failure undoes the
// parts already built, in each branch just those, and leaves the system uninitialised so that a
// later call can try again.
int duva_mca_base_var_init(void) noexcept
{
    if (duva_mca_base_var_initialized) {
        return DUVA_SUCCESS;
    }
    DUVA_CONSTRUCT(&table, duva_pointer_array_t);
    int rc = duva_pointer_array_init(&table, 128, 16384, 128);
    if (DUVA_SUCCESS != rc) {
        DUVA_DESTRUCT(&table);
        return rc;
    }
    DUVA_CONSTRUCT(&name_index, duva_hash_table_t);
    // Sized for a client's few hundred parameters; a server's grow it. A
    // larger start would be memory every process clears and never uses.
    rc = duva_hash_table_init(&name_index, 256);
    if (DUVA_SUCCESS == rc) {
        // The index's keys are the records' full names, kept in the record
        // store until the system closes.
        rc = duva_hash_table_borrow_keys(&name_index);
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_DESTRUCT(&name_index);
        DUVA_DESTRUCT(&table);
        return rc;
    }
    var_count = 0;
    DUVA_CONSTRUCT(&param_file_values, duva_list_t);
    DUVA_CONSTRUCT(&envar_file_values, duva_list_t);
    DUVA_CONSTRUCT(&override_values, duva_list_t);
    rc = duva_mca_base_var_group_init();
    if (DUVA_SUCCESS != rc) {
        DUVA_DESTRUCT(&param_file_values);
        DUVA_DESTRUCT(&envar_file_values);
        DUVA_DESTRUCT(&override_values);
        DUVA_DESTRUCT(&name_index);
        DUVA_DESTRUCT(&table);
        return rc;
    }
    // Set before the calls below so that a registration made from within them finds the system
    // ready and does not start the initialisation over.
    duva_mca_base_var_initialized = true;

    /* Neither a file nor an environment-list parameter that cannot be had
     * stops the system: values then come from the environment and the
     * defaults. */
    (void) duva_mca_base_var_cache_files(false);
    (void) register_env_list_params();
    return DUVA_SUCCESS;
}

// Takes the system down so that it can be initialised again. The order matters: records go before
// the table that leads to them and before the file values and file names they point at.
int duva_mca_base_var_finalize(void) noexcept
{
    if (!duva_mca_base_var_initialized) {
        return DUVA_SUCCESS;
    }
    // Deregistered records are still in the table and are destructed here too. The owners' storage
    // of live text parameters must still exist, because destructing such a record sets the owner's
    // pointer to null.
    for (int i = 0; i < table.size; ++i) {
        auto *var = static_cast<duva_mca_base_var_t *>(duva_pointer_array_get_item(&table, i));
        if (nullptr != var) {
            DUVA_DESTRUCT(var);
        }
    }
    DUVA_DESTRUCT(&table);
    release_file_values(&param_file_values);
    release_file_values(&envar_file_values);
    release_file_values(&override_values);
    free(cwd);
    cwd = nullptr;
    duva_mca_base_var_initialized = false;
    var_count = 0;
    duva_argv_free(files_read);
    files_read = nullptr;
    free(home);
    home = nullptr;
    (void) duva_mca_base_var_group_finalize();
    // The index borrows its keys from the record store and therefore goes first.
    DUVA_DESTRUCT(&name_index);
    records.clear();
    files_finalize();
    return DUVA_SUCCESS;
}

int duva_mca_base_var_register(const char *project_name, const char *framework_name,
                               const char *component_name, const char *variable_name,
                               const char *description, duva_mca_base_var_type_t type,
                               duva_mca_base_var_enum_t *enumerator, int bind,
                               duva_mca_base_var_flag_t flags,
                               duva_mca_base_var_info_lvl_t info_lvl,
                               duva_mca_base_var_scope_t scope, void *storage) noexcept
{
    // The -1 means no original; a caller that passes the SYNONYM flag here gets
    // DUVA_ERR_BAD_PARAM.
    return register_internal(project_name, framework_name, component_name, variable_name,
                             description, type, enumerator, bind, flags, info_lvl, scope, -1,
                             storage);
}

// Registers another name for an existing parameter. The new record takes type, enumerator, scope,
// level and description from the target and has no storage. Setting a value under the synonym's
// name in a file or the environment changes the target.
int duva_mca_base_var_register_synonym(int synonym_for, const char *project_name,
                                       const char *framework_name, const char *component_name,
                                       const char *synonym_name,
                                       duva_mca_base_var_syn_flag_t flags) noexcept
{
    duva_mca_base_var_t *target = nullptr;
    // A synonym of a synonym is refused, which is what lets get_record resolve in a single step.
    if (!duva_mca_base_var_initialized || DUVA_SUCCESS != get_record(synonym_for, &target, false) ||
        (target->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM)) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_mca_base_var_flag_t var_flags = DUVA_MCA_BASE_VAR_FLAG_SYNONYM;
    if (flags & DUVA_MCA_BASE_VAR_SYN_FLAG_DEPRECATED) {
        var_flags |= DUVA_MCA_BASE_VAR_FLAG_DEPRECATED;
    }
    if (flags & DUVA_MCA_BASE_VAR_SYN_FLAG_INTERNAL) {
        var_flags |= DUVA_MCA_BASE_VAR_FLAG_INTERNAL;
    }
    return register_internal(project_name, framework_name, component_name, synonym_name,
                             target->mbv_description, target->mbv_type, target->mbv_enumerator,
                             target->mbv_bind, var_flags, target->mbv_info_lvl, target->mbv_scope,
                             synonym_for, nullptr);
}

int duva_mca_base_component_var_register(const duva_mca_base_component_t *component,
                                         const char *variable_name, const char *description,
                                         duva_mca_base_var_type_t type,
                                         duva_mca_base_var_enum_t *enumerator, int bind,
                                         duva_mca_base_var_flag_t flags,
                                         duva_mca_base_var_info_lvl_t info_lvl,
                                         duva_mca_base_var_scope_t scope, void *storage) noexcept
{
    if (nullptr == component) {
        return DUVA_ERR_BAD_PARAM;
    }
    // The names come from the component, and the added flag ties the parameter's life to that of
    // its group. Otherwise this is duva_mca_base_var_register.
    return duva_mca_base_var_register(
        component->duva_mca_project_name, component->duva_mca_type_name,
        component->duva_mca_component_name, variable_name, description, type, enumerator, bind,
        flags | DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP, info_lvl, scope, storage);
}

int duva_mca_base_framework_var_register(const duva_mca_base_framework_t *framework,
                                         const char *variable_name, const char *description,
                                         duva_mca_base_var_type_t type,
                                         duva_mca_base_var_enum_t *enumerator, int bind,
                                         duva_mca_base_var_flag_t flags,
                                         duva_mca_base_var_info_lvl_t info_lvl,
                                         duva_mca_base_var_scope_t scope, void *storage) noexcept
{
    if (nullptr == framework) {
        return DUVA_ERR_BAD_PARAM;
    }
    // A framework's own parameters are registered under the component name "base", so framework
    // "btl" with variable "verbose" gives "btl_base_verbose".
    return duva_mca_base_var_register(framework->framework_project, framework->framework_name,
                                      "base", variable_name, description, type, enumerator, bind,
                                      flags | DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP,
                                      info_lvl, scope, storage);
}

// Ends a parameter's use but keeps its record, names and index, so that registering the same name
// again revives the same record. A second call for the same index answers DUVA_ERR_BAD_PARAM.
int duva_mca_base_var_deregister(int vari) noexcept
{
    duva_mca_base_var_t *var = nullptr;
    int rc = get_record(vari, &var, false);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (!(var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_VALID)) {
        return DUVA_ERR_BAD_PARAM;
    }
    var->mbv_flags &= ~static_cast<duva_mca_base_var_flag_t>(DUVA_MCA_BASE_VAR_FLAG_VALID);
    // A synonym has no text or storage to give up. It keeps its reference to the enumerator, which
    // is released when the record is destructed or given a different one.
    if (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM) {
        return DUVA_SUCCESS;
    }
    // This must come before mbv_storage is cleared, since the owner's pointer to the freed text is
    // reset through it.
    drop_owned_text(var);
    release_enum(var->mbv_enumerator);
    var->mbv_enumerator = nullptr;
    var->mbv_storage = nullptr;
    return DUVA_SUCCESS;
}

// Hands out the address of the owner's storage, not a copy, so value must point at a pointer. A
// synonym's index gives the original's value and origin. Each output may be null when it is not
// wanted.
int duva_mca_base_var_get_value(int vari, void *value, duva_mca_base_var_source_t *source,
                                const char **source_file) noexcept
{
    duva_mca_base_var_t *var = nullptr;
    int rc = get_record(vari, &var, true);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (!(var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_VALID)) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (nullptr != value) {
        *static_cast<void **>(value) = var->mbv_storage;
    }
    if (nullptr != source) {
        *source = var->mbv_source;
    }
    if (nullptr != source_file) {
        *source_file = var->mbv_source_file;
        // A value read from a list of file values has its file recorded in the list entry, not in
        // mbv_source_file.
        if (nullptr == *source_file && nullptr != var->mbv_file_value) {
            *source_file = var->mbv_file_value->mbvfv_file;
        }
    }
    return DUVA_SUCCESS;
}

// Replaces the value of a settable parameter; a synonym's index changes the original. All checks
// come before the first write, so a refused call changes neither the value nor its origin.
int duva_mca_base_var_set_value(int vari, const void *value, size_t size,
                                duva_mca_base_var_source_t source, const char *source_file) noexcept
{
    (void) size;
    duva_mca_base_var_t *var = nullptr;
    int rc = get_record(vari, &var, true);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (!(var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_VALID) || nullptr == var->mbv_storage) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (!(var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SETTABLE)) {
        return DUVA_ERR_PERM;
    }
    // For a text, null is accepted and passed to set_string; for the other types there would be
    // nothing to copy.
    if (!is_text_type(var->mbv_type) && nullptr == value) {
        return DUVA_ERR_BAD_PARAM;
    }
    int64_t number = 0;
    if (nullptr != var->mbv_enumerator && read_integer(var->mbv_type, value, &number)) {
        /* Only values the enumerator knows may be set; the value is read at
         * the parameter's own width. */
        if (number < INT32_MIN || number > INT32_MAX) {
            return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
        }
        rc = var->mbv_enumerator->string_from_value(var->mbv_enumerator, static_cast<int>(number),
                                                    nullptr);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    if (is_text_type(var->mbv_type)) {
        set_string(var, static_cast<const char *>(value));
    } else {
        // The width follows from the parameter's type, and value must point at that many bytes;
        // size plays no part.
        memcpy(var->mbv_storage, value, duva_var_type_sizes[var->mbv_type]);
    }
    var->mbv_source = source;
    if (DUVA_MCA_BASE_VAR_SOURCE_FILE == source && nullptr != source_file) {
        // The earlier list entry is cleared because duva_mca_base_var_source_text prefers it over
        // mbv_source_file and would name the old file and line.
        var->mbv_file_value = nullptr;
        var->mbv_source_file = remember_file(source_file);
    }
    return DUVA_SUCCESS;
}

// Returns the index, or a negative status when the name is unknown or the parameter has been
// deregistered. The project is ignored because the index is keyed by names without it.
int duva_mca_base_var_find(const char *project_name, const char *framework_name,
                           const char *component_name, const char *variable_name) noexcept
{
    (void) project_name;
    const JoinedName full_name(nullptr, framework_name, component_name, variable_name);
    if (nullptr == full_name.c_str()) {
        return DUVA_ERROR;
    }
    int vari = -1;
    int rc = duva_mca_base_var_find_by_name(full_name.c_str(), &vari);
    return DUVA_SUCCESS == rc ? vari : DUVA_ERR_NOT_FOUND;
}

int duva_mca_base_var_find_by_name(const char *full_name, int *vari) noexcept
{
    if (!duva_mca_base_var_initialized || nullptr == full_name) {
        return DUVA_ERR_NOT_FOUND;
    }
    void *slot = nullptr;
    int rc = duva_hash_table_get_value_ptr(&name_index, full_name, strlen(full_name), &slot);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    int index = static_cast<int>(reinterpret_cast<intptr_t>(slot));
    // The name of a deregistered parameter stays in the index, so the record itself must be
    // checked before its index is given out.
    if (nullptr == record_at(index)) {
        return DUVA_ERR_NOT_FOUND;
    }
    *vari = index;
    return DUVA_SUCCESS;
}

// Sets or clears flag bits; given a synonym's index it changes the original, since the lookup
// resolves synonyms first.
int duva_mca_base_var_set_flag(int vari, duva_mca_base_var_flag_t flag, bool set) noexcept
{
    duva_mca_base_var_t *var = nullptr;
    if (!duva_mca_base_var_initialized || DUVA_SUCCESS != get_record(vari, &var, true) ||
        (var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SYNONYM)) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (set) {
        var->mbv_flags |= flag;
    } else {
        var->mbv_flags &= ~flag;
    }
    return DUVA_SUCCESS;
}

// Unlike duva_mca_base_var_get_value, this returns a synonym's own record. For a deregistered
// parameter it fills in *var and still answers DUVA_ERR_NOT_FOUND, so a caller can look at the
// record all the same.
int duva_mca_base_var_get(int vari, const duva_mca_base_var_t **var) noexcept
{
    if (nullptr == var) {
        return DUVA_ERR_BAD_PARAM;
    }
    *var = nullptr;
    duva_mca_base_var_t *rec = nullptr;
    int rc = get_record(vari, &rec, false);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    *var = rec;
    return (rec->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_VALID) ? DUVA_SUCCESS : DUVA_ERR_NOT_FOUND;
}

// Includes deregistered parameters, as their indexes stay in use.
int duva_mca_base_var_get_count(void) noexcept
{
    return var_count;
}

// Prefixes the name for use in the environment: "btl_tcp_port" becomes "DUVA_MCA_btl_tcp_port".
// The caller frees the result, which is null when there was no memory.
int duva_mca_base_var_env_name(const char *param_name, char **env_name) noexcept
{
    if (nullptr == env_name || nullptr == param_name) {
        return DUVA_ERR_BAD_PARAM;
    }
    *env_name = format("%s%s", kEnvPrefix, param_name);
    return nullptr != *env_name ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
}

int duva_mca_base_var_generate_full_name4(const char *project, const char *framework,
                                          const char *component, const char *variable,
                                          char **full_name) noexcept
{
    if (nullptr == full_name) {
        return DUVA_ERR_BAD_PARAM;
    }
    *full_name = nullptr;
    const char *const parts[4] = {project, framework, component, variable};
    // With a capacity of 0 join_name only measures, so the null buffer is not touched; the second
    // call fills a buffer of exactly that length plus the terminator.
    const size_t len = join_name(nullptr, 0, parts);
    char *name = static_cast<char *>(duva_malloc(len + 1));
    if (nullptr == name) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    (void) join_name(name, len + 1, parts);
    *full_name = name;
    return DUVA_SUCCESS;
}

const char *duva_mca_base_var_source_name(int source) noexcept
{
    static const char *const names[] = {"default", "command line", "environment",
                                        "file",    "set",          "override"};
    // The names are indexed by the source constants and must keep their order; a source added
    // before SOURCE_MAX needs a name here, or the lookup would run past the array.
    if (source < 0 || source >= DUVA_MCA_BASE_VAR_SOURCE_MAX) {
        return "unknown(!!)";
    }
    return names[source];
}

const char *duva_mca_base_var_info_lvl_name(int info_lvl) noexcept
{
    static const char *const names[] = {"user/basic",  "user/detail",  "user/all",
                                        "tuner/basic", "tuner/detail", "tuner/all",
                                        "dev/basic",   "dev/detail",   "dev/all"};
    if (info_lvl < 0 || info_lvl >= DUVA_INFO_LVL_MAX) {
        return "unknown";
    }
    return names[info_lvl];
}

// Describes the origin of a value in a new text the caller frees, such as "file (a.conf:12)" when
// the list entry is known, "file (a.conf)" when just the name is, and otherwise the plain source
// name.
int duva_mca_base_var_source_text(const duva_mca_base_var_t *var, char **text) noexcept
{
    if (DUVA_MCA_BASE_VAR_SOURCE_FILE == var->mbv_source ||
        DUVA_MCA_BASE_VAR_SOURCE_OVERRIDE == var->mbv_source) {
        if (nullptr != var->mbv_file_value) {
            *text = format("file (%s:%d)", shown(var->mbv_file_value->mbvfv_file),
                           var->mbv_file_value->mbvfv_lineno);
        } else {
            *text = format("file (%s)", shown(var->mbv_source_file));
        }
    } else {
        *text = duva_strdup(duva_mca_base_var_source_name(var->mbv_source));
    }
    return nullptr != *text ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
}

// Reports two parameters that may not both be set. Returns 0 as long as at least one still has its
// default, DUVA_ERR_NOT_FOUND when either is not registered, and DUVA_ERR_BAD_PARAM when both were
// given a value.
int duva_mca_base_var_check_exclusive(const char *project, const char *type_a,
                                      const char *component_a, const char *param_a,
                                      const char *type_b, const char *component_b,
                                      const char *param_b) noexcept
{
    if (!duva_mca_base_var_initialized) {
        return DUVA_ERR_NOT_FOUND;
    }
    int a = duva_mca_base_var_find(project, type_a, component_a, param_a);
    int b = duva_mca_base_var_find(project, type_b, component_b, param_b);
    duva_mca_base_var_t *var_a = nullptr;
    duva_mca_base_var_t *var_b = nullptr;
    // Synonyms are resolved, so the origin compared below and the name shown are those of the
    // original.
    if (a < 0 || b < 0 || DUVA_SUCCESS != get_record(a, &var_a, true) ||
        DUVA_SUCCESS != get_record(b, &var_b, true)) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (DUVA_MCA_BASE_VAR_SOURCE_DEFAULT == var_a->mbv_source ||
        DUVA_MCA_BASE_VAR_SOURCE_DEFAULT == var_b->mbv_source) {
        return DUVA_SUCCESS;
    }
    // Both start as null so that they can be freed below even if the first description fails and
    // the second is never tried. The conflict is returned whether or not the message could be
    // shown.
    char *source_a = nullptr;
    char *source_b = nullptr;
    if (DUVA_SUCCESS == duva_mca_base_var_source_text(var_a, &source_a) &&
        DUVA_SUCCESS == duva_mca_base_var_source_text(var_b, &source_b)) {
        duva_show_help(kHelpFile, "mutually-exclusive-vars", 1, var_a->mbv_full_name, source_a,
                       var_b->mbv_full_name, source_b);
    }
    free(source_a);
    free(source_b);
    return DUVA_ERR_BAD_PARAM;
}

static void file_value_constructor(duva_mca_base_var_file_value_t *fv) noexcept
{
    fv->mbvfv_var = nullptr;
    fv->mbvfv_value = nullptr;
    fv->mbvfv_file = nullptr;
    fv->mbvfv_lineno = 0;
}

// Frees the name and the value, which belong to the entry. The file name is shared and is just
// forgotten.
static void file_value_destructor(duva_mca_base_var_file_value_t *fv) noexcept
{
    free(fv->mbvfv_var);
    free(fv->mbvfv_value);
    file_value_constructor(fv);
}

DUVA_CLASS_INSTANCE(duva_mca_base_var_file_value_t, duva_list_item_t, file_value_constructor,
                    file_value_destructor);

} // extern "C"

void duva::mca_var::release_file_values(duva_list_t *list)
{
    // The list itself is destructed along with its items, so it has to be constructed again, as
    // duva_mca_base_var_init does, before it is next used.
    duva_list_release_and_destruct(list);
}
