/*
 * Implements the loading operations over dlopen, dlsym and dlclose. Open wraps the loader's handle
 * in a small heap record, which lookup reads and close frees. Allocation failures in the C++
 * helpers are caught at the module's entry points and become status codes. Error texts differ in
 * ownership: open hands out copies, while lookup hands out the loader's own text.
 */
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "src/util/plugin_files.h"
#include "velk/core/constants.h"
#include "velk/mca/velkdl/dlopen/velkdl_dlopen.h"

struct velk_dl_handle_t {
    void *dlopen_handle;
};

namespace
{

// Returned both when memory runs out in a C++ helper and when a directory listing fails, so a
// caller cannot tell the two apart.
constexpr int status_no_name = -11;

// A copy of the loader's last error text, or NULL when it has none.
char *copy_dlerror()
{
    // Reading dlerror also clears it, so it is called once and the result kept; the copy outlives
    // later loader calls.
    const char *err = dlerror();
    return nullptr == err ? nullptr : strdup(err);
}

// Takes ownership of text and frees it when the caller wants no message. The old *err_msg is
// freed, so it must be NULL or heap memory; open_impl sets it to NULL at the start for this
// reason.
void set_error(char **err_msg, char *text)
{
    if (nullptr == err_msg) {
        free(text);
        return;
    }
    free(*err_msg);
    *err_msg = text;
}

int open_impl(const char *fname, bool try_suffixes, bool private_namespace,
              velk_dl_handle_t **handle, char **err_msg)
{
    *handle = nullptr;
    if (nullptr != err_msg) {
        *err_msg = nullptr;
    }
    // Without RTLD_GLOBAL the object's symbols are not offered to objects loaded later, which is
    // what a private namespace means here.
    const int flags = private_namespace ? RTLD_LAZY : (RTLD_LAZY | RTLD_GLOBAL);
    void *local = nullptr;
    // A NULL fname skips the suffix search and goes straight to dlopen, which then gives a handle
    // for the main program.
    if (try_suffixes && nullptr != fname) {
        bool format_failed = false;
        const std::string name = duva::plugin_files::first_existing(
            fname, velk_velkdl_dlopen_component.filename_suffixes, [&](const std::string &missing) {
                if (nullptr == err_msg) {
                    return;
                }
                char *text = strdup(("File " + missing + " not found").c_str());
                format_failed = format_failed || nullptr == text;
                // Replaces the previous report, so the text that remains names the last file
                // reported missing.
                set_error(err_msg, text);
            });
        if (format_failed) {
            return VELK_ERR_OUT_OF_RESOURCE;
        }
        if (name.empty()) {
            return VELK_ERROR;
        }
        local = dlopen(name.c_str(), flags);
        // On success this also frees a "not found" text left by an earlier candidate: if "x.so" is
        // missing but "x.dylib" loads, the caller gets NULL.
        set_error(err_msg, nullptr == local ? copy_dlerror() : nullptr);
    } else {
        local = dlopen(fname, flags);
        if (nullptr != err_msg) {
            *err_msg = nullptr == local ? copy_dlerror() : nullptr;
        }
    }
    if (nullptr == local) {
        return VELK_ERROR;
    }
    auto *h = static_cast<velk_dl_handle_t *>(malloc(sizeof(velk_dl_handle_t)));
    if (nullptr == h) {
        // Without the record nobody could close the object later, so it is unloaded here.
        dlclose(local);
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    h->dlopen_handle = local;
    *handle = h;
    return VELK_SUCCESS;
}

int dlopen_open(const char *fname, bool try_suffixes, bool private_namespace,
                velk_dl_handle_t **handle, char **err_msg)
{
    try {
        return open_impl(fname, try_suffixes, private_namespace, handle, err_msg);
    } catch (const std::bad_alloc &) {
        return status_no_name;
    }
}

int dlopen_lookup(velk_dl_handle_t *handle, const char *symbol, void **ptr, char **err_msg)
{
    if (nullptr == handle || nullptr == symbol || nullptr == ptr) {
        return VELK_ERR_BAD_PARAM;
    }
    // dlsym may legitimately give NULL; only dlerror tells a failure apart.
    (void) dlerror();
    *ptr = dlsym(handle->dlopen_handle, symbol);
    const char *err = dlerror();
    if (nullptr == err) {
        return VELK_SUCCESS;
    }
    // The text stays the loader's and may be overwritten by its next call, so a caller that needs
    // it longer has to copy it. On success *err_msg is not touched.
    if (nullptr != err_msg) {
        *err_msg = const_cast<char *>(err);
    }
    return VELK_ERROR;
}

int dlopen_close(velk_dl_handle_t *handle)
{
    if (nullptr == handle) {
        return VELK_ERR_BAD_PARAM;
    }
    const int rc = dlclose(handle->dlopen_handle);
    // The record is freed even when dlclose fails, so the handle must not be used or closed again.
    free(handle);
    return rc;
}

int dlopen_foreachfile(const char *search_path, velk_dl_base_foreachfile_callback_fn_t func,
                       void *data)
{
    try {
        std::vector<std::string> found;
        // A NULL search path leaves the list empty and ends in success without a callback.
        if (nullptr != search_path && !duva::plugin_files::list(search_path, found)) {
            return status_no_name;
        }
        for (const std::string &f : found) {
            const int rc = func(f.c_str(), data);
            if (VELK_SUCCESS != rc) {
                return rc;
            }
        }
        return VELK_SUCCESS;
    } catch (const std::bad_alloc &) {
        return status_no_name;
    }
}

} // namespace

// The entries are positional and must follow the order of velk_velkdl_base_module_t, where close
// comes before lookup.
velk_velkdl_base_module_t velk_velkdl_dlopen_module = {nullptr, dlopen_open, dlopen_close,
                                                       dlopen_lookup, dlopen_foreachfile};
