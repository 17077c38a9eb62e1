/*
 * Text forms of the "v20" module, for diagnostics. Each printer hands out a
 * new text that the caller frees; a missing item gets its "NULL pointer"
 * form instead of being read.
 */
#include <cstdlib>

#include "duva_strings.h"
#include "mca/bfrops/v20/bfrops_v20_internal.h"

using duva::oldwire::append;
using duva::oldwire::emit;
using duva::oldwire::null_form;
using duva::oldwire::pfx;
using duva::oldwire::special_rank;

namespace
{

// Passing a null pointer to a %s conversion is undefined, so optional texts go through here first.
const char *or_null(const char *s)
{
    return (nullptr == s) ? "NULL" : s;
}

// Ranks that special_rank knows are shown by name, others as unsigned decimals: namespace "job"
// with rank 3 gives "PROC: job:3". The null check matters because the proc printer passes its
// source straight in.
duva_status_t proc_text(char **output, const char *prefix, const duva_proc_t *proc)
{
    if (nullptr == proc) {
        return null_form(output, prefix, "DUVA_PROC");
    }
    const char *special = special_rank(proc->rank);
    if (nullptr != special) {
        return emit(output, "%sPROC: %s:%s", pfx(prefix), proc->nspace, special);
    }
    return emit(output, "%sPROC: %s:%lu", pfx(prefix), proc->nspace, (unsigned long) proc->rank);
}

/* "%sKEY: %s DIRECTIVES: %0x %s" for one info with the given line prefix. */
duva_status_t info_line(char **output, const char *line_prefix, const duva_info_t *info)
{
    // Starts as null so that the free below is harmless when no value text was made. The value
    // gets no prefix of its own because it continues the same line.
    char *vt = nullptr;
    duva_status_t rc = duva::oldwire::value_text(&vt, nullptr, &info->value, true);
    // A value that cannot be printed does not fail the line: the argument tests the old rc, then
    // the assignment replaces it with the result of emit. Directives print as bare hexadecimal, so
    // flags of 16 appear as 10. line_prefix is used as given and must not be null.
    rc = emit(output, "%sKEY: %s DIRECTIVES: %0x %s", line_prefix, info->key, info->flags,
              (DUVA_SUCCESS == rc) ? vt : "DUVA_VALUE: NULL");
    free(vt);
    return rc;
}

duva_status_t rank_text(char **output, const char *prefix, const duva_rank_t *item)
{
    // There is no null check here; DUVA20_RECORD_ answers a missing item before this function is
    // called.
    const duva_rank_t rank = *item;
    const char *special = special_rank(rank);
    if (nullptr != special) {
        return emit(output, "%sData type: DUVA_PROC_RANK\tValue: %s", pfx(prefix), special);
    }
    return emit(output, "%sData type: DUVA_PROC_RANK\tValue: %lu", pfx(prefix),
                (unsigned long) rank);
}

duva_status_t pinfo_text(char **output, const char *prefix, const duva_proc_info_t *pi)
{
    // The caller's prefix plus a tab, used to indent the process, host and pid lines below the
    // heading. With the prefix "> " the heading starts with "> " and the later lines with "> " and
    // a tab.
    char *inner = nullptr;
    duva_status_t rc = emit(&inner, "%s\t", pfx(prefix));
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    char *pt = nullptr;
    rc = proc_text(&pt, inner, &pi->proc);
    if (DUVA_SUCCESS == rc) {
        // The exit code is the one in the local record. The wire form leaves it out, so after
        // unpacking it is not the peer's value. A negative pid prints as a very large unsigned
        // number because of the casts.
        rc =
            emit(output,
                 "%sData type: DUVA_PROC_INFO\tValue:\n%s\n%sHostname: %s\tExecutable: %s\n"
                 "%sPid: %lu\tExit code: %d\tState: %s",
                 pfx(prefix), pt, inner, or_null(pi->hostname), or_null(pi->executable_name), inner,
                 (unsigned long) (long) pi->pid, pi->exit_code, DUVa_Proc_state_string(pi->state));
    }
    // Both the success and the failure of the process text come through here, so the two helper
    // texts are released once on either path.
    free(pt);
    free(inner);
    return rc;
}

/* The keys, then the qualifiers, each on a line of its own after
 * "<prefix>\t". */
duva_status_t query_text(char **output, const char *prefix, const duva_query_t *q)
{
    const char *p = pfx(prefix);
    char *text = nullptr;
    duva_status_t rc = emit(&text, "%sData type: DUVA_QUERY\tValue:", p);
    // Each round builds a longer text from the old one and then frees the old one, which must stay
    // alive until emit has read it. A null key list counts as empty, and the first null entry ends
    // the list.
    for (size_t i = 0; DUVA_SUCCESS == rc && nullptr != q->keys && nullptr != q->keys[i]; i++) {
        char *joined = nullptr;
        rc = emit(&joined, "%s\n%s\tKey: %s", text, p, q->keys[i]);
        free(text);
        text = joined;
    }
    if (DUVA_SUCCESS == rc) {
        // The text is passed by address because it is extended here; info_line formats each
        // qualifier.
        rc = duva::oldwire::append_info_lines(&text, p, q->qualifiers, q->nqual, info_line);
    }
    // The partial text is dropped and *output is left untouched, so the caller has nothing to free
    // after a failure.
    if (DUVA_SUCCESS != rc) {
        free(text);
        return rc;
    }
    *output = text;
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

// The body is an expression that yields the status and may use output, prefix and src. A body of
// plain DUVA_SUCCESS, as for the kinds at the end, succeeds without setting *output.
#define DUVA20_PRINT_(kind, body) DUVA_OLDWIRE_PRINT_ENTRY(duva20, kind, body)
/* A printer of a record that gives the "NULL pointer" form for a missing
 * one. */
#define DUVA20_RECORD_(kind, NAME, fn, T)                                                          \
    DUVA20_PRINT_(kind, (nullptr == src) ? null_form(output, prefix, NAME)                         \
                                         : fn(output, prefix, static_cast<const T *>(src)))
// Code and label are separate arguments because they can differ: DUVA_COMMAND is labelled
// "DUVA_CMD".
#define DUVA20_PLAIN_(kind, code, name) DUVA_OLDWIRE_PLAIN_PRINT_ENTRY(duva20, kind, code, name)
DUVA_OLDWIRE_PLAIN_PRINTS(DUVA_OLDWIRE_PLAIN_PRINT_ENTRY, duva20)
DUVA20_PLAIN_(status, DUVA_STATUS, "DUVA_STATUS")
DUVA20_PLAIN_(scope, DUVA_SCOPE, "DUVA_SCOPE")
DUVA20_PLAIN_(range, DUVA_DATA_RANGE, "DUVA_DATA_RANGE")
DUVA20_PLAIN_(cmd, DUVA_COMMAND, "DUVA_CMD")
DUVA20_PLAIN_(info_directives, DUVA_INFO_DIRECTIVES, "DUVA_INFO_DIRECTIVES")
DUVA20_PLAIN_(pstate, DUVA_PROC_STATE, "DUVA_PROC_STATE")
DUVA20_PLAIN_(alloc_directive, DUVA_ALLOC_DIRECTIVE, "DUVA_ALLOC_DIRECTIVE")
#undef DUVA20_PLAIN_

DUVA20_PRINT_(bo, duva::oldwire::print_byte_object(output, prefix, src))
/* The item is the address itself and is not read. */
DUVA20_PRINT_(ptr, emit(output, "%sData type: DUVA_POINTER\tAddress: %p", pfx(prefix), src))
DUVA20_PRINT_(darray, (nullptr == src)
                          ? null_form(output, prefix, "DUVA_DATA_ARRAY")
                          : emit(output, "%sData type: DUVA_DATA_ARRAY\tSize: %lu", pfx(prefix),
                                 (unsigned long) static_cast<const duva_data_array_t *>(src)->size))
DUVA20_RECORD_(rank, "DUVA_PROC_RANK", rank_text, duva_rank_t)
DUVA20_PRINT_(proc, proc_text(output, prefix, static_cast<const duva_proc_t *>(src)))
DUVA20_PRINT_(value, duva::oldwire::value_text(output, prefix,
                                               static_cast<const duva_value_t *>(src), true))
DUVA20_PRINT_(info, (nullptr == src)
                        ? null_form(output, prefix, "DUVA_INFO")
                        : info_line(output, pfx(prefix), static_cast<const duva_info_t *>(src)))
DUVA20_PRINT_(pdata, duva::oldwire::print_pdata(output, prefix, src, proc_text, true))
DUVA20_RECORD_(pinfo, "DUVA_PROC_INFO", pinfo_text, duva_proc_info_t)
DUVA20_RECORD_(query, "DUVA_QUERY", query_text, duva_query_t)
DUVA20_PRINT_(array, duva::oldwire::print_info_array(output, prefix, src, info_line))

/* Buffers, applications, key-values and modex records have no text form. */
DUVA20_PRINT_(buf, DUVA_SUCCESS)
DUVA20_PRINT_(app, DUVA_SUCCESS)
DUVA20_PRINT_(kval, DUVA_SUCCESS)
DUVA20_PRINT_(modex, DUVA_SUCCESS)
#undef DUVA20_RECORD_
#undef DUVA20_PRINT_

} // extern "C"
