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

#include <sys/types.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configures peer (the server's record) and this process's namespace for
 * the named server-address variable: server bit, version bytes (from
 * DUVA_VERSION when set) and the buffer-operations module. 0; -25 for a
 * name that is no such variable; -31 when the module is not available. */
duva_status_t duva_ptl_base_set_peer(duva_peer_t *peer, const char *evar) DUVA_NOEXCEPT;

/* Finds the first server-address variable set (DUVA_SERVER_URI41, 4, 3,
 * 21, 2), configures peer for it and points *uri at its value (owned by
 * the environment). -25 when none is set. */
duva_status_t duva_ptl_base_check_server_uris(duva_peer_t *peer, const char **uri) DUVA_NOEXCEPT;

/* Sets peer's version bytes from a version text ("v" optional, then three
 * decimal numbers separated by one character each); NULL gives 2.0. */
void duva_ptl_base_set_peer_version(duva_peer_t *peer, const char *version) DUVA_NOEXCEPT;

/* Splits a contact text at its one ";" and the last "." before it.
 * *nspace (and *suri when suri is not NULL) are new texts the caller frees.
 * 0, or -47 for a text without exactly one ";", without a "." before it,
 * with an empty or non-decimal rank or a namespace longer than 255. */
duva_status_t duva_ptl_base_parse_uri(const char *uri, char **nspace, duva_rank_t *rank,
                                      char **suri) DUVA_NOEXCEPT;

/* Reads one rendezvous file, waiting for it (on a timer of the progress
 * thread: never call this on the progress thread) while it does not exist
 * yet, and appends a duva_connection_t to connections. 0; -25 when the file
 * is absent after the waits, cannot be opened, is not a trusted regular
 * file or has no readable first line; or the contact text's parse status. */
duva_status_t duva_ptl_base_parse_uri_file(const char *filename,
                                           duva_list_t *connections) DUVA_NOEXCEPT;

/* Checks that the kernel's owner of the server end of peer->sd is uid.
 * 0; -25 when it is another user or cannot be told (the socket is then
 * left open for the caller to close). */
duva_status_t duva_ptl_base_check_server_owner(duva_peer_t *peer, uid_t uid) DUVA_NOEXCEPT;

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
#endif

#endif /* DUVA_MCA_PTL_BASE_PTL_BASE_URI_H */
