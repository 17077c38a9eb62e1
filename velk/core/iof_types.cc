/*
 * Provides the building blocks for moving a child's streams: readers, sinks with a write queue,
 * and the entry that ties them to a process. Constructors set neutral values and create the
 * events; the _new functions then bind an event to a descriptor, and a separate call arms it.
 * Output is queued as items on a sink's write event, which is armed when the first item arrives.
 * Descriptors that never block take a time-out path throughout.
 */
#include "velk/core/iof_types.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace
{

// The time-out of a reader or writer whose descriptor never blocks.
constexpr long poll_usec = 10000;

void output_construct(velk_iof_write_output_t *o)
{
    o->numbytes = 0;
}

void wev_construct(velk_iof_write_event_t *wev)
{
    wev->fd = -1;
    wev->always_writable = false;
    wev->pending = false;
    wev->ev = velk_event_new();
    wev->tv = {0, poll_usec};
    VELK_CONSTRUCT(&wev->outputs, velk_list_t);
    wev->numoutputs = 0;
}

void wev_destruct(velk_iof_write_event_t *wev)
{
    // The event goes before the descriptor is closed, so it does not outlive what it watches.
    // Items still queued are released unwritten.
    velk_event_free(wev->ev);
    wev->ev = nullptr;
    // Descriptors 0 to 2 stay open because they are the process's own standard streams.
    if (wev->fd > 2) {
        close(wev->fd);
    }
    wev->fd = -1;
    velk_list_release_items(&wev->outputs);
    VELK_DESTRUCT(&wev->outputs);
}

void sink_construct(velk_iof_sink_t *s)
{
    memset(&s->name, 0, sizeof(s->name));
    s->tag = 0;
    // This allocation, or the event inside it, may fail without a report here; velk_iof_sink_new
    // checks both.
    s->wev = VELK_NEW(velk_iof_write_event_t);
    s->xoff = false;
}

void sink_destruct(velk_iof_sink_t *s)
{
    VELK_RELEASE(s->wev);
}

void rev_construct(velk_iof_read_event_t *rev)
{
    rev->proc = nullptr;
    rev->fd = -1;
    rev->tag = 0;
    rev->always_readable = false;
    rev->active = false;
    rev->ev = velk_event_new();
    rev->tv = {0, poll_usec};
}

void rev_destruct(velk_iof_read_event_t *rev)
{
    velk_event_free(rev->ev);
    rev->ev = nullptr;
    if (rev->fd >= 0) {
        close(rev->fd);
    }
    rev->fd = -1;
}

void proc_construct(velk_iof_proc_t *p)
{
    memset(&p->name, 0, sizeof(p->name));
    p->stdinev = nullptr;
    p->revstdout = nullptr;
    p->revstderr = nullptr;
}

void proc_destruct(velk_iof_proc_t *p)
{
    // Gives up the entry's references; a reader or sink closes its descriptor when its last
    // reference goes.
    VELK_RELEASE(p->stdinev);
    VELK_RELEASE(p->revstdout);
    VELK_RELEASE(p->revstderr);
}

} // namespace

VELK_CLASS_INSTANCE(velk_iof_write_output_t, velk_list_item_t, output_construct, nullptr);
VELK_CLASS_INSTANCE(velk_iof_write_event_t, velk_object_t, wev_construct, wev_destruct);
VELK_CLASS_INSTANCE(velk_iof_sink_t, velk_list_item_t, sink_construct, sink_destruct);
VELK_CLASS_INSTANCE(velk_iof_read_event_t, velk_object_t, rev_construct, rev_destruct);
VELK_CLASS_INSTANCE(velk_iof_proc_t, velk_list_item_t, proc_construct, proc_destruct);

bool velk_iof_fd_always_ready(int fd)
{
    struct stat st;
    // A descriptor that cannot be examined counts as one that may block. Pipes, sockets and
    // terminals also give false, while /dev/null, a character device but no terminal, gives true.
    if (0 != fstat(fd, &st)) {
        return false;
    }
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || (S_ISCHR(st.st_mode) && 0 == isatty(fd));
}

velk_iof_read_event_t *velk_iof_read_event_new(velk_iof_proc_t *proc, int fd, velk_iof_tag_t tag,
                                               velk_event_cbfunc_t cbfunc)
{
    auto *rev = VELK_NEW(velk_iof_read_event_t);
    if (nullptr == rev || nullptr == rev->ev) {
        // fd has not been stored yet, so releasing the reader does not close it and it stays the
        // caller's. After success the reader owns it.
        VELK_RELEASE(rev);
        return nullptr;
    }
    // Borrowed without a reference: the entry holds references to its readers, and one back would
    // keep both alive forever.
    rev->proc = proc;
    rev->fd = fd;
    rev->tag = tag;
    rev->always_readable = velk_iof_fd_always_ready(fd);
    // A descriptor that is always readable would make a read event fire on
    // every pass: it is read on a time-out instead.
    velk_event_assign(rev->ev, velk_event_base, rev->always_readable ? -1 : fd,
                      rev->always_readable ? 0 : VELK_EV_READ, cbfunc, rev);
    velk_event_set_priority(rev->ev, VELK_EV_MSG_HI_PRI);
    return rev;
}

int velk_iof_read_event_activate(velk_iof_read_event_t *rev)
{
    rev->active = true;
    // An always-readable reader has no descriptor bound to its event, so the 10 ms time-out is
    // what makes it fire.
    if (0 != velk_event_add(rev->ev, rev->always_readable ? &rev->tv : nullptr)) {
        return VELK_ERR_BAD_PARAM;
    }
    return VELK_SUCCESS;
}

velk_iof_sink_t *velk_iof_sink_new(const velk_process_name_t *name, velk_iof_tag_t tag, int fd,
                                   velk_event_cbfunc_t cbfunc)
{
    auto *sink = VELK_NEW(velk_iof_sink_t);
    // Tested from the outside in, as each pointer is reached through the one before. On failure
    // the descriptor remains the caller's, because wev->fd is still -1.
    if (nullptr == sink || nullptr == sink->wev || nullptr == sink->wev->ev) {
        VELK_RELEASE(sink);
        return nullptr;
    }
    sink->name = *name;
    sink->tag = tag;
    velk_iof_write_event_t *wev = sink->wev;
    wev->fd = fd;
    wev->always_writable = velk_iof_fd_always_ready(fd);
    // The callback gets the sink, not the write event, and reaches the queue through sink->wev.
    velk_event_assign(wev->ev, velk_event_base, wev->always_writable ? -1 : fd,
                      wev->always_writable ? 0 : VELK_EV_WRITE, cbfunc, sink);
    velk_event_set_priority(wev->ev, VELK_EV_MSG_HI_PRI);
    return sink;
}

// Leaves pending alone; a caller that arms the event directly has to keep that flag in step
// itself.
int velk_iof_write_event_add(velk_iof_write_event_t *wev)
{
    if (0 != velk_event_add(wev->ev, wev->always_writable ? &wev->tv : nullptr)) {
        return VELK_ERR_BAD_PARAM;
    }
    return VELK_SUCCESS;
}

int velk_iof_base_write_output(const velk_process_name_t *, velk_iof_tag_t,
                               const unsigned char *data, int numbytes, velk_iof_write_event_t *wev)
{
    auto *item = VELK_NEW(velk_iof_write_output_t);
    if (nullptr == item) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    // Bytes past the limit are dropped, not split: of 5000 bytes only the first 4096 are queued. A
    // caller with more must cut it up beforehand.
    if (numbytes > VELK_IOF_BASE_MSG_MAX) {
        numbytes = VELK_IOF_BASE_MSG_MAX;
    }
    if (numbytes > 0) {
        memcpy(item->data, data, static_cast<size_t>(numbytes));
    }
    // A negative count is stored as 0 and therefore queues a close.
    item->numbytes = numbytes < 0 ? 0 : numbytes;
    velk_list_append(&wev->outputs, &item->super);
    ++wev->numoutputs;
    // Only the first item arms the event; later ones join the queue. The code that drains it must
    // clear pending when it stops, or new items would wait without an armed event.
    if (!wev->pending) {
        wev->pending = true;
        (void) velk_iof_write_event_add(wev);
    }
    // The count includes the new item. It is kept apart from the list, so code that removes an
    // item must lower it as well.
    return wev->numoutputs;
}
