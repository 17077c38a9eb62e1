/*
 * The tool calls: a debugger, monitor or launcher front end becomes a tool
 * with DUVa_tool_init and leaves with DUVa_tool_finalize. A tool may hold
 * connections to several servers at once; one of them, the active server,
 * receives every request the tool makes. A tool that is a launcher also
 * listens for clients of its own and passes their spawn requests on to
 * its active server.
 *
 * Every call here blocks the calling thread; -31 outside the span of a
 * DUVa_tool_init.
 *
 * Plain C; usable from C and C++.
 */
#ifndef DUVA_TOOL_H
#define DUVA_TOOL_H

#include <stddef.h>

#include <duva_attributes.h>
#include <duva_common.h>
#include <duva_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the calling process a tool. Reads "duva.tool.nocon" (start without
 * a server), "duva.tool.nspace" and "duva.tool.rank" (the identity, both or
 * neither), "duva.tool.conopt" (a server that cannot be reached is no
 * failure), "duva.tool.launcher" (the tool listens for clients of its own),
 * "duva.fwd.stdin", "duva.srvr.tmpdir", "duva.sys.tmpdir", "duva.iof.local"
 * and hands every attribute on to the connect ("duva.srvr.uri",
 * "duva.cnct.sys" and the other server selections). Without an identity of
 * its own the server assigns one, or the tool makes one up as
 * "<host>:<pid>" rank 0 when it does not connect. proc (required) receives
 * the identity. 0; -27 for a NULL proc or an incomplete identity; -31 when
 * a module is missing or the "usock" transport is demanded; -25 or the
 * connect's failure when no server was reached; -1 when the server's job
 * data are unusable. A later call counts up and returns 0. */
DUVA_EXPORT duva_status_t DUVa_tool_init(duva_proc_t *proc, duva_info_t info[],
                                         size_t ninfo) DUVA_NOEXCEPT;

/* Counts one DUVa_tool_init down; the last one tells the active server
 * (waiting at most 5 seconds for its answer), ends the children a launcher
 * started and tears the tool down. 0; -31 without a matching
 * DUVa_tool_init. */
DUVA_EXPORT duva_status_t DUVa_tool_finalize(void) DUVA_NOEXCEPT;

/* Connects to one more server, chosen by the attributes as the connect of
 * DUVa_tool_init chooses. With "duva.pri.srvr" true it becomes the active
 * server. myproc (may be NULL) receives the tool's identity, server (may
 * be NULL) the identity of the server attached. 0; -27 without attributes;
 * the connect's failure. */
DUVA_EXPORT duva_status_t DUVa_tool_attach_to_server(duva_proc_t *myproc, duva_proc_t *server,
                                                     duva_info_t info[],
                                                     size_t ninfo) DUVA_NOEXCEPT;

/* DUVa_tool_attach_to_server without the server's identity. */
DUVA_EXPORT duva_status_t DUVa_tool_connect_to_server(duva_proc_t *myproc, duva_info_t info[],
                                                      size_t ninfo) DUVA_NOEXCEPT;

/* Makes the connected server named by server the active one (an empty
 * namespace and the wildcard rank name the tool itself). With
 * "duva.wait.conn" true it keeps looking for "duva.timeout" seconds. 0;
 * -27 for a NULL server; -25 when no connection matches; -46 when none
 * turned up while waiting (at once without "duva.timeout"). */
DUVA_EXPORT duva_status_t DUVa_tool_set_server(const duva_proc_t *server, duva_info_t info[],
                                               size_t ninfo) DUVA_NOEXCEPT;

/* Closes the connection to server; the tool itself becomes the active
 * server when it was the active one. NULL only marks the tool as not
 * connected. 0; -46 when no connection matches. */
DUVA_EXPORT duva_status_t DUVa_tool_disconnect(const duva_proc_t *server) DUVA_NOEXCEPT;

/* The identities of the servers the tool is connected to, the active one
 * first, as a new array (*servers, freed by the caller with free) of
 * *nservers entries. 0; -25 (and no array) when there is none. */
DUVA_EXPORT duva_status_t DUVa_tool_get_servers(duva_proc_t **servers,
                                                size_t *nservers) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_TOOL_H */
