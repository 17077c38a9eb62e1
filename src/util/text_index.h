/*
 * A constant table from small codes to texts that holds one text pointer per
 * distinct text and one small index per code. A table of a pointer per code
 * would cost the program a relocation per code when it is position
 * independent: the dynamic loader rewrites every such pointer at start-up,
 * which reads the relocation records and copies the pages the table lies on.
 */
#ifndef DUVA_UTIL_TEXT_INDEX_H
#define DUVA_UTIL_TEXT_INDEX_H

#ifdef __cplusplus

#include <array>
#include <cstddef>

namespace duva
{

// Codes: how many codes the table answers for (0 to Codes - 1); Texts: how
// many texts it holds. texts[0] is what a code without a text of its own gives.
template <typename Index, size_t Codes, size_t Texts> struct TextIndex {
    static_assert(Texts - 1 <= static_cast<Index>(~Index{0}), "index type too small for the texts");
    std::array<const char *, Texts> texts{};
    std::array<Index, Codes> slot{};

    constexpr const char *operator[](size_t code) const noexcept { return texts[slot[code]]; }
};

} // namespace duva

#endif // __cplusplus
#endif // DUVA_UTIL_TEXT_INDEX_H
