#include "mca/pinstalldirs/base/base.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "duva_install_layout.h"
#include "mca/pinstalldirs/pinstalldirs.h"
#include "util/cxx_guard.h"

namespace
{

// A path's names with "." and empty names dropped and each ".." taking away
// the name before it, as far as there is one; on an absolute path a ".." at
// the root goes, elsewhere it stays. trailing tells whether the path so
// reduced names a directory by its form (it ended in '/', "." or a ".." that
// took a name away), so that its last name is no file name.
std::vector<std::string_view> normal_names(std::string_view path, bool *trailing)
{
    const bool absolute = !path.empty() && '/' == path[0];
    std::vector<std::string_view> names;
    bool dir = false;
    for (size_t at = 0, end = 0; std::string_view::npos != end; at = end + 1) {
        end = path.find('/', at);
        const std::string_view name = path.substr(at, end - at);
        if (name.empty() || "." == name) {
            dir = true;
        } else if (".." == name && !names.empty() && ".." != names.back()) {
            names.pop_back();
            dir = true;
        } else if (".." == name && absolute) {
            dir = true;
        } else {
            names.push_back(name);
            dir = false;
        }
    }
    if (nullptr != trailing) {
        *trailing = dir;
    }
    return names;
}

std::string prefix_from_library(const char *library_file, const char *libdir)
{
    if (nullptr == library_file || nullptr == libdir || '\0' == library_file[0]) {
        return {};
    }
    const std::vector<std::string_view> tail = normal_names(libdir, nullptr);
    if ('/' == libdir[0] || tail.empty()) {
        return {};
    }
    for (std::string_view c : tail) {
        if (".." == c) {
            return {};
        }
    }
    std::string file = library_file;
    if ('/' != file[0]) {
        const std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), free);
        if (nullptr == cwd) {
            return {};
        }
        file = std::string(cwd.get()) + "/" + file;
    }
    // The directory the file lies in: its names less the file's own.
    bool trailing = false;
    std::vector<std::string_view> dir = normal_names(file, &trailing);
    if (!trailing && !dir.empty()) {
        dir.pop_back();
    }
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

// The file name of a path: what follows its last '/'.
std::string_view file_name(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string_view::npos == slash ? path : path.substr(slash + 1);
}

// The file of the shared library that holds this code, as the loader names
// it; empty when the code is not in it: a static program answers with its
// own file, which is no library.
std::string library_file()
{
    Dl_info info;
    if (0 == dladdr(static_cast<void *>(&duva_pinstall_dirs), &info) || nullptr == info.dli_fname) {
        return {};
    }
    const std::string_view name = file_name(info.dli_fname);
    const std::string library = DUVA_LAYOUT_LIBRARY_FILE;
    if (name != library && !name.starts_with(library + ".")) {
        return {};
    }
    return info.dli_fname;
}

// Where the shared library that holds this code lies, when it is one.
std::string located_prefix()
{
    const std::string library = library_file();
    if (library.empty()) {
        return DUVA_LAYOUT_PREFIX;
    }
    std::string prefix = prefix_from_library(library.c_str(), DUVA_LAYOUT_LIBDIR_NAME);
    return prefix.empty() ? std::string(DUVA_LAYOUT_PREFIX) : prefix;
}

// The file that holds this code, and whether it is the shared library or a
// program the static library is linked into. dladdr names a program by its
// argv[0], which may be relative or a name looked up in PATH, so the
// kernel's link is read instead. Symbolic links are followed to the file
// itself. An empty path when neither can be read.
struct CodeFile {
    std::string path;
    bool library = false;
};

CodeFile code_file()
{
    CodeFile code;
    std::string file = library_file();
    code.library = !file.empty();
    if (!code.library) {
        file = "/proc/self/exe";
    }
    const std::unique_ptr<char, decltype(&free)> real(realpath(file.c_str(), nullptr), free);
    if (nullptr != real) {
        code.path = real.get();
    }
    return code;
}

// The directory a file lies in, or the one above a directory (up is 2).
std::string up_from(const std::string &path, size_t up)
{
    std::vector<std::string_view> names = normal_names(path, nullptr);
    names.resize(names.size() > up ? names.size() - up : 0);
    std::string dir;
    for (std::string_view n : names) {
        dir += '/';
        dir += n;
    }
    return dir;
}

// The prefixes the place of the code gives, nearest first. The shared
// library: the directory it lies in, which is the top of the build tree it
// was built in (an installed library's prefix is the located prefix). A
// program: the directory above its own (<prefix>/bin, or a directory of the
// build tree), and the prefix of an installed example program.
std::vector<std::string> code_prefixes(const CodeFile &code)
{
    if (code.path.empty()) {
        return {};
    }
    if (code.library) {
        return {up_from(code.path, 1)};
    }
    std::vector<std::string> prefixes = {up_from(code.path, 2)};
    for (const char *tail : {DUVA_LAYOUT_BINDIR_NAME, DUVA_LAYOUT_EXAMPLESDIR_NAME}) {
        const std::string prefix = prefix_from_library(code.path.c_str(), tail);
        if (!prefix.empty()) {
            prefixes.push_back(prefix == "/" ? std::string() : prefix);
        }
    }
    return prefixes;
}

std::vector<std::string> located_pkgdatadirs()
{
    constexpr std::string_view name = DUVA_LAYOUT_PKGDATADIR_NAME;
    std::vector<std::string> dirs;
    if (name.empty() || '/' == name[0]) {
        return dirs;
    }
    for (const std::string &prefix : code_prefixes(code_file())) {
        const std::string dir = prefix + "/" + std::string(name);
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
            dirs.push_back(dir);
        }
    }
    return dirs;
}

std::string default_pkgdatadir()
{
    constexpr std::string_view name = DUVA_LAYOUT_PKGDATADIR_NAME;
    if (!name.empty() && '/' == name[0]) {
        return std::string(name);
    }
    std::string dir = duva_pinstalldirs_base_located_prefix();
    if (!dir.empty() && '/' != dir.back()) {
        dir += '/';
    }
    dir += name;
    return dir;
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

const char *const *duva_pinstalldirs_base_located_pkgdatadirs(void) noexcept
{
    // Kept for the life of the process, as the texts above are.
    struct Located {
        std::vector<std::string> texts;
        std::vector<const char *> list;
    };
    static const Located *const located = duva::cxx_guard_or<Located *>(nullptr, [] {
        auto l = std::make_unique<Located>(Located{located_pkgdatadirs(), {}});
        for (const std::string &t : l->texts) {
            l->list.push_back(t.c_str());
        }
        l->list.push_back(nullptr);
        return l.release();
    });
    static const char *const none[] = {nullptr};
    return nullptr != located ? located->list.data() : none;
}

bool duva_pinstalldirs_base_found_by_place(const char *dir) noexcept
{
    if (nullptr == dir) {
        return false;
    }
    for (const char *const *d = duva_pinstalldirs_base_located_pkgdatadirs(); nullptr != *d; ++d) {
        if (0 == strcmp(*d, dir)) {
            return true;
        }
    }
    return 0 != strcmp(duva_pinstalldirs_base_located_prefix(), DUVA_LAYOUT_PREFIX) &&
           0 == strcmp(duva_pinstalldirs_base_default_pkgdatadir(), dir);
}

bool duva_pinstalldirs_base_dir_is_trusted(int fd) noexcept
{
    struct stat st;
    if (0 != fstat(fd, &st) || !S_ISDIR(st.st_mode)) {
        return false;
    }
    return (geteuid() == st.st_uid || 0 == st.st_uid) && 0 == (st.st_mode & (S_IWGRP | S_IWOTH));
}

} // extern "C"
