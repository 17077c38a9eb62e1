/*
 * Lookups answered beyond this node: a host that sends its server's
 * lookups to another node's store hears where each answer that took keys
 * to be read once went, so that it can tell the store's node whether to
 * keep them taken.
 *
 * Threading: the hook runs on the progress thread.
 */
#ifndef DUVA_SERVER_SERVER_PUBLISH_H
#define DUVA_SERVER_SERVER_PUBLISH_H

#include <atomic>

/* Set by a host (NULL: none): called once for each answer to the host's
 * lookup that carried give-back records (duva_server.h), once the server
 * has decided where the answer goes, with the completion data the server
 * gave that lookup and whether the answer reached its requester (false:
 * its give-back records have been handed to the host's publish
 * operation, before this call). */
extern std::atomic<void (*)(void *cbdata, bool reached)> duva_server_lookup_settled;

#endif /* DUVA_SERVER_SERVER_PUBLISH_H */
