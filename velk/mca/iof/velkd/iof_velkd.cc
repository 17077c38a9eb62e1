/*
 * Carries the standard streams of a daemon's local children, using list entries that each hold up
 * to two output readers and one stdin sink. Push attaches the readers and starts them together,
 * pull attaches the sink, and the write handler drains the sink's queue into the child's
 * descriptor. Each sink has its own hold mark while the component flag records that XOFF was sent,
 * and XON goes out only when no marked sink is left. Init must come first, since it constructs the
 * list that the lookups walk.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <duva_data.h>

#include "velk/core/list_insert.h"
#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/mca/iof/base/base.h"
#include "velk/mca/iof/velkd/iof_velkd.h"

namespace
{

velk_list_t &procs()
{
    return velk_iof_velkd_component.procs;
}

void set_nonblocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        velk_output(velk_iof_base_framework.framework_output,
                    "[%s:%d]: fcntl(F_GETFL) failed with errno=%d\n", __FILE_NAME__, __LINE__,
                    errno);
        return;
    }
    (void) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// With exact set, namespace and rank must both be equal; otherwise velk_name_match decides. The
// first match in list order wins.
velk_iof_proc_t *find(const velk_process_name_t *name, bool exact)
{
    velk_iof_proc_t *p;
    VELK_LIST_FOREACH(p, &procs(), velk_iof_proc_t)
    {
        const bool match =
            exact ? (0 == strcmp(p->name.nspace, name->nspace) && p->name.rank == name->rank)
                  : velk_name_match(&p->name, name);
        if (match) {
            return p;
        }
    }
    return nullptr;
}

// Returns null only when a new entry cannot be allocated. A new entry stays on the list until
// remove_entry or finalize takes it off.
velk_iof_proc_t *find_or_add(const velk_process_name_t *name, bool exact)
{
    velk_iof_proc_t *p = find(name, exact);
    if (nullptr != p) {
        return p;
    }
    p = VELK_NEW(velk_iof_proc_t);
    if (nullptr == p) {
        return nullptr;
    }
    p->name = *name;
    velk_list_append(&procs(), &p->super);
    return p;
}

void remove_entry(velk_iof_proc_t *p)
{
    velk_list_remove_item(&procs(), &p->super);
    VELK_RELEASE(p);
}

// Declared early because velkd_pull hands it to the new sink.
void velkd_stdin_write_handler(int fd, short event, void *cbdata);

int velkd_init()
{
    VELK_CONSTRUCT(&procs(), velk_list_t);
    velk_iof_velkd_component.xoff = false;
    // Posted after the list and the flag are set up, so that a message arriving at once finds them
    // ready.
    velk_rml_recv_buffer_nb(&velk_name_wildcard, VELK_RML_TAG_IOF_STDIN, true, velk_iof_velkd_recv,
                            nullptr);
    return VELK_SUCCESS;
}

int velkd_push(const velk_process_name_t *name, velk_iof_tag_t tag, int fd)
{
    set_nonblocking(fd);
    if (nullptr == velk_get_job_data_object(name->nspace)) {
        VELK_ERROR_LOG(VELK_ERR_NOT_FOUND);
        return VELK_ERR_NOT_FOUND;
    }
    velk_iof_proc_t *p = find_or_add(name, false);
    if (nullptr == p) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    velk_iof_read_event_t **slot = nullptr;
    // Standard output is tested first, so a tag carrying both bits fills only that slot. A tag
    // with neither bit creates no reader.
    if (0 != (tag & VELK_IOF_STDOUT)) {
        slot = &p->revstdout;
    } else if (0 != (tag & VELK_IOF_STDERR)) {
        slot = &p->revstderr;
    }
    if (nullptr != slot) {
        VELK_RELEASE(*slot);
        *slot = velk_iof_read_event_new(p, fd, tag, velk_iof_velkd_read_handler);
        if (nullptr == *slot) {
            return VELK_ERR_OUT_OF_RESOURCE;
        }
    }
    // Both streams are read from the same pass of the loop on: a child's
    // output does not start flowing before its other stream is known.
    if (nullptr != p->revstdout && nullptr != p->revstderr) {
        for (velk_iof_read_event_t *rev : {p->revstdout, p->revstderr}) {
            // Readers that are already active are left alone, as when one stream is pushed again.
            // A failed activation is logged, but the push still succeeds.
            if (!rev->active && VELK_SUCCESS != velk_iof_read_event_activate(rev)) {
                VELK_ERROR_LOG(VELK_ERR_BAD_PARAM);
            }
        }
    }
    return VELK_SUCCESS;
}

int velkd_pull(const velk_process_name_t *name, velk_iof_tag_t tag, int fd)
{
    // Compares the whole tag rather than one bit: stdin combined with another stream is refused
    // too.
    if (VELK_IOF_STDIN != tag) {
        return -8;
    }
    set_nonblocking(fd);
    velk_iof_proc_t *p = find_or_add(name, true);
    if (nullptr == p) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    velk_iof_sink_t *sink = velk_iof_sink_new(name, VELK_IOF_STDIN, fd, velkd_stdin_write_handler);
    if (nullptr == sink) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    VELK_RELEASE(p->stdinev);
    p->stdinev = sink;
    return VELK_SUCCESS;
}

// Releases a child's sink; a sink that held the master back no longer
// does.
void release_sink(velk_iof_proc_t *p)
{
    if (nullptr == p->stdinev) {
        return;
    }
    // Read before the release, after which the sink may be gone.
    const bool held = p->stdinev->xoff;
    VELK_RELEASE(p->stdinev);
    if (!held) {
        return;
    }
    velk_iof_proc_t *other;
    VELK_LIST_FOREACH(other, &procs(), velk_iof_proc_t)
    {
        // Another child still holds the master, so XON has to wait. With two marked sinks,
        // releasing the first returns here and releasing the second sends XON.
        if (nullptr != other->stdinev && other->stdinev->xoff) {
            return;
        }
    }
    if (velk_iof_velkd_component.xoff) {
        velk_iof_velkd_component.xoff = false;
        velk_iof_velkd_send_xonxoff(VELK_IOF_XON);
    }
}

// The tag is a bit mask, so one call can close several streams. Closing a name that has no entry
// is also a success.
int velkd_close(const velk_process_name_t *name, velk_iof_tag_t tag)
{
    velk_iof_proc_t *p;
    VELK_LIST_FOREACH(p, &procs(), velk_iof_proc_t)
    {
        if (!velk_name_match(&p->name, name)) {
            continue;
        }
        if (0 != (tag & VELK_IOF_STDIN)) {
            release_sink(p);
        }
        // Each stream releases its own reader: the other stream of the
        // child keeps flowing.
        if (0 != (tag & VELK_IOF_STDOUT)) {
            VELK_RELEASE(p->revstdout);
        }
        if (0 != (tag & VELK_IOF_STDERR)) {
            VELK_RELEASE(p->revstderr);
        }
        // An entry lives only as long as one of its three streams does.
        if (nullptr == p->stdinev && nullptr == p->revstdout && nullptr == p->revstderr) {
            remove_entry(p);
        }
        // Only the first match is handled. Stopping here also keeps the loop from stepping on from
        // an entry that was just removed.
        break;
    }
    return VELK_SUCCESS;
}

int velkd_output(const velk_process_name_t *name, velk_iof_tag_t tag, const char *msg)
{
    duva_data_buffer_t *buf = velk_buffer_new();
    if (nullptr == buf) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    velk_process_name_t source = *name;
    duva_status_t rc = DUVa_Data_pack(nullptr, buf, &tag, 1, DUVA_UINT16);
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf, &source, 1, DUVA_PROC);
    }
    if (DUVA_SUCCESS == rc) {
        // The terminating NUL travels with the text: "abc" is packed as 4 bytes.
        rc = DUVa_Data_pack(nullptr, buf, const_cast<char *>(msg),
                            static_cast<int32_t>(strlen(msg) + 1), DUVA_BYTE);
    }
    if (DUVA_SUCCESS != rc) {
        VELK_DUVA_ERROR_LOG(rc);
        velk_buffer_free(buf);
        return rc;
    }
    // A refused send leaves the buffer to be freed here, and the caller still gets VELK_SUCCESS;
    // only allocation and packing failures are reported.
    if (0 > velk_rml_send_buffer_nb(&velk_process_info.my_master, buf, VELK_RML_TAG_IOF,
                                    velk_rml_send_callback, nullptr)) {
        velk_buffer_free(buf);
    }
    return VELK_SUCCESS;
}

void velkd_complete(const velk_job_t *job)
{
    velk_list_item_t *item = velk_list_get_first(&procs());
    while (item != velk_list_get_end(&procs())) {
        auto *p = reinterpret_cast<velk_iof_proc_t *>(item);
        // The successor is fetched first because remove_entry may free the current item.
        item = velk_list_get_next(item);
        if (velk_nspace_match(p->name.nspace, job->nspace)) {
            // Goes through release_sink before the entry is dropped, so that a finished job's full
            // queue does not keep the master held back.
            release_sink(p);
            remove_entry(p);
        }
    }
}

int velkd_finalize()
{
    velk_list_release_items(&procs());
    VELK_DESTRUCT(&procs());
    velk_rml_recv_cancel(&velk_name_wildcard, VELK_RML_TAG_IOF_STDIN);
    velk_iof_velkd_component.xoff = false;
    return VELK_SUCCESS;
}

// Arms the sink's write event again; a child that has caught up lets the
// master go on.
void rearm(velk_iof_sink_t *sink)
{
    velk_iof_write_event_t *wev = sink->wev;
    // The write handler clears this mark on entry, so it has to be set again with each new arming.
    wev->pending = true;
    if (VELK_SUCCESS != velk_iof_write_event_add(wev)) {
        VELK_ERROR_LOG(VELK_ERR_BAD_PARAM);
    }
}

void caught_up(velk_iof_proc_t *p)
{
    // The hold is lifted only when fewer than VELK_IOF_MAX_INPUT_BUFFERS chunks are queued; a
    // queue of exactly that many still counts as full.
    if (nullptr == p->stdinev || !p->stdinev->xoff ||
        p->stdinev->wev->numoutputs > VELK_IOF_MAX_INPUT_BUFFERS - 1) {
        return;
    }
    // Cleared before the scan, which also visits this child's own entry and would otherwise stop
    // at it.
    p->stdinev->xoff = false;
    velk_iof_proc_t *other;
    VELK_LIST_FOREACH(other, &procs(), velk_iof_proc_t)
    {
        if (nullptr != other->stdinev && other->stdinev->xoff) {
            return;
        }
    }
    if (velk_iof_velkd_component.xoff) {
        velk_iof_velkd_component.xoff = false;
        velk_iof_velkd_send_xonxoff(VELK_IOF_XON);
    }
}

// Finds the entry by the sink's address. Null means that no child has this sink any more, and the
// write handler then leaves the queue alone.
velk_iof_proc_t *owner_of(velk_iof_sink_t *sink)
{
    velk_iof_proc_t *p;
    VELK_LIST_FOREACH(p, &procs(), velk_iof_proc_t)
    {
        if (p->stdinev == sink) {
            return p;
        }
    }
    return nullptr;
}

// Writes queued chunks in order until the queue is empty, a zero-length chunk ends the input, or
// the descriptor takes no more. In the last case the remainder goes back to the front and the
// event is armed again.
void velkd_stdin_write_handler(int, short, void *cbdata)
{
    auto *sink = static_cast<velk_iof_sink_t *>(cbdata);
    velk_iof_write_event_t *wev = sink->wev;
    velk_iof_proc_t *p = owner_of(sink);
    wev->pending = false;
    if (nullptr == p) {
        return;
    }
    while (0 != velk_list_get_size(&wev->outputs)) {
        auto *item =
            reinterpret_cast<velk_iof_write_output_t *>(velk_list_remove_first(&wev->outputs));
        // Kept in step with the list by hand: each removal counts down and each chunk put back
        // counts up, because caught_up decides by this number.
        --wev->numoutputs;
        if (0 == item->numbytes) {
            // The master closed the child's input.
            VELK_RELEASE(item);
            // May free the sink and its write event, so neither is touched after this call.
            release_sink(p);
            return;
        }
        const ssize_t n = write(wev->fd, item->data, static_cast<size_t>(item->numbytes));
        if (n < 0) {
            // Nothing was written, so the whole chunk returns to the front of the queue, which
            // keeps the bytes in order for the next attempt.
            if (EAGAIN == errno || EINTR == errno) {
                velk_list_insert_before(&wev->outputs, velk_list_get_first(&wev->outputs),
                                        &item->super);
                ++wev->numoutputs;
                rearm(sink);
                caught_up(p);
                return;
            }
            // The child's input is gone: its queue goes with it, and only
            // its own hold on the master (if any) is lifted; the other
            // children's input keeps flowing.
            VELK_RELEASE(item);
            release_sink(p);
            return;
        }
        if (n < item->numbytes) {
            // Shifts the unwritten tail to the start. If 30 of 100 bytes were taken, 70 move down
            // and numbytes becomes 70; the two ranges overlap, hence memmove.
            memmove(item->data, item->data + n, static_cast<size_t>(item->numbytes - n));
            item->numbytes -= static_cast<int>(n);
            velk_list_insert_before(&wev->outputs, velk_list_get_first(&wev->outputs),
                                    &item->super);
            ++wev->numoutputs;
            rearm(sink);
            caught_up(p);
            return;
        }
        VELK_RELEASE(item);
    }
    // Everything was written, so the event is not armed again here; a hold set by this sink can
    // now be lifted.
    caught_up(p);
}

} // namespace

velk_iof_base_module_t velk_iof_velkd_module = {
    velkd_init, velkd_push, velkd_pull, velkd_close, velkd_output, velkd_complete, velkd_finalize};

int velk_iof_velkd_hold_master(velk_iof_sink_t *sink)
{
    if (sink->xoff) {
        return VELK_SUCCESS;
    }
    sink->xoff = true;
    // One XOFF serves all sinks: a second child whose queue fills up only gets its own mark, and
    // the master hears nothing more until the last mark is cleared.
    if (!velk_iof_velkd_component.xoff) {
        velk_iof_velkd_component.xoff = true;
        velk_iof_velkd_send_xonxoff(VELK_IOF_XOFF);
    }
    return VELK_SUCCESS;
}
