/*
 * The file-system side of the dynamic loaders: finding the file a name with
 * one of several suffixes stands for, and listing the loadable files of a
 * search path. Shared by the library's pdl component and the runtime
 * environment's dynamic-loading component, which wrap them in their own
 * statuses and error texts.
 */
#ifndef DUVA_UTIL_PLUGIN_FILES_H
#define DUVA_UTIL_PLUGIN_FILES_H

#ifdef __cplusplus

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace duva::plugin_files
{

// The first of name + suffix, for the suffixes in order, that exists; each
// one that does not is first passed to missing(path) (the loaders keep the
// last one as their error text). An empty text when none exists. May throw
// std::bad_alloc.
template <class Missing>
std::string first_existing(const char *name, const char *const *suffixes, Missing &&missing)
{
    for (int i = 0; nullptr != suffixes && nullptr != suffixes[i]; ++i) {
        std::string path = std::string(name) + suffixes[i];
        struct stat st;
        if (0 == stat(path.c_str(), &st)) {
            return path;
        }
        missing(path);
    }
    return std::string();
}

inline bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> exts)
{
    return std::any_of(exts.begin(), exts.end(),
                       [name](std::string_view e) { return name.ends_with(e); });
}

// Fills files with the distinct regular files of the ":"-separated
// directories, in the order found, each without its extension (the text
// from the last "." of its own name on); libtool's ".la" and ".lo" files
// are left out. An entry that cannot be examined (a dangling link, a file
// removed meanwhile) is passed over like any other non-file, so that one bad
// entry does not hide the rest of the directory. false when a directory
// cannot be read (files then holds what came before it). May throw
// std::bad_alloc.
inline bool list(std::string_view search_path, std::vector<std::string> &files)
{
    files.clear();
    size_t start = 0;
    while (start <= search_path.size()) {
        size_t end = search_path.find(':', start);
        if (std::string_view::npos == end) {
            end = search_path.size();
        }
        const std::string dir(search_path.substr(start, end - start));
        start = end + 1;
        // Empty parts (a leading, trailing or doubled ":") name no directory.
        if (dir.empty()) {
            continue;
        }
        DIR *dp = opendir(dir.c_str());
        if (nullptr == dp) {
            return false;
        }
        struct dirent *de;
        while (nullptr != (de = readdir(dp))) {
            const std::string entry = de->d_name;
            std::string path = dir + "/" + entry;
            struct stat st;
            if (0 != stat(path.c_str(), &st) || !S_ISREG(st.st_mode)) {
                continue;
            }
            // The extension is looked for in the file's own name only: a dot
            // in a directory name is not an extension.
            const size_t dot = entry.rfind('.');
            if (std::string::npos != dot) {
                if (ends_with_any(entry, {".la", ".lo"})) {
                    continue;
                }
                path.resize(path.size() - (entry.size() - dot));
            }
            if (std::find(files.begin(), files.end(), path) == files.end()) {
                files.push_back(std::move(path));
            }
        }
        closedir(dp);
    }
    return true;
}

} // namespace duva::plugin_files

#endif /* __cplusplus */

#endif /* DUVA_UTIL_PLUGIN_FILES_H */
