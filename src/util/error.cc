/*
 * Maps a status code to its text. Two compile-time passes over DUVA_STATUS_MAP count the texts in
 * range and then fill a table of that size, so a lookup only reads constants.
 */
#include <climits>
#include <cstddef>
#include <cstdint>

#include "duva_common.h"
#include "util/text_index.h"

namespace
{

constexpr const char *kNotFound = "ERROR STRING NOT FOUND";
constexpr int kLowestTabled = -1367;

// Codes from DUVA_ERR_TEMP_UNAVAILABLE to 0 index one table; codes without a
// text give the fallback, so a lookup is a range check and two loads.
constexpr size_t kTabledTexts = [] {
    size_t n = 0;
#define DUVA_STATUS_TEXT_COUNT_(name, code, text)                                                  \
    if ((code) <= 0 && (code) >= kLowestTabled) {                                                  \
        ++n;                                                                                       \
    }
    DUVA_STATUS_MAP(DUVA_STATUS_TEXT_COUNT_)
#undef DUVA_STATUS_TEXT_COUNT_
    return n;
}();

constexpr auto kStatusTexts = [] {
    duva::TextIndex<uint16_t, 1 - kLowestTabled, kTabledTexts + 1> t{};
    // Slots start at zero, so a code the map does not list leads to this entry; real texts begin
    // at 1.
    t.texts[0] = kNotFound;
    size_t next = 1;
#define DUVA_STATUS_TEXT_ENTRY_(name, code, text)                                                  \
    if ((code) <= 0 && (code) >= kLowestTabled) {                                                  \
        t.texts[next] = text;                                                                      \
        t.slot[-static_cast<int64_t>(code)] = static_cast<uint16_t>(next++);                       \
    }
    DUVA_STATUS_MAP(DUVA_STATUS_TEXT_ENTRY_)
#undef DUVA_STATUS_TEXT_ENTRY_
    return t;
}();

} // namespace

extern "C" const char *DUVa_Error_string(duva_status_t status) noexcept
{
    // Keeps the negated index within 0 to 1367: status -3 reads index 3.
    if (status <= 0 && status >= kLowestTabled) {
        return kStatusTexts[-status];
    }
    if (DUVA_ERR_WILDCARD == status) {
        return "DUVA_ERR_WILDCARD";
    }
    return kNotFound;
}
