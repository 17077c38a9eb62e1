/*
 * Text forms of the "v12" module. The printers do not look at the type code
 * they are given; a missing item gets its "NULL pointer" form.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "mca/bfrops/base/bfrops_base_oldwire.h"
#include "mca/bfrops/base/bfrops_base_oldwire_value.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/v12/bfrops_v12_internal.h"

using duva::oldwire::emit;
using duva::oldwire::null_form;
using duva::oldwire::pfx;

namespace
{

duva_status_t value_text(char **output, const char *prefix, const duva_value_t *v)
{
    const char *p = pfx(prefix);
    if (nullptr == v) {
        return emit(output, "%sData type: DUVA_VALUE\tValue: NULL pointer", p);
    }
    const char *h = "DUVA_VALUE: Data type: ";
    duva_status_t rc;
    if (duva::oldwire::plain_value_text(output, p, h, v, &rc)) {
        return rc;
    }
    return emit(output, "%s%sUNKNOWN\tValue: UNPRINTABLE", p, h);
}

/* "%sKEY: %s %s": key and value text (directives are not printed). */
duva_status_t info_text(char **output, const char *line_prefix, const char *key,
                        const duva_value_t *v)
{
    char *vt = nullptr;
    duva_status_t vrc = value_text(&vt, nullptr, v);
    duva_status_t rc = emit(output, "%sKEY: %s %s", line_prefix, key,
                            (DUVA_SUCCESS == vrc) ? vt : "DUVA_VALUE: NULL");
    free(vt);
    return rc;
}

} // namespace

extern "C" {

duva_status_t duva12_bfrop_print(char **output, const char *prefix, const void *src,
                                 duva_data_type_t type) noexcept
{
    return duva::oldwire::print_entry(duva::v12::Rules::table(), output, prefix, src, type);
}

#define DUVA12_SIMPLE_(kind, NAME, CTYPE, FMT, ...)                                                \
    duva_status_t duva12_bfrop_print_##kind(char **output, const char *prefix, const void *src,    \
                                            duva_data_type_t) noexcept                             \
    {                                                                                              \
        if (nullptr == src) {                                                                      \
            return null_form(output, prefix, NAME);                                                \
        }                                                                                          \
        CTYPE x;                                                                                   \
        memcpy(&x, src, sizeof(x));                                                                \
        return emit(output, "%sData type: " NAME "\tValue: " FMT, pfx(prefix), __VA_ARGS__);       \
    }

DUVA12_SIMPLE_(bool, "DUVA_BOOL", uint8_t, "%s", x ? "TRUE" : "FALSE")
DUVA12_SIMPLE_(byte, "DUVA_BYTE", uint8_t, "%x", (unsigned) x)
DUVA12_SIMPLE_(size, "DUVA_SIZE", uint64_t, "%lu", (unsigned long) x)
DUVA12_SIMPLE_(pid, "DUVA_PID", int32_t, "%lu", (unsigned long) (long) x)
DUVA12_SIMPLE_(int, "DUVA_INT", int32_t, "%ld", (long) x)
DUVA12_SIMPLE_(uint, "DUVA_UINT", uint32_t, "%lu", (unsigned long) x)
DUVA12_SIMPLE_(uint8, "DUVA_UINT8", uint8_t, "%u", (unsigned) x)
DUVA12_SIMPLE_(uint16, "DUVA_UINT16", uint16_t, "%u", (unsigned) x)
DUVA12_SIMPLE_(uint32, "DUVA_UINT32", uint32_t, "%u", x)
DUVA12_SIMPLE_(int8, "DUVA_INT8", int8_t, "%d", (int) x)
DUVA12_SIMPLE_(int16, "DUVA_INT16", int16_t, "%d", (int) x)
DUVA12_SIMPLE_(int32, "DUVA_INT32", int32_t, "%d", x)
DUVA12_SIMPLE_(uint64, "DUVA_UINT64", uint64_t, "%lu", (unsigned long) x)
DUVA12_SIMPLE_(int64, "DUVA_INT64", int64_t, "%ld", (long) x)
DUVA12_SIMPLE_(float, "DUVA_FLOAT", float, "%f", (double) x)
DUVA12_SIMPLE_(double, "DUVA_DOUBLE", double, "%f", x)
DUVA12_SIMPLE_(timeval, "DUVA_TIMEVAL", struct timeval, "%ld.%06ld", (long) x.tv_sec,
               (long) x.tv_usec)
DUVA12_SIMPLE_(persist, "DUVA_PERSIST", uint8_t, "%ld", (long) x)
#undef DUVA12_SIMPLE_

duva_status_t duva12_bfrop_print_time(char **output, const char *prefix, const void *src,
                                      duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_TIME");
    }
    time_t t;
    memcpy(&t, src, sizeof(t));
    char buf[64] = {0};
    if (nullptr == ctime_r(&t, buf)) {
        buf[0] = '\0';
    }
    /* The system ends the text with a newline that the line does not keep. */
    size_t len = strlen(buf);
    if (0 < len) {
        buf[len - 1] = '\0';
    }
    return emit(output, "%sData type: DUVA_TIME\tValue: %s", pfx(prefix), buf);
}

duva_status_t duva12_bfrop_print_string(char **output, const char *prefix, const void *src,
                                        duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_STRING");
    }
    return emit(output, "%sData type: DUVA_STRING\tValue: %s", pfx(prefix),
                static_cast<const char *>(src));
}

duva_status_t duva12_bfrop_print_bo(char **output, const char *prefix, const void *src,
                                    duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_BYTE_OBJECT");
    }
    return emit(output, "%sData type: DUVA_BYTE_OBJECT\tSize: %ld", pfx(prefix),
                (long) static_cast<const duva_byte_object_t *>(src)->size);
}

duva_status_t duva12_bfrop_print_value(char **output, const char *prefix, const void *src,
                                       duva_data_type_t) noexcept
{
    return value_text(output, prefix, static_cast<const duva_value_t *>(src));
}

duva_status_t duva12_bfrop_print_info(char **output, const char *prefix, const void *src,
                                      duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_INFO");
    }
    const auto *info = static_cast<const duva_info_t *>(src);
    return info_text(output, pfx(prefix), info->key, &info->value);
}

duva_status_t duva12_bfrop_print_proc(char **output, const char *prefix, const void *src,
                                      duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_PROC");
    }
    const auto *p = static_cast<const duva_proc_t *>(src);
    return emit(output, "%sPROC: %s:%d", pfx(prefix), p->nspace, (int) p->rank);
}

duva_status_t duva12_bfrop_print_pdata(char **output, const char *prefix, const void *src,
                                       duva_data_type_t) noexcept
{
    if (nullptr == src) {
        return null_form(output, prefix, "DUVA_PDATA");
    }
    const auto *pd = static_cast<const duva_pdata_t *>(src);
    char *pt = nullptr;
    duva_status_t rc = emit(&pt, "%sPROC: %s:%d", " ", pd->proc.nspace, (int) pd->proc.rank);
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

duva_status_t duva12_bfrop_print_array(char **output, const char *prefix, const void *src,
                                       duva_data_type_t) noexcept
{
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
    char *element_prefix = nullptr;
    rc = emit(&element_prefix, "\n%s\t", p);
    for (size_t i = 0; DUVA_SUCCESS == rc && nullptr != a->array && i < a->size; i++) {
        char *line = nullptr;
        rc = info_text(&line, element_prefix, a->array[i].key, &a->array[i].value);
        if (DUVA_SUCCESS == rc) {
            char *joined = nullptr;
            rc = emit(&joined, "%s%s", text, line);
            free(text);
            text = joined;
        }
        free(line);
    }
    free(element_prefix);
    if (DUVA_SUCCESS != rc) {
        free(text);
        return rc;
    }
    *output = text;
    return DUVA_SUCCESS;
}

/* No text form: buffers, applications, key-values, modex records. */
#define DUVA12_NO_TEXT_(kind)                                                                      \
    duva_status_t duva12_bfrop_print_##kind(char **output, const char *, const void *,             \
                                            duva_data_type_t) noexcept                             \
    {                                                                                              \
        *output = nullptr;                                                                         \
        return DUVA_SUCCESS;                                                                       \
    }
DUVA12_NO_TEXT_(buf)
DUVA12_NO_TEXT_(app)
DUVA12_NO_TEXT_(kval)
DUVA12_NO_TEXT_(modex)
#undef DUVA12_NO_TEXT_

/* Types whose text form this version lacks. */
#define DUVA12_NO_FORM_(kind)                                                                      \
    duva_status_t duva12_bfrop_print_##kind(char **, const char *, const void *,                   \
                                            duva_data_type_t) noexcept                             \
    {                                                                                              \
        return DUVA_ERR_NOT_SUPPORTED;                                                             \
    }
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

} // extern "C"
