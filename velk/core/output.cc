/*
 * Writes diagnostics and help texts to standard error and turns status and state codes into text
 * or into the codes of the DUVA interface. A message passes a check against the table of streams,
 * is formatted in vprint and leaves in a single write call. A stream carries just an open flag and
 * a verbosity; all of them share the same destination. Help texts are read from a topic file on
 * each call and bypass the stream table.
 */
#include "velk/core/output.h"

#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int max_streams = 64;

struct Stream {
    bool open;
    int verbosity;
};

// Guards the stream table only; formatting and writing happen outside it.
std::mutex streams_lock;
// Stream 0 is open from the start with verbosity 0. The remaining entries are zeroed and therefore
// closed.
Stream streams[max_streams] = {{true, 0}};
std::string help_dir = VELK_HELP_DIR;

void vprint(int id, const char *fmt, va_list ap)
{
    char *text = nullptr;
    // vasprintf allocates a buffer of the needed length, so long messages are not cut. If it
    // fails, the message is dropped silently.
    if (vasprintf(&text, fmt, ap) < 0) {
        return;
    }
    size_t len = strlen(text);
    std::string line(text, len);
    free(text);
    // Adds the line end only where it is missing, so callers may pass text with or without one; an
    // empty message becomes a blank line.
    if (0 == len || '\n' != line.back()) {
        line.push_back('\n');
    }
    (void) id;
    // One write per line keeps lines of several threads and processes
    // sharing a pipe whole.
    ssize_t rc = write(STDERR_FILENO, line.data(), line.size());
    (void) rc;
}

struct Named {
    int code;
    const char *text;
};

// Looked up by code, so the order of the rows carries no meaning. A code without a row gets the
// fallback text.
constexpr Named status_texts[] = {
    {VELK_SUCCESS, "Success"},
    {VELK_ERROR, "Error"},
    {VELK_ERR_OUT_OF_RESOURCE, "Out of resource"},
    {VELK_ERR_BAD_PARAM, "Bad parameter"},
    {VELK_ERR_UNREACH, "Unreachable"},
    {VELK_ERR_NOT_FOUND, "Not found"},
    {VELK_ERR_COMM_FAILURE, "Communication failure"},
    {VELK_ERR_UNPACK_FAILURE, "Unpack failed"},
    {VELK_ERR_PACK_FAILURE, "Pack failed"},
    {VELK_ERR_SILENT, "Silent error"},
    {VELK_ERR_PROC_FAILED, "Process failed"},
};

constexpr Named proc_states[] = {
    {VELK_PROC_STATE_UNDEF, "UNDEFINED"},
    {VELK_PROC_STATE_RUNNING, "RUNNING"},
    {VELK_PROC_STATE_IOF_COMPLETE, "IOF COMPLETE"},
    {VELK_PROC_STATE_WAITPID_FIRED, "WAITPID FIRED"},
    {VELK_PROC_STATE_UNTERMINATED, "UNTERMINATED"},
    {VELK_PROC_STATE_TERMINATED, "NORMALLY TERMINATED"},
    {VELK_PROC_STATE_ERROR, "ARTIFICIAL BOUNDARY - ERROR"},
    {VELK_PROC_STATE_KILLED_BY_CMD, "KILLED BY INTERNAL COMMAND"},
    {VELK_PROC_STATE_ABORTED, "ABORTED"},
    {VELK_PROC_STATE_FAILED_TO_START, "FAILED TO START"},
    {VELK_PROC_STATE_ABORTED_BY_SIG, "ABORTED BY SIGNAL"},
    {VELK_PROC_STATE_TERM_WO_SYNC, "TERMINATED WITHOUT SYNC"},
    {VELK_PROC_STATE_COMM_FAILED, "COMMUNICATION FAILURE"},
    {VELK_PROC_STATE_SENSOR_BOUND_EXCEEDED, "SENSOR BOUND EXCEEDED"},
    {VELK_PROC_STATE_CALLED_ABORT, "CALLED ABORT"},
    {VELK_PROC_STATE_HEARTBEAT_FAILED, "HEARTBEAT FAILED"},
    {VELK_PROC_STATE_MIGRATING, "MIGRATING"},
    {VELK_PROC_STATE_CANNOT_RESTART, "CANNOT BE RESTARTED"},
    {VELK_PROC_STATE_TERM_NON_ZERO, "EXITED WITH NON-ZERO STATUS"},
    {VELK_PROC_STATE_FAILED_TO_LAUNCH, "FAILED TO LAUNCH"},
    {VELK_PROC_STATE_NO_PATH_TO_TARGET, "NO PATH TO TARGET"},
};

constexpr Named job_states[] = {
    {VELK_JOB_STATE_UNDEF, "UNDEFINED"},
    {VELK_JOB_STATE_TERMINATED, "NORMALLY TERMINATED"},
    {VELK_JOB_STATE_DAEMONS_TERMINATED, "DAEMONS TERMINATED"},
    {VELK_JOB_STATE_ERROR, "ARTIFICIAL BOUNDARY - ERROR"},
    {VELK_JOB_STATE_ABORTED, "ABORTED"},
    {VELK_JOB_STATE_FAILED_TO_START, "FAILED TO START"},
    {VELK_JOB_STATE_COMM_FAILED, "COMMUNICATION FAILURE"},
    {VELK_JOB_STATE_HEARTBEAT_FAILED, "HEARTBEAT FAILED"},
    {VELK_JOB_STATE_NEVER_LAUNCHED, "NEVER LAUNCHED"},
    {VELK_JOB_STATE_FAILED_TO_LAUNCH, "FAILED TO LAUNCH"},
    {VELK_JOB_STATE_FORCED_EXIT, "FORCED EXIT"},
    {VELK_JOB_STATE_ALLOC_FAILED, "ALLOCATION FAILED"},
    {VELK_JOB_STATE_MAP_FAILED, "MAP FAILED"},
    {VELK_JOB_STATE_CANNOT_LAUNCH, "CANNOT LAUNCH"},
};

// A linear search in which the first match wins; the array's length is deduced from the argument.
// The result is a string constant that callers must not free.
template <size_t N> const char *find(const Named (&table)[N], int code, const char *unknown)
{
    for (const auto &n : table) {
        if (n.code == code) {
            return n.text;
        }
    }
    return unknown;
}

} // namespace

int velk_output_open(int verbosity)
{
    std::lock_guard<std::mutex> g(streams_lock);
    // Starts at 1 because 0 is the shared stream. When the other 63 are taken the caller gets 0,
    // and its messages then follow the verbosity of stream 0.
    for (int i = 1; i < max_streams; ++i) {
        if (!streams[i].open) {
            // A closed slot is handed out again, so an id kept after velk_output_close may come to
            // mean someone else's stream.
            streams[i] = {true, verbosity};
            return i;
        }
    }
    return 0;
}

void velk_output_close(int id)
{
    std::lock_guard<std::mutex> g(streams_lock);
    // Ids outside the table are ignored, and so is 0, which keeps the shared stream open.
    if (0 < id && id < max_streams) {
        streams[id].open = false;
    }
}

void velk_output_set_verbosity(int id, int verbosity)
{
    std::lock_guard<std::mutex> g(streams_lock);
    // Unlike closing, this accepts stream 0.
    if (0 <= id && id < max_streams) {
        streams[id].verbosity = verbosity;
    }
}

bool velk_output_check_verbosity(int level, int id)
{
    std::lock_guard<std::mutex> g(streams_lock);
    // With verbosity 5, levels up to 5 pass and 6 does not. A closed stream or an id outside the
    // table fails at any level.
    return 0 <= id && id < max_streams && streams[id].open && level <= streams[id].verbosity;
}

void velk_output(int id, const char *fmt, ...)
{
    {
        // The lock is dropped before formatting, so a slow reader of standard error does not hold
        // up the stream table. Verbosity is not consulted here: an open stream prints
        // unconditionally.
        std::lock_guard<std::mutex> g(streams_lock);
        if (id < 0 || id >= max_streams || !streams[id].open) {
            return;
        }
    }
    va_list ap;
    va_start(ap, fmt);
    vprint(id, fmt, ap);
    va_end(ap);
}

void velk_output_verbose(int level, int id, const char *fmt, ...)
{
    // Checked before any formatting, so a suppressed message costs only the table lookup.
    if (!velk_output_check_verbosity(level, id)) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vprint(id, fmt, ap);
    va_end(ap);
}

void velk_show_help_set_dir(const char *dir)
{
    help_dir = dir;
}

int velk_show_help(const char *file, const char *topic, int want_header, ...)
{
    std::string path = help_dir + "/" + file;
    FILE *fp = fopen(path.c_str(), "r");
    std::string body;
    bool found = false;
    if (nullptr != fp) {
        char *line = nullptr;
        size_t cap = 0;
        ssize_t n;
        bool in_topic = false;
        std::string want = std::string("[") + topic + "]";
        // getline reuses and enlarges one buffer for all lines, which is why it is freed once,
        // after the loop.
        while ((n = getline(&line, &cap, fp)) > 0) {
            std::string l(line, static_cast<size_t>(n));
            if (!l.empty() && '\n' == l.back()) {
                l.pop_back();
            }
            // Any line that begins with "[" ends the current topic, so help text cannot contain
            // such a line. The whole line must equal the wanted header; a trailing space prevents
            // the match.
            if (!l.empty() && '[' == l[0]) {
                in_topic = (l == want);
                found = found || in_topic;
                continue;
            }
            // Lines starting with "#" are left out as comments, while blank lines remain part of
            // the text.
            if (in_topic && !(l.size() > 0 && '#' == l[0])) {
                body += l + "\n";
            }
        }
        free(line);
        fclose(fp);
    }
    // Covers both a file that could not be opened and one without the topic. A topic with no text
    // still counts as found.
    if (!found) {
        velk_output(0, "Sorry! The help topic \"%s\" of the help file \"%s\" was not found.", topic,
                    file);
        return VELK_ERR_NOT_FOUND;
    }
    // The help file is ours (not input from a peer): its topics are format
    // texts written for these arguments.
    // want_header is an int, not a bool: va_start after a parameter whose
    // type a call promotes is undefined.
    va_list ap;
    // The arguments after want_header must match the conversions in the topic's text in number,
    // order and type; the compiler cannot check this, as the format comes from a file.
    va_start(ap, want_header);
    char *text = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int rc = vasprintf(&text, body.c_str(), ap);
#pragma GCC diagnostic pop
    va_end(ap);
    if (rc < 0) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    std::string out;
    const char *dashes =
        "--------------------------------------------------------------------------\n";
    if (want_header) {
        out += dashes;
    }
    out += text;
    if (want_header) {
        out += dashes;
    }
    free(text);
    // Header, text and footer go out together, so that output from other threads is less likely to
    // land between them.
    ssize_t w = write(STDERR_FILENO, out.data(), out.size());
    (void) w;
    return VELK_SUCCESS;
}

const char *velk_strerror(int rc)
{
    return find(status_texts, rc, "Unknown error");
}

// Codes without a case of their own, such as VELK_ERR_PACK_FAILURE, become the general DUVA_ERROR,
// so the conversion cannot be reversed.
duva_status_t velk_duva_convert_rc(int rc)
{
    switch (rc) {
    case VELK_SUCCESS:
        return DUVA_SUCCESS;
    case VELK_ERR_PROC_FAILED:
        return DUVA_ERR_PROC_ABORTED;
    case VELK_ERR_NOT_FOUND:
        return DUVA_ERR_NOT_FOUND;
    case VELK_ERR_BAD_PARAM:
        return DUVA_ERR_BAD_PARAM;
    case VELK_ERR_OUT_OF_RESOURCE:
        return DUVA_ERR_OUT_OF_RESOURCE;
    case VELK_ERR_UNREACH:
        return DUVA_ERR_UNREACH;
    case VELK_ERR_COMM_FAILURE:
        return DUVA_ERR_COMM_FAILURE;
    case VELK_ERR_SILENT:
        return DUVA_ERR_SILENT;
    default:
        return DUVA_ERROR;
    }
}

// Only VELK_JOB_STATE_TERMINATED counts as success. The four ways of not starting share one code,
// and states not listed, even VELK_JOB_STATE_UNDEF, give DUVA_ERROR.
duva_status_t velk_duva_convert_job_state(int state)
{
    switch (state) {
    case VELK_JOB_STATE_TERMINATED:
        return DUVA_SUCCESS;
    case VELK_JOB_STATE_ABORTED:
        return DUVA_ERR_JOB_ABORTED;
    case VELK_JOB_STATE_FAILED_TO_START:
    case VELK_JOB_STATE_FAILED_TO_LAUNCH:
    case VELK_JOB_STATE_NEVER_LAUNCHED:
    case VELK_JOB_STATE_CANNOT_LAUNCH:
        return DUVA_ERR_JOB_FAILED_TO_LAUNCH;
    case VELK_JOB_STATE_ALLOC_FAILED:
        return DUVA_ERR_JOB_ALLOC_FAILED;
    case VELK_JOB_STATE_MAP_FAILED:
        return DUVA_ERR_JOB_FAILED_TO_MAP;
    default:
        return DUVA_ERROR;
    }
}

const char *velk_job_state_to_str(int state)
{
    return find(job_states, state, "UNKNOWN STATE!");
}

const char *velk_proc_state_to_str(int state)
{
    return find(proc_states, state, "UNKNOWN STATE!");
}

const char *velk_util_print_name_args(const velk_process_name_t *name)
{
    // Each thread has 16 buffers used in turn, so one output call can print several names. A
    // result is overwritten by the sixteenth later call on the same thread; copy it to keep it
    // longer.
    thread_local char ring[16][300];
    thread_local int next = 0;
    char *slot = ring[next];
    next = (next + 1) % 16;
    // A null name gets a text of its own, so log calls need no check before passing one.
    if (nullptr == name) {
        snprintf(slot, sizeof(ring[0]), "[NULL]");
    } else if (VELK_VPID_WILDCARD == name->rank) {
        snprintf(slot, sizeof(ring[0]), "[%s,*]", name->nspace);
    } else {
        snprintf(slot, sizeof(ring[0]), "[%s,%u]", name->nspace, name->rank);
    }
    return slot;
}
