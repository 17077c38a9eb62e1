/*
 * Keeps a fixed table of output slots and turns each message into one finished line for the slot's
 * sinks. The first message or open starts the system, which reads the environment, resets the
 * table and opens the default stream. Opening copies a description into a slot; a message is then
 * checked without the lock, formatted, checked again under output_lock and written with the lock
 * held. A file sink gets its descriptor at its first message, possibly one that another slot
 * already holds. Functions ending in _locked need the caller to hold output_lock.
 */
#include "util/output.h"

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/environ.h"
#include "util/printf.h"

namespace
{

// Gives every field of the description a value, so a caller sets only what it wants. With all
// sinks left false a stream accepts messages but writes them nowhere.
void lds_construct(duva_output_stream_t *lds)
{
    lds->lds_verbose_level = 0;
    lds->lds_syslog_priority = 0;
    lds->lds_syslog_ident = nullptr;
    lds->lds_prefix = nullptr;
    lds->lds_suffix = nullptr;
    lds->lds_is_debugging = false;
    lds->lds_want_syslog = false;
    lds->lds_want_stdout = false;
    lds->lds_want_stderr = false;
    lds->lds_want_file = false;
    lds->lds_want_file_append = false;
    lds->lds_file_suffix = nullptr;
}

void lds_destruct(duva_output_stream_t *lds)
{
    free(lds->lds_file_suffix);
    lds->lds_file_suffix = nullptr;
}

} // namespace

extern "C" {
DUVA_CLASS_INSTANCE(duva_output_stream_t, duva_object_t, lds_construct, lds_destruct);
}

namespace
{

constexpr int kMaxStreams = DUVA_OUTPUT_MAX_STREAMS;
constexpr size_t kMaxPath = 4096;
constexpr size_t kMaxHostName = 64;

// One slot per stream id. used, enabled and the level are atomics so that
// the verbosity test and the early checks of a write take no lock; every
// other field is read and written under output_lock.
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<bool> enabled{false};
    std::atomic<int> verbose{0};
    char *prefix = nullptr;
    char *suffix = nullptr;
    bool to_stdout = false;
    bool to_stderr = false;
    bool to_file = false;
    bool file_append = false;
    char *file_suffix = nullptr;
    // Stays -1 until a message needs the file. Several slots may hold the same descriptor, so once
    // it is stored here only close_slot_locked may close it.
    int fd = -1;
    // Messages skipped while there was no output directory; reported and reset by the first write
    // that has a file.
    int lines_lost = 0;
};

Slot slots[kMaxStreams];

// Guards the stream table and the process-wide state below. It is held
// across the system writes of one message so that a stream cannot be closed
// (and its descriptor reused) while a line is on its way.
pthread_mutex_t output_lock = PTHREAD_MUTEX_INITIALIZER;
// Survives duva_output_finalize, so a restart does not register the fork handlers again.
// Registered twice, atfork_prepare would lock the same mutex twice and fork would hang.
pthread_once_t atfork_once = PTHREAD_ONCE_INIT;

// Changed only under output_lock, but also read without it as a quick test.
std::atomic<bool> initialized{false};
// Borrows default_prefix and syslog_ident, so whoever frees one of those must also update or
// retire this description.
duva_output_stream_t default_lds;
char *default_prefix = nullptr;
char *syslog_ident = nullptr;
// -1 selects STDERR_FILENO when a line is written.
int default_stderr_fd = -1;
bool redirect_to_syslog = false;
int syslog_priority = 3;
char *output_dir = nullptr;
char *output_prefix = nullptr;
int default_stream = -1;

// Holds output_lock for a scope. The mutex is not recursive, so code inside such a scope must not
// call duva_output or another function that locks.
class LockGuard
{
  public:
    LockGuard() { pthread_mutex_lock(&output_lock); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
    ~LockGuard() { pthread_mutex_unlock(&output_lock); }
};

// A child forked while another thread held the lock must still be able to
// print, so fork takes the lock and both sides release it.
void atfork_prepare()
{
    pthread_mutex_lock(&output_lock);
}
void atfork_release()
{
    pthread_mutex_unlock(&output_lock);
}
void register_atfork()
{
    pthread_atfork(atfork_prepare, atfork_release, atfork_release);
}

bool valid_id(int id)
{
    // The cast folds both bounds into one compare: -1 becomes a huge unsigned value and fails, 63
    // passes, 64 fails.
    return static_cast<unsigned>(id) < static_cast<unsigned>(kMaxStreams);
}

char *copy_or_null(const char *s)
{
    return nullptr == s ? nullptr : strdup(s);
}

// Accepts only a whole decimal number from 0 to INT_MAX. "7" gives 7, while "7x", "-3", an empty
// value or an unset variable give -1.
int read_stderr_fd()
{
    const char *value = getenv("DUVA_OUTPUT_STDERR_FD");
    if (nullptr == value || '\0' == *value) {
        return -1;
    }
    char *end = nullptr;
    errno = 0;
    long fd = strtol(value, &end, 10);
    if (0 != errno || '\0' != *end || fd < 0 || fd > INT_MAX) {
        return -1;
    }
    return static_cast<int>(fd);
}

// Builds malloc'd text such as "[node1:00042] " for process 42 on host node1. Returns null when
// formatting fails, and streams opened with it then have no prefix.
char *make_default_prefix()
{
    char host[kMaxHostName + 1] = {0};
    // One byte is held back because gethostname need not terminate a name it cuts short; the
    // zeroed array supplies the end.
    if (0 != gethostname(host, sizeof(host) - 1)) {
        strcpy(host, "unknown");
    }
    host[kMaxHostName] = '\0';
    char *prefix = nullptr;
    if (duva_asprintf(&prefix, "[%s:%05d] ", host, static_cast<int>(getpid())) < 0) {
        return nullptr;
    }
    return prefix;
}

// Writes all bytes, retrying after interruptions and partial writes.
bool write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (EINTR == errno || EAGAIN == errno) {
                continue;
            }
            return false;
        }
        // No progress and no error: giving up here keeps the loop from spinning forever.
        if (0 == n) {
            return false;
        }
        // After a partial write of 30 out of 100 bytes, the next round starts at byte 30 with 70
        // left.
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool same_text(const char *a, const char *b)
{
    // Null matches only null, so two streams that both have no file suffix count as naming the
    // same file.
    if (nullptr == a || nullptr == b) {
        return a == b;
    }
    return 0 == strcmp(a, b);
}

// Frees a slot's copies and closes its descriptor unless another open stream
// shares it. Caller holds output_lock.
void close_slot_locked(int id)
{
    Slot &s = slots[id];
    if (s.fd >= 0) {
        // If streams 2 and 5 share descriptor 7, closing 2 must leave 7 open for 5; closing 5
        // later finds no other user and closes it.
        bool shared = false;
        for (int i = 0; i < kMaxStreams; ++i) {
            if (i != id && slots[i].used.load(std::memory_order_relaxed) && slots[i].fd == s.fd) {
                shared = true;
                break;
            }
        }
        if (!shared) {
            close(s.fd);
        }
        s.fd = -1;
    }
    s.used.store(false, std::memory_order_release);
    free(s.prefix);
    free(s.suffix);
    free(s.file_suffix);
    s.prefix = nullptr;
    s.suffix = nullptr;
    s.file_suffix = nullptr;
    s.to_stdout = s.to_stderr = s.to_file = s.file_append = false;
}

// Opens a stream at the given id, or at the lowest unused one when id is -1.
// Caller holds output_lock.
int open_locked(duva_output_stream_t *lds, int id)
{
    // These two are read at each open, so a change affects later streams. The syslog redirection
    // is instead fixed when the system starts.
    const char *redirect = getenv("DUVA_OUTPUT_REDIRECT");
    const char *env_suffix = getenv("DUVA_OUTPUT_SUFFIX");

    if (id < 0) {
        for (int i = 0; i < kMaxStreams; ++i) {
            if (!slots[i].used.load(std::memory_order_relaxed)) {
                id = i;
                break;
            }
        }
        if (id < 0) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    if (nullptr == lds) {
        lds = &default_lds;
    }

    // The slot must be unused at this point: its text pointers are overwritten without being
    // freed, which is why duva_output_reopen closes an open stream first.
    Slot &s = slots[id];
    s.verbose.store(lds->lds_verbose_level, std::memory_order_relaxed);
    s.prefix = copy_or_null(lds->lds_prefix);
    s.suffix = copy_or_null(lds->lds_suffix);
    s.fd = -1;
    s.lines_lost = 0;
    s.file_suffix = nullptr;
    if (redirect_to_syslog) {
        // There is no system-log sink: such a stream prints nothing.
        s.to_stdout = s.to_stderr = s.to_file = s.file_append = false;
    } else {
        if (nullptr != redirect && 0 == strcasecmp(redirect, "file")) {
            s.to_stdout = false;
            s.to_stderr = false;
            s.to_file = true;
        } else {
            s.to_stdout = lds->lds_want_stdout;
            s.to_stderr = lds->lds_want_stderr;
            s.to_file = lds->lds_want_file;
        }
        // The suffix from the environment wins over the one in the description.
        s.file_suffix = copy_or_null(nullptr != env_suffix ? env_suffix : lds->lds_file_suffix);
        s.file_append = lds->lds_want_file_append;
    }
    s.enabled.store(!lds->lds_is_debugging, std::memory_order_relaxed);
    // Stored last and with release order, so a thread that sees the slot as used without taking
    // the lock also sees its level and enabled flag.
    s.used.store(true, std::memory_order_release);
    return id;
}

// Starts the system unless it is already running; the caller holds output_lock. It fails only when
// the file prefix cannot be built, and since initialized then stays false, the next call tries
// again.
bool init_locked()
{
    if (initialized.load(std::memory_order_acquire)) {
        return true;
    }
    pthread_once(&atfork_once, register_atfork);

    default_stderr_fd = read_stderr_fd();
    const char *redirect = getenv("DUVA_OUTPUT_REDIRECT");
    redirect_to_syslog = nullptr != redirect && 0 == strcasecmp(redirect, "syslog");
    const char *pri = getenv("DUVA_OUTPUT_SYSLOG_PRI");
    syslog_priority = 3;
    if (nullptr != pri) {
        if (0 == strcasecmp(pri, "info")) {
            syslog_priority = 6;
        } else if (0 == strcasecmp(pri, "warn")) {
            syslog_priority = 4;
        }
    }
    // A start that failed can leave this text and the default prefix behind, so each is freed
    // before it is set anew. After duva_output_finalize both are null and the free does nothing.
    free(syslog_ident);
    syslog_ident = copy_or_null(getenv("DUVA_OUTPUT_SYSLOG_IDENT"));

    DUVA_CONSTRUCT(&default_lds, duva_output_stream_t);
    if (redirect_to_syslog) {
        default_lds.lds_want_syslog = true;
        default_lds.lds_syslog_priority = syslog_priority;
        default_lds.lds_syslog_ident = syslog_ident;
    } else {
        default_lds.lds_want_stderr = true;
    }
    free(default_prefix);
    default_prefix = make_default_prefix();
    default_lds.lds_prefix = default_prefix;

    // Pointers are dropped here without a free, which relies on duva_output_finalize having closed
    // every used slot. Levels stored before the start are reset to 0 as well.
    for (Slot &s : slots) {
        s.used.store(false, std::memory_order_relaxed);
        s.enabled.store(false, std::memory_order_relaxed);
        s.verbose.store(0, std::memory_order_relaxed);
        s.prefix = s.suffix = s.file_suffix = nullptr;
        s.to_stdout = s.to_stderr = s.to_file = s.file_append = false;
        s.fd = -1;
        s.lines_lost = 0;
    }

    free(output_prefix);
    output_prefix = nullptr;
    if (duva_asprintf(&output_prefix, "duva-output-pid%d-", static_cast<int>(getpid())) < 0) {
        DUVA_DESTRUCT(&default_lds);
        return false;
    }
    free(output_dir);
    output_dir = copy_or_null(duva_util_tmpdir());

    initialized.store(true, std::memory_order_release);
    // All slots are unused now, so the search for the lowest id yields 0, the stream that
    // DUVA_ERROR_LOG prints on.
    default_stream = open_locked(&default_lds, -1);
    return true;
}

bool ensure_init()
{
    if (initialized.load(std::memory_order_acquire)) {
        return true;
    }
    // Two threads may both find the system stopped. The second waits here, and init_locked tests
    // the flag again, so the start runs once.
    LockGuard g;
    return init_locked();
}

// Opens the file the stream writes to: a descriptor of another stream with
// the same file suffix when one is open, otherwise its own file in the output
// directory. The name is predictable, so the open neither follows a planted
// symbolic link nor accepts anything but a regular file of our own. Returns
// false when the stream was closed because its file cannot be opened.
bool open_file_locked(int id)
{
    Slot &s = slots[id];
    for (int i = 0; i < kMaxStreams; ++i) {
        const Slot &o = slots[i];
        if (i != id && o.used.load(std::memory_order_relaxed) && o.to_file && o.fd >= 0 &&
            same_text(o.file_suffix, s.file_suffix)) {
            // Sharing the descriptor also shares the file offset, so lines of both streams follow
            // each other. A second open without append would truncate what the first stream had
            // written.
            s.fd = o.fd;
            return true;
        }
    }
    // Success without a descriptor: the stream stays open, and write_line_locked counts the line
    // as lost.
    if (nullptr == output_dir) {
        return true;
    }
    const char *suffix = nullptr != s.file_suffix ? s.file_suffix : "output.txt";
    // A suffix containing a slash could lead out of the output directory, so it is refused and the
    // stream gets closed below.
    bool usable = nullptr == strchr(suffix, '/') && strlen(output_dir) <= kMaxPath;
    int fd = -1;
    if (usable) {
        // With directory "/tmp", process 42 and no suffix this gives
        // "/tmp/duva-output-pid42-output.txt".
        std::string path = std::string(output_dir) + "/" + output_prefix + suffix;
        int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (s.file_append ? O_APPEND : 0);
        fd = open(path.c_str(), flags, 0644);
    }
    if (fd >= 0) {
        struct stat st;
        // The order matters: truncation comes last, after the type and owner checks, so a file
        // that fails them keeps its content. O_TRUNC in the open would have emptied it first.
        if (0 != fstat(fd, &st) || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            (!s.file_append && 0 != ftruncate(fd, 0))) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        // The stream is closed for good; its id may be handed out again.
        close_slot_locked(id);
        return false;
    }
    s.fd = fd;
    return true;
}

// Serves standard output, then standard error, then the file. A failed write to one of the first
// two ends the call, so the later sinks do not get that line. The caller holds output_lock.
void write_line_locked(int id, const char *line, size_t len)
{
    Slot &s = slots[id];
    if (s.to_stdout) {
        bool ok = write_all(STDOUT_FILENO, line, len);
        // The line itself bypassed stdio; this pushes out whatever the program had left in the
        // stdout buffer.
        fflush(stdout);
        if (!ok) {
            return;
        }
    }
    if (s.to_stderr) {
        int fd = default_stderr_fd >= 0 ? default_stderr_fd : STDERR_FILENO;
        bool ok = write_all(fd, line, len);
        fflush(stderr);
        if (!ok) {
            return;
        }
    }
    if (s.to_file) {
        // A failed open has already closed the slot and freed its texts, so nothing of it may be
        // used afterwards. The line is a separate string and is not affected.
        if (s.fd < 0 && !open_file_locked(id)) {
            return;
        }
        if (s.fd < 0) {
            // No output directory yet: the line is counted and reported once
            // a file can be written.
            ++s.lines_lost;
            return;
        }
        if (s.lines_lost > 0) {
            char warning[1024];
            int n = snprintf(warning, sizeof(warning),
                             "[WARNING: %d lines lost because the DUVa process session "
                             "directory did\n not exist when duva_output() was invoked]\n",
                             s.lines_lost);
            if (n > 0) {
                // snprintf returns the length it wanted, which can exceed the buffer; the cap
                // keeps the write inside it and leaves out the terminator.
                size_t wl = static_cast<size_t>(n) < sizeof(warning) ? static_cast<size_t>(n)
                                                                     : sizeof(warning) - 1;
                write_all(s.fd, warning, wl);
            }
            s.lines_lost = 0;
        }
        write_all(s.fd, line, len);
    }
}

// Prefix, message, suffix and exactly one newline. A trailing newline of the
// message is dropped so that the suffix stays on the message's line.
std::string build_line(const char *prefix, const char *msg, const char *suffix)
{
    size_t len = strlen(msg);
    // Only one newline is dropped. With prefix "[a] " and suffix " <", the message "hi\n" becomes
    // "[a] hi <" plus the final newline.
    if (len > 0 && '\n' == msg[len - 1]) {
        --len;
    }
    std::string line;
    line.reserve(len + 2 + (prefix ? strlen(prefix) : 0) + (suffix ? strlen(suffix) : 0));
    if (nullptr != prefix) {
        line += prefix;
    }
    line.append(msg, len);
    if (nullptr != suffix) {
        line += suffix;
    }
    line += '\n';
    return line;
}

// Common path of all printing calls. Formatting happens before the lock is taken, so a slow format
// does not hold up other threads; the price is that the stream must be checked twice.
void output_va(int id, const char *format, va_list ap)
{
    if (!valid_id(id) || !ensure_init()) {
        return;
    }
    const Slot &peek = slots[id];
    if (!peek.used.load(std::memory_order_acquire) ||
        !peek.enabled.load(std::memory_order_relaxed)) {
        return;
    }
    char *msg = nullptr;
    if (duva_vasprintf(&msg, format, ap) < 0) {
        return;
    }
    // The callers are noexcept, so an exception from building a string would end the process if it
    // left this function.
    try {
        LockGuard g;
        Slot &s = slots[id];
        // The stream may have been closed, disabled or reopened while the message was being
        // formatted. Its prefix and suffix may be read only under the lock.
        if (s.used.load(std::memory_order_relaxed) && s.enabled.load(std::memory_order_relaxed)) {
            std::string line = build_line(s.prefix, msg, s.suffix);
            write_line_locked(id, line.data(), line.size());
        }
    } catch (...) {
        // A line that cannot be built is dropped.
    }
    free(msg);
}

} // namespace

extern "C" {

bool duva_output_init(void) noexcept
{
    LockGuard g;
    return init_locked();
}

void duva_output_finalize(void) noexcept
{
    LockGuard g;
    if (!initialized.load(std::memory_order_acquire)) {
        return;
    }
    // Every stream still open is closed, so that no descriptor or copy
    // outlives the output system.
    for (int i = 0; i < kMaxStreams; ++i) {
        if (slots[i].used.load(std::memory_order_relaxed)) {
            close_slot_locked(i);
        }
    }
    free(default_prefix);
    default_prefix = nullptr;
    free(output_prefix);
    output_prefix = nullptr;
    free(output_dir);
    output_dir = nullptr;
    free(syslog_ident);
    syslog_ident = nullptr;
    default_stream = -1;
    // The text was freed above, so the description must not keep pointing at it.
    default_lds.lds_prefix = nullptr;
    DUVA_DESTRUCT(&default_lds);
    initialized.store(false, std::memory_order_release);
}

int duva_output_open(duva_output_stream_t *lds) noexcept
{
    LockGuard g;
    // Starting the system takes id 0 for the default stream, so the first open on a fresh system
    // returns 1.
    if (!init_locked()) {
        return DUVA_ERROR;
    }
    return open_locked(lds, -1);
}

int duva_output_reopen(int output_id, duva_output_stream_t *lds) noexcept
{
    if (!valid_id(output_id)) {
        return DUVA_ERR_BAD_PARAM;
    }
    LockGuard g;
    if (!init_locked()) {
        return DUVA_ERROR;
    }
    Slot &s = slots[output_id];
    // A disabled stream is reopened in place too; its copies go first.
    if (s.used.load(std::memory_order_relaxed)) {
        close_slot_locked(output_id);
    }
    // A given id skips the search, so an id that was unused can be opened this way too.
    return open_locked(lds, output_id);
}

void duva_output_close(int output_id) noexcept
{
    // Closing does not start a stopped system, unlike printing or opening.
    if (!valid_id(output_id) || !initialized.load(std::memory_order_acquire)) {
        return;
    }
    LockGuard g;
    Slot &s = slots[output_id];
    if (s.used.load(std::memory_order_relaxed) && s.enabled.load(std::memory_order_relaxed)) {
        close_slot_locked(output_id);
    }
}

bool duva_output_enable(int output_id, bool enable) noexcept
{
    if (!valid_id(output_id) || !ensure_init()) {
        return false;
    }
    // The exchange sets the flag and fetches the old one in a single step. On an unused id the
    // flag has no effect on printing, and the next open overwrites it.
    return slots[output_id].enabled.exchange(enable, std::memory_order_acq_rel);
}

void duva_output(int output_id, const char *format, ...) noexcept
{
    va_list ap;
    va_start(ap, format);
    output_va(output_id, format, ap);
    va_end(ap);
}

void duva_output_va(int output_id, const char *format, va_list ap) noexcept
{
    output_va(output_id, format, ap);
}

// The parentheses around the name keep the macro of the same name in output.h from expanding here.
void(duva_output_verbose)(int verbose_level, int output_id, const char *format, ...) noexcept
{
    if (!duva_output_check_verbosity(verbose_level, output_id)) {
        return;
    }
    va_list ap;
    va_start(ap, format);
    output_va(output_id, format, ap);
    va_end(ap);
}

void duva_output_verbose_va(int verbose_level, int output_id, const char *format,
                            va_list ap) noexcept
{
    if (duva_output_check_verbosity(verbose_level, output_id)) {
        output_va(output_id, format, ap);
    }
}

// Looks at the level alone, with no lock and no test for an open or enabled stream; output_va
// makes those tests. A slot at level 0 passes for 0 and fails for 1.
bool duva_output_check_verbosity(int verbose_level, int output_id) noexcept
{
    return valid_id(output_id) &&
           slots[output_id].verbose.load(std::memory_order_relaxed) >= verbose_level;
}

void duva_output_set_verbosity(int output_id, int level) noexcept
{
    if (valid_id(output_id)) {
        // Opening a stream at this id later replaces the level with the one in its description.
        slots[output_id].verbose.store(level, std::memory_order_relaxed);
    }
}

int duva_output_get_verbosity(int output_id) noexcept
{
    if (!valid_id(output_id) || !slots[output_id].used.load(std::memory_order_acquire)) {
        return -1;
    }
    return slots[output_id].verbose.load(std::memory_order_relaxed);
}

void duva_output_refresh_prefix(void) noexcept
{
    LockGuard g;
    default_stderr_fd = read_stderr_fd();
    free(default_prefix);
    // Open streams hold their own copies of the prefix, so the new text reaches streams opened
    // from the default description after this call. The descriptor read above applies from the
    // next line written.
    default_prefix = make_default_prefix();
    default_lds.lds_prefix = default_prefix;
}

void duva_output_file_location(const char *dir, const char *prefix, char **olddir,
                               char **oldprefix) noexcept
{
    LockGuard g;
    if (nullptr != olddir) {
        *olddir = copy_or_null(output_dir);
    }
    if (nullptr != oldprefix) {
        *oldprefix = copy_or_null(output_prefix);
    }
    // The old values were copied out above, before being freed here. A stream whose file is
    // already open keeps it; the new values count when a file is next opened, including for
    // streams that have been counting lost lines.
    if (nullptr != dir) {
        free(output_dir);
        output_dir = strdup(dir);
    }
    if (nullptr != prefix) {
        free(output_prefix);
        output_prefix = strdup(prefix);
    }
}

// Each row is a separate message, so lines from other threads may appear between the rows of one
// dump.
void duva_output_hexdump(int verbose_level, int output_id, const void *ptr, int buflen) noexcept
{
    if (!duva_output_check_verbosity(verbose_level, output_id)) {
        return;
    }
    const auto *bytes = static_cast<const unsigned char *>(ptr);
    duva_output(output_id, "dump data at %p %d bytes\n", ptr, buflen);
    if (buflen < 1 || nullptr == bytes) {
        return;
    }
    // A row needs at most 77 bytes: 8 offset digits and ": ", 16 times 3 for the hex, a blank, 16
    // characters, the newline and the terminator.
    char line[128];
    for (int off = 0; off < buflen; off += 16) {
        // Tested for each row, so lowering the level during a long dump stops it.
        if (!duva_output_check_verbosity(verbose_level, output_id)) {
            return;
        }
        size_t n = static_cast<size_t>(snprintf(line, sizeof(line), "%06x: ", off));
        for (int j = 0; j < 16; ++j) {
            if (off + j < buflen) {
                n += static_cast<size_t>(
                    snprintf(line + n, sizeof(line) - n, "%02x ", bytes[off + j]));
            } else {
                // Three blanks stand in for a missing byte so that the text column lines up. For
                // 20 bytes, the second row has 4 hex pairs and 12 such gaps.
                n += static_cast<size_t>(snprintf(line + n, sizeof(line) - n, "   "));
            }
        }
        line[n++] = ' ';
        for (int j = 0; j < 16 && off + j < buflen; ++j) {
            unsigned char c = bytes[off + j];
            line[n++] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
        }
        line[n++] = '\n';
        line[n] = '\0';
        // The row goes through "%s" because its text column may contain a percent sign, which must
        // not be read as a format.
        duva_output(output_id, "%s", line);
    }
}

} // extern "C"
