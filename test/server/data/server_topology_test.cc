// Topology values a client sends over its real connection to a server in
// another process: a committed one whose XML text is cut off inside the
// first start tag once brought the server down inside hwloc's XML reader;
// device-distance requests that carry a topology are bounded in number, in
// all, per job and per connection, while one without a topology of its own
// is answered at once whatever those hold.
#include <gtest/gtest.h>

#include <hwloc.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "client/client_server.h"
#include "duva.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/ptl/base/base.h"
#include "server/core/server_message.h"
#include "server/core/server_ops.h"
#include "server/device_distances_request.h"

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

// The text a peer sent: the XML declaration, the document type and a
// topology start tag cut inside its version attribute.
const std::string kCutTopology = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!DOCTYPE topology SYSTEM \"hwloc2.dtd\">\n"
                                 "<topology version=\"2.0";

// A whole topology as hwloc writes it.
std::string exported_topology(const char *synthetic = "pack:1 pu:2")
{
    hwloc_topology_t t = nullptr;
    std::string xml;
    if (0 == hwloc_topology_init(&t) && 0 == hwloc_topology_set_synthetic(t, synthetic) &&
        0 == hwloc_topology_load(t)) {
        char *buf = nullptr;
        int len = 0;
        if (0 == hwloc_topology_export_xmlbuffer(t, &buf, &len, 0)) {
            xml = buf;
            hwloc_free_xmlbuffer(t, buf);
        }
    }
    if (nullptr != t) {
        hwloc_topology_destroy(t);
    }
    return xml;
}

struct Reply {
    duva_sync_lock_t lock;
    duva_status_t status = 1; // 1: no status came
    int place = 0;            // the order it came in among the client's replies, from 1
};

// Replies this client received; its progress thread only.
int replies_in = 0;

void commit_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    auto *r = static_cast<Reply *>(cbdata);
    r->place = ++replies_in;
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

// In a started client: a commit of one global key whose value is a
// topology with the given XML text, written field by field as the wire
// version's own entries write a key-value of a topology (the key, the type
// tag, the text, then the three runs of support flags), so that any text
// can be sent. Returns the status the server answered with (1 for none, 2
// when the connection speaks another wire version); *request_bytes is the
// size of the request on the wire, header included.
duva_status_t commit_topology_text(const char *key, const std::string &xml, size_t *request_bytes)
{
    duva_peer_t *srv = duva_globals.myserver;
    if (srv->nptr->bfrops != &duva_bfrops_duva41_module) {
        return 2;
    }
    duva_pointer_array_t *types = &mca_bfrops_v41_component.types;
    duva_buffer_t kv;
    DUVA_CONSTRUCT(&kv, duva_buffer_t);
    kv.type = srv->nptr->buffer_type;
    const int32_t one = 1;
    const uint16_t type = DUVA_TOPO;
    const char *text = xml.c_str();
    const uint8_t flags[6 + 11 + 15] = {};
    duva_status_t rc = DUVA_SUCCESS;
    for (const auto &[src, n, code] :
         {std::tuple<const void *, int32_t, duva_data_type_t>{&one, 1, DUVA_INT32},
          {&key, 1, DUVA_STRING},
          {&type, 1, DUVA_UINT16},
          {&text, 1, DUVA_STRING},
          {flags, 6, DUVA_BYTE},
          {flags + 6, 11, DUVA_BYTE},
          {flags + 17, 15, DUVA_BYTE}}) {
        if (DUVA_SUCCESS == rc) {
            rc = duva_bfrops_base_pack_buffer(types, &kv, src, n, code);
        }
    }
    duva_buffer_t *msg = DUVA_NEW(duva_buffer_t);
    msg->type = srv->nptr->buffer_type;
    uint8_t cmd = DUVA_COMMIT_CMD;
    duva_scope_t scope = DUVA_GLOBAL;
    DUVA_BFROPS_PACK(rc, srv, msg, &cmd, 1, DUVA_COMMAND);
    DUVA_BFROPS_PACK(rc, srv, msg, &scope, 1, DUVA_SCOPE);
    DUVA_BFROPS_PACK(rc, srv, msg, &kv, 1, DUVA_BUFFER);
    DUVA_DESTRUCT(&kv);
    *request_bytes = sizeof(duva_ptl_hdr_t) + msg->bytes_used;
    Reply reply;
    duva_sync_lock_construct(&reply.lock);
    DUVA_PTL_SEND_RECV(rc, srv, msg, commit_reply, &reply);
    if (DUVA_SUCCESS != rc) {
        DUVA_RELEASE(msg);
        return 1;
    }
    duva_sync_lock_wait(&reply.lock);
    duva_sync_lock_destruct(&reply.lock);
    return reply.status;
}

bool exists(const std::string &path)
{
    return 0 == access(path.c_str(), F_OK);
}

/* ---- device-distance requests held on the server ---- */

// In the server process: a job of n processes beside "ns".
void register_job(const char *name, uint32_t n)
{
    duva_info_t job[2];
    memset(job, 0, sizeof(job));
    snprintf(job[0].key, sizeof(job[0].key), "%s", "duva.job.size");
    duva_value_load(&job[0].value, &n, DUVA_UINT32);
    snprintf(job[1].key, sizeof(job[1].key), "%s", "duva.local.size");
    duva_value_load(&job[1].value, &n, DUVA_UINT32);
    (void) DUVa_server_register_nspace(name, static_cast<int>(n), job, 2, nullptr, nullptr);
    for (uint32_t r = 0; r < n; ++r) {
        duva_proc_t p;
        memset(&p, 0, sizeof(p));
        snprintf(p.nspace, sizeof(p.nspace), "%s", name);
        p.rank = r;
        (void) DUVa_server_register_client(&p, getuid(), getgid(), nullptr, nullptr, nullptr);
    }
}

// A server whose own topology is the fixture, with jobs "ns" (nprocs
// processes), "jobB" and "jobC" (two each), that holds each request
// carrying a topology until the test releases it.
ServerOptions holding_server(const ScratchDir &dir, int nprocs)
{
    ServerOptions opt;
    opt.nprocs = nprocs;
    opt.env = {"DUVA_MCA_duva_hwloc_topo_file=" + distances_fixture_path()};
    opt.in_server = [fifo = dir.join("devdist")] {
        duva_test::hold_distances_requests(fifo);
        register_job("jobB", 2);
        register_job("jobC", 2);
    };
    return opt;
}

// Lets every held request go, and every later one pass, when the test says
// so or at the latest when it ends.
class Release
{
  public:
    explicit Release(const ScratchDir &dir) : fifo_(dir.join("devdist")) {}
    ~Release() { now(); }
    Release(const Release &) = delete;
    Release &operator=(const Release &) = delete;
    void now()
    {
        if (done_) {
            return;
        }
        done_ = true;
        const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (0 <= fd) {
            const char bytes[64] = {};
            (void) !write(fd, bytes, sizeof(bytes));
            close(fd);
        }
    }

  private:
    std::string fifo_;
    bool done_ = false;
};

// One device-distance request a client sends: carrying the fixture's
// topology, or without a topology of its own.
enum class Ask { topology, none };

// A client of job nspace that sends asks in order without waiting, then
// waits for every answer: v[0] is DUVa_Init's status, v[1 + 2n] the status
// answering ask n and v[2 + 2n] the place that answer came in among the
// client's answers (1 first).
TestClient::Body asking(const std::string &nspace, const std::vector<Ask> &asks)
{
    return [nspace, asks](ClientReport &rep) {
        setenv("DUVA_NAMESPACE", nspace.c_str(), 1);
        duva_proc_t me;
        rep.v[0] = DUVa_Init(&me, nullptr, 0);
        if (DUVA_SUCCESS != rep.v[0]) {
            return;
        }
        const std::string xml = distances_fixture_text();
        std::vector<Reply> replies(asks.size());
        for (size_t n = 0; n < asks.size(); ++n) {
            duva_sync_lock_construct(&replies[n].lock);
            rep.v[1 + 2 * n] =
                ask_distances(Ask::topology == asks[n] ? xml : "", commit_reply, &replies[n]);
        }
        for (size_t n = 0; n < asks.size(); ++n) {
            if (DUVA_SUCCESS == rep.v[1 + 2 * n]) {
                duva_sync_lock_wait(&replies[n].lock);
                rep.v[1 + 2 * n] = replies[n].status;
                rep.v[2 + 2 * n] = replies[n].place;
            }
            duva_sync_lock_destruct(&replies[n].lock);
        }
        (void) DUVa_Finalize(nullptr, 0);
    };
}

} // namespace

// A device-distance request carrying a large topology (10,000 processors,
// about 5 MB of XML, whose import takes seconds) is served beside the
// server's other work: another client's whole session ends while that
// request is still being answered, where it once waited for it.
TEST(ServerTopology, ALargeTopologyHoldsUpNoOtherClient)
{
    ScratchDir dir;
    TestServer server(dir, ServerOptions{});
    ASSERT_TRUE(server.up());
    const std::string big = exported_topology("pack:10 core:100 pu:10");
    ASSERT_LT(4u << 20, big.size());
    const std::string sent = dir.join("sent");
    const std::string answered = dir.join("answered");

    TestClient asker(dir, server.uri(), 0, [&](ClientReport &rep) {
        duva_proc_t me;
        rep.v[0] = DUVa_Init(&me, nullptr, 0);
        if (DUVA_SUCCESS != rep.v[0]) {
            return;
        }
        Reply reply;
        duva_sync_lock_construct(&reply.lock);
        rep.v[1] = ask_distances(big, commit_reply, &reply);
        dir.write_file("sent", "");
        if (DUVA_SUCCESS == rep.v[1]) {
            duva_sync_lock_wait(&reply.lock);
            dir.write_file("answered", "");
            rep.v[2] = reply.status;
        }
        duva_sync_lock_destruct(&reply.lock);
        rep.v[3] = DUVa_Finalize(nullptr, 0);
    });
    ASSERT_TRUE(duva_test::wait_in_dir(
        dir.path(), [&] { return exists(sent); }, 60000));

    TestClient other(dir, server.uri(), 1, [&](ClientReport &r) {
        duva_proc_t me;
        r.v[0] = DUVa_Init(&me, nullptr, 0);
        int one = 1;
        duva_value_t v;
        duva_value_load(&v, &one, DUVA_INT);
        r.v[1] = DUVa_Put(DUVA_GLOBAL, "beside", &v);
        duva_value_destruct(&v);
        r.v[2] = DUVa_Commit();
        r.v[3] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(other.wait(&rep));
    EXPECT_FALSE(exists(answered)) << "the other session waited for the large request";
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(DUVA_SUCCESS, rep.v[n]) << n;
    }
    ASSERT_TRUE(asker.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    // Answered in the end (a made-up topology has no devices to measure).
    EXPECT_NE(1, rep.v[2]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[3]);
}

// The cut text is refused with an answer to the request; the server then
// takes a whole topology from the same client, and another client starts,
// reads that topology, commits and finalizes.
TEST(ServerTopology, CutTopologyXmlIsRefusedAndTheServerKeepsServing)
{
    ScratchDir dir;
    TestServer server(dir, ServerOptions{});
    ASSERT_TRUE(server.up());
    const std::string good = exported_topology();
    ASSERT_FALSE(good.empty());

    TestClient sender(dir, server.uri(), 0, [&](ClientReport &rep) {
        duva_proc_t me;
        rep.v[0] = DUVa_Init(&me, nullptr, 0);
        if (DUVA_SUCCESS != rep.v[0]) {
            return;
        }
        size_t bytes = 0;
        rep.v[1] = commit_topology_text("cut.topo", kCutTopology, &bytes);
        rep.v[2] = static_cast<int32_t>(bytes);
        rep.v[3] = commit_topology_text("good.topo", good, &bytes);
        rep.v[4] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(sender.wait(&rep));
    ASSERT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_NE(DUVA_SUCCESS, rep.v[1]) << "the cut topology is refused";
    EXPECT_NE(1, rep.v[1]) << "and the refusal is answered";
    EXPECT_NE(2, rep.v[1]) << "the client speaks v41";
    EXPECT_GT(240, rep.v[2]) << "a request of a few hundred bytes";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[3]) << "a whole topology in the same form is taken";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[4]);

    TestClient other(dir, server.uri(), 1, [&](ClientReport &r) {
        duva_proc_t me;
        r.v[0] = DUVa_Init(&me, nullptr, 0);
        if (DUVA_SUCCESS != r.v[0]) {
            return;
        }
        duva_proc_t p0 = me;
        p0.rank = 0;
        duva_value_t *val = nullptr;
        r.v[1] = DUVa_Get(&p0, "good.topo", nullptr, 0, &val);
        if (nullptr != val) {
            r.v[2] = val->type;
            r.v[3] = (nullptr != val->data.topo && nullptr != val->data.topo->topology);
            duva_value_destruct(val);
            free(val);
        }
        int one = 1;
        duva_value_t v;
        duva_value_load(&v, &one, DUVA_INT);
        r.v[4] = DUVa_Put(DUVA_GLOBAL, "after", &v);
        duva_value_destruct(&v);
        r.v[5] = DUVa_Commit();
        r.v[6] = DUVa_Finalize(nullptr, 0);
    });
    ASSERT_TRUE(other.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(DUVA_TOPO, rep.v[2]);
    EXPECT_EQ(1, rep.v[3]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[4]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[6]);
}

// Four requests carrying a topology are in flight, two from each of two
// jobs (the first held on the server's device-distance thread, the others
// waiting behind it). A fifth, from a third job, is refused -29 at once,
// while that client's requests without a topology of their own, one sent
// before it and one after, are answered at once. Once the held requests
// go, each of the four is answered.
TEST(ServerDeviceDistances, AtMostFourWithTopologiesAndNoneHoldsUpOneWithout)
{
    ScratchDir dir;
    TestServer server(dir, holding_server(dir, 2));
    ASSERT_TRUE(server.up());
    Release release(dir);
    const std::vector<Ask> one{Ask::topology};
    TestClient a0(dir, server.uri(), 0, asking("ns", one));
    TestClient a1(dir, server.uri(), 1, asking("ns", one));
    TestClient b0(dir, server.uri(), 0, asking("jobB", one));
    TestClient b1(dir, server.uri(), 1, asking("jobB", one));
    ASSERT_TRUE(duva_test::wait_for_request(server, 32, 4));
    TestClient c0(dir, server.uri(), 0, asking("jobC", {Ask::none, Ask::topology, Ask::none}));
    // The server notes a request before it serves it: once the last one is
    // noted, the others were served while the four were held.
    ASSERT_TRUE(duva_test::wait_for_request(server, 32, 7));
    release.now();

    ClientReport rep;
    ASSERT_TRUE(c0.wait(&rep));
    ASSERT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]) << "without a topology, before";
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, rep.v[3]) << "a fifth with a topology";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]) << "without a topology, after";
    EXPECT_EQ((std::vector<int>{1, 2, 3}), (std::vector<int>{rep.v[2], rep.v[4], rep.v[6]}))
        << "each answered in the order asked: none waited for the held requests";
    for (TestClient *held : {&a0, &a1, &b0, &b1}) {
        ASSERT_TRUE(held->wait(&rep));
        EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
        EXPECT_EQ(DUVA_SUCCESS, rep.v[1]) << "taken, and answered once let go";
    }
}

// While a connection's request carrying a topology is in flight (held on
// the server's device-distance thread), its second one is refused -29 at
// once; a second connection of the same job has one taken, a third
// connection's is refused (two per job), and another job's is taken. Each
// taken request is answered once let go.
TEST(ServerDeviceDistances, OnePerConnectionAndTwoPerJob)
{
    ScratchDir dir;
    TestServer server(dir, holding_server(dir, 3));
    ASSERT_TRUE(server.up());
    Release release(dir);
    TestClient a0(dir, server.uri(), 0, asking("ns", {Ask::topology, Ask::topology, Ask::none}));
    ASSERT_TRUE(duva_test::wait_for_request(server, 32, 3));
    TestClient a1(dir, server.uri(), 1, asking("ns", {Ask::topology}));
    ASSERT_TRUE(duva_test::wait_for_request(server, 32, 4));
    TestClient a2(dir, server.uri(), 2, asking("ns", {Ask::topology, Ask::none}));
    ASSERT_TRUE(duva_test::wait_for_request(server, 32, 6));
    TestClient b0(dir, server.uri(), 0, asking("jobB", {Ask::topology}));
    ASSERT_TRUE(duva_test::wait_for_request(server, 32, 7));
    release.now();

    ClientReport rep;
    ASSERT_TRUE(a0.wait(&rep));
    ASSERT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]) << "the first, held";
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, rep.v[3]) << "the second of the same connection";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]) << "without a topology";
    EXPECT_EQ((std::vector<int>{3, 1, 2}), (std::vector<int>{rep.v[2], rep.v[4], rep.v[6]}))
        << "the refusal and the request without a topology came while the first was held";
    ASSERT_TRUE(a1.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]) << "the job's second connection";
    ASSERT_TRUE(a2.wait(&rep));
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, rep.v[1]) << "the job's third connection";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[3]);
    EXPECT_EQ((std::vector<int>{1, 2}), (std::vector<int>{rep.v[2], rep.v[4]}));
    ASSERT_TRUE(b0.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]) << "another job's";
}
