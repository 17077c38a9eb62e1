// A server started with DUVa_server_init, a registered namespace and
// client, and a forked client that connects through the real listener and
// handshake and then sends raw requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/psec/psec.h"
#include "mca/ptl/base/base.h"
#include "server/core/server_message.h"
#include "support/child_io.h"
#include "support/scratch_dir.h"
#include "util/sanitizer.h"

namespace
{

using duva_test::read_all;

// One request the forked client sends and what came back.
struct Exchange {
    // The tag passed to ask, kept beside the reply so a record can be read by itself.
    int32_t sent_tag;
    int32_t reply_tag; // -1: no reply
    int32_t nbytes;
    int32_t status; // status at the head of the reply, when it has one
};

// Sizes both the child's report and the parent's table of expectations; a further request needs an
// entry in each, at the same index.
constexpr int kRequests = 5;

// Crosses the pipe as raw bytes, 4 + 5 * 16 = 84 of them. That works because it holds plain
// integers without pointers, and both ends are the same program after the fork.
struct ChildReport {
    int32_t connect_rc;
    Exchange x[kRequests];
};

// In the child: one request (command byte unless empty) and its reply.
Exchange ask(int sd, std::optional<uint8_t> cmd, uint32_t tag, bool expect_reply)
{
    // Starts as "no reply": tag -1, no bytes, and status 1, which stays when no status could be
    // unpacked. An early return therefore hands back a usable record.
    Exchange x{static_cast<int32_t>(tag), -1, 0, 1};
    duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
    buf->type = duva_globals.mypeer->nptr->buffer_type;
    if (cmd) {
        duva_status_t rc;
        uint8_t c = *cmd;
        DUVA_BFROPS_PACK(rc, duva_globals.mypeer, buf, &c, 1, DUVA_COMMAND);
        if (DUVA_SUCCESS != rc) {
            return x;
        }
    }
    // The header is four 32-bit words in network order: the sender's index, the tag, the payload
    // length and a zero. The reply is read by the same layout, tag in word 1 and length in word 2.
    uint32_t hdr[4] = {htonl(static_cast<uint32_t>(duva_globals.pindex)), htonl(tag),
                       htonl(static_cast<uint32_t>(buf->bytes_used)), 0};
    (void) duva_ptl_base_send_blocking(sd, reinterpret_cast<char *>(hdr), sizeof(hdr));
    // Without a command byte the message is the header alone, with length 0.
    if (0 < buf->bytes_used) {
        (void) duva_ptl_base_send_blocking(sd, buf->base_ptr, buf->bytes_used);
    }
    DUVA_RELEASE(buf);
    uint32_t in[4];
    // Where silence is the wanted outcome the limit is 500 instead of 10000, so that case does not
    // hold up the test.
    if (!read_all(sd, in, sizeof(in), expect_reply ? 10000 : 500)) {
        return x;
    }
    x.reply_tag = static_cast<int32_t>(ntohl(in[1]));
    x.nbytes = static_cast<int32_t>(ntohl(in[2]));
    // One byte more than the payload, so the vector has storage even for a reply of length 0.
    std::vector<char> payload(static_cast<size_t>(x.nbytes) + 1);
    if (0 < x.nbytes && !read_all(sd, payload.data(), static_cast<size_t>(x.nbytes), 10000)) {
        return x;
    }
    if (0 < x.nbytes) {
        duva_buffer_t *r = DUVA_NEW(duva_buffer_t);
        r->type = duva_globals.mypeer->nptr->buffer_type;
        // A heap block of its own, because the buffer r takes it over through base_ptr while the
        // vector keeps its storage.
        char *bytes = static_cast<char *>(malloc(payload.size()));
        memcpy(bytes, payload.data(), payload.size());
        r->base_ptr = bytes;
        r->unpack_ptr = bytes;
        // The end of data is set at nbytes, not at the allocation's end, so the spare byte is not
        // taken for payload.
        r->pack_ptr = bytes + x.nbytes;
        r->bytes_used = static_cast<size_t>(x.nbytes);
        r->bytes_allocated = payload.size();
        int32_t cnt = 1;
        duva_status_t rc;
        duva_status_t st = 1;
        DUVA_BFROPS_UNPACK(rc, duva_globals.mypeer, r, &st, &cnt, DUVA_STATUS);
        if (DUVA_SUCCESS == rc) {
            x.status = st;
        }
        DUVA_RELEASE(r);
    }
    return x;
}

TEST(ServerConnect, RawClientRequestsOverARealConnection)
{
#if DUVA_SANITIZE_ADDRESS || DUVA_SANITIZE_THREAD
    // The client is forked while the server's threads run and then
    // allocates; a sanitizer's allocator lock held by one of those threads
    // at the fork leaves the child waiting for ever.
    GTEST_SKIP() << "forked client of a threaded server under a sanitizer";
#endif
    duva_test::ScratchDir dir;
    // Both directories must be in the environment before the server starts.
    setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
    setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    duva_info_t job;
    memset(&job, 0, sizeof(job));
    snprintf(job.key, sizeof(job.key), "%s", "duva.job.size");
    job.value.type = DUVA_UINT32;
    job.value.data.uint32 = 1;
    ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_register_nspace("ns", 1, &job, 1, nullptr, nullptr));
    duva_proc_t p0 = {"ns", 0};
    ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_register_client(&p0, getuid(), getgid(), nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, duva_ptl_base.listener.uri);
    const std::string uri = duva_ptl_base.listener.uri;
    // Takes what follows the first semicolon: "a;b" gives "b". Without a semicolon, npos + 1 wraps
    // to 0 and the whole string is used.
    const std::string addr = uri.substr(uri.find(';') + 1);

    int res[2];
    ASSERT_EQ(0, pipe(res));
    const pid_t pid = fork();
    if (0 == pid) {
        close(res[0]);
        // Ends a stuck child after 100 seconds, later than the parent's own limit of 90.
        alarm(100);
        ChildReport rep{};
        // The child holds a copy of the server's globals, so it must turn itself into rank 0 of
        // "ns" before connecting. The parent's copy is untouched.
        duva_globals.mypeer->proc_type.type = DUVA_PROC_CLIENT;
        duva_globals.mypeer->protocol = DUVA_PROTOCOL_V2;
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "%s", "ns");
        duva_globals.myid.rank = 0;
        duva_ptl_base.handshake_wait_time = 10;
        duva_peer_t *srv = DUVA_NEW(duva_peer_t);
        srv->nptr = DUVA_NEW(duva_namespace_t);
        srv->nptr->gds = duva_globals.mypeer->nptr->gds;
        rep.connect_rc = duva_ptl_base_make_connection(srv, addr.c_str(), nullptr, 0);
        if (DUVA_SUCCESS == rep.connect_rc) {
            rep.x[0] = ask(srv->sd, std::nullopt, 101, true);
            rep.x[1] = ask(srv->sd, 33, 102, true);
            rep.x[2] = ask(srv->sd, DUVA_REQ_INIT_INFO_CMD, 103, true);
            // Finalize has to come fourth: the request after it checks that nothing is answered
            // any more.
            rep.x[3] = ask(srv->sd, DUVA_FINALIZE_CMD, 104, true);
            rep.x[4] = ask(srv->sd, 25, 105, false);
        }
        (void) !write(res[1], &rep, sizeof(rep));
        // Leaves without exit handlers or test teardown, which would otherwise run on the copied
        // server state.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early shows as end of file.
    close(res[1]);
    ChildReport rep{};
    const bool got = read_all(res[0], &rep, sizeof(rep), 90000);
    close(res[0]);
    if (!got) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    // Reaps the child before the first assertion that could leave the test.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(got) << "the client reported nothing";
    ASSERT_EQ(DUVA_SUCCESS, rep.connect_rc);

    const struct {
        const char *name;
        int32_t reply_tag;
        bool has_status;
        duva_status_t status;
    } want[kRequests] = {
        {"a zero-byte message", 101, true, DUVA_ERR_LOST_CONNECTION},
        {"an unknown code", 102, true, DUVA_ERR_NOT_SUPPORTED},
        {"the job-info request", 103, false, 0},
        {"finalize without the host's slot", 104, true, DUVA_SUCCESS},
        {"a request after finalize is dropped", -1, false, 0},
    };
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(want[i].reply_tag, rep.x[i].reply_tag);
        if (want[i].has_status) {
            EXPECT_EQ(want[i].status, rep.x[i].status);
        }
    }
    EXPECT_LT(0, rep.x[2].nbytes) << "the job data of the registered namespace";
    EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_finalize());
}

} // namespace
