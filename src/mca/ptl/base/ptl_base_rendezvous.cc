/*
 * Writing and removing rendezvous files, and whose they are.
 *
 * Several servers of one node can be told to write the same file: two
 * system servers, or two servers sharing a session directory. The one that
 * wrote last holds the name, and tools find that one. A server that writes
 * over the file of another server that still runs says so and keeps what
 * the file held. When it ends it removes only the files that still hold its
 * own contact, and writes back the other server's if that one still runs:
 * a file another server has written since is left to that server (and the
 * ending server says so), so that neither leaves the other unreachable.
 * A temporary directory it created goes with everything in it but the
 * files of other servers that still run.
 *
 * Threading: the listener's set-up (the caller's thread of the start-up)
 * and the transport's close. The record of what was written over has a
 * lock of its own.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_uri.h"
#include "util/os_dirpath.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

// What a rendezvous file holds, as read without waiting.
struct Holder {
    bool exists = false;            // the name is taken, by whatever
    bool read = false;              // a trusted file whose lines were read
    std::vector<std::string> lines; // when read
    pid_t pid = 0;                  // its server's process, 0 when not named
};

Holder holder_of(const char *filename)
{
    Holder h;
    struct stat st;
    h.exists = 0 == lstat(filename, &st);
    if (!h.exists) {
        return h;
    }
    uid_t declared;
    h.read =
        DuvaRndzRead::ok == duva_ptl_base_read_rendezvous(filename, false, &h.lines, &declared);
    if (h.read && 2 < h.lines.size() && !duva_ptl_base_parse_pid_line(h.lines[2], &h.pid)) {
        h.pid = 0;
    }
    return h;
}

// Whether another process of that id runs (one of another user too).
bool runs_elsewhere(pid_t pid)
{
    return 0 < pid && getpid() != pid && (0 == kill(pid, 0) || EPERM == errno);
}

std::string pid_text(pid_t pid)
{
    return (0 < pid) ? std::to_string(pid) : std::string("unknown");
}

// The files this process wrote over while their server still ran: the
// lines each held, by file name.
std::mutex displaced_mu;
std::map<std::string, Holder> &displaced()
{
    static std::map<std::string, Holder> files;
    return files;
}

// Opens filename for writing from its start: created when missing (with
// create), never through a symbolic link, and only a regular file. -1 on
// failure.
int open_for_writing(const char *filename, bool create)
{
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
    // O_NONBLOCK keeps a planted FIFO from stalling the open.
    const int fd = open(filename, flags, 0640);
    struct stat st;
    if (0 > fd || 0 != fstat(fd, &st) || !S_ISREG(st.st_mode) || 0 != ftruncate(fd, 0)) {
        if (0 <= fd) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// Writes text, sets the mode 0640 and closes fd; false on any failure.
bool write_and_close(int fd, const std::string &text)
{
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (0 > w && EINTR == errno) {
            continue;
        }
        ok = 0 < w;
        done += ok ? static_cast<size_t>(w) : 0;
    }
    ok = ok && 0 == fchmod(fd, 0640);
    return (0 == close(fd)) && ok;
}

// Creates the missing directory of filename (0755), setting *created_dir.
bool make_directory_of(const char *filename, bool *created_dir)
{
    std::string dir(filename);
    const size_t slash = dir.rfind('/');
    if (std::string::npos == slash || 0 == slash) {
        return true;
    }
    dir.resize(slash);
    // Only a missing directory is created, and only then marked as created:
    // the close removes a created directory, so an existing one (a user's,
    // or a shared one) is left alone, its mode included.
    if (DUVA_ERR_NOT_FOUND != duva_os_dirpath_access(dir.c_str(), 0755)) {
        return true;
    }
    if (DUVA_SUCCESS != duva_os_dirpath_create(dir.c_str(), 0755)) {
        duva_output(0, "System tmpdir %s could not be created\n", dir.c_str());
        return false;
    }
    *created_dir = true;
    return true;
}

// Notes the file of another server that still runs before this process
// writes over it, and says so.
void note_displaced(const char *filename, const char *uri)
{
    Holder h = holder_of(filename);
    if (!h.read || h.lines[0] == uri || !runs_elsewhere(h.pid)) {
        return;
    }
    duva_show_help("help-ptl-base.txt", "rendezvous-taken", 0, filename, pid_text(h.pid).c_str());
    std::lock_guard<std::mutex> g(displaced_mu);
    displaced()[filename] = std::move(h);
}

// Writes back the lines of the server this process wrote over, as that
// server wrote them (ending in an empty line). False when it could not.
bool restore(const char *filename, const Holder &was)
{
    const int fd = open_for_writing(filename, false);
    if (0 > fd) {
        return false;
    }
    std::string text;
    for (const std::string &line : was.lines) {
        text += line + "\n";
    }
    return write_and_close(fd, text + "\n");
}

// The contact a temporary directory's removal keeps files of others by.
struct Removal {
    const char *uri;
};

// An entry of a directory this process created may go unless it is the
// rendezvous file of another server that still runs. This server's own
// files, those of servers that have ended and anything that names no
// running server go, so that they do not keep the directory.
bool removable(void *context, const char *, const char *, const char *path, const struct stat &st)
{
    if (!S_ISREG(st.st_mode)) {
        return true;
    }
    const Holder h = holder_of(path);
    if (!h.read || h.lines[0] == static_cast<Removal *>(context)->uri || !runs_elsewhere(h.pid)) {
        return true;
    }
    duva_show_help("help-ptl-base.txt", "rendezvous-left", 0, path, pid_text(h.pid).c_str());
    return false;
}

} // namespace

extern "C" {

duva_status_t duva_ptl_base_write_rendezvous_file(const char *filename, const char *uri,
                                                  bool *created_dir) noexcept
{
    if (!make_directory_of(filename, created_dir)) {
        DUVA_ERROR_LOG(DUVA_ERR_FILE_OPEN_FAILURE);
        return DUVA_ERR_FILE_OPEN_FAILURE;
    }
    note_displaced(filename, uri);
    // The directory may be shared with other users: never follow a link
    // planted under the file's name, and never write into anything but a
    // regular file.
    const int fd = open_for_writing(filename, true);
    if (0 > fd) {
        duva_output(0, "Impossible to open the file %s in write mode\n", filename);
        DUVA_ERROR_LOG(DUVA_ERR_FILE_OPEN_FAILURE);
        return DUVA_ERR_FILE_OPEN_FAILURE;
    }
    const time_t now = time(nullptr);
    char when[64] = "\n";
    ctime_r(&now, when);
    // The time text ends in a newline of its own, so the file ends with an
    // empty line, as readers expect.
    const std::string text = std::string(uri) + "\n" + DUVA_PTL_FILE_VERSION + "\n" +
                             std::to_string(static_cast<unsigned long>(getpid())) + "\n" +
                             std::to_string(static_cast<unsigned long>(geteuid())) + ":" +
                             std::to_string(static_cast<unsigned long>(getegid())) + "\n" + when +
                             "\n";
    if (!write_and_close(fd, text)) {
        DUVA_ERROR_LOG(DUVA_ERR_FILE_OPEN_FAILURE);
        return DUVA_ERR_FILE_OPEN_FAILURE;
    }
    return DUVA_SUCCESS;
}

void duva_ptl_base_remove_rendezvous_file(const char *filename, const char *uri) noexcept
{
    if (nullptr == filename) {
        return;
    }
    Holder was;
    {
        std::lock_guard<std::mutex> g(displaced_mu);
        auto it = displaced().find(filename);
        if (displaced().end() != it) {
            was = std::move(it->second);
            displaced().erase(it);
        }
    }
    const Holder now = holder_of(filename);
    if (!now.exists) {
        return;
    }
    if (nullptr == uri || !now.read || now.lines[0] != uri) {
        // Another server wrote its own contact here since: the file is its.
        duva_show_help("help-ptl-base.txt", "rendezvous-left", 0, filename,
                       pid_text(now.pid).c_str());
        return;
    }
    if (was.read && runs_elsewhere(was.pid) && restore(filename, was)) {
        duva_output_verbose(2, duva_ptl_base_output,
                            "ptl: rendezvous file %s holds the contact of process %s again",
                            filename, pid_text(was.pid).c_str());
        return;
    }
    if (0 != unlink(filename)) {
        duva_output_verbose(2, duva_ptl_base_output, "Remove of %s failed: %s", filename,
                            strerror(errno));
    }
}

void duva_ptl_base_destroy_tmpdir(const char *dir, const char *uri) noexcept
{
    if (nullptr == dir) {
        return;
    }
    Removal keep{nullptr == uri ? "" : uri};
    duva::DirpathRemoval how;
    how.filter = removable;
    how.context = &keep;
    (void) duva::dirpath_remove(dir, how);
}

} // extern "C"
