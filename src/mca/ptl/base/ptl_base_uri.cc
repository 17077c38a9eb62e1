/*
 * Server-address variables, contact texts and the rendezvous-file reader.
 */
#include "duva_attributes.h"
#include "mca/ptl/base/ptl_base_uri.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <event2/event.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mca/bfrops/base/base.h"
#include "mca/psec/native/psec_native_sockowner.h"
#include "mca/psec/psec.h"
#include "mca/ptl/base/base.h"
#include "mca/ptl/base/ptl_base_request.h"
#include "threads/threads.h"
#include "util/output.h"

namespace
{

// One row per environment variable that can carry a server address. The version numbers and the
// module are fixed by the variable's name, not read from its value.
struct ServerVar {
    const char *name;
    const char *module; // NULL: the highest-priority module
    uint8_t major;
    uint8_t minor;
    const char *debug;
};

// Row order is search order. duva_ptl_base_check_server_uris and
// duva_ptl_base_server_contact_tried both stop at the first variable that is set, so moving a row
// changes which server wins when several are set.
constexpr ServerVar kServerVars[] = {
    {"DUVA_SERVER_URI41", nullptr, 4, 1, "V41 SERVER DETECTED"},
    {"DUVA_SERVER_URI4", "v4", 4, 0, "V4.0 SERVER DETECTED"},
    {"DUVA_SERVER_URI3", "v3", 3, 0, "V3 SERVER DETECTED"},
    {"DUVA_SERVER_URI21", "v21", 2, 1, "V21 SERVER DETECTED"},
    {"DUVA_SERVER_URI2", "v20", 2, 0, "V20 SERVER DETECTED"},
};

constexpr size_t kMaxLines = 5;
// Longest line without its newline, which is why kMaxFile adds one for each line.
constexpr size_t kMaxLine = 1023;
// More than five lines of the longest length never need reading.
constexpr size_t kMaxFile = kMaxLines * (kMaxLine + 1);
constexpr int kEmptyReadTries = 3;
constexpr int kShortWaitMs = 10;

// Parses a whole decimal text into T; false for anything else.
template <typename T> bool whole_decimal(std::string_view text, T *out)
{
    if (text.empty()) {
        return false;
    }
    const char *end = text.data() + text.size();
    // Success needs both no error and the end pointer at the end of the text. "12x" stops at the x
    // and fails, although *out already holds 12, so callers must not use *out after false.
    // from_chars also rejects leading blanks, a plus sign and values too large for T.
    auto [ptr, ec] = std::from_chars(text.data(), end, *out);
    return std::errc() == ec && end == ptr;
}

// Runs on the progress thread and wakes the thread blocked in wait_on_progress_timer.
void timeout(int, short, void *arg)
{
    duva::ptl::Wait::of(arg)->complete(DUVA_SUCCESS);
}

// Blocks the calling thread until a one-shot timer on the progress thread
// fires. The progress thread must be running and must not be the caller.
void wait_on_progress_timer(int ms)
{
    // The Wait and the event both live in this stack frame, and the callback gets a pointer to the
    // Wait, so the function must not return before the callback is done with it.
    duva::ptl::Wait w;
    duva_event_t ev;
    duva_event_assign(&ev, duva_globals.evbase, -1, 0, timeout, &w);
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 us, 10 gives 0
    // s and 10000 us.
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    event_add(&ev, &tv);
    (void) w.wait();
    // Returns once the callback has finished with the Wait.
    event_del(&ev);
}

// absent means the file may still appear, so a caller can wait and try again. refused is final.
enum class Opened { ok, absent, refused };

// Opens the file without following a link and without blocking on a FIFO,
// and accepts only a regular file.
Opened open_regular(const char *filename, int *fd, struct stat *st)
{
    *fd = open(filename, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (0 > *fd) {
        // Any failure but a missing file is refused. A link as the last path component fails with
        // ELOOP because of O_NOFOLLOW and so lands here too.
        return ENOENT == errno ? Opened::absent : Opened::refused;
    }
    // Checks the open descriptor and not the path, so the type and owner in st belong to the very
    // file that is read later, even if the name is replaced meanwhile.
    if (0 != fstat(*fd, st) || !S_ISREG(st->st_mode)) {
        duva_output_verbose(2, duva_ptl_base_output,
                            "ptl: rendezvous file %s is not a regular file", filename);
        close(*fd);
        *fd = -1;
        return Opened::refused;
    }
    return Opened::ok;
}

// Collects text until end of file, a read error or kMaxFile bytes. An error looks the same as a
// short file; the caller notices when the first line is missing. The last read may carry the text
// a little past kMaxFile.
std::string read_some(int fd)
{
    std::string text;
    char buf[1024];
    while (text.size() < kMaxFile) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (0 > n && EINTR == errno) {
            continue;
        }
        if (0 >= n) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

} // namespace

// Splits the text into at most kMaxLines lines and drops the rest. "a\nb\n" gives "a" and "b",
// with no empty line for the final newline. After false, lines may hold a partial result.
bool duva_ptl_base_split_rendezvous(std::string_view text, std::vector<std::string> *lines)
{
    lines->clear();
    // Lines are later passed on as C strings, which an embedded NUL would cut short without
    // notice.
    if (std::string_view::npos != text.find('\0')) {
        return false;
    }
    while (!text.empty() && lines->size() < kMaxLines) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        if (kMaxLine < line.size()) {
            return false;
        }
        lines->emplace_back(line);
        // Without a newline the rest of the text was the last line, so everything is removed and
        // the loop ends.
        text.remove_prefix(std::string_view::npos == nl ? text.size() : nl + 1);
    }
    return !lines->empty() && !lines->front().empty();
}

// Expects "uid:gid", for example "1000:100". The gid must be a valid number but is then discarded.
// "1000:100:5" fails because "100:5" is not a whole number.
bool duva_ptl_base_parse_owner_line(std::string_view line, uid_t *uid)
{
    const size_t colon = line.find(':');
    gid_t gid;
    return std::string_view::npos != colon && whole_decimal(line.substr(0, colon), uid) &&
           whole_decimal(line.substr(colon + 1), &gid);
}

bool duva_ptl_base_parse_pid_line(std::string_view line, pid_t *pid)
{
    // pid_t is signed, so the parser accepts "-5"; the second test rejects that and zero.
    return whole_decimal(line, pid) && 0 < *pid;
}

// Works in three steps: open the file, read it until it has a usable first line, then decide
// whether its owner may name the declared uid. lines and declared are meant for use only after ok.
DuvaRndzRead duva_ptl_base_read_rendezvous(const char *filename, bool wait,
                                           std::vector<std::string> *lines, uid_t *declared)
{
    int fd = -1;
    struct stat st;
    // wait_to_connect is in seconds. Zero or less falls back to the short wait.
    const int wait_ms =
        (0 < duva_ptl_base.wait_to_connect) ? duva_ptl_base.wait_to_connect * 1000 : kShortWaitMs;
    for (int waits = 0;;) {
        const Opened o = open_regular(filename, &fd, &st);
        if (Opened::ok == o) {
            break;
        }
        if (Opened::refused == o) {
            return DuvaRndzRead::refused;
        }
        // max_retries 0 and 1 both allow exactly one wait.
        if (!wait || (0 < waits && waits >= duva_ptl_base.max_retries)) {
            return DuvaRndzRead::absent;
        }
        duva_output_verbose(2, duva_ptl_base_output, "WAITING FOR CONNECTION FILE %s", filename);
        wait_on_progress_timer(wait_ms);
        ++waits;
    }

    // A file just created may not hold its first line yet.
    for (int tries = 1;; ++tries) {
        // Each attempt reads from a freshly opened descriptor, so it starts at the beginning and
        // follows a file that was replaced. st is refreshed by the same open and stays in step
        // with the text.
        const bool ok = duva_ptl_base_split_rendezvous(read_some(fd), lines);
        close(fd);
        fd = -1;
        if (ok) {
            break;
        }
        if (!wait) {
            return DuvaRndzRead::absent;
        }
        wait_on_progress_timer(kShortWaitMs);
        // After the third failed read and its wait, one more open just tells a file that is still
        // there but unusable from one that has gone.
        if (kEmptyReadTries <= tries) {
            if (Opened::ok == open_regular(filename, &fd, &st)) {
                close(fd);
                return DuvaRndzRead::unreadable;
            }
            return DuvaRndzRead::absent;
        }
        if (Opened::ok != open_regular(filename, &fd, &st)) {
            return DuvaRndzRead::absent;
        }
    }

    // Whose server this file may name.
    *declared = st.st_uid;
    // The fourth line is optional. Without it the server is taken to run as the owner of the file.
    if (3 < lines->size() && !duva_ptl_base_parse_owner_line((*lines)[3], declared)) {
        duva_output_verbose(2, duva_ptl_base_output,
                            "ptl: rendezvous file %s has a malformed owner line", filename);
        return DuvaRndzRead::refused;
    }
    // A file owned by root or by the caller may name any uid; anyone else may name only
    // themselves. For a caller with uid 1000, a file owned by 2000 passes when it declares 2000
    // and is refused when it declares 3000.
    if (0 != st.st_uid && geteuid() != st.st_uid && *declared != st.st_uid) {
        duva_output_verbose(2, duva_ptl_base_output,
                            "ptl: refusing rendezvous file %s owned by uid %u", filename,
                            static_cast<unsigned>(st.st_uid));
        return DuvaRndzRead::refused;
    }
    return DuvaRndzRead::ok;
}

// Needs at least one line, which an ok from duva_ptl_base_read_rendezvous guarantees. Nothing is
// added to the list unless DUVA_SUCCESS is returned.
duva_status_t duva_ptl_base_append_connection(const std::vector<std::string> &lines, uid_t declared,
                                              duva_list_t *connections)
{
    char *nspace = nullptr;
    char *suri = nullptr;
    duva_rank_t rank;
    duva_status_t rc = duva_ptl_base_parse_uri(lines[0].c_str(), &nspace, &rank, &suri);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_connection_t *conn = DUVA_NEW(duva_connection_t);
    if (nullptr == conn) {
        free(nspace);
        free(suri);
        return DUVA_ERR_NOMEM;
    }
    // The connection takes over both strings, so they are not freed here after this point.
    conn->nspace = nspace;
    conn->rank = rank;
    conn->uri = suri;
    conn->server_uid = declared;
    if (1 < lines.size()) {
        conn->version = strdup(lines[1].c_str());
    }
    duva_list_append(connections, &conn->super);
    return DUVA_SUCCESS;
}

extern "C" {

// Reads up to three numbers, with an optional leading v: "v4.1.2" sets major 4, minor 1 and
// release 2, while "4.1" leaves release as it was. A null version counts as 2.0.
void duva_ptl_base_set_peer_version(duva_peer_t *peer, const char *version) noexcept
{
    if (nullptr == version) {
        peer->proc_type.major = 2;
        peer->proc_type.minor = 0;
        return;
    }
    const char *p = ('v' == *version) ? version + 1 : version;
    uint8_t *bytes[] = {&peer->proc_type.major, &peer->proc_type.minor, &peer->proc_type.release};
    for (uint8_t *b : bytes) {
        char *end;
        *b = static_cast<uint8_t>(strtoul(p, &end, 10));
        // The next number starts one character after this one; a text that
        // ends here leaves the remaining bytes alone.
        if ('\0' == *end) {
            break;
        }
        p = end + 1;
    }
}

// Marks the peer as a server and sets its version and its bfrops module from the variable evar. A
// name that is not in kServerVars leaves the peer untouched.
duva_status_t duva_ptl_base_set_peer(duva_peer_t *peer, const char *evar) noexcept
{
    const char *vrs = getenv("DUVA_VERSION");
    const ServerVar *var = nullptr;
    for (const ServerVar &v : kServerVars) {
        if (0 == strcmp(evar, v.name)) {
            var = &v;
            break;
        }
    }
    if (nullptr == var) {
        return DUVA_ERR_UNREACH;
    }
    peer->proc_type.type |= DUVA_PROC_SERVER;
    // DUVA_VERSION overrides the version numbers of the table row, but the module below still
    // comes from the row.
    if (nullptr != vrs) {
        duva_ptl_base_set_peer_version(peer, vrs);
    } else {
        peer->proc_type.major = var->major;
        peer->proc_type.minor = var->minor;
    }
    duva_output_verbose(2, duva_ptl_base_output, "%s", var->debug);
    duva_bfrops_module_t *mod = duva_bfrops_base_assign_module(var->module);
    duva_globals.mypeer->nptr->bfrops = mod;
    if (nullptr == mod) {
        return DUVA_ERR_INIT;
    }
    // This process and the peer must share one module to understand each other's packed data; a
    // peer without an nptr yet has nowhere to store it.
    if (nullptr != peer->nptr) {
        peer->nptr->bfrops = mod;
    }
    duva_globals.mypeer->protocol = DUVA_PROTOCOL_V2;
    return DUVA_SUCCESS;
}

// On a match *uri points into the environment, so the caller must not free it. It is set even if
// duva_ptl_base_set_peer then fails.
duva_status_t duva_ptl_base_check_server_uris(duva_peer_t *peer, const char **uri) noexcept
{
    for (const ServerVar &v : kServerVars) {
        const char *value = getenv(v.name);
        if (nullptr != value) {
            *uri = value;
            return duva_ptl_base_set_peer(peer, v.name);
        }
    }
    return DUVA_ERR_UNREACH;
}

// Builds a text for error messages, looking at the attribute first, then the variables, then the
// system server's file. The caller frees the result, which is null when memory runs out.
char *duva_ptl_base_server_contact_tried(const duva_info_t info[], size_t ninfo) noexcept
try {
    std::string tried;
    for (size_t n = 0; nullptr != info && n < ninfo && tried.empty(); ++n) {
        if (0 == strncmp(info[n].key, DUVA_SERVER_URI, DUVA_MAX_KEYLEN)) {
            tried = std::string("the server named by the attribute ") + DUVA_SERVER_URI +
                    ((DUVA_STRING == info[n].value.type && nullptr != info[n].value.data.string)
                         ? std::string(" (") + info[n].value.data.string + ")"
                         : std::string(" (not a text)"));
        }
    }
    for (const ServerVar &v : kServerVars) {
        const char *value = getenv(v.name);
        if (tried.empty() && nullptr != value) {
            tried = std::string("the server named by ") + v.name + "=" + value;
        }
    }
    if (tried.empty()) {
        std::string names;
        for (const ServerVar &v : kServerVars) {
            names += (names.empty() ? "" : ", ") + std::string(v.name);
        }
        tried = "no server address variable is set (" + names + "); ";
        tried += (nullptr == duva_ptl_base.system_tmpdir)
                     ? std::string("no system temporary directory for a system server's file")
                     : std::string("the system server's file ") + duva_ptl_base.system_tmpdir +
                           "/duva.sys." +
                           (nullptr != duva_globals.hostname ? duva_globals.hostname : "");
    }
    return strdup(tried.c_str());
} catch (...) {
    return nullptr;
}

// Splits "nspace.rank;uri". With "job.a.3;x" the last dot before the semicolon is at 5, giving
// nspace "job.a", rank 3 and uri "x". uri must not be null; suri may be, when the caller needs
// just the name and rank. On success the caller owns the strings.
duva_status_t duva_ptl_base_parse_uri(const char *uri, char **nspace, duva_rank_t *rank,
                                      char **suri) noexcept
{
    *nspace = nullptr;
    if (nullptr != suri) {
        *suri = nullptr;
    }
    const std::string_view text(uri);
    const size_t semi = text.find(';');
    const std::string_view id = text.substr(0, semi);
    const size_t dot = id.rfind('.');
    // The test for a missing semicolon must come first, since the later ones compute with semi +
    // 1. Exactly one semicolon is allowed, and neither the namespace nor the part after the
    // semicolon may be empty.
    if (std::string_view::npos == semi || std::string_view::npos != text.find(';', semi + 1) ||
        semi + 1 == text.size() || std::string_view::npos == dot || 0 == dot ||
        DUVA_MAX_NSLEN < dot || !whole_decimal(id.substr(dot + 1), rank)) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_NOT_SUPPORTED;
    }
    *nspace = strndup(uri, dot);
    if (nullptr != suri) {
        *suri = strdup(uri + semi + 1);
    }
    // Either copy may have failed, so both are released and reset; free accepts the null one.
    if (nullptr == *nspace || (nullptr != suri && nullptr == *suri)) {
        free(*nspace);
        *nspace = nullptr;
        if (nullptr != suri) {
            free(*suri);
            *suri = nullptr;
        }
        return DUVA_ERR_NOMEM;
    }
    return DUVA_SUCCESS;
}

// Waits for the file if needed, so it must not run on the progress thread. An allocation failure
// in the string or vector code is turned into a status, because no exception may leave a noexcept
// function.
duva_status_t duva_ptl_base_parse_uri_file(const char *filename, duva_list_t *connections) noexcept
try {
    std::vector<std::string> lines;
    uid_t declared;
    switch (duva_ptl_base_read_rendezvous(filename, true, &lines, &declared)) {
    case DuvaRndzRead::ok:
        return duva_ptl_base_append_connection(lines, declared, connections);
    case DuvaRndzRead::unreadable:
        DUVA_ERROR_LOG(DUVA_ERR_FILE_READ_FAILURE);
        return DUVA_ERR_UNREACH;
    // absent and refused look alike to the caller, and unlike unreadable they are not logged here.
    default:
        return DUVA_ERR_UNREACH;
    }
} catch (const std::bad_alloc &) {
    return DUVA_ERR_NOMEM;
}

// Compares the uid that runs the server on the peer's socket with the expected one, so peer->sd
// must already be connected. An owner that cannot be determined counts as a mismatch.
duva_status_t duva_ptl_base_check_server_owner(duva_peer_t *peer, uid_t uid) noexcept
{
    uid_t owner;
    const duva_status_t rc = duva_psec_native_peer_owner(peer->sd, &owner);
    if (DUVA_SUCCESS != rc) {
        duva_output_verbose(2, duva_ptl_base_output,
                            "ptl: cannot tell who runs the server on socket %d: %s", peer->sd,
                            DUVa_Error_string(rc));
        return DUVA_ERR_UNREACH;
    }
    if (owner != uid) {
        duva_output_verbose(2, duva_ptl_base_output,
                            "ptl: server runs as uid %u, its rendezvous file names uid %u",
                            static_cast<unsigned>(owner), static_cast<unsigned>(uid));
        return DUVA_ERR_UNREACH;
    }
    return DUVA_SUCCESS;
}

} // extern "C"
