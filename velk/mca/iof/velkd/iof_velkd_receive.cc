/*
 * Moves a daemon's child output up to the master and the master's input down to the children. The
 * read handler takes one chunk from a child's stream, hands a copy to the local server, packs the
 * chunk for the master and then rearms the reader; end of stream retires the reader instead. In
 * the other direction the receive callback decodes a stdin message and queues its bytes on the
 * matching child, asking the master to hold when the queue grows too long. Both directions use the
 * same message tag and start each message with the stream tag.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <duva_data.h>
#include <duva_server.h>

#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/core/state.h"
#include "velk/mca/iof/velkd/iof_velkd.h"

namespace
{

void deliver_construct(velk_iof_deliver_t *d)
{
    memset(&d->name, 0, sizeof(d->name));
    // Starts as null so that a record released before its bytes are allocated can still go through
    // the destructor's free().
    d->bo.bytes = nullptr;
    d->bo.size = 0;
}

void deliver_destruct(velk_iof_deliver_t *d)
{
    free(d->bo.bytes);
    d->bo.bytes = nullptr;
    d->bo.size = 0;
}

// The server is done with a delivered chunk (called on the server's
// thread; the record is touched by no one else any more).
void lkcbfunc(duva_status_t status, void *cbdata)
{
    auto *d = static_cast<velk_iof_deliver_t *>(cbdata);
    if (DUVA_SUCCESS != status) {
        VELK_DUVA_ERROR_LOG(status);
    }
    // Drops the reference taken when the record was made, which frees the copied bytes through the
    // destructor.
    VELK_RELEASE(d);
}

void xonxoff_sent(int, velk_process_name_t *, duva_data_buffer_t *, velk_rml_tag_t, void *) {}

// Asks for the next read event. A failure is only logged, and the reader then stays idle.
void rearm_reader(velk_iof_read_event_t *rev)
{
    if (VELK_SUCCESS != velk_iof_read_event_activate(rev)) {
        VELK_ERROR_LOG(VELK_ERR_BAD_PARAM);
    }
}

// Hands the chunk to the local server, for the tools and clients that
// asked for this child's output.
void deliver_locally(velk_iof_read_event_t *rev, const unsigned char *data, int n)
{
    auto *d = VELK_NEW(velk_iof_deliver_t);
    if (nullptr == d) {
        return;
    }
    d->name = rev->proc->name;
    // The bytes are copied because the server may finish after the read handler has returned, when
    // the handler's stack buffer is gone.
    d->bo.bytes = static_cast<char *>(malloc(static_cast<size_t>(n)));
    if (nullptr == d->bo.bytes) {
        VELK_RELEASE(d);
        return;
    }
    memcpy(d->bo.bytes, data, static_cast<size_t>(n));
    d->bo.size = static_cast<size_t>(n);
    // The mask keeps bits 1 to 3 of the tag, so a tag of 0x3 is passed on as channel 0x2. Once the
    // call succeeds the record belongs to lkcbfunc; on failure it is released here.
    const duva_status_t rc = DUVa_server_IOF_deliver(
        &d->name, static_cast<duva_iof_channel_t>(rev->tag & 0xE), &d->bo, nullptr, 0, lkcbfunc, d);
    if (DUVA_SUCCESS != rc) {
        VELK_DUVA_ERROR_LOG(rc);
        VELK_RELEASE(d);
    }
}

// Sends the chunk to the master; false when it cannot be packed.
bool forward(velk_iof_read_event_t *rev, unsigned char *data, int n)
{
    duva_data_buffer_t *buf = velk_buffer_new();
    if (nullptr == buf) {
        return false;
    }
    velk_iof_tag_t tag = rev->tag;
    velk_process_name_t source = rev->proc->name;
    // The packed order is tag, source name, byte count, bytes; a reader of the message has to
    // unpack in that order.
    int32_t count = n;
    duva_status_t rc = DUVa_Data_pack(nullptr, buf, &tag, 1, DUVA_UINT16);
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf, &source, 1, DUVA_PROC);
    }
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf, &count, 1, DUVA_INT32);
    }
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf, data, count, DUVA_BYTE);
    }
    if (DUVA_SUCCESS != rc) {
        VELK_DUVA_ERROR_LOG(rc);
        velk_buffer_free(buf);
        return false;
    }
    // A refused send leaves the buffer with us, so it is freed. The chunk is then lost for the
    // master, but true is still returned and the child's output goes on being read.
    if (0 > velk_rml_send_buffer_nb(&velk_process_info.my_master, buf, VELK_RML_TAG_IOF,
                                    velk_rml_send_callback, nullptr)) {
        velk_buffer_free(buf);
    }
    return true;
}

} // namespace

VELK_CLASS_INSTANCE(velk_iof_deliver_t, velk_object_t, deliver_construct, deliver_destruct);

void velk_iof_velkd_read_handler(int, short, void *cbdata)
{
    auto *rev = static_cast<velk_iof_read_event_t *>(cbdata);
    velk_iof_proc_t *proc = rev->proc;
    if (nullptr == proc) {
        VELK_ERROR_LOG(VELK_ERR_NOT_FOUND);
        return;
    }
    // The event has fired and is no longer pending; rearm_reader has to run before another chunk
    // can arrive.
    rev->active = false;
    unsigned char data[VELK_IOF_BASE_MSG_MAX];
    const ssize_t n = read(rev->fd, data, sizeof(data));
    // Nothing to read yet or an interrupted call is not the end of the stream, so the reader is
    // kept.
    if (n < 0 && (EAGAIN == errno || EINTR == errno)) {
        rearm_reader(rev);
        return;
    }
    if (n > 0) {
        deliver_locally(rev, data, static_cast<int>(n));
        if (forward(rev, data, static_cast<int>(n))) {
            rearm_reader(rev);
            return;
        }
    }
    // End of the stream (or a failure): this reader goes; when the child's
    // other stream is gone too, its output is complete.
    if (0 != (rev->tag & VELK_IOF_STDOUT)) {
        VELK_RELEASE(proc->revstdout);
    } else if (0 != (rev->tag & VELK_IOF_STDERR)) {
        VELK_RELEASE(proc->revstderr);
    }
    // Works for either closing order: the first stream to end finds the other reader still set and
    // does nothing, the second reports completion.
    if (nullptr == proc->revstdout && nullptr == proc->revstderr) {
        velk_state.activate_proc_state(&proc->name, VELK_PROC_STATE_IOF_COMPLETE);
    }
}

// Unpacks stream tag, target and bytes, in that order. The caller's data array must hold
// VELK_IOF_BASE_MSG_MAX bytes; *numbytes is written only on success.
int velk_iof_velkd_decode_stdin(duva_data_buffer_t *buffer, velk_process_name_t *target,
                                unsigned char *data, int *numbytes)
{
    velk_iof_tag_t stream = 0;
    int32_t count = 1;
    duva_status_t rc = DUVa_Data_unpack(nullptr, buffer, &stream, &count, DUVA_UINT16);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (VELK_IOF_STDIN != stream) {
        return VELK_ERR_IOF_BAD_STREAM;
    }
    count = 1;
    if (DUVA_SUCCESS != (rc = DUVa_Data_unpack(nullptr, buffer, target, &count, DUVA_PROC))) {
        return rc;
    }
    // Goes in as the room available in data and comes out as the number of bytes unpacked.
    count = VELK_IOF_BASE_MSG_MAX;
    if (DUVA_SUCCESS != (rc = DUVa_Data_unpack(nullptr, buffer, data, &count, DUVA_BYTE))) {
        return rc;
    }
    *numbytes = count;
    return VELK_SUCCESS;
}

void velk_iof_velkd_recv(int, velk_process_name_t *, duva_data_buffer_t *buffer, velk_rml_tag_t,
                         void *)
{
    velk_process_name_t target;
    unsigned char data[VELK_IOF_BASE_MSG_MAX];
    int numbytes = 0;
    const int rc = velk_iof_velkd_decode_stdin(buffer, &target, data, &numbytes);
    // This code is the program's own and is logged as such; the other failures are the data
    // library's codes and need its log macro.
    if (VELK_ERR_IOF_BAD_STREAM == rc) {
        VELK_ERROR_LOG(rc);
        return;
    }
    if (VELK_SUCCESS != rc) {
        VELK_DUVA_ERROR_LOG(rc);
        return;
    }
    velk_iof_proc_t *p;
    VELK_LIST_FOREACH(p, &velk_iof_velkd_component.procs, velk_iof_proc_t)
    {
        // Children without a stdin sink are passed over. The loop does not stop at the first
        // match.
        if (!velk_name_match(&p->name, &target) || nullptr == p->stdinev) {
            continue;
        }
        // The result is the length of the sink's queue. Only a length above the limit asks the
        // master to pause; a queue exactly at the limit does not.
        const int queued =
            velk_iof_base_write_output(&target, VELK_IOF_STDIN, data, numbytes, p->stdinev->wev);
        if (queued > VELK_IOF_MAX_INPUT_BUFFERS) {
            (void) velk_iof_velkd_hold_master(p->stdinev);
        }
    }
}

// Sends the master a message holding nothing but the tag, with no name or bytes after it.
void velk_iof_velkd_send_xonxoff(velk_iof_tag_t tag)
{
    duva_data_buffer_t *buf = velk_buffer_new();
    if (nullptr == buf) {
        return;
    }
    const duva_status_t rc = DUVa_Data_pack(nullptr, buf, &tag, 1, DUVA_UINT16);
    if (DUVA_SUCCESS != rc) {
        VELK_DUVA_ERROR_LOG(rc);
        velk_buffer_free(buf);
        return;
    }
    const int sent = velk_rml_send_buffer_nb(&velk_process_info.my_master, buf, VELK_RML_TAG_IOF,
                                             xonxoff_sent, nullptr);
    if (sent < 0) {
        VELK_ERROR_LOG(sent);
        velk_buffer_free(buf);
    }
}
