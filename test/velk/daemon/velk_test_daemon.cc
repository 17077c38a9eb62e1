/*
 * One process of a small runtime: a daemon, or the master (rank 0), running
 * the library as a server and the runtime's core with its error manager,
 * error propagation and reliable broadcast. Tests start several and talk
 * to each through its standard input; it reports on standard output, one
 * line per happening (standard error joins it in the tests):
 *   READY                 the core and the components are up
 *   ALL-READY             (master) every daemon reported in
 *   EVPROC <ns> <rank>    one "duva.evproc" entry of a local event seen by
 *                         a handler registered with the library
 *   RBCAST origin=<r> id=<n> len=<n> ok=<0|1> new=<0|1>
 *                         the test broadcast callback ran
 *   UPDATE <ns> <rank> <state>   (master) a process-state update came in
 * Commands (one a line): "rbcast <bytes>", "badtype <type>", "quit". End
 * of input quits too.
 *
 * Arguments: --job NS --size N --rank R --listen-fd FD --ports P0,P1,...
 *            --tmpdir DIR [--ft] [--deadline SECONDS]
 */
#include <errno.h>
#include <fcntl.h>
#include <set>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <duva_data.h>
#include <duva_events.h>
#include <duva_server.h>

#include "velk/core/event.h"
#include "velk/core/grpcomm.h"
#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/core/runtime.h"
#include "velk/core/text.h"
#include "velk/mca/errmgr/base/errmgr_base.h"
#include "velk/mca/grpcomm/base/grpcomm_base.h"
#include "velk/mca/propagate/base/propagate_base.h"

namespace
{

// Builds the line with its newline and hands it to one write on the descriptor. Nothing waits in a
// stdio buffer, so a process killed by SIGKILL has still delivered what it said before.
void say(const std::string &line)
{
    std::string l = line + "\n";
    ssize_t rc = write(STDOUT_FILENO, l.data(), l.size());
    (void) rc;
}

// Stays -1 until main registers test_rbcast_cb, and also when the grpcomm module offers no
// register_cb.
int test_cb_type = -1;
// Bad-type broadcasts use up ids as well: "rbcast", "badtype", "rbcast" go out as ids 1, 2 and 3.
uint32_t next_id = 1;
// Keyed by origin and id together, because every process numbers its own broadcasts from 1.
std::set<std::pair<uint32_t, uint32_t>> seen_broadcasts;
uint32_t ready_daemons = 0;
// Holds the tail of a command whose newline has not arrived yet, carried from one stdin_cb call to
// the next.
std::string input;

// The test broadcast: origin rank, id, then a body of a known pattern.
char pattern(size_t i)
{
    // Sender and receiver both compute this, so a body can be checked without a copy of the
    // original. Index 0 gives 'a', 1 gives 'h' (7) and 13 gives 'o' (91 + 1 = 92, 92 % 26 = 14).
    // The i / 13 term stretches the repeat from 26 bytes to 338.
    return static_cast<char>('a' + (i * 7 + i / 13) % 26);
}

// Unpacks in the order broadcast() packs: type, origin, id, body. Returns 1 only for a pair of
// origin and id not met before; a repeat or an unreadable buffer gives 0.
int test_rbcast_cb(duva_data_buffer_t *buffer)
{
    int type = 0;
    uint32_t origin = 0, id = 0;
    duva_byte_object_t body = {nullptr, 0};
    int32_t n = 1;
    duva_status_t rc = DUVa_Data_unpack(nullptr, buffer, &type, &n, DUVA_INT);
    // The count is passed by pointer, so it is set back to 1 before each unpack rather than
    // trusted to have kept its value.
    n = 1;
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_unpack(nullptr, buffer, &origin, &n, DUVA_UINT32);
    }
    n = 1;
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_unpack(nullptr, buffer, &id, &n, DUVA_UINT32);
    }
    n = 1;
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_unpack(nullptr, buffer, &body, &n, DUVA_BYTE_OBJECT);
    }
    if (DUVA_SUCCESS != rc) {
        say("RBCAST unreadable");
        return 0;
    }
    // An empty body leaves this true, since there is no byte to compare.
    bool ok = true;
    for (size_t i = 0; i < body.size; ++i) {
        ok = ok && body.bytes[i] == pattern(i);
    }
    // insert reports false for a pair already in the set. That covers a second arrival and also
    // the origin's own broadcast, which broadcast() enters before sending.
    bool fresh = seen_broadcasts.insert({origin, id}).second;
    say("RBCAST origin=" + std::to_string(origin) + " id=" + std::to_string(id) + " len=" +
        std::to_string(body.size) + " ok=" + (ok ? "1" : "0") + " new=" + (fresh ? "1" : "0"));
    // The unpacked body is heap memory that belongs to this function; its size and bytes are used
    // above, before it goes.
    free(body.bytes);
    return fresh ? 1 : 0;
}

// Sends size bytes of the pattern to the whole daemon job under the given callback type. The type
// is not checked here, which is what lets "badtype" send one that nobody registered.
void broadcast(int type, size_t size)
{
    duva_data_buffer_t *buf = velk_buffer_new();
    uint32_t origin = velk_process_info.my_name.rank;
    uint32_t id = next_id++;
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = pattern(i);
    }
    // Only points into bytes, so that string has to live until the body is packed.
    duva_byte_object_t body = {bytes.data(), bytes.size()};
    DUVa_Data_pack(nullptr, buf, &type, 1, DUVA_INT);
    DUVa_Data_pack(nullptr, buf, &origin, 1, DUVA_UINT32);
    DUVa_Data_pack(nullptr, buf, &id, 1, DUVA_UINT32);
    DUVa_Data_pack(nullptr, buf, &body, 1, DUVA_BYTE_OBJECT);
    // Entered before the send, so if the callback also runs in this process it prints new=0 and
    // returns 0.
    seen_broadcasts.insert({origin, id});
    velk_grpcomm_signature_t *sig = VELK_NEW(velk_grpcomm_signature_t);
    sig->signature = static_cast<velk_process_name_t *>(calloc(1, sizeof(velk_process_name_t)));
    sig->sz = 1;
    sig->signature[0] = velk_process_info.my_name;
    // One signature entry with a wildcard rank names every process of this daemon's job.
    sig->signature[0].rank = VELK_VPID_WILDCARD;
    int rc = velk_grpcomm_API_rbcast(sig, 1, buf);
    VELK_RELEASE(sig);
    velk_buffer_free(buf);
    say("SENT id=" + std::to_string(id) + " rc=" + std::to_string(rc));
}

// The flag is set before the loop is told to stop, so whatever still runs while it winds down can
// see that the end is intended.
void quit()
{
    velk_finalizing = true;
    velk_quit();
}

void command(const std::string &line)
{
    // The word count is tested before any word is read, so words[0] and words[1] are touched only
    // when they exist.
    char **words = velk_argv_split(line.c_str(), ' ');
    int n = velk_argv_count(words);
    if (2 == n && 0 == strcmp(words[0], "rbcast")) {
        broadcast(test_cb_type, strtoul(words[1], nullptr, 10));
    } else if (2 == n && 0 == strcmp(words[0], "badtype")) {
        broadcast(atoi(words[1]), 16);
    } else if (1 == n && 0 == strcmp(words[0], "quit")) {
        quit();
    }
    velk_argv_free(words);
}

// Takes at most 512 bytes a call; the event is persistent, so further input brings another call.
void stdin_cb(int fd, short, void *)
{
    char buf[512];
    ssize_t n = read(fd, buf, sizeof(buf));
    // These errors mean nothing to read just now, not end of input. A result of 0 or another error
    // quits.
    if (n < 0 && (EAGAIN == errno || EINTR == errno)) {
        return;
    }
    if (n <= 0) {
        quit();
        return;
    }
    input.append(buf, static_cast<size_t>(n));
    size_t nl;
    // One read may bring several commands, such as "badtype 9" and "rbcast 10" together, so this
    // runs until no full line is left.
    while (std::string::npos != (nl = input.find('\n'))) {
        std::string line = input.substr(0, nl);
        input.erase(0, nl + 1);
        command(line);
    }
}

void evproc_handler(size_t, duva_status_t, const duva_proc_t *, duva_info_t info[], size_t ninfo,
                    duva_info_t *, size_t, duva_event_notification_cbfunc_fn_t cbfunc, void *cbdata)
{
    for (size_t i = 0; i < ninfo; ++i) {
        // Key and type are both checked before data.proc is used, because the value is a union.
        if (0 == strcmp(info[i].key, DUVA_EVENT_AFFECTED_PROC) && DUVA_PROC == info[i].value.type) {
            say(std::string("EVPROC ") + info[i].value.data.proc->nspace + " " +
                std::to_string(info[i].value.data.proc->rank));
        }
    }
    // Tells the library that this handler is done with the event; cbdata has to go back unchanged.
    if (nullptr != cbfunc) {
        cbfunc(DUVA_SUCCESS, nullptr, 0, nullptr, nullptr, cbdata);
    }
}

void ready_recv(int, velk_process_name_t *, duva_data_buffer_t *, velk_rml_tag_t, void *)
{
    // The count of daemons includes the master, which sends itself no hello: with five processes
    // the fourth hello prints the line.
    if (++ready_daemons == velk_process_info.num_daemons - 1) {
        say("ALL-READY");
    }
}

// Reads a command byte and a namespace, then repeated blocks of rank, pid, state and exit code. An
// invalid rank or the end of the buffer closes the list.
void update_recv(int, velk_process_name_t *, duva_data_buffer_t *buffer, velk_rml_tag_t, void *)
{
    uint8_t cmd = 0;
    duva_nspace_t ns;
    int32_t n = 1;
    if (DUVA_SUCCESS != DUVa_Data_unpack(nullptr, buffer, &cmd, &n, DUVA_UINT8)) {
        return;
    }
    n = 1;
    if (DUVA_SUCCESS != DUVa_Data_unpack(nullptr, buffer, &ns, &n, DUVA_PROC_NSPACE)) {
        return;
    }
    for (;;) {
        duva_rank_t rank;
        pid_t pid;
        uint32_t state;
        int32_t code;
        n = 1;
        if (DUVA_SUCCESS != DUVa_Data_unpack(nullptr, buffer, &rank, &n, DUVA_PROC_RANK) ||
            VELK_VPID_INVALID == rank) {
            return;
        }
        n = 1;
        DUVa_Data_unpack(nullptr, buffer, &pid, &n, DUVA_PID);
        n = 1;
        DUVa_Data_unpack(nullptr, buffer, &state, &n, DUVA_UINT32);
        n = 1;
        DUVa_Data_unpack(nullptr, buffer, &code, &n, DUVA_INT32);
        say(std::string("UPDATE ") + ns + " " + std::to_string(rank) + " " + std::to_string(state));
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string job = "dvm", tmpdir = "/tmp", ports;
    uint32_t size = 0, rank = 0;
    int listen_fd = -1, deadline = 60;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option at the very end gets an empty value, which atoi turns into 0.
        const char *v = (i + 1 < argc) ? argv[i + 1] : "";
        if ("--ft" == a) {
            velk_enable_ft = true;
            continue;
        }
        ++i;
        if ("--job" == a) {
            job = v;
        } else if ("--size" == a) {
            size = static_cast<uint32_t>(atoi(v));
        } else if ("--rank" == a) {
            rank = static_cast<uint32_t>(atoi(v));
        } else if ("--listen-fd" == a) {
            listen_fd = atoi(v);
        } else if ("--ports" == a) {
            ports = v;
        } else if ("--tmpdir" == a) {
            tmpdir = v;
        } else if ("--deadline" == a) {
            deadline = atoi(v);
        }
    }
    alarm(static_cast<unsigned>(deadline)); // never outlive a test that went wrong
    // A write to a peer that has gone then fails with EPIPE instead of ending this process.
    signal(SIGPIPE, SIG_IGN);

    // Each server gets a directory of its own for its rendezvous files.
    std::string dir = tmpdir + "/d" + std::to_string(rank);
    mkdir(dir.c_str(), 0700);
    setenv("DUVA_SERVER_TMPDIR", dir.c_str(), 1);
    setenv("DUVA_SYSTEM_TMPDIR", dir.c_str(), 1);
    if (DUVA_SUCCESS != DUVa_server_init(nullptr, nullptr, 0)) {
        say("FAILED server init");
        return 2;
    }
    // The library has its own status codes, so the handler is registered for the converted one.
    duva_status_t code = velk_duva_convert_rc(VELK_ERR_PROC_FAILED);
    if (DUVa_Register_event_handler(&code, 1, nullptr, 0, evproc_handler, nullptr, nullptr) < 0) {
        say("FAILED event registration");
        return 2;
    }
    if (VELK_SUCCESS != velk_core_init(job.c_str(), size, rank, listen_fd, nullptr)) {
        say("FAILED core init");
        return 2;
    }
    char **plist = velk_argv_split(ports.c_str(), ',');
    // The position in the list is the rank: in "7001,7002" rank 1 listens on 7002.
    for (int i = 0; nullptr != plist && nullptr != plist[i]; ++i) {
        velk_rml_set_contact(static_cast<velk_vpid_t>(i), static_cast<uint16_t>(atoi(plist[i])));
    }
    velk_argv_free(plist);

    velk_grpcomm_base_open();
    velk_grpcomm_base_select();
    // The test callback is registered first, in every process alike, so
    // that all agree on its type.
    if (nullptr != velk_grpcomm.register_cb) {
        test_cb_type = velk_grpcomm.register_cb(test_rbcast_cb);
    }
    velk_propagate_base_open();
    if (VELK_SUCCESS != velk_propagate_base_select()) {
        say("FAILED propagate select");
    }
    velk_errmgr_base_open();
    if (VELK_SUCCESS != velk_errmgr_base_select()) {
        say("FAILED errmgr select");
    }
    // Null unless the chosen error manager has a detector.
    if (nullptr != velk_errmgr.enable_detector) {
        velk_errmgr.enable_detector(true);
    }

    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    velk_event_t *in = velk_event_new();
    velk_event_assign(in, velk_event_base, STDIN_FILENO, VELK_EV_READ | VELK_EV_PERSIST, stdin_cb,
                      nullptr);
    velk_event_add(in, nullptr);
    if (0 == rank) {
        velk_rml_recv_buffer_nb(&velk_name_wildcard, VELK_RML_TAG_DAEMON_READY, true, ready_recv,
                                nullptr);
        velk_rml_recv_buffer_nb(&velk_name_wildcard, VELK_RML_TAG_PLM, true, update_recv, nullptr);
    } else {
        duva_data_buffer_t *hello = velk_buffer_new();
        DUVa_Data_pack(nullptr, hello, &rank, 1, DUVA_UINT32);
        // A message that was accepted belongs to the messaging layer; only a refused one is freed
        // here.
        if (VELK_SUCCESS != velk_rml_send_buffer_nb(&velk_process_info.my_master, hello,
                                                    VELK_RML_TAG_DAEMON_READY, nullptr, nullptr)) {
            velk_buffer_free(hello);
        }
    }
    say("READY");
    velk_event_loop_run();

    // Takes things down in the reverse order of their start.
    velk_event_free(in);
    velk_errmgr_base_close();
    velk_propagate_base_close();
    velk_grpcomm_base_close();
    velk_core_finalize();
    DUVa_server_finalize();
    say("BYE");
    return 0;
}
