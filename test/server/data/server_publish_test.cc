// A lookup's answer that takes data published to be read once, as the
// host hands it to the server: its give-back record never reaches the
// requester, and when the answer cannot reach the requester the server
// hands the record back to the host's publish operation on the publisher's
// behalf. The stand-in host holds every lookup and answers only when the
// test says, so each race is made on purpose: the requester is lost before
// the answer comes, has closed its end of the connection when it comes
// (before the server has read that), or has finalized; or the answer is a
// failure.
#include "duva_attributes.h"
#include "server/server_data_fixture.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_ops.h"

namespace
{

using duva_test::Client;
using duva_test::HostMode;
using duva_test::info_u32;
using duva_test::on_progress_thread;
using duva_test::proc_of;

// The host's lookup slot: holds every lookup for the test to answer.
struct HeldLookup {
    duva_lookup_cbfunc_t cbfunc;
    void *cbdata;
};

// The host's publish slot: records each call's publisher and attributes
// ("KEY=VALUE", the value printed) and completes it from the host's thread.
struct Published {
    std::string publisher;
    std::vector<std::string> info;
};

std::mutex mu;
std::vector<HeldLookup> held;
std::vector<Published> published;
std::unique_ptr<duva_host::Completer> host_thread;

duva_status_t hold_lookup(const duva_proc_t *, char **, const duva_info_t[], size_t,
                          duva_lookup_cbfunc_t cbfunc, void *cbdata)
{
    std::lock_guard<std::mutex> g(mu);
    held.push_back({cbfunc, cbdata});
    return DUVA_SUCCESS;
}

std::string value_text(const duva_value_t &v)
{
    switch (v.type) {
    case DUVA_UINT32:
        return std::to_string(v.data.uint32);
    case DUVA_DATA_RANGE:
        return "range " + std::to_string(v.data.range);
    case DUVA_PERSIST:
        return "persist " + std::to_string(v.data.persist);
    default:
        return "type " + std::to_string(v.type);
    }
}

duva_status_t record_publish(const duva_proc_t *proc, const duva_info_t info[], size_t ninfo,
                             duva_op_cbfunc_t cbfunc, void *cbdata)
{
    Published p{std::string(proc->nspace) + ":" + std::to_string(proc->rank), {}};
    for (size_t n = 0; n < ninfo; ++n) {
        p.info.push_back(std::string(info[n].key) + "=" + value_text(info[n].value));
    }
    std::lock_guard<std::mutex> g(mu);
    published.push_back(p);
    host_thread->post([cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
    return DUVA_SUCCESS;
}

// Takes the one lookup the host holds.
HeldLookup take_held()
{
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(1u, held.size());
    HeldLookup h = held.empty() ? HeldLookup{nullptr, nullptr} : held.front();
    held.clear();
    return h;
}

std::vector<Published> publish_calls()
{
    std::lock_guard<std::mutex> g(mu);
    return published;
}

// The attributes the host published "once" = 7 with, by job:1 for the
// whole job under user 1000.
const std::vector<std::string> kOnceAttributes = {"once=7", "duva.range=range 3",
                                                  "duva.persist=persist 1", "duva.euid=1000"};

// Answers h as the host answers a lookup that took "once" (read once): the
// record, and its give-back record carrying kOnceAttributes.
void answer_with_once(const HeldLookup &h, duva_status_t status)
{
    const duva_proc_t publisher = proc_of("job", 1);
    duva_pdata_t recs[2];
    memset(recs, 0, sizeof(recs));
    recs[0].proc = publisher;
    snprintf(recs[0].key, sizeof(recs[0].key), "%s", "once");
    recs[0].value.type = DUVA_UINT32;
    recs[0].value.data.uint32 = 7;

    duva_info_t attrs[4];
    memset(attrs, 0, sizeof(attrs));
    attrs[0] = info_u32("once", 7);
    snprintf(attrs[1].key, sizeof(attrs[1].key), "%s", DUVA_RANGE);
    attrs[1].value.type = DUVA_DATA_RANGE;
    attrs[1].value.data.range = DUVA_RANGE_NAMESPACE;
    snprintf(attrs[2].key, sizeof(attrs[2].key), "%s", "duva.persist");
    attrs[2].value.type = DUVA_PERSIST;
    attrs[2].value.data.persist = DUVA_PERSIST_FIRST_READ;
    attrs[3] = info_u32(DUVA_USERID, 1000);
    duva_data_array_t arr{DUVA_INFO, 4, attrs};
    recs[1].proc = publisher;
    snprintf(recs[1].key, sizeof(recs[1].key), "%s", DUVA_LOOKUP_GIVE_BACK);
    recs[1].value.type = DUVA_DATA_ARRAY;
    recs[1].value.data.darray = &arr;
    // The records are lent for the call only.
    h.cbfunc(status, recs, 2, h.cbdata);
}

class ServerPublishTest : public duva_test::ServerDataTest
{
  protected:
    void SetUp() override
    {
        ServerDataTest::SetUp();
        host(HostMode::inline_done);
        host_thread = std::make_unique<duva_host::Completer>();
        on_progress_thread([] {
            duva_host_server.lookup = hold_lookup;
            duva_host_server.publish = record_publish;
        });
        std::lock_guard<std::mutex> g(mu);
        held.clear();
        published.clear();
    }

    void TearDown() override
    {
        host_thread->stop();
        drain();
        ServerDataTest::TearDown();
        host_thread.reset();
    }

    size_t pending_lookups()
    {
        size_t n = 0;
        on_progress_thread([&] { n = duva_server_pending_lookups(); });
        return n;
    }

    // A lookup of "once" that waits for it.
    void lookup_once(Client &c, uint32_t tag)
    {
        duva_info_t wait = duva_test::info_flag(DUVA_WAIT, true);
        dispatch(c, DUVA_LOOKUP_CMD, tag, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            uint32_t uid = 0;
            pack_ok(peer, buf, &uid, 1, DUVA_UINT32);
            size_t nkeys = 1;
            pack_ok(peer, buf, &nkeys, 1, DUVA_SIZE);
            const char *key = "once";
            pack_ok(peer, buf, &key, 1, DUVA_STRING);
            pack_sized(peer, buf, &wait, 1, DUVA_INFO);
        });
        duva_value_destruct(&wait.value);
    }

    // The keys and unsigned values of the records a lookup reply carries
    // after its status.
    std::map<std::string, uint32_t> reply_records(Client &c, const std::string &rest)
    {
        std::map<std::string, uint32_t> out;
        on_progress_thread([&] {
            duva_buffer_t *buf = over(c.peer, rest);
            size_t n = 0;
            int32_t cnt = 1;
            duva_status_t rc;
            DUVA_BFROPS_UNPACK(rc, c.peer, buf, &n, &cnt, DUVA_SIZE);
            ASSERT_EQ(DUVA_SUCCESS, rc);
            std::vector<duva_pdata_t> recs(n);
            cnt = static_cast<int32_t>(n);
            if (0 < n) {
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, recs.data(), &cnt, DUVA_PDATA);
                ASSERT_EQ(DUVA_SUCCESS, rc);
            }
            for (duva_pdata_t &pd : recs) {
                out[pd.key] = DUVA_UINT32 == pd.value.type ? pd.value.data.uint32 : 0;
                duva_value_destruct(&pd.value);
            }
            DUVA_RELEASE(buf);
        });
        return out;
    }
};

// Each way an answer can fail to reach its requester, made to happen before
// the host answers: the data goes back to the host as it was published;
// and an answer that reaches its requester carries the record alone.
TEST_F(ServerPublishTest, ReadOnceDataGoesBackWhenTheAnswerCannotReachItsRequester)
{
    enum class Then { stays, lost, closed, finalized };
    const struct {
        const char *name;
        Then then;
        duva_status_t status; // the host's answer
        bool reaches;
    } cases[] = {
        {"the requester is there", Then::stays, DUVA_SUCCESS, true},
        {"the server lost the requester first", Then::lost, DUVA_SUCCESS, false},
        {"the requester closed its end, unread by the server", Then::closed, DUVA_SUCCESS, false},
        {"the requester finalized", Then::finalized, DUVA_SUCCESS, false},
        {"the answer is a failure", Then::stays, DUVA_ERR_TIMEOUT, false},
    };
    job("job", 8, 8);
    duva_rank_t rank = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> g(mu);
            published.clear();
        }
        Client &requester = client("job", rank++);
        lookup_once(requester, 5);
        const HeldLookup h = take_held();
        ASSERT_NE(nullptr, h.cbfunc);
        switch (c.then) {
        case Then::stays:
            answer_with_once(h, c.status);
            break;
        case Then::lost:
            on_progress_thread([&] { duva_ptl_base_lost_connection(requester.peer); });
            answer_with_once(h, c.status);
            break;
        case Then::closed:
            // The answer comes in the same pass of the loop as the close,
            // before the server can have read it.
            on_progress_thread([&] {
                close(requester.far);
                requester.far = -1;
                answer_with_once(h, c.status);
            });
            break;
        case Then::finalized: {
            dispatch(requester, DUVA_FINALIZE_CMD, 6, [](duva_peer_t *, duva_buffer_t *) {});
            auto ack = reply(requester);
            ASSERT_TRUE(ack.has_value());
            EXPECT_EQ(6u, ack->first);
            answer_with_once(h, c.status);
            break;
        }
        }
        drain();
        host_thread->stop();
        host_thread = std::make_unique<duva_host::Completer>();
        EXPECT_EQ(0u, pending_lookups());
        const std::vector<Published> calls = publish_calls();
        if (c.reaches) {
            EXPECT_TRUE(calls.empty()) << "data that reached its requester was given back";
        } else {
            EXPECT_EQ(1u, calls.size()) << "the data was not given back";
            for (const Published &p : calls) {
                EXPECT_EQ("job:1", p.publisher);
                EXPECT_EQ(kOnceAttributes, p.info);
            }
        }
        if (Then::stays == c.then) {
            auto r = full_reply(requester);
            ASSERT_TRUE(r.has_value()) << "the lookup was never answered";
            EXPECT_EQ(5u, std::get<0>(*r));
            EXPECT_EQ(c.status, std::get<1>(*r));
            if (DUVA_SUCCESS == c.status) {
                const std::map<std::string, uint32_t> want = {{"once", 7}};
                EXPECT_EQ(want, reply_records(requester, std::get<2>(*r)))
                    << "the give-back record went to the requester";
            }
        } else if (0 <= requester.far) {
            EXPECT_FALSE(reply_waiting(requester)) << "an answer went to a departed requester";
        }
    }
}

} // namespace
