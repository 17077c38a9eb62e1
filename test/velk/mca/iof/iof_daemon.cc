// A daemon of a two-daemon runtime for the output-forwarding tests: it runs
// the library as a server (writing forwarded output locally, to its own
// standard output, and answering tools' pulls: every child's output comes
// in through the forwarding, so a pull needs nothing of the host), joins
// the master given by its port on the runtime's messaging, selects the
// output forwarding and starts one child, app.0, whose three standard
// streams it forwards. It ends when the child's output is complete, the
// child has exited and, when a control socket is given, the test has
// closed its end of it; or after 30 seconds.
//
// Arguments: the master's port, the descriptor of this daemon's listening
// socket, the shell command the child runs, and optionally the descriptor
// of a control socket, on which the daemon first writes its server's
// address (one line).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <duva.h>
#include <duva_server.h>

#include "velk/core/event.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/core/runtime.h"
#include "velk/core/state.h"
#include "velk/mca/iof/base/base.h"

namespace
{

bool complete = false;
bool exited = false;
bool released = false;

void observe(const velk_state_activation_t *act, void *)
{
    if (!act->is_job && VELK_PROC_STATE_IOF_COMPLETE == act->proc_state) {
        complete = true;
    }
}

duva_status_t iof_pull(const duva_proc_t[], size_t, const duva_info_t[], size_t, duva_iof_channel_t,
                       duva_op_cbfunc_t, void *)
{
    return DUVA_OPERATION_SUCCEEDED;
}

void set_flag(int, short, void *arg)
{
    *static_cast<bool *>(arg) = true;
}

// The control socket is readable: the test closed its end (it sends
// nothing else).
void control_readable(int fd, short, void *)
{
    char c;
    released = read(fd, &c, 1) <= 0;
}

duva_info_t attr(const char *key)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    return i;
}

// Writes the server's address on the control socket.
bool tell_address(int control)
{
    duva_proc_t self;
    memset(&self, 0, sizeof(self));
    snprintf(self.nspace, sizeof(self.nspace), "%s", "velkd");
    self.rank = 1;
    duva_value_t *uri = nullptr;
    if (DUVA_SUCCESS != DUVa_Get(&self, DUVA_SERVER_URI, nullptr, 0, &uri) ||
        DUVA_STRING != uri->type) {
        return false;
    }
    const std::string line = std::string(uri->data.string) + "\n";
    duva_value_destruct(uri);
    free(uri);
    return static_cast<ssize_t>(line.size()) == write(control, line.data(), line.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (4 != argc && 5 != argc) {
        fprintf(stderr, "usage: %s master-port listen-fd command [control-fd]\n", argv[0]);
        return 2;
    }
    const int control = 5 == argc ? atoi(argv[4]) : -1;
    signal(SIGPIPE, SIG_IGN);
    duva_server_module_t host;
    memset(&host, 0, sizeof(host));
    host.iof_pull = iof_pull;
    duva_info_t info[2] = {attr(DUVA_SERVER_NSPACE), attr(DUVA_SERVER_RANK)};
    info[0].value.type = DUVA_STRING;
    info[0].value.data.string = const_cast<char *>("velkd");
    info[1].value.type = DUVA_PROC_RANK;
    info[1].value.data.rank = 1;
    if (DUVA_SUCCESS != DUVa_server_init(&host, info, 2)) {
        return 3;
    }
    if (0 <= control && !tell_address(control)) {
        return 3;
    }
    uint16_t port = 0;
    if (0 != velk_core_init("daemons", 2, 1, atoi(argv[2]), &port)) {
        return 4;
    }
    velk_rml_set_contact(0, static_cast<uint16_t>(atoi(argv[1])));
    const velk_vpid_t hosts[] = {1};
    if (nullptr == velk_records_add_job("app", 1, hosts)) {
        return 5;
    }
    velk_state_set_observer(observe, nullptr, false);
    if (0 != velk_iof_base_open() || 0 != velk_iof_base_select()) {
        return 6;
    }

    int in[2];
    int out[2];
    int err[2];
    if (0 != pipe(in) || 0 != pipe(out) || 0 != pipe(err)) {
        return 7;
    }
    const pid_t child = fork();
    if (0 == child) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], control}) {
            if (0 <= fd) {
                close(fd);
            }
        }
        execl("/bin/sh", "sh", "-c", argv[3], static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    velk_process_name_t name = {};
    snprintf(name.nspace, sizeof(name.nspace), "%s", "app");
    name.rank = 0;
    if (0 != velk_iof.push(&name, VELK_IOF_STDOUT, out[0]) ||
        0 != velk_iof.push(&name, VELK_IOF_STDERR, err[0]) ||
        0 != velk_iof.pull(&name, VELK_IOF_STDIN, in[1])) {
        return 8;
    }
    // The child's end and the test's release wake the loop as events.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    velk_event_t *child_ev = velk_event_new();
    velk_event_t *control_ev = velk_event_new();
    if (pidfd < 0 || nullptr == child_ev || nullptr == control_ev ||
        0 != velk_event_assign(child_ev, velk_event_base, pidfd, VELK_EV_READ, set_flag, &exited) ||
        0 != velk_event_add(child_ev, nullptr)) {
        return 7;
    }
    released = control < 0;
    if (0 <= control && (0 != velk_event_assign(control_ev, velk_event_base, control, VELK_EV_READ,
                                                control_readable, nullptr) ||
                         0 != velk_event_add(control_ev, nullptr))) {
        return 7;
    }
    const bool done = velk_progress_until([] { return complete && exited && released; }, 30.0);
    int status = -1;
    if (!done) {
        kill(child, SIGKILL);
    }
    waitpid(child, &status, 0);
    velk_event_free(child_ev);
    velk_event_free(control_ev);
    close(pidfd);
    // What the server still holds for its output is written before it ends.
    (void) velk_iof_base_close();
    velk_state_set_observer(nullptr, nullptr, false);
    velk_core_finalize();
    (void) DUVa_server_finalize();
    return done && WIFEXITED(status) && 0 == WEXITSTATUS(status) ? 0 : 9;
}
