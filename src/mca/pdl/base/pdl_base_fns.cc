/*
 * Forwards each loader call to the module in duva_pdl, which selection sets and framework close
 * resets to null. Both the module and the particular slot are tested on every call, so calls
 * before selection or after close get an error code instead of a null dereference.
 */
#include "mca/pdl/base/base.h"

extern "C" {

int duva_pdl_open(const char *fname, int use_ext, int private_namespace, duva_pdl_handle_t **handle,
                  char **err_msg) noexcept
{
    *handle = nullptr;
    // On this path *handle is already null, but *err_msg has not been written.
    if (nullptr == duva_pdl || nullptr == duva_pdl->open) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return duva_pdl->open(fname, 0 != use_ext, 0 != private_namespace, handle, err_msg);
}

int duva_pdl_lookup(duva_pdl_handle_t *handle, const char *symbol, void **ptr,
                    char **err_msg) noexcept
{
    if (nullptr == duva_pdl || nullptr == duva_pdl->lookup) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return duva_pdl->lookup(handle, symbol, ptr, err_msg);
}

int duva_pdl_close(duva_pdl_handle_t *handle) noexcept
{
    if (nullptr == duva_pdl || nullptr == duva_pdl->close) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return duva_pdl->close(handle);
}

int duva_pdl_foreachfile(const char *search_path, duva_pdl_base_foreachfile_callback_fn_t func,
                         void *data) noexcept
{
    if (nullptr == duva_pdl || nullptr == duva_pdl->foreachfile) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return duva_pdl->foreachfile(search_path, func, data);
}
}
