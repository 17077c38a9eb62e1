/*
 * The rules of the "v12" wire form, for the encoding the older wire versions
 * share (bfrops_base_oldwire_codec.h). C++ only.
 */
#ifndef DUVA_MCA_BFROPS_V12_BFROPS_V12_INTERNAL_H
#define DUVA_MCA_BFROPS_V12_BFROPS_V12_INTERNAL_H

#include <cstdint>

#include "include/duva_status.h"
#include "mca/bfrops/base/bfrops_base_oldwire_codec.h"
#include "mca/bfrops/v12/bfrops_v12.h"

namespace duva::v12
{

/* Status, persistence and ranks travel as int; scope and data range as
 * uint; a command as uint32. */
constexpr duva_data_type_t travels(duva_data_type_t type)
{
    switch (type) {
    case DUVA_STATUS:
    case DUVA_PERSIST:
    case DUVA_PROC_RANK:
        return DUVA_INT;
    case DUVA_SCOPE:
    case DUVA_DATA_RANGE:
        return DUVA_UINT;
    case DUVA_COMMAND:
        return DUVA_UINT32;
    default:
        return type;
    }
}

/* A type code as the wire carries it, renumbered inward; codes beyond 16
 * bits are unknown. */
DUVA_NODISCARD duva_status_t value_code_in(int32_t v, duva_data_type_t *type);

/* An info travels without its directives, an application without its
 * working directory; a key-value must have a value and its key is an info
 * key; an info takes at least its key length, type tag and type value.
 * Ranks and the type codes inside records are tagged ints, the codes in
 * the older numbering; a bool goes as the byte it is held in. */
inline constexpr duva::oldwire::WireForm kForm = {DUVA_OLDWIRE_FORMS(DUVA_OLDWIRE_V12_COLUMN)};

using Codec = duva::oldwire::Codec<kForm>;
using duva::oldwire::release_items;

inline duva_pointer_array_t *table()
{
    return Codec::table();
}

} // namespace duva::v12

#endif /* DUVA_MCA_BFROPS_V12_BFROPS_V12_INTERNAL_H */
