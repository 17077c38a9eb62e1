/*
 * The process-state update a daemon sends the master on tag 5: command 2
 * (DUVA_UINT8), the job's namespace (DUVA_PROC_NSPACE), then per process
 * its rank, pid, state and exit code (DUVA_PROC_RANK, DUVA_PID,
 * DUVA_UINT32, DUVA_INT32), and in the per-job form an end marker (rank
 * VELK_VPID_INVALID). Packed with the library's data calls, for no peer.
 */
#ifndef VELK_CORE_PLM_UPDATE_H
#define VELK_CORE_PLM_UPDATE_H

#include <stdio.h>
#include <string.h>

#include <duva_data.h>

#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"

inline duva_status_t velk_plm_update_pack_header(duva_data_buffer_t *buf, const char *nspace)
{
    uint8_t cmd = VELK_PLM_UPDATE_PROC_STATE;
    duva_status_t rc = DUVa_Data_pack(nullptr, buf, &cmd, 1, DUVA_UINT8);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_nspace_t ns;
    snprintf(ns, sizeof(ns), "%s", nspace);
    return DUVa_Data_pack(nullptr, buf, &ns, 1, DUVA_PROC_NSPACE);
}

inline duva_status_t velk_plm_update_pack_proc(duva_data_buffer_t *buf, velk_vpid_t rank, pid_t pid,
                                               int state, int exit_code)
{
    uint32_t st = static_cast<uint32_t>(state);
    int32_t code = exit_code;
    duva_status_t rc = DUVa_Data_pack(nullptr, buf, &rank, 1, DUVA_PROC_RANK);
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf, &pid, 1, DUVA_PID);
    }
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf, &st, 1, DUVA_UINT32);
    }
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf, &code, 1, DUVA_INT32);
    }
    return rc;
}

inline duva_status_t velk_plm_update_pack_end(duva_data_buffer_t *buf)
{
    velk_vpid_t end = VELK_VPID_INVALID;
    return DUVa_Data_pack(nullptr, buf, &end, 1, DUVA_PROC_RANK);
}

/* Sends buf to the master on tag 5. The buffer is the core's once sent; a
 * refused send is reported (never for -43) and the buffer freed here. */
inline int velk_plm_update_send(duva_data_buffer_t *buf)
{
    int rc = velk_rml_send_buffer_nb(&velk_process_info.my_master, buf, VELK_RML_TAG_PLM,
                                     velk_rml_send_callback, nullptr);
    if (VELK_SUCCESS != rc) {
        VELK_ERROR_LOG(rc);
        velk_buffer_free(buf);
    }
    return rc;
}

/* Packs and sends the single-process update of proc in its current state.
 * file is the caller's source name for the error line of a failed pack. */
inline int velk_plm_update_send_proc(const velk_proc_t *proc, const char *file, int line)
{
    duva_data_buffer_t *buf = velk_buffer_new();
    if (nullptr == buf) {
        VELK_ERROR_LOG(VELK_ERR_OUT_OF_RESOURCE);
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    duva_status_t rc = velk_plm_update_pack_header(buf, proc->name.nspace);
    if (DUVA_SUCCESS == rc) {
        rc = velk_plm_update_pack_proc(buf, proc->name.rank, proc->pid, proc->state,
                                       proc->exit_code);
    }
    if (DUVA_SUCCESS != rc) {
        velk_output(0, "[%s:%d] DUVa Error: %s", file, line, DUVa_Error_string(rc));
        velk_buffer_free(buf);
        return VELK_ERR_PACK_FAILURE;
    }
    return velk_plm_update_send(buf);
}

#endif /* VELK_CORE_PLM_UPDATE_H */
