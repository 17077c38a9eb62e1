/*
 * The registered-attribute lists: for each level (client, server, host,
 * tool) the functions it offers and the attribute names each supports. The
 * library fills the client, server and tool lists from built-in tables when
 * the role starts; the host adds its own with DUVa_Register_attributes.
 *
 * Threading: every call here may be made from any thread. The lists are
 * guarded by the registry's own lock (never duva_global_lock, which start-up
 * and finalisation hold while they wait for the progress thread, where
 * attribute queries are answered).
 */
#ifndef DUVA_EVENT_DUVA_ATTR_REGISTRY_H
#define DUVA_EVENT_DUVA_ATTR_REGISTRY_H

#include <stdbool.h>

#include "include/duva_status.h"
#include "duva_attributes.h"
#include "duva_common.h"
#include "class/duva_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One function of a level and the attribute names it supports. */
typedef struct duva_attribute_trk_t {
    duva_list_item_t super;
    char *function; /* owned */
    char **attrs;   /* owned NULL-terminated array, or none */
} duva_attribute_trk_t;
DUVA_CLASS_DECLARATION(duva_attribute_trk_t);

/* The lists, in registration order; valid while constructed is set. */
extern duva_list_t duva_client_attrs;
extern duva_list_t duva_server_attrs;
extern duva_list_t duva_host_attrs;
extern duva_list_t duva_tool_attrs;
extern bool duva_registered_attrs_constructed;

/* Constructs the four lists once; later calls do nothing. */
void duva_init_registered_attrs(void) DUVA_NOEXCEPT;

/* Releases every element and destroys the lists. */
void duva_release_registered_attrs(void) DUVA_NOEXCEPT;

/* Appends function with a copy of attrs to the level's list. 0, DUVA_ERR_BAD_PARAM for an
 * unknown level key, DUVA_ERR_REPEAT_ATTR_REGISTRATION when the function is already in that list,
 * DUVA_ERR_NOMEM, DUVA_ERR_INIT when the lists do not exist. */
DUVA_NODISCARD duva_status_t duva_attrs_register_function(const char *level, const char *function,
                                                          char **attrs) DUVA_NOEXCEPT;

/* The registry's lock: held while a caller walks the lists. */
void duva_attrs_lock(void) DUVA_NOEXCEPT;
void duva_attrs_unlock(void) DUVA_NOEXCEPT;

/* The list of a level key ("duva.client.attrs", "duva.srvr.attrs",
 * "duva.host.attrs", "duva.tool.attrs"); NULL for another key or while the
 * lists do not exist. Call with the registry's lock held; the list stays
 * valid until it is released. */
duva_list_t *duva_attrs_level_list(const char *level) DUVA_NOEXCEPT;

/* Register the built-in client, server and tool tables, once per process
 * each; 0 or the first failure. */
DUVA_NODISCARD duva_status_t duva_register_client_attrs(void) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_register_server_attrs(void) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_register_tool_attrs(void) DUVA_NOEXCEPT;

/* A client's start-up: the built-in client table is registered when the
 * client list is first read, not at once (most clients never read it). */
void duva_register_client_attrs_on_use(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_EVENT_DUVA_ATTR_REGISTRY_H */
