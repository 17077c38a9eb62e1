/*
 * Answers to attribute queries (the query key "duva.qry.attrs"): which
 * functions each level (client, server, host, tool) offers and which
 * attributes each function accepts, from the registered-attribute lists of
 * duva_attr_registry.h and the attribute dictionary; and the same
 * lists rendered as text for tools that print them.
 */
#ifndef DUVA_EVENT_DUVA_ATTR_QUERY_H
#define DUVA_EVENT_DUVA_ATTR_QUERY_H

#include "duva_common.h"
#include "include/duva_globals.h"
#include "mca/ptl/ptl_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Progress-thread handler for a duva_query_caddy_t (cbdata) whose query set
 * asks "duva.qry.attrs"; it takes over the caller's reference. Every query
 * whose first key is "duva.qry.attrs" is answered qualifier by qualifier:
 * each answered qualifier adds one entry (key: the query's key at the
 * qualifier's position, or "duva.qry.attrs" where the query has fewer keys)
 * holding a data array of the results. The status is 0, or
 * DUVA_ERR_NOT_FOUND for an empty answer. A qualifier about the server or
 * the host in a process that is not a server hands the whole query set to
 * the server (command 15) and answers with the server's reply:
 * DUVA_ERR_NOT_FOUND when not connected, DUVA_ERR_UNREACH when the
 * connection is gone. The caddy's callback (when set) is called exactly
 * once, with a release function that frees the answer; the queries are the
 * caller's and must live until then. Never takes duva_global_lock. */
void duva_attrs_answer_query(int fd, short flags, void *cbdata) DUVA_NOEXCEPT;

/* Reply handler of a query set handed to the server (cbdata: the
 * duva_query_caddy_t, whose reference it takes over): reads the status, the
 * count and the entries and calls the caddy's callback once with them and
 * a release function that frees them. An empty reply (the connection was
 * lost) gives DUVA_ERR_UNREACH, a reply of the wrong buffer type
 * DUVA_ERR_UNPACK_FAILURE, a count the reply cannot hold
 * DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER; no entries reach the callback
 * with a failure. */
void duva_attrs_server_answer(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                              void *cbdata) DUVA_NOEXCEPT;

/* The functions a level offers as text lines for fkey "duva.client.fns",
 * "duva.srvr.fns", "duva.host.fns" or "duva.tool.fns": a heading, then one
 * line per function. A new NULL-terminated array the caller frees with
 * duva_argv_free; NULL for another key. */
char **duva_attrs_function_lines(const char *fkey) DUVA_NOEXCEPT;

/* The attributes of the functions named in functions (comma-separated,
 * "all" for every function) of the level akey ("duva.client.attrs",
 * "duva.srvr.attrs", "duva.host.attrs", "duva.tool.attrs") as a table of
 * text lines: heading, column heading, rule, then per function its name,
 * one line per attribute (name, key, type, description, with further
 * description lines below) and a blank line. An attribute name the
 * dictionary does not know is shown as it is, with the other columns
 * empty. A new array the caller frees with duva_argv_free; NULL for
 * another key. */
char **duva_attrs_attribute_lines(const char *akey, const char *functions) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_EVENT_DUVA_ATTR_QUERY_H */
