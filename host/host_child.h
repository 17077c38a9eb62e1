/*
 * How the stand-in host starts one process of a job.
 *
 * The child shares the host's memory until it execs, so that nothing of the
 * host's page tables is copied, but the host does not wait for it: starting
 * a process costs the host its own system calls only, and a job's processes
 * go on starting while those already started take the processors. What
 * the child reads (its set-up, a copy of its environment) and the stack it
 * runs on are kept until the kernel says it has exec'd or ended.
 *
 * Where that cannot be done (a processor this file has no system-call code
 * for, a run under valgrind), the host waits for each child to exec, as
 * vfork makes it.
 */
#ifndef DUVA_HOST_HOST_CHILD_H
#define DUVA_HOST_HOST_CHILD_H

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace duva_host
{

// What a child needs to become its program: standard input from devnull
// (or in) and its output into out and err, in a process group of its own,
// every signal at its default and none blocked, no other descriptor of the
// host open, and ended by the kernel when the host dies.
struct ChildSetup {
    const char *program = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int devnull = -1;
    int in = -1; // standard input when not devnull
    int out = -1;
    int err = -1;
    const char *cwd = nullptr; // none: the host's directory
    pid_t host = -1;           // the host's process id
    // "duva_host: cannot run PROGRAM: ", written before the reason.
    const char *failed = nullptr;
    size_t failed_length = 0;
};

class ChildStarter
{
  public:
    ChildStarter();
    ChildStarter(const ChildStarter &) = delete;
    ChildStarter &operator=(const ChildStarter &) = delete;
    // Waits until every child started has exec'd or ended.
    ~ChildStarter() { wait_all(); }

    // Starts a child of c; its pid, or -1 with errno when it cannot. The
    // environment is copied; the other texts, argv and the descriptors
    // must stay as they are until this object is gone (the descriptors may
    // be closed: the child has its own). The child is in its own process
    // group when this returns.
    pid_t start(const ChildSetup &c);

    // Frees what the children that have exec'd or ended were kept with;
    // when no child is left pending, the mappings kept for the next
    // children too.
    void release();
    // Waits until every child has exec'd or ended, and frees all.
    void wait_all();
    // Children not known to have exec'd or ended yet.
    size_t pending() const { return blocks_.size(); }

  private:
    struct Block;
    // A mapping a child that has exec'd or ended no longer uses.
    struct Spare {
        void *mem;
        size_t size;
    };
    // Ends the block's life and keeps its mapping for the next child, or
    // gives it back when enough are kept.
    void retire(Block *b);
    // A mapping of at least size bytes: a kept one, or a new one.
    Spare take(size_t size);
    // Gives every kept mapping back.
    void drop_spares();
    // Retires the blocks of the children that have exec'd or ended.
    void retire_finished();
    bool async_;
    std::vector<Block *> blocks_;
    std::vector<Spare> spares_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_CHILD_H */
