/*
 * Expands references between installation directories inside a text, reading the values from the
 * live duva_pinstall_dirs record. The two C entry points differ only in whether DUVA_DESTDIR is
 * applied; both go through a wrapper that keeps C++ exceptions from reaching C callers. The result
 * is a new string the caller frees, or NULL.
 */
#include "mca/pinstalldirs/base/base.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <iterator>
#include <optional>
#include <string>

#include "util/install_dirs_expand.h"
#include "util/os_path.h"
#include "util/output.h"
#include "util/cxx_guard.h"

namespace
{

// The entries in record order, as the shared expansion names them.
constexpr char *duva_pinstall_dirs_t::*members[] = {
    &duva_pinstall_dirs_t::prefix,         &duva_pinstall_dirs_t::exec_prefix,
    &duva_pinstall_dirs_t::bindir,         &duva_pinstall_dirs_t::sbindir,
    &duva_pinstall_dirs_t::libexecdir,     &duva_pinstall_dirs_t::datarootdir,
    &duva_pinstall_dirs_t::datadir,        &duva_pinstall_dirs_t::sysconfdir,
    &duva_pinstall_dirs_t::sharedstatedir, &duva_pinstall_dirs_t::localstatedir,
    &duva_pinstall_dirs_t::libdir,         &duva_pinstall_dirs_t::includedir,
    &duva_pinstall_dirs_t::infodir,        &duva_pinstall_dirs_t::mandir,
    &duva_pinstall_dirs_t::pkgdatadir,     &duva_pinstall_dirs_t::pkglibdir,
    &duva_pinstall_dirs_t::pkgincludedir};
// This checks only the count. The order must match names by hand, since the index the shared
// expansion passes picks the member here.
static_assert(std::size(members) == duva::install_dirs::names.size());

char *expand_internal(const char *input, bool is_setup)
{
    if (nullptr == input) {
        return nullptr;
    }
    const char *destdir =
        is_setup ? duva::install_dirs::destdir_from(getenv("DUVA_DESTDIR")) : nullptr;
    // The lambda reads the record at call time, so a reference yields whatever the entry holds
    // now, expanded or not.
    std::optional<std::string> text = duva::install_dirs::expand(
        input, [](size_t i) -> const char * { return duva_pinstall_dirs.*(members[i]); }, destdir);
    if (!text) {
        duva_output(0, "duva_pinstalldirs_base_expand: \"%s\" refers to itself", input);
        return nullptr;
    }
    if (nullptr != destdir) {
        return duva_os_path(false, destdir, text->c_str(), nullptr);
    }
    return strdup(text->c_str());
}

char *expand(const char *input, bool is_setup)
{
    // A null result alone is ambiguous: null input and a self-reference also give it. done stays
    // false only when expand_internal threw, which keeps the NOMEM message to that case.
    bool done = false;
    char *expanded = duva::cxx_guard_or<char *>(nullptr, [&] {
        char *result = expand_internal(input, is_setup);
        done = true;
        return result;
    });
    if (!done) {
        duva_output(0, "NOMEM");
    }
    return expanded;
}

} // namespace

extern "C" {

char *duva_pinstalldirs_base_expand(const char *input) noexcept
{
    return expand(input, false);
}

char *duva_pinstalldirs_base_expand_setup(const char *input) noexcept
{
    return expand(input, true);
}
}
