/*
 * Routines shared by the older wire versions ("v20" and "v12"): writing and
 * reading fixed-width big-endian runs, integer runs sent in another width than the
 * reader's, and raw byte areas. The modules differ only in their debug
 * texts and in how they read a type tag, which the callers pass in.
 * C++ only.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_H

#include <cstdint>
#include <cstring>
#include <ctime>

#include <endian.h>

#include "include/duva_status.h"
#include "mca/bfrops/base/bfrops_base_internal.h"

namespace duva::oldwire
{

/* A value of the width of U between host and network order (the same swap
 * both ways). */
template <typename U> U swap_be(U v)
{
    if constexpr (2 == sizeof(U)) {
        return htobe16(v);
    } else if constexpr (4 == sizeof(U)) {
        return htobe32(v);
    } else if constexpr (8 == sizeof(U)) {
        return htobe64(v);
    }
    return v;
}

/* Copies n values of the width of U from in to out, each swapped between
 * host and network order. */
template <typename U> void swap_run(unsigned char *out, const unsigned char *in, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        U v;
        memcpy(&v, in + (size_t) i * sizeof(U), sizeof(U));
        v = swap_be(v);
        memcpy(out + (size_t) i * sizeof(U), &v, sizeof(U));
    }
}

/* Writes n integers of the width of U in network order, all in one
 * extension of the buffer. */
template <typename U> duva_status_t put_be(duva_buffer_t *buffer, const void *src, int32_t n)
{
    if (n <= 0) {
        return DUVA_SUCCESS;
    }
    const size_t len = (size_t) n * sizeof(U);
    char *dst = duva_bfrop_buffer_extend(buffer, len);
    if (nullptr == dst) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    swap_run<U>(reinterpret_cast<unsigned char *>(dst), static_cast<const unsigned char *>(src), n);
    buffer->pack_ptr += len;
    buffer->bytes_used += len;
    return DUVA_SUCCESS;
}

/* Reads n big-endian values of the width of U into dest (host order). */
template <typename U> duva_status_t get_be(duva_buffer_t *buffer, void *dest, int32_t n)
{
    if (n <= 0) {
        return DUVA_SUCCESS;
    }
    const size_t len = (size_t) n * sizeof(U);
    if (duva_bfrop_buffer_too_small(buffer, len)) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    swap_run<U>(static_cast<unsigned char *>(dest),
                reinterpret_cast<const unsigned char *>(buffer->unpack_ptr), n);
    buffer->unpack_ptr += len;
    return DUVA_SUCCESS;
}

/* Reads n one-byte booleans (any byte but 0 is true). */
DUVA_NODISCARD duva_status_t get_bools(duva_buffer_t *buffer, void *dest, int32_t n);

/* The run of *num_vals integers that follows a width tag naming another
 * width than the reader's: DUVA_ERR_NOT_FOUND when the tag is not a fixed-width integer,
 * else read through the tag's own unpacker into a temporary run and
 * converted to dest_width bytes (4 or 8), wider sources keeping their low
 * bits. */
DUVA_NODISCARD duva_status_t read_other_width(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                              void *dest, int32_t *num_vals, duva_data_type_t tag,
                                              size_t dest_width);

/* A byte count for raw bytes that follow: must fit in the unread bytes; a
 * new area the caller frees, none for 0. module names the debug text
 * ("<module>_bfrop_unpack_byte * %d"). */
DUVA_NODISCARD duva_status_t get_bytes(duva_buffer_t *buffer, size_t size, char **bytes,
                                       const char *module);

/* Releases what n elements of a type own (texts, values, nested records)
 * and clears them; the storage of the elements themselves stays. Used to
 * give nothing half-made back when an unpack fails. */
void release_items(duva_data_type_t type, void *items, size_t n);

/* The records a value cannot carry on these wires. */
inline bool holds_records(duva_data_type_t type)
{
    switch (type) {
    case DUVA_VALUE:
    case DUVA_APP:
    case DUVA_INFO:
    case DUVA_PDATA:
    case DUVA_BUFFER:
    case DUVA_KVAL:
    case DUVA_MODEX:
    case DUVA_INFO_ARRAY:
        return true;
    default:
        return false;
    }
}

/* A module's component slots over its type table. */
int component_close(duva_bfrops_base_component_t *component);
int component_query(duva_bfrops_base_component_t *component, duva_bfrops_module_t *module,
                    duva_mca_base_module_t **out, int *priority);

/* Opens a module's component: constructs its type table, and sizes it
 * when slots is not 0 (that many, growing by 16). */
int component_open(duva_bfrops_base_component_t *component, int slots);
/* The module of a component, after the verbose line note when there is
 * one. */
duva_bfrops_module_t *assign_module(duva_bfrops_module_t *module, const char *note);

/* The component of wire version V whose module has the prefix P: its
 * PRIORITY, the SLOTS its type table is created with (0: as constructed)
 * and the NOTE said when its module is assigned (none: nullptr). */
#define DUVA_OLDWIRE_COMPONENT(V, P, PRIORITY, SLOTS, NOTE)                                        \
    namespace                                                                                      \
    {                                                                                              \
    int V##_component_open()                                                                       \
    {                                                                                              \
        return duva::oldwire::component_open(&mca_bfrops_##V##_component, SLOTS);                  \
    }                                                                                              \
    int V##_component_close()                                                                      \
    {                                                                                              \
        return duva::oldwire::component_close(&mca_bfrops_##V##_component);                        \
    }                                                                                              \
    int V##_component_query(duva_mca_base_module_t **module, int *priority)                        \
    {                                                                                              \
        return duva::oldwire::component_query(&mca_bfrops_##V##_component,                         \
                                              &duva_bfrops_##P##_module, module, priority);        \
    }                                                                                              \
    duva_bfrops_module_t *V##_assign_module()                                                      \
    {                                                                                              \
        return duva::oldwire::assign_module(&duva_bfrops_##P##_module, NOTE);                      \
    }                                                                                              \
    }                                                                                              \
    extern "C" {                                                                                   \
    duva_bfrops_base_component_t mca_bfrops_##V##_component = {                                    \
        DUVA_MCA_BASE_COMPONENT_INIT(bfrops, 1, 0, 0, V, V##_component_open, V##_component_close,  \
                                     V##_component_query, nullptr),                                \
        PRIORITY,                                                                                  \
        {},                                                                                        \
        V##_assign_module,                                                                         \
    };                                                                                             \
    }

/* ---- the module's type table ---- */

/* One type a module registers: its code, name (a constant text the table
 * keeps) and routines. */
struct Registration {
    duva_data_type_t type;
    const char *name;
    duva_bfrop_pack_fn_t pack;
    duva_bfrop_unpack_fn_t unpack;
    duva_bfrop_copy_fn_t copy;
    duva_bfrop_print_fn_t print;
};

/* Fills a module's table from its rows; DUVA_ERR_OUT_OF_RESOURCE when an entry cannot be made. */
DUVA_NODISCARD duva_status_t register_types(duva_pointer_array_t *regtypes,
                                            const Registration *rows, size_t n);

/* The registered name of a code, none for an unknown one. */
const char *type_name(duva_pointer_array_t *regtypes, duva_data_type_t type);

/* The print entry over a module's table. */
DUVA_NODISCARD duva_status_t print_entry(duva_pointer_array_t *regtypes, char **output,
                                         const char *prefix, const void *src,
                                         duva_data_type_t type);

/* ---- text forms ---- */

/* The line prefix of a text form: " " when none is given. */
inline const char *pfx(const char *prefix)
{
    return (nullptr == prefix) ? " " : prefix;
}

/* Formats into a new text handed out through output; DUVA_ERR_NOMEM when it cannot be
 * formed. */
__attribute__((format(printf, 2, 3))) duva_status_t emit(char **output, const char *fmt, ...);

/* "<prefix>Data type: <name>\tValue: NULL pointer" for a missing source. */
DUVA_NODISCARD duva_status_t null_form(char **output, const char *prefix, const char *name);

/* "<prefix>Data type: <name>\tValue: <text>" for an item of a type with a
 * plain text form (numbers, times, flags and the names of enumerated
 * codes), or the "NULL pointer" form for a missing source. */
DUVA_NODISCARD duva_status_t print_plain(char **output, const char *prefix, const void *src,
                                         duva_data_type_t type, const char *name);

/* "<prefix>Data type: DUVA_BYTE_OBJECT\tSize: <n>". */
DUVA_NODISCARD duva_status_t print_byte_object(char **output, const char *prefix, const void *src);

/* The calendar text of a time; keep_newline keeps the newline the system
 * ends it with. */
struct CalendarText {
    char text[64] = {0};
    const char *c_str() const { return text; }
};
CalendarText calendar(time_t t, bool keep_newline);

/* The name of a special rank, none for the others. */
const char *special_rank(duva_rank_t rank);

/* The text form of a value: its plain forms, and with extended the forms
 * of times, statuses, enumerated codes and the records a value points at;
 * any other type is "UNKNOWN\tValue: UNPRINTABLE". */
DUVA_NODISCARD duva_status_t value_text(char **output, const char *prefix, const duva_value_t *v,
                                        bool extended);

/* Forms the line of one info after the given line prefix. */
using info_line_fn = duva_status_t (*)(char **output, const char *line_prefix,
                                       const duva_info_t *info);

/* "<prefix>ARRAY SIZE: <n>" and one line per info, each after "\n<prefix>\t";
 * a missing prefix puts nothing. */
DUVA_NODISCARD duva_status_t print_info_array(char **output, const char *prefix, const void *src,
                                              info_line_fn line);

/* Appends one line per info to *text, each formed by line after
 * "\n<prefix>\t"; on failure *text is freed and cleared. */
DUVA_NODISCARD duva_status_t append_info_lines(char **text, const char *prefix,
                                               const duva_info_t *infos, size_t n,
                                               info_line_fn line);

/* Forms the text of a process record. */
using proc_text_fn = duva_status_t (*)(char **output, const char *prefix, const duva_proc_t *proc);

/* "<prefix>  <proc>  KEY: <key> <value>" for a published-data record. */
DUVA_NODISCARD duva_status_t print_pdata(char **output, const char *prefix, const void *src,
                                         proc_text_fn proc, bool extended);

/* Appends fmt's second text to *text ("%s..." with the old text first),
 * freeing the old text; the text is freed on failure. */
DUVA_NODISCARD duva_status_t append(char **text, const char *fmt, const char *more);

} // namespace duva::oldwire

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_H */
