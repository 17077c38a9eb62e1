/*
 * Text forms of the "v12" module. The printers do not look at the type code
 * they are given; a missing item gets its "NULL pointer" form.
 */
#include <cstdlib>

#include "mca/bfrops/v12/bfrops_v12_internal.h"

using duva::oldwire::emit;
using duva::oldwire::null_form;
using duva::oldwire::pfx;

namespace
{

/* "%sKEY: %s %s": key and value text (directives are not printed). */
duva_status_t info_line(char **output, const char *line_prefix, const duva_info_t *info)
{
    char *vt = nullptr;
    duva_status_t vrc = duva::oldwire::value_text(&vt, nullptr, &info->value, false);
    duva_status_t rc = emit(output, "%sKEY: %s %s", line_prefix, info->key,
                            (DUVA_SUCCESS == vrc) ? vt : "DUVA_VALUE: NULL");
    free(vt);
    return rc;
}

duva_status_t proc_text(char **output, const char *prefix, const duva_proc_t *p)
{
    return emit(output, "%sPROC: %s:%d", pfx(prefix), p->nspace, (int) p->rank);
}

} // namespace

extern "C" {

#define DUVA12_PRINT_(kind, body) DUVA_OLDWIRE_PRINT_ENTRY(duva12, kind, body)
DUVA_OLDWIRE_PLAIN_PRINTS(DUVA_OLDWIRE_PLAIN_PRINT_ENTRY, duva12)

DUVA12_PRINT_(bo, duva::oldwire::print_byte_object(output, prefix, src))
DUVA12_PRINT_(value, duva::oldwire::value_text(output, prefix,
                                               static_cast<const duva_value_t *>(src), false))
DUVA12_PRINT_(info, (nullptr == src)
                        ? null_form(output, prefix, "DUVA_INFO")
                        : info_line(output, pfx(prefix), static_cast<const duva_info_t *>(src)))
DUVA12_PRINT_(proc, (nullptr == src)
                        ? null_form(output, prefix, "DUVA_PROC")
                        : proc_text(output, prefix, static_cast<const duva_proc_t *>(src)))
DUVA12_PRINT_(pdata, duva::oldwire::print_pdata(output, prefix, src, proc_text, false))
DUVA12_PRINT_(array, duva::oldwire::print_info_array(output, prefix, src, info_line))

/* No text form: buffers, applications, key-values, modex records. */
#define DUVA12_NO_TEXT_(kind) DUVA12_PRINT_(kind, (*output = nullptr, DUVA_SUCCESS))
DUVA12_NO_TEXT_(buf)
DUVA12_NO_TEXT_(app)
DUVA12_NO_TEXT_(kval)
DUVA12_NO_TEXT_(modex)
#undef DUVA12_NO_TEXT_

/* Types whose text form this version lacks. */
#define DUVA12_NO_FORM_(kind) DUVA12_PRINT_(kind, DUVA_ERR_NOT_SUPPORTED)
DUVA12_NO_FORM_(scope)
DUVA12_NO_FORM_(status)
DUVA12_NO_FORM_(ptr)
DUVA12_NO_FORM_(cmd)
DUVA12_NO_FORM_(info_directives)
DUVA12_NO_FORM_(datatype)
DUVA12_NO_FORM_(pstate)
DUVA12_NO_FORM_(darray)
DUVA12_NO_FORM_(pinfo)
DUVA12_NO_FORM_(query)
DUVA12_NO_FORM_(rank)
#undef DUVA12_NO_FORM_
#undef DUVA12_PRINT_

} // extern "C"
