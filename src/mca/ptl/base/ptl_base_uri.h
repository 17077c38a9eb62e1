/*
 * Finding a server: the server-address variables, contact texts and
 * rendezvous files.
 *
 * A contact text is "<namespace>.<rank>;tcp4://<addr>:<port>" (or tcp6);
 * the namespace may itself hold dots, so the rank follows the last one.
 *
 * A rendezvous file holds, one per line: the contact text, the version
 * text, the server's pid, "<euid>:<egid>" and its start time. Only a
 * trailing newline is removed from a line. A file is trusted only when it
 * is a regular file (never reached through a symbolic link) owned by root,
 * by this process's effective user, or by the user its fourth line names;
 * the server found through it must then run as that user (or, without a
 * fourth line, as the file's owner), which the connect checks against the
 * kernel's owner of the server's end of the socket.
 */
#ifndef DUVA_MCA_PTL_BASE_PTL_BASE_URI_H
#define DUVA_MCA_PTL_BASE_PTL_BASE_URI_H

#include <stdbool.h>
#include <sys/types.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "class/duva_list.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configures peer (the server's record) and this process's namespace for
 * the named server-address variable: server bit, version bytes (from
 * DUVA_VERSION when set) and the buffer-operations module. 0; DUVA_ERR_UNREACH for a
 * name that is no such variable; DUVA_ERR_INIT when the module is not available. */
DUVA_NODISCARD duva_status_t duva_ptl_base_set_peer(duva_peer_t *peer,
                                                    const char *evar) DUVA_NOEXCEPT;

/* Finds the first server-address variable set (DUVA_SERVER_URI41, 4, 3,
 * 21, 2), configures peer for it and points *uri at its value (owned by
 * the environment). DUVA_ERR_UNREACH when none is set. */
DUVA_NODISCARD duva_status_t duva_ptl_base_check_server_uris(duva_peer_t *peer,
                                                             const char **uri) DUVA_NOEXCEPT;

/* In words, what a client's connect tries to reach its server, for the
 * report that it could not: the "duva.srvr.uri" attribute of info, else
 * the first server-address variable set (name and value), else the system
 * server's rendezvous file. A new text the caller frees; NULL without
 * memory. */
char *duva_ptl_base_server_contact_tried(const duva_info_t info[], size_t ninfo) DUVA_NOEXCEPT;

/* Sets peer's version bytes from a version text ("v" optional, then three
 * decimal numbers separated by one character each); NULL gives 2.0. */
void duva_ptl_base_set_peer_version(duva_peer_t *peer, const char *version) DUVA_NOEXCEPT;

/* Splits a contact text at its one ";" and the last "." before it.
 * *nspace (and *suri when suri is not NULL) are new texts the caller frees.
 * 0, or DUVA_ERR_NOT_SUPPORTED for a text without exactly one ";", without a "." before it,
 * with an empty or non-decimal rank or a namespace longer than 255. */
DUVA_NODISCARD duva_status_t duva_ptl_base_parse_uri(const char *uri, char **nspace,
                                                     duva_rank_t *rank, char **suri) DUVA_NOEXCEPT;

/* Reads one rendezvous file, waiting for it (on a timer of the progress
 * thread: never call this on the progress thread) while it does not exist
 * yet, and appends a duva_connection_t to connections. 0; DUVA_ERR_UNREACH when the file
 * is absent after the waits, cannot be opened, is not a trusted regular
 * file or has no readable first line; or the contact text's parse status. */
DUVA_NODISCARD duva_status_t duva_ptl_base_parse_uri_file(const char *filename,
                                                          duva_list_t *connections) DUVA_NOEXCEPT;

/* Checks that the kernel's owner of the server end of peer->sd is uid.
 * 0; DUVA_ERR_UNREACH when it is another user or cannot be told (the socket is then
 * left open for the caller to close). */
DUVA_NODISCARD duva_status_t duva_ptl_base_check_server_owner(duva_peer_t *peer,
                                                              uid_t uid) DUVA_NOEXCEPT;

/* Applies the connection directives among the attributes to duva_ptl_base
 * (interface lists, ports, address families, "duva.tcp.uri" and
 * "duva.srvr.uri", both temporary directories, "duva.tool.mretries" and
 * "duva.tool.retry"); other keys are ignored. 0; DUVA_ERR_BAD_PARAM for a numeric
 * directive that is no number (the directives before it stay applied) or
 * for interface lists that exclude each other. */
DUVA_NODISCARD duva_status_t duva_ptl_base_check_directives(const duva_info_t *info,
                                                            size_t ninfo) DUVA_NOEXCEPT;

/* The setup_fork slot of the server and tool modules: sets
 * DUVA_SERVER_TMPDIR and DUVA_SYSTEM_TMPDIR in *env to the two temporary
 * directories (overwriting). 0 or DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_ptl_base_setup_fork(const duva_proc_t *proc,
                                                      char ***env) DUVA_NOEXCEPT;

/* Searches the tree below dirname for rendezvous files named name (the
 * whole file name when whole_name, else any name that begins with it) and
 * appends a duva_connection_t per file read. Links are never followed,
 * the walk stops DUVA_PTL_SEARCH_MAX_DEPTH directories down, and files that
 * are not trusted are skipped. 0 when connections holds at least one
 * record, DUVA_ERR_NOT_FOUND when it holds none or dirname cannot be opened, or the status
 * of the first trusted file that could not be read. Caller's thread only
 * (the reader may wait on the progress thread). */
#define DUVA_PTL_SEARCH_MAX_DEPTH 8
DUVA_NODISCARD duva_status_t duva_ptl_base_df_search(const char *dirname, const char *name,
                                                     bool whole_name,
                                                     duva_list_t *connections) DUVA_NOEXCEPT;

/* Progress-thread worker of the query "duva.qry.asrvrs" (cbdata: a
 * duva_query_caddy_t whose reference it takes): lists every server that
 * left a trusted rendezvous file below the system temporary directory, one
 * "duva.srv.arr" per namespace and rank, and hands the array to the
 * caddy's callback (DUVA_ERR_NOT_FOUND and none when there is no server). Never waits. */
void duva_ptl_base_query_servers(int sd, short args, void *cbdata) DUVA_NOEXCEPT;

/* Resolves an interface include or exclude list ("include" or "exclude" in
 * name): names stay, "a.b.c.d/n" entries become the name of the first
 * interface on that network, bad or unmatched entries are reported and
 * dropped. *orig_str is replaced by the comma-joined result (NULL when
 * nothing is left); returns the result as a NULL-terminated array the
 * caller frees with duva_argv_free, or NULL. */
char **duva_ptl_base_split_and_resolve(char **orig_str, const char *name) DUVA_NOEXCEPT;

/* The connect_to_peer slot of the tool and server modules: finds the server
 * (directives, "duva.srvr.uri"/"duva.tcp.uri" or "file:", attachment file,
 * system server, pid, namespace, server-address variable, session search),
 * runs the handshake and completes the connection. Caller's thread, never
 * the progress thread. */
DUVA_NODISCARD duva_status_t duva_ptl_base_connect_to_peer(duva_peer_t *peer, duva_info_t info[],
                                                           size_t ninfo) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

#include <string>
#include <string_view>
#include <vector>

/* Splits rendezvous-file text into at most five lines, each without its
 * trailing newline (a last line without one is kept whole). False when the
 * text holds a NUL byte, a line of more than 1023 bytes or an empty first
 * line. */
bool duva_ptl_base_split_rendezvous(std::string_view text, std::vector<std::string> *lines);

/* The user id of a "<uid>:<gid>" line; false unless both are decimal
 * numbers that fit their types. */
bool duva_ptl_base_parse_owner_line(std::string_view line, uid_t *uid);

/* The process id of a rendezvous file's third line; false unless it is a
 * decimal number above 0 that fits a pid_t. */
bool duva_ptl_base_parse_pid_line(std::string_view line, pid_t *pid);

enum class DuvaRndzRead {
    ok,        // *lines and *declared are filled
    absent,    // no such file (after the waits), or no first line yet
    refused,   // not a regular file, not trusted, or a malformed owner line
    unreadable // still there but without a readable first line after retries
};

/* Reads a rendezvous file's lines and decides whether it is trusted: a
 * regular file owned by root, by the effective user, or by the user its
 * fourth line names; *declared is the user its server must run as. With
 * wait, an absent file is waited for and an empty one read again, on timers
 * of the progress thread (never call it so on the progress thread); without,
 * neither happens. */
DuvaRndzRead duva_ptl_base_read_rendezvous(const char *filename, bool wait,
                                           std::vector<std::string> *lines, uid_t *declared);

/* Appends the duva_connection_t of a file's lines; 0, the contact text's
 * parse status or DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_ptl_base_append_connection(const std::vector<std::string> &lines,
                                                             uid_t declared,
                                                             duva_list_t *connections);

/* Appends the server description ("duva.srv.arr", a duva_infolist_t) of a
 * rendezvous file's lines to list, unless list already describes a server
 * of that namespace and rank or the contact text does not parse. */
void duva_ptl_base_describe_server(const std::vector<std::string> &lines, duva_list_t *list);
#endif

#endif /* DUVA_MCA_PTL_BASE_PTL_BASE_URI_H */
