#include <array>
#include <climits>
#include <cstdint>

#include "duva_common.h"

namespace
{

constexpr const char *kNotFound = "ERROR STRING NOT FOUND";
constexpr int kLowestTabled = -1367;

// Codes from DUVA_ERR_TEMP_UNAVAILABLE to 0 index one table; the slots of codes without a text
// hold the fallback, so a lookup is a range check and one load.
constexpr auto kStatusTexts = [] {
    std::array<const char *, 1 - kLowestTabled> t{};
    for (auto &e : t) {
        e = kNotFound;
    }
#define DUVA_STATUS_TEXT_ENTRY_(name, code, text)                                                  \
    if ((code) <= 0 && (code) >= kLowestTabled) {                                                  \
        t[-static_cast<int64_t>(code)] = text;                                                     \
    }
    DUVA_STATUS_MAP(DUVA_STATUS_TEXT_ENTRY_)
#undef DUVA_STATUS_TEXT_ENTRY_
    return t;
}();

} // namespace

extern "C" const char *DUVa_Error_string(duva_status_t status) noexcept
{
    if (status <= 0 && status >= kLowestTabled) {
        return kStatusTexts[-status];
    }
    if (DUVA_ERR_WILDCARD == status) {
        return "DUVA_ERR_WILDCARD";
    }
    return kNotFound;
}
