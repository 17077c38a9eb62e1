/*
 * The rules of the "v20" wire form, for the encoding the older wire versions
 * share (bfrops_base_oldwire_codec.h), and the helpers the module's source
 * files share. C++ only.
 */
#ifndef DUVA_MCA_BFROPS_V20_BFROPS_V20_INTERNAL_H
#define DUVA_MCA_BFROPS_V20_BFROPS_V20_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "include/duva_status.h"
#include "mca/bfrops/base/bfrops_base_oldwire_codec.h"
#include "mca/bfrops/v20/bfrops_v20.h"

namespace duva::v20
{

/* The code a type travels as (a command as uint32), and the width in memory
 * of one that travels in 32 bits while held in fewer. */
inline duva_data_type_t travels(duva_data_type_t type)
{
    return duva20_bfrop_wire_type(type);
}
constexpr size_t narrow(duva_data_type_t type)
{
    return duva::oldwire::narrow_width(type, duva::bfrops::type_row(type).v20_width);
}
/* Type codes inside records go as they are, and are read from the low 16
 * bits of a tagged int. */
constexpr duva_data_type_t same_code(duva_data_type_t type)
{
    return type;
}
DUVA_NODISCARD inline duva_status_t value_code_in(int32_t v, duva_data_type_t *type)
{
    *type = (duva_data_type_t) ((uint32_t) v & 0xffffu);
    return DUVA_SUCCESS;
}

/* An info carries its directives, an application its working directory; a
 * key without a value travels with an empty value. A rank is a raw int32;
 * a value and a key-value carry their type as a type tag, infos and pdata
 * as a tagged int. */
inline constexpr duva::oldwire::WireForm kForm = {DUVA_OLDWIRE_FORMS(DUVA_OLDWIRE_V20_COLUMN)};

using Codec = duva::oldwire::Codec<kForm>;
using duva::oldwire::release_items;

/* Releases what a value owns, including the info-array form this module
 * makes (a data array of one info array) and query records, and clears it. */
inline void release_value(duva_value_t *v)
{
    duva_value_destruct(v);
}

inline duva_pointer_array_t *table()
{
    return Codec::table();
}

/* Records a value holds behind a pointer. */
inline bool held_behind_pointer(duva_data_type_t type)
{
    return DUVA_PROC == type || DUVA_PROC_INFO == type || DUVA_DATA_ARRAY == type ||
           DUVA_QUERY == type;
}

/* Types a value holds in its union and carries as a run of one. */
inline bool value_holds_inline(duva_data_type_t type)
{
    return (DUVA_BOOL <= type && type <= DUVA_STATUS) || DUVA_PERSIST == type ||
           DUVA_POINTER == type || DUVA_SCOPE == type || DUVA_DATA_RANGE == type ||
           DUVA_PROC_STATE == type || DUVA_PROC_RANK == type;
}

/* The records the base form of an info-array element cannot hold. */
inline bool base_form_refuses(duva_data_type_t type)
{
    return duva::oldwire::holds_records(type);
}

/* Size in memory of one element of a type as the unpackers fill it, 0 for a
 * type with no array form. */
inline size_t mem_size(duva_data_type_t type)
{
    return duva::bfrops::element_size(type);
}

/* Lower bound of the bytes one element of a type occupies on the wire in
 * this module, used to refuse counts that the unread bytes cannot hold
 * before anything is allocated for them. Never 0. */
size_t min_wire_size(duva_data_type_t type);

/* Copies a text of at most max characters into a field of max + 1 bytes and
 * terminates it. */
inline void bounded_copy(char *field, const char *text, size_t max)
{
    size_t n = (nullptr == text) ? 0 : strnlen(text, max);
    if (0 < n) {
        memcpy(field, text, n);
    }
    field[n] = '\0';
}

/* Deep copy of n infos into a new array (keys bounded, directives, values by
 * this module's transfer). A failed transfer is reported through the status
 * only when report is set; either way the result is a complete array. */
DUVA_NODISCARD duva_status_t copy_infos(duva_info_t **dest, const duva_info_t *src, size_t n,
                                        bool report);

} // namespace duva::v20

#endif /* DUVA_MCA_BFROPS_V20_BFROPS_V20_INTERNAL_H */
