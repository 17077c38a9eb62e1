/*
 * The daemon's output-forwarding component: its module reads every local
 * child's standard output and error, hands each chunk to the local DUVa
 * server (for tools and clients that asked for it) and to the master, and
 * writes the standard input the master sends to the child, holding the
 * master back (XOFF) while a child does not take its input and letting it
 * go on (XON) when the child has caught up.
 */
#ifndef VELK_MCA_IOF_VELKD_IOF_VELKD_H
#define VELK_MCA_IOF_VELKD_IOF_VELKD_H

#include <duva_types.h>

#include "velk/mca/iof/iof.h"

typedef struct {
    velk_mca_base_component_t super;
    /* The children's entries (velk_iof_proc_t). */
    velk_list_t procs;
    /* XOFF was sent and no XON since: some child's queue holds the master
     * back (each such sink has its own xoff mark). */
    bool xoff;
} velk_iof_velkd_component_t;

extern velk_iof_velkd_component_t velk_iof_velkd_component;
extern velk_iof_base_module_t velk_iof_velkd_module;

/* One chunk lent to the server for delivery: the source and a copy of the
 * bytes, released when the server is done with them. */
typedef struct {
    velk_object_t super;
    velk_process_name_t name;
    duva_byte_object_t bo;
} velk_iof_deliver_t;
VELK_CLASS_DECLARATION(velk_iof_deliver_t);

/* The read handler of a child's output stream (cbdata: the reader). */
void velk_iof_velkd_read_handler(int fd, short event, void *cbdata);
/* The receive of standard input from the master (tag 3). */
void velk_iof_velkd_recv(int status, velk_process_name_t *sender, duva_data_buffer_t *buffer,
                         velk_rml_tag_t tag, void *cbdata);
/* Sends XON or XOFF to the master. */
void velk_iof_velkd_send_xonxoff(velk_iof_tag_t tag);

/* Marks sink as holding the master back and sends XOFF unless the master
 * is held back already. 0. */
int velk_iof_velkd_hold_master(velk_iof_sink_t *sink);

/* Reads a standard-input message: the stream, the target and up to
 * VELK_IOF_BASE_MSG_MAX bytes into data (*numbytes gets the count). 0, or
 * the library's status of the field that could not be read, or -51 when
 * the stream is not standard input. */
int velk_iof_velkd_decode_stdin(duva_data_buffer_t *buffer, velk_process_name_t *target,
                                unsigned char *data, int *numbytes);

#endif /* VELK_MCA_IOF_VELKD_IOF_VELKD_H */
