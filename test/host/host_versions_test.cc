// Wire-version selections under the stand-in host: a client, or a whole job
// with its server, started with an older version than the library's own
// exchanges data and packs in that version; only a selection whose first
// version cannot write what start-up exchanges is refused, and its message
// is found wherever the program and the library lie.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "duva_install_layout.h"
#include "host/host_run.h"
#include "host/wire_samples.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_var.h"
#include "mca/bfrops/base/base.h"
#include "mca/psquash/base/base.h"
#include "support/child_wait.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::HostRun;
using duva_test::HostRunner;

// What each sample packs to: "STATUS HEX" on success, "STATUS" otherwise
// (what a failed pack leaves in the buffer is not part of the version).
using Packed = std::map<std::string, std::string>;

std::string entry(int status, const std::string &bytes)
{
    return 0 == status ? std::to_string(status) + " " + bytes : std::to_string(status);
}

// The samples as each built-in wire version packs them itself, into the
// buffer type a client uses unless told otherwise.
class HostWireVersions : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        unsetenv("DUVA_MCA_bfrops");
        // The integer squashing the newer versions write with, as a client
        // selects it.
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_psquash_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_psquash_base_select());
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_bfrops_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_bfrop_base_select());
    }
    void TearDown() override
    {
        duva_mca_base_framework_close(&duva_bfrops_base_framework);
        duva_mca_base_framework_close(&duva_psquash_base_framework);
        duva_mca_base_var_finalize();
    }

    static Packed packed_by(const char *version,
                            duva_bfrop_buffer_type_t buffer_type = DUVA_BFROP_BUFFER_NON_DESC)
    {
        duva_bfrops_module_t *module = duva_bfrops_base_assign_module(version);
        EXPECT_NE(nullptr, module) << version;
        Packed out;
        wire_samples::each([&](const char *name, void *value, duva_data_type_t type) {
            if (nullptr == module) {
                return;
            }
            duva_buffer_t buf;
            DUVA_CONSTRUCT(&buf, duva_buffer_t);
            buf.type = buffer_type;
            const duva_status_t rc = module->pack(&buf, value, 1, type);
            out[name] = entry(rc, wire_samples::hex(buf.base_ptr, buf.bytes_used));
            DUVA_DESTRUCT(&buf);
        });
        return out;
    }
};

// What rank of a wire_client run packed, from its "rank R pack NAME STATUS
// HEX" lines.
Packed packed_in(const HostRun &r, int rank)
{
    Packed out;
    const std::string prefix = "rank " + std::to_string(rank) + " pack ";
    for (const std::string &line : r.out_lines()) {
        if (0 != line.rfind(prefix, 0)) {
            continue;
        }
        std::istringstream in(line.substr(prefix.size()));
        std::string name, bytes;
        int status = 1;
        in >> name >> status >> bytes;
        out[name] = entry(status, bytes);
    }
    return out;
}

bool has(const std::string &text, const std::string &part)
{
    return std::string::npos != text.find(part);
}

// A job of two wire clients; the selection is the clients' alone, or the
// whole job's (the host's server and the clients it starts).
HostRun run_job(HostRunner &host, const std::string &selection, bool whole_job)
{
    const std::string setting = "DUVA_MCA_bfrops=" + selection;
    if (whole_job) {
        return host.run_program({DUVA_HOST_PROGRAM, "-n", "2", DUVA_WIRE_CLIENT_PROGRAM}, {setting},
                                60);
    }
    return host.run({"-n", "2", "/usr/bin/env", setting, DUVA_WIRE_CLIENT_PROGRAM}, 60);
}

struct Row {
    const char *selection;
    const char *speaks; // the version its first active module is
};

// Both ranks got the other's value, and rank R packed as want[R] says.
void expect_exchange(const HostRun &r, const Packed (&want)[2], const std::string &speaks)
{
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "rank 0 got wire-1=value-1\n")) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "rank 1 got wire-0=value-0\n")) << r.out << r.err;
    // Nothing went wrong on the way, not even a reader's normal end of data:
    // the only reports are those of the pack that refuses a sample its
    // version lacks, one for each refusal in every version (the older
    // versions' entry gives such a refusal a status of its own).
    size_t refused = 0;
    for (int rank : {0, 1}) {
        for (const auto &[name, result] : packed_in(r, rank)) {
            refused += (0 == result.rfind("0 ", 0)) ? 0 : 1;
        }
    }
    size_t reported = 0;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        if (!has(line, "DUVA ERROR")) {
            continue;
        }
        ++reported;
        EXPECT_TRUE(has(line, "DUVA ERROR: UNKNOWN-DATA-TYPE in file bfrops_base_pack.cc") ||
                    has(line, "DUVA ERROR: PACK-FAILURE in file bfrops_base_oldwire_codec.h"))
            << line;
    }
    EXPECT_EQ(refused, reported) << r.err;
    for (int rank : {0, 1}) {
        SCOPED_TRACE("rank " + std::to_string(rank));
        EXPECT_EQ(want[rank], packed_in(r, rank)) << "not packed in " << speaks;
    }
}

void expect_exchange_in(const HostRun &r, const Row &row, const Packed &want)
{
    expect_exchange(r, {want, want}, row.speaks);
}

// Every version the rows speak packs the samples differently, so a client
// that spoke another version than the one asked for fails its row.
void expect_versions_told_apart(const std::map<std::string, Packed> &by_version)
{
    for (auto a = by_version.begin(); a != by_version.end(); ++a) {
        for (auto b = std::next(a); b != by_version.end(); ++b) {
            EXPECT_NE(a->second, b->second) << a->first << " and " << b->first;
        }
    }
}

TEST_F(HostWireVersions, AClientOfEachOlderVersionExchangesDataAndPacksInThatVersion)
{
    const Row rows[] = {
        {"v41,v12", "v41"}, {"v4", "v4"},   {"v3", "v3"},       {"v21", "v21"},
        {"v20", "v20"},     {"^v41", "v4"}, {"v20,v12", "v20"},
    };
    std::map<std::string, Packed> by_version;
    for (const Row &row : rows) {
        by_version[row.speaks] = packed_by(row.speaks);
    }
    expect_versions_told_apart(by_version);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.selection);
        HostRunner host;
        expect_exchange_in(run_job(host, row.selection, false), row, by_version[row.speaks]);
    }
}

// The server takes the selection too, and the job's data holds the host's
// settings (its DUVA_MCA_ variables) as environment records, a type the
// versions before v3 lack: each client gets the job data its version
// carries.
TEST_F(HostWireVersions, AServerStartedWithAnOlderVersionServesItsJob)
{
    const Row rows[] = {{"v4", "v4"}, {"v3", "v3"}, {"v21", "v21"}, {"v20", "v20"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.selection);
        HostRunner host;
        expect_exchange_in(run_job(host, row.selection, true), row, packed_by(row.speaks));
    }
}

// The ranks of one job choose versions or buffer types of their own: the
// server answers each client in what that client connected with (the
// replies, the job data, the data of the other rank), whichever rank
// connects last.
TEST_F(HostWireVersions, RanksOfOneJobSpeakingDifferentVersionsExchangeData)
{
    struct Rank {
        const char *setting; // "NAME=value", or "" for the default
        const char *speaks;
        duva_bfrop_buffer_type_t type;
    };
    constexpr duva_bfrop_buffer_type_t kPlain = DUVA_BFROP_BUFFER_NON_DESC;
    constexpr duva_bfrop_buffer_type_t kDescribed = DUVA_BFROP_BUFFER_FULLY_DESC;
    const struct {
        Rank rank[2];
    } rows[] = {
        {{{"DUVA_MCA_bfrops=v4", "v4", kPlain}, {"", "v41", kPlain}}},
        {{{"", "v41", kPlain}, {"DUVA_MCA_bfrops=v3", "v3", kPlain}}},
        {{{"DUVA_MCA_bfrops=v20", "v20", kPlain}, {"DUVA_MCA_bfrops=v21", "v21", kPlain}}},
        {{{"DUVA_BFROP_BUFFER_TYPE=DUVA_BFROP_BUFFER_FULLY_DESC", "v41", kDescribed},
          {"", "v41", kPlain}}},
    };
    for (const auto &row : rows) {
        const std::string trace = std::string(row.rank[0].speaks) + " " + row.rank[0].setting +
                                  " / " + row.rank[1].speaks + " " + row.rank[1].setting;
        SCOPED_TRACE(trace);
        // Each rank's setting is made by a shell between the host's start of
        // the rank and the client.
        std::string script = "case \"$DUVA_RANK\" in ";
        for (int rank : {0, 1}) {
            script += (0 == rank ? "0) " : "*) ");
            script += std::string("exec /usr/bin/env ") + row.rank[rank].setting + " " +
                      DUVA_WIRE_CLIENT_PROGRAM + ";; ";
        }
        script += "esac";
        const Packed want[2] = {packed_by(row.rank[0].speaks, row.rank[0].type),
                                packed_by(row.rank[1].speaks, row.rank[1].type)};
        EXPECT_NE(want[0], want[1]);
        HostRunner host;
        expect_exchange(host.run({"-n", "2", "/bin/sh", "-c", script}, 60), want, trace);
    }
}

// What both messages of a process that runs as a singleton say of its start.
constexpr const char *kReturnsUnreach =
    "DUVa_Init returns -25 (DUVA_ERR_UNREACH) to the program, which may take\nthat as a failure. "
    "The library stays initialised and usable all the same:\nthe process goes on as a singleton";

constexpr const char *kRefused = "which makes\nv12 the wire version this process speaks. v12 "
                                 "cannot write a data\narray";
constexpr const char *kLater = "keep a later wire version: v41, v4, v3, v21, v20.\n";

TEST(HostVersions, OnlyASelectionThatLeavesV12FirstIsRefused)
{
    const struct {
        const char *selection;
        bool whole_job;
    } rows[] = {
        {"v12", false},
        {"^v41,v4,v3,v21,v20", false},
        {"v12", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.selection) + (row.whole_job ? " (whole job)" : ""));
        HostRunner host;
        const HostRun r = run_job(host, row.selection, row.whole_job);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_TRUE(has(r.err, std::string("bfrops framework is \"") + row.selection + "\","))
            << r.err;
        EXPECT_TRUE(has(r.err, kRefused)) << r.err;
        EXPECT_TRUE(has(r.err, kLater)) << r.err;
        // The message is the one report: finding out that v12 cannot write
        // a data array is no error of its own.
        EXPECT_FALSE(has(r.err, "DUVA ERROR")) << r.err;
        EXPECT_TRUE(has(r.err, row.whole_job ? "duva_host: cannot start the server"
                                             : "wire_client: DUVa_Init failed: -2\n"))
            << r.err;
        EXPECT_FALSE(has(r.out, " got wire-")) << r.out;
    }
}

// A process whose wire version its launcher's server does not speak says
// so, naming the version it asked for, those the server offers and those
// it knows, on one node as on two; not that the server could not be
// reached. It goes on as a singleton.
TEST(HostVersions, AVersionTheServerLacksIsNamedAsTheCause)
{
    const struct {
        const char *host;  // the host's selection, its processes' too
        const char *ranks; // the ranks' own
        const char *nodes;
        const char *nprocs;
        const char *asked;
        const char *offered;
        const char *known;
    } rows[] = {
        {"v3", "v4", "1", "1", "v4", "v3", "v4"},
        {"v4,v3", "v41,v21", "2", "2", "v41", "v4,v3", "v41,v21"},
        // The version asked for begins one the server offers: the lists
        // are matched name by name, never by prefix.
        {"v41,v21", "v4", "1", "1", "v4", "v41,v21", "v4"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.host) + " and " + row.ranks + " on " + row.nodes + " nodes");
        HostRunner host;
        const HostRun r = host.run_program(
            {DUVA_HOST_PROGRAM, "-n", row.nprocs, "--nodes", row.nodes, "/usr/bin/env",
             std::string("DUVA_MCA_bfrops=") + row.ranks, DUVA_HELLO_PROGRAM},
            {std::string("DUVA_MCA_bfrops=") + row.host}, 60);
        EXPECT_EQ(0, r.status) << r.err;
        const size_t n = std::stoul(row.nprocs);
        EXPECT_EQ(n, duva_test::count(r.err, "does not speak the wire version this process\nasked "
                                             "for, so it refused the connection:"))
            << r.err;
        EXPECT_EQ(n, duva_test::count(r.err, std::string("  Asked for:            ") + row.asked +
                                                 "\n  The server offers:    " + row.offered +
                                                 "\n  This process knows:   " + row.known +
                                                 "\n  Tried:                the server named by "
                                                 "DUVA_SERVER_URI41="))
            << r.err;
        EXPECT_FALSE(has(r.err, "could not reach the launcher's server")) << r.err;
        EXPECT_EQ(n, duva_test::count(r.err, kReturnsUnreach)) << r.err;
        EXPECT_EQ(n, duva_test::count(r.out, " of 1 in job job-")) << r.out;
    }
}

// What a process a launcher started sees at its server's address, for the
// start-up messages: a loopback port where nothing listens (it stays bound,
// so nobody else takes it), or a listener that takes each connection and
// ends it at once, as a server that refuses the process does, or that holds
// it without a word until the process hangs up.
class StandInServer
{
  public:
    enum class Mode { nothing_listens, ends_each, stays_silent };

    explicit StandInServer(Mode mode) : mode_(mode)
    {
        lsd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (0 > lsd_ || 0 != bind(lsd_, reinterpret_cast<sockaddr *>(&addr), len) ||
            0 != getsockname(lsd_, reinterpret_cast<sockaddr *>(&addr), &len) ||
            0 != pipe2(stop_, O_CLOEXEC)) {
            ADD_FAILURE() << "no loopback socket: " << strerror(errno);
            return;
        }
        port_ = ntohs(addr.sin_port);
        if (Mode::nothing_listens != mode_) {
            EXPECT_EQ(0, listen(lsd_, 8));
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~StandInServer()
    {
        if (thread_.joinable()) {
            EXPECT_EQ(1, write(stop_[1], "x", 1));
            thread_.join();
        }
        for (int fd : {lsd_, stop_[0], stop_[1]}) {
            if (0 <= fd) {
                close(fd);
            }
        }
    }
    StandInServer(const StandInServer &) = delete;
    StandInServer &operator=(const StandInServer &) = delete;

    // The server-address variable that names it.
    std::string address_variable() const
    {
        return "DUVA_SERVER_URI41=srv.0;tcp4://127.0.0.1:" + std::to_string(port_);
    }

  private:
    // Waits for fd to be readable; false once the test stops the server.
    bool wait_for(int fd)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (0 > poll(fds, 2, -1)) {
            if (EINTR != errno) {
                return false;
            }
        }
        return 0 == fds[1].revents;
    }
    void serve()
    {
        while (wait_for(lsd_)) {
            const int sd = accept4(lsd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (0 > sd) {
                continue;
            }
            if (Mode::ends_each == mode_) {
                shutdown(sd, SHUT_WR);
            }
            // Whatever the process sends is read until it hangs up.
            char buf[4096];
            while (wait_for(sd) && 0 < read(sd, buf, sizeof(buf))) {
            }
            close(sd);
        }
    }

    Mode mode_;
    int lsd_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
};

// The launcher's variables of rank 0 of "job-1" whose server offers only v3
// (the process asks for v41), with its address, and a handshake wait of one
// second, once.
std::vector<std::string> launched_by(const StandInServer &server)
{
    return {"DUVA_NAMESPACE=job-1",
            "DUVA_RANK=0",
            server.address_variable(),
            "DUVA_SERVER_WIRE_VERSIONS=v3",
            "DUVA_MCA_ptl_base_handshake_wait_time=1",
            "DUVA_MCA_ptl_base_handshake_max_retries=1",
            "DUVA_MCA_bfrops"};
}

// Only a server that answered can have refused a process for its wire
// version: where nothing listens, or nothing answers, the process says its
// server could not be reached, whatever versions the launcher says the
// server offers. Either message says what DUVa_Init returns, and that the
// process goes on as a singleton.
TEST(HostVersions, OnlyAServerThatAnsweredIsSaidToLackTheVersion)
{
    using Mode = StandInServer::Mode;
    const struct {
        const char *name;
        Mode mode;
        bool refused;
    } rows[] = {
        {"nothing listens", Mode::nothing_listens, false},
        {"the connection is taken and never answered", Mode::stays_silent, false},
        {"the connection is taken and ended", Mode::ends_each, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        StandInServer server(row.mode);
        HostRunner host;
        const HostRun r = host.run_program({DUVA_WIRE_CLIENT_PROGRAM}, launched_by(server), 60);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_TRUE(has(r.err, "wire_client: DUVa_Init failed: -25\n")) << r.err;
        EXPECT_EQ(1u, duva_test::count(r.err, kReturnsUnreach)) << r.err;
        EXPECT_EQ(row.refused, has(r.err, "refused")) << r.err;
        EXPECT_EQ(row.refused, has(r.err, "does not speak the wire version")) << r.err;
        EXPECT_EQ(!row.refused, has(r.err, "could not reach the launcher's server")) << r.err;
        EXPECT_TRUE(has(r.err, "the server named by " + server.address_variable())) << r.err;
    }
}

// A variable set to a huge value is quoted in part by every start-up
// message that names it (its start and its end), so that one process
// cannot write megabytes to standard error; each message still comes.
TEST(HostVersions, AHugeVariableIsQuotedInPart)
{
    // Below the kernel's limit for one variable (128 KiB).
    constexpr size_t kHuge = 100000;
    std::string versions;
    while (versions.size() < kHuge) {
        versions += "v3,";
    }
    versions += "v20";
    StandInServer refusing(StandInServer::Mode::ends_each);
    StandInServer absent(StandInServer::Mode::nothing_listens);
    const std::string contact = absent.address_variable() + std::string(kHuge, '7');
    const std::string rank(kHuge, '1');
    const struct {
        const char *name;
        std::vector<std::string> env;
        const char *message;   // the message that quotes the value
        const char *status;    // what DUVa_Init returned
        std::string head, end; // of the value, as quoted
    } rows[] = {
        {"the server's wire versions",
         {"DUVA_SERVER_WIRE_VERSIONS=" + versions},
         "does not speak the wire version",
         "-25",
         "The server offers:    v3,v3,",
         "v3,v3,v20\n"},
        {"the server's address",
         {contact},
         "could not reach the launcher's server",
         "-25",
         "the server named by DUVA_SERVER_URI41=srv.0;tcp4://127.0.0.1:",
         "777\n"},
        {"the rank", {"DUVA_RANK=" + rank}, "Variable: DUVA_RANK", "-27", "Value:    111", "111\n"},
        {"a parameter's value",
         {"DUVA_MCA_ptl_base_verbose=" + std::string(kHuge, 'q')},
         "The value given to a parameter is not",
         "-25",
         "ptl_base_verbose\n  Value:        qqq",
         "qqq\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> env = launched_by(refusing);
        env.insert(env.end(), row.env.begin(), row.env.end());
        HostRunner host;
        const HostRun r = host.run_program({DUVA_WIRE_CLIENT_PROGRAM}, env, 60);
        EXPECT_EQ(1, r.status) << r.err.substr(0, 2000);
        EXPECT_TRUE(has(r.err, std::string("DUVa_Init failed: ") + row.status + "\n"))
            << r.err.substr(0, 2000);
        EXPECT_TRUE(has(r.err, row.message)) << r.err.substr(0, 2000);
        EXPECT_TRUE(has(r.err, row.head)) << r.err.substr(0, 2000);
        EXPECT_TRUE(has(r.err, " bytes left out ...] ")) << r.err.substr(0, 2000);
        EXPECT_TRUE(has(r.err, row.end)) << r.err.substr(0, 2000);
        EXPECT_GT(8192u, r.err.size()) << r.err.substr(0, 2000);
    }
}

namespace fs = std::filesystem;

// A client linked with the build tree's shared library, copied out of the
// build tree: the refusal's text comes from the help files that lie with
// the library.
TEST(HostVersions, TheRefusalIsExplainedToAClientOutsideTheBuildTree)
{
    HostRunner host;
    const fs::path copy = fs::path(host.dir().path()) / "value_client";
    fs::copy_file(DUVA_VALUE_CLIENT_PROGRAM, copy);
    const HostRun r = host.run({"/usr/bin/env", "DUVA_MCA_bfrops=v12", copy.string()}, 60);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_TRUE(has(r.err, kRefused)) << r.err;
    EXPECT_FALSE(has(r.err, "No help text is available")) << r.err;
}

// A program with the static library linked in, in a moved installation
// (among the programs or the examples): the help files below the prefix it
// lies in are read, before any other.
TEST(HostVersions, AProgramInAMovedInstallationReadsItsOwnHelpFiles)
{
    for (const char *programs : {DUVA_LAYOUT_BINDIR_NAME, DUVA_LAYOUT_EXAMPLESDIR_NAME}) {
        SCOPED_TRACE(programs);
        HostRunner host;
        const fs::path prefix = fs::path(host.dir().path()) / "moved";
        const fs::path bin = prefix / programs;
        const fs::path help = prefix / DUVA_LAYOUT_PKGDATADIR_NAME;
        fs::create_directories(bin);
        fs::create_directories(help);
        fs::copy_file(DUVA_WIRE_CLIENT_PROGRAM, bin / "wire_client");
        std::ofstream(help / "help-duva-runtime.txt")
            << "[wire-version-unusable]\nmoved copy: %s %s %s %s\n";
        const HostRun r =
            host.run({"/usr/bin/env", "DUVA_MCA_bfrops=v12", (bin / "wire_client").string()}, 60);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_TRUE(has(r.err, "moved copy: v12 v12 v12 v41, v4, v3, v21, v20\n")) << r.err;
    }
}

// Runs program with DUVA_MCA_bfrops=v12, as uid and gid when they are not
// root's, its output and error into out; its exit value, or -1 when it
// had to be killed.
int run_refused(const std::string &program, uid_t uid, const std::string &out)
{
    std::vector<std::string> env_texts = {"DUVA_MCA_bfrops=v12"};
    for (char **e = environ; nullptr != *e; ++e) {
        if (0 != strncmp(*e, "DUVA_MCA_bfrops=", 16)) {
            env_texts.emplace_back(*e);
        }
    }
    std::vector<char *> envp;
    for (std::string &e : env_texts) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string path = program;
    char *argv[] = {path.data(), nullptr};
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (0 == pid) {
        if (0 > dup2(fd, STDOUT_FILENO) || 0 > dup2(fd, STDERR_FILENO)) {
            _exit(126);
        }
        if (0 != uid && (0 != setgroups(0, nullptr) || 0 != setgid(uid) || 0 != setuid(uid))) {
            _exit(126);
        }
        execve(path.c_str(), argv, envp.data());
        _exit(127);
    }
    close(fd);
    int status = 0;
    if (0 > pid) {
        return -1;
    }
    if (!duva_test::reap_within(pid, 60000, &status)) {
        kill(pid, SIGKILL);
        (void) duva_test::reap_within(pid, 10000, &status);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Help files found from the place of the program are read only from a
// directory that nobody but the user or root can have written: one another
// user owns, or that its group or others may write, is passed over (its
// topics are formats the program would render), and the message comes from
// the library's own files. Checked for root and for an unprivileged user.
TEST(HostVersions, HelpFilesOthersCouldPlantBesideAProgramAreNotRead)
{
    if (0 != geteuid()) {
        GTEST_SKIP() << "planting another user's directory and becoming that user need root";
    }
    constexpr uid_t kNobody = 65534;
    constexpr uid_t kRoot = 0;
    const struct {
        const char *name;
        uid_t runs_as;
        uid_t owner;
        mode_t mode;
        bool read;
    } rows[] = {
        {"root's, for root", kRoot, kRoot, 0755, true},
        {"root's, for nobody", kNobody, kRoot, 0755, true},
        {"nobody's own, for nobody", kNobody, kNobody, 0755, true},
        {"nobody's, for root", kRoot, kNobody, 0755, false},
        {"another user's, for nobody", kNobody, 4321, 0755, false},
        {"writable by all, for root", kRoot, kRoot, 0777, false},
        {"writable by its group, for root", kRoot, kRoot, 0775, false},
        {"writable by all with the sticky bit, for nobody", kNobody, kNobody, 01777, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        duva_test::ScratchDir scratch;
        // The unprivileged user reaches the program through the scratch
        // directory; the output file is written before it becomes that user.
        ASSERT_EQ(0, chmod(scratch.path().c_str(), 0755));
        const fs::path prefix = fs::path(scratch.path()) / "moved";
        const fs::path bin = prefix / DUVA_LAYOUT_BINDIR_NAME;
        const fs::path help = prefix / DUVA_LAYOUT_PKGDATADIR_NAME;
        fs::create_directories(bin);
        fs::create_directories(help);
        for (fs::path p = help; p != fs::path(scratch.path()); p = p.parent_path()) {
            ASSERT_EQ(0, chmod(p.c_str(), 0755)) << p;
        }
        fs::copy_file(DUVA_WIRE_CLIENT_PROGRAM, bin / "wire_client");
        std::ofstream(help / "help-duva-runtime.txt")
            << "[wire-version-unusable]\nplanted: %s %s %s %s\n";
        ASSERT_EQ(0, chmod((help / "help-duva-runtime.txt").c_str(), 0644));
        ASSERT_EQ(0, chown(help.c_str(), row.owner, row.owner));
        ASSERT_EQ(0, chmod(help.c_str(), row.mode));

        const std::string out = scratch.join("out");
        EXPECT_EQ(1, run_refused((bin / "wire_client").string(), row.runs_as, out));
        const std::string text = duva_test::read_file(out);
        if (row.read) {
            EXPECT_TRUE(has(text, "planted: v12 v12 v12 v41, v4, v3, v21, v20\n")) << text;
        } else {
            EXPECT_FALSE(has(text, "planted")) << text;
            EXPECT_TRUE(has(text, kRefused)) << text;
        }
    }
}

} // namespace
