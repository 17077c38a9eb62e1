#include "mca/pdl/pdlopen/pdl_pdlopen.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "util/argv.h"
#include "util/cxx_guard.h"

struct duva_pdl_handle_t {
    void *dlopen_handle;
};

namespace
{

// A copy of the loader's last error text, or NULL when it has none. The
// loader's own buffer is overwritten by the next call, so callers always get
// their own copy.
char *copy_dlerror()
{
    const char *err = dlerror();
    return nullptr == err ? nullptr : strdup(err);
}

void set_error(char **err_msg, char *text)
{
    if (nullptr == err_msg) {
        free(text);
        return;
    }
    free(*err_msg);
    *err_msg = text;
}

int pdlopen_open_impl(const char *fname, bool use_ext, bool private_namespace,
                      duva_pdl_handle_t **handle, char **err_msg)
{
    *handle = nullptr;
    if (nullptr != err_msg) {
        *err_msg = nullptr;
    }
    const int flags = private_namespace ? RTLD_LAZY : (RTLD_LAZY | RTLD_GLOBAL);
    void *local_handle = nullptr;

    if (use_ext && nullptr != fname) {
        char **suffixes = mca_pdl_pdlopen_component.filename_suffixes;
        if (nullptr == suffixes) {
            return DUVA_ERROR;
        }
        bool found = false;
        for (int i = 0; nullptr != suffixes[i]; ++i) {
            std::string name = std::string(fname) + suffixes[i];
            struct stat st;
            if (0 == stat(name.c_str(), &st)) {
                local_handle = dlopen(name.c_str(), flags);
                set_error(err_msg, nullptr == local_handle ? copy_dlerror() : nullptr);
                found = true;
                break;
            }
            if (nullptr != err_msg) {
                std::string text = "File " + name + " not found";
                char *copy = strdup(text.c_str());
                if (nullptr == copy) {
                    return DUVA_ERR_NOMEM;
                }
                set_error(err_msg, copy);
            }
        }
        if (!found) {
            return DUVA_ERROR;
        }
    } else {
        local_handle = dlopen(fname, flags);
        if (nullptr != err_msg) {
            *err_msg = nullptr == local_handle ? copy_dlerror() : nullptr;
        }
    }

    if (nullptr == local_handle) {
        return DUVA_ERROR;
    }
    auto *h = static_cast<duva_pdl_handle_t *>(malloc(sizeof(duva_pdl_handle_t)));
    if (nullptr == h) {
        dlclose(local_handle);
        return DUVA_ERR_NOMEM;
    }
    h->dlopen_handle = local_handle;
    *handle = h;
    return DUVA_SUCCESS;
}

int pdlopen_open(const char *fname, bool use_ext, bool private_namespace,
                 duva_pdl_handle_t **handle, char **err_msg)
{
    return duva::cxx_guard(
        [&] { return pdlopen_open_impl(fname, use_ext, private_namespace, handle, err_msg); });
}

int pdlopen_lookup(duva_pdl_handle_t *handle, const char *symbol, void **ptr, char **err_msg)
{
    if (nullptr == handle || nullptr == symbol || nullptr == ptr) {
        return DUVA_ERR_BAD_PARAM;
    }
    // dlsym may legitimately return NULL; only dlerror tells a failure apart.
    (void) dlerror();
    *ptr = dlsym(handle->dlopen_handle, symbol);
    const char *err = dlerror();
    if (nullptr == err && nullptr != *ptr) {
        return DUVA_SUCCESS;
    }
    if (nullptr != err_msg) {
        *err_msg = const_cast<char *>(err);
    }
    return DUVA_ERROR;
}

int pdlopen_close(duva_pdl_handle_t *handle)
{
    if (nullptr == handle) {
        return DUVA_ERR_BAD_PARAM;
    }
    int ret = dlclose(handle->dlopen_handle);
    free(handle);
    return ret;
}

bool has_extension(const std::string &name, const char *ext)
{
    const size_t n = strlen(ext);
    return name.size() >= n && 0 == name.compare(name.size() - n, n, ext);
}

int pdlopen_foreachfile_impl(const char *search_path, duva_pdl_base_foreachfile_callback_fn_t func,
                             void *data)
{
    char **dirs = duva_argv_split(search_path, ':');
    if (nullptr == dirs) {
        return DUVA_SUCCESS;
    }
    std::vector<std::string> found;
    int ret = DUVA_SUCCESS;
    for (int i = 0; nullptr != dirs[i] && DUVA_SUCCESS == ret; ++i) {
        DIR *dp = opendir(dirs[i]);
        if (nullptr == dp) {
            ret = DUVA_ERR_IN_ERRNO;
            break;
        }
        struct dirent *de;
        while (nullptr != (de = readdir(dp))) {
            std::string entry = de->d_name;
            std::string abs_name = std::string(dirs[i]) + "/" + entry;
            struct stat st;
            // An entry that cannot be examined (a dangling link, a file
            // removed meanwhile) is passed over like any other non-file, so
            // that one bad entry does not hide the rest of the directory.
            if (0 != stat(abs_name.c_str(), &st) || !S_ISREG(st.st_mode)) {
                continue;
            }
            // The extension is looked for in the file's own name only: a dot
            // in a directory name is not an extension.
            const size_t dot = entry.rfind('.');
            if (std::string::npos != dot) {
                if (has_extension(entry, ".la") || has_extension(entry, ".lo")) {
                    continue;
                }
                abs_name.resize(abs_name.size() - (entry.size() - dot));
            }
            bool seen = false;
            for (const auto &f : found) {
                if (f == abs_name) {
                    seen = true;
                    break;
                }
            }
            if (!seen) {
                found.push_back(std::move(abs_name));
            }
        }
        closedir(dp);
    }
    duva_argv_free(dirs);

    if (DUVA_SUCCESS == ret) {
        for (const auto &f : found) {
            ret = func(f.c_str(), data);
            if (DUVA_SUCCESS != ret) {
                break;
            }
        }
    }
    return ret;
}

int pdlopen_foreachfile(const char *search_path, duva_pdl_base_foreachfile_callback_fn_t func,
                        void *data)
{
    return duva::cxx_guard([&] { return pdlopen_foreachfile_impl(search_path, func, data); });
}

} // namespace

extern "C" {

duva_pdl_base_module_t duva_pdl_pdlopen_module = {nullptr, pdlopen_open, pdlopen_close,
                                                  pdlopen_lookup, pdlopen_foreachfile};
}
