/*
 * Reading one parameter file into a list of file values.
 */
#include <cstdlib>
#include <cstring>

#include "mca/base/mca_base_var.h"
#include "util/alloc_seam.h"
#include "util/keyval_parse.h"

namespace
{

/* Targets of the save routine: the file being read and its list. The
 * parser calls back on the reading thread, one file at a time. */
const char *current_file = nullptr;
duva_list_t *current_list = nullptr;

/* Files one name = value pair: a later pair of the same name replaces the
 * value of the earlier one and keeps its place in the list. */
void save_value(const char *name, const char *value)
{
    if (nullptr == current_list || nullptr == name) {
        return;
    }
    duva_mca_base_var_file_value_t *fv = nullptr;
    duva_mca_base_var_file_value_t *item;
    DUVA_LIST_FOREACH(item, current_list, duva_mca_base_var_file_value_t)
    {
        if (0 == strcmp(item->mbvfv_var, name)) {
            fv = item;
            break;
        }
    }
    char *value_copy = nullptr;
    if (nullptr != value && nullptr == (value_copy = duva_strdup(value))) {
        return;
    }
    if (nullptr == fv) {
        fv = DUVA_NEW(duva_mca_base_var_file_value_t);
        if (nullptr == fv || nullptr == (fv->mbvfv_var = duva_strdup(name))) {
            if (nullptr != fv) {
                DUVA_RELEASE(fv);
            }
            free(value_copy);
            return;
        }
        duva_list_append(current_list, &fv->super);
    } else {
        free(fv->mbvfv_value);
    }
    fv->mbvfv_value = value_copy;
    fv->mbvfv_file = current_file;
    fv->mbvfv_lineno = duva_util_keyval_parse_lineno;
}

} // namespace

extern "C" {

int duva_mca_base_parse_paramfile(const char *paramfile, duva_list_t *list) noexcept
{
    current_file = paramfile;
    current_list = list;
    return duva_util_keyval_parse(paramfile, save_value);
}

int duva_mca_base_internal_env_store(void) noexcept
{
    return duva_util_keyval_save_internal_envars(save_value);
}

} // extern "C"
