// The server's fabric requests over a real stream socket: a registration a
// fabric component takes and completes later on the progress thread itself
// (where a server waiting for it would never hear it), one a component
// completes at once, and requests no component takes, which go to the
// host's fabric operation or are answered -47 without one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/pnet/base/base.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/core/server_message.h"
#include "support/child_io.h"
#include "support/progress_shift.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::on_progress_thread;

/* ---- a fabric component ---- */

// How the component answers a registration of a fabric named "ours" (any
// other it leaves to the next).
enum class Answer { later_on_progress_thread, at_once };
// A test sets this before it sends a request, and take reads it on the progress thread while that
// request is dispatched.
Answer answer = Answer::at_once;

// The description the component gives: one entry naming it.
void describe(duva_fabric_t *f)
{
    // The array and the string both come from the heap and nothing here frees them: they are left
    // with the fabric, so neither may be replaced by a static or a literal.
    f->info = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
    f->ninfo = 1;
    snprintf(f->info[0].key, sizeof(f->info[0].key), "%s", "duva.fab.vndr");
    f->info[0].value.type = DUVA_STRING;
    f->info[0].value.data.string = strdup("component");
}

// What a delayed completion needs once take has returned. It holds the event itself, so it must
// live on the heap until the event has fired; the event's handler deletes it.
struct Later {
    duva_event_t ev;
    duva_fabric_t *fabric;
    duva_op_cbfunc_t cbfunc;
    void *cbdata;
};

// Looks for the string "ours" among the directives' values, under whatever key it stands. With
// "theirs" it returns DUVA_ERR_TAKE_NEXT_OPTION and leaves the fabric untouched.
duva_status_t take(duva_fabric_t *f, const duva_info_t dirs[], size_t ndirs,
                   duva_op_cbfunc_t cbfunc, void *cbdata)
{
    bool ours = false;
    for (size_t n = 0; n < ndirs; ++n) {
        // The type is tested first, so that strcmp is not handed the data of a value that is no
        // string.
        ours = ours || (DUVA_STRING == dirs[n].value.type &&
                        0 == strcmp("ours", dirs[n].value.data.string));
    }
    if (!ours) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // Done at once means that the return status alone reports the end: cbfunc is not called on
    // this path.
    if (Answer::at_once == answer) {
        describe(f);
        return DUVA_OPERATION_SUCCEEDED;
    }
    // Completes from an event of the progress thread, after this returns.
    auto *l = new Later{{}, f, cbfunc, cbdata};
    // The lambda captures nothing, since it has to serve as a plain callback function; it gets its
    // state through arg.
    duva_threadshift(
        &l->ev, nullptr,
        [](int, short, void *arg) {
            auto *later = static_cast<Later *>(arg);
            describe(later->fabric);
            // The description must be in place before completion is reported, and the record goes
            // last because cbfunc and cbdata are read from it.
            later->cbfunc(DUVA_SUCCESS, later->cbdata);
            delete later;
        },
        l);
    // Here success means only that the request was accepted; the result follows through cbfunc.
    // DUVA_OPERATION_SUCCEEDED would say that no callback is to come.
    return DUVA_SUCCESS;
}

// Filled by position: take is the eleventh value, and the nulls before it keep it in its slot. A
// change to the order of the struct's fields needs the same change here.
duva_pnet_module_t component = {"fake",  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, take,    nullptr, nullptr};

/* ---- the host ---- */

std::mutex host_mu;
// Guarded by host_mu, as host_fabric adds to it and the test's own thread reads it.
std::vector<std::string> host_calls; // "OP KEY..."
// TearDown does not reset this, so a test that sets it puts it back itself.
bool host_refuses = false;

// Notes the operation's number and the directives' keys, without their values, then answers before
// it returns. Operation 0 with the one directive "duva.fab.id" is noted as "0 duva.fab.id".
duva_status_t host_fabric(const duva_proc_t *, duva_fabric_operation_t op, const duva_info_t dirs[],
                          size_t ndirs, duva_info_cbfunc_t cbfunc, void *cbdata)
{
    std::string call = std::to_string(op);
    for (size_t n = 0; n < ndirs; ++n) {
        call += std::string(" ") + dirs[n].key;
    }
    {
        std::lock_guard<std::mutex> g(host_mu);
        host_calls.push_back(call);
    }
    // The call is noted before it is refused, and cbfunc stays uncalled: the returned error is the
    // whole answer.
    if (host_refuses) {
        return DUVA_ERROR;
    }
    // The entry lives on this stack frame and its string is a literal, so it is good only until
    // cbfunc returns and must not be freed.
    duva_info_t info;
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", "duva.fab.vndr");
    info.value.type = DUVA_STRING;
    info.value.data.string = const_cast<char *>("host");
    cbfunc(DUVA_SUCCESS, &info, 1, cbdata, nullptr, nullptr);
    return DUVA_SUCCESS;
}

/* ---- the requester ---- */

// What a fabric reply carried: status, then the entries' "key=value".
struct FabricReply {
    duva_status_t status = 1;
    std::vector<std::string> entries;
};

class ServerFabricTest : public ::testing::Test
{
  protected:
    // Brings up the server with table as its host operations (null for none), then builds by hand
    // the peer a connecting client would have had. The steps depend on each other: the namespace
    // must be registered before it can be looked up, and the server must be running before work
    // can go to its progress thread.
    void start(duva_server_module_t *table)
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(table, nullptr, 0));
        duva_info_t job;
        memset(&job, 0, sizeof(job));
        snprintf(job.key, sizeof(job.key), "%s", "duva.job.size");
        job.value.type = DUVA_UINT32;
        job.value.data.uint32 = 1;
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                  DUVa_server_register_nspace("job", 1, &job, 1, nullptr, nullptr));
        // sv[0] becomes the server's end, owned by the peer; the test keeps sv[1] and reads the
        // replies from it.
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        far_ = sv[1];
        on_progress_thread([&] {
            duva_namespace_t *own = duva_globals.mypeer->nptr;
            duva_namespace_t *ns = nullptr;
            duva_namespace_t *n;
            DUVA_LIST_FOREACH(n, &duva_globals.nspaces, duva_namespace_t)
            {
                if (nullptr != n->nspace && 0 == strcmp(n->nspace, "job")) {
                    ns = n;
                }
            }
            ASSERT_NE(nullptr, ns);
            // No client connects to settle a format, so the namespace takes the server's own. The
            // same format then serves to pack requests and to unpack replies.
            ns->bfrops = own->bfrops;
            ns->buffer_type = own->buffer_type;
            peer_ = DUVA_NEW(duva_peer_t);
            // The peer keeps a pointer to a namespace the global list holds too, so it takes a
            // reference of its own.
            DUVA_RETAIN(ns);
            peer_->nptr = ns;
            peer_->info = DUVA_NEW(duva_rank_info_t);
            peer_->info->pname.nspace = strdup("job");
            peer_->info->pname.rank = 0;
            peer_->proc_type.type = DUVA_PROC_CLIENT;
            peer_->proc_type.major = 5;
            peer_->sd = sv[0];
            ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_start_peer(peer_));
            // The component joins the fabric framework's active modules.
            auto *a = DUVA_NEW(duva_pnet_base_active_module_t);
            a->pri = 10;
            // The module has static storage, so this pointer stays good for as long as the server
            // runs.
            a->module = &component;
            duva_list_append(&duva_pnet_globals.actives, &a->super);
        });
    }
    void TearDown() override
    {
        // The peer is still null when start stopped early. It has to go before the server is
        // finalized, because that work needs the progress thread.
        if (nullptr != peer_) {
            on_progress_thread([&] {
                duva_ptl_base_lost_connection(peer_);
                DUVA_RELEASE(peer_);
            });
        }
        if (0 <= far_) {
            close(far_);
        }
        (void) DUVa_server_finalize();
        std::lock_guard<std::mutex> g(host_mu);
        host_calls.clear();
    }

    // Sends one fabric request: a registration with the directive
    // "duva.fab.id" = id, or an update of index.
    void request(uint8_t cmd, uint32_t tag, const char *id, size_t index)
    {
        // The request does not cross the socket: it is packed here and given straight to the
        // server's handler, on the progress thread where the server handles its peers. Only the
        // reply travels over the socket.
        on_progress_thread([&] {
            duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
            buf->type = peer_->nptr->buffer_type;
            duva_status_t rc;
            DUVA_BFROPS_PACK(rc, peer_, buf, &cmd, 1, DUVA_COMMAND);
            // Command 30 is packed as a registration: the count of directives, then the directive.
            // Any other command is packed as an update, which carries the index alone, so id may
            // be null there.
            if (30 == cmd) {
                duva_info_t dir;
                memset(&dir, 0, sizeof(dir));
                snprintf(dir.key, sizeof(dir.key), "%s", "duva.fab.id");
                dir.value.type = DUVA_STRING;
                // The directive only borrows id while it is packed, so it is not destructed
                // afterwards.
                dir.value.data.string = const_cast<char *>(id);
                size_t one = 1;
                DUVA_BFROPS_PACK(rc, peer_, buf, &one, 1, DUVA_SIZE);
                DUVA_BFROPS_PACK(rc, peer_, buf, &dir, 1, DUVA_INFO);
            } else {
                DUVA_BFROPS_PACK(rc, peer_, buf, &index, 1, DUVA_SIZE);
            }
            ASSERT_EQ(DUVA_SUCCESS, rc);
            duva_ptl_hdr_t hdr{};
            // The reply comes back under this tag, which is how reply matches it to its request.
            hdr.tag = tag;
            duva_server_message_handler(peer_, &hdr, buf, nullptr);
            DUVA_RELEASE(buf);
        });
    }

    // The next reply, read as a fabric reply; nothing when none came.
    std::optional<FabricReply> reply(uint32_t tag)
    {
        // The header is four 32-bit words in network byte order. Only the second, the tag, and the
        // third, the payload's length, are used here.
        uint32_t h[4];
        if (!duva_test::read_all(far_, reinterpret_cast<char *>(h), sizeof(h), 10000)) {
            return std::nullopt;
        }
        EXPECT_EQ(tag, ntohl(h[1]));
        std::string payload(ntohl(h[2]), '\0');
        if (!payload.empty() && !duva_test::read_all(far_, payload.data(), payload.size(), 10000)) {
            return std::nullopt;
        }
        FabricReply r;
        on_progress_thread([&] {
            duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
            buf->type = peer_->nptr->buffer_type;
            // The buffer takes these bytes over, so they come from malloc and are not freed here.
            // The extra byte keeps the size above zero when the payload is empty.
            char *bytes = static_cast<char *>(malloc(payload.size() + 1));
            memcpy(bytes, payload.data(), payload.size());
            // Sets the buffer up as if it had just been received: reading starts at the first byte
            // and the data ends at pack_ptr. A payload of 40 bytes gives bytes_used 40 and
            // bytes_allocated 41.
            buf->base_ptr = buf->unpack_ptr = bytes;
            buf->pack_ptr = bytes + payload.size();
            buf->bytes_used = payload.size();
            buf->bytes_allocated = payload.size() + 1;
            int32_t cnt = 1;
            duva_status_t rc;
            DUVA_BFROPS_UNPACK(rc, peer_, buf, &r.status, &cnt, DUVA_STATUS);
            size_t n = 0;
            cnt = 1;
            // Entries are read only behind a successful status. For any other status n stays 0 and
            // the loop below does not run.
            if (DUVA_SUCCESS == rc && DUVA_SUCCESS == r.status) {
                DUVA_BFROPS_UNPACK(rc, peer_, buf, &n, &cnt, DUVA_SIZE);
            }
            for (size_t i = 0; DUVA_SUCCESS == rc && i < n; ++i) {
                duva_info_t info;
                memset(&info, 0, sizeof(info));
                // The unpack gets cnt by address and may change it, so it is set again for each
                // entry.
                cnt = 1;
                DUVA_BFROPS_UNPACK(rc, peer_, buf, &info, &cnt, DUVA_INFO);
                r.entries.push_back(
                    std::string(info.key) + "=" +
                    (DUVA_STRING == info.value.type ? info.value.data.string : "?"));
                // The key and the string were copied into entries above, so the unpacked value can
                // go.
                duva_value_destruct(&info.value);
            }
            EXPECT_EQ(DUVA_SUCCESS, rc);
            DUVA_RELEASE(buf);
        });
        return r;
    }

    duva_test::ScratchDir dir_;
    duva_peer_t *peer_ = nullptr;
    int far_ = -1;
};

TEST_F(ServerFabricTest, ComponentThatCompletesOnTheProgressThreadIsAnswered)
{
    // The host has a fabric operation here too, so a request that wrongly passed the component
    // would show up as "host" and in host_calls.
    duva_server_module_t host{};
    host.fabric = host_fabric;
    start(&host);
    struct Case {
        const char *name;
        Answer answer;
    } cases[] = {{"later, on the progress thread", Answer::later_on_progress_thread},
                 {"at once", Answer::at_once}};
    // The cases use tags 401 and 402, so a late reply to the first cannot pass for the second's.
    uint32_t tag = 400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Changed only between requests: the previous reply has been read by then, so no
        // registration is under way.
        answer = c.answer;
        request(30, ++tag, "ours", 0);
        const auto r = reply(tag);
        ASSERT_TRUE(r.has_value()) << "the server answered";
        EXPECT_EQ(DUVA_SUCCESS, r->status);
        EXPECT_EQ((std::vector<std::string>{"duva.fab.vndr=component"}), r->entries);
    }
    std::lock_guard<std::mutex> g(host_mu);
    EXPECT_TRUE(host_calls.empty()) << "a fabric a component took never reaches the host";
}

// The component is active here as well, but take passes on "theirs" because it matches only
// "ours".
TEST_F(ServerFabricTest, RequestsNoComponentTakesGoToTheHost)
{
    duva_server_module_t host{};
    host.fabric = host_fabric;
    start(&host);
    request(30, 501, "theirs", 0);
    auto r = reply(501);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(DUVA_SUCCESS, r->status);
    EXPECT_EQ((std::vector<std::string>{"duva.fab.vndr=host"}), r->entries);
    // The component knows no fabric of index 5: the host is told the index
    // alone.
    request(31, 502, nullptr, 5);
    r = reply(502);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(DUVA_SUCCESS, r->status);
    std::lock_guard<std::mutex> g(host_mu);
    // One note for each request, in the order sent: operation 0 for the registration, 1 for the
    // update. Only keys are noted, so the index 5 itself does not appear.
    EXPECT_EQ((std::vector<std::string>{"0 duva.fab.id", "1 duva.fab.idx"}), host_calls);
}

TEST_F(ServerFabricTest, WithoutTheHostsOperationTheAnswerIsNotSupported)
{
    start(nullptr);
    request(30, 601, "theirs", 0);
    auto r = reply(601);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, r->status);
    request(31, 602, nullptr, 5);
    r = reply(602);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, r->status);
}

TEST_F(ServerFabricTest, AHostsRefusalIsTheAnswer)
{
    duva_server_module_t host{};
    host.fabric = host_fabric;
    // Set before the server starts, so no request can meet the old value.
    host_refuses = true;
    start(&host);
    request(30, 701, "theirs", 0);
    auto r = reply(701);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(DUVA_ERROR, r->status);
    EXPECT_TRUE(r->entries.empty());
    // An update takes another way through the server than a registration, so the refusal is tried
    // on both.
    request(31, 702, nullptr, 5);
    r = reply(702);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(DUVA_ERROR, r->status);
    host_refuses = false;
}

} // namespace
