// Topology values a client commits, sent over the client's real connection
// to a server in another process: one whose XML text is cut off inside the
// first start tag once brought the server down inside hwloc's XML reader.
#include <gtest/gtest.h>

#include <hwloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "client/client_server.h"
#include "duva.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/ptl/base/base.h"
#include "server/core/server_message.h"

using duva_test::ClientReport;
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
std::string exported_topology()
{
    hwloc_topology_t t = nullptr;
    std::string xml;
    if (0 == hwloc_topology_init(&t) && 0 == hwloc_topology_set_synthetic(t, "pack:1 pu:2") &&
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
};

void commit_reply(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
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
    DUVA_WAKEUP_THREAD(&r->lock);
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
    DUVA_CONSTRUCT_LOCK(&reply.lock);
    DUVA_PTL_SEND_RECV(rc, srv, msg, commit_reply, &reply);
    if (DUVA_SUCCESS != rc) {
        DUVA_RELEASE(msg);
        return 1;
    }
    DUVA_WAIT_THREAD(&reply.lock);
    DUVA_DESTRUCT_LOCK(&reply.lock);
    return reply.status;
}

} // namespace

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
