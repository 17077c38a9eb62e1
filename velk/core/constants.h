/*
 * The runtime environment's status codes, process types, process and job
 * states, record flags and attribute keys: the numbers its components and
 * the core agree on.
 */
#ifndef VELK_CORE_CONSTANTS_H
#define VELK_CORE_CONSTANTS_H

#include <stdint.h>

#include <duva_types.h>

/* Status codes of the runtime environment. */
#define VELK_SUCCESS 0
#define VELK_ERROR (-1)
#define VELK_ERR_OUT_OF_RESOURCE (-2)
#define VELK_ERR_BAD_PARAM (-5)
#define VELK_ERR_UNREACH (-12)
#define VELK_ERR_NOT_FOUND (-13)
#define VELK_ERR_COMM_FAILURE (-17)
#define VELK_ERR_UNPACK_FAILURE (-20)
#define VELK_ERR_PACK_FAILURE (-21)
/* Reported already where it happened: never printed again. */
#define VELK_ERR_SILENT (-43)
/* A process of the runtime environment (an application process or a daemon)
 * has failed. */
#define VELK_ERR_PROC_FAILED (-57)

/* A process's name: its job's namespace and its rank (vpid) in the job. */
typedef duva_proc_t velk_process_name_t;
typedef uint32_t velk_vpid_t;
#define VELK_VPID_WILDCARD DUVA_RANK_WILDCARD
#define VELK_VPID_INVALID (UINT32_MAX - 3)
#define VELK_VPID_UNDEF DUVA_RANK_UNDEF

/* Process-type bits of velk_process_info.proc_type. */
#define VELK_PROC_TYPE_DAEMON 0x2u
#define VELK_PROC_TYPE_MASTER 0x4u

/* Process states. */
#define VELK_PROC_STATE_UNDEF 0
#define VELK_PROC_STATE_RUNNING 4
#define VELK_PROC_STATE_IOF_COMPLETE 6
#define VELK_PROC_STATE_WAITPID_FIRED 7
#define VELK_PROC_STATE_UNTERMINATED 15
#define VELK_PROC_STATE_TERMINATED 20
#define VELK_PROC_STATE_ERROR 50
#define VELK_PROC_STATE_KILLED_BY_CMD 51
#define VELK_PROC_STATE_ABORTED 52
#define VELK_PROC_STATE_FAILED_TO_START 53
#define VELK_PROC_STATE_ABORTED_BY_SIG 54
#define VELK_PROC_STATE_TERM_WO_SYNC 55
#define VELK_PROC_STATE_COMM_FAILED 56
#define VELK_PROC_STATE_SENSOR_BOUND_EXCEEDED 57
#define VELK_PROC_STATE_CALLED_ABORT 58
#define VELK_PROC_STATE_HEARTBEAT_FAILED 59
#define VELK_PROC_STATE_MIGRATING 60
#define VELK_PROC_STATE_CANNOT_RESTART 61
#define VELK_PROC_STATE_TERM_NON_ZERO 62
#define VELK_PROC_STATE_FAILED_TO_LAUNCH 63
#define VELK_PROC_STATE_NO_PATH_TO_TARGET 64
#define VELK_PROC_STATE_FATAL_LAST 68

/* Job states. */
#define VELK_JOB_STATE_UNDEF 0
#define VELK_JOB_STATE_TERMINATED 31
#define VELK_JOB_STATE_DAEMONS_TERMINATED 33
#define VELK_JOB_STATE_ERROR 50
#define VELK_JOB_STATE_ABORTED 52
#define VELK_JOB_STATE_FAILED_TO_START 53
#define VELK_JOB_STATE_COMM_FAILED 56
#define VELK_JOB_STATE_HEARTBEAT_FAILED 59
#define VELK_JOB_STATE_NEVER_LAUNCHED 60
#define VELK_JOB_STATE_FAILED_TO_LAUNCH 63
#define VELK_JOB_STATE_FORCED_EXIT 64
#define VELK_JOB_STATE_ALLOC_FAILED 68
#define VELK_JOB_STATE_MAP_FAILED 69
#define VELK_JOB_STATE_CANNOT_LAUNCH 70

/* Process-record flags. */
#define VELK_PROC_FLAG_ALIVE 0x1u
#define VELK_PROC_FLAG_LOCAL 0x8u
#define VELK_PROC_FLAG_IOF_COMPLETE 0x100u
#define VELK_PROC_FLAG_WAITPID 0x200u
#define VELK_PROC_FLAG_RECORDED 0x400u
/* Both completion marks and no terminated count yet: the process may be
 * declared terminated. */
#define VELK_PROC_COMPLETE_MASK 0x700u
#define VELK_PROC_COMPLETE_VALUE 0x300u

/* Job-record flags. */
#define VELK_JOB_FLAG_FAILURE_RECORDED 0x8u
#define VELK_JOB_FLAG_SURVIVES_FAILURES 0x100u

/* Attribute keys. */
#define VELK_JOB_NUM_NONZERO_EXIT 210
#define VELK_JOB_ABORTED_PROC 212
#define VELK_JOB_SURVIVES_FAILURES 219
#define VELK_JOB_FAIL_NOTIFIED 228

/* Attribute data types (the library's data-type codes). */
#define VELK_ATTR_BOOL 1
#define VELK_ATTR_INT32 9
#define VELK_ATTR_PTR 23

/* Message tags between daemons. */
typedef uint32_t velk_rml_tag_t;
#define VELK_RML_TAG_IOF 2
#define VELK_RML_TAG_DAEMON 3
#define VELK_RML_TAG_PLM 5
#define VELK_RML_TAG_HEARTBEAT 41
#define VELK_RML_TAG_RBCAST 66
#define VELK_RML_TAG_HEARTBEAT_REQUEST 70
#define VELK_RML_TAG_PROPAGATE 71
/* A daemon tells the master it is up (the core's own tag). */
#define VELK_RML_TAG_DAEMON_READY 80

/* The command of a process-state update to the master. */
#define VELK_PLM_UPDATE_PROC_STATE 2

#endif /* VELK_CORE_CONSTANTS_H */
