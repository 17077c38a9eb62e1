/*
 * Parameter enumerators: the plain, flag, boolean and verbosity kinds.
 */
#include "mca/base/mca_base_var_enum.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "mca/base/mca_base_vari.h"
#include "util/alloc_seam.h"
#include "util/argv.h"

using duva::mca_var::format;

namespace
{

// The first blanks are the ones strtol itself skips in the C locale, so a text cleaned with this
// set and a text strtol has read agree on where the word begins.
constexpr const char *kBlanks = " \t\n\v\f\r";

// Returns a pointer into text, not a copy, so the result lives as long as text does. A text of
// blanks alone gives a pointer to its terminator.
const char *skip_blanks(const char *text)
{
    // The terminator is tested first because strchr also finds the '\0' that ends kBlanks; without
    // that test the loop would run past the end of text.
    while ('\0' != *text && nullptr != strchr(kBlanks, *text)) {
        ++text;
    }
    return text;
}

/* Plain kind. */

int enum_get_count(duva_mca_base_var_enum_t *self, int *count)
{
    *count = self->enum_value_count;
    return DUVA_SUCCESS;
}

// The index-th entry of table (its value in the member value_of), once
// index is inside self's count.
template <typename Entry>
int entry_at(duva_mca_base_var_enum_t *self, const Entry *table, int Entry::*value_of, int index,
             int *value, const char **string_value)
{
    // The count is asked for through the object's own get_count and not read from the field, so
    // the bound follows whatever function the enumerator carries.
    int count = 0;
    int rc = self->get_count(self, &count);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (index < 0 || index >= count) {
        return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
    }
    // Each out is optional, so a caller can ask for the value or the text alone. The text handed
    // out is the table's own pointer and must not be freed.
    if (nullptr != value) {
        *value = table[index].*value_of;
    }
    if (nullptr != string_value) {
        *string_value = table[index].string;
    }
    return DUVA_SUCCESS;
}

int enum_get_value(duva_mca_base_var_enum_t *self, int index, int *value, const char **string_value)
{
    return entry_at(self, self->enum_values, &duva_mca_base_var_enum_value_t::value, index, value,
                    string_value);
}

// Accepts either an entry's number or its text, the text in any letter case. The first entry that
// matches wins, so table order decides between duplicates. *value is left untouched when nothing
// matches.
int enum_value_from_string(duva_mca_base_var_enum_t *self, const char *string_value, int *value)
{
    int count = 0;
    int rc = self->get_count(self, &count);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    char *end = nullptr;
    // Base 0 also takes hexadecimal and octal forms: "0x10" reads as 16 and matches an entry whose
    // value is 16. A text such as "10abc" leaves end at 'a', so it can match only as a word.
    long number = strtol(string_value, &end, 0);
    const bool is_number = '\0' == *end;
    for (int i = 0; i < count; ++i) {
        const duva_mca_base_var_enum_value_t &entry = self->enum_values[i];
        if ((is_number && number == entry.value) || 0 == strcasecmp(string_value, entry.string)) {
            *value = entry.value;
            return DUVA_SUCCESS;
        }
    }
    return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
}

int enum_string_from_value(duva_mca_base_var_enum_t *self, const int value, char **string_value)
{
    int count = 0;
    int rc = self->get_count(self, &count);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    for (int i = 0; i < count; ++i) {
        if (self->enum_values[i].value == value) {
            if (nullptr != string_value) {
                *string_value = duva_strdup(self->enum_values[i].string);
                if (nullptr == *string_value) {
                    return DUVA_ERR_OUT_OF_RESOURCE;
                }
            }
            return DUVA_SUCCESS;
        }
    }
    return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
}

// Builds the list by formatting the text so far plus one entry into a new string each round.
// Entries {1, "a"} and {2, "b"} give 1:"a", then 1:"a", 2:"b". A table without entries succeeds
// with *out NULL, which verbose_dump allows for.
int enum_dump(duva_mca_base_var_enum_t *self, char **out)
{
    if (nullptr == self) {
        return DUVA_ERROR;
    }
    *out = nullptr;
    char *text = nullptr;
    for (int i = 0; i < self->enum_value_count && nullptr != self->enum_values[i].string; ++i) {
        char *next =
            format("%s%s%d:\"%s\"", nullptr != text ? text : "", nullptr != text ? ", " : "",
                   self->enum_values[i].value, self->enum_values[i].string);
        // The old text is already copied into next, or next is NULL; freeing it before the test
        // means the failure return leaks nothing.
        free(text);
        if (nullptr == next) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        text = next;
    }
    *out = text;
    return DUVA_SUCCESS;
}

/* Boolean kind. */

int bool_get_count(duva_mca_base_var_enum_t *, int *count)
{
    *count = 2;
    return DUVA_SUCCESS;
}

int bool_get_value(duva_mca_base_var_enum_t *, int index, int *value, const char **string_value)
{
    // Static, because get_value lends the text to the caller, who may keep the pointer after this
    // call returns. The index serves as both the value and the position in this array.
    static const char *const texts[] = {"false", "true"};
    if (index < 0 || index > 1) {
        return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
    }
    if (nullptr != value) {
        *value = index;
    }
    if (nullptr != string_value) {
        *string_value = texts[index];
    }
    return DUVA_SUCCESS;
}

int bool_value_from_string(duva_mca_base_var_enum_t *, const char *string_value, int *value)
{
    // When strtol converts nothing it sets end back to the start it was given, blanks included.
    // Skipping them first lets end be compared directly with the words below, so "  yes" still
    // matches "yes".
    const char *text = skip_blanks(string_value);
    char *end = nullptr;
    // Base 10 only, unlike the plain kind. A whole number other than 0 counts as true: "7" and
    // "-1" both give 1.
    long number = strtol(text, &end, 10);
    if ('\0' == *end) {
        *value = 0 != number ? 1 : 0;
        return DUVA_SUCCESS;
    }
    for (const char *yes : {"true", "t", "enabled", "yes"}) {
        if (0 == strcmp(end, yes)) {
            *value = 1;
            return DUVA_SUCCESS;
        }
    }
    for (const char *no : {"false", "f", "disabled", "no"}) {
        if (0 == strcmp(end, no)) {
            *value = 0;
            return DUVA_SUCCESS;
        }
    }
    return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
}

// Treats each nonzero value as true, so no value is refused and the only failure is running out of
// memory.
int bool_string_from_value(duva_mca_base_var_enum_t *, const int value, char **string_value)
{
    if (nullptr != string_value) {
        *string_value = duva_strdup(0 != value ? "true" : "false");
        if (nullptr == *string_value) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    return DUVA_SUCCESS;
}

// Returns a copy of the fixed text because callers free what dump gives them, whatever the kind.
int bool_dump(duva_mca_base_var_enum_t *, char **out)
{
    *out = duva_strdup("0: f|false|disabled|no, 1: t|true|enabled|yes");
    return nullptr != *out ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
}

/* Verbosity kind. */

duva_mca_base_var_enum_value_t verbose_values[] = {{-1, "none"},  {0, "error"}, {10, "component"},
                                                   {20, "warn"},  {40, "info"}, {60, "trace"},
                                                   {80, "debug"}, {100, "max"}, {0, nullptr}};

// These limits equal the values of "none" and "max" in verbose_values; both the clamping of
// numbers and the range check on values rely on them.
constexpr int kVerboseMin = -1;
constexpr int kVerboseMax = 100;

// Numbers are clamped and words looked up. "250" becomes 100, "-7" becomes -1 and "15" stays 15
// although no word stands for it. Words must match in letter case, and an unknown one gives
// DUVA_ERR_NOT_FOUND, not the out-of-bounds code of the other kinds.
int verbose_value_from_string(duva_mca_base_var_enum_t *self, const char *string_value, int *value)
{
    const char *text = skip_blanks(string_value);
    char *end = nullptr;
    long number = strtol(text, &end, 10);
    if ('\0' == *end) {
        // Clamping happens while number is still a long, so the later cast to int cannot lose
        // anything; strtol itself saturates on overflow, which ends up at the same limits.
        if (number < 0) {
            number = kVerboseMin;
        } else if (number > kVerboseMax) {
            number = kVerboseMax;
        }
        *value = static_cast<int>(number);
        return DUVA_SUCCESS;
    }
    // The count leaves out the end marker of verbose_values, so strcmp never meets its NULL text.
    for (int i = 0; i < self->enum_value_count; ++i) {
        if (0 == strcmp(end, self->enum_values[i].string)) {
            *value = self->enum_values[i].value;
            return DUVA_SUCCESS;
        }
    }
    return DUVA_ERR_NOT_FOUND;
}

int verbose_string_from_value(duva_mca_base_var_enum_t *self, const int value, char **string_value)
{
    /* Every value the words stand for, -1 ("none") included, turns back
     * into its word; other values from 0 to 100 into their number. */
    if (value < kVerboseMin || value > kVerboseMax) {
        return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
    }
    // The range check has already run, so a caller without string_value gets a pure validity test.
    if (nullptr == string_value) {
        return DUVA_SUCCESS;
    }
    // Words come before numbers: 20 gives "warn", while 25 has no entry and falls through to the
    // text "25".
    for (int i = 0; i < self->enum_value_count; ++i) {
        if (self->enum_values[i].value == value) {
            *string_value = duva_strdup(self->enum_values[i].string);
            return nullptr != *string_value ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    *string_value = format("%d", value);
    return nullptr != *string_value ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
}

int verbose_dump(duva_mca_base_var_enum_t *self, char **out)
{
    if (nullptr == self) {
        return DUVA_ERROR;
    }
    char *values = nullptr;
    // Reuses the plain listing of the words, then adds the numeric range, so the result ends in
    // 100:"max", 0 - 100.
    int rc = enum_dump(self, &values);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    *out = format("%s, 0 - 100", nullptr != values ? values : "");
    free(values);
    return nullptr != *out ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
}

/* Flag kind. */

duva_mca_base_var_enum_value_flag_t *flags_of(duva_mca_base_var_enum_t *self)
{
    // The cast holds because super is the first member of the flag enumerator. It must be used
    // only on objects made as duva_mca_base_var_enum_flag_t; a plain enumerator has no enum_flags
    // behind it.
    return reinterpret_cast<duva_mca_base_var_enum_flag_t *>(self)->enum_flags;
}

int flag_get_value(duva_mca_base_var_enum_t *self, int index, int *value, const char **string_value)
{
    return entry_at(self, flags_of(self), &duva_mca_base_var_enum_value_flag_t::flag, index, value,
                    string_value);
}

// Turns a comma-separated list into the OR of its flags. With flags 1 "a" and 4 "c", the texts
// "a,c", "1,4" and "A,0x4" all give 5. The first bad element ends the loop, and *value is written
// only when the whole list was accepted.
int flag_value_from_string(duva_mca_base_var_enum_t *self, const char *string_value, int *value)
{
    if (nullptr == string_value) {
        return DUVA_ERR_BAD_PARAM;
    }
    // A text without elements means no flags set, the counterpart of flag_string_from_value for
    // the value 0.
    if ('\0' == *string_value) {
        *value = 0;
        return DUVA_SUCCESS;
    }
    char **elements = duva_argv_split(string_value, ',');
    if (nullptr == elements) {
        return DUVA_ERR_BAD_PARAM;
    }
    const duva_mca_base_var_enum_value_flag_t *flags = flags_of(self);
    int collected = 0;
    int rc = DUVA_SUCCESS;
    for (int e = 0; nullptr != elements[e] && DUVA_SUCCESS == rc; ++e) {
        char *end = nullptr;
        long number = strtol(elements[e], &end, 0);
        const bool is_number = '\0' == *end;
        int match = -1;
        for (int i = 0; i < self->enum_value_count; ++i) {
            // A number has to equal one entry's flag exactly; a sum of flags is not taken apart.
            // With only 1 and 2 in the table, "3" is refused while "1,2" gives 3.
            if ((is_number && number == flags[i].flag) ||
                0 == strcasecmp(elements[e], flags[i].string)) {
                match = i;
                break;
            }
        }
        if (match < 0) {
            // An unknown element and a conflicting one give different codes, so the caller can
            // tell a misspelling from a forbidden combination. The conflict test looks at the
            // flags collected from earlier elements.
            rc = DUVA_ERR_VALUE_OUT_OF_BOUNDS;
        } else if (collected & flags[match].conflicting_flag) {
            rc = DUVA_ERR_BAD_PARAM;
        } else {
            collected |= flags[match].flag;
        }
    }
    // Reached on success and failure alike, since the loop records its error in rc instead of
    // returning; the split elements are freed exactly once.
    duva_argv_free(elements);
    if (DUVA_SUCCESS == rc) {
        *value = collected;
    }
    return rc;
}

// Names the flags in table order and strikes their bits from remaining. With flags 1 "a", 2 "b"
// and 4 "c", value 5 gives "a,c"; value 9 names "a" and leaves bit 8, so it is refused.
int flag_string_from_value(duva_mca_base_var_enum_t *self, const int value, char **string_value)
{
    const duva_mca_base_var_enum_value_flag_t *flags = flags_of(self);
    int remaining = value;
    char *text = nullptr;
    int rc = DUVA_SUCCESS;
    for (int i = 0; i < self->enum_value_count && DUVA_SUCCESS == rc; ++i) {
        if (!(flags[i].flag & remaining)) {
            continue;
        }
        char *next = format("%s%s%s", nullptr != text ? text : "", nullptr != text ? "," : "",
                            flags[i].string);
        free(text);
        text = next;
        if (nullptr == text) {
            rc = DUVA_ERR_OUT_OF_RESOURCE;
        } else if (value & flags[i].conflicting_flag) {
            // Conflicts are tested against the full value, not remaining, because bits of flags
            // already named have been cleared from remaining by then.
            rc = DUVA_ERR_BAD_PARAM;
        }
        remaining &= ~flags[i].flag;
    }
    // Bits left over belong to no entry, so the value lies outside the set.
    if (DUVA_SUCCESS == rc && 0 != remaining) {
        rc = DUVA_ERR_VALUE_OUT_OF_BOUNDS;
    }
    // On success with an out pointer, ownership of text passes to the caller. The other paths,
    // including a pure validity check, fall through to the free below.
    if (DUVA_SUCCESS == rc && nullptr != string_value) {
        if (nullptr == text) {
            // No flag was named, which here means value is 0. The caller still gets a new text it
            // can free, not NULL.
            text = duva_strdup("");
            if (nullptr == text) {
                return DUVA_ERR_OUT_OF_RESOURCE;
            }
        }
        *string_value = text;
        return DUVA_SUCCESS;
    }
    free(text);
    return rc;
}

int flag_dump(duva_mca_base_var_enum_t *self, char **out)
{
    if (nullptr == self) {
        return DUVA_ERROR;
    }
    const duva_mca_base_var_enum_value_flag_t *flags = flags_of(self);
    // The listing grows from this heading by one entry a round, with flags in hexadecimal, such as
    // 0x4:"c". A failed allocation leaves text NULL, which stops the loop and becomes the error
    // return.
    char *text = duva_strdup("Comma-delimited list of: ");
    for (int i = 0; nullptr != text && i < self->enum_value_count; ++i) {
        char *next = format("%s%s0x%x:\"%s\"", text, 0 == i ? " " : ", ",
                            static_cast<unsigned>(flags[i].flag), flags[i].string);
        free(text);
        text = next;
    }
    *out = text;
    return nullptr != text ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
}

// Copies a table of enumerator entries up to its end marker (an entry whose
// text is absent), texts included. On failure *out holds the entries copied
// so far and *count their number, so the enumerator's destructor frees them.
template <typename Entry> int copy_enum_table(const Entry *src, Entry **out, int *count)
{
    int n = 0;
    while (nullptr != src[n].string) {
        ++n;
    }
    // One entry more than counted, left zeroed, so the copy ends with the same kind of marker as
    // the source.
    auto *copies = static_cast<Entry *>(duva_calloc(static_cast<size_t>(n) + 1, sizeof(Entry)));
    if (nullptr == copies) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    *out = copies;
    // The table is already attached through *out, so a failure halfway leaves it to the
    // destructor. If the third text cannot be copied, *count is 2 and just the first two texts are
    // freed.
    for (int i = 0; i < n; ++i) {
        copies[i] = src[i];
        // The struct copy brought along the caller's text pointer; it is replaced at once so that
        // the enumerator never frees a text it does not own.
        copies[i].string = duva_strdup(src[i].string);
        if (nullptr == copies[i].string) {
            *count = i;
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    *count = n;
    return DUVA_SUCCESS;
}

// The two overloads let new_enumerator reach the common fields, the name and the count, without
// knowing which kind it is building.
duva_mca_base_var_enum_t *base_of(duva_mca_base_var_enum_t *e)
{
    return e;
}

duva_mca_base_var_enum_t *base_of(duva_mca_base_var_enum_flag_t *e)
{
    return &e->super;
}

// Makes an enumerator of class cls named name (may be NULL) over a copy of
// the table values, kept in its member table. On success *enumerator holds
// the caller's reference; on failure it is NULL and nothing is kept.
template <typename Enum, typename Entry>
int new_enumerator(duva_class_t *cls, const char *name, const Entry *values, Entry *Enum::*table,
                   Enum **enumerator)
{
    // The out pointer is checked before anything else so that it can be set to NULL on each later
    // failure.
    if (nullptr == enumerator) {
        return DUVA_ERR_BAD_PARAM;
    }
    *enumerator = nullptr;
    if (nullptr == values) {
        return DUVA_ERR_BAD_PARAM;
    }
    // The reference is held here until release() below, so an early return drops the object and
    // its destructor frees whatever was filled in. cls has to be the class that belongs to Enum,
    // as the cast relies on it.
    duva::ObjRef<Enum> made(reinterpret_cast<Enum *>(duva_obj_new_(cls)));
    if (!made) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    duva_mca_base_var_enum_t *base = base_of(made.get());
    // The copy goes straight into the object, so a later failure frees it along with the object.
    // Without a name, enum_name stays NULL as the constructor left it.
    if (nullptr != name && nullptr == (base->enum_name = duva_strdup(name))) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    int rc = copy_enum_table(values, &(made.get()->*table), &base->enum_value_count);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    *enumerator = made.release();
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

// Leaves an empty enumerator that the destructor can already handle: new_enumerator may drop the
// object before it has a name or a table.
static void enum_constructor(duva_mca_base_var_enum_t *self) noexcept
{
    self->enum_is_static = false;
    self->enum_name = nullptr;
    self->get_count = enum_get_count;
    self->get_value = enum_get_value;
    self->value_from_string = enum_value_from_string;
    self->string_from_value = enum_string_from_value;
    self->dump = enum_dump;
    self->enum_value_count = 0;
    self->enum_values = nullptr;
}

static void enum_destructor(duva_mca_base_var_enum_t *self) noexcept
{
    free(self->enum_name);
    if (nullptr != self->enum_values) {
        for (int i = 0; i < self->enum_value_count; ++i) {
            // The texts are const for readers but were made by duva_strdup in copy_enum_table, so
            // the cast only gives back what the enumerator owns.
            free(const_cast<char *>(self->enum_values[i].string));
        }
        free(self->enum_values);
    }
}

DUVA_CLASS_INSTANCE(duva_mca_base_var_enum_t, duva_object_t, enum_constructor, enum_destructor);

// Sets the common fields itself because its class is declared directly under duva_object_t, not
// under the plain enumerator, so enum_constructor has no part in it. A common field added to one
// constructor belongs in both.
static void flag_constructor(duva_mca_base_var_enum_flag_t *self) noexcept
{
    duva_mca_base_var_enum_t *base = &self->super;
    base->enum_is_static = false;
    base->enum_name = nullptr;
    // The plain count function serves here too, since it reads only enum_value_count. The others
    // are the flag versions because the entries sit in enum_flags, while enum_values stays NULL.
    base->get_count = enum_get_count;
    base->get_value = flag_get_value;
    base->value_from_string = flag_value_from_string;
    base->string_from_value = flag_string_from_value;
    base->dump = flag_dump;
    base->enum_value_count = 0;
    base->enum_values = nullptr;
    self->enum_flags = nullptr;
}

// Frees the name and the flag table itself, for the same reason: the plain destructor is not in
// this class's chain.
static void flag_destructor(duva_mca_base_var_enum_flag_t *self) noexcept
{
    free(self->super.enum_name);
    if (nullptr != self->enum_flags) {
        for (int i = 0; i < self->super.enum_value_count; ++i) {
            free(const_cast<char *>(self->enum_flags[i].string));
        }
        free(self->enum_flags);
    }
}

DUVA_CLASS_INSTANCE(duva_mca_base_var_enum_flag_t, duva_object_t, flag_constructor,
                    flag_destructor);

// Initialized by position, so the order must follow the struct's fields. The count of 0 and the
// missing table are harmless because the bool_ functions carry their two values themselves and
// never read these fields.
duva_mca_base_var_enum_t duva_mca_base_var_enum_bool = {
    DUVA_OBJ_STATIC_INIT(duva_mca_base_var_enum_t),
    true,
    const_cast<char *>("boolean"),
    bool_get_count,
    bool_get_value,
    bool_value_from_string,
    bool_string_from_value,
    bool_dump,
    0,
    nullptr};

// Uses the plain count and value functions over verbose_values. The 8 is the number of words
// before the end marker and must change together with that table, since lookups and listing stop
// at it.
duva_mca_base_var_enum_t duva_mca_base_var_enum_verbose = {
    DUVA_OBJ_STATIC_INIT(duva_mca_base_var_enum_t),
    true,
    const_cast<char *>("verbosity"),
    enum_get_count,
    enum_get_value,
    verbose_value_from_string,
    verbose_string_from_value,
    verbose_dump,
    8,
    verbose_values};

// values must end with an entry whose string is NULL, as the copy finds its length that way.
// Everything is copied, so the caller may discard its array and name afterwards.
int duva_mca_base_var_enum_new(const char *name, const duva_mca_base_var_enum_value_t *values,
                               duva_mca_base_var_enum_t **enumerator) noexcept
{
    return new_enumerator(&duva_mca_base_var_enum_t_class, name, values,
                          &duva_mca_base_var_enum_t::enum_values, enumerator);
}

// Differs from the plain kind only in the class and the member that receives the copied table; the
// class's constructor then supplies the flag behaviour.
int duva_mca_base_var_enum_flag_new(const char *name,
                                    const duva_mca_base_var_enum_value_flag_t *flags,
                                    duva_mca_base_var_enum_flag_t **enumerator) noexcept
{
    return new_enumerator(&duva_mca_base_var_enum_flag_t_class, name, flags,
                          &duva_mca_base_var_enum_flag_t::enum_flags, enumerator);
}

} // extern "C"
