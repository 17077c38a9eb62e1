// A client's fabric calls under the duva_host program: registration and
// update go through the server to the host's fabric operation (no fabric
// component takes them on this machine), answered later, at once, or not
// offered (the refusing mode refuses the clients' connections too, so the
// server's tests cover a refused fabric request); deregistration stays in
// the client. The host records what
// reaches its fabric slot (--record), the server reports every request it
// receives on its debug stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::file_lines;
using duva_test::HostRun;
using duva_test::HostRunner;

// The lines of text that contain needle.
std::vector<std::string> containing(const std::string &text, const std::string &needle)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (std::string::npos == end) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        if (std::string::npos != line.find(needle)) {
            out.push_back(line);
        }
        at = end + 1;
    }
    return out;
}

TEST(HostFabric, ClientCallsReachTheHostInEachMode)
{
    const std::string described =
        "3 duva.fab.id=duva_host.loopback duva.fab.vndr=duva_host duva.fab.plane=lo";
    struct Case {
        const char *mode;
        std::vector<std::string> lines;      // what the client prints
        std::vector<std::string> host_calls; // what the host's fabric slot records
    } cases[] = {
        {"later",
         {"register 0 " + described, "update 0 3", "deregister 0 0", "register_nb 0 0 3"},
         {"fabric 0 duva.fab.plane", "fabric 1 duva.fab.idx", "fabric 0"}},
        // Done at once with nothing to hand back: success, no entries.
        {"inline",
         {"register 0 0", "update 0 0", "deregister 0 0", "register_nb 0 0 0"},
         {"fabric 0 duva.fab.plane", "fabric 1 duva.fab.idx", "fabric 0"}},
        // No fabric operation: the server answers -47 itself.
        {"absent", {"register -47 0", "update -47 0", "deregister 0 0", "register_nb 0 -47 0"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        HostRunner host;
        const std::string record = host.dir().path() + "/record";
        setenv("DUVA_MCA_duva_server_base_verbose", "2", 1);
        const HostRun r =
            host.run({"--ops", c.mode, "--record", record, "-n", "1", DUVA_FABRIC_CLIENT_PROGRAM});
        unsetenv("DUVA_MCA_duva_server_base_verbose");
        ASSERT_EQ(0, r.status) << r.out << r.err;
        EXPECT_EQ(c.lines, r.out_lines()) << r.err;
        EXPECT_EQ(c.host_calls, file_lines(record));
        // The server hears the start-up, two registrations, one update and
        // the finalisation: nothing for the deregistration.
        EXPECT_EQ(5u, containing(r.err, "recvd duva cmd").size()) << r.err;
        EXPECT_EQ(2u, containing(r.err, "recvd register_fabric request").size());
        EXPECT_EQ(1u, containing(r.err, "recvd update_fabric request").size());
    }
}

} // namespace
