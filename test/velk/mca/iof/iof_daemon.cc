// A daemon of a two-daemon runtime for the output-forwarding test: it runs
// the library as a server (writing forwarded output locally, to its own
// standard output), joins the master given by its port on the runtime's
// messaging, selects the output forwarding and starts one child, app.0,
// whose three standard streams it forwards. It ends when the child's
// output is complete and the child has exited, or after 30 seconds.
//
// Arguments: the master's port, the descriptor of this daemon's listening
// socket, the shell command the child runs.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

void observe(const velk_state_activation_t *act, void *)
{
    if (!act->is_job && VELK_PROC_STATE_IOF_COMPLETE == act->proc_state) {
        complete = true;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (4 != argc) {
        fprintf(stderr, "usage: %s master-port listen-fd command\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (DUVA_SUCCESS != DUVa_server_init(nullptr, nullptr, 0)) {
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
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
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
    int status = -1;
    const bool done = velk_progress_until(
        [&] { return complete && child == waitpid(child, &status, WNOHANG); }, 30.0);
    if (!done) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    // What the server still holds for its output is written before it ends.
    (void) velk_iof_base_close();
    velk_state_set_observer(nullptr, nullptr, false);
    velk_core_finalize();
    (void) DUVa_server_finalize();
    return done && WIFEXITED(status) && 0 == WEXITSTATUS(status) ? 0 : 9;
}
