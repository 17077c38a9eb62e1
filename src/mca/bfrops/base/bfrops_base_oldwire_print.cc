/*
 * Text forms shared by the older wire versions ("v20" and "v12"); see
 * bfrops_base_oldwire.h.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/duva_strings.h"
#include "duva_strings.h"
#include "mca/bfrops/base/bfrops_base_oldwire.h"
#include "mca/bfrops/base/bfrops_base_oldwire_value.h"

namespace duva::oldwire
{

namespace
{

// Copies the bytes instead of dereferencing a cast pointer, so src need not be aligned for T. It
// must still point at sizeof(T) readable bytes.
template <typename T> T load(const void *src)
{
    T x;
    memcpy(&x, src, sizeof(x));
    return x;
}

// Keeps a null pointer from reaching a %s conversion, where its effect is undefined.
const char *or_null(const char *s)
{
    return (nullptr == s) ? "NULL" : s;
}

/* The value text of a number or time of day into buf. */
const char *number_text(const void *src, duva_data_type_t type, char *buf, size_t len)
{
    // Null tells print_plain that the type is not a number, and it then tries named_text. The
    // width loaded in each case must match the storage behind src, because nothing here can check
    // it.
    switch (type) {
    case DUVA_BYTE:
        // A byte is the one form in hexadecimal, without a leading 0x: 255 prints as "ff".
        snprintf(buf, len, "%x", (unsigned) load<uint8_t>(src));
        break;
    case DUVA_SIZE:
    case DUVA_UINT64:
        snprintf(buf, len, "%lu", (unsigned long) load<uint64_t>(src));
        break;
    case DUVA_PID:
        // The value is widened with its sign and then viewed as unsigned, so -1 prints as the
        // largest unsigned long.
        snprintf(buf, len, "%lu", (unsigned long) (long) load<int32_t>(src));
        break;
    case DUVA_INT:
        snprintf(buf, len, "%ld", (long) load<int32_t>(src));
        break;
    case DUVA_UINT:
        snprintf(buf, len, "%lu", (unsigned long) load<uint32_t>(src));
        break;
    case DUVA_UINT8:
        snprintf(buf, len, "%u", (unsigned) load<uint8_t>(src));
        break;
    case DUVA_PERSIST:
        // The persistence code appears as a number here, whereas extended_value_text prints its
        // name.
        snprintf(buf, len, "%ld", (long) load<uint8_t>(src));
        break;
    case DUVA_UINT16:
        snprintf(buf, len, "%u", (unsigned) load<uint16_t>(src));
        break;
    case DUVA_UINT32:
        snprintf(buf, len, "%u", load<uint32_t>(src));
        break;
    case DUVA_INT8:
        snprintf(buf, len, "%d", (int) load<int8_t>(src));
        break;
    case DUVA_INT16:
        snprintf(buf, len, "%d", (int) load<int16_t>(src));
        break;
    case DUVA_INT32:
        snprintf(buf, len, "%d", load<int32_t>(src));
        break;
    case DUVA_INT64:
        snprintf(buf, len, "%ld", (long) load<int64_t>(src));
        break;
    case DUVA_FLOAT:
        snprintf(buf, len, "%f", (double) load<float>(src));
        break;
    case DUVA_DOUBLE:
        snprintf(buf, len, "%f", load<double>(src));
        break;
    case DUVA_TIMEVAL: {
        const auto tv = load<struct timeval>(src);
        // The microseconds are padded to six digits so that they read as a decimal fraction: 5
        // seconds and 42 microseconds give "5.000042", not "5.42".
        snprintf(buf, len, "%ld.%06ld", (long) tv.tv_sec, (long) tv.tv_usec);
        break;
    }
    default:
        return nullptr;
    }
    return buf;
}

/* The value text of a flag, time or enumerated code. */
const char *named_text(const void *src, duva_data_type_t type, CalendarText *cal)
{
    // For a time the result points into *cal, so the caller's object must outlive its use of the
    // returned text.
    switch (type) {
    case DUVA_BOOL:
        // Read as a plain byte, so any nonzero value counts as TRUE; a bool object holding
        // something other than 0 or 1 would be undefined to read.
        return load<uint8_t>(src) ? "TRUE" : "FALSE";
    case DUVA_TIME:
        *cal = calendar(load<time_t>(src), false);
        return cal->c_str();
    case DUVA_STATUS:
        return DUVa_Error_string(load<duva_status_t>(src));
    case DUVA_SCOPE:
        return DUVa_Scope_string(load<duva_scope_t>(src));
    case DUVA_DATA_RANGE:
        return DUVa_Data_range_string(load<duva_data_range_t>(src));
    case DUVA_COMMAND:
        return duva_command_string(load<uint8_t>(src));
    case DUVA_INFO_DIRECTIVES:
        return DUVa_Info_directives_string(load<duva_info_directives_t>(src));
    case DUVA_PROC_STATE:
        return DUVa_Proc_state_string(load<duva_proc_state_t>(src));
    case DUVA_ALLOC_DIRECTIVE:
        return DUVa_Alloc_directive_string(load<duva_alloc_directive_t>(src));
    default:
        return nullptr;
    }
}

/* The extended value forms: times, statuses, enumerated codes and the
 * records a value points at. Returns false for any other type. */
bool extended_value_text(char **output, const char *p, const char *head, const duva_value_t *v,
                         duva_status_t *rc)
{
    // A true result means only that the type was handled; whether the text could be made is in
    // *rc, which is left unset when the result is false.
    switch (v->type) {
    case DUVA_UNDEF:
        *rc = emit(output, "%s%sDUVA_UNDEF", p, head);
        return true;
    // The temporary CalendarText lives until the end of the full expression, so its characters are
    // still valid while emit formats them. The newline from ctime_r is kept here, unlike in
    // named_text.
    case DUVA_TIME:
        *rc =
            emit(output, "%s%sDUVA_TIME\tValue: %s", p, head, calendar(v->data.time, true).c_str());
        return true;
    case DUVA_STATUS:
        *rc =
            emit(output, "%s%sDUVA_STATUS\tValue: %s", p, head, DUVa_Error_string(v->data.status));
        return true;
    case DUVA_BYTE_OBJECT:
        *rc = emit(output, "%s%sBYTE_OBJECT\tSIZE: %ld", p, head, (long) v->data.bo.size);
        return true;
    case DUVA_PERSIST:
        *rc = emit(output, "%s%sDUVA_PERSIST\tValue: %s", p, head,
                   DUVa_Persistence_string(v->data.persist));
        return true;
    case DUVA_SCOPE:
        *rc = emit(output, "%s%sDUVA_SCOPE\tValue: %s", p, head, DUVa_Scope_string(v->data.scope));
        return true;
    case DUVA_DATA_RANGE:
        *rc = emit(output, "%s%sDUVA_DATA_RANGE\tValue: %s", p, head,
                   DUVa_Data_range_string(v->data.range));
        return true;
    case DUVA_PROC_STATE:
        *rc = emit(output, "%s%sDUVA_STATE\tValue: %s", p, head,
                   DUVa_Proc_state_string(v->data.state));
        return true;
    default:
        return false;
    }
}

/* The forms of the records a value points at. */
bool record_value_text(char **output, const char *p, const char *head, const duva_value_t *v,
                       duva_status_t *rc)
{
    // Unlike the forms above, these follow a pointer held in the value, so each case tests it for
    // null before reading through it.
    switch (v->type) {
    case DUVA_PROC:
        *rc = (nullptr == v->data.proc)
                  ? emit(output, "%s%sDUVA_PROC\tNULL", p, head)
                  : emit(output, "%s%sDUVA_PROC\t%s:%lu", p, head, v->data.proc->nspace,
                         (unsigned long) v->data.proc->rank);
        return true;
    case DUVA_PROC_INFO: {
        // The text spans two lines, and p is repeated after the line break so that the second line
        // carries the same prefix. The host and executable names may each be null on their own.
        const duva_proc_info_t *pi = v->data.pinfo;
        *rc = (nullptr == pi)
                  ? emit(output, "%s%sDUVA_PROC_INFO\tNULL", p, head)
                  : emit(output,
                         "%s%sDUVA_PROC_INFO\tProc: %s:%lu\n%s\tHost: %s\tExecutable: %s\tPid: %lu",
                         p, head, pi->proc.nspace, (unsigned long) pi->proc.rank, p,
                         or_null(pi->hostname), or_null(pi->executable_name),
                         (unsigned long) (long) pi->pid);
        return true;
    }
    // Only the element count is printed; the elements themselves are not visited.
    case DUVA_DATA_ARRAY:
        *rc = (nullptr == v->data.darray) ? emit(output, "%s%sDATA_ARRAY\tNULL", p, head)
                                          : emit(output, "%s%sDATA_ARRAY\tARRAY SIZE: %ld", p, head,
                                                 (long) v->data.darray->size);
        return true;
    default:
        return false;
    }
}

} // namespace

// Returns the text by value, so no static buffer is shared between calls. ctime_r writes up to 26
// bytes, which c.text must be able to hold.
CalendarText calendar(time_t t, bool keep_newline)
{
    CalendarText c;
    if (nullptr == ctime_r(&t, c.text)) {
        c.text[0] = '\0';
    }
    size_t len = strlen(c.text);
    // The last character is the newline ctime_r adds, so a 25-character text becomes 24. The
    // length test matters after a failed conversion, when the text is empty and len - 1 would wrap
    // around.
    if (!keep_newline && 0 < len) {
        c.text[len - 1] = '\0';
    }
    return c;
}

// Null means the rank is none of the named values, leaving the caller to print it in its own way.
const char *special_rank(duva_rank_t rank)
{
    switch (rank) {
    case DUVA_RANK_UNDEF:
        return "DUVA_RANK_UNDEF";
    case DUVA_RANK_WILDCARD:
        return "DUVA_RANK_WILDCARD";
    case DUVA_RANK_LOCAL_NODE:
        return "DUVA_RANK_LOCAL_NODE";
    default:
        return nullptr;
    }
}

// Looks for the value text in three steps: a string is src itself, then number_text is asked, then
// named_text. For DUVA_STRING, src must therefore point at the characters, not at a char pointer.
duva_status_t print_plain(char **output, const char *prefix, const void *src, duva_data_type_t type,
                          const char *name)
{
    if (nullptr == src) {
        return null_form(output, prefix, name);
    }
    // Ample for the longest number: the largest double printed with "%f" has 309 digits, a point
    // and six decimals, 316 characters before any sign.
    char buf[512];
    // Declared at this level because text may point into it until emit has run.
    CalendarText cal;
    const char *text = (DUVA_STRING == type) ? static_cast<const char *>(src)
                                             : number_text(src, type, buf, sizeof(buf));
    if (nullptr == text) {
        text = named_text(src, type, &cal);
    }
    // Reached when neither function knows the type, or when a name lookup itself yields null.
    if (nullptr == text) {
        text = "(null)";
    }
    return emit(output, "%sData type: %s\tValue: %s", pfx(prefix), name, text);
}

duva_status_t print_byte_object(char **output, const char *prefix, const void *src)
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_BYTE_OBJECT");
    }
    return emit(output, "%sData type: DUVA_BYTE_OBJECT\tSize: %ld", pfx(prefix),
                (long) static_cast<const duva_byte_object_t *>(src)->size);
}

// Tries the plain forms first and, only if extended is set, the extended and record forms. A type
// that none of them accepts still yields a line, marked UNPRINTABLE, rather than an error.
duva_status_t value_text(char **output, const char *prefix, const duva_value_t *v, bool extended)
{
    const char *p = pfx(prefix);
    if (nullptr == v) {
        return emit(output, "%sData type: DUVA_VALUE\tValue: NULL pointer", p);
    }
    const char *head = "DUVA_VALUE: Data type: ";
    // Left unset until a helper returns true, so each helper must store its status before doing
    // so.
    duva_status_t rc;
    if (plain_value_text(output, p, head, v, &rc)) {
        return rc;
    }
    if (extended && (extended_value_text(output, p, head, v, &rc) ||
                     record_value_text(output, p, head, v, &rc))) {
        return rc;
    }
    return emit(output, "%s%sUNKNOWN\tValue: UNPRINTABLE", p, head);
}

// fmt must take two strings, the old text and then more. The old text is consumed whatever the
// outcome, so callers must go on with *text and drop any copy of the old pointer.
duva_status_t append(char **text, const char *fmt, const char *more)
{
    char *joined = nullptr;
    duva_status_t rc = emit(&joined, fmt, *text, more);
    // Has to follow emit, which still reads the old text while building the joined one.
    free(*text);
    *text = joined;
    return rc;
}

// *output is assigned only on success. If a line fails, append_info_lines has already freed the
// text, so nothing is released here.
duva_status_t print_info_array(char **output, const char *prefix, const void *src,
                               info_line_fn line_fn)
{
    /* This form alone puts nothing where the prefix is missing. */
    const char *p = (nullptr == prefix) ? "" : prefix;
    if (nullptr == src) {
        return emit(output, "%sData type: DUVA_INFO_ARRAY\tValue: NULL pointer", p);
    }
    const auto *a = static_cast<const duva_info_array_t *>(src);
    char *text = nullptr;
    duva_status_t rc = emit(&text, "%sARRAY SIZE: %ld", p, (long) a->size);
    if (DUVA_SUCCESS == rc) {
        rc = append_info_lines(&text, p, a->array, a->size, line_fn);
    }
    if (DUVA_SUCCESS == rc) {
        *output = text;
    }
    return rc;
}

// On failure the whole text gathered so far is freed and *text set to null, so the caller gets
// either all the lines or none.
duva_status_t append_info_lines(char **text, const char *prefix, const duva_info_t *infos, size_t n,
                                info_line_fn line_fn)
{
    char *line_prefix = nullptr;
    // Each line brings its own line break in its prefix: with "> " as prefix, every entry starts
    // with a newline, "> " and a tab.
    duva_status_t rc = emit(&line_prefix, "\n%s\t", prefix);
    // The status in the condition ends the loop at the first failure and skips it if the prefix
    // could not be made. A null infos gives no lines, even if n is not zero.
    for (size_t i = 0; DUVA_SUCCESS == rc && nullptr != infos && i < n; i++) {
        char *line = nullptr;
        rc = line_fn(&line, line_prefix, &infos[i]);
        if (DUVA_SUCCESS == rc) {
            rc = append(text, "%s%s", line);
        }
        // append has copied the line into the text, so it is freed on every turn, after a failure
        // too.
        free(line);
    }
    free(line_prefix);
    if (DUVA_SUCCESS != rc) {
        free(*text);
        *text = nullptr;
    }
    return rc;
}

// Builds the process and value texts separately, both with a null prefix, and joins them with the
// key behind the caller's prefix. The proc callback decides how the process is written.
duva_status_t print_pdata(char **output, const char *prefix, const void *src, proc_text_fn proc,
                          bool extended)
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_PDATA");
    }
    const auto *pd = static_cast<const duva_pdata_t *>(src);
    char *pt = nullptr;
    duva_status_t rc = proc(&pt, nullptr, &pd->proc);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    char *vt = nullptr;
    // Kept apart from rc because a value that cannot be rendered does not fail the print; the word
    // NULL takes its place. A failing proc callback, by contrast, ends the call above.
    duva_status_t vrc = value_text(&vt, nullptr, &pd->value, extended);
    rc = emit(output, "%s  %s  KEY: %s %s", pfx(prefix), pt, pd->key,
              (DUVA_SUCCESS == vrc) ? vt : "NULL");
    free(pt);
    free(vt);
    return rc;
}

} // namespace duva::oldwire
