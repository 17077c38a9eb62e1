/*
 * Internal enumeration texts: the names of the wire command codes. The
 * public texts are declared in duva_strings.h.
 */
#ifndef DUVA_COMMON_DUVA_STRINGS_H
#define DUVA_COMMON_DUVA_STRINGS_H

#include <stdint.h>

#include <duva_strings.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The command table: code and debug name of every wire command a client or
 * tool sends to its server, in code order. Codes 20, 21 and those above 28
 * have no name.
 */
#define DUVA_COMMAND_MAP(XX)                                                                       \
    XX(0, "REQUEST INIT INFO")                                                                     \
    XX(1, "ABORT")                                                                                 \
    XX(2, "COMMIT")                                                                                \
    XX(3, "FENCE")                                                                                 \
    XX(4, "GET")                                                                                   \
    XX(5, "FINALIZE")                                                                              \
    XX(6, "PUBLISH")                                                                               \
    XX(7, "LOOKUP")                                                                                \
    XX(8, "UNPUBLISH")                                                                             \
    XX(9, "SPAWN")                                                                                 \
    XX(10, "CONNECT")                                                                              \
    XX(11, "DISCONNECT")                                                                           \
    XX(12, "NOTIFY")                                                                               \
    XX(13, "REGISTER EVENT HANDLER")                                                               \
    XX(14, "DEREGISTER EVENT HANDLER")                                                             \
    XX(15, "QUERY")                                                                                \
    XX(16, "LOG")                                                                                  \
    XX(17, "ALLOCATE")                                                                             \
    XX(18, "JOB CONTROL")                                                                          \
    XX(19, "MONITOR")                                                                              \
    XX(20, "UNKNOWN")                                                                              \
    XX(21, "UNKNOWN")                                                                              \
    XX(22, "IOF PULL")                                                                             \
    XX(23, "IOF PUSH")                                                                             \
    XX(24, "GROUP CONSTRUCT")                                                                      \
    XX(25, "GROUP JOIN")                                                                           \
    XX(26, "GROUP INVITE")                                                                         \
    XX(27, "GROUP LEAVE")                                                                          \
    XX(28, "GROUP DESTRUCT")

/* Debug name of a command code; "UNKNOWN" for 20, 21 and codes above 28.
 * A constant text; any thread. */
const char *duva_command_string(uint8_t cmd) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_COMMON_DUVA_STRINGS_H */
