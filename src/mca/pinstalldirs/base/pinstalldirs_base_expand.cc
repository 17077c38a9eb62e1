#include "mca/pinstalldirs/base/base.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util/os_path.h"
#include "util/output.h"
#include "util/cxx_guard.h"

namespace
{

struct Field {
    const char *name;
    char *duva_pinstall_dirs_t::*member;
};

// The entries in record order: a reference is replaced by the entries'
// current values in this order within each pass.
constexpr Field fields[] = {
    {"prefix", &duva_pinstall_dirs_t::prefix},
    {"exec_prefix", &duva_pinstall_dirs_t::exec_prefix},
    {"bindir", &duva_pinstall_dirs_t::bindir},
    {"sbindir", &duva_pinstall_dirs_t::sbindir},
    {"libexecdir", &duva_pinstall_dirs_t::libexecdir},
    {"datarootdir", &duva_pinstall_dirs_t::datarootdir},
    {"datadir", &duva_pinstall_dirs_t::datadir},
    {"sysconfdir", &duva_pinstall_dirs_t::sysconfdir},
    {"sharedstatedir", &duva_pinstall_dirs_t::sharedstatedir},
    {"localstatedir", &duva_pinstall_dirs_t::localstatedir},
    {"libdir", &duva_pinstall_dirs_t::libdir},
    {"includedir", &duva_pinstall_dirs_t::includedir},
    {"infodir", &duva_pinstall_dirs_t::infodir},
    {"mandir", &duva_pinstall_dirs_t::mandir},
    {"pkgdatadir", &duva_pinstall_dirs_t::pkgdatadir},
    {"pkglibdir", &duva_pinstall_dirs_t::pkglibdir},
    {"pkgincludedir", &duva_pinstall_dirs_t::pkgincludedir},
};

// Every chain of references between the seventeen entries ends within
// seventeen passes; a text still changing after many more passes, or
// growing beyond any path, holds a value that refers to itself.
constexpr int max_passes = 64;
constexpr size_t max_length = 16 * 4096;

char *expand_internal(const char *input, bool is_setup)
{
    if (nullptr == input) {
        return nullptr;
    }
    const char *destdir = nullptr;
    size_t destdir_offset = 0;
    if (is_setup) {
        destdir = getenv("DUVA_DESTDIR");
        if (nullptr != destdir && '\0' == destdir[0]) {
            destdir = nullptr;
        }
        if (nullptr != destdir) {
            destdir_offset = strlen(destdir);
        }
    }

    std::string text = input;
    if (std::string::npos != text.find_first_of("$@")) {
        bool changed = true;
        int passes = 0;
        while (changed) {
            if (++passes > max_passes || text.size() > max_length) {
                duva_output(0, "duva_pinstalldirs_base_expand: \"%s\" refers to itself", input);
                return nullptr;
            }
            changed = false;
            for (const Field &f : fields) {
                std::string ref = std::string("${") + f.name + "}";
                size_t pos = text.find(ref);
                if (std::string::npos == pos) {
                    ref[0] = '@';
                    pos = text.find(ref);
                }
                if (std::string::npos == pos) {
                    continue;
                }
                // Entries already expanded sit under the destination
                // directory; it is cut off here and added once at the end.
                const char *value = duva_pinstall_dirs.*(f.member);
                const char *rest = "";
                if (nullptr != value) {
                    rest = strlen(value) >= destdir_offset ? value + destdir_offset : "";
                }
                text.replace(pos, ref.size(), rest);
                changed = true;
            }
        }
    }

    if (nullptr != destdir) {
        return duva_os_path(false, destdir, text.c_str(), nullptr);
    }
    return strdup(text.c_str());
}

char *expand(const char *input, bool is_setup)
{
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
