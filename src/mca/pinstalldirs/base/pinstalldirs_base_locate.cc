#include "mca/pinstalldirs/base/base.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "duva_install_layout.h"
#include "mca/pinstalldirs/pinstalldirs.h"
#include "util/cxx_guard.h"

namespace
{

namespace fs = std::filesystem;

// The names of a path's directories and file, without the root and without
// the empty name a trailing '/' leaves.
std::vector<std::string> components(const fs::path &p)
{
    std::vector<std::string> out;
    for (const fs::path &c : p.relative_path()) {
        if (!c.empty()) {
            out.push_back(c.string());
        }
    }
    return out;
}

std::string prefix_from_library(const char *library_file, const char *libdir)
{
    if (nullptr == library_file || nullptr == libdir || '\0' == library_file[0]) {
        return {};
    }
    const fs::path rel = fs::path(libdir).lexically_normal();
    const std::vector<std::string> tail = components(rel);
    if (rel.is_absolute() || tail.empty()) {
        return {};
    }
    for (const std::string &c : tail) {
        if (".." == c || "." == c) {
            return {};
        }
    }
    fs::path file = library_file;
    if (file.is_relative()) {
        std::error_code ec;
        file = fs::absolute(file, ec);
        if (ec) {
            return {};
        }
    }
    const std::vector<std::string> dir = components(file.lexically_normal().parent_path());
    if (dir.size() < tail.size()) {
        return {};
    }
    const size_t keep = dir.size() - tail.size();
    for (size_t i = 0; i < tail.size(); ++i) {
        if (dir[keep + i] != tail[i]) {
            return {};
        }
    }
    std::string prefix;
    for (size_t i = 0; i < keep; ++i) {
        prefix += '/';
        prefix += dir[i];
    }
    return prefix.empty() ? std::string("/") : prefix;
}

// Where the shared library that holds this code lies, when it is one: a
// static program answers with its own file, which is no library.
std::string located_prefix()
{
    Dl_info info;
    if (0 == dladdr(static_cast<void *>(&duva_pinstall_dirs), &info) || nullptr == info.dli_fname) {
        return DUVA_LAYOUT_PREFIX;
    }
    const std::string name = fs::path(info.dli_fname).filename().string();
    const std::string library = DUVA_LAYOUT_LIBRARY_FILE;
    if (name != library && 0 != name.rfind(library + ".", 0)) {
        return DUVA_LAYOUT_PREFIX;
    }
    std::string prefix = prefix_from_library(info.dli_fname, DUVA_LAYOUT_LIBDIR_NAME);
    return prefix.empty() ? std::string(DUVA_LAYOUT_PREFIX) : prefix;
}

std::string default_pkgdatadir()
{
    const fs::path name = DUVA_LAYOUT_PKGDATADIR_NAME;
    if (name.is_absolute()) {
        return name.string();
    }
    return (fs::path(duva_pinstalldirs_base_located_prefix()) / name).string();
}

} // namespace

extern "C" {

char *duva_pinstalldirs_base_prefix_from_library(const char *library_file,
                                                 const char *libdir) noexcept
{
    return duva::cxx_guard_or<char *>(nullptr, [&]() -> char * {
        const std::string prefix = prefix_from_library(library_file, libdir);
        return prefix.empty() ? nullptr : strdup(prefix.c_str());
    });
}

// Both texts live as long as the process: code running while the process
// exits may still show help.
const char *duva_pinstalldirs_base_located_prefix(void) noexcept
{
    static const std::string *const prefix = duva::cxx_guard_or<std::string *>(
        nullptr, [] { return new std::string(located_prefix()); });
    return nullptr != prefix ? prefix->c_str() : DUVA_LAYOUT_PREFIX;
}

const char *duva_pinstalldirs_base_default_pkgdatadir(void) noexcept
{
    static const std::string *const dir = duva::cxx_guard_or<std::string *>(
        nullptr, [] { return new std::string(default_pkgdatadir()); });
    return nullptr != dir ? dir->c_str() : DUVA_LAYOUT_PREFIX "/" DUVA_LAYOUT_PKGDATADIR_NAME;
}

} // extern "C"
