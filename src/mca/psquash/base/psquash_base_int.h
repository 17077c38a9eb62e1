/*
 * What both squash codecs share: the widths and signedness of the nine
 * integer codes they handle.
 */
#ifndef DUVA_MCA_PSQUASH_BASE_PSQUASH_BASE_INT_H
#define DUVA_MCA_PSQUASH_BASE_PSQUASH_BASE_INT_H

#include <cstddef>

#include "duva_common.h"

namespace duva::psquash
{

struct IntType {
    size_t width; // bytes in memory
    bool is_signed;
};

// Width and signedness of an integer code; false for every code the codecs
// refuse (DUVA_PID, the one-byte integers and all others).
constexpr bool int_type(duva_data_type_t type, IntType *out)
{
    switch (type) {
    case DUVA_SIZE:
    case DUVA_UINT64:
        *out = {8, false};
        return true;
    case DUVA_INT64:
        *out = {8, true};
        return true;
    case DUVA_INT:
    case DUVA_INT32:
        *out = {4, true};
        return true;
    case DUVA_UINT:
    case DUVA_UINT32:
        *out = {4, false};
        return true;
    case DUVA_INT16:
        *out = {2, true};
        return true;
    case DUVA_UINT16:
        *out = {2, false};
        return true;
    default:
        return false;
    }
}

} // namespace duva::psquash

#endif
