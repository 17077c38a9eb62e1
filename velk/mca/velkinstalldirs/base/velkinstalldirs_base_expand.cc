/*
 * Turns a text with references into a finished directory text, and holds the process-wide record
 * in which those references are looked up. Both public calls share one helper and differ only in
 * whether VELK_DESTDIR is taken into account. Lookups read the record as it stands at the time of
 * the call, so a result depends on which entries are already filled and expanded.
 */
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>

#include "src/util/install_dirs_expand.h"
#include "velk/core/output.h"
#include "velk/mca/velkinstalldirs/velkinstalldirs.h"

namespace
{

// The entries in record order, as the shared expansion names them.
constexpr char *velk_install_dirs_t::*members[] = {
    &velk_install_dirs_t::prefix,         &velk_install_dirs_t::exec_prefix,
    &velk_install_dirs_t::bindir,         &velk_install_dirs_t::sbindir,
    &velk_install_dirs_t::libexecdir,     &velk_install_dirs_t::datarootdir,
    &velk_install_dirs_t::datadir,        &velk_install_dirs_t::sysconfdir,
    &velk_install_dirs_t::sharedstatedir, &velk_install_dirs_t::localstatedir,
    &velk_install_dirs_t::libdir,         &velk_install_dirs_t::includedir,
    &velk_install_dirs_t::infodir,        &velk_install_dirs_t::mandir,
    &velk_install_dirs_t::pkgdatadir,     &velk_install_dirs_t::pkglibdir,
    &velk_install_dirs_t::pkgincludedir};
// The shared expansion hands back an index into its names, which is used here unchanged, so the
// order has to match as well as the count.
static_assert(std::size(members) == duva::install_dirs::names.size());

char *expand(const char *input, bool is_setup)
{
    if (nullptr == input) {
        return nullptr;
    }
    try {
        const char *destdir =
            is_setup ? duva::install_dirs::destdir_from(getenv("VELK_DESTDIR")) : nullptr;
        std::optional<std::string> text = duva::install_dirs::expand(
            input, [](size_t i) -> const char * { return velk_install_dirs.*(members[i]); },
            destdir);
        // No text comes back when the references never end, as with a prefix of "${prefix}/x".
        if (!text) {
            velk_output(0, "velk_install_dirs_expand: \"%s\" refers to itself", input);
            return nullptr;
        }
        // Every text, with references or without, is placed below the
        // destination directory once, with one "/" between the two.
        if (nullptr != destdir) {
            return strdup(duva::install_dirs::below(destdir, *text).c_str());
        }
        return strdup(text->c_str());
    } catch (const std::bad_alloc &) {
        // The header promises NULL when memory runs out, so exceptions from the string work stop
        // here.
        return nullptr;
    }
}

} // namespace

velk_install_dirs_t velk_install_dirs = {};

char *velk_install_dirs_expand(const char *input)
{
    return expand(input, false);
}

char *velk_install_dirs_expand_setup(const char *input)
{
    return expand(input, true);
}
