/*
 * The processes of one job started by the stand-in host: each runs the
 * client program with its own environment, in a process group of its own,
 * with standard output and error on pipes the host forwards line by line:
 * each line whole, once it has ended (or reached kMaxLine).
 *
 * Each process is killed by the kernel when the host dies (its parent-death
 * signal), so a host killed outright leaves none of them behind.
 *
 * The host blocks SIGCHLD, SIGINT, SIGTERM and SIGHUP in every thread
 * (block_job_signals, before any thread starts) and reads them from a
 * signal descriptor in wait(): a child's end is reaped there, and an
 * interrupt or termination of the host ends the job's processes too.
 */
#ifndef DUVA_HOST_HOST_JOB_H
#define DUVA_HOST_HOST_JOB_H

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host_child.h"

namespace duva_host
{

// The most processes a job may have: the host's own (-n) and each job it
// spawns.
constexpr unsigned kMaxProcs = 256;
// Exit status of the host when the time limit ended the job.
constexpr int kTimeLimitStatus = 124;
// Exit status of a process whose program could not be run.
constexpr int kExecFailedStatus = 127;
// The longest line printed whole. A process's line that grows longer than
// this is printed as a line of its own at this length, and what follows
// begins a new line (tagged as well): the host holds at most this much of
// a line for each stream, however long the process writes without a
// newline.
constexpr size_t kMaxLine = 16u * 1024 * 1024;

// The exit status of a job a process aborted with status: as exit() would
// give it (its low eight bits), and never 0: an aborted job has failed.
constexpr int abort_exit_status(int status)
{
    const int value = status & 0xFF;
    return 0 == value ? 1 : value;
}

// A request to end a job early from another thread (an abort, a process
// that cannot be started, another node): Job::wait() watches fd() and
// takes status_word() for the reason's status.
class JobStop
{
  public:
    JobStop();
    JobStop(const JobStop &) = delete;
    JobStop &operator=(const JobStop &) = delete;
    ~JobStop();
    int fd() const { return fd_; }
    const std::atomic<int> *status_word() const { return &status_; }
    // Ends the job with status; of several requests the highest status
    // wins. Any thread.
    void request(int status);

  private:
    int fd_ = -1;
    std::atomic<int> status_{0};
};

// Blocks the signals the host reads through wait() in the calling thread,
// which threads started later inherit. False with errno on failure.
bool block_job_signals();

// The program's path as execve takes it: a name without '/' is searched in
// PATH. Empty with errno set when there is no executable file.
std::string find_program(const std::string &name);

class Job
{
  public:
    struct Options {
        std::string program;           // as find_program gives it
        std::vector<std::string> argv; // argv[0] included
        std::chrono::seconds time_limit{60};
        // Prefix each forwarded line with "[rank] " ("[label:rank] " with a
        // label).
        bool tag_output = false;
        // The job's name in tags and in the host's messages about its
        // processes ("duva_host: LABEL rank 1 ..."); empty for the host's
        // own job, the namespace for a spawned one.
        std::string label;
        // The namespace of the job's processes, which the lines they write
        // are handed on with (LineSource); empty: none.
        std::string nspace;
        // Rank 0 reads its standard input from a pipe that push_stdin
        // fills; the others, and every rank without this, read /dev/null.
        bool stdin_to_rank0 = false;
        // Called with every piece of output the host prints, before any tag
        // (channel 2 for standard output, 4 for standard error), on the
        // thread that runs wait().
        std::function<void(unsigned rank, int channel, std::string_view text)> on_output;
        // Called once when the job is ended early (a signal, wake_fd, the
        // time limit), before the processes are signalled, with the status
        // the reason gives (0: none known).
        std::function<void(int status)> on_stop;
        // Whether the process of rank called init and has not finalized;
        // asked when it has exited on its own. Empty: never.
        std::function<bool(unsigned rank)> unfinalized;
        // Called on the thread that runs wait() when the process of rank
        // has ended.
        std::function<void(unsigned rank)> on_end;
        // The directory the processes start in; empty: the host's.
        std::string cwd;
        // Whether this job reads the host's signals. A job started beside
        // the host's own (a spawned one, waited for on a thread of its
        // own) leaves them to that job and learns of its processes' ends
        // from a process descriptor each.
        bool own_signals = true;
    };

    explicit Job(Options options);
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;
    // Kills and reaps processes still running, closes every descriptor.
    ~Job();

    // Starts one process of the given rank with the environment envp (each
    // "NAME=value", ended by a null pointer). False with a message when it
    // could not be started.
    bool start(unsigned rank, char *const envp[], std::string *error);

    // Forwards output and reaps the processes until all have ended, the
    // time limit has passed, or the host is told to stop (a signal, or a
    // byte on wake_fd when it is not -1), or a process is killed by a
    // signal. Ended early, the processes get SIGTERM, then SIGKILL after a
    // grace period. Returns the job's exit status (exit_status_rule): the
    // highest of the exit values of the processes that ended on their own
    // (128 plus the signal for one a signal ended, at least 1 for one that
    // exited without finalizing) and, when the job was ended early, the
    // reason's: 128 plus the signal that killed a process or reached the
    // host, kTimeLimitStatus for the time limit, *wake_status (when given
    // and not 0) for a stop through wake_fd. The processes that end once
    // the job is being ended then do not count. Once all have ended, what
    // they left in their pipes is still read, also while the host's output
    // is held back (OutputSink::busy) until the time limit; output of
    // processes they left behind, for a second after that.
    int wait(int wake_fd, const std::atomic<int> *wake_status = nullptr);

    // Queues data for the standard input of rank; end closes it once what
    // is queued is written. Any thread may call it. False when rank reads
    // no input from the host, or its input has ended.
    bool push_stdin(unsigned rank, std::string data, bool end);

    // Sends sig to the process of rank (its whole process group) while it
    // runs. False when the job has no such process still running. Any
    // thread.
    bool signal_rank(unsigned rank, int sig);

    // The first signal the host got (SIGINT, SIGTERM or SIGHUP) while
    // wait() ran; 0 when none came.
    int host_signal() const { return host_signal_; }

  private:
    // A host keeps one record per process for the job's life, so the
    // records hold little more than descriptors: a stream's unfinished
    // line and a process's queued input are made only when there is one.
    struct Stream {
        int fd = -1;
        // What came after the last whole line (a line without its end
        // yet); none while that is nothing.
        std::unique_ptr<std::string> pending;
        // How much of pending was handed to on_output already: a long
        // line is handed over in pieces as it comes, and printed whole
        // once it ends.
        size_t handed = 0;
    };
    struct Proc {
        unsigned rank = 0;
        pid_t pid = -1;
        int status = 0; // as waitpid gives it
        int pidfd = -1; // without own signals: readable once it ended
        int in_fd = -1; // the write end of its standard input, when the host feeds it
        bool running = false;
        bool after_stop = false;  // it ended while the host ended the job
        bool unfinalized = false; // it exited on its own without finalizing
        bool pidfd_ready = false; // its pidfd became readable: it ended
        bool in_end = false;      // close it once in_queue is written
        Stream out, err;          // its standard output and error, printed to the host's
        // Bytes still to write to in_fd; made when input first waits.
        std::unique_ptr<std::string> in_queue;
    };
    // Input handed to push_stdin, waiting for wait()'s thread.
    struct Input {
        unsigned rank;
        std::string data;
        bool end;
    };

    // How far wait() has come towards the job's end.
    struct Ending {
        using Clock = std::chrono::steady_clock;
        Clock::time_point deadline;
        bool stopping = false; // the processes were told to end
        Clock::time_point kill_at{};
        bool killed = false;
        bool draining = false; // every process has ended; output may still come
        Clock::time_point drain_until{};
        // The status of what ended the job early (0: nothing known).
        int reason = 0;
        const std::atomic<int> *wake_status = nullptr;
    };
    // Steps of wait(): ends the job once with the reason's status (why,
    // when given, is said first); reads the host's signals; reads and
    // forwards one stream; polls the signals, wake_fd and the streams
    // once; applies the time limit and the kill after the grace period.
    void stop(Ending &e, int reason, const std::string &why);
    void read_signals(Ending &e);
    void read_stream(Proc &p, Stream &s);
    void poll_once(Ending &e, int wake_fd);
    // Steps of poll_once: fills poll_fds_ and poll_owners_ (true when the
    // streams are held back: the host's output has a backlog to send); the
    // time the poll waits until; acts on what the poll found.
    bool fill_poll_set(int wake_fd);
    Ending::Clock::time_point next_wake(const Ending &e, bool held_back) const;
    void dispatch(Ending &e, int wake_fd);
    void check_limits(Ending &e);

    // Prints the whole lines of s's pending output, the new bytes of which
    // begin at from; a line that reaches kMaxLine, or the stream's end
    // (at_end), ends where it stands.
    void forward(Proc &p, Stream &s, size_t from, bool at_end);
    // Ends the line of the first n bytes of s's pending output there:
    // hands what the server lacks of it, prints it as a line of its own.
    void end_line(Proc &p, Stream &s, size_t n);
    // Prints text, whole lines, tagged when asked; host_ended: the last
    // line's end is the host's, not the process's.
    void print_lines(const Proc &p, const Stream &s, std::string_view text,
                     bool host_ended = false) const;
    // Hands text, output of s, to on_output.
    void hand(const Proc &p, const Stream &s, std::string_view text) const;
    // "[rank] " or "[label:rank] " when tagging, else nothing.
    std::string tag_of(const Proc &p) const;
    // "rank R (pid P)", after the label when there is one.
    std::string name_of(const Proc &p) const;
    // Takes the input push_stdin queued, and writes what a rank's pipe
    // takes without blocking.
    void take_input();
    void write_input(Proc &p);
    void close_input(Proc &p);
    // Reaps the processes that ended; one a signal killed ends the job.
    // Only those the kernel says have ended are waited for: the ones the
    // kernel offers after a SIGCHLD, or whose process descriptor became
    // readable, so a job's end costs one wait per process.
    void reap(Ending &e);
    // Reaps p when it has ended; false while it runs.
    bool collect(Proc &p, Ending &e);
    // The running process of pid, or null.
    Proc *running_proc(pid_t pid);
    void signal_all(int sig);
    bool any_running() const;
    bool any_stream_open() const;
    int worst_status(const Ending &e) const;

    Options opt_;
    // Guards procs_ against signal_rank: the list grows while processes
    // start, and a reaped process's pid may be reused. A deque grows by
    // small blocks, without a vector's spare half and the copies it leaves
    // behind as it doubles.
    std::mutex procs_mu_;
    std::deque<Proc> procs_;
    int sigfd_ = -1;
    bool child_signal_ = true; // a SIGCHLD came since the last reap
    int host_signal_ = 0;
    // What every process starts with: its program's arguments, the text
    // before the reason when it cannot be run, the host's id, and its
    // standard input when the host feeds it none (opened with the first).
    std::vector<char *> argv_;
    std::string failed_;
    pid_t host_pid_ = -1;
    int devnull_ = -1;
    int input_wake_ = -1; // an eventfd: push_stdin queued input
    std::mutex input_mu_;
    std::vector<Input> inbox_;
    std::vector<unsigned> input_ranks_; // ranks whose input the host feeds, under input_mu_
    bool input_warned_ = false;
    // poll_once's descriptors and, for each, what it belongs to: a
    // process's index in procs_ times four plus what of it, or kNoOwner.
    enum class Owned : uint32_t { pidfd, out, err, input };
    static constexpr uint32_t kNoOwner = UINT32_MAX;
    static uint32_t owner(size_t index, Owned what)
    {
        return static_cast<uint32_t>(index << 2) | static_cast<uint32_t>(what);
    }
    std::vector<pollfd> poll_fds_;
    std::vector<uint32_t> poll_owners_;
    // Keeps what children read until they have exec'd; last, so that it
    // waits for them before anything they read goes.
    ChildStarter starter_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_JOB_H */
