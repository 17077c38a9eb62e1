/*
 * The registered-attribute lists: for each level (client, server, host,
 * tool) the functions it offers and the attribute names each supports. The
 * library fills the client, server and tool lists from built-in tables when
 * the role starts; the host adds its own with DUVa_Register_attributes.
 *
 * Threading: the built-in tables are registered on the thread that starts
 * the role; host registrations hold duva_global_lock.
 */
#ifndef DUVA_EVENT_DUVA_ATTR_REGISTRY_H
#define DUVA_EVENT_DUVA_ATTR_REGISTRY_H

#include <stdbool.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "class/duva_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The level keys. */
#define DUVA_CLIENT_ATTRIBUTES "duva.client.attrs"
#define DUVA_SERVER_ATTRIBUTES "duva.srvr.attrs"
#define DUVA_HOST_ATTRIBUTES "duva.host.attrs"
#define DUVA_TOOL_ATTRIBUTES "duva.tool.attrs"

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

/* Register the built-in client, server and tool tables, once per process
 * each; 0 or the first failure. */
DUVA_NODISCARD duva_status_t duva_register_client_attrs(void) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_register_server_attrs(void) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_register_tool_attrs(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_EVENT_DUVA_ATTR_REGISTRY_H */
