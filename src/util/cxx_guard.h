/*
 * The library's one exception policy at the C boundary.
 *
 * Inside the library C++ code may use containers and std::string, which
 * report running out of memory by throwing. No exception may leave a
 * function with C linkage (they are all noexcept), so code of that kind runs
 * inside duva::cxx_guard, which turns an allocation failure into the status
 * DUVA_ERR_OUT_OF_RESOURCE, or into the value the caller names for
 * functions that do not return a status. Any other exception is a bug and
 * ends the process through noexcept.
 *
 *     extern "C" int duva_something(const char *text) noexcept
 *     {
 *         return duva::cxx_guard([&] {
 *             std::string copy(text);
 *             ...
 *             return DUVA_SUCCESS;
 *         });
 *     }
 *
 *     char *duva_other(...) noexcept
 *     {
 *         return duva::cxx_guard_or<char *>(nullptr, [&] { ... });
 *     }
 */
#ifndef DUVA_UTIL_CXX_GUARD_H
#define DUVA_UTIL_CXX_GUARD_H

#include <new>
#include <stdexcept>
#include <utility>

#include "duva_common.h"

namespace duva
{

// Runs body; when it fails to allocate (std::bad_alloc, or a container
// asked to grow past its maximum size), returns on_nomem instead. A void
// body simply stops.
template <typename R, typename F> R cxx_guard_or(R on_nomem, F &&body) noexcept
{
    try {
        return std::forward<F>(body)();
    } catch (const std::bad_alloc &) {
        return on_nomem;
    } catch (const std::length_error &) {
        return on_nomem;
    }
}

template <typename F> void cxx_guard_void(F &&body) noexcept
{
    try {
        std::forward<F>(body)();
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
}

// For bodies that return a status: DUVA_ERR_OUT_OF_RESOURCE on an allocation failure.
template <typename F> duva_status_t cxx_guard(F &&body) noexcept
{
    return cxx_guard_or<duva_status_t>(DUVA_ERR_OUT_OF_RESOURCE,
                                       [&]() -> duva_status_t { return std::forward<F>(body)(); });
}

} // namespace duva

#endif /* DUVA_UTIL_CXX_GUARD_H */
