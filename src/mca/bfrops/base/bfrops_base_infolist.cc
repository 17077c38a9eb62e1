/*
 * Info lists: infos collected one by one on a list and turned into an info
 * array. The caller holds the list as an untyped handle.
 */
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_internal.h"

using duva::bfrops::copy_field;

extern "C" {

void *duva_info_list_start(void) noexcept
{
    return DUVA_NEW(duva_list_t);
}

duva_status_t duva_info_list_add(void *handle, const char *key, const void *data,
                                 duva_data_type_t type) noexcept
{
    if (nullptr == handle || nullptr == key) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_infolist_t *item = DUVA_NEW(duva_infolist_t);
    if (nullptr == item) {
        return DUVA_ERR_NOMEM;
    }
    copy_field(item->info.key, sizeof(item->info.key), key);
    item->info.flags = 0;
    duva_value_load(&item->info.value, data, type);
    duva_list_append(static_cast<duva_list_t *>(handle), &item->super);
    return DUVA_SUCCESS;
}

duva_status_t duva_info_list_xfer(void *handle, const duva_info_t *info) noexcept
{
    if (nullptr == handle || nullptr == info) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_infolist_t *item = DUVA_NEW(duva_infolist_t);
    if (nullptr == item) {
        return DUVA_ERR_NOMEM;
    }
    copy_field(item->info.key, sizeof(item->info.key), info->key);
    item->info.flags = info->flags;
    /* A value that cannot be copied leaves the item's value empty. */
    (void) duva_value_xfer(&item->info.value, &info->value);
    duva_list_append(static_cast<duva_list_t *>(handle), &item->super);
    return DUVA_SUCCESS;
}

duva_status_t duva_info_list_convert(void *handle, duva_data_array_t *array) noexcept
{
    if (nullptr == handle || nullptr == array) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto *list = static_cast<duva_list_t *>(handle);
    array->type = DUVA_INFO;
    array->size = 0;
    array->array = nullptr;
    size_t n = duva_list_get_size(list);
    if (0 == n) {
        return DUVA_ERR_EMPTY;
    }
    auto *infos = static_cast<duva_info_t *>(duva_calloc(n, sizeof(duva_info_t)));
    if (nullptr == infos) {
        return DUVA_ERR_NOMEM;
    }
    size_t i = 0;
    duva_infolist_t *item;
    DUVA_LIST_FOREACH(item, list, duva_infolist_t)
    {
        copy_field(infos[i].key, sizeof(infos[i].key), item->info.key);
        infos[i].flags = item->info.flags;
        /* As when the item was added: a value that cannot be copied stays
         * empty rather than failing the whole array. */
        (void) duva_value_xfer(&infos[i].value, &item->info.value);
        ++i;
    }
    array->array = infos;
    array->size = n;
    return DUVA_SUCCESS;
}

void duva_info_list_release(void *handle) noexcept
{
    if (nullptr == handle) {
        return;
    }
    auto *list = static_cast<duva_list_t *>(handle);
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(list))) {
        DUVA_RELEASE(item);
    }
    DUVA_RELEASE(list);
}

} // extern "C"
