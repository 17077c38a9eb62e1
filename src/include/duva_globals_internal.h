/*
 * Helpers shared by the files that implement the records of
 * include/duva_globals.h.
 */
#ifndef DUVA_INCLUDE_DUVA_GLOBALS_INTERNAL_H
#define DUVA_INCLUDE_DUVA_GLOBALS_INTERNAL_H

#include <cstdlib>
#include <cstring>

#include "include/duva_globals.h"
#include "include/duva_record.h"
#include "mca/bfrops/bfrops_types.h"
#include "util/string_copy.h"

namespace duva::records
{

// Empties a list of list items, releasing each.
inline void release_list_items(duva_list_t *list)
{
    duva_list_release_items(list);
}

inline void release_and_destruct_list(duva_list_t *list)
{
    release_list_items(list);
    DUVA_DESTRUCT(list);
}

// Destructs the value of every element and frees the array.
inline void free_info_array(duva_info_t *info, size_t ninfo)
{
    if (nullptr == info) {
        return;
    }
    for (size_t n = 0; n < ninfo; ++n) {
        duva_value_destruct(&info[n].value);
    }
    free(info);
}

// Deep copies of n entries (key, flags, value) into a new array; none for
// none. With mark_end the last is marked as the array's end. false, with
// nothing left in *out, when memory runs out.
inline bool copy_info_array(const duva_info_t *src, size_t n, duva_info_t **out, bool mark_end)
{
    *out = nullptr;
    if (0 == n || nullptr == src) {
        return true;
    }
    auto *copy = static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
    if (nullptr == copy) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        duva_string_copy(copy[i].key, src[i].key, DUVA_MAX_KEYLEN + 1);
        copy[i].flags = src[i].flags;
        if (DUVA_SUCCESS != duva_value_xfer(&copy[i].value, &src[i].value)) {
            // The entries not reached yet are empty: destructing them is a
            // no-op.
            free_info_array(copy, n);
            return false;
        }
    }
    if (mark_end) {
        copy[n - 1].flags |= DUVA_INFO_ARRAY_END;
    }
    *out = copy;
    return true;
}

// Releases what an application description owns and empties it.
inline void free_app(duva_app_t &app)
{
    using namespace duva::record;
    Owned<&duva_app_t::cmd>::destruct(app);
    Argv<&duva_app_t::argv>::destruct(app);
    Argv<&duva_app_t::env>::destruct(app);
    Owned<&duva_app_t::cwd>::destruct(app);
    Infos<&duva_app_t::info, &duva_app_t::ninfo>::destruct(app);
}

inline void clear_iof_flags(duva_iof_flags_t *flags)
{
    memset(flags, 0, sizeof(*flags));
}

inline void free_iof_flag_texts(duva_iof_flags_t *flags)
{
    free(flags->file);
    free(flags->directory);
    flags->file = nullptr;
    flags->directory = nullptr;
}

} // namespace duva::records

#endif /* DUVA_INCLUDE_DUVA_GLOBALS_INTERNAL_H */
