/*
 * What a help text and a help file name must look like before they are used.
 * Shared by the library's help renderer and the kelo layer's.
 */
#ifndef DUVA_UTIL_HELP_FORMAT_H
#define DUVA_UTIL_HELP_FORMAT_H

#ifdef __cplusplus

#include <string_view>

namespace duva::help
{

// True when every conversion of a topic's text is one the help files may
// use: no %n, no argument positions, no '*' widths, no wide texts or
// characters (the arguments are narrow texts), so that a damaged help file
// can at worst print the wrong text. A text holding a zero byte is refused
// too: the formatter would stop there, perhaps inside a conversion. Widths
// and precisions above max_field are refused, so that one damaged line
// cannot ask for gigabytes of padding.
static constexpr unsigned max_field = 4096;

static constexpr bool safe_format(std::string_view f) noexcept
{
    constexpr std::string_view flags = "-+ #0";
    constexpr std::string_view lengths = "hlzjt";
    constexpr std::string_view conversions = "sdiuxXocefgEGp";
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Reads a run of digits; false when its value passes max_field.
    auto field = [&](size_t &i) {
        unsigned value = 0;
        while (i < f.size() && digit(f[i])) {
            value = value * 10 + static_cast<unsigned>(f[i] - '0');
            if (value > max_field) {
                return false;
            }
            ++i;
        }
        return true;
    };
    if (f.find('\0') != std::string_view::npos) {
        return false;
    }
    for (size_t i = 0; i < f.size(); ++i) {
        if ('%' != f[i]) {
            continue;
        }
        ++i;
        if (i < f.size() && '%' == f[i]) {
            continue;
        }
        while (i < f.size() && flags.find(f[i]) != std::string_view::npos) {
            ++i;
        }
        if (!field(i)) {
            return false;
        }
        if (i < f.size() && '.' == f[i]) {
            ++i;
            if (!field(i)) {
                return false;
            }
        }
        bool sized = false;
        while (i < f.size() && lengths.find(f[i]) != std::string_view::npos) {
            sized = true;
            ++i;
        }
        if (i >= f.size() || conversions.find(f[i]) == std::string_view::npos) {
            return false;
        }
        if (sized && ('s' == f[i] || 'c' == f[i] || 'p' == f[i])) {
            return false; // %ls, %lc: wide; %lp: no such conversion
        }
    }
    return true;
}

// A help file is named, never reached by a path: no '/' and not empty.
static constexpr bool safe_file_name(const char *filename) noexcept
{
    if (nullptr == filename || '\0' == filename[0]) {
        return false;
    }
    return std::string_view(filename).find('/') == std::string_view::npos;
}

static_assert(safe_format("%s and %-10.3lu, 100%%"), "ordinary conversions pass");
static_assert(!safe_format("%n") && !safe_format("%1$s") && !safe_format("%*d") &&
                  !safe_format("%"),
              "writing, positional, star and cut-off conversions are refused");
static_assert(safe_format("%4096s|%.4096f") && !safe_format("%4097s") &&
                  !safe_format("%-922222224s") && !safe_format("%5.99999f"),
              "fields past max_field are refused");

} // namespace duva::help

#endif /* __cplusplus */

#endif /* DUVA_UTIL_HELP_FORMAT_H */
