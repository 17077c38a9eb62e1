/*
 * Helpers shared by the hash module's job-data sources (C++ only): key
 * comparison, error reports, scratch lists that release what they still
 * hold, reading an info array out of a value, and filing key-values into a
 * record's list.
 */
#ifndef DUVA_MCA_GDS_HASH_GDS_HASH_INTERNAL_H
#define DUVA_MCA_GDS_HASH_GDS_HASH_INTERNAL_H

#include <cstring>

#include "duva_attributes.h"
#include "include/duva_status.h"
#include "mca/gds/hash/gds_hash.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/output.h"

namespace duva::gds_hash
{

// Model-related keys, handed to the programming-model framework and never
// stored.
inline bool is_model_key(const char *key)
{
    return duva_key_is(key, DUVA_PROGRAMMING_MODEL) || duva_key_is(key, DUVA_PERSONALITY) ||
           duva_key_is(key, DUVA_MODEL_LIBRARY_NAME) ||
           duva_key_is(key, DUVA_MODEL_LIBRARY_VERSION);
}

// A list whose items are released with it, unless taken out before.
struct ScratchList {
    ScratchList() { DUVA_CONSTRUCT(&list, duva_list_t); }
    ~ScratchList() { duva_list_release_and_destruct(&list); }
    ScratchList(const ScratchList &) = delete;
    ScratchList &operator=(const ScratchList &) = delete;
    duva_list_t list;
};

// The elements of a data array of info held by val; DUVA_ERR_TYPE_MISMATCH for anything else,
// including an array whose element count and storage disagree.
DUVA_NODISCARD inline duva_status_t info_array(const duva_value_t *val, duva_info_t **info,
                                               size_t *n)
{
    *info = nullptr;
    *n = 0;
    if (nullptr == val || DUVA_DATA_ARRAY != val->type || nullptr == val->data.darray ||
        DUVA_INFO != val->data.darray->type ||
        (0 < val->data.darray->size && nullptr == val->data.darray->array)) {
        return DUVA_ERR_TYPE_MISMATCH;
    }
    *info = static_cast<duva_info_t *>(val->data.darray->array);
    *n = val->data.darray->size;
    return DUVA_SUCCESS;
}

// Removes and releases the first key-value of key in list.
inline void remove_first(duva_list_t *list, const char *key)
{
    duva_kval_t *kv;
    DUVA_LIST_FOREACH(kv, list, duva_kval_t)
    {
        if (duva_key_is(kv->key, key)) {
            duva_list_remove_item(list, &kv->super);
            DUVA_RELEASE(kv);
            return;
        }
    }
}

// Appends kv to list (which takes the caller's reference) after removing
// the first earlier key-value of the same key.
inline void replace_kval(duva_list_t *list, duva_kval_t *kv)
{
    remove_first(list, kv->key);
    duva_list_append(list, &kv->super);
}

// This process's name for debug lines.
inline const char *me()
{
    return duva_util_print_name_args(&duva_globals.myid);
}

} // namespace duva::gds_hash

#endif /* DUVA_MCA_GDS_HASH_GDS_HASH_INTERNAL_H */
