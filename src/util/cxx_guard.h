/*
 * The exception boundary of the C interface.
 *
 * Every function with C linkage is noexcept (DUVA_NOEXCEPT in headers that C
 * compilers read too). C++ code that may throw beneath such a function, in
 * practice std::string and the containers running out of memory, runs
 * through duva::cxx_guard, which turns std::bad_alloc into -29
 * (OUT-OF-RESOURCE) and any other exception into -1, so that nothing
 * crosses the boundary and the caller always gets a status.
 */
#ifndef DUVA_UTIL_CXX_GUARD_H
#define DUVA_UTIL_CXX_GUARD_H

#ifndef DUVA_NOEXCEPT
#ifdef __cplusplus
#define DUVA_NOEXCEPT noexcept
#else
#define DUVA_NOEXCEPT
#endif
#endif

#ifdef __cplusplus

#include <new>
#include <type_traits>

#include "duva_common.h"

namespace duva
{

/* Runs fn() and gives its status; -29 when it ran out of memory, -1 when it
 * threw anything else. */
template <class Fn> duva_status_t cxx_guard(Fn &&fn) noexcept
{
    static_assert(std::is_convertible_v<std::invoke_result_t<Fn>, duva_status_t>,
                  "a guarded callable returns a status");
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    } catch (...) {
        return DUVA_ERROR;
    }
}

} // namespace duva

#endif /* __cplusplus */

#endif /* DUVA_UTIL_CXX_GUARD_H */
