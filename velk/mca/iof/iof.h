/*
 * The output-forwarding framework of the runtime environment: the selected
 * module (velk_iof) and the messages between daemons and master.
 *
 * Forwarded output (daemon to master, tag 2): the reader's stream bits
 * (DUVA_UINT16), the source (DUVA_PROC), the byte count N from 1 to 4096
 * (DUVA_INT32) and the N bytes (DUVA_BYTE). Text output (tag 2): stream,
 * process, the text with its NUL. Flow control (tag 2): one DUVA_UINT16,
 * XON or XOFF. Standard input (master to daemon, tag 3): stream 1, the
 * target (the wildcard rank allowed) and up to 4096 bytes.
 */
#ifndef VELK_MCA_IOF_IOF_H
#define VELK_MCA_IOF_IOF_H

#include "velk/core/iof_types.h"
#include "velk/core/mca.h"

/* The tag of standard input from the master. */
#define VELK_RML_TAG_IOF_STDIN 3
/* A message names a stream this side does not handle. */
#define VELK_ERR_IOF_BAD_STREAM (-51)

/* A copy of the selected module. */
extern velk_iof_base_module_t velk_iof;

#endif /* VELK_MCA_IOF_IOF_H */
