/*
 * Common public definitions of the process-management library: the export
 * macro, status codes and their texts, and the data-type codes. Every
 * public header includes it, and with it the version macros
 * (duva_version.h).
 *
 * Plain C; usable from C and C++.
 */
#ifndef DUVA_COMMON_H
#define DUVA_COMMON_H

#include <stdint.h>

#include <duva_version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library is built with hidden visibility: only what is marked leaves
 * the shared library. DUVA_EXPORT marks the public calls (DUVa_*);
 * DUVA_INTERNAL_EXPORT marks the few internal names that plug-ins resolve
 * from the library, which are no API. cmake/libprocmgmt.exports lists every
 * exported name and a test holds the library to it. */
#if defined(__GNUC__)
#define DUVA_EXPORT __attribute__((visibility("default")))
#else
#define DUVA_EXPORT
#endif
/* Expands to exactly what DUVA_EXPORT expands to, so the compiler gives both kinds of name the
   same visibility and nothing enforces the difference between them. The separate macro only
   records at each declaration which promise applies, so pick it by whether the name is public API.
   Because it refers to DUVA_EXPORT instead of repeating the attribute, a change to the GNU branch
   above reaches both, and on other compilers both expand to nothing. */
#define DUVA_INTERNAL_EXPORT DUVA_EXPORT

/* Every function with C linkage promises not to throw: C callers cannot
 * handle an exception. Declarations carry the promise for C++ readers of
 * the headers; C sees nothing. */
#ifdef __cplusplus
#define DUVA_NOEXCEPT noexcept
#else
#define DUVA_NOEXCEPT
#endif

/* Status of every operation: 0 is success, errors and events are negative. */
typedef int32_t duva_status_t;

/*
 * The status table: one line a code, giving its constant, its value and its
 * fixed text. The constants below and DUVa_Error_string are both generated
 * from it, so a new code is one line here.
 */
#define DUVA_STATUS_MAP(XX)                                                                        \
    XX(DUVA_SUCCESS, 0, "SUCCESS")                                                                 \
    XX(DUVA_ERROR, -1, "ERROR")                                                                    \
    XX(DUVA_ERR_SILENT, -2, "SILENT_ERROR")                                                        \
    XX(DUVA_ERR_DEBUGGER_RELEASE, -3, "DEBUGGER-RELEASE")                                          \
    XX(DUVA_ERR_PROC_RESTART, -4, "PROC_RESTART")                                                  \
    XX(DUVA_ERR_PROC_CHECKPOINT, -5, "PROC-CHECKPOINT-ERROR")                                      \
    XX(DUVA_ERR_PROC_MIGRATE, -6, "PROC-MIGRATE")                                                  \
    XX(DUVA_ERR_PROC_ABORTED, -7, "PROC-ABORTED")                                                  \
    XX(DUVA_ERR_PROC_REQUESTED_ABORT, -8, "PROC-ABORT-REQUESTED")                                  \
    XX(DUVA_ERR_PROC_ABORTING, -9, "PROC-ABORTING")                                                \
    XX(DUVA_ERR_SERVER_FAILED_REQUEST, -10, "SERVER FAILED REQUEST")                               \
    XX(DUVA_EXISTS, -11, "EXISTS")                                                                 \
    XX(DUVA_ERR_INVALID_CRED, -12, "INVALID-CREDENTIAL")                                           \
    XX(DUVA_ERR_HANDSHAKE_FAILED, -13, "HANDSHAKE-FAILED")                                         \
    XX(DUVA_ERR_READY_FOR_HANDSHAKE, -14, "READY-FOR-HANDSHAKE")                                   \
    XX(DUVA_ERR_WOULD_BLOCK, -15, "WOULD-BLOCK")                                                   \
    XX(DUVA_ERR_UNKNOWN_DATA_TYPE, -16, "UNKNOWN-DATA-TYPE")                                       \
    XX(DUVA_ERR_PROC_ENTRY_NOT_FOUND, -17, "PROC-ENTRY-NOT-FOUND")                                 \
    XX(DUVA_ERR_TYPE_MISMATCH, -18, "TYPE-MISMATCH")                                               \
    XX(DUVA_ERR_UNPACK_INADEQUATE_SPACE, -19, "UNPACK-INADEQUATE-SPACE")                           \
    XX(DUVA_ERR_UNPACK_FAILURE, -20, "UNPACK-FAILURE")                                             \
    XX(DUVA_ERR_PACK_FAILURE, -21, "PACK-FAILURE")                                                 \
    XX(DUVA_ERR_PACK_MISMATCH, -22, "PACK-MISMATCH")                                               \
    XX(DUVA_ERR_NO_PERMISSIONS, -23, "NO-PERMISSIONS")                                             \
    XX(DUVA_ERR_TIMEOUT, -24, "TIMEOUT")                                                           \
    XX(DUVA_ERR_UNREACH, -25, "UNREACHABLE")                                                       \
    XX(DUVA_ERR_IN_ERRNO, -26, "ERR-IN-ERRNO")                                                     \
    XX(DUVA_ERR_BAD_PARAM, -27, "BAD-PARAM")                                                       \
    XX(DUVA_ERR_RESOURCE_BUSY, -28, "RESOURCE-BUSY")                                               \
    XX(DUVA_ERR_OUT_OF_RESOURCE, -29, "OUT-OF-RESOURCE")                                           \
    XX(DUVA_ERR_DATA_VALUE_NOT_FOUND, -30, "DATA-VALUE-NOT-FOUND")                                 \
    XX(DUVA_ERR_INIT, -31, "INIT")                                                                 \
    XX(DUVA_ERR_NOMEM, -32, "NO-MEM")                                                              \
    XX(DUVA_ERR_INVALID_ARG, -33, "INVALID-ARG")                                                   \
    XX(DUVA_ERR_INVALID_KEY, -34, "INVALID-KEY")                                                   \
    XX(DUVA_ERR_INVALID_KEY_LENGTH, -35, "INVALID-KEY-LENGTH")                                     \
    XX(DUVA_ERR_INVALID_VAL, -36, "INVALID-VAL")                                                   \
    XX(DUVA_ERR_INVALID_VAL_LENGTH, -37, "INVALID-VAL-LENGTH")                                     \
    XX(DUVA_ERR_INVALID_LENGTH, -38, "INVALID-LENGTH")                                             \
    XX(DUVA_ERR_INVALID_NUM_ARGS, -39, "INVALID-NUM-ARGS")                                         \
    XX(DUVA_ERR_INVALID_ARGS, -40, "INVALID-ARGS")                                                 \
    XX(DUVA_ERR_INVALID_NUM_PARSED, -41, "INVALID-NUM-PARSED")                                     \
    XX(DUVA_ERR_INVALID_KEYVALP, -42, "INVALID-KEYVAL")                                            \
    XX(DUVA_ERR_INVALID_SIZE, -43, "INVALID-SIZE")                                                 \
    XX(DUVA_ERR_INVALID_NAMESPACE, -44, "INVALID-NAMESPACE")                                       \
    XX(DUVA_ERR_SERVER_NOT_AVAIL, -45, "SERVER-NOT-AVAIL")                                         \
    XX(DUVA_ERR_NOT_FOUND, -46, "NOT-FOUND")                                                       \
    XX(DUVA_ERR_NOT_SUPPORTED, -47, "NOT-SUPPORTED")                                               \
    XX(DUVA_ERR_NOT_IMPLEMENTED, -48, "NOT-IMPLEMENTED")                                           \
    XX(DUVA_ERR_COMM_FAILURE, -49, "COMM-FAILURE")                                                 \
    XX(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER, -50, "UNPACK-PAST-END")                            \
    XX(DUVA_ERR_CONFLICTING_CLEANUP_DIRECTIVES, -51, "DUVA CONFLICTING CLEANUP DIRECTIVES")        \
    XX(DUVA_ERR_PARTIAL_SUCCESS, -52, "PARTIAL SUCCESS")                                           \
    XX(DUVA_ERR_DUPLICATE_KEY, -53, "DUPLICATE KEY")                                               \
    XX(DUVA_PROCESS_SET_DEFINE, -55, "PROCESS SET DEFINED")                                        \
    XX(DUVA_READY_FOR_DEBUG, -58, "READY-FOR-DEBUG")                                               \
    XX(DUVA_ERR_PARAM_VALUE_NOT_SUPPORTED, -59, "PARAM-VALUE-NOT-SUPPORTED")                       \
    XX(DUVA_ERR_EMPTY, -60, "EMPTY")                                                               \
    XX(DUVA_ERR_LOST_CONNECTION, -61, "LOST_CONNECTION")                                           \
    XX(DUVA_ERR_OUTSIDE_SCOPE, -62, "OUTSIDE-SCOPE")                                               \
    XX(DUVA_QUERY_PARTIAL_SUCCESS, -104, "QUERY-PARTIAL-SUCCESS")                                  \
    XX(DUVA_NOTIFY_ALLOC_COMPLETE, -105, "DUVA ALLOC OPERATION COMPLETE")                          \
    XX(DUVA_JCTRL_CHECKPOINT, -106, "DUVA JOB CONTROL CHECKPOINT")                                 \
    XX(DUVA_JCTRL_CHECKPOINT_COMPLETE, -107, "DUVA JOB CONTROL CHECKPOINT COMPLETE")               \
    XX(DUVA_JCTRL_PREEMPT_ALERT, -108, "DUVA PRE-EMPTION ALERT")                                   \
    XX(DUVA_MONITOR_HEARTBEAT_ALERT, -109, "DUVA HEARTBEAT ALERT")                                 \
    XX(DUVA_MONITOR_FILE_ALERT, -110, "DUVA FILE MONITOR ALERT")                                   \
    XX(DUVA_PROC_TERMINATED, -111, "PROC-TERMINATED")                                              \
    XX(DUVA_ERR_INVALID_TERMINATION, -112, "INVALID-TERMINATION")                                  \
    XX(DUVA_FABRIC_UPDATE_ENDPOINTS, -113, "FABRIC-UPDATE-ENDPOINTS")                              \
    XX(DUVA_ERR_EVENT_REGISTRATION, -144, "EVENT-REGISTRATION")                                    \
    XX(DUVA_EVENT_JOB_END, -145, "JOB ENDED")                                                      \
    XX(DUVA_UPDATE_ENDPOINTS, -146, "UPDATE-ENDPOINTS")                                            \
    XX(DUVA_MODEL_DECLARED, -147, "DUVA MODEL DECLARED")                                           \
    XX(DUVA_GDS_ACTION_COMPLETE, -148, "GDS-ACTION-COMPLETE")                                      \
    XX(DUVA_PROC_HAS_CONNECTED, -149, "PROC-HAS-CONNECTED")                                        \
    XX(DUVA_CONNECT_REQUESTED, -150, "CONNECT-REQUESTED")                                          \
    XX(DUVA_OPENMP_PARALLEL_ENTERED, -152, "OPENMP-PARALLEL-ENTERED")                              \
    XX(DUVA_OPENMP_PARALLEL_EXITED, -153, "OPENMP-PARALLEL-EXITED")                                \
    XX(DUVA_LAUNCHER_READY, -155, "LAUNCHER-READY")                                                \
    XX(DUVA_OPERATION_IN_PROGRESS, -156, "OPERATION-IN-PROGRESS")                                  \
    XX(DUVA_OPERATION_SUCCEEDED, -157, "OPERATION-SUCCEEDED")                                      \
    XX(DUVA_ERR_INVALID_OPERATION, -158, "INVALID-OPERATION")                                      \
    XX(DUVA_GROUP_INVITED, -159, "GROUP-INVITED")                                                  \
    XX(DUVA_GROUP_LEFT, -160, "GROUP-LEFT")                                                        \
    XX(DUVA_GROUP_INVITE_ACCEPTED, -161, "GROUP-INVITE-ACCEPTED")                                  \
    XX(DUVA_GROUP_INVITE_DECLINED, -162, "GROUP-INVITE-DECLINED")                                  \
    XX(DUVA_GROUP_INVITE_FAILED, -163, "GROUP-INVITE-FAILED")                                      \
    XX(DUVA_GROUP_MEMBERSHIP_UPDATE, -164, "GROUP-MEMBERSHIP-UPDATE")                              \
    XX(DUVA_GROUP_CONSTRUCT_ABORT, -165, "GROUP-CONSTRUCT-ABORT")                                  \
    XX(DUVA_GROUP_CONSTRUCT_COMPLETE, -166, "GROUP-CONSTRUCT-COMPLETE")                            \
    XX(DUVA_GROUP_LEADER_SELECTED, -167, "GROUP-LEADER-SELECTED")                                  \
    XX(DUVA_GROUP_LEADER_FAILED, -168, "GROUP-LEADER-FAILED")                                      \
    XX(DUVA_GROUP_CONTEXT_ID_ASSIGNED, -169, "GROUP-CONTEXT-ID-ASSIGNED")                          \
    XX(DUVA_GROUP_MEMBER_FAILED, -170, "GROUP-MEMBER-FAILED")                                      \
    XX(DUVA_ERR_REPEAT_ATTR_REGISTRATION, -171, "REPEAT-ATTRIBUTE-REGISTRATION")                   \
    XX(DUVA_ERR_IOF_FAILURE, -172, "IOF FAILURE")                                                  \
    XX(DUVA_ERR_IOF_COMPLETE, -173, "IOF COMPLETE")                                                \
    XX(DUVA_LAUNCH_COMPLETE, -174, "DUVA LAUNCH COMPLETE")                                         \
    XX(DUVA_FABRIC_UPDATED, -175, "FABRIC-UPDATED")                                                \
    XX(DUVA_FABRIC_UPDATE_PENDING, -176, "FABRIC-UPDATE-PENDING")                                  \
    XX(DUVA_ERR_JOB_APP_NOT_EXECUTABLE, -177, "APPLICATION NOT EXECUTABLE")                        \
    XX(DUVA_ERR_JOB_NO_EXE_SPECIFIED, -178, "NO EXECUTABLE SPECIFIED")                             \
    XX(DUVA_ERR_JOB_FAILED_TO_MAP, -179, "JOB FAILED TO MAP")                                      \
    XX(DUVA_ERR_JOB_CANCELED, -180, "JOB CANCELED")                                                \
    XX(DUVA_ERR_JOB_FAILED_TO_LAUNCH, -181, "JOB FAILED TO LAUNCH")                                \
    XX(DUVA_ERR_JOB_ABORTED, -182, "JOB ABORTED")                                                  \
    XX(DUVA_ERR_JOB_KILLED_BY_CMD, -183, "KILLED BY COMMAND")                                      \
    XX(DUVA_ERR_JOB_ABORTED_BY_SIG, -184, "ABORTED BY SIGNAL")                                     \
    XX(DUVA_ERR_JOB_TERM_WO_SYNC, -185, "TERMINATED WITHOUT SYNC")                                 \
    XX(DUVA_ERR_JOB_SENSOR_BOUND_EXCEEDED, -186, "SENSOR BOUND EXCEEDED")                          \
    XX(DUVA_ERR_JOB_NON_ZERO_TERM, -187, "NON-ZERO TERMINATION")                                   \
    XX(DUVA_ERR_JOB_ALLOC_FAILED, -188, "FAILED TO OBTAIN ALLOCATION")                             \
    XX(DUVA_ERR_JOB_ABORTED_BY_SYS_EVENT, -189, "JOB ABORTED BY SYSTEM EVENT")                     \
    XX(DUVA_ERR_JOB_EXE_NOT_FOUND, -190, "EXECUTABLE NOT FOUND")                                   \
    XX(DUVA_EVENT_JOB_START, -191, "JOB STARTED")                                                  \
    XX(DUVA_EVENT_SESSION_START, -192, "SESSION STARTED")                                          \
    XX(DUVA_EVENT_SESSION_END, -193, "SESSION ENDED")                                              \
    XX(DUVA_ERR_PROC_TERM_WO_SYNC, -200, "PROC TERMINATED WITHOUT SYNC")                           \
    XX(DUVA_EVENT_PROC_TERMINATED, -201, "PROC TERMINATED")                                        \
    XX(DUVA_EVENT_SYS_BASE, -230, "SYSTEM BASE EVENT")                                             \
    XX(DUVA_EVENT_NODE_DOWN, -231, "NODE-DOWN")                                                    \
    XX(DUVA_EVENT_NODE_OFFLINE, -232, "NODE-OFFLINE")                                              \
    XX(DUVA_ERR_JOB_WDIR_NOT_FOUND, -233, "WORKING DIRECTORY NOT FOUND")                           \
    XX(DUVA_ERR_JOB_INSUFFICIENT_RESOURCES, -234, "INSUFFICIENT RESOURCES")                        \
    XX(DUVA_ERR_JOB_SYS_OP_FAILED, -235, "SYSTEM OPERATION FAILED")                                \
    XX(DUVA_EVENT_SYS_OTHER, -330, "UNDEFINED-SYSTEM-EVENT")                                       \
    XX(DUVA_EVENT_NO_ACTION_TAKEN, -331, "EVENT-NO-ACTION-TAKEN")                                  \
    XX(DUVA_EVENT_PARTIAL_ACTION_TAKEN, -332, "EVENT-PARTIAL-ACTION-TAKEN")                        \
    XX(DUVA_EVENT_ACTION_DEFERRED, -333, "EVENT-ACTION-DEFERRED")                                  \
    XX(DUVA_EVENT_ACTION_COMPLETE, -334, "EVENT-ACTION-COMPLETE")                                  \
    XX(DUVA_ERR_NOT_AVAILABLE, -1358, "DUVA_ERR_NOT_AVAILABLE")                                    \
    XX(DUVA_ERR_FATAL, -1359, "DUVA_ERR_FATAL")                                                    \
    XX(DUVA_ERR_VALUE_OUT_OF_BOUNDS, -1360, "DUVA_ERR_VALUE_OUT_OF_BOUNDS")                        \
    XX(DUVA_ERR_PERM, -1361, "DUVA_ERR_PERM")                                                      \
    XX(DUVA_ERR_FABRIC_NOT_PARSEABLE, -1363, "DUVA_ERR_FABRIC_NOT_PARSEABLE")                      \
    XX(DUVA_ERR_FILE_OPEN_FAILURE, -1364, "DUVA_ERR_FILE_OPEN_FAILURE")                            \
    XX(DUVA_ERR_FILE_READ_FAILURE, -1365, "DUVA_ERR_FILE_READ_FAILURE")                            \
    XX(DUVA_ERR_TAKE_NEXT_OPTION, -1366, "TAKE-NEXT-OPTION")                                       \
    XX(DUVA_ERR_TEMP_UNAVAILABLE, -1367, "DUVA TEMPORARILY UNAVAILABLE")                           \
    XX(DUVA_ERR_WILDCARD, (-2147483647 - 1), "DUVA_ERR_WILDCARD")

/* Turns one row of the status table into one enumerator: XX(DUVA_EXISTS, -11, "EXISTS") becomes
   DUVA_EXISTS = (-11), and the text is dropped. The macro must still take three parameters because
   each row passes three. The comma belongs to the expansion since the rows have no separators of
   their own; the one left after the last row is legal in C99 and C++11 enums. The parentheses keep
   a value that is an expression, such as the one for DUVA_ERR_WILDCARD, in one piece. */
#define DUVA_STATUS_ENUM_ENTRY_(name, code, text) name = (code),
/* The table is expanded here, which is why the helper macro can be undefined right after. Each
   value is written out, so row order does not matter and gaps are allowed. A repeated name fails
   to compile, but a repeated value does not fail in an enum, so check a new code against the
   table. Also keep -56 free: it has no row but is taken by the macro below. DUVA_ERR_WILDCARD is
   spelled (-2147483647 - 1) because 2147483648 does not fit a 32-bit int; the result is the lowest
   value duva_status_t can hold. */
enum { DUVA_STATUS_MAP(DUVA_STATUS_ENUM_ENTRY_) };
/* The event of a deleted process set; it has no status text of its own. */
#define DUVA_PROCESS_SET_DELETE (-56)
#undef DUVA_STATUS_ENUM_ENTRY_

/* The text of a status code; "ERROR STRING NOT FOUND" for unknown codes.
 * The text is a constant of the library: never freed by the caller.
 * Callable from any thread, before initialisation and after finalisation. */
DUVA_EXPORT const char *DUVa_Error_string(duva_status_t status) DUVA_NOEXCEPT;

/* 16-bit data-type code. */
typedef uint16_t duva_data_type_t;

/* The data-type table: constant and value. 29 and 44 exist only in the
 * older wire versions. */
#define DUVA_DATA_TYPE_MAP(XX)                                                                     \
    XX(DUVA_UNDEF, 0)                                                                              \
    XX(DUVA_BOOL, 1)                                                                               \
    XX(DUVA_BYTE, 2)                                                                               \
    XX(DUVA_STRING, 3)                                                                             \
    XX(DUVA_SIZE, 4)                                                                               \
    XX(DUVA_PID, 5)                                                                                \
    XX(DUVA_INT, 6)                                                                                \
    XX(DUVA_INT8, 7)                                                                               \
    XX(DUVA_INT16, 8)                                                                              \
    XX(DUVA_INT32, 9)                                                                              \
    XX(DUVA_INT64, 10)                                                                             \
    XX(DUVA_UINT, 11)                                                                              \
    XX(DUVA_UINT8, 12)                                                                             \
    XX(DUVA_UINT16, 13)                                                                            \
    XX(DUVA_UINT32, 14)                                                                            \
    XX(DUVA_UINT64, 15)                                                                            \
    XX(DUVA_FLOAT, 16)                                                                             \
    XX(DUVA_DOUBLE, 17)                                                                            \
    XX(DUVA_TIMEVAL, 18)                                                                           \
    XX(DUVA_TIME, 19)                                                                              \
    XX(DUVA_STATUS, 20)                                                                            \
    XX(DUVA_VALUE, 21)                                                                             \
    XX(DUVA_PROC, 22)                                                                              \
    XX(DUVA_APP, 23)                                                                               \
    XX(DUVA_INFO, 24)                                                                              \
    XX(DUVA_PDATA, 25)                                                                             \
    XX(DUVA_BUFFER, 26)                                                                            \
    XX(DUVA_BYTE_OBJECT, 27)                                                                       \
    XX(DUVA_KVAL, 28)                                                                              \
    XX(DUVA_MODEX, 29)                                                                             \
    XX(DUVA_PERSIST, 30)                                                                           \
    XX(DUVA_POINTER, 31)                                                                           \
    XX(DUVA_SCOPE, 32)                                                                             \
    XX(DUVA_DATA_RANGE, 33)                                                                        \
    XX(DUVA_COMMAND, 34)                                                                           \
    XX(DUVA_INFO_DIRECTIVES, 35)                                                                   \
    XX(DUVA_DATA_TYPE, 36)                                                                         \
    XX(DUVA_PROC_STATE, 37)                                                                        \
    XX(DUVA_PROC_INFO, 38)                                                                         \
    XX(DUVA_DATA_ARRAY, 39)                                                                        \
    XX(DUVA_PROC_RANK, 40)                                                                         \
    XX(DUVA_QUERY, 41)                                                                             \
    XX(DUVA_COMPRESSED_STRING, 42)                                                                 \
    XX(DUVA_ALLOC_DIRECTIVE, 43)                                                                   \
    XX(DUVA_INFO_ARRAY, 44)                                                                        \
    XX(DUVA_IOF_CHANNEL, 45)                                                                       \
    XX(DUVA_ENVAR, 46)                                                                             \
    XX(DUVA_COORD, 47)                                                                             \
    XX(DUVA_REGATTR, 48)                                                                           \
    XX(DUVA_REGEX, 49)                                                                             \
    XX(DUVA_JOB_STATE, 50)                                                                         \
    XX(DUVA_LINK_STATE, 51)                                                                        \
    XX(DUVA_PROC_CPUSET, 52)                                                                       \
    XX(DUVA_GEOMETRY, 53)                                                                          \
    XX(DUVA_DEVICE_DIST, 54)                                                                       \
    XX(DUVA_ENDPOINT, 55)                                                                          \
    XX(DUVA_TOPO, 56)                                                                              \
    XX(DUVA_DEVTYPE, 57)                                                                           \
    XX(DUVA_LOCTYPE, 58)                                                                           \
    XX(DUVA_COMPRESSED_BYTE_OBJECT, 59)                                                            \
    XX(DUVA_PROC_NSPACE, 60)                                                                       \
    XX(DUVA_PROC_STATS, 61)                                                                        \
    XX(DUVA_DISK_STATS, 62)                                                                        \
    XX(DUVA_NET_STATS, 63)                                                                         \
    XX(DUVA_NODE_STATS, 64)                                                                        \
    XX(DUVA_DATA_BUFFER, 65)                                                                       \
    XX(DUVA_STOR_MEDIUM, 66)                                                                       \
    XX(DUVA_STOR_ACCESS, 67)                                                                       \
    XX(DUVA_STOR_PERSIST, 68)                                                                      \
    XX(DUVA_STOR_ACCESS_TYPE, 69)

/* Two-parameter counterpart of the status helper, as data-type rows carry no text: XX(DUVA_STRING,
   3) becomes DUVA_STRING = (3), with its comma. Here the comma after the last row is required, not
   just tolerated, because another enumerator follows the expansion in the same enum. Undefining
   the macro afterwards keeps it from leaking into code that includes this header. */
#define DUVA_DATA_TYPE_ENUM_ENTRY_(name, code) name = (code),
/* DUVA_DATA_TYPE_MAX is the highest code in use, not a count: the codes run from 0 to 69 without a
   gap, so a table indexed by code needs DUVA_DATA_TYPE_MAX + 1 = 70 entries and a range check must
   accept the maximum itself. It is written by hand and does not follow the table, so adding a row
   with code 70 means changing it here too. It shares its value with DUVA_STOR_ACCESS_TYPE, so one
   switch cannot have a case for both. It is not a row, so other expansions of the table do not see
   it. */
enum { DUVA_DATA_TYPE_MAP(DUVA_DATA_TYPE_ENUM_ENTRY_) DUVA_DATA_TYPE_MAX = 69 };
#undef DUVA_DATA_TYPE_ENUM_ENTRY_

#ifdef __cplusplus
}
#endif

#endif /* DUVA_COMMON_H */
