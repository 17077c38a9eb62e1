/*
 * What the output-forwarding framework's modules are built from: the
 * stream bits, the module table, the per-process entry, the reader of one
 * output stream of a child, the sink that writes a child's standard input
 * from a queue, and the call that queues output on a sink.
 *
 * Everything here runs on the core's event base.
 */
#ifndef VELK_CORE_IOF_TYPES_H
#define VELK_CORE_IOF_TYPES_H

#include <stdint.h>
#include <sys/time.h>

#include "velk/core/constants.h"
#include "velk/core/event.h"
#include "velk/core/object.h"
#include "velk/core/records.h"

typedef uint16_t velk_iof_tag_t;
#define VELK_IOF_STDIN 0x0001
#define VELK_IOF_STDOUT 0x0002
#define VELK_IOF_STDERR 0x0004
#define VELK_IOF_STDDIAG 0x0008
#define VELK_IOF_XON 0x1000
#define VELK_IOF_XOFF 0x2000

/* The most bytes read or written at a time, and carried by one message. */
#define VELK_IOF_BASE_MSG_MAX 4096
/* More items than this queued for one child's standard input hold the
 * master back (XOFF). */
#define VELK_IOF_MAX_INPUT_BUFFERS 50

/* The operations of a module, in slot order. */
typedef struct {
    int (*init)(void);
    int (*push)(const velk_process_name_t *name, velk_iof_tag_t tag, int fd);
    int (*pull)(const velk_process_name_t *name, velk_iof_tag_t tag, int fd);
    int (*close)(const velk_process_name_t *name, velk_iof_tag_t tag);
    int (*output)(const velk_process_name_t *name, velk_iof_tag_t tag, const char *msg);
    void (*complete)(const velk_job_t *job);
    int (*finalize)(void);
} velk_iof_base_module_t;

struct velk_iof_proc_t;

/* One queued piece of output; 0 bytes means "close the descriptor". */
typedef struct {
    velk_list_item_t super;
    char data[VELK_IOF_BASE_MSG_MAX];
    int numbytes;
} velk_iof_write_output_t;
VELK_CLASS_DECLARATION(velk_iof_write_output_t);

/* The writing side of a sink: its descriptor (closed by the destructor
 * unless it is one of the standard three), the event, and the queue. A
 * descriptor that never blocks (a regular file, a non-terminal character
 * device, a block device) is driven by a time-out instead of readiness. */
typedef struct {
    velk_object_t super;
    int fd;
    bool always_writable;
    bool pending;
    velk_event_t *ev;
    struct timeval tv;
    velk_list_t outputs;
    int numoutputs;
} velk_iof_write_event_t;
VELK_CLASS_DECLARATION(velk_iof_write_event_t);

/* Where a child's standard input is written. */
typedef struct {
    velk_list_item_t super;
    velk_process_name_t name;
    velk_iof_tag_t tag;
    velk_iof_write_event_t *wev;
    /* This sink's queue holds the master back (it was counted in an XOFF). */
    bool xoff;
} velk_iof_sink_t;
VELK_CLASS_DECLARATION(velk_iof_sink_t);

/* The reader of one output stream of a child. The destructor frees the
 * event and closes the descriptor. */
typedef struct {
    velk_object_t super;
    struct velk_iof_proc_t *proc; /* the owning entry, borrowed */
    int fd;
    velk_iof_tag_t tag;
    bool always_readable;
    bool active;
    velk_event_t *ev;
    struct timeval tv;
} velk_iof_read_event_t;
VELK_CLASS_DECLARATION(velk_iof_read_event_t);

/* A child's entry: its sink and readers (references, or NULL). */
typedef struct velk_iof_proc_t {
    velk_list_item_t super;
    velk_process_name_t name;
    velk_iof_sink_t *stdinev;
    velk_iof_read_event_t *revstdout;
    velk_iof_read_event_t *revstderr;
} velk_iof_proc_t;
VELK_CLASS_DECLARATION(velk_iof_proc_t);

/* Whether fd never blocks: a regular file, a character device that is not
 * a terminal, or a block device. */
bool velk_iof_fd_always_ready(int fd);

/* A reader for fd of proc; its event (priority 3, callback cbfunc with the
 * reader as argument) is bound to the descriptor, or to nothing with a
 * time-out when the descriptor never blocks. The reader is not active yet.
 * NULL when memory runs out. */
velk_iof_read_event_t *velk_iof_read_event_new(velk_iof_proc_t *proc, int fd, velk_iof_tag_t tag,
                                               velk_event_cbfunc_t cbfunc);
/* Adds the reader's event (with its time-out when it never blocks) and
 * marks it active. 0, or -5 when the event cannot be added. */
int velk_iof_read_event_activate(velk_iof_read_event_t *rev);

/* A sink writing to fd; its write event (priority 3, callback cbfunc with
 * the sink as argument) is bound like a reader's. NULL when memory runs
 * out. */
velk_iof_sink_t *velk_iof_sink_new(const velk_process_name_t *name, velk_iof_tag_t tag, int fd,
                                   velk_event_cbfunc_t cbfunc);
/* Adds the write event (with its time-out when it never blocks). 0 or -5. */
int velk_iof_write_event_add(velk_iof_write_event_t *wev);

/* Queues numbytes (at most VELK_IOF_BASE_MSG_MAX; 0 queues a close) of
 * data on wev and arms its event unless it is pending already. The number
 * of items queued after this one, or -2 when memory runs out. */
int velk_iof_base_write_output(const velk_process_name_t *name, velk_iof_tag_t stream,
                               const unsigned char *data, int numbytes,
                               velk_iof_write_event_t *wev);

#endif /* VELK_CORE_IOF_TYPES_H */
