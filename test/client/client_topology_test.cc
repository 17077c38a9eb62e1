// The topology calls of a client against a real server in another process:
// the node's topology and the binding, and device distances answered by the
// client itself or, when it has no topology of its own, by the server, with
// the caller's cpuset or the one the server stores for the caller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "duva.h"
#include "hwloc/duva_hwloc.h"

using duva_test::ClientReport;
using duva_test::ScratchDir;
using duva_test::ServerOptions;
using duva_test::TestClient;
using duva_test::TestServer;

namespace
{

// Two packages: cpus 0-3 near the GPU and eth0, cpus 4-7 near mlx5_0 and
// ib0 (distance 6 to the near devices, 12 to the far ones).
std::string fixture()
{
    return std::string(DUVA_TEST_SOURCE_DIR) + "/test/hwloc/fixtures/two_packages.xml";
}

// What a client reports of one distance computation: v[0] the status, v[1]
// the count, v[2] eth0's and v[3] ib0's minimum distance (-1 when absent).
void report_distances(ClientReport &rep, duva_status_t rc, duva_device_distance_t *dist, size_t n)
{
    rep.v[0] = rc;
    rep.v[1] = static_cast<int32_t>(n);
    rep.v[2] = rep.v[3] = -1;
    for (size_t i = 0; i < n; ++i) {
        if (nullptr != dist[i].osname && 0 == strcmp("eth0", dist[i].osname)) {
            rep.v[2] = dist[i].mindist;
        }
        if (nullptr != dist[i].osname && 0 == strcmp("ib0", dist[i].osname)) {
            rep.v[3] = dist[i].mindist;
        }
        free(dist[i].uuid);
        free(dist[i].osname);
    }
    free(dist);
}

// A client whose own topology is the fixture (local) or cannot be loaded
// (a topology file that does not exist); with cpuset_text it passes that
// cpuset, otherwise none.
TestClient::Body distances_body(bool local, const char *cpuset_text)
{
    return [local, cpuset_text](ClientReport &rep) {
        setenv("DUVA_MCA_duva_hwloc_topo_file",
               local ? fixture().c_str() : "/nonexistent/topology.xml", 1);
        setenv("DUVA_MCA_duva_hwloc_test_cpuset", "0x3", 1);
        if (DUVA_SUCCESS != DUVa_Init(nullptr, nullptr, 0)) {
            return;
        }
        duva_cpuset_t cs{nullptr, nullptr};
        duva_cpuset_t *given = nullptr;
        if (nullptr != cpuset_text) {
            rep.v[4] = DUVa_Parse_cpuset_string(cpuset_text, &cs);
            given = &cs;
        }
        duva_device_distance_t *dist = nullptr;
        size_t n = 0;
        const duva_status_t rc = DUVa_Compute_distances(nullptr, given, nullptr, 0, &dist, &n);
        report_distances(rep, rc, dist, n);
        duva_hwloc_destruct_cpuset(&cs);
        (void) DUVa_Finalize(nullptr, 0);
    };
}

ServerOptions server_options()
{
    ServerOptions opt;
    opt.env = {"DUVA_MCA_duva_hwloc_topo_file=" + fixture()};
    // Rank 0 is bound to the second package; rank 1 has no stored cpuset.
    opt.proc_data = {{0, "duva.cpuset", "hwloc:4-5"}};
    return opt;
}

TEST(ClientDistances, AnsweredLocallyWithoutAskingTheServer)
{
    ScratchDir dir;
    TestServer srv(dir, server_options());
    ASSERT_TRUE(srv.up());
    ClientReport rep;
    TestClient c(dir, srv.uri(), 0, distances_body(true, nullptr));
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(4, rep.v[1]);
    // The binding of the test parameter (cpus 0-1), not the server's.
    EXPECT_EQ(6, rep.v[2]);
    EXPECT_EQ(12, rep.v[3]);
    EXPECT_TRUE(srv.log(32).empty()) << "a local answer sends no request";
}

TEST(ClientDistances, WithoutOwnTopologyTheServerAnswersForTheRightCpuset)
{
    ScratchDir dir;
    TestServer srv(dir, server_options());
    ASSERT_TRUE(srv.up());
    struct Case {
        const char *name;
        int rank;
        const char *cpuset; // what the caller passes
        duva_status_t rc;
        int eth0, ib0;
    } cases[] = {
        // No cpuset given: the one the server stores for rank 0 (4-5).
        {"stored", 0, nullptr, DUVA_SUCCESS, 12, 6},
        // The caller's own cpuset wins over the stored one.
        {"given", 0, "hwloc:0-1", DUVA_SUCCESS, 6, 12},
        // Nothing given and nothing stored: the answer is the failure of
        // the server's fetch (nothing is held for rank 1).
        {"none", 1, nullptr, DUVA_ERR_PROC_ENTRY_NOT_FOUND, -1, -1},
    };
    size_t asked = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ClientReport rep;
        TestClient c(dir, srv.uri(), k.rank, distances_body(false, k.cpuset));
        ASSERT_TRUE(c.wait(&rep));
        if (nullptr != k.cpuset) {
            EXPECT_EQ(DUVA_SUCCESS, rep.v[4]);
        }
        EXPECT_EQ(k.rc, rep.v[0]);
        EXPECT_EQ(k.eth0, rep.v[2]);
        EXPECT_EQ(k.ib0, rep.v[3]);
        EXPECT_EQ(++asked, srv.log(32).size());
    }
}

TEST(ClientTopology, LoadAndBindingThroughTheProgressThread)
{
    ScratchDir dir;
    TestServer srv(dir, server_options());
    ASSERT_TRUE(srv.up());
    ClientReport rep;
    TestClient c(dir, srv.uri(), 0, [](ClientReport &r) {
        setenv("DUVA_MCA_duva_hwloc_topo_file", fixture().c_str(), 1);
        setenv("DUVA_MCA_duva_hwloc_test_cpuset", "0x30", 1);
        if (DUVA_SUCCESS != DUVa_Init(nullptr, nullptr, 0)) {
            return;
        }
        duva_topology_t topo{nullptr, nullptr};
        r.v[0] = DUVa_Load_topology(&topo);
        r.v[1] = (nullptr != topo.topology && nullptr != topo.source &&
                  0 == strncmp("hwloc", topo.source, 5))
                     ? 1
                     : 0;
        free(topo.source);
        duva_cpuset_t cs{nullptr, nullptr};
        r.v[2] = DUVa_Get_cpuset(&cs, 0);
        r.v[3] = (nullptr != cs.bitmap) ? 1 : 0;
        duva_hwloc_destruct_cpuset(&cs);
        duva_locality_t loc = 0;
        r.v[4] = DUVa_Get_relative_locality("hwloc:SK0:L30:NM0", "hwloc:SK1:L31:NM1", &loc);
        r.v[5] = loc;
        (void) DUVa_Finalize(nullptr, 0);
    });
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(1, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_EQ(1, rep.v[3]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[4]);
    EXPECT_EQ(0x4000, rep.v[5]);
}

// Every topology and fabric call before DUVa_Init: -31, the non-blocking
// ones too (there is no progress thread to run them on), and no callback.
TEST(ClientTopology, EveryCallBeforeInitIsRefused)
{
    bool called = false;
    auto dist_cb = [](duva_status_t, duva_device_distance_t *, size_t, void *cbdata,
                      duva_release_cbfunc_t, void *) { *static_cast<bool *>(cbdata) = true; };
    auto op_cb = [](duva_status_t, void *cbdata) { *static_cast<bool *>(cbdata) = true; };
    duva_topology_t topo{nullptr, nullptr};
    duva_cpuset_t cs{nullptr, nullptr};
    duva_locality_t loc = 0;
    duva_device_distance_t *dist = nullptr;
    size_t n = 0;
    duva_fabric_t fabric;
    memset(&fabric, 0, sizeof(fabric));
    struct Call {
        const char *name;
        duva_status_t rc;
    } calls[] = {
        {"Load_topology", DUVa_Load_topology(&topo)},
        {"Parse_cpuset_string", DUVa_Parse_cpuset_string("hwloc:0", &cs)},
        {"Get_cpuset", DUVa_Get_cpuset(&cs, 0)},
        {"Get_relative_locality", DUVa_Get_relative_locality("hwloc:SK0", "hwloc:SK0", &loc)},
        {"Compute_distances", DUVa_Compute_distances(nullptr, nullptr, nullptr, 0, &dist, &n)},
        {"Compute_distances_nb",
         DUVa_Compute_distances_nb(nullptr, nullptr, nullptr, 0, dist_cb, &called)},
        {"Fabric_register", DUVa_Fabric_register(&fabric, nullptr, 0)},
        {"Fabric_register_nb", DUVa_Fabric_register_nb(&fabric, nullptr, 0, op_cb, &called)},
        {"Fabric_update", DUVa_Fabric_update(&fabric)},
        {"Fabric_update_nb", DUVa_Fabric_update_nb(&fabric, op_cb, &called)},
        {"Fabric_deregister", DUVa_Fabric_deregister(&fabric)},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DUVA_ERR_INIT, c.rc);
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(nullptr, topo.topology);
    EXPECT_EQ(nullptr, cs.bitmap);
}

} // namespace
