/*
 * Keeps the one pointer to the selected loading module and forwards the wrappers through it. The
 * pointer is set by velk_dl_base_select and cleared by velk_dl_base_close, so calls belong between
 * those two. The wrappers test the operation as well as the module, which lets a module leave one
 * out.
 */
#include "velk/mca/velkdl/velkdl.h"

velk_velkdl_base_module_t *velk_velkdl = nullptr;

int velk_dl_open(const char *fname, int try_suffixes, int private_namespace,
                 velk_dl_handle_t **handle, char **err_msg)
{
    *handle = nullptr;
    if (nullptr == velk_velkdl || nullptr == velk_velkdl->open) {
        return VELK_ERR_NOT_SUPPORTED;
    }
    return velk_velkdl->open(fname, 0 != try_suffixes, 0 != private_namespace, handle, err_msg);
}

int velk_dl_lookup(velk_dl_handle_t *handle, const char *symbol, void **ptr, char **err_msg)
{
    if (nullptr == velk_velkdl || nullptr == velk_velkdl->lookup) {
        return VELK_ERR_NOT_SUPPORTED;
    }
    return velk_velkdl->lookup(handle, symbol, ptr, err_msg);
}

int velk_dl_close(velk_dl_handle_t *handle)
{
    // After the module is deselected this returns without freeing the handle, so handles have to
    // be closed before velk_dl_base_close.
    if (nullptr == velk_velkdl || nullptr == velk_velkdl->close) {
        return VELK_ERR_NOT_SUPPORTED;
    }
    return velk_velkdl->close(handle);
}

int velk_dl_foreachfile(const char *search_path, velk_dl_base_foreachfile_callback_fn_t func,
                        void *data)
{
    if (nullptr == velk_velkdl || nullptr == velk_velkdl->foreachfile) {
        return VELK_ERR_NOT_SUPPORTED;
    }
    return velk_velkdl->foreachfile(search_path, func, data);
}
