/*
 * Runs the duva_host program as a child process with its own scratch
 * directory for the server's files, a time limit after which it is killed,
 * and its standard output and error captured in files.
 */
#ifndef DUVA_TEST_HOST_HOST_RUN_H
#define DUVA_TEST_HOST_HOST_RUN_H

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_wire.h"
#include "support/scratch_dir.h"

namespace duva_test
{

struct HostRun {
    int status = -1;    // exit value, 128 + signal, or -1 when killed for taking too long
    std::string out;    // standard output
    std::string err;    // standard error
    double seconds = 0; // how long it ran
    std::vector<std::string> out_lines() const;
};

class HostRunner
{
  public:
    HostRunner();
    // From now on, runs of duva_host write their standard output and error
    // each into a pipe (which a reader copies into the files), as when the
    // host's output is piped on: the kernel keeps a write into a file
    // whole, but may split one into a pipe among the other writers'.
    void through_pipes() { pipes_ = true; }
    // The same with standard output and error on one pipe (as "2>&1 |"
    // gives it), all of which lands in HostRun::out.
    void through_one_pipe()
    {
        pipes_ = true;
        one_pipe_ = true;
    }
    // Runs duva_host with args, waiting at most limit_s seconds.
    HostRun run(const std::vector<std::string> &args, int limit_s = 60);
    // Starts duva_host with args and returns at once (stdout and stderr into
    // the scratch directory); finish() waits for it. env as for
    // run_program.
    pid_t start(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
    HostRun finish(pid_t pid, int limit_s = 60);
    // Runs argv (argv[0] a path) in place of duva_host, with the variables
    // of env set ("NAME=value") or, given as "NAME", removed.
    HostRun run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                        int limit_s = 60);
    const ScratchDir &dir() const { return dir_; }

  private:
    pid_t start_program(std::vector<std::string> argv, const std::vector<std::string> &env);
    ScratchDir dir_;
    double started_ = 0;
    bool pipes_ = false;
    bool one_pipe_ = false;
};

// Reading what a run wrote.

// How often what occurs in text, the occurrences not overlapping.
size_t count(const std::string &text, const std::string &what);
// The lines of text without their ends; a last line without an end is one
// too.
std::vector<std::string> split_lines(const std::string &text);
// The lines of the file at path; none when it cannot be read.
std::vector<std::string> file_lines(const std::string &path);
// How many of lines are line.
size_t count_of(const std::vector<std::string> &lines, const std::string &line);
// How many of lines contain part.
size_t count_containing(const std::vector<std::string> &lines, const std::string &part);
// The lines that begin with prefix, in their order.
std::vector<std::string> starting(const std::vector<std::string> &lines, const std::string &prefix);

// Several nodes.

// The address node 0's host, started by host with "--node 0 --peer
// HOST:0", says it listens on; empty when it says none in 30 s.
std::string await_address(const HostRunner &host);
// The namespace a host named its job: "job-..." as text first names it;
// "<none>" when it does not.
std::string job_of(const std::string &text);
// Starts the hosts of one job over several nodes, each on its own, node i's
// in hosts[i]: node 0's with "--node 0 --peer 127.0.0.1:0" before job and,
// once it names its address, every other's with "--node I --peer ADDR".
// Each host keeps the server's files in its own runner's directory and has
// env as for HostRunner::start. The pids, node i's at i: node 0's alone when
// it names no address.
std::vector<pid_t> start_nodes(const std::vector<HostRunner *> &hosts,
                               const std::vector<std::string> &job,
                               const std::vector<std::string> &env = {});
// A socket listening on an ephemeral port of IPv4 loopback, its address in
// *sa; -1 when there is none.
int listen_loopback(sockaddr_in *sa);
// Writes secret into a file "secret" of dir that only its owner may read
// and write (mode 0600), for --secret-file; returns its path.
std::string write_secret(const ScratchDir &dir, const std::string &secret);

// A raw peer of node 0's host over loopback TCP, which may say anything.
class RawNode
{
  public:
    RawNode() = default;
    RawNode(const RawNode &) = delete;
    RawNode &operator=(const RawNode &) = delete;
    ~RawNode();
    // Connects to node 0 at "HOST:PORT" (IPv4 loopback); false when it
    // cannot.
    bool connect_to(const std::string &addr);
    // Joins as node of a job of nodes nodes and nprocs processes, proving
    // the hello with secret when node 0 challenges it, and reads the
    // welcome (its namespace into nspace). With more, the proof is sent
    // with those bytes behind it in one write. False when it was not
    // welcomed.
    bool join(uint16_t node, uint32_t nodes, uint32_t nprocs, const std::string &secret,
              const std::string &more = std::string());
    bool put(const duva_host::Message &m);
    bool put_bytes(const std::string &bytes);
    // The next message, waiting at most ms for it.
    bool next(duva_host::Message *m, int ms);
    // Whether node 0 closes the connection within ms (what it sends before
    // is read and dropped).
    bool closed_within(int ms);
    // The address of this end, as node 0 names it.
    std::string local_address() const;
    int fd() const { return fd_; }
    std::string nspace;

  private:
    // Waits until `until` for what node 0 sends and appends it to in_: how
    // many bytes came, 0 at the connection's end or on an error, -1 when
    // none came in time.
    ssize_t receive(std::chrono::steady_clock::time_point until);
    int fd_ = -1;
    std::string in_;
};

} // namespace duva_test

#endif /* DUVA_TEST_HOST_HOST_RUN_H */
