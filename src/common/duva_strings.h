/*
 * The wire command codes with their names, and the internal enumeration
 * texts. The public texts are declared in duva_strings.h.
 */
#ifndef DUVA_COMMON_DUVA_STRINGS_H
#define DUVA_COMMON_DUVA_STRINGS_H

#include <stdint.h>

#include <duva_strings.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The command table: identifier, code and debug name of every wire command
 * a client or tool sends to its server, in code order. The identifiers
 * below and duva_command_string are generated from it, so a command is one
 * line here. Get-credential, validate-credential (20, 21) and the codes
 * from 29 on have no debug name of their own.
 */
#define DUVA_COMMAND_MAP(XX)                                                                       \
    XX(DUVA_REQ_INIT_INFO_CMD, 0, "REQUEST INIT INFO")                                             \
    XX(DUVA_ABORT_CMD, 1, "ABORT")                                                                 \
    XX(DUVA_COMMIT_CMD, 2, "COMMIT")                                                               \
    XX(DUVA_FENCENB_CMD, 3, "FENCE")                                                               \
    XX(DUVA_GET_CMD, 4, "GET")                                                                     \
    XX(DUVA_FINALIZE_CMD, 5, "FINALIZE")                                                           \
    XX(DUVA_PUBLISH_CMD, 6, "PUBLISH")                                                             \
    XX(DUVA_LOOKUP_CMD, 7, "LOOKUP")                                                               \
    XX(DUVA_UNPUBLISH_CMD, 8, "UNPUBLISH")                                                         \
    XX(DUVA_SPAWN_CMD, 9, "SPAWN")                                                                 \
    XX(DUVA_CONNECTNB_CMD, 10, "CONNECT")                                                          \
    XX(DUVA_DISCONNECTNB_CMD, 11, "DISCONNECT")                                                    \
    XX(DUVA_NOTIFY_CMD, 12, "NOTIFY")                                                              \
    XX(DUVA_REGEVENTS_CMD, 13, "REGISTER EVENT HANDLER")                                           \
    XX(DUVA_DEREGEVENTS_CMD, 14, "DEREGISTER EVENT HANDLER")                                       \
    XX(DUVA_QUERY_CMD, 15, "QUERY")                                                                \
    XX(DUVA_LOG_CMD, 16, "LOG")                                                                    \
    XX(DUVA_ALLOC_CMD, 17, "ALLOCATE")                                                             \
    XX(DUVA_JOB_CONTROL_CMD, 18, "JOB CONTROL")                                                    \
    XX(DUVA_MONITOR_CMD, 19, "MONITOR")                                                            \
    XX(DUVA_GET_CREDENTIAL_CMD, 20, "UNKNOWN")                                                     \
    XX(DUVA_VALIDATE_CREDENTIAL_CMD, 21, "UNKNOWN")                                                \
    XX(DUVA_IOF_PULL_CMD, 22, "IOF PULL")                                                          \
    XX(DUVA_IOF_PUSH_CMD, 23, "IOF PUSH")                                                          \
    XX(DUVA_GROUP_CONSTRUCT_CMD, 24, "GROUP CONSTRUCT")                                            \
    XX(DUVA_GROUP_JOIN_CMD, 25, "GROUP JOIN")                                                      \
    XX(DUVA_GROUP_INVITE_CMD, 26, "GROUP INVITE")                                                  \
    XX(DUVA_GROUP_LEAVE_CMD, 27, "GROUP LEAVE")                                                    \
    XX(DUVA_GROUP_DESTRUCT_CMD, 28, "GROUP DESTRUCT")                                              \
    XX(DUVA_IOF_DEREG_CMD, 29, "UNKNOWN")                                                          \
    XX(DUVA_FABRIC_REGISTER_CMD, 30, "UNKNOWN")                                                    \
    XX(DUVA_FABRIC_UPDATE_CMD, 31, "UNKNOWN")                                                      \
    XX(DUVA_DEVICE_DIST_CMD, 32, "UNKNOWN")

#define DUVA_COMMAND_ENUM_ENTRY_(name, code, text) name = (code),
#define DUVA_COMMAND_COUNT_ENTRY_(name, code, text) +1
enum { DUVA_COMMAND_MAP(DUVA_COMMAND_ENUM_ENTRY_) };
/* The number of commands; their codes run from 0 to DUVA_MAX_CMD. */
enum { DUVA_COMMAND_COUNT = 0 DUVA_COMMAND_MAP(DUVA_COMMAND_COUNT_ENTRY_) };
#define DUVA_MAX_CMD (DUVA_COMMAND_COUNT - 1)
#undef DUVA_COMMAND_ENUM_ENTRY_
#undef DUVA_COMMAND_COUNT_ENTRY_

/* Debug name of a command code; "UNKNOWN" for 20, 21 and codes above 28.
 * A constant text; any thread. */
const char *duva_command_string(uint8_t cmd) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_COMMON_DUVA_STRINGS_H */
