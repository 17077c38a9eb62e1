/*
 * Fills two tables of file operations that move nothing and report success. The "none" operations
 * count their calls in one shared counter, while the "raw" ones count only initializations.
 * Callers go through velk_filem, which starts as a copy of the "none" table. Prepositioning is the
 * one operation with a completion callback, and both versions call it before they return.
 */
#include "velk/core/filem_base.h"

#include "velk/core/constants.h"

int velk_filem_base_none_calls = 0;
int velk_filem_raw_inits = 0;

int velk_filem_base_module_init(void)
{
    ++velk_filem_base_none_calls;
    return VELK_SUCCESS;
}

int velk_filem_base_module_finalize(void)
{
    ++velk_filem_base_none_calls;
    return VELK_SUCCESS;
}

// Stamps out one counting operation per name, so put_nb yields velk_filem_base_none_put_nb; the
// seven share a signature and differ in name only.
#define VELK_FILEM_NONE(op)                                                                        \
    int velk_filem_base_none_##op(velk_filem_base_request_t *)                                     \
    {                                                                                              \
        ++velk_filem_base_none_calls;                                                              \
        return VELK_SUCCESS;                                                                       \
    }
VELK_FILEM_NONE(put)
VELK_FILEM_NONE(put_nb)
VELK_FILEM_NONE(get)
VELK_FILEM_NONE(get_nb)
VELK_FILEM_NONE(rm)
VELK_FILEM_NONE(rm_nb)
VELK_FILEM_NONE(wait)
#undef VELK_FILEM_NONE

int velk_filem_base_none_wait_all(velk_list_t *)
{
    ++velk_filem_base_none_calls;
    return VELK_SUCCESS;
}

int velk_filem_base_none_preposition_files(velk_job_t *, velk_filem_completion_cbfunc_t cbfunc,
                                           void *cbdata)
{
    ++velk_filem_base_none_calls;
    // The callback runs inside this call, so cbdata must be ready beforehand and the caller must
    // not hold a lock the callback takes. A null callback is skipped, leaving the return value as
    // the only answer.
    if (nullptr != cbfunc) {
        cbfunc(VELK_SUCCESS, cbdata);
    }
    return VELK_SUCCESS;
}

int velk_filem_base_none_link_local_files(velk_job_t *, void *)
{
    ++velk_filem_base_none_calls;
    return VELK_SUCCESS;
}

// Entries are matched to the struct's fields by position. The seven request operations have the
// same type, so the compiler would not notice two of them swapped.
const velk_filem_base_module_t velk_filem_base_none_module = {
    velk_filem_base_module_init,
    velk_filem_base_module_finalize,
    velk_filem_base_none_put,
    velk_filem_base_none_put_nb,
    velk_filem_base_none_get,
    velk_filem_base_none_get_nb,
    velk_filem_base_none_rm,
    velk_filem_base_none_rm_nb,
    velk_filem_base_none_wait,
    velk_filem_base_none_wait_all,
    velk_filem_base_none_preposition_files,
    velk_filem_base_none_link_local_files};

// A copy by value: assigning another table here leaves the "none" table as it was.
velk_filem_base_module_t velk_filem = velk_filem_base_none_module;

namespace
{

int raw_init()
{
    ++velk_filem_raw_inits;
    return VELK_SUCCESS;
}

// Stands in for all seven request operations, from put to wait, and never looks at the request.
int raw_request(velk_filem_base_request_t *)
{
    return VELK_SUCCESS;
}

int raw_wait_all(velk_list_t *)
{
    return VELK_SUCCESS;
}

int raw_preposition(velk_job_t *, velk_filem_completion_cbfunc_t cbfunc, void *cbdata)
{
    if (nullptr != cbfunc) {
        cbfunc(VELK_SUCCESS, cbdata);
    }
    return VELK_SUCCESS;
}

int raw_link(velk_job_t *, void *)
{
    return VELK_SUCCESS;
}

int raw_finalize()
{
    return VELK_SUCCESS;
}

} // namespace

velk_filem_base_module_t velk_filem_raw_module = {
    raw_init,    raw_finalize, raw_request, raw_request,  raw_request,     raw_request,
    raw_request, raw_request,  raw_request, raw_wait_all, raw_preposition, raw_link};
