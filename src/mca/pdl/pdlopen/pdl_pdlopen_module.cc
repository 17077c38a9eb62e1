/*
 * Loads, searches and unloads shared objects through the platform's dynamic loader, behind a table
 * of C function pointers. An open either passes the name straight to dlopen or first looks for an
 * existing file using the component's suffix list, then wraps the loader's handle in a small heap
 * record. Lookup and close work on that record, and close frees it. Walking a search path needs no
 * handle: it lists the files first and then calls back once per name until a callback objects.
 */
#include "mca/pdl/pdlopen/pdl_pdlopen.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "util/cxx_guard.h"
#include "util/plugin_files.h"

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

// Takes over text, which must come from malloc or be null, and frees the message it replaces. The
// old *err_msg therefore has to be null or heap memory, which is why the open clears it before
// anything else.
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
    // RTLD_GLOBAL lets objects loaded later resolve against this one's symbols; a private
    // namespace leaves it out. RTLD_LAZY puts off resolving functions until their first call.
    const int flags = private_namespace ? RTLD_LAZY : (RTLD_LAZY | RTLD_GLOBAL);
    void *local_handle = nullptr;

    if (use_ext && nullptr != fname) {
        char **suffixes = mca_pdl_pdlopen_component.filename_suffixes;
        if (nullptr == suffixes) {
            return DUVA_ERROR;
        }
        bool nomem = false;
        const std::string name =
            duva::plugin_files::first_existing(fname, suffixes, [&](const std::string &missing) {
                if (nullptr == err_msg) {
                    return;
                }
                // Each missing candidate replaces the message of the one before, so when no file
                // exists the caller reads about the last one reported.
                std::string text = "File " + missing + " not found";
                char *copy = strdup(text.c_str());
                nomem = nomem || nullptr == copy;
                set_error(err_msg, copy);
            });
        if (nomem) {
            return DUVA_ERR_NOMEM;
        }
        if (name.empty()) {
            return DUVA_ERROR;
        }
        local_handle = dlopen(name.c_str(), flags);
        // A successful load also wipes the "not found" text left by candidates tried earlier.
        set_error(err_msg, nullptr == local_handle ? copy_dlerror() : nullptr);
    } else {
        // A null name lands here even with use_ext set; dlopen then gives a handle for the main
        // program.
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
        // Without a record nobody could close the loaded object later, so its reference is given
        // back here.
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
    // The record goes whatever dlclose answered, so the handle must not be used again even after a
    // non-zero result.
    free(handle);
    return ret;
}

int pdlopen_foreachfile_impl(const char *search_path, duva_pdl_base_foreachfile_callback_fn_t func,
                             void *data)
{
    std::vector<std::string> found;
    // A null search path leaves the list empty and ends in success without a callback.
    if (nullptr != search_path && !duva::plugin_files::list(search_path, found)) {
        return DUVA_ERR_IN_ERRNO;
    }
    for (const auto &f : found) {
        const int ret = func(f.c_str(), data);
        // The first answer other than DUVA_SUCCESS stops the walk and becomes the result.
        if (DUVA_SUCCESS != ret) {
            return ret;
        }
    }
    return DUVA_SUCCESS;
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
