#include "host_child.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host_job.h"

namespace duva_host
{

namespace
{

// The child's code. Until exec it runs in the host's memory, beside the
// host's threads, on a stack of its own: it touches nothing but its own
// frame and what it was handed, makes system calls directly (a library
// call could write the host thread's errno, or a sanitizer's record of that
// thread), and is left alone by the sanitizers. No loop may become a call
// of memset or memcpy (each compiler has its own way of saying so).
#if defined(__clang__)
#define DUVA_CHILD_NO_LIBCALLS no_builtin("memset", "memcpy")
#else
#define DUVA_CHILD_NO_LIBCALLS optimize("no-tree-loop-distribute-patterns")
#endif
#define DUVA_CHILD_CODE                                                                            \
    __attribute__((no_sanitize("address", "thread", "undefined"), DUVA_CHILD_NO_LIBCALLS))

// A system call: its result, or minus the error.
#if defined(__x86_64__)
DUVA_CHILD_CODE long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long ret;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return ret;
}
#else
// Under vfork the host waits for the child, which may then use the
// library's own call.
DUVA_CHILD_CODE long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0)
{
    const long ret = syscall(n, a, b, c, d);
    return (ret < 0) ? -errno : ret;
}
#endif

template <typename T> DUVA_CHILD_CODE long arg(T v)
{
    return (long) v;
}

DUVA_CHILD_CODE size_t text_length(const char *s)
{
    size_t n = 0;
    while ('\0' != s[n]) {
        ++n;
    }
    return n;
}

DUVA_CHILD_CODE bool same_prefix(const char *line, const char *field, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (line[i] != field[i]) {
            return false;
        }
    }
    return true;
}

// The signals the calling process ignores or catches, as its status file
// gives them (bit s - 1 for signal s). False when the file cannot be read
// or lacks them.
DUVA_CHILD_CODE bool handled_signals(uint64_t *set)
{
    const long fd = sys(SYS_openat, AT_FDCWD, arg("/proc/self/status"), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // One read: the file is far shorter than the buffer, and the lines
    // looked for come early in it.
    char buf[4096];
    const long got = sys(SYS_read, fd, arg(buf), sizeof(buf));
    (void) sys(SYS_close, fd);
    const size_t len = (got < 0) ? 0 : static_cast<size_t>(got);
    uint64_t found = 0;
    int fields = 0;
    for (size_t at = 0; at < len;) {
        const char *line = buf + at;
        size_t end = at;
        while (end < len && '\n' != buf[end]) {
            ++end;
        }
        const size_t n = end - at;
        constexpr size_t kField = 8; // "SigIgn:\t"
        if (kField + 16 <= n &&
            (same_prefix(line, "SigIgn:\t", kField) || same_prefix(line, "SigCgt:\t", kField))) {
            uint64_t v = 0;
            for (size_t i = kField; i < kField + 16; ++i) {
                const char c = line[i];
                const int d = ('0' <= c && c <= '9')   ? c - '0'
                              : ('a' <= c && c <= 'f') ? c - 'a' + 10
                                                       : -1;
                if (d < 0) {
                    return false;
                }
                v = (v << 4) | static_cast<uint64_t>(d);
            }
            found |= v;
            ++fields;
        }
        at = end + 1;
    }
    *set = found;
    return 2 == fields;
}

// Says why the program cannot run, in one write: children that fail at
// the same time may share one error stream, and a line written in pieces
// would interleave with theirs.
[[noreturn]] DUVA_CHILD_CODE void child_fail(const ChildSetup &c, long error)
{
    const char *why = strerrordesc_np(static_cast<int>(-error));
    struct iovec line[3];
    line[0].iov_base = const_cast<char *>(c.failed);
    line[0].iov_len = c.failed_length;
    line[1].iov_base = const_cast<char *>((nullptr != why) ? why : "");
    line[1].iov_len = (nullptr != why) ? text_length(why) : 0;
    line[2].iov_base = const_cast<char *>("\n");
    line[2].iov_len = 1;
    (void) sys(SYS_writev, 2, arg(line), 3);
    for (;;) {
        (void) sys(SYS_exit_group, kExecFailedStatus);
    }
}

DUVA_CHILD_CODE void child_dup(int from, int to)
{
#if defined(SYS_dup2)
    (void) sys(SYS_dup2, from, to);
#else
    if (from != to) {
        (void) sys(SYS_dup3, from, to, 0);
    }
#endif
}

// The child's side of start(): it ends in exec, or in _exit with
// kExecFailedStatus and a message on its standard error.
[[noreturn]] DUVA_CHILD_CODE __attribute__((noinline)) void child_main(const ChildSetup *setup)
{
    const ChildSetup &c = *setup;
    // SIGKILL: a program that ignores SIGTERM must end too, and there is
    // nobody left to follow up.
    (void) sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    // A host that died before the line above sends no signal any more;
    // this process then belongs to another parent.
    if (sys(SYS_getppid) != c.host) {
        for (;;) {
            (void) sys(SYS_exit_group, kExecFailedStatus);
        }
    }
    (void) sys(SYS_setpgid, 0, 0);
    child_dup((0 <= c.in) ? c.in : c.devnull, 0);
    child_dup(c.out, 1);
    child_dup(c.err, 2);
    // Handlers of the host must not run in this child, which shares the
    // host's memory until exec, and what the host ignores the program must
    // not: every signal goes back to its default before any is unblocked.
    // This child's handlers are its own copy of the host's as they were
    // when it started, so its status file names exactly those not at their
    // default; without it, every signal is reset.
    uint64_t handled = ~uint64_t{0};
    if (!handled_signals(&handled)) {
        handled = ~uint64_t{0};
    }
    // The kernel's form of the action; all zero is the default handler,
    // no flags and an empty mask.
    struct {
        unsigned long handler, flags, restorer, mask;
    } dfl = {0, 0, 0, 0};
    for (int s = 1; s <= 64; ++s) {
        if (SIGKILL != s && SIGSTOP != s && 0 != ((handled >> (s - 1)) & 1)) {
            (void) sys(SYS_rt_sigaction, s, arg(&dfl), 0, 8);
        }
    }
    const uint64_t none = 0;
    (void) sys(SYS_rt_sigprocmask, SIG_SETMASK, arg(&none), 0, 8);
    // Nothing else of the host's (its listener above all) reaches the
    // program.
    (void) sys(SYS_close_range, 3, ~0U, 0);
    if (nullptr != c.cwd) {
        const long rc = sys(SYS_chdir, arg(c.cwd));
        if (rc < 0) {
            child_fail(c, rc);
        }
    }
    child_fail(c, sys(SYS_execve, arg(c.program), arg(c.argv), arg(c.envp)));
}

#if defined(__x86_64__)
// clone with a stack of the child's own: the child calls fn(setup) there
// and never returns. The parent gets the child's pid or minus the error.
long clone_child(unsigned long flags, void *stack_top, int *clear_tid,
                 void (*fn)(const ChildSetup *), const ChildSetup *setup)
{
    long ret;
    register long r10 __asm__("r10") = arg(clear_tid);
    register long r8 __asm__("r8") = 0;
    register long r12 __asm__("r12") = arg(fn);
    register long r13 __asm__("r13") = arg(setup);
    __asm__ volatile("syscall\n\t"
                     "test %%rax, %%rax\n\t"
                     "jnz 1f\n\t"
                     // The child, on its own stack (16-byte aligned).
                     "xor %%ebp, %%ebp\n\t"
                     "mov %%r13, %%rdi\n\t"
                     "call *%%r12\n\t"
                     "hlt\n\t"
                     "1:\n\t"
                     : "=a"(ret)
                     : "a"(SYS_clone), "D"(flags), "S"(stack_top), "d"(0), "r"(r10), "r"(r8),
                       "r"(r12), "r"(r13)
                     : "rcx", "r11", "memory");
    return ret;
}
#endif

// The child's stack: its frames and the status file's buffer.
constexpr size_t kStackSize = 16 * 1024;

// Starts the child and waits until it has exec'd or ended: the child has
// set its group, or ended, when vfork returns. Every signal stays blocked in
// this thread while the child runs on its stack.
pid_t start_waiting(const ChildSetup &c)
{
    sigset_t all, before;
    sigfillset(&all);
    if (0 != pthread_sigmask(SIG_SETMASK, &all, &before)) {
        return -1;
    }
    const pid_t pid = vfork();
    if (0 == pid) {
        child_main(&c);
    }
    const int saved = errno;
    (void) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
    return pid;
}

// Whether children can start without the host waiting for them. Valgrind
// runs no child that shares its parent's memory without being a thread (it
// stops the program), so under it the host waits as vfork makes it.
bool can_start_async()
{
#if defined(__x86_64__)
    const char *preload = getenv("LD_PRELOAD");
    return nullptr == preload || nullptr == strstr(preload, "/vgpreload_");
#else
    return false;
#endif
}

} // namespace

// One child's set-up, its environment and its stack, in one allocation.
// live is set before the child starts; the kernel clears it (and wakes a
// futex wait on it) when the child execs or ends.
// The block is mapped apart from the heap: the child's stack pages it
// touched go back to the system with the block, instead of staying with
// the host's heap after a burst of starts. A few mappings are kept for the
// next children while a job starts: a new mapping costs a child its pages'
// first touches and giving one back a flush of every processor's view of
// the host's memory, which on a virtual machine cost more than the child's
// own set-up.
struct ChildStarter::Block {
    int live = 1;
    size_t size = 0; // of the mapping
    ChildSetup setup;
};

namespace
{
constexpr size_t kSpareBlocks = 8;
constexpr size_t kPage = 4096;
} // namespace

void ChildStarter::retire(Block *b)
{
    const Spare spare{b, b->size};
    b->~Block();
    if (spares_.size() < kSpareBlocks) {
        spares_.push_back(spare);
    } else {
        (void) munmap(spare.mem, spare.size);
    }
}

ChildStarter::Spare ChildStarter::take(size_t size)
{
    for (size_t i = 0; i < spares_.size(); ++i) {
        if (spares_[i].size >= size) {
            const Spare spare = spares_[i];
            spares_[i] = spares_.back();
            spares_.pop_back();
            return spare;
        }
    }
    size = (size + kPage - 1) / kPage * kPage;
    void *mapped =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    return MAP_FAILED == mapped ? Spare{nullptr, 0} : Spare{mapped, size};
}

void ChildStarter::drop_spares()
{
    for (const Spare &spare : spares_) {
        (void) munmap(spare.mem, spare.size);
    }
    spares_.clear();
}

ChildStarter::ChildStarter() : async_(can_start_async()) {}

pid_t ChildStarter::start(const ChildSetup &c)
{
    if (!async_) {
        return start_waiting(c);
    }
#if defined(__x86_64__)
    retire_finished();
    size_t count = 0;
    size_t bytes = 0;
    for (; nullptr != c.envp[count]; ++count) {
        bytes += strlen(c.envp[count]) + 1;
    }
    constexpr size_t kAlign = 16;
    auto up = [](size_t n) { return (n + kAlign - 1) / kAlign * kAlign; };
    const size_t ptrs_at = up(sizeof(Block));
    const size_t text_at = ptrs_at + (count + 1) * sizeof(char *);
    const size_t stack_at = up(text_at + bytes);
    const Spare mapping = take(stack_at + kStackSize);
    if (nullptr == mapping.mem) {
        errno = ENOMEM;
        return -1;
    }
    // The stack takes the rest of the mapping, from its end down.
    const size_t total = mapping.size;
    char *mem = static_cast<char *>(mapping.mem);
    Block *b = new (mem) Block;
    b->size = total;
    b->setup = c;
    char **env = reinterpret_cast<char **>(mem + ptrs_at);
    char *text = mem + text_at;
    for (size_t i = 0; i < count; ++i) {
        const size_t n = strlen(c.envp[i]) + 1;
        memcpy(text, c.envp[i], n);
        env[i] = text;
        text += n;
    }
    env[count] = nullptr;
    b->setup.envp = env;
    // The child starts with every signal blocked: none may run a handler
    // of the host's before it has put them back to their default.
    sigset_t all, before;
    sigfillset(&all);
    if (0 != pthread_sigmask(SIG_SETMASK, &all, &before)) {
        retire(b);
        return -1;
    }
    const long pid = clone_child(CLONE_VM | CLONE_CHILD_CLEARTID | SIGCHLD, mem + total, &b->live,
                                 child_main, &b->setup);
    (void) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        retire(b);
        errno = static_cast<int>(-pid);
        return -1;
    }
    // The child sets its group too; whichever comes first makes it, so the
    // group is there for any signal sent from now on. Once the child has
    // exec'd this fails, its own call having been made.
    (void) setpgid(static_cast<pid_t>(pid), static_cast<pid_t>(pid));
    blocks_.push_back(b);
    return static_cast<pid_t>(pid);
#else
    return start_waiting(c);
#endif
}

void ChildStarter::release()
{
    retire_finished();
    // Past a burst of starts the kept mappings are given back.
    if (blocks_.empty()) {
        drop_spares();
    }
}

void ChildStarter::retire_finished()
{
    size_t kept = 0;
    for (Block *b : blocks_) {
        if (0 == __atomic_load_n(&b->live, __ATOMIC_ACQUIRE)) {
            retire(b);
        } else {
            blocks_[kept++] = b;
        }
    }
    blocks_.resize(kept);
}

void ChildStarter::wait_all()
{
    for (Block *b : blocks_) {
        // The kernel wakes this wait when it clears the word; a wait
        // begun after that returns at once.
        while (0 != __atomic_load_n(&b->live, __ATOMIC_ACQUIRE)) {
            (void) syscall(SYS_futex, &b->live, FUTEX_WAIT, 1, nullptr, nullptr, 0);
        }
        retire(b);
    }
    blocks_.clear();
    drop_spares();
}

} // namespace duva_host
