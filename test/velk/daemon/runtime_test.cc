// A small runtime of real processes (velk_test_daemon): the ring failure
// detector, error propagation and the error managers across daemons, and
// the reliable broadcast.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "support/scratch_dir.h"

namespace
{

double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Proc {
    pid_t pid = -1;
    int in = -1;  // its standard input
    int out = -1; // its standard output and error
    std::string pending;
    std::vector<std::string> lines;
    bool eof = false;
};

// The processes of one runtime; every one is killed when the object goes.
class Runtime
{
  public:
    Runtime(int n, bool ft, const std::vector<std::pair<std::string, std::string>> &env)
    {
        std::vector<int> fds;
        std::string ports;
        for (int r = 0; r < n; ++r) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
            listen(fd, 16); // before any daemon runs, so no connection is refused
            socklen_t len = sizeof(addr);
            getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &len);
            ports += (0 == r ? "" : ",") + std::to_string(ntohs(addr.sin_port));
            fds.push_back(fd);
        }
        for (int r = 0; r < n; ++r) {
            int in[2], out[2];
            if (0 != pipe(in) || 0 != pipe(out)) {
                ADD_FAILURE() << "pipe";
                return;
            }
            pid_t pid = fork();
            if (0 == pid) {
                dup2(in[0], 0);
                dup2(out[1], 1);
                dup2(out[1], 2);
                for (const auto &e : env) {
                    setenv(e.first.c_str(), e.second.c_str(), 1);
                }
                for (int k = 0; k < n; ++k) {
                    if (k != r) {
                        close(fds[k]);
                    }
                }
                std::vector<std::string> args = {VELK_TEST_DAEMON,
                                                 "--job",
                                                 "dvm",
                                                 "--size",
                                                 std::to_string(n),
                                                 "--rank",
                                                 std::to_string(r),
                                                 "--listen-fd",
                                                 std::to_string(fds[r]),
                                                 "--ports",
                                                 ports,
                                                 "--tmpdir",
                                                 dir_.path(),
                                                 "--deadline",
                                                 "60"};
                if (ft) {
                    args.push_back("--ft");
                }
                std::vector<char *> argv;
                for (auto &a : args) {
                    argv.push_back(a.data());
                }
                argv.push_back(nullptr);
                execv(argv[0], argv.data());
                _exit(127);
            }
            close(in[0]);
            close(out[1]);
            fcntl(out[0], F_SETFL, O_NONBLOCK);
            Proc p;
            p.pid = pid;
            p.in = in[1];
            p.out = out[0];
            procs_.push_back(std::move(p));
        }
        for (int fd : fds) {
            close(fd);
        }
    }

    ~Runtime()
    {
        for (auto &p : procs_) {
            if (0 < p.pid) {
                kill(p.pid, SIGKILL);
                waitpid(p.pid, nullptr, 0);
            }
            close(p.in);
            close(p.out);
        }
    }

    // Reads what the processes wrote until pred holds or the time is up.
    bool wait_for(const std::function<bool()> &pred, double seconds)
    {
        const double end = now() + seconds;
        while (!pred()) {
            if (now() >= end) {
                return false;
            }
            pump(100);
        }
        return true;
    }

    // Whether process r wrote a line matching re, and how many.
    int count(int r, const std::string &re) const
    {
        std::regex rx(re);
        int n = 0;
        for (const auto &l : procs_[r].lines) {
            n += std::regex_search(l, rx) ? 1 : 0;
        }
        return n;
    }

    bool saw(int r, const std::string &re) const { return 0 < count(r, re); }

    void send(int r, const std::string &cmd)
    {
        std::string l = cmd + "\n";
        ASSERT_EQ(static_cast<ssize_t>(l.size()), write(procs_[r].in, l.data(), l.size()));
    }

    void kill_proc(int r)
    {
        kill(procs_[r].pid, SIGKILL);
        waitpid(procs_[r].pid, nullptr, 0);
        procs_[r].pid = -1;
    }

    // Asks every live process to quit (in the given order) and waits until
    // each has said goodbye and closed its output; gives whether all did.
    bool stop_all(const std::vector<int> &order)
    {
        for (int r : order) {
            if (0 < procs_[r].pid) {
                send(r, "quit");
                if (!wait_for([&] { return procs_[r].eof; }, 30)) {
                    return false;
                }
                int status = 0;
                waitpid(procs_[r].pid, &status, 0);
                procs_[r].pid = -1;
                if (!WIFEXITED(status) || 0 != WEXITSTATUS(status)) {
                    ADD_FAILURE() << "process " << r << " ended with status " << status;
                }
            }
        }
        return true;
    }

    std::string dump() const
    {
        std::string s;
        for (size_t r = 0; r < procs_.size(); ++r) {
            for (const auto &l : procs_[r].lines) {
                s += "[" + std::to_string(r) + "] " + l + "\n";
            }
        }
        return s;
    }

  private:
    void pump(int timeout_ms)
    {
        std::vector<struct pollfd> pfds;
        for (auto &p : procs_) {
            pfds.push_back({p.eof ? -1 : p.out, POLLIN, 0});
        }
        poll(pfds.data(), pfds.size(), timeout_ms);
        for (size_t i = 0; i < procs_.size(); ++i) {
            Proc &p = procs_[i];
            if (p.eof) {
                continue;
            }
            char buf[4096];
            ssize_t n;
            while (0 < (n = read(p.out, buf, sizeof(buf)))) {
                p.pending.append(buf, static_cast<size_t>(n));
            }
            if (0 == n) {
                p.eof = true;
            }
            size_t nl;
            while (std::string::npos != (nl = p.pending.find('\n'))) {
                p.lines.push_back(p.pending.substr(0, nl));
                p.pending.erase(0, nl + 1);
            }
        }
    }

    duva_test::ScratchDir dir_;
    std::vector<Proc> procs_;
};

TEST(VelkRuntime, ARingDaemonKilledIsReportedOnceEverywhereAndTheRingCloses)
{
    // The timeout leaves room for a loaded machine: a live daemon whose
    // heartbeats come late must not be taken for a failed one.
    Runtime rt(4, true,
               {{"VELK_MCA_errmgr_detector_heartbeat_period", "0.5"},
                {"VELK_MCA_errmgr_detector_heartbeat_timeout", "3"},
                {"VELK_MCA_errmgr_base_verbose", "1"}});
    ASSERT_TRUE(rt.wait_for([&] { return rt.saw(0, "^ALL-READY$"); }, 30)) << rt.dump();
    rt.kill_proc(2);
    // Daemon 3 watched daemon 2: it declares it failed and now watches
    // daemon 1, which takes daemon 3 as its observer.
    ASSERT_TRUE(rt.wait_for(
        [&] {
            return rt.saw(3, "daemon 2 failed") && rt.saw(3, "now observing daemon 1") &&
                   rt.saw(1, "daemon 3 is now our observer") && rt.saw(1, "^EVPROC dvm 2$") &&
                   rt.saw(3, "^EVPROC dvm 2$") && rt.saw(0, "^EVPROC dvm 2$") &&
                   rt.saw(0, "lost daemon: +\\[dvm,2\\]");
        },
        30))
        << rt.dump();
    // The survivors stop declaring failures before they end, so that their
    // going one after the other is not taken for more failures.
    for (int r : {0, 1, 3}) {
        rt.send(r, "freeze");
    }
    ASSERT_TRUE(rt.wait_for(
        [&] { return rt.saw(0, "^FROZEN$") && rt.saw(1, "^FROZEN$") && rt.saw(3, "^FROZEN$"); },
        30));
    ASSERT_TRUE(rt.stop_all({0, 1, 3})) << rt.dump();
    for (int r : {0, 1, 3}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(1, rt.count(r, "^EVPROC dvm 2$")) << rt.dump();
        EXPECT_EQ(0, rt.count(r, "^EVPROC dvm [013]$")) << rt.dump();
    }
    EXPECT_EQ(1, rt.count(3, "daemon 2 failed"));
    EXPECT_EQ(0, rt.count(1, "failed"));
    EXPECT_EQ(1, rt.count(0, "lost daemon: +\\[dvm,2\\]")) << rt.dump();
}

TEST(VelkRuntime, ABroadcastFromRankThreeOfFiveReachesEveryOtherRankOnce)
{
    // A long heartbeat keeps the failure detector out of the way.
    Runtime rt(5, true,
               {{"VELK_MCA_errmgr_detector_heartbeat_period", "30"},
                {"VELK_MCA_errmgr_detector_heartbeat_timeout", "60"}});
    ASSERT_TRUE(rt.wait_for([&] { return rt.saw(0, "^ALL-READY$"); }, 30)) << rt.dump();
    // Large and regular: the body travels compressed.
    rt.send(3, "rbcast 50000");
    const std::vector<int> others = {0, 1, 2, 4};
    ASSERT_TRUE(rt.wait_for(
        [&] {
            for (int r : others) {
                if (!rt.saw(r, "RBCAST origin=3 id=1 len=50000 ok=1 new=1")) {
                    return false;
                }
            }
            return true;
        },
        30))
        << rt.dump();
    // A broadcast naming callback type 9 is dropped by the daemons it
    // reaches; a later one still goes everywhere.
    rt.send(3, "badtype 9");
    rt.send(3, "rbcast 10");
    ASSERT_TRUE(rt.wait_for(
        [&] {
            for (int r : others) {
                if (!rt.saw(r, "RBCAST origin=3 id=3 len=10 ok=1 new=1")) {
                    return false;
                }
            }
            return true;
        },
        30))
        << rt.dump();
    ASSERT_TRUE(rt.stop_all({0, 1, 2, 3, 4})) << rt.dump();
    int drops = 0;
    for (int r : others) {
        SCOPED_TRACE(r);
        EXPECT_EQ(1, rt.count(r, "origin=3 id=1 .* new=1"));
        EXPECT_EQ(1, rt.count(r, "origin=3 id=3 .* new=1"));
        EXPECT_EQ(0, rt.count(r, "id=2"));
        drops += rt.count(r, "callback type 9, which is out of range: dropped");
    }
    EXPECT_LT(0, drops) << rt.dump();
    EXPECT_EQ(0, rt.count(3, "new=1"));
}

} // namespace
