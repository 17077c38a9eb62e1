/*
 * The batch-system prm module: the time left to the job's allocation, as
 * the batch system's queue command ("squeue -h -j JOBID -o %L") prints it
 * for the job named by SLURM_JOBID. The component offers the module only
 * where SLURM_JOBID is set.
 */
#ifndef DUVA_MCA_PRM_SLURM_PRM_SLURM_H
#define DUVA_MCA_PRM_SLURM_PRM_SLURM_H

#include <stdbool.h>
#include <stdint.h>

#include "mca/mca.h"
#include "mca/prm/prm.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_prm_module_t duva_prm_slurm_module;

DUVA_MCA_COMPONENT_EXPORT extern const duva_mca_base_component_t mca_prm_slurm_component;

/* Whether id is a job id the batch system hands out: decimal digits,
 * optionally followed by "_" or "+" and more digits (an array task or a
 * component of a heterogeneous job), at most 64 characters. Nothing else
 * ever reaches the queue command's arguments. */
bool duva_prm_slurm_jobid_ok(const char *id) DUVA_NOEXCEPT;

/* Reads a time left as the queue command prints it: "UNLIMITED" (all 32
 * bits set), "D-HH:MM:SS" and its shorter forms "D-HH" and "D-HH:MM", or
 * up to four colon-separated fields read from the right as seconds,
 * minutes, hours and days. Trailing white space is ignored. 0 with
 * *seconds set (a sum beyond 32 bits is held at UINT32_MAX - 1), or
 * DUVA_ERR_FILE_READ_FAILURE for any other text (*seconds untouched). */
duva_status_t duva_prm_slurm_parse_time(const char *text, uint32_t *seconds) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PRM_SLURM_PRM_SLURM_H */
