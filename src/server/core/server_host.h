/*
 * The library's copy of the host's operations table (include/duva_server.h)
 * and the one way the library calls a slot.
 *
 * The copy is made once by the server's start-up and cleared by its
 * finalisation; it is read on the progress thread and, for requests the
 * server process makes for itself, on the calling thread.
 */
#ifndef DUVA_SERVER_SERVER_HOST_H
#define DUVA_SERVER_SERVER_HOST_H

#include "duva_common.h"
#include "duva_server.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's operations as the library uses them; every slot empty until
 * the server starts. */
extern duva_server_module_t duva_host_server;

/* Copies all 28 slots of module into duva_host_server; NULL empties every
 * slot. Later changes to the caller's table have no effect. */
void duva_server_host_install(const duva_server_module_t *module) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

#include <type_traits>
#include <utility>

/* Calls one slot of the host's table: DUVA_ERR_NOT_SUPPORTED without
 * calling anything when the slot is empty, otherwise what the host returns.
 * For slots that return nothing the result is 0. A result of 0 means the
 * host calls the callback it was given exactly once, later, from any
 * thread; any other result means it never calls it. */
template <auto Slot, typename... Args> duva_status_t duva_host_call(Args &&...args)
{
    auto fn = duva_host_server.*Slot;
    if (nullptr == fn) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if constexpr (std::is_void_v<decltype(fn(std::forward<Args>(args)...))>) {
        fn(std::forward<Args>(args)...);
        return DUVA_SUCCESS;
    } else {
        return fn(std::forward<Args>(args)...);
    }
}
#endif

#endif /* DUVA_SERVER_SERVER_HOST_H */
