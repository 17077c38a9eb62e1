/*
 * Helpers shared by the files that implement the records of
 * include/duva_globals.h.
 */
#ifndef DUVA_INCLUDE_DUVA_GLOBALS_INTERNAL_H
#define DUVA_INCLUDE_DUVA_GLOBALS_INTERNAL_H

#include <cstdlib>
#include <cstring>

#include "include/duva_globals.h"
#include "mca/bfrops/bfrops_types.h"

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
