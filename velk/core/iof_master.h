/*
 * The master's side of output forwarding: it takes the daemons' forwarded
 * output and flow-control messages (tag 2) and sends standard input to a
 * daemon (tag 3). This core keeps what arrived in velk_iof_master_log
 * instead of writing it out.
 */
#ifndef VELK_CORE_IOF_MASTER_H
#define VELK_CORE_IOF_MASTER_H

#include <string>
#include <vector>

#include <duva_types.h>

#include "velk/core/iof_types.h"

/* One message the master took. */
typedef struct {
    velk_process_name_t sender;
    /* The stream bits, or XON / XOFF for a flow-control message. */
    velk_iof_tag_t stream;
    velk_process_name_t source;
    std::string bytes;
} velk_iof_master_record_t;

extern std::vector<velk_iof_master_record_t> velk_iof_master_log;
/* Whether the daemons hold the master back (the last flow-control message
 * was XOFF). */
extern bool velk_iof_master_held;

/* The master's module (init posts the tag-2 receive, finalize cancels it). */
extern velk_iof_base_module_t velk_iof_master_module;

/* Reads a message of tag 2: a flow-control value alone, or forwarded
 * output (stream, source, count 1 to 4096, bytes). 0, or the library's
 * status of the field that could not be read; -5 for a count out of
 * range. */
int velk_iof_master_decode(duva_data_buffer_t *buffer, velk_iof_master_record_t *record);

/* Sends numbytes (at most 4096; 0 closes the target's input) of data to
 * the daemon of rank daemon for target on tag 3. 0 or the failure. */
int velk_iof_master_send_stdin(velk_vpid_t daemon, const velk_process_name_t *target,
                               const unsigned char *data, int numbytes);

#endif /* VELK_CORE_IOF_MASTER_H */
