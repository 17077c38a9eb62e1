/*
 * Expansion of "${name}" and "@{name}" references between the seventeen
 * installation directories. Shared by the library's pinstalldirs framework
 * and the runtime environment's installation-directory framework, which
 * differ only in the record they read and the variable naming the
 * destination directory.
 */
#ifndef DUVA_UTIL_INSTALL_DIRS_EXPAND_H
#define DUVA_UTIL_INSTALL_DIRS_EXPAND_H

#ifdef __cplusplus

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace duva::install_dirs
{

// The entries in record order: both records list them in this order, and a
// pass replaces references in this order.
inline constexpr std::array<const char *, 17> names = {
    "prefix",  "exec_prefix", "bindir",         "sbindir",       "libexecdir",   "datarootdir",
    "datadir", "sysconfdir",  "sharedstatedir", "localstatedir", "libdir",       "includedir",
    "infodir", "mandir",      "pkgdatadir",     "pkglibdir",     "pkgincludedir"};

// The two forms of reference to each entry, "${name}" and "@{name}", in
// record order.
inline constexpr std::array<std::array<std::string_view, 2>, 17> refs = {{
    {{"${prefix}", "@{prefix}"}},
    {{"${exec_prefix}", "@{exec_prefix}"}},
    {{"${bindir}", "@{bindir}"}},
    {{"${sbindir}", "@{sbindir}"}},
    {{"${libexecdir}", "@{libexecdir}"}},
    {{"${datarootdir}", "@{datarootdir}"}},
    {{"${datadir}", "@{datadir}"}},
    {{"${sysconfdir}", "@{sysconfdir}"}},
    {{"${sharedstatedir}", "@{sharedstatedir}"}},
    {{"${localstatedir}", "@{localstatedir}"}},
    {{"${libdir}", "@{libdir}"}},
    {{"${includedir}", "@{includedir}"}},
    {{"${infodir}", "@{infodir}"}},
    {{"${mandir}", "@{mandir}"}},
    {{"${pkgdatadir}", "@{pkgdatadir}"}},
    {{"${pkglibdir}", "@{pkglibdir}"}},
    {{"${pkgincludedir}", "@{pkgincludedir}"}},
}};

constexpr bool refs_name_entries()
{
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        for (std::string_view ref : refs[i]) {
            if (ref.size() != name.size() + 3 || '{' != ref[1] || '}' != ref.back() ||
                ref.substr(2, name.size()) != name) {
                return false;
            }
        }
        if ('$' != refs[i][0][0] || '@' != refs[i][1][0]) {
            return false;
        }
    }
    return true;
}
static_assert(refs_name_entries());

// Every chain of references between the seventeen entries ends within
// seventeen passes; a text still changing after many more passes, or
// growing beyond any path, holds a value that refers to itself.
inline constexpr int max_passes = 64;
inline constexpr size_t max_length = 16 * 4096;

// The destination directory from the named variable, or nullptr when it is
// unset or empty.
inline const char *destdir_from(const char *value)
{
    return (nullptr == value || '\0' == value[0]) ? nullptr : value;
}

// Replaces the references in input until a pass changes nothing. value_of(i)
// gives the current value of entry i (nullptr when unset: the reference
// becomes empty). Entries already expanded in set-up mode sit under the
// destination directory destdir; that leading destdir is cut off a value
// here, so that the caller, which puts the result under destdir, adds it
// exactly once. nullopt when the references do not come to an end. May
// throw std::bad_alloc.
template <class ValueOf>
std::optional<std::string> expand(std::string_view input, ValueOf &&value_of, const char *destdir)
{
    std::string text(input);
    if (std::string::npos == text.find_first_of("$@")) {
        return text;
    }
    std::string_view dest = nullptr == destdir ? std::string_view() : destdir;
    // "/stage/" and "/stage" name the same directory.
    while (dest.size() > 1 && '/' == dest.back()) {
        dest.remove_suffix(1);
    }
    bool changed = true;
    int passes = 0;
    while (changed) {
        if (++passes > max_passes || text.size() > max_length) {
            return std::nullopt;
        }
        // A text without either mark holds no reference: this pass would
        // change nothing.
        if (std::string::npos == text.find_first_of("$@")) {
            return text;
        }
        changed = false;
        for (size_t i = 0; i < refs.size(); ++i) {
            std::string_view ref = refs[i][0];
            size_t pos = text.find(ref);
            if (std::string::npos == pos) {
                ref = refs[i][1];
                pos = text.find(ref);
            }
            if (std::string::npos == pos) {
                continue;
            }
            std::string_view value;
            if (const char *v = value_of(i); nullptr != v) {
                value = v;
                if (!dest.empty() && value.starts_with(dest)) {
                    value.remove_prefix(dest.size());
                }
            }
            text.replace(pos, ref.size(), value);
            changed = true;
        }
    }
    return text;
}

// text placed below destdir: one "/" between them, whatever slashes the two
// bring. May throw std::bad_alloc.
inline std::string below(std::string_view destdir, std::string_view text)
{
    while (!destdir.empty() && '/' == destdir.back()) {
        destdir.remove_suffix(1);
    }
    while (!text.empty() && '/' == text.front()) {
        text.remove_prefix(1);
    }
    return std::string(destdir) + "/" + std::string(text);
}

} // namespace duva::install_dirs

#endif /* __cplusplus */

#endif /* DUVA_UTIL_INSTALL_DIRS_EXPAND_H */
