/*
 * The rules of the "v12" wire form, for the encoding the older wire versions
 * share (bfrops_base_oldwire_codec.h). C++ only.
 */
#ifndef DUVA_MCA_BFROPS_V12_BFROPS_V12_INTERNAL_H
#define DUVA_MCA_BFROPS_V12_BFROPS_V12_INTERNAL_H

#include <cstdint>

#include "mca/bfrops/base/bfrops_base_oldwire_codec.h"
#include "mca/bfrops/v12/bfrops_v12.h"

namespace duva::v12
{

struct Rules {
    /* An info travels without its directives, an application without its
     * working directory; a key-value must have a value and its key is an
     * info key; an info takes at least its key length, type tag and type
     * value. Ranks and the type codes inside records are tagged ints, the
     * codes in the older numbering; a bool goes as the byte it is held in. */
    // clang-format off
    static constexpr duva::oldwire::WireForm kForm = {"duva12", false, false, true, DUVA_MAX_KEYLEN, 12, DUVA_ERR_OUT_OF_RESOURCE, true, false, true};
    // clang-format on

    static duva_pointer_array_t *table() { return &mca_bfrops_v12_component.types; }

    /* Status, persistence and ranks travel as int; scope and data range as
     * uint; a command as uint32. */
    static constexpr duva_data_type_t travels(duva_data_type_t type)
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
    static constexpr size_t narrow(duva_data_type_t type)
    {
        return duva::bfrops::v12_narrow_width(type);
    }

    static constexpr auto store_tag = duva12_bfrop_store_data_type;
    static constexpr auto get_tag = duva12_bfrop_get_data_type;
    static void mismatch(duva_data_type_t got, duva_data_type_t want);

    static duva_data_type_t value_code_out(duva_data_type_t type)
    {
        return duva12_bfrop_wire_type(type);
    }
    static duva_status_t value_code_in(int32_t v, duva_data_type_t *type);

    static duva_status_t pack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         const duva_value_t *v);
    static duva_status_t unpack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           duva_value_t *v);
};

using Codec = duva::oldwire::Codec<Rules>;
using duva::oldwire::release_items;

inline duva_pointer_array_t *table()
{
    return Rules::table();
}

} // namespace duva::v12

#endif /* DUVA_MCA_BFROPS_V12_BFROPS_V12_INTERNAL_H */
