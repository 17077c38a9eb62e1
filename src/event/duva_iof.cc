/*
 * Forwarded output in a process: the format flags, the hand-over to
 * registered requesters, formatting and the sinks (see duva_iof.h).
 */
#include "event/duva_iof.h"

#include <event2/event.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "duva_attributes.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals_internal.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "runtime/duva_rte.h"
#include "util/info_flag.h"
#include "util/keys.h"
#include "util/name_fns.h"
#include "util/os_dirpath.h"
#include "util/output.h"

namespace
{

// Texts of one chunk's decoration are built in buffers of this size; a
// start tag must stay below it.
constexpr size_t kTagMax = 1024;
// An always-writable sink yields the progress thread after this many bytes
// in one pass.
constexpr size_t kYieldBytes = 1024;
// A blocked or failing write is retried this many times before draining
// stops.
constexpr int32_t kMaxTries = 4;
// How long the synchronous flush waits for a descriptor that accepts
// nothing before it gives the rest of that sink up.
constexpr int kFlushWaitMs = 10000;

/* ---- classes ---- */

void write_event_construct(duva_iof_write_event_t *wev)
{
    // These defaults describe a write event that owns nothing: fd -1 closes nothing on
    // destruction, and bound false makes arm() ignore it until define_sink has assigned the event.
    wev->pending = false;
    wev->always_writable = false;
    wev->bound = false;
    wev->numtries = 0;
    memset(&wev->ev, 0, sizeof(wev->ev));
    wev->tv.tv_sec = 0;
    wev->tv.tv_usec = 0;
    wev->fd = -1;
    DUVA_CONSTRUCT(&wev->outputs, duva_list_t);
}

// Runs when the sink holding the event is destructed. It does not write what is still queued, so a
// caller that wants that output calls duva_iof_flush_pending_output first.
void write_event_destruct(duva_iof_write_event_t *wev)
{
    // The event is part of this object, so it must leave the event base before the memory goes;
    // otherwise the loop would later call duva_iof_drain_sink with a dead pointer.
    if (wev->pending) {
        event_del(&wev->ev);
        wev->pending = false;
    }
    // Descriptors 0 to 2 are the process's standard streams and stay open for the rest of the
    // process. The same test skips the -1 of a sink that was never given a descriptor.
    if (3 <= wev->fd) {
        close(wev->fd);
    }
    wev->fd = -1;
    duva::records::release_and_destruct_list(&wev->outputs);
}

// An undefined rank and tag 0 keep a sink that define_sink has not yet named from passing for a
// real rank's sink.
void sink_construct(duva_iof_sink_t *sink)
{
    memset(&sink->name, 0, sizeof(sink->name));
    sink->name.rank = DUVA_RANK_UNDEF;
    sink->tag = 0;
    DUVA_CONSTRUCT(&sink->wev, duva_iof_write_event_t);
}

// The write event is embedded, not allocated, so it is destructed in place; that takes the event
// off the base and closes the descriptor.
void sink_destruct(duva_iof_sink_t *sink)
{
    DUVA_DESTRUCT(&sink->wev);
}

/* ---- flags ---- */

char *string_value(const duva_info_t *info)
{
    // A value of another type is treated like a missing string: the caller gets null, which for a
    // file or directory flag means that none is set.
    if (DUVA_STRING != info->value.type || nullptr == info->value.data.string) {
        return nullptr;
    }
    // The flags outlive the info they were read from, so they get their own copy, freed when a
    // later attribute replaces it.
    return strdup(info->value.data.string);
}

// Lets one branch accept two spellings of an attribute; with b left out, a alone is compared.
bool key_in(const char *key, const char *a, const char *b = nullptr)
{
    return duva_key_is(key, a) || (nullptr != b && duva_key_is(key, b));
}

/* ---- sinks ---- */

duva_iof_sink_t *default_sinks[2] = {nullptr, nullptr}; // standard output, standard error

// Tells whether writes to fd may go ahead without waiting for readiness: regular files, block
// devices and character devices other than terminals. Pipes, sockets and terminals can fill up, so
// they count as not always writable, as does a descriptor that fstat rejects.
bool always_writable(int fd)
{
    struct stat st;
    if (0 != fstat(fd, &st)) {
        return false;
    }
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || (S_ISCHR(st.st_mode) && !isatty(fd));
}

// Names the sink, files it under tag and binds its write event to the
// progress thread for descriptor fd, which the sink then owns.
void define_sink(duva_iof_sink_t *sink, const duva_proc_t *name, duva_iof_channel_t tag, int fd)
{
    sink->name = *name;
    sink->tag = tag;
    duva_iof_write_event_t *wev = &sink->wev;
    wev->fd = fd;
    wev->always_writable = always_writable(fd);
    // Polling for writability is of no use on such descriptors, and epoll refuses regular files
    // outright. The event is therefore assigned without a descriptor and works as a plain timer,
    // which arm() starts with a zero delay.
    if (wev->always_writable) {
        duva_event_assign(&wev->ev, duva_globals.evbase, -1, 0, duva_iof_drain_sink, wev);
    } else {
        // EV_WRITE without EV_PERSIST fires once for each event_add, so the drain has to arm the
        // event again whenever it leaves output for later.
        duva_event_assign(&wev->ev, duva_globals.evbase, fd, EV_WRITE, duva_iof_drain_sink, wev);
    }
    wev->bound = true;
}

// Adds the write event so that the queue drains.
void arm(duva_iof_write_event_t *wev)
{
    // Adding an event that was never assigned to a base is invalid, so output queued on an unbound
    // sink just waits there.
    if (!wev->bound) {
        return;
    }
    wev->pending = true;
    // The zero timeout in tv makes a timer event fire on the loop's next pass. For other
    // descriptors a null timeout waits for as long as it takes to become writable.
    if (0 != event_add(&wev->ev, wev->always_writable ? &wev->tv : nullptr)) {
        // Clearing the mark lets the next formatted write try to arm again; left set, it would
        // make every later write believe that a drain is on its way.
        wev->pending = false;
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
    }
}

/* ---- formatting ---- */

// Appends bytes to a run of chunks, starting a new one whenever the current
// one is full, so that a payload of any size keeps every byte.
class ChunkRun
{
  public:
    ChunkRun() { DUVA_CONSTRUCT(&chunks_, duva_list_t); }
    // Chunks not yet passed on by hand_to are freed here, so a format that fails halfway leaks
    // nothing and queues no partial text.
    ~ChunkRun() { duva::records::release_and_destruct_list(&chunks_); }
    ChunkRun(const ChunkRun &) = delete;
    ChunkRun &operator=(const ChunkRun &) = delete;

    // Fills the current chunk, then goes on in new ones. With 10 bytes of room left, a 25-byte put
    // copies 10, starts a chunk and copies the other 15 there. On false, the bytes placed so far
    // stay in the run.
    bool put(const char *p, size_t n)
    {
        while (0 < n) {
            // The test comes before the copy, so room is at least 1 and each turn makes progress;
            // a chunk is started when there are bytes for it, not as soon as the last one fills.
            if (nullptr == cur_ || DUVA_IOF_CHUNK == cur_->numbytes) {
                if (!next()) {
                    return false;
                }
            }
            const size_t room = DUVA_IOF_CHUNK - static_cast<size_t>(cur_->numbytes);
            const size_t take = (n < room) ? n : room;
            memcpy(cur_->data + cur_->numbytes, p, take);
            cur_->numbytes += static_cast<int32_t>(take);
            p += take;
            n -= take;
        }
        return true;
    }
    bool put(const char *s) { return put(s, strlen(s)); }
    bool put(char c) { return put(&c, 1); }

    // At least one chunk, possibly empty: an empty payload still makes one.
    bool ensure_one() { return nullptr != cur_ || next(); }

    // Moves the chunks to the end of list, in order.
    void hand_to(duva_list_t *list)
    {
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&chunks_))) {
            duva_list_append(list, item);
        }
        // The chunks now belong to the receiving list. Forgetting the last one makes a later put
        // start a new chunk instead of writing into one that may already be drained and freed.
        cur_ = nullptr;
    }

    // The bytes of every chunk, in order (for the text form).
    size_t size()
    {
        size_t n = 0;
        duva_iof_write_output_t *c;
        DUVA_LIST_FOREACH(c, &chunks_, duva_iof_write_output_t)
        {
            n += static_cast<size_t>(c->numbytes);
        }
        return n;
    }
    // The caller provides at least size() bytes; no terminator is written.
    void copy_to(char *dst)
    {
        duva_iof_write_output_t *c;
        DUVA_LIST_FOREACH(c, &chunks_, duva_iof_write_output_t)
        {
            memcpy(dst, c->data, static_cast<size_t>(c->numbytes));
            dst += c->numbytes;
        }
    }

  private:
    bool next()
    {
        auto *c = DUVA_NEW(duva_iof_write_output_t);
        if (nullptr == c) {
            return false;
        }
        // The chunk class has no constructor, so the count must be set here before put() computes
        // the room from it.
        c->numbytes = 0;
        // The list holds the reference; cur_ merely points at its last chunk.
        duva_list_append(&chunks_, &c->super);
        cur_ = c;
        return true;
    }

    duva_list_t chunks_;
    duva_iof_write_output_t *cur_ = nullptr;
};

// The current local time as ctime gives it, without the newline; the
// reentrant form, since several threads may format at once.
void time_text(char out[32])
{
    const time_t now = time(nullptr);
    char buf[32] = {0};
    if (nullptr == ctime_r(&now, buf)) {
        out[0] = '\0';
        return;
    }
    // If no newline is found, strcspn gives the string's length and the terminator is simply
    // rewritten.
    buf[strcspn(buf, "\n")] = '\0';
    snprintf(out, 32, "%s", buf);
}

// Formats one payload into run as flags ask: 0, or the failure.
duva_status_t format(const duva_iof_flags_t *flags, const duva_proc_t *source,
                     duva_iof_channel_t channel, const duva_byte_object_t *bo, ChunkRun &run)
{
    const char *bytes = (nullptr == bo) ? nullptr : bo->bytes;
    // A null pointer forces the length to 0 whatever size says, so the loops below cannot read
    // through it.
    const size_t n = (nullptr == bytes) ? 0 : bo->size;
    // Input data passes through byte for byte, whatever the flags ask, since decoration would
    // change what the reading process receives.
    if (channel & DUVA_IOF_STDIN) {
        return (run.ensure_one() && run.put(bytes, n)) ? DUVA_SUCCESS : DUVA_ERR_NOMEM;
    }
    const char *stream = nullptr;
    if (channel & DUVA_IOF_STDOUT) {
        stream = "stdout";
    } else if (channel & DUVA_IOF_STDERR) {
        stream = "stderr";
    } else if (channel & DUVA_IOF_STDDIAG) {
        stream = "stddiag";
    } else {
        // A channel with none of the known stream bits has no name to put in a tag. When several
        // bits are set, the first match in the order stdout, stderr, stddiag names the stream.
        DUVA_ERROR_LOG(DUVA_ERR_VALUE_OUT_OF_BOUNDS);
        return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
    }
    // Without requested formatting the payload is copied raw. An empty payload takes this path as
    // well, which also lets the closing step further down read bytes[n - 1] without an underflow.
    if (0 == n || !flags->set) {
        return (run.ensure_one() && run.put(bytes, n)) ? DUVA_SUCCESS : DUVA_ERR_NOMEM;
    }
    char begintag[kTagMax] = {0};
    char endtag[kTagMax] = {0};
    char tagtext[kTagMax] = {0};
    char timetext[kTagMax] = {0};
    const char *rank = duva_util_print_rank(source->rank);
    // XML takes precedence over the plain forms, and a full tag over a bare rank. For XML the
    // opening tag is left unclosed here, so that the timestamp can still be added as an attribute
    // before the suffix closes it.
    if (flags->xml) {
        if (flags->tag) {
            snprintf(begintag, sizeof(begintag), "<%s nspace=\"%s\" rank=\"%s\"", stream,
                     source->nspace, rank);
        } else {
            snprintf(begintag, sizeof(begintag), "<%s rank=\"%s\"", stream, rank);
        }
        snprintf(endtag, sizeof(endtag), "</%s>", stream);
    } else if (flags->tag) {
        snprintf(tagtext, sizeof(tagtext), "[%s,%s]<%s>", source->nspace, rank, stream);
    } else if (flags->rank) {
        snprintf(tagtext, sizeof(tagtext), "[%s]", rank);
    }
    if (flags->timestamp) {
        char now[32];
        time_text(now);
        if (flags->xml) {
            snprintf(timetext, sizeof(timetext), " timestamp=\"%s\"", now);
        } else if (flags->tag || flags->rank) {
            snprintf(timetext, sizeof(timetext), "%s", now);
        } else {
            snprintf(timetext, sizeof(timetext), "%s<%s", now, stream);
        }
    }
    // The suffix separates decoration from text. Rank is tested before tag, so when both are set
    // the text of the full tag is followed by a space rather than a colon.
    char suffix[2] = {0, 0};
    if (flags->xml) {
        suffix[0] = '>';
    } else if (flags->rank) {
        suffix[0] = ' ';
    } else if (flags->tag || flags->timestamp) {
        suffix[0] = ':';
    }
    // The pieces go together once and are reused for every line of the payload. With rank alone
    // and rank 3, the start tag is "[3] " and the end tag is empty.
    char starttag[kTagMax];
    const int len =
        snprintf(starttag, sizeof(starttag), "%s%s%s%s", begintag, timetext, tagtext, suffix);
    // snprintf returns the length it needed, so 1024 or more means that the tag was cut. The
    // payload is then refused rather than written with a broken tag.
    if (len < 0 || kTagMax <= static_cast<size_t>(len)) {
        return DUVA_ERR_VALUE_OUT_OF_BOUNDS;
    }
    bool ok = run.put(starttag);
    // Each newline closes the line and, unless it is the last byte, opens the next. With start tag
    // "[3] ", the bytes "a", newline, "b" become the lines "[3] a" and "[3] b", while a payload
    // ending in a newline leaves no empty tagged line behind.
    for (size_t i = 0; ok && i < n; ++i) {
        // isprint is undefined for negative values, which a plain char above 127 can have. The
        // unsigned value also gives the right number for the escape below.
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool last = (i + 1 == n);
        if (flags->xml) {
            if ('&' == c) {
                ok = run.put("&amp;");
            } else if ('<' == c) {
                ok = run.put("&lt;");
            } else if ('>' == c) {
                ok = run.put("&gt;");
            } else if (isprint(c)) {
                ok = run.put(static_cast<char>(c));
            } else {
                char esc[8];
                // A byte that is not printable becomes a decimal character reference of at least
                // three digits. A newline, code 10, is written as 010 and then still ends the line
                // through the test below.
                snprintf(esc, sizeof(esc), "&#%03d;", static_cast<int>(c));
                ok = run.put(esc);
            }
            if (ok && '\n' == c) {
                ok = run.put(endtag) && run.put('\n') && (last || run.put(starttag));
            }
        } else if ('\n' == c) {
            ok = run.put(endtag) && run.put('\n') && (last || run.put(starttag));
        } else {
            ok = run.put(static_cast<char>(c));
        }
    }
    // A payload that stops in mid-line is closed and given a newline. A line arriving in two
    // payloads therefore comes out as two lines, even when the flags ask for a file and no tag at
    // all.
    if (ok && '\n' != bytes[n - 1]) {
        ok = run.put(endtag) && run.put('\n');
    }
    return ok ? DUVA_SUCCESS : DUVA_ERR_NOMEM;
}

// A namespace name that, put between two '/' of a path, names a directory
// inside the one before it.
bool safe_path_part(const char *name)
{
    // A slash would add levels to the path, and the names "." and ".." would stay in or leave the
    // directory above. A name that merely contains dots, such as "a..b", passes.
    return nullptr == strchr(name, '/') && 0 != strcmp(name, ".") && 0 != strcmp(name, "..");
}

// Counts the decimal digits of nprocs, so that zero-padded ranks sort in order: 9 gives 1, 10
// gives 2, 128 gives 3, and 0 gives 1.
unsigned rank_width(uint32_t nprocs)
{
    unsigned width = 1;
    for (uint32_t n = nprocs; 10 <= n; n /= 10) {
        ++width;
    }
    return width;
}

// Makes dir with mode 0750; false (with a report unless the failure is
// silent) when it cannot be made.
bool make_dir(const char *dir)
{
    const duva_status_t rc = duva_os_dirpath_create(dir, 0750);
    if (DUVA_SUCCESS == rc) {
        return true;
    }
    DUVA_REPORT(rc);
    return false;
}

// Writes all of data to fd, waiting for a descriptor that would block;
// false when the descriptor fails or accepts nothing for too long.
bool write_fully(int fd, const char *data, size_t n)
{
    while (0 < n) {
        const ssize_t w = write(fd, data, n);
        // write may take just part of the data, so the loop goes on from where it stopped.
        if (0 < w) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && EINTR == errno) {
            continue;
        }
        if (w < 0 && (EAGAIN == errno || EWOULDBLOCK == errno)) {
            pollfd pfd{fd, POLLOUT, 0};
            // The time limit applies to each stall, not to the whole text, since every successful
            // write leads to a new wait. A descriptor in error also ends the poll, and the next
            // write then reports the failure.
            if (0 < poll(&pfd, 1, kFlushWaitMs)) {
                continue;
            }
        }
        return false;
    }
    return true;
}

// Empties each sink and then takes its event off the base, since nothing is left to drain. The
// sinks stay on the list with their descriptors open until they are released.
void flush_list(duva_list_t *sinks)
{
    duva_iof_sink_t *sink;
    DUVA_LIST_FOREACH(sink, sinks, duva_iof_sink_t)
    {
        duva_iof_flush_pending_output(&sink->wev);
        if (sink->wev.pending) {
            event_del(&sink->wev.ev);
            sink->wev.pending = false;
        }
    }
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_iof_write_output_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_iof_write_event_t, duva_list_item_t, write_event_construct,
                    write_event_destruct);
DUVA_CLASS_INSTANCE(duva_iof_sink_t, duva_list_item_t, sink_construct, sink_destruct);

// Applies one attribute to flags, so callers pass their attributes one at a time and a later one
// overrides an earlier one. Unknown keys are ignored. The set mark, raised by all but the pattern
// key, is what turns formatting on.
void duva_iof_check_flags(const duva_info_t *info, duva_iof_flags_t *flags) noexcept
{
    if (nullptr == info || nullptr == flags) {
        return;
    }
    const char *k = info->key;
    if (key_in(k, DUVA_IOF_TAG_OUTPUT, DUVA_TAG_OUTPUT)) {
        flags->tag = duva_info_true(info);
        flags->set = true;
    } else if (key_in(k, DUVA_IOF_RANK_OUTPUT)) {
        flags->rank = duva_info_true(info);
        flags->set = true;
    } else if (key_in(k, DUVA_IOF_TIMESTAMP_OUTPUT, DUVA_TIMESTAMP_OUTPUT)) {
        flags->timestamp = duva_info_true(info);
        flags->set = true;
    } else if (key_in(k, DUVA_IOF_XML_OUTPUT)) {
        flags->xml = duva_info_true(info);
        flags->set = true;
    } else if (key_in(k, DUVA_IOF_OUTPUT_TO_FILE, DUVA_OUTPUT_TO_FILE)) {
        // The old path is freed before it is replaced, so flags must start with null or an
        // allocated string. Naming a file also turns local output on, and local_output_given lets
        // a namespace's choice win over the process's in duva_iof_write_formatted.
        free(flags->file);
        flags->file = string_value(info);
        flags->set = true;
        flags->local_output = true;
        flags->local_output_given = true;
    } else if (key_in(k, DUVA_IOF_OUTPUT_TO_DIRECTORY, DUVA_OUTPUT_TO_DIRECTORY)) {
        free(flags->directory);
        flags->directory = string_value(info);
        flags->set = true;
        flags->local_output = true;
        flags->local_output_given = true;
    } else if (key_in(k, DUVA_IOF_FILE_ONLY, DUVA_OUTPUT_NOCOPY)) {
        flags->nocopy = duva_info_true(info);
        flags->set = true;
    } else if (key_in(k, DUVA_IOF_MERGE_STDERR_STDOUT, DUVA_MERGE_STDERR_STDOUT)) {
        flags->merge = duva_info_true(info);
        flags->set = true;
    } else if (key_in(k, DUVA_IOF_LOCAL_OUTPUT)) {
        flags->local_output = duva_info_true(info);
        flags->set = true;
        flags->local_output_given = true;
    } else if (key_in(k, DUVA_IOF_FILE_PATTERN)) {
        // The pattern changes how the output file is named and does not count as a request for
        // formatting, so set stays as it was.
        flags->pattern = duva_info_true(info);
    }
}

// One shared channel bit is enough, together with a match of source against any listed process. A
// request without processes wants nothing.
bool duva_iof_req_wants(const duva_iof_req_t *req, duva_iof_channel_t channel,
                        const duva_proc_t *source) noexcept
{
    if (nullptr == req || nullptr == source || 0 == (channel & req->channels) ||
        nullptr == req->procs) {
        return false;
    }
    for (size_t n = 0; n < req->nprocs; ++n) {
        if (duva_util_proc_match(source, &req->procs[n])) {
            return true;
        }
    }
    return false;
}

// Sends one chunk to the requester of req. DUVA_OPERATION_SUCCEEDED means that a message was
// queued, while DUVA_SUCCESS means that there was nothing to send or that the chunk was skipped,
// so the two must not be treated alike.
duva_status_t duva_iof_deliver_output(duva_iof_channel_t channel, const duva_proc_t *source,
                                      const duva_byte_object_t *bo, const duva_info_t *info,
                                      size_t ninfo, duva_iof_req_t *req) noexcept
{
    duva_peer_t *peer = (nullptr == req) ? nullptr : req->requestor;
    // A requester that has gone or is finalizing is no error: the output just has one reader
    // fewer.
    if (!duva_iof_req_wants(req, channel, source) || nullptr == peer || nullptr == peer->info ||
        peer->finalized) {
        return DUVA_SUCCESS;
    }
    duva_proc_t who;
    duva_ptl_base_peer_name(peer, &who);
    // Output never goes back to the process that wrote it, nor to this
    // process, which would only send it to itself.
    if (duva_util_proc_match(source, &who) || duva_util_proc_match(&who, &duva_globals.myid)) {
        return DUVA_SUCCESS;
    }
    // A requester that does not read what it pulled is not sent more while
    // more than the transport's bound waits to be written to it: output
    // would otherwise be held for it without end. It misses this chunk.
    if (duva_ptl_base.max_queued_bytes < peer->queued_bytes) {
        if (duva_output_check_verbosity(2, duva_ptl_base_output)) {
            char from[DUVA_MAX_NSLEN + 32];
            snprintf(from, sizeof(from), "%s", duva_util_print_name_args(source));
            duva_output(duva_ptl_base_output,
                        "output of %s not sent to %s: %lu bytes wait to be written to it", from,
                        duva_util_print_name_args(&who),
                        static_cast<unsigned long>(peer->queued_bytes));
        }
        return DUVA_SUCCESS;
    }
    // The reference frees the buffer on each early return below, until the send has taken it over.
    duva::ObjRef<duva_buffer_t> msg(DUVA_NEW(duva_buffer_t));
    if (!msg) {
        return DUVA_ERR_NOMEM;
    }
    const size_t refid = req->remote_id;
    // A null info array makes the count 0 whatever ninfo says, so the packed count matches the
    // entries that follow it.
    const size_t n = (nullptr == info) ? 0 : ninfo;
    duva_byte_object_t none{nullptr, 0};
    const duva_byte_object_t *payload = (nullptr == bo) ? &none : bo;
    duva_status_t rc;
    // The receiver has to unpack in this same order: source, channel, request id, entry count,
    // entries if there are any, then the payload. A missing payload travels as an empty byte
    // object, so the layout does not change.
    DUVA_BFROPS_PACK(rc, peer, msg.get(), source, 1, DUVA_PROC);
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, peer, msg.get(), &channel, 1, DUVA_IOF_CHANNEL);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, peer, msg.get(), &refid, 1, DUVA_SIZE);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, peer, msg.get(), &n, 1, DUVA_SIZE);
    }
    if (DUVA_SUCCESS == rc && 0 < n) {
        DUVA_BFROPS_PACK(rc, peer, msg.get(), info, static_cast<int32_t>(n), DUVA_INFO);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, peer, msg.get(), payload, 1, DUVA_BYTE_OBJECT);
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_ERROR_LOG(rc);
        return rc;
    }
    DUVA_PTL_SEND_ONEWAY(rc, peer, msg.get(), DUVA_PTL_TAG_IOF);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    (void) msg.release(); // the send owns it now
    return DUVA_OPERATION_SUCCEEDED;
}

// Creates the process's own output sink at first use and returns the same one from then on. Null
// means that there is no event base yet or no memory.
duva_iof_sink_t *duva_iof_default_sink(duva_iof_channel_t channel) noexcept
{
    // Whatever lacks the stdout bit, the diagnostic stream included, goes to standard error.
    const int which = (channel & DUVA_IOF_STDOUT) ? 0 : 1;
    if (nullptr == default_sinks[which] && nullptr != duva_globals.evbase) {
        auto *sink = DUVA_NEW(duva_iof_sink_t);
        if (nullptr == sink) {
            return nullptr;
        }
        // Slot 0 gets descriptor 1 and slot 1 gets descriptor 2, neither of which the sink closes
        // later.
        define_sink(sink, &duva_globals.myid, (0 == which) ? DUVA_IOF_STDOUT : DUVA_IOF_STDERR,
                    1 + which);
        default_sinks[which] = sink;
    }
    return default_sinks[which];
}

// Opens the output file of one rank and adds its sink to the namespace. The caller must first look
// for an existing sink, since opening truncates the file. Null is returned when no file is asked
// for and also when a step fails.
duva_iof_write_event_t *duva_iof_open_rank_sink(duva_namespace_t *ns, duva_rank_t rank,
                                                duva_iof_channel_t channel) noexcept
{
    if (nullptr == ns || nullptr == ns->nspace) {
        return nullptr;
    }
    const duva_iof_flags_t *f = &ns->iof_flags;
    if (nullptr == f->directory && nullptr == f->file) {
        return nullptr;
    }
    // The namespace's name is part of every path: one that could climb out
    // of the directory it is put under is refused.
    if (!safe_path_part(ns->nspace)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return nullptr;
    }
    // With merge set, standard error shares the stdout file. duva_iof_write_formatted searches by
    // the same rule; if the two differed, the search would miss the sink and the file would be
    // opened and truncated again.
    const bool to_stdout = (channel & DUVA_IOF_STDOUT) || f->merge;
    const unsigned width = rank_width(ns->nprocs);
    char *path = nullptr;
    int len = -1;
    if (nullptr != f->directory) {
        char *dir = nullptr;
        // With directory "out", namespace "job1", 16 processes and rank 3, this gives
        // "out/job1/rank.03", which then holds the files stdout and stderr. A directory takes
        // precedence when a file is given too.
        if (0 > asprintf(&dir, "%s/%s/rank.%0*u", f->directory, ns->nspace, static_cast<int>(width),
                         rank)) {
            return nullptr;
        }
        if (!make_dir(dir)) {
            free(dir);
            return nullptr;
        }
        len = asprintf(&path, "%s/%s", dir, to_stdout ? "stdout" : "stderr");
        free(dir);
    } else {
        char *dir = strdup(f->file);
        if (nullptr == dir) {
            return nullptr;
        }
        char *slash = strrchr(dir, '/');
        // Just the part before the last slash has to be made. A name without a slash lies in the
        // current directory, and one whose sole slash comes first lies in the root, so neither
        // needs it.
        if (nullptr != slash && slash != dir) {
            *slash = '\0';
            if (!make_dir(dir)) {
                free(dir);
                return nullptr;
            }
        }
        free(dir);
        const char *ext = to_stdout ? "out" : "err";
        if (f->pattern && nullptr != strchr(f->file, '%')) {
            len = asprintf(&path, "%s.pattern.%s", f->file, ext);
        } else if (f->pattern) {
            len = asprintf(&path, "%s.%s", f->file, ext);
        } else {
            // File "log" with namespace "job1", 16 processes and rank 3 becomes "log.job1.03.out",
            // so ranks and namespaces do not share a file.
            len = asprintf(&path, "%s.%s.%0*u.%s", f->file, ns->nspace, static_cast<int>(width),
                           rank, ext);
        }
    }
    if (len < 0) {
        return nullptr;
    }
    // Output left by an earlier run is discarded here. O_CLOEXEC keeps programs started by this
    // process from inheriting the file.
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    free(path);
    if (fd < 0) {
        DUVA_ERROR_LOG(DUVA_ERR_FILE_OPEN_FAILURE);
        return nullptr;
    }
    auto *sink = DUVA_NEW(duva_iof_sink_t);
    if (nullptr == sink) {
        // No sink owns the descriptor yet, so it has to be closed by hand; after define_sink the
        // sink's destructor does it.
        close(fd);
        return nullptr;
    }
    duva_proc_t name;
    memset(&name, 0, sizeof(name));
    snprintf(name.nspace, sizeof(name.nspace), "%s", ns->nspace);
    name.rank = rank;
    define_sink(sink, &name, to_stdout ? DUVA_IOF_STDOUT : DUVA_IOF_STDERR, fd);
    // From here on the namespace's list holds the sink, and the next chunk of this rank finds it
    // there.
    duva_list_append(&ns->sinks, &sink->super);
    return &sink->wev;
}

// Formats one payload and queues it for the progress thread without writing anything itself. The
// result is 0 when local output is off, an error code, or the length of the sink's queue, which
// may include chunks of earlier calls.
int duva_iof_write_formatted(const duva_proc_t *source, duva_iof_channel_t channel,
                             const duva_byte_object_t *bo) noexcept
{
    if (nullptr == source) {
        return DUVA_ERR_BAD_PARAM;
    }
    const duva_iof_flags_t *flags = &duva_globals.iof_flags;
    duva_iof_write_event_t *wev = nullptr;
    duva_namespace_t *ns = duva_find_nspace(source->nspace);
    if (nullptr != ns && ns->iof_flags.set) {
        // A namespace with flags of its own decides for itself when it was told about local
        // output, and otherwise follows the process's setting.
        const bool local = ns->iof_flags.local_output_given ? ns->iof_flags.local_output
                                                            : duva_globals.iof_flags.local_output;
        if (!local) {
            return 0;
        }
        flags = &ns->iof_flags;
        if (nullptr != flags->directory || nullptr != flags->file) {
            const duva_iof_channel_t tag =
                ((channel & DUVA_IOF_STDOUT) || flags->merge) ? DUVA_IOF_STDOUT : DUVA_IOF_STDERR;
            // Files are opened at a rank's first output, so a rank that writes nothing has none.
            // Later chunks find the sink by rank and tag.
            duva_iof_sink_t *sink;
            DUVA_LIST_FOREACH(sink, &ns->sinks, duva_iof_sink_t)
            {
                if (sink->name.rank == source->rank && sink->tag == tag) {
                    wev = &sink->wev;
                    break;
                }
            }
            if (nullptr == wev &&
                nullptr == (wev = duva_iof_open_rank_sink(ns, source->rank, channel))) {
                return DUVA_ERR_IOF_FAILURE;
            }
        }
    } else if (!duva_globals.iof_flags.local_output) {
        return 0;
    }
    if (nullptr == wev) {
        duva_iof_sink_t *sink = duva_iof_default_sink(channel);
        if (nullptr == sink) {
            return DUVA_ERR_NOMEM;
        }
        wev = &sink->wev;
    }
    ChunkRun run;
    // Formatting is finished before the queue is touched, so a failure leaves the sink as it was.
    const duva_status_t rc = format(flags, source, channel, bo, run);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    run.hand_to(&wev->outputs);
    // While a drain is pending, adding to the queue is enough, since the drain goes on until the
    // queue is empty or it arms itself again.
    if (!wev->pending) {
        arm(wev);
    }
    return static_cast<int>(duva_list_get_size(&wev->outputs));
}

duva_iof_push_stdin_fn_t duva_iof_host_push_stdin = nullptr;
// When set, called at the end of duva_iof_finalize_sinks; when empty, that step is skipped.
void (*duva_iof_stdin_release)(void) = nullptr;

// Produces the same text as the formatted writer, but in memory. The caller frees it. On failure
// text is null and len is 0; len leaves out the terminator, and raw payloads may contain zero
// bytes, so len and not strlen gives the size.
duva_status_t duva_iof_format_text(const duva_iof_flags_t *flags, const duva_proc_t *source,
                                   duva_iof_channel_t channel, const duva_byte_object_t *bo,
                                   char **text, size_t *len) noexcept
{
    *text = nullptr;
    *len = 0;
    if (nullptr == flags || nullptr == source) {
        return DUVA_ERR_BAD_PARAM;
    }
    ChunkRun run;
    const duva_status_t rc = format(flags, source, channel, bo, run);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    const size_t n = run.size();
    *text = static_cast<char *>(malloc(n + 1));
    if (nullptr == *text) {
        return DUVA_ERR_NOMEM;
    }
    run.copy_to(*text);
    (*text)[n] = '\0';
    *len = n;
    return DUVA_SUCCESS;
}

// Event callback that writes the queue in order. The event has fired and is no longer on the base,
// yet pending stays true while this runs; each return has either armed the event again or, at the
// end, cleared the mark.
void duva_iof_drain_sink(int, short, void *cbdata) noexcept
{
    auto *wev = static_cast<duva_iof_write_event_t *>(cbdata);
    size_t total = 0;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&wev->outputs))) {
        auto *out = reinterpret_cast<duva_iof_write_output_t *>(item);
        // An empty chunk carries nothing: skipping it keeps the rest
        // flowing.
        if (out->numbytes <= 0) {
            DUVA_RELEASE(out);
            continue;
        }
        const ssize_t n = write(wev->fd, out->data, static_cast<size_t>(out->numbytes));
        if (n < 0) {
            if (EAGAIN == errno || EINTR == errno) {
                // The chunk goes back to the front, as it must be written before those queued
                // behind it.
                duva_list_prepend(&wev->outputs, &out->super);
                if (duva_globals.output_limit < duva_list_get_size(&wev->outputs)) {
                    duva_output(0, "IO Forwarding is running too far behind - something is "
                                   "blocking us from writing");
                    break;
                }
                // Counts failures in a row, since a write that makes progress resets the count.
                // Starting from 0, four blocked attempts arm the event again and the fifth stops
                // the drain.
                if (wev->numtries++ < kMaxTries) {
                    arm(wev);
                    return;
                }
                duva_output(0, "IO Forwarding is unable to output - something is blocking us "
                               "from writing");
                break;
            }
            // Any other error loses this chunk and ends the pass. The chunks behind it stay queued
            // until a later formatted write arms the event again.
            DUVA_RELEASE(out);
            break;
        }
        if (n < out->numbytes) {
            // The unwritten tail moves to the start of the buffer: after 30 of 100 bytes, the
            // remaining 70 are moved down and numbytes becomes 70. Source and target can overlap,
            // hence memmove.
            memmove(out->data, out->data + n, static_cast<size_t>(out->numbytes - n));
            out->numbytes -= static_cast<int32_t>(n);
            duva_list_prepend(&wev->outputs, &out->super);
            if (duva_globals.output_limit < duva_list_get_size(&wev->outputs)) {
                duva_output(0, "IO Forwarding is running too far behind - something is blocking "
                               "us from writing");
                break;
            }
            wev->numtries = 0;
            arm(wev);
            return;
        }
        DUVA_RELEASE(out);
        wev->numtries = 0;
        total += static_cast<size_t>(n);
        // Such a descriptor would never make the loop stop by blocking, so a long queue could keep
        // other events waiting. Descriptors that can block have no such limit here.
        if (wev->always_writable && kYieldBytes <= total) {
            arm(wev);
            return;
        }
    }
    // Reached with an empty queue or after giving up; in both cases the next formatted write has
    // to arm the event.
    wev->pending = false;
}

// Writes the queue at once in the calling thread, waiting if it must, and leaves it empty even
// when the descriptor fails. It does not touch pending: an event still armed finds an empty queue
// and clears the mark itself.
void duva_iof_flush_pending_output(duva_iof_write_event_t *wev) noexcept
{
    if (nullptr == wev) {
        return;
    }
    bool writing = true;
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&wev->outputs))) {
        auto *out = reinterpret_cast<duva_iof_write_output_t *>(item);
        if (writing && 0 < out->numbytes) {
            // A descriptor that fails takes no more; the rest is dropped.
            writing = write_fully(wev->fd, out->data, static_cast<size_t>(out->numbytes));
        }
        DUVA_RELEASE(out);
    }
}

// Brings out what is queued for standard output and standard error while keeping both sinks
// usable, unlike duva_iof_finalize_sinks, which also releases them.
void duva_iof_flush_default_sinks(void) noexcept
{
    for (duva_iof_sink_t *sink : default_sinks) {
        if (nullptr != sink) {
            duva_iof_flush_pending_output(&sink->wev);
        }
    }
}

void duva_iof_finalize_sinks(void) noexcept
{
    for (duva_iof_sink_t *&sink : default_sinks) {
        if (nullptr != sink) {
            // The flush has to come before the release, because destruction frees queued chunks
            // without writing them.
            duva_iof_flush_pending_output(&sink->wev);
            DUVA_RELEASE(sink); // deletes its event; 1 and 2 stay open
            // An empty slot prevents a second release and lets duva_iof_default_sink create a new
            // sink if output is written later.
            sink = nullptr;
        }
    }
    duva_namespace_t *ns;
    DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
    {
        // Rank files are flushed and their events removed here, but the sinks stay with their
        // namespaces.
        flush_list(&ns->sinks);
    }
    if (nullptr != duva_iof_stdin_release) {
        duva_iof_stdin_release();
    }
}

} // extern "C"

namespace
{

// The runtime hands each start-up attribute, and the data store each job
// attribute, to the flag reader; the logging and fork-and-exec frameworks
// write through the formatted writer.
[[maybe_unused]] const bool services_filled = [] {
    // This runs during static initialisation, so both slots are filled without any start-up call.
    // The constant exists just to give the initialiser something to set.
    duva_runtime_services.iof_check_flags = duva_iof_check_flags;
    duva_runtime_services.iof_write = duva_iof_write_formatted;
    return true;
}();

} // namespace
