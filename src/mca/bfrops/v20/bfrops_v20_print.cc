/*
 * Text forms of the "v20" module, for diagnostics. Each printer hands out a
 * new text that the caller frees; a missing item gets its "NULL pointer"
 * form instead of being read.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/duva_strings.h"
#include "duva_strings.h"
#include "mca/bfrops/base/bfrops_base_oldwire.h"
#include "mca/bfrops/base/bfrops_base_oldwire_value.h"
#include "mca/bfrops/v20/bfrops_v20.h"
#include "mca/bfrops/v20/bfrops_v20_internal.h"

using duva::oldwire::emit;
using duva::oldwire::null_form;
using duva::oldwire::pfx;

namespace
{

const char *or_null(const char *s)
{
    return (nullptr == s) ? "NULL" : s;
}

/* The calendar text of a time; keep_newline keeps the newline the system
 * ends it with. */
struct CalendarText {
    char text[64] = {0};
    const char *c_str() const { return text; }
};

CalendarText calendar(time_t t, bool keep_newline)
{
    CalendarText c;
    if (nullptr == ctime_r(&t, c.text)) {
        c.text[0] = '\0';
    }
    size_t len = strlen(c.text);
    if (!keep_newline && 0 < len) {
        c.text[len - 1] = '\0';
    }
    return c;
}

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

/* The value form; for composite texts it is formed with a missing prefix. */
duva_status_t value_text(char **output, const char *prefix, const duva_value_t *v)
{
    const char *p = pfx(prefix);
    if (nullptr == v) {
        return emit(output, "%sData type: DUVA_VALUE\tValue: NULL pointer", p);
    }
    const char *head = "DUVA_VALUE: Data type: ";
    duva_status_t rc;
    if (duva::oldwire::plain_value_text(output, p, head, v, &rc)) {
        return rc;
    }
    switch (v->type) {
    case DUVA_UNDEF:
        return emit(output, "%s%sDUVA_UNDEF", p, head);
    case DUVA_TIME:
        return emit(output, "%s%sDUVA_TIME\tValue: %s", p, head,
                    calendar(v->data.time, true).c_str());
    case DUVA_STATUS:
        return emit(output, "%s%sDUVA_STATUS\tValue: %s", p, head,
                    DUVa_Error_string(v->data.status));
    case DUVA_PROC:
        if (nullptr == v->data.proc) {
            return emit(output, "%s%sDUVA_PROC\tNULL", p, head);
        }
        return emit(output, "%s%sDUVA_PROC\t%s:%lu", p, head, v->data.proc->nspace,
                    (unsigned long) v->data.proc->rank);
    case DUVA_BYTE_OBJECT:
        return emit(output, "%s%sBYTE_OBJECT\tSIZE: %ld", p, head, (long) v->data.bo.size);
    case DUVA_PERSIST:
        return emit(output, "%s%sDUVA_PERSIST\tValue: %s", p, head,
                    DUVa_Persistence_string(v->data.persist));
    case DUVA_SCOPE:
        return emit(output, "%s%sDUVA_SCOPE\tValue: %s", p, head, DUVa_Scope_string(v->data.scope));
    case DUVA_DATA_RANGE:
        return emit(output, "%s%sDUVA_DATA_RANGE\tValue: %s", p, head,
                    DUVa_Data_range_string(v->data.range));
    case DUVA_PROC_STATE:
        return emit(output, "%s%sDUVA_STATE\tValue: %s", p, head,
                    DUVa_Proc_state_string(v->data.state));
    case DUVA_PROC_INFO: {
        const duva_proc_info_t *pi = v->data.pinfo;
        if (nullptr == pi) {
            return emit(output, "%s%sDUVA_PROC_INFO\tNULL", p, head);
        }
        return emit(output,
                    "%s%sDUVA_PROC_INFO\tProc: %s:%lu\n%s\tHost: %s\tExecutable: %s\tPid: %lu", p,
                    head, pi->proc.nspace, (unsigned long) pi->proc.rank, p, or_null(pi->hostname),
                    or_null(pi->executable_name), (unsigned long) (long) pi->pid);
    }
    case DUVA_DATA_ARRAY:
        if (nullptr == v->data.darray) {
            return emit(output, "%s%sDATA_ARRAY\tNULL", p, head);
        }
        return emit(output, "%s%sDATA_ARRAY\tARRAY SIZE: %ld", p, head,
                    (long) v->data.darray->size);
    default:
        return emit(output, "%s%sUNKNOWN\tValue: UNPRINTABLE", p, head);
    }
}

duva_status_t proc_text(char **output, const char *prefix, const duva_proc_t *proc)
{
    const char *p = pfx(prefix);
    if (nullptr == proc) {
        return null_form(output, prefix, "DUVA_PROC");
    }
    const char *special = special_rank(proc->rank);
    if (nullptr != special) {
        return emit(output, "%sPROC: %s:%s", p, proc->nspace, special);
    }
    return emit(output, "%sPROC: %s:%lu", p, proc->nspace, (unsigned long) proc->rank);
}

/* "%sKEY: %s DIRECTIVES: %0x %s" for one info with the given line prefix. */
duva_status_t info_line(char **output, const char *line_prefix, const duva_info_t *info)
{
    char *vt = nullptr;
    duva_status_t rc = value_text(&vt, nullptr, &info->value);
    rc = emit(output, "%sKEY: %s DIRECTIVES: %0x %s", line_prefix, info->key, info->flags,
              (DUVA_SUCCESS == rc) ? vt : "DUVA_VALUE: NULL");
    free(vt);
    return rc;
}

/* Appends "%s" + piece to text, freeing the old text; the text is freed on
 * failure. */
duva_status_t append(char **text, const char *fmt, const char *piece)
{
    char *joined = nullptr;
    duva_status_t rc = emit(&joined, fmt, *text, piece);
    free(*text);
    *text = joined;
    return rc;
}

} // namespace

extern "C" {

duva_status_t duva20_bfrop_print(char **output, const char *prefix, const void *src,
                                 duva_data_type_t type) noexcept
{
    return duva::oldwire::print_entry(duva::v20::Rules::table(), output, prefix, src, type);
}

/* Simple forms: the item's format, or the "NULL pointer" form. */
#define DUVA20_SIMPLE_(kind, NAME, CTYPE, FMT, ...)                                                \
    duva_status_t duva20_bfrop_print_##kind(char **output, const char *prefix, const void *src,    \
                                            duva_data_type_t) noexcept                             \
    {                                                                                              \
        if (nullptr == src) {                                                                      \
            return null_form(output, prefix, NAME);                                                \
        }                                                                                          \
        const CTYPE x = *static_cast<const CTYPE *>(src);                                          \
        return emit(output, "%sData type: " NAME "\tValue: " FMT, pfx(prefix), __VA_ARGS__);       \
    }

DUVA20_SIMPLE_(bool, "DUVA_BOOL", bool, "%s", x ? "TRUE" : "FALSE")
DUVA20_SIMPLE_(byte, "DUVA_BYTE", uint8_t, "%x", (unsigned) x)
DUVA20_SIMPLE_(size, "DUVA_SIZE", size_t, "%lu", (unsigned long) x)
DUVA20_SIMPLE_(pid, "DUVA_PID", pid_t, "%lu", (unsigned long) (long) x)
DUVA20_SIMPLE_(int, "DUVA_INT", int, "%ld", (long) x)
DUVA20_SIMPLE_(uint, "DUVA_UINT", unsigned int, "%lu", (unsigned long) x)
DUVA20_SIMPLE_(int8, "DUVA_INT8", int8_t, "%d", (int) x)
DUVA20_SIMPLE_(int16, "DUVA_INT16", int16_t, "%d", (int) x)
DUVA20_SIMPLE_(int32, "DUVA_INT32", int32_t, "%d", x)
DUVA20_SIMPLE_(uint8, "DUVA_UINT8", uint8_t, "%u", (unsigned) x)
DUVA20_SIMPLE_(uint16, "DUVA_UINT16", uint16_t, "%u", (unsigned) x)
DUVA20_SIMPLE_(uint32, "DUVA_UINT32", uint32_t, "%u", x)
DUVA20_SIMPLE_(int64, "DUVA_INT64", int64_t, "%ld", (long) x)
DUVA20_SIMPLE_(uint64, "DUVA_UINT64", uint64_t, "%lu", (unsigned long) x)
DUVA20_SIMPLE_(float, "DUVA_FLOAT", float, "%f", (double) x)
DUVA20_SIMPLE_(double, "DUVA_DOUBLE", double, "%f", x)
DUVA20_SIMPLE_(timeval, "DUVA_TIMEVAL", struct timeval, "%ld.%06ld", (long) x.tv_sec,
               (long) x.tv_usec)
DUVA20_SIMPLE_(time, "DUVA_TIME", time_t, "%s", calendar(x, false).c_str())
DUVA20_SIMPLE_(status, "DUVA_STATUS", duva_status_t, "%s", DUVa_Error_string(x))
DUVA20_SIMPLE_(persist, "DUVA_PERSIST", uint8_t, "%ld", (long) x)
DUVA20_SIMPLE_(scope, "DUVA_SCOPE", duva_scope_t, "%s", DUVa_Scope_string(x))
DUVA20_SIMPLE_(range, "DUVA_DATA_RANGE", duva_data_range_t, "%s", DUVa_Data_range_string(x))
DUVA20_SIMPLE_(cmd, "DUVA_CMD", uint8_t, "%s", duva_command_string(x))
DUVA20_SIMPLE_(info_directives, "DUVA_INFO_DIRECTIVES", duva_info_directives_t, "%s",
               DUVa_Info_directives_string(x))
DUVA20_SIMPLE_(pstate, "DUVA_PROC_STATE", duva_proc_state_t, "%s", DUVa_Proc_state_string(x))
DUVA20_SIMPLE_(alloc_directive, "DUVA_ALLOC_DIRECTIVE", duva_alloc_directive_t, "%s",
               DUVa_Alloc_directive_string(x))
#undef DUVA20_SIMPLE_

duva_status_t duva20_bfrop_print_string(char **output, const char *prefix, const void *src,
                                        duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_STRING");
    }
    return emit(output, "%sData type: DUVA_STRING\tValue: %s", pfx(prefix),
                static_cast<const char *>(src));
}

duva_status_t duva20_bfrop_print_bo(char **output, const char *prefix, const void *src,
                                    duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_BYTE_OBJECT");
    }
    return emit(output, "%sData type: DUVA_BYTE_OBJECT\tSize: %ld", pfx(prefix),
                (long) static_cast<const duva_byte_object_t *>(src)->size);
}

duva_status_t duva20_bfrop_print_ptr(char **output, const char *prefix, const void *src,
                                     duva_data_type_t) noexcept
{
    /* The item is the address itself and is not read. */
    return emit(output, "%sData type: DUVA_POINTER\tAddress: %p", pfx(prefix), src);
}

duva_status_t duva20_bfrop_print_darray(char **output, const char *prefix, const void *src,
                                        duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_DATA_ARRAY");
    }
    return emit(output, "%sData type: DUVA_DATA_ARRAY\tSize: %lu", pfx(prefix),
                (unsigned long) static_cast<const duva_data_array_t *>(src)->size);
}

duva_status_t duva20_bfrop_print_rank(char **output, const char *prefix, const void *src,
                                      duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_PROC_RANK");
    }
    duva_rank_t rank = *static_cast<const duva_rank_t *>(src);
    const char *special = special_rank(rank);
    if (nullptr != special) {
        return emit(output, "%sData type: DUVA_PROC_RANK\tValue: %s", pfx(prefix), special);
    }
    return emit(output, "%sData type: DUVA_PROC_RANK\tValue: %lu", pfx(prefix),
                (unsigned long) rank);
}

duva_status_t duva20_bfrop_print_proc(char **output, const char *prefix, const void *src,
                                      duva_data_type_t) noexcept
{
    return proc_text(output, prefix, static_cast<const duva_proc_t *>(src));
}

duva_status_t duva20_bfrop_print_value(char **output, const char *prefix, const void *src,
                                       duva_data_type_t) noexcept
{
    return value_text(output, prefix, static_cast<const duva_value_t *>(src));
}

duva_status_t duva20_bfrop_print_info(char **output, const char *prefix, const void *src,
                                      duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_INFO");
    }
    return info_line(output, pfx(prefix), static_cast<const duva_info_t *>(src));
}

duva_status_t duva20_bfrop_print_pdata(char **output, const char *prefix, const void *src,
                                       duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_PDATA");
    }
    const auto *pd = static_cast<const duva_pdata_t *>(src);
    char *pt = nullptr;
    duva_status_t rc = proc_text(&pt, nullptr, &pd->proc);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    char *vt = nullptr;
    duva_status_t vrc = value_text(&vt, nullptr, &pd->value);
    rc = emit(output, "%s  %s  KEY: %s %s", pfx(prefix), pt, pd->key,
              (DUVA_SUCCESS == vrc) ? vt : "NULL");
    free(pt);
    free(vt);
    return rc;
}

duva_status_t duva20_bfrop_print_pinfo(char **output, const char *prefix, const void *src,
                                       duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_PROC_INFO");
    }
    const auto *pi = static_cast<const duva_proc_info_t *>(src);
    char *inner = nullptr;
    duva_status_t rc = emit(&inner, "%s\t", pfx(prefix));
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    char *pt = nullptr;
    rc = proc_text(&pt, inner, &pi->proc);
    if (DUVA_SUCCESS == rc) {
        rc =
            emit(output,
                 "%sData type: DUVA_PROC_INFO\tValue:\n%s\n%sHostname: %s\tExecutable: %s\n"
                 "%sPid: %lu\tExit code: %d\tState: %s",
                 pfx(prefix), pt, inner, or_null(pi->hostname), or_null(pi->executable_name), inner,
                 (unsigned long) (long) pi->pid, pi->exit_code, DUVa_Proc_state_string(pi->state));
    }
    free(pt);
    free(inner);
    return rc;
}

duva_status_t duva20_bfrop_print_query(char **output, const char *prefix, const void *src,
                                       duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_QUERY");
    }
    const auto *q = static_cast<const duva_query_t *>(src);
    char *inner = nullptr;
    duva_status_t rc = emit(&inner, "%s\t", pfx(prefix));
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    char *text = nullptr;
    rc = emit(&text, "%sData type: DUVA_QUERY\tValue:", pfx(prefix));
    for (size_t i = 0; DUVA_SUCCESS == rc && nullptr != q->keys && nullptr != q->keys[i]; i++) {
        char *joined = nullptr;
        rc = emit(&joined, "%s\n%sKey: %s", text, inner, q->keys[i]);
        free(text);
        text = joined;
    }
    for (size_t i = 0; DUVA_SUCCESS == rc && nullptr != q->qualifiers && i < q->nqual; i++) {
        char *line = nullptr;
        rc = info_line(&line, inner, &q->qualifiers[i]);
        if (DUVA_SUCCESS == rc) {
            rc = append(&text, "%s\n%s", line);
        }
        free(line);
    }
    free(inner);
    if (DUVA_SUCCESS != rc) {
        free(text);
        return rc;
    }
    *output = text;
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_print_array(char **output, const char *prefix, const void *src,
                                       duva_data_type_t) noexcept
{
    /* This form alone puts nothing where the prefix is missing. */
    const char *p = (nullptr == prefix) ? "" : prefix;
    if (nullptr == src) {
        return emit(output, "%sData type: DUVA_INFO_ARRAY\tValue: NULL pointer", p);
    }
    const auto *a = static_cast<const duva_info_array_t *>(src);
    char *text = nullptr;
    duva_status_t rc = emit(&text, "%sARRAY SIZE: %ld", p, (long) a->size);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    char *line_prefix = nullptr;
    rc = emit(&line_prefix, "\n%s\t", p);
    for (size_t i = 0; DUVA_SUCCESS == rc && nullptr != a->array && i < a->size; i++) {
        char *line = nullptr;
        rc = info_line(&line, line_prefix, &a->array[i]);
        if (DUVA_SUCCESS == rc) {
            rc = append(&text, "%s%s", line);
        }
        free(line);
    }
    free(line_prefix);
    if (DUVA_SUCCESS != rc) {
        free(text);
        return rc;
    }
    *output = text;
    return DUVA_SUCCESS;
}

/* Buffers, applications, key-values and modex records have no text form. */
#define DUVA20_NO_TEXT_(kind)                                                                      \
    duva_status_t duva20_bfrop_print_##kind(char **, const char *, const void *,                   \
                                            duva_data_type_t) noexcept                             \
    {                                                                                              \
        return DUVA_SUCCESS;                                                                       \
    }
DUVA20_NO_TEXT_(buf)
DUVA20_NO_TEXT_(app)
DUVA20_NO_TEXT_(kval)
DUVA20_NO_TEXT_(modex)
#undef DUVA20_NO_TEXT_

} // extern "C"
