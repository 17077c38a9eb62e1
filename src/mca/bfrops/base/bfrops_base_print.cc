/*
 * Turns scalars and records, told apart by data type code, into text for a reader. The printers
 * share one signature, so they can be kept in tables of function pointers. The text is made by
 * fmt, which allocates it, and the caller releases it with free(). Printers of composite records
 * call the printers of their parts, then join and free those texts. The printer for a generic
 * value picks by the value's type code, first from a table of short lines made here, then from a
 * table of the types' own printers, and ends in a placeholder line. The only lasting data here are
 * constant tables.
 */
#include "mca/bfrops/base/bfrops_base_print.h"
#include "mca/bfrops/base/bfrops_base_oldwire.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/duva_strings.h"
#include "mca/bfrops/bfrops_record_hooks.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_records.h"
#include "mca/bfrops/base/bfrops_base_type_table.h"
#include "util/cxx_guard.h"
#include "util/name_fns.h"

namespace
{

// A printer called without a prefix uses one blank in its place.
const char *pfx(const char *prefix)
{
    // Only a null prefix is replaced. An empty string stays empty, which is how a caller gets a
    // line with nothing in front of it.
    return nullptr == prefix ? " " : prefix;
}

// Formats into a new text stored in *output; false (nothing stored) when
// the text cannot be made.
__attribute__((format(printf, 2, 3))) bool fmt(char **output, const char *format, ...)
{
    // The format attribute above makes the compiler check the arguments against the format string,
    // so a new field with the wrong width or a missing argument shows up as a warning at the call.
    va_list ap;
    va_start(ap, format);
    // vasprintf writes into a local first because the pointer it leaves after a failure is not to
    // be relied on. *output is assigned only once the text exists, so a failed call leaves the
    // caller's pointer as it was.
    char *text = nullptr;
    int rc = vasprintf(&text, format, ap);
    // va_end has to run on the failure path too, so it stands before the test of rc.
    va_end(ap);
    if (rc < 0) {
        return false;
    }
    *output = text;
    return true;
}

// The common tail of the simple printers: DUVA_ERR_OUT_OF_RESOURCE when the text cannot be made.
duva_status_t done(bool ok)
{
    // Callers that report DUVA_ERR_NOMEM for the same failure, such as the rank, process and query
    // printers, do not go through here and choose their status themselves.
    return ok ? DUVA_SUCCESS : DUVA_ERR_OUT_OF_RESOURCE;
}

// Passing a null pointer to %s is undefined in C, so string members that may be unset go through
// this before they reach fmt.
const char *or_null(const char *s)
{
    return nullptr == s ? "NULL" : s;
}

// Gives the word for a coordinate view, shared by the coordinate printer and by the value
// printer's coordinate line so that both use the same words. The default case covers a number
// outside the enumeration, which a record filled from elsewhere could hold.
const char *view_text(duva_coord_view_t view)
{
    switch (view) {
    case DUVA_COORD_VIEW_UNDEF:
        return "UNDEF";
    case DUVA_COORD_LOGICAL_VIEW:
        return "LOGICAL";
    case DUVA_COORD_PHYSICAL_VIEW:
        return "PHYSICAL";
    default:
        return "UNRECOGNIZED";
    }
}

// Copies the bytes instead of reading through a cast pointer, so src needs neither the alignment
// of T nor to have been declared as a T. T must be trivially copyable, and src must have at least
// sizeof(T) readable bytes; the type argument at the call therefore has to match what is stored.
template <typename T> T load(const void *src)
{
    T v;
    memcpy(&v, src, sizeof(T));
    return v;
}

// A text from malloc, freed when the holder goes: a std::string operation
// that throws does not leak it.
struct FreeText {
    // The text comes from vasprintf, so it must go back through free() and not through delete,
    // which unique_ptr would use by default.
    void operator()(char *p) const { free(p); }
};
using OwnedText = std::unique_ptr<char, FreeText>;

// Words of the set bits of `bits`, lowest bit first, joined with ":".
std::string bit_words(uint64_t bits, const char *const *words, size_t nwords)
{
    // For example, with the words {"READ", "WRITE"} the bits 3 give "READ:WRITE" and the bits 2
    // give "WRITE". A set bit at or beyond nwords, or one whose word is null, is left out without
    // a trace, and when nothing matches the result is an empty string.
    std::string out;
    for (size_t i = 0; i < nwords; ++i) {
        // The shifted one is 64 bits wide, so a table may have up to 64 words; a plain int would
        // overflow for the higher positions. A null word marks a bit that has no name and keeps
        // the later words at their own bit numbers.
        if (nullptr != words[i] && 0 != (bits & (uint64_t{1} << i))) {
            // The separator is written in front of a word only when something is already there, so
            // there is no leading or trailing ":".
            if (!out.empty()) {
                out += ':';
            }
            out += words[i];
        }
    }
    return out;
}

// "%sData type: <name>\tValue: NULL pointer", the text of a printer called
// directly without a source.
duva_status_t null_source(char **output, const char *prefix, const char *name)
{
    // A missing source counts as a printable case, so the caller gets a text and DUVA_SUCCESS; an
    // error comes back only when the text itself cannot be made.
    return done(fmt(output, "%sData type: %s\tValue: NULL pointer", pfx(prefix), name));
}

} // namespace

extern "C" {

// This printer insists on its own type code. The other scalar printers here ignore the type
// argument and go by the function that was called, so a wrong code is refused here and goes
// unnoticed there.
duva_status_t duva_bfrops_base_print_bool(char **output, const char *prefix, const void *src,
                                          duva_data_type_t type) noexcept
{
    if (DUVA_BOOL != type) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_BOOL");
    }
    return done(fmt(output, "%sData type: DUVA_BOOL\tValue: %s", pfx(prefix),
                    load<bool>(src) ? "TRUE" : "FALSE"));
}

// The value is shown in hexadecimal without a 0x in front: a byte of 255 is printed as ff. It is
// widened to unsigned first because %x expects an unsigned int.
duva_status_t duva_bfrops_base_print_byte(char **output, const char *prefix, const void *src,
                                          duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_BYTE");
    }
    return done(fmt(output, "%sData type: DUVA_BYTE\tValue: %x", pfx(prefix),
                    static_cast<unsigned>(load<uint8_t>(src))));
}

// src is the address of the first character and not the address of a char pointer. The text must
// end in a NUL, since %s reads up to it.
duva_status_t duva_bfrops_base_print_string(char **output, const char *prefix, const void *src,
                                            duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_STRING");
    }
    return done(fmt(output, "%sData type: DUVA_STRING\tValue: %s", pfx(prefix),
                    static_cast<const char *>(src)));
}

// size_t has different underlying types on different platforms, so the value is cast to the one
// type that %lu expects.
duva_status_t duva_bfrops_base_print_size(char **output, const char *prefix, const void *src,
                                          duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_SIZE");
    }
    return done(fmt(output, "%sData type: DUVA_SIZE\tValue: %lu", pfx(prefix),
                    static_cast<unsigned long>(load<size_t>(src))));
}

duva_status_t duva_bfrops_base_print_pid(char **output, const char *prefix, const void *src,
                                         duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_PID");
    }
    // The step through long keeps the sign of a negative id while widening it. An id of -1
    // therefore comes out as the largest unsigned long, which is 18446744073709551615 where long
    // has 64 bits, and not as -1.
    return done(fmt(output, "%sData type: DUVA_PID\tValue: %lu", pfx(prefix),
                    static_cast<unsigned long>(static_cast<long>(load<pid_t>(src)))));
}

// Prints with %ld after widening, while the value printer's line for the same type uses %d; the
// digits are the same in both.
duva_status_t duva_bfrops_base_print_int(char **output, const char *prefix, const void *src,
                                         duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_INT");
    }
    return done(fmt(output, "%sData type: DUVA_INT\tValue: %ld", pfx(prefix),
                    static_cast<long>(load<int>(src))));
}

duva_status_t duva_bfrops_base_print_int8(char **output, const char *prefix, const void *src,
                                          duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_INT8");
    }
    // The cast to int makes this a number: an int8_t of 65 is printed as 65 and not as the letter
    // A, and a negative one keeps its sign.
    return done(fmt(output, "%sData type: DUVA_INT8\tValue: %d", pfx(prefix),
                    static_cast<int>(load<int8_t>(src))));
}

duva_status_t duva_bfrops_base_print_int16(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_INT16");
    }
    return done(fmt(output, "%sData type: DUVA_INT16\tValue: %d", pfx(prefix),
                    static_cast<int>(load<int16_t>(src))));
}

duva_status_t duva_bfrops_base_print_int32(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_INT32");
    }
    return done(fmt(output, "%sData type: DUVA_INT32\tValue: %d", pfx(prefix),
                    static_cast<int>(load<int32_t>(src))));
}

// The cast to long matches %ld whichever type the platform uses for int64_t. Where long has 64
// bits the whole range is kept.
duva_status_t duva_bfrops_base_print_int64(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_INT64");
    }
    return done(fmt(output, "%sData type: DUVA_INT64\tValue: %ld", pfx(prefix),
                    static_cast<long>(load<int64_t>(src))));
}

duva_status_t duva_bfrops_base_print_uint(char **output, const char *prefix, const void *src,
                                          duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_UINT");
    }
    return done(fmt(output, "%sData type: DUVA_UINT\tValue: %lu", pfx(prefix),
                    static_cast<unsigned long>(load<unsigned int>(src))));
}

duva_status_t duva_bfrops_base_print_uint8(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_UINT8");
    }
    // The cast goes to unsigned, so a stored 200 is printed as 200; read as int8_t the same byte
    // would be -56.
    return done(fmt(output, "%sData type: DUVA_UINT8\tValue: %u", pfx(prefix),
                    static_cast<unsigned>(load<uint8_t>(src))));
}

duva_status_t duva_bfrops_base_print_uint16(char **output, const char *prefix, const void *src,
                                            duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_UINT16");
    }
    return done(fmt(output, "%sData type: DUVA_UINT16\tValue: %u", pfx(prefix),
                    static_cast<unsigned>(load<uint16_t>(src))));
}

duva_status_t duva_bfrops_base_print_uint32(char **output, const char *prefix, const void *src,
                                            duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_UINT32");
    }
    return done(fmt(output, "%sData type: DUVA_UINT32\tValue: %u", pfx(prefix),
                    static_cast<unsigned>(load<uint32_t>(src))));
}

// As with the signed 64-bit printer, the cast serves the format letter, since uint64_t is unsigned
// long on some platforms and unsigned long long on others.
duva_status_t duva_bfrops_base_print_uint64(char **output, const char *prefix, const void *src,
                                            duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_UINT64");
    }
    return done(fmt(output, "%sData type: DUVA_UINT64\tValue: %lu", pfx(prefix),
                    static_cast<unsigned long>(load<uint64_t>(src))));
}

duva_status_t duva_bfrops_base_print_float(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_FLOAT");
    }
    // A float passed through variable arguments becomes a double anyway; the cast spells that out.
    // %f writes six decimals, so 0.5 is printed as 0.500000.
    return done(fmt(output, "%sData type: DUVA_FLOAT\tValue: %f", pfx(prefix),
                    static_cast<double>(load<float>(src))));
}

duva_status_t duva_bfrops_base_print_double(char **output, const char *prefix, const void *src,
                                            duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_DOUBLE");
    }
    return done(fmt(output, "%sData type: DUVA_DOUBLE\tValue: %f", pfx(prefix), load<double>(src)));
}

duva_status_t duva_bfrops_base_print_timeval(char **output, const char *prefix, const void *src,
                                             duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_TIMEVAL");
    }
    auto tv = load<struct timeval>(src);
    // The microseconds are padded with zeros to six digits so that they read as a decimal
    // fraction: 5 seconds and 42 microseconds give 5.000042. Without the padding they would read
    // as 5.42.
    return done(fmt(output, "%sData type: DUVA_TIMEVAL\tValue: %ld.%06ld", pfx(prefix),
                    static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec)));
}

// Shows the time as calendar text in the local time zone, whereas the value printer's line for the
// same type shows the plain number of seconds.
duva_status_t duva_bfrops_base_print_time(char **output, const char *prefix, const void *src,
                                          duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_TIME");
    }
    auto t = load<time_t>(src);
    // ctime_r needs 26 bytes; the calendar text without its newline.
    char text[64] = "";
    // ctime_r returns null when the time cannot be expressed, for example when the year is too
    // large; text then keeps its initial empty string and the line has no value after the label.
    if (nullptr != ctime_r(&t, text)) {
        size_t n = strlen(text);
        if (n > 0) {
            // ctime_r ends its text with a newline. For "Thu Jan  1 00:00:00 1970" plus newline n
            // is 25, so position 24, the newline, becomes the terminator.
            text[n - 1] = '\0';
        }
    }
    return done(fmt(output, "%sData type: DUVA_TIME\tValue: %s", pfx(prefix), text));
}

// The text from DUVa_Error_string is only read here and is not freed.
duva_status_t duva_bfrops_base_print_status(char **output, const char *prefix, const void *src,
                                            duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_STATUS");
    }
    return done(fmt(output, "%sData type: DUVA_STATUS\tValue: %s", pfx(prefix),
                    DUVa_Error_string(load<duva_status_t>(src))));
}

// Prints the persistence as a number. The enumerations that are shown as words use print_enum
// further down instead.
duva_status_t duva_bfrops_base_print_persist(char **output, const char *prefix, const void *src,
                                             duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_PERSIST");
    }
    return done(fmt(output, "%sData type: DUVA_PERSIST\tValue: %ld", pfx(prefix),
                    static_cast<long>(load<duva_persistence_t>(src))));
}

// The value being printed is itself a type code, read from src; it has nothing to do with the type
// argument, which is ignored.
duva_status_t duva_bfrops_base_print_datatype(char **output, const char *prefix, const void *src,
                                              duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_DATA_TYPE");
    }
    return done(fmt(output, "%sData type: DUVA_DATA_TYPE\tValue: %s", pfx(prefix),
                    DUVa_Data_type_string(load<duva_data_type_t>(src))));
}

// Prints the address held in src itself and reads nothing behind it. That is why there is no null
// test here: a null pointer is just another address to show, and its spelling is left to the C
// library's %p.
duva_status_t duva_bfrops_base_print_ptr(char **output, const char *prefix, const void *src,
                                         duva_data_type_t type) noexcept
{
    return done(fmt(output, "%sData type: DUVA_POINTER\tAddress: %p", pfx(prefix), src));
}

} // extern "C"

namespace
{

// The printers of the 8-bit and 16-bit enumerations, which turn the value
// into its text with one of the enumeration-text calls.
template <typename T>
duva_status_t print_enum(char **output, const char *prefix, const void *src, const char *name,
                         const char *(*text)(T))
{
    // T has to be the type stored at src, because load copies exactly sizeof(T) bytes. The string
    // returned by text is only read, so a function that hands out allocated memory would leak
    // here. The name goes into both the normal line and the line for a null source.
    if (nullptr == src) {
        return null_source(output, prefix, name);
    }
    return done(fmt(output, "%sData type: %s\tValue: %s", pfx(prefix), name, text(load<T>(src))));
}

} // namespace

extern "C" {

// This and the enumeration printers after it differ only in the stored type, the label and the
// function that gives the word. A new enumeration needs a wrapper of this kind because templates
// cannot have C linkage.
duva_status_t duva_bfrops_base_print_scope(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    return print_enum<duva_scope_t>(output, prefix, src, "DUVA_SCOPE", DUVa_Scope_string);
}

duva_status_t duva_bfrops_base_print_range(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    return print_enum<duva_data_range_t>(output, prefix, src, "DUVA_DATA_RANGE",
                                         DUVa_Data_range_string);
}

duva_status_t duva_bfrops_base_print_cmd(char **output, const char *prefix, const void *src,
                                         duva_data_type_t type) noexcept
{
    // The command is read as a single byte, which is also the parameter type of
    // duva_command_string; the two have to stay in step.
    return print_enum<uint8_t>(output, prefix, src, "DUVA_COMMAND", duva_command_string);
}

duva_status_t duva_bfrops_base_print_info_directives(char **output, const char *prefix,
                                                     const void *src,
                                                     duva_data_type_t type) noexcept
{
    return print_enum<duva_info_directives_t>(output, prefix, src, "DUVA_INFO_DIRECTIVES",
                                              DUVa_Info_directives_string);
}

// The label here is DUVA_PROC_STATE with the state as a word, while the value printer writes
// DUVA_STATE and a number. Anything that compares the two texts has to allow for that.
duva_status_t duva_bfrops_base_print_pstate(char **output, const char *prefix, const void *src,
                                            duva_data_type_t type) noexcept
{
    return print_enum<duva_proc_state_t>(output, prefix, src, "DUVA_PROC_STATE",
                                         DUVa_Proc_state_string);
}

duva_status_t duva_bfrops_base_print_alloc_directive(char **output, const char *prefix,
                                                     const void *src,
                                                     duva_data_type_t type) noexcept
{
    return print_enum<duva_alloc_directive_t>(output, prefix, src, "DUVA_ALLOC_DIRECTIVE",
                                              DUVa_Alloc_directive_string);
}

duva_status_t duva_bfrops_base_print_iof_channel(char **output, const char *prefix, const void *src,
                                                 duva_data_type_t type) noexcept
{
    return print_enum<duva_iof_channel_t>(output, prefix, src, "DUVA_IOF_CHANNEL",
                                          DUVa_IOF_channel_string);
}

// The value printer uses this and the link state and allocation directive printers directly, so a
// change of their text also changes how values of those types are shown.
duva_status_t duva_bfrops_base_print_jobstate(char **output, const char *prefix, const void *src,
                                              duva_data_type_t type) noexcept
{
    return print_enum<duva_job_state_t>(output, prefix, src, "DUVA_JOB_STATE",
                                        DUVa_Job_state_string);
}

duva_status_t duva_bfrops_base_print_linkstate(char **output, const char *prefix, const void *src,
                                               duva_data_type_t type) noexcept
{
    return print_enum<duva_link_state_t>(output, prefix, src, "DUVA_LINK_STATE",
                                         DUVa_Link_state_string);
}

// The type is printed as a hexadecimal number, so 10 becomes 0xa. The distance printer below shows
// a device type as words instead, through DUVa_Device_type_string.
duva_status_t duva_bfrops_base_print_devtype(char **output, const char *prefix, const void *src,
                                             duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_DEVICE_TYPE");
    }
    return done(fmt(output, "%sData type: DUVA_DEVICE_TYPE\tValue: 0x%lx", pfx(prefix),
                    static_cast<unsigned long>(load<duva_device_type_t>(src))));
}

duva_status_t duva_bfrops_base_print_rank(char **output, const char *prefix, const void *src,
                                          duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_PROC_RANK");
    }
    auto rank = load<duva_rank_t>(src);
    bool ok;
    // special_rank gives a name for ranks with a reserved meaning and null for an ordinary one, so
    // an ordinary rank falls through to the number. The name is tested and used in one step and is
    // not freed.
    if (const char *name = duva::oldwire::special_rank(rank)) {
        ok = fmt(output, "%sData type: DUVA_PROC_RANK\tValue: %s", pfx(prefix), name);
    } else {
        ok = fmt(output, "%sData type: DUVA_PROC_RANK\tValue: %lu", pfx(prefix),
                 static_cast<unsigned long>(rank));
    }
    // Failure is reported as DUVA_ERR_NOMEM here and not as the DUVA_ERR_OUT_OF_RESOURCE of
    // done(), so a caller that tests for one particular code has to know both.
    return ok ? DUVA_SUCCESS : DUVA_ERR_NOMEM;
}

// src points at the characters themselves, as in the string printer, although the label in front
// of the text is Name and not Value.
duva_status_t duva_bfrops_base_print_regex(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_REGEX");
    }
    return done(fmt(output, "%sData type: DUVA_REGEX\tName: %s", pfx(prefix),
                    static_cast<const char *>(src)));
}

// src is the start of the namespace's character array, which has to be terminated by a NUL.
duva_status_t duva_bfrops_base_print_nspace(char **output, const char *prefix, const void *src,
                                            duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_PROC_NSPACE");
    }
    return done(fmt(output, "%sData type: DUVA_PROC_NSPACE\tValue: %s", pfx(prefix),
                    static_cast<const char *>(src)));
}

duva_status_t duva_bfrops_base_print_darray(char **output, const char *prefix, const void *src,
                                            duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_DATA_ARRAY");
    }
    const auto *d = static_cast<const duva_data_array_t *>(src);
    // Only the number of elements is shown. The elements and their type are not looked at, so an
    // array whose storage is unset can be printed as well.
    return done(fmt(output, "%sData type: DUVA_DATA_ARRAY\tSize: %lu", pfx(prefix),
                    static_cast<unsigned long>(d->size)));
}

duva_status_t duva_bfrops_base_print_coord(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_COORD");
    }
    const auto *c = static_cast<const duva_coord_t *>(src);
    // The view and the number of dimensions are enough for this line; the coordinate values are
    // not read. The geometry printer calls this function once for each of its coordinates.
    return done(fmt(output, "%sData type: DUVA_COORD\tView: %s\tDims: %lu", pfx(prefix),
                    view_text(c->view), static_cast<unsigned long>(c->dims)));
}

duva_status_t duva_bfrops_base_print_envar(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_ENVAR");
    }
    const auto *e = static_cast<const duva_envar_t *>(src);
    // A NUL separator is replaced by a blank because %c would write the NUL into the text, and a
    // reader would see the line end there. Name and value may be null and are then shown as NULL.
    return done(fmt(output, "%sData type: DUVA_ENVAR\tName: %s\tValue: %s\tSeparator: %c",
                    pfx(prefix), or_null(e->envar), or_null(e->value),
                    '\0' == e->separator ? ' ' : e->separator));
}

duva_status_t duva_bfrops_base_print_regattr(char **output, const char *prefix, const void *src,
                                             duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_REGATTR");
    }
    const auto *r = static_cast<const duva_regattr_t *>(src);
    // The name is a pointer and is tested for null, but string is used as an array inside the
    // record, so its unset form is an empty first character. Both end up as NULL in the line.
    return done(fmt(output, "%sData type: DUVA_REGATTR\tName: %s\tString: %s", pfx(prefix),
                    or_null(r->name), '\0' == r->string[0] ? "NULL" : r->string));
}

duva_status_t duva_bfrops_base_print_devdist(char **output, const char *prefix, const void *src,
                                             duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_DEVICE_DIST");
    }
    const auto *d = static_cast<const duva_device_distance_t *>(src);
    // The two distances are widened to unsigned for %u. The identifier and the OS name may be
    // unset and are then shown as NULL.
    return done(fmt(output,
                    "%sData type: DUVA_DEVICE_DIST\tValue: UUID: %s OSName: %s Type: %s Min: %u "
                    "Max: %u",
                    pfx(prefix), or_null(d->uuid), or_null(d->osname),
                    DUVa_Device_type_string(d->type), static_cast<unsigned>(d->mindist),
                    static_cast<unsigned>(d->maxdist)));
}

duva_status_t duva_bfrops_base_print_endpoint(char **output, const char *prefix, const void *src,
                                              duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_ENDPOINT");
    }
    const auto *e = static_cast<const duva_endpoint_t *>(src);
    // The endpoint's own bytes are opaque to this printer, so only their number is shown, after
    // the identifier and the OS name.
    return done(fmt(output, "%sData type: DUVA_ENDPOINT\tValue: %s(%s) #bytes: %lu", pfx(prefix),
                    or_null(e->uuid), or_null(e->osname),
                    static_cast<unsigned long>(e->endpt.size)));
}

duva_status_t duva_bfrops_base_print_bo(char **output, const char *prefix, const void *src,
                                        duva_data_type_t type) noexcept
{
    // Both byte object types share one record layout, so the type argument matters here only for
    // the label. Any code other than the compressed one gets the plain label.
    const char *name =
        DUVA_COMPRESSED_BYTE_OBJECT == type ? "DUVA_COMPRESSED_BYTE_OBJECT" : "DUVA_BYTE_OBJECT";
    if (nullptr == src) {
        return null_source(output, prefix, name);
    }
    const auto *bo = static_cast<const duva_byte_object_t *>(src);
    // The size is shown and the bytes are not read. For a compressed object this is the size
    // recorded in the record, with no attempt to unpack the contents.
    return done(
        fmt(output, "%sData type: %s\tSize: %ld", pfx(prefix), name, static_cast<long>(bo->size)));
}

// The line has its own short form without "Data type:". With an empty prefix, namespace "job" and
// rank 3 it is "PROC: job:3". The printers for process info and published data put this text into
// their own.
duva_status_t duva_bfrops_base_print_proc(char **output, const char *prefix, const void *src,
                                          duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_PROC");
    }
    const auto *p = static_cast<const duva_proc_t *>(src);
    bool ok;
    // Reserved ranks are shown by name, as in the rank printer. The value printer's line for a
    // process shows the rank as a number in every case.
    if (const char *name = duva::oldwire::special_rank(p->rank)) {
        ok = fmt(output, "%sPROC: %s:%s", pfx(prefix), p->nspace, name);
    } else {
        ok = fmt(output, "%sPROC: %s:%lu", pfx(prefix), p->nspace,
                 static_cast<unsigned long>(p->rank));
    }
    return ok ? DUVA_SUCCESS : DUVA_ERR_NOMEM;
}

// Buffers, applications and key/value objects have no text form: success,
// and the output is left as it was.
duva_status_t duva_bfrops_base_print_buf(char **output, const char *prefix, const void *src,
                                         duva_data_type_t type) noexcept
{
    // Since *output is not written, a caller that goes on to print or free it must set it to
    // nullptr before the call. The same holds for the application and key/value printers below.
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_print_app(char **output, const char *prefix, const void *src,
                                         duva_data_type_t type) noexcept
{
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_print_kval(char **output, const char *prefix, const void *src,
                                          duva_data_type_t type) noexcept
{
    return DUVA_SUCCESS;
}

// The module that registered the rows (the topology module) gives cpusets
// and topologies their text; a record it did not make (or one without a
// bitmap or topology) has none.
static char *hooked_text(duva_data_type_t type, const void *src) noexcept
{
    // The lookup goes by type code, and null means no hooks are registered for it. A null return
    // from this function thus covers both a missing module and a record without text, and the
    // callers do not tell them apart.
    const duva_bfrops_record_hooks_t *hooks = duva_bfrops_base_record_hooks(type);
    return (nullptr == hooks) ? nullptr : hooks->print(src);
}

duva_status_t duva_bfrops_base_print_cpuset(char **output, const char *prefix, const void *src,
                                            duva_data_type_t type) noexcept
{
    // The hook's text is released with free(), so a module has to allocate it with malloc or a
    // function built on it. The holder frees it after fmt has copied it into the new line, on the
    // failure path as well.
    std::unique_ptr<char, decltype(&free)> text(hooked_text(DUVA_PROC_CPUSET, src), &free);
    if (!text) {
        // Having no text for the record is kept apart from running out of memory when the printer
        // is called directly. Through value_via the difference is lost, since any failure becomes
        // DUVA_ERR_OUT_OF_RESOURCE there.
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return done(fmt(output, "%sData type: DUVA_CPUSET\tValue: %s", pfx(prefix), text.get()));
}

duva_status_t duva_bfrops_base_print_topology(char **output, const char *prefix, const void *src,
                                              duva_data_type_t type) noexcept
{
    // Uses the hooks registered for topologies, which are looked up separately from those for
    // cpusets; either one may be missing without the other.
    std::unique_ptr<char, decltype(&free)> text(hooked_text(DUVA_TOPO, src), &free);
    if (!text) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return done(fmt(output, "%sData type: DUVA_TOPO\tValue: %s", pfx(prefix), text.get()));
}

duva_status_t duva_bfrops_base_print_locality(char **output, const char *prefix, const void *src,
                                              duva_data_type_t type) noexcept
{
    /* Its texts are built in std::string: running out of memory there is
     * DUVA_ERR_OUT_OF_RESOURCE, like everywhere else. */
    return duva::cxx_guard([&]() -> duva_status_t {
        if (nullptr == src) {
            return null_source(output, prefix, "DUVA_LOCALITY");
        }
        auto bits = load<duva_locality_t>(src);
        // The position in this table is the bit number, so the null entries must stay: they keep
        // "NODE" at index 14, which is bit 0x4000. For example, 0x0003 gives "HWTHREAD:CORE" and
        // 0x4001 gives "HWTHREAD:NODE".
        static const char *const kWords[] = {"HWTHREAD", "CORE",  "L1",    "L2",    "L3",
                                             "PACKAGE",  "NUMA",  nullptr, nullptr, nullptr,
                                             nullptr,    nullptr, nullptr, nullptr, "NODE"};
        std::string text;
        // These two are compared as whole values before the bits are looked at. The table ends at
        // index 14, so 0x8000 has no word there, and zero has no bits; both would otherwise give
        // an empty text.
        if (0x8000 == bits) {
            text = "NONLOCAL";
        } else if (0 == bits) {
            text = "UNKNOWN";
        } else {
            text = bit_words(bits, kWords, sizeof(kWords) / sizeof(kWords[0]));
        }
        return done(
            fmt(output, "%sData type: DUVA_LOCALITY\tValue: %s", pfx(prefix), text.c_str()));
    });
}

duva_status_t duva_bfrops_base_print_stor_medium(char **output, const char *prefix, const void *src,
                                                 duva_data_type_t type) noexcept
{
    /* Its texts are built in std::string: running out of memory there is
     * DUVA_ERR_OUT_OF_RESOURCE, like everywhere else. */
    return duva::cxx_guard([&]() -> duva_status_t {
        if (nullptr == src) {
            return null_source(output, prefix, "DUVA_STOR_MEDIUM");
        }
        auto bits = load<duva_storage_medium_t>(src);
        static const char *const kWords[] = {nullptr, "TAPE", "HDD", "SSD", "NVME", "PMEM", "RAM"};
        // Bit 0 overrides the rest: a value of 1 or 3 is UNKNOWN, whatever else is set. Its table
        // entry is null because bit_words is not called for it. Without bit 0, a value of 6 has
        // bits 1 and 2 and gives "TAPE:HDD".
        std::string text = 0 != (bits & 1) ? "UNKNOWN" : bit_words(bits, kWords, 7);
        return done(
            fmt(output, "%sData type: DUVA_STOR_MEDIUM\tValue: %s", pfx(prefix), text.c_str()));
    });
}

duva_status_t duva_bfrops_base_print_stor_access(char **output, const char *prefix, const void *src,
                                                 duva_data_type_t type) noexcept
{
    /* Its texts are built in std::string: running out of memory there is
     * DUVA_ERR_OUT_OF_RESOURCE, like everywhere else. */
    return duva::cxx_guard([&]() -> duva_status_t {
        if (nullptr == src) {
            return null_source(output, prefix, "DUVA_STOR_ACCESS");
        }
        static const char *const kWords[] = {"NODE", "SESSION", "JOB", "RACK", "CLUSTER", "REMOTE"};
        // The 6 is the number of words above and has to grow with the table, or a new word is
        // never reached. A value of 5 has bits 0 and 2 and gives "NODE:JOB"; zero gives an empty
        // text after the label.
        std::string text = bit_words(load<duva_storage_accessibility_t>(src), kWords, 6);
        return done(
            fmt(output, "%sData type: DUVA_STOR_ACCESS\tValue: %s", pfx(prefix), text.c_str()));
    });
}

duva_status_t duva_bfrops_base_print_stor_persist(char **output, const char *prefix,
                                                  const void *src, duva_data_type_t type) noexcept
{
    /* Its texts are built in std::string: running out of memory there is
     * DUVA_ERR_OUT_OF_RESOURCE, like everywhere else. */
    return duva::cxx_guard([&]() -> duva_status_t {
        if (nullptr == src) {
            return null_source(output, prefix, "DUVA_STOR_PERSIST");
        }
        static const char *const kWords[] = {"TEMPORARY", "NODE",    "SESSION", "JOB",
                                             "SCRATCH",   "PROJECT", "ARCHIVE"};
        // Here too the last argument is the length of the table. A value of 9 has bits 0 and 3 set
        // and gives "TEMPORARY:JOB".
        std::string text = bit_words(load<duva_storage_persistence_t>(src), kWords, 7);
        return done(
            fmt(output, "%sData type: DUVA_STOR_PERSIST\tValue: %s", pfx(prefix), text.c_str()));
    });
}

duva_status_t duva_bfrops_base_print_stor_access_type(char **output, const char *prefix,
                                                      const void *src,
                                                      duva_data_type_t type) noexcept
{
    /* Its texts are built in std::string: running out of memory there is
     * DUVA_ERR_OUT_OF_RESOURCE, like everywhere else. */
    return duva::cxx_guard([&]() -> duva_status_t {
        if (nullptr == src) {
            return null_source(output, prefix, "DUVA_STOR_ACCESS_TYPE");
        }
        static const char *const kWords[] = {"READ", "WRITE"};
        // A value of 3 gives "READ:WRITE". The words follow the bit order, so the text is the same
        // however the flags were combined.
        std::string text = bit_words(load<duva_storage_access_type_t>(src), kWords, 2);
        return done(fmt(output, "%sData type: DUVA_STOR_ACCESS_TYPE\tValue: %s", pfx(prefix),
                        text.c_str()));
    });
}

// Builds several lines: one for the fabric and the device, then one for each coordinate, indented
// by a tab. The pieces are gathered in a std::string and copied into a malloc text at the end,
// since the caller frees the result with free().
duva_status_t duva_bfrops_base_print_geometry(char **output, const char *prefix, const void *src,
                                              duva_data_type_t type) noexcept
{
    /* Its texts are built in std::string: running out of memory there is
     * DUVA_ERR_OUT_OF_RESOURCE, like everywhere else. */
    return duva::cxx_guard([&]() -> duva_status_t {
        if (nullptr == src) {
            return null_source(output, prefix, "DUVA_GEOMETRY");
        }
        const auto *g = static_cast<const duva_geometry_t *>(src);
        // The coordinates' prefix is the caller's prefix plus a tab. It is made before anything is
        // allocated with malloc, so an exception here has nothing to leak.
        std::string second = std::string(pfx(prefix)) + "\t";
        char *line = nullptr;
        if (!fmt(&line, "%sData type: DUVA_GEOMETRY\tValue: Fabric: %lu UUID: %s OSName: %s",
                 pfx(prefix), static_cast<unsigned long>(g->fabric), or_null(g->uuid),
                 or_null(g->osname))) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        // The raw text is handed to its holder before the std::string below copies it, because
        // that copy may throw.
        OwnedText first(line);
        std::string text = first.get();
        // A record may claim coordinates without having the array, so the pointer is tested along
        // with the index. With no coordinates the text is the first line alone.
        for (size_t i = 0; nullptr != g->coordinates && i < g->ncoords; ++i) {
            char *coord = nullptr;
            duva_status_t rc = duva_bfrops_base_print_coord(&coord, second.c_str(),
                                                            &g->coordinates[i], DUVA_COORD);
            // The holder takes the text before rc is tested, so the early return and a throw from
            // the appends below both free it. After a failed print the pointer is still null,
            // which the holder accepts.
            OwnedText held(coord);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            // The newline goes in front of each coordinate, so the finished text does not end in
            // one.
            text += '\n';
            text += held.get();
        }
        // The text is passed as an argument to "%s" and not as the format, because names in it may
        // contain percent signs.
        return done(fmt(output, "%s", text.c_str()));
    });
}

// Declared ahead because the info and published data printers call it, while its definition needs
// the tables further down, which in turn name printers defined in between.
duva_status_t duva_bfrops_base_print_value(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept;

// Makes a text of three parts, the key, the directives and the value, each on its own line behind
// the caller's prefix. If a part cannot be made the whole call fails and *output is left alone;
// the published data printer is more lenient.
duva_status_t duva_bfrops_base_print_info(char **output, const char *prefix, const void *src,
                                          duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_INFO");
    }
    const auto *info = static_cast<const duva_info_t *>(src);
    char *value = nullptr;
    // The null prefix makes the inner text start with one blank; the caller's prefix and a tab are
    // added when the parts are joined.
    duva_status_t rc = duva_bfrops_base_print_value(&value, nullptr, &info->value, DUVA_VALUE);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    char *directives = nullptr;
    if (!fmt(&directives, "%sData type: DUVA_INFO_DIRECTIVES\tValue: %s", " ",
             DUVa_Info_directives_string(info->flags))) {
        // From here on the value text is owned by this function and held by a plain pointer, so
        // each way out has to free it by hand.
        free(value);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    const char *p = pfx(prefix);
    // With an empty prefix and the key "a" the first line is "KEY: a", and the next two begin with
    // a tab. The prefix is repeated after each newline so that every line carries it.
    bool ok = fmt(output, "%sKEY: %s\n%s\t%s\n%s\t%s", p, info->key, p, directives, p, value);
    // fmt has copied the two parts into the new text, or failed, so they can be freed before ok is
    // looked at.
    free(directives);
    free(value);
    return done(ok);
}

// Puts process, key and value on one line. A part that cannot be printed does not stop the call:
// it appears as NULL, and only a failure to make the final text is returned.
duva_status_t duva_bfrops_base_print_pdata(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_PDATA");
    }
    const auto *pd = static_cast<const duva_pdata_t *>(src);
    char *proc = nullptr;
    char *value = nullptr;
    if (DUVA_SUCCESS != duva_bfrops_base_print_proc(&proc, nullptr, &pd->proc, DUVA_PROC)) {
        // Keeping the pointer null after a failure serves two uses below: or_null turns it into
        // the word NULL, and free() accepts it.
        proc = nullptr;
    }
    if (DUVA_SUCCESS != duva_bfrops_base_print_value(&value, nullptr, &pd->value, DUVA_VALUE)) {
        value = nullptr;
    }
    bool ok =
        fmt(output, "%s  %s  KEY: %s %s", pfx(prefix), or_null(proc), pd->key, or_null(value));
    free(proc);
    free(value);
    return done(ok);
}

duva_status_t duva_bfrops_base_print_pinfo(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    /* Its texts are built in std::string: running out of memory there is
     * DUVA_ERR_OUT_OF_RESOURCE, like everywhere else. */
    return duva::cxx_guard([&]() -> duva_status_t {
        if (nullptr == src) {
            return null_source(output, prefix, "DUVA_PROC_INFO");
        }
        const auto *pi = static_cast<const duva_proc_info_t *>(src);
        std::string second = std::string(pfx(prefix)) + "\t";
        char *proc = nullptr;
        // The process line gets the deeper prefix, so it is already indented when it is placed
        // under the heading.
        duva_status_t rc = duva_bfrops_base_print_proc(&proc, second.c_str(), &pi->proc, DUVA_PROC);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        // The process text is held by a plain pointer, so nothing that can throw may be put
        // between here and its free() below. The std::string for the prefix was built earlier for
        // that reason to hold.
        bool ok = fmt(
            output,
            "%sData type: DUVA_PROC_INFO\tValue:\n%s\n%sHostname: %s\tExecutable: %s\n%sPid: "
            "%lu\tExit code: %d\tState: %s",
            pfx(prefix), proc, second.c_str(), or_null(pi->hostname), or_null(pi->executable_name),
            second.c_str(), static_cast<unsigned long>(static_cast<long>(pi->pid)), pi->exit_code,
            DUVa_Proc_state_string(pi->state));
        free(proc);
        // Lack of memory for the final text gives DUVA_ERR_NOMEM, while an exception from the
        // std::string work is handled by the guard, which reports DUVA_ERR_OUT_OF_RESOURCE.
        return ok ? DUVA_SUCCESS : DUVA_ERR_NOMEM;
    });
}

duva_status_t duva_bfrops_base_print_query(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    /* Its texts are built in std::string: running out of memory there is
     * DUVA_ERR_OUT_OF_RESOURCE, like everywhere else. */
    return duva::cxx_guard([&]() -> duva_status_t {
        if (nullptr == src) {
            return null_source(output, prefix, "DUVA_QUERY");
        }
        const auto *q = static_cast<const duva_query_t *>(src);
        std::string second = std::string(pfx(prefix)) + "\t";
        std::string text = std::string(pfx(prefix)) + "Data type: DUVA_QUERY\tValue:";
        // The keys are an array of strings ended by a null pointer. Both the array and its first
        // entry may be null, and then the heading is followed by no key lines.
        for (char **k = q->keys; nullptr != k && nullptr != *k; ++k) {
            text += "\n" + second + "Key: " + *k;
        }
        // Unlike the keys, the qualifiers are counted by nqual and have no end marker. A null
        // array is skipped whatever the count says.
        for (size_t i = 0; nullptr != q->qualifiers && i < q->nqual; ++i) {
            char *qual = nullptr;
            duva_status_t rc =
                duva_bfrops_base_print_info(&qual, second.c_str(), &q->qualifiers[i], DUVA_INFO);
            // Ownership is taken before the status test and before the appends, as in the geometry
            // printer, so no path out of the loop leaks the qualifier's text.
            OwnedText held(qual);
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            // A qualifier's text has several lines of its own. They all start with the deeper
            // prefix, because the info printer repeats the prefix it was given after each newline.
            text += '\n';
            text += held.get();
        }
        return fmt(output, "%s", text.c_str()) ? DUVA_SUCCESS : DUVA_ERR_NOMEM;
    });
}

} // extern "C"

namespace
{

// The value printer's line for a type whose own printer makes it: that
// printer's text with the value's prefix, any failure counting as DUVA_ERR_OUT_OF_RESOURCE.
duva_status_t
value_via(duva_status_t (*printer)(char **, const char *, const void *, duva_data_type_t),
          char **output, const char *prefix, const void *member, duva_data_type_t type)
{
    char *text = nullptr;
    // The test for null catches a printer that returns success without storing a text, as the
    // buffer printer does. *output is written only after both tests, so the caller does not
    // receive a success with nothing to print.
    if (DUVA_SUCCESS != printer(&text, prefix, member, type) || nullptr == text) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    *output = text;
    return DUVA_SUCCESS;
}

using ValueData = decltype(duva_value_t::data);
using ValueLine = bool (*)(char **output, const char *p, const ValueData &d);
using Printer = duva_status_t (*)(char **, const char *, const void *, duva_data_type_t);

// This is a macro and not a constant because the rows below join it to the neighbouring literals
// at compile time: "%s" VALUE_HDR " DUVA_UNDEF" becomes "%sDUVA_VALUE: Data type: DUVA_UNDEF". It
// must stay a string literal without a percent sign.
#define VALUE_HDR "DUVA_VALUE: Data type:"

// clang-format off
/* The value printer's own line for each type that has one. */
struct TypeLine {
    // The code that selects the row. The line function trusts it to say which member of the union
    // is set, so a row must read the member that belongs to its type.
    duva_data_type_t type;
    // A plain function pointer, which a lambda converts to only if it captures nothing; that also
    // lets the whole table be a compile-time constant.
    ValueLine line;
};
// The order of the rows does not decide which line is printed, since each row is found by its type
// code. The prefix passed to a line has already been through pfx, so the rows do not test it for
// null.
constexpr TypeLine kValueLineRows[] = {
    {DUVA_UNDEF, [](char **o, const char *p, const ValueData &) {
         // An undefined value has no member to read, so the union is left unnamed and the line
         // ends after the type.
         return fmt(o, "%s" VALUE_HDR " DUVA_UNDEF", p); }},
    {DUVA_BYTE, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_BYTE\tValue: %x", p, static_cast<unsigned>(d.byte)); }},
    {DUVA_STRING, [](char **o, const char *p, const ValueData &d) {
         // The union holds a pointer to the string here, which may be null; the string printer
         // above is given the characters directly and handles null as a missing source.
         return fmt(o, "%s" VALUE_HDR " DUVA_STRING\tValue: %s", p, or_null(d.string)); }},
    {DUVA_SIZE, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_SIZE\tValue: %lu", p, static_cast<unsigned long>(d.size)); }},
    {DUVA_PID, [](char **o, const char *p, const ValueData &d) {
         // Same widening through long as in the printer for process ids, so both show a negative
         // id in the same way.
         return fmt(o, "%s" VALUE_HDR " DUVA_PID\tValue: %lu", p,
                    static_cast<unsigned long>(static_cast<long>(d.pid))); }},
    {DUVA_INT, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_INT\tValue: %d", p, d.integer); }},
    {DUVA_INT8, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_INT8\tValue: %d", p, static_cast<int>(d.int8)); }},
    {DUVA_INT16, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_INT16\tValue: %d", p, static_cast<int>(d.int16)); }},
    {DUVA_INT32, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_INT32\tValue: %d", p, static_cast<int>(d.int32)); }},
    {DUVA_INT64, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_INT64\tValue: %ld", p, static_cast<long>(d.int64)); }},
    {DUVA_UINT, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_UINT\tValue: %u", p, d.uint); }},
    {DUVA_UINT8, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_UINT8\tValue: %u", p, static_cast<unsigned>(d.uint8)); }},
    {DUVA_UINT16, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_UINT16\tValue: %u", p, static_cast<unsigned>(d.uint16)); }},
    {DUVA_UINT32, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_UINT32\tValue: %u", p, static_cast<unsigned>(d.uint32)); }},
    {DUVA_UINT64, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_UINT64\tValue: %lu", p, static_cast<unsigned long>(d.uint64)); }},
    {DUVA_FLOAT, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_FLOAT\tValue: %f", p, static_cast<double>(d.fval)); }},
    {DUVA_DOUBLE, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_DOUBLE\tValue: %f", p, d.dval); }},
    {DUVA_TIMEVAL, [](char **o, const char *p, const ValueData &d) {
         // The microseconds need the six-digit zero padding here as well, or the fraction would be
         // misread.
         return fmt(o, "%s" VALUE_HDR " DUVA_TIMEVAL\tValue: %ld.%06ld", p,
                    static_cast<long>(d.tv.tv_sec), static_cast<long>(d.tv.tv_usec)); }},
    {DUVA_TIME, [](char **o, const char *p, const ValueData &d) {
         // The time is shown as plain seconds, so this line depends neither on the time zone nor
         // on ctime_r.
         return fmt(o, "%s" VALUE_HDR " DUVA_TIME\tValue: %ld", p, static_cast<long>(d.time)); }},
    {DUVA_STATUS, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_STATUS\tValue: %s", p, DUVa_Error_string(d.status)); }},
    {DUVA_PROC, [](char **o, const char *p, const ValueData &d) {
         // The process is held behind a pointer, so an unset one is shown as NULL before anything
         // is read through it. The rank is printed as a number even when it is one of the reserved
         // ranks.
         return (nullptr == d.proc)
                    ? fmt(o, "%s" VALUE_HDR " DUVA_PROC\tNULL", p)
                    : fmt(o, "%s" VALUE_HDR " DUVA_PROC\t%s:%lu", p, d.proc->nspace,
                          static_cast<unsigned long>(d.proc->rank)); }},
    {DUVA_BYTE_OBJECT, [](char **o, const char *p, const ValueData &d) {
         // The label is BYTE_OBJECT, without the DUVA_ that the byte object printer puts in front.
         // Only the size is read, so the object's data may be unset.
         return fmt(o, "%s" VALUE_HDR " BYTE_OBJECT\tSIZE: %ld", p, static_cast<long>(d.bo.size)); }},
    {DUVA_PERSIST, [](char **o, const char *p, const ValueData &d) {
         // This row and the ones for scope, range and process state print the number and not the
         // word that the types' own printers may give.
         return fmt(o, "%s" VALUE_HDR " DUVA_PERSIST\tValue: %d", p, static_cast<int>(d.persist)); }},
    {DUVA_SCOPE, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_SCOPE\tValue: %d", p, static_cast<int>(d.scope)); }},
    {DUVA_DATA_RANGE, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_DATA_RANGE\tValue: %d", p, static_cast<int>(d.range)); }},
    {DUVA_PROC_STATE, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_STATE\tValue: %d", p, static_cast<int>(d.state)); }},
    {DUVA_PROC_INFO, [](char **o, const char *p, const ValueData &d) {
         // Only the process's namespace and rank are taken from the record; the host, executable
         // and state appear only when the process info printer is called itself.
         return (nullptr == d.pinfo)
                    ? fmt(o, "%s" VALUE_HDR " DUVA_PROC_INFO\tValue: NULL", p)
                    : fmt(o, "%s" VALUE_HDR " DUVA_PROC_INFO\tValue: %s:%lu", p, d.pinfo->proc.nspace,
                          static_cast<unsigned long>(d.pinfo->proc.rank)); }},
    {DUVA_DATA_ARRAY, [](char **o, const char *p, const ValueData &d) {
         // A missing array is shown as size 0, so this line does not tell it apart from an array
         // that is there and empty.
         return fmt(o, "%s" VALUE_HDR " DATA_ARRAY\tARRAY SIZE: %ld", p,
                    static_cast<long>(nullptr == d.darray ? 0 : d.darray->size)); }},
    {DUVA_ENVAR, [](char **o, const char *p, const ValueData &d) {
         return fmt(o, "%s" VALUE_HDR " DUVA_ENVAR\tName: %s\tValue: %s\tSeparator: %c", p,
                    or_null(d.envar.envar), or_null(d.envar.value), d.envar.separator); }},
    {DUVA_COORD, [](char **o, const char *p, const ValueData &d) {
         // Gives the same view and dimension count as the coordinate printer, with the extra case
         // of an unset pointer, which has to be caught before the view is read.
         return (nullptr == d.coord)
                    ? fmt(o, "%s" VALUE_HDR " DUVA_COORD\tValue: NULL", p)
                    : fmt(o, "%s" VALUE_HDR " DUVA_COORD\tView: %s\tDims: %lu", p,
                          view_text(d.coord->view), static_cast<unsigned long>(d.coord->dims)); }},
    {DUVA_REGATTR, [](char **o, const char *p, const ValueData &d) {
         // The pointer to the record, its name and its string each have their own unset form:
         // null, null and an empty first character. All three are shown as NULL.
         return (nullptr == d.regattr)
                    ? fmt(o, "%s" VALUE_HDR " DUVA_REGATTR\tValue: NULL", p)
                    : fmt(o, "%s" VALUE_HDR " DUVA_REGATTR\tName: %s\tString: %s", p,
                          or_null(d.regattr->name),
                          '\0' == d.regattr->string[0] ? "NULL" : d.regattr->string); }},
};
// clang-format on

/* The types whose own printer makes the value's line. */
struct TypeVia {
    // The code that selects the row; it is also passed on to the printer as its type argument.
    duva_data_type_t type;
    // A printer of the common signature. It must store a text whenever it succeeds, since
    // value_via turns a success without one into a failure.
    Printer printer;
};
// Rows are looked up here only when the type has no line of its own, so a type placed in both
// tables would be printed by its line. The resulting text lacks the "DUVA_VALUE:" heading, because
// the printer makes the whole line.
constexpr TypeVia kValueViaRows[] = {
    {DUVA_ALLOC_DIRECTIVE, duva_bfrops_base_print_alloc_directive},
    {DUVA_JOB_STATE, duva_bfrops_base_print_jobstate},
    {DUVA_LINK_STATE, duva_bfrops_base_print_linkstate},
    {DUVA_DEVICE_DIST, duva_bfrops_base_print_devdist},
    {DUVA_ENDPOINT, duva_bfrops_base_print_endpoint},
    {DUVA_DEVTYPE, duva_bfrops_base_print_devtype},
    {DUVA_PROC_CPUSET, duva_bfrops_base_print_cpuset},
    {DUVA_GEOMETRY, duva_bfrops_base_print_geometry},
    {DUVA_TOPO, duva_bfrops_base_print_topology},
    {DUVA_LOCTYPE, duva_bfrops_base_print_locality},
    {DUVA_STOR_MEDIUM, duva_bfrops_base_print_stor_medium},
    {DUVA_STOR_ACCESS, duva_bfrops_base_print_stor_access},
    {DUVA_STOR_PERSIST, duva_bfrops_base_print_stor_persist},
    {DUVA_STOR_ACCESS_TYPE, duva_bfrops_base_print_stor_access_type},
};

using duva::bfrops::by_code;
using duva::bfrops::routine_of;

// Both lookup tables are derived from the rows at compile time, so adding a type means adding a
// row and nothing else in this place.
constexpr auto kValueLines = by_code(kValueLineRows, &TypeLine::line);
constexpr auto kValueVia = by_code(kValueViaRows, &TypeVia::printer);

} // namespace

extern "C" {

// Tries the line table, then the printer table, then the placeholder. The type argument is not
// used: what counts is the type recorded in the value itself.
duva_status_t duva_bfrops_base_print_value(char **output, const char *prefix, const void *src,
                                           duva_data_type_t type) noexcept
{
    const char *p = pfx(prefix);
    if (nullptr == src) {
        return done(fmt(output, "%sData type: DUVA_VALUE\tValue: NULL pointer", p));
    }
    const auto *v = static_cast<const duva_value_t *>(src);
    const duva_data_type_t t = v->type;
    // A null result means the type has no row in the table. The line function returns whether the
    // text was made, and done() turns that into a status.
    if (ValueLine line = routine_of(kValueLines, t); nullptr != line) {
        return done(line(output, p, v->data));
    }
    // Whether the printer gets the stored pointer or the address of the union depends on how the
    // type is held, which its row in the type table says. Passing the wrong one would make the
    // printer read a pointer's bytes as the record, or the reverse.
    if (Printer printer = routine_of(kValueVia, t); nullptr != printer) {
        /* The member the type's own printer takes: the record a value holds
         * behind a pointer, or the union itself. */
        const void *member = duva::bfrops::type_row(t).behind_ptr ? v->data.ptr : &v->data;
        // The prefix handed on is p, with null already replaced, so the printer's text starts in
        // the same way as the lines made here.
        return value_via(printer, output, p, member, t);
    }
    // A type without a row is not an error: the caller gets this placeholder and DUVA_SUCCESS, so
    // printing a list of values can go on past it.
    return done(fmt(output, "%s" VALUE_HDR " UNKNOWN\tValue: UNPRINTABLE", p));
}

// Makes a text of three lines that ends in a newline, unlike the single-line printers above. The
// prefix is written at the start of each line.
duva_status_t duva_bfrops_base_print_proc_stats(char **output, const char *prefix, const void *src,
                                                duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_PROC_STATS");
    }
    const auto *s = static_cast<const duva_proc_stats_t *>(src);
    const char *p = pfx(prefix);
    // Converts each float to the double that %f takes. Naming the parameter type float also keeps
    // an integer member from being passed to %f by mistake.
    auto f = [](float v) { return static_cast<double>(v); };
    // The arguments have to follow the format's order exactly, with p appearing three times, once
    // per line. %5.2f gives at least five characters with two decimals, so 3.14159 is printed as
    // 3.14 with a blank in front.
    if (!fmt(output,
             "%sDUVA_PROC_STATS SAMPLED AT: %ld.%06ld\n%snode: %s proc: %s pid: %d cmd: %s "
             "state: %c pri: %d #threads: %d Processor: %d\n%s\ttime: %ld.%06ld cpu: %5.2f  PSS: "
             "%8.2f  VMsize: %8.2f PeakVMSize: %8.2f RSS: %8.2f\n",
             p, static_cast<long>(s->sample_time.tv_sec), static_cast<long>(s->sample_time.tv_usec),
             p, or_null(s->node), duva_util_print_name_args(&s->proc), static_cast<int>(s->pid),
             or_null(s->cmd), s->state, s->priority, static_cast<int>(s->num_threads),
             static_cast<int>(s->processor), p, static_cast<long>(s->time.tv_sec),
             static_cast<long>(s->time.tv_usec), f(s->percent_cpu), f(s->pss), f(s->vsize),
             f(s->peak_vsize), f(s->rss))) {
        *output = nullptr;
    }
    // Once there is a source the status is DUVA_SUCCESS even if no text could be made; *output is
    // then null. A caller therefore has to test the pointer and not only the status. The
    // statistics and data buffer printers below work in the same way.
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_print_disk_stats(char **output, const char *prefix, const void *src,
                                                duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_DISK_STATS");
    }
    const auto *s = static_cast<const duva_disk_stats_t *>(src);
    const char *p = pfx(prefix);
    // The counters are printed in hexadecimal without a 0x in front, so 255 reads ff. The prefix
    // starts each of the four lines: the disk's name, the reads, the writes and the operations in
    // progress.
    if (!fmt(output,
             "%sDUVA_DISK_STATS Disk: %s\n%sNumReadsCompleted: %lx NumReadsMerged: %lx "
             "NumSectorsRead: %lx MillisecReading: %lx\n%sNumWritesCompleted: %lx "
             "NumWritesMerged: %lx NumSectorsWrote: %lx MillisecWriting: %lx\n%sNumIOsInProgress: "
             "%lx MillisecondsIO: %lx WeightedMillisecsIO: %lx\n",
             p, or_null(s->disk), p, static_cast<unsigned long>(s->num_reads_completed),
             static_cast<unsigned long>(s->num_reads_merged),
             static_cast<unsigned long>(s->num_sectors_read),
             static_cast<unsigned long>(s->milliseconds_reading), p,
             static_cast<unsigned long>(s->num_writes_completed),
             static_cast<unsigned long>(s->num_writes_merged),
             static_cast<unsigned long>(s->num_sectors_written),
             static_cast<unsigned long>(s->milliseconds_writing), p,
             static_cast<unsigned long>(s->num_ios_in_progress),
             static_cast<unsigned long>(s->milliseconds_io),
             static_cast<unsigned long>(s->weighted_milliseconds_io))) {
        *output = nullptr;
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_print_net_stats(char **output, const char *prefix, const void *src,
                                               duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_NET_STATS");
    }
    const auto *s = static_cast<const duva_net_stats_t *>(src);
    const char *p = pfx(prefix);
    // These counters are hexadecimal too. Received and sent figures have a line each under the
    // interface's name, and the text ends in a newline.
    if (!fmt(output,
             "%sDUVA_NET_STATS Interface: %s\n%sNumBytesRecvd: %lx NumPacketsRecv: %lx "
             "NumRecvErrors: %lx\n%sNumBytesSent: %lx NumPacketsSent: %lx NumSendErrors: %lx\n",
             p, or_null(s->net_interface), p, static_cast<unsigned long>(s->num_bytes_recvd),
             static_cast<unsigned long>(s->num_packets_recvd),
             static_cast<unsigned long>(s->num_recv_errs), p,
             static_cast<unsigned long>(s->num_bytes_sent),
             static_cast<unsigned long>(s->num_packets_sent),
             static_cast<unsigned long>(s->num_send_errs))) {
        *output = nullptr;
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_print_node_stats(char **output, const char *prefix, const void *src,
                                                duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_NODE_STATS");
    }
    const auto *s = static_cast<const duva_node_stats_t *>(src);
    const char *p = pfx(prefix);
    // Same conversion as in the process statistics: the members are floats and %f takes a double.
    auto f = [](float v) { return static_cast<double>(v); };
    // Four lines, each behind the prefix, with the node's name on the first one. The figures are
    // printed as stored, with two decimals and no unit.
    if (!fmt(output,
             "%sDUVA_NODE_STATS SAMPLED AT: %ld.%06ld\tNode: %s\n%sTotal Mem: %5.2f Free Mem: "
             "%5.2f Buffers: %5.2f Cached: %5.2f\n%sSwapCached: %5.2f SwapTotal: %5.2f "
             "SwapFree: %5.2f Mapped: %5.2f\n%s\tla: %5.2f\tla5: %5.2f\tla15: %5.2f\n",
             p, static_cast<long>(s->sample_time.tv_sec), static_cast<long>(s->sample_time.tv_usec),
             or_null(s->node), p, f(s->total_mem), f(s->free_mem), f(s->buffers), f(s->cached), p,
             f(s->swap_cached), f(s->swap_total), f(s->swap_free), f(s->mapped), p, f(s->la),
             f(s->la5), f(s->la15))) {
        *output = nullptr;
    }
    return DUVA_SUCCESS;
}

// Shows only how many bytes are in use. The contents are not unpacked, so printing does not change
// the position of a later read.
duva_status_t duva_bfrops_base_print_data_buffer(char **output, const char *prefix, const void *src,
                                                 duva_data_type_t type) noexcept
{
    if (nullptr == src) {
        return null_source(output, prefix, "DUVA_DATA_BUFFER");
    }
    const auto *b = static_cast<const duva_data_buffer_t *>(src);
    // As with the statistics printers, a text that cannot be made leaves a null *output; this line
    // has no newline at its end.
    if (!fmt(output, "%sDUVA_DATA_BUFFER NumBytesUsed: %lu", pfx(prefix),
             static_cast<unsigned long>(b->bytes_used))) {
        *output = nullptr;
    }
    return DUVA_SUCCESS;
}

} // extern "C"
