/*
 * Hand-written wire bytes for tests of the fixed-width encoding.
 */
#ifndef DUVA_TEST_MCA_BFROPS_BFROPS_TEST_BYTES_H
#define DUVA_TEST_MCA_BFROPS_BFROPS_TEST_BYTES_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "mca/bfrops/bfrops_types.h"

namespace duva_test::wire
{

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes be32(uint32_t v)
{
    // Shifts pick the high byte first whatever the host's byte order: 0x01020304 gives 01 02 03
    // 04.
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes be64(uint64_t v)
{
    return cat({be32(uint32_t(v >> 32)), be32(uint32_t(v))});
}
inline Bytes tag(uint16_t t)
{
    return {uint8_t(t >> 8), uint8_t(t)};
}
inline Bytes text(const std::string &s)
{
    // The length counts the closing NUL, so "ab" becomes 00 00 00 03 61 62 00, and an empty string
    // has length 1 and a single zero byte.
    Bytes out = be32(uint32_t(s.size() + 1));
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
    return out;
}

/* One packed item: [tag 9] count [tag type] body. */
inline Bytes item(duva_bfrop_buffer_type_t bt, int32_t count, duva_data_type_t type,
                  const Bytes &body)
{
    // The count has a tag of its own ahead of it. Nothing compares count with body, so a caller
    // can also build an item whose two disagree.
    if (DUVA_BFROP_BUFFER_FULLY_DESC == bt) {
        return cat({tag(DUVA_INT32), be32(uint32_t(count)), tag(type), body});
    }
    // Here type is ignored and leaves no trace in the bytes.
    return cat({be32(uint32_t(count)), body});
}

} // namespace duva_test::wire

#endif /* DUVA_TEST_MCA_BFROPS_BFROPS_TEST_BYTES_H */
