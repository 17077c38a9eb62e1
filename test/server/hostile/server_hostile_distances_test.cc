// A device-distance request carrying a topology whose requester leaves
// while the server still holds it, against a real server in another
// process: the request is computed and its answer dropped, the server
// keeps serving, and the place the request took among those its job may
// have in flight is free again once it is done.
#include <gtest/gtest.h>

#include <hwloc.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/client_server.h"
#include "duva.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "server/core/server_message.h"
#include "server/core/server_ops.h"
#include "server/device_distances_request.h"
#include "support/file_wait.h"

using duva_test::ask_distances;
using duva_test::ClientReport;
using duva_test::distances_fixture_path;
using duva_test::distances_fixture_text;
using duva_test::ScratchDir;
using duva_test::ServerOptions;
using duva_test::TestClient;
using duva_test::TestServer;

namespace
{

struct Reply {
    duva_sync_lock_t lock;
    duva_status_t status = 1;
};

void distances_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *r = static_cast<Reply *>(cbdata);
    if (nullptr != buf && 0 < buf->bytes_used) {
        int32_t n = 1;
        duva_status_t rc;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &r->status, &n, DUVA_STATUS);
        if (DUVA_SUCCESS != rc) {
            r->status = 1;
        }
    }
    duva_sync_lock_wakeup(&r->lock);
}

// Lets n held requests (and later ones, n of them in all) go on.
void let_go(const ScratchDir &dir, size_t n)
{
    const int fd = open(dir.join("devdist").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, fd);
    const std::string bytes(n, 'x');
    EXPECT_EQ(static_cast<ssize_t>(n), write(fd, bytes.data(), n));
    close(fd);
}

// A client of "ns" that asks once with a topology and reports the answer
// (v[0] init, v[1] the answer).
TestClient::Body asking_once()
{
    return [](ClientReport &rep) {
        duva_proc_t me;
        rep.v[0] = DUVa_Init(&me, nullptr, 0);
        if (DUVA_SUCCESS != rep.v[0]) {
            return;
        }
        Reply reply;
        duva_sync_lock_construct(&reply.lock);
        rep.v[1] = ask_distances(distances_fixture_text(), distances_reply, &reply);
        if (DUVA_SUCCESS == rep.v[1]) {
            duva_sync_lock_wait(&reply.lock);
            rep.v[1] = reply.status;
        }
        duva_sync_lock_destruct(&reply.lock);
        (void) DUVa_Finalize(nullptr, 0);
    };
}

} // namespace

// Rank 0 asks with a topology and leaves before the request was let go.
// Let go, the request is done and its answer goes nowhere; rank 1's
// request behind it is answered. The job then has both of its places free
// again: the requests of ranks 2 and 3, in flight together, are both
// taken (a place kept for the departed one would leave room for one).
TEST(ServerHostileDistances, ARequesterLostWhileItsTopologyIsHeldFreesItsPlace)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.nprocs = 4;
    opt.env = {"DUVA_MCA_duva_hwloc_topo_file=" + distances_fixture_path()};
    opt.in_server = [fifo = dir.join("devdist")] { duva_test::hold_distances_requests(fifo); };
    TestServer server(dir, opt);
    ASSERT_TRUE(server.up());
    const std::string die = dir.join("die");

    TestClient leaver(dir, server.uri(), 0, [&](ClientReport &rep) {
        duva_proc_t me;
        rep.v[0] = DUVa_Init(&me, nullptr, 0);
        if (DUVA_SUCCESS != rep.v[0]) {
            return;
        }
        Reply reply;
        duva_sync_lock_construct(&reply.lock);
        if (DUVA_SUCCESS == ask_distances(distances_fixture_text(), distances_reply, &reply)) {
            // Leaves without a word once the test says so, the request
            // still held.
            (void) duva_test::wait_in_dir(
                dir.path(), [&] { return 0 == access(die.c_str(), F_OK); }, 30000);
            _exit(0);
        }
    });
    ASSERT_TRUE(duva_test::wait_for_request(server, 32, 1));
    dir.write_file("die", "");
    ClientReport rep;
    EXPECT_FALSE(leaver.wait(&rep)) << "the requester ended before its answer";
    ASSERT_TRUE(duva_test::wait_for_file(
        dir.join("server.lost"),
        [&](const std::string &) {
            const auto l = server.losses();
            return std::find(l.begin(), l.end(), "ns:0") != l.end();
        },
        30000))
        << "the server never saw the requester go";

    // The departed request, then rank 1's behind it on the same thread.
    TestClient r1(dir, server.uri(), 1, asking_once());
    ASSERT_TRUE(duva_test::wait_for_request(server, 32, 2));
    let_go(dir, 2);
    ASSERT_TRUE(r1.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]) << "the request behind the departed one";

    TestClient r2(dir, server.uri(), 2, asking_once());
    ASSERT_TRUE(duva_test::wait_for_request(server, 32, 3));
    TestClient r3(dir, server.uri(), 3, asking_once());
    ASSERT_TRUE(duva_test::wait_for_request(server, 32, 4));
    let_go(dir, 2);
    ASSERT_TRUE(r2.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    ASSERT_TRUE(r3.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]) << "the job's second place is still taken";
}
