// The server's event requests with a running server and clients on socket
// pairs: registration (command 13) with the host's register_events,
// deregistration (14), events clients raise (12) with their relay to the
// host's notify_event, the replay of cached notifications to a late
// registrant, and process sets the host defines. The host stand-in answers
// in each of its modes, the later one from its own thread.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "event/duva_event.h"
#include "common/duva_strings.h"
#include "server/server_data_fixture.h"

namespace
{

using duva_test::Client;
using duva_test::HostMode;
using duva_test::on_progress_thread;
using duva_test::proc_of;

// Namespace of the job that SetUp creates. The tests use ranks 0 to 2 of it as clients, event
// sources and targets.
constexpr const char *kNs = "ev";

// One message a client read: its tag, and the status it starts with (a
// reply) or the event it carries (tag 0).
struct Msg {
    // Starts at 1 because 0 is the tag that marks an event; a default message must not pass for
    // one.
    uint32_t tag = 1;
    duva_status_t status = 1;
    duva_proc_t source{};
    std::map<std::string, duva_value_t *> info; // the values the test owns
    std::vector<duva_proc_t> members;           // "duva.pset.mems"
    std::string text(const std::string &key) const
    {
        // A missing key and a value that is not a string both give an empty string, so a
        // comparison with an expected name fails in either case instead of reading the wrong union
        // member.
        auto it = info.find(key);
        return (info.end() == it || DUVA_STRING != it->second->type) ? std::string()
                                                                     : it->second->data.string;
    }
};

// Talks to the server in raw messages: register_for, deregister and raise pack a request by hand,
// and next() reads whatever comes back on the client's far socket end. Server lists and peer
// buffers are touched through on_progress_thread, not from the test's own thread.
class ServerEvents : public duva_test::ServerDataTest
{
  protected:
    // Tests that loop over cases call TearDown and SetUp themselves at the end of each round. The
    // pair has to stay balanced and repeatable, since the framework still runs its own TearDown
    // after the last round.
    void SetUp() override
    {
        ServerDataTest::SetUp();
        job(kNs, 3, 3);
    }

    void TearDown() override
    {
        for (Msg &m : msgs_) {
            for (auto &kv : m.info) {
                // Two steps: the destruct releases what the value holds, the free releases the
                // holder that next() got from calloc.
                duva_value_destruct(kv.second);
                free(kv.second);
            }
        }
        // Needed because TearDown can run several times on one fixture object; entries left here
        // would be freed again in the next round.
        msgs_.clear();
        ServerDataTest::TearDown();
    }

    // Builds an info holding one process. The result is meant to be handed to one request only,
    // because register_for and raise destruct the value once it is packed.
    static duva_info_t info_proc(const char *key, const duva_proc_t &p)
    {
        duva_info_t i;
        memset(&i, 0, sizeof(i));
        snprintf(i.key, sizeof(i.key), "%s", key);
        duva_value_load(&i.value, &p, DUVA_PROC);
        return i;
    }

    // Sends a registration: number of codes, the codes, number of infos, the infos. Both counts
    // are packed even when zero, while an empty array is left out. The reply comes back under tag
    // and is not read here. The info values are used up by the call.
    void register_for(Client &c, std::vector<duva_status_t> codes, uint32_t tag,
                      std::vector<duva_info_t> info = {})
    {
        // The packer captures codes and info by reference, so the values may be destructed only
        // after dispatch has returned.
        dispatch(c, DUVA_REGEVENTS_CMD, tag, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            size_t n = codes.size();
            pack_ok(peer, buf, &n, 1, DUVA_SIZE);
            if (0 < n) {
                pack_ok(peer, buf, codes.data(), static_cast<int32_t>(n), DUVA_STATUS);
            }
            size_t ni = info.size();
            pack_ok(peer, buf, &ni, 1, DUVA_SIZE);
            if (0 < ni) {
                pack_ok(peer, buf, info.data(), static_cast<int32_t>(ni), DUVA_INFO);
            }
        });
        // Passing the vector by value copies the info structs but not what they point to, so this
        // also ends the life of the caller's values. The caller must neither destruct them nor
        // send them again.
        for (auto &i : info) {
            duva_value_destruct(&i.value);
        }
    }

    // Sends the codes one after another with no count in front, unlike register_for, so the end of
    // the message is the end of the list. The tag is fixed because no test waits for a reply under
    // it.
    void deregister(Client &c, std::vector<duva_status_t> codes)
    {
        dispatch(c, DUVA_DEREGEVENTS_CMD, 77, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            for (duva_status_t code : codes) {
                pack_ok(peer, buf, &code, 1, DUVA_STATUS);
            }
        });
    }

    // Raises an event as the client: code, range, number of infos, infos. The client's own answer
    // carries tag, whereas the event delivered to others arrives with tag 0. The info values are
    // used up, as in register_for.
    void raise(Client &c, duva_status_t code, duva_data_range_t range, uint32_t tag,
               std::vector<duva_info_t> info = {})
    {
        dispatch(c, DUVA_NOTIFY_CMD, tag, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            pack_ok(peer, buf, &code, 1, DUVA_STATUS);
            pack_ok(peer, buf, &range, 1, DUVA_DATA_RANGE);
            size_t ni = info.size();
            pack_ok(peer, buf, &ni, 1, DUVA_SIZE);
            if (0 < ni) {
                pack_ok(peer, buf, info.data(), static_cast<int32_t>(ni), DUVA_INFO);
            }
        });
        for (auto &i : info) {
            duva_value_destruct(&i.value);
        }
    }

    // The client's next message; none after the limit.
    std::optional<Msg> next(Client &c, int timeout_ms = 5000)
    {
        // The header is four words in network byte order; only the tag in h[1] and the payload
        // length in h[2] are used here.
        uint32_t h[4];
        if (!duva_test::read_all(c.far, reinterpret_cast<char *>(h), sizeof(h), timeout_ms)) {
            return std::nullopt;
        }
        std::string payload(ntohl(h[2]), '\0');
        // An empty payload needs no read. The limit is given to the header and the payload
        // separately, and a header whose payload does not follow in time also counts as no
        // message.
        if (!payload.empty() &&
            !duva_test::read_all(c.far, payload.data(), payload.size(), timeout_ms)) {
            return std::nullopt;
        }
        Msg m;
        m.tag = ntohl(h[1]);
        // The lambda fills m by reference, so m may be stored and returned only once this call has
        // come back.
        on_progress_thread([&] {
            duva_buffer_t *buf = over(c.peer, payload);
            int32_t cnt = 1;
            duva_status_t rc;
            // The two kinds of message differ in their start. A reply, say tag 10, begins directly
            // with its status. An event, tag 0, begins with the command, then has status, source,
            // number of infos and the infos.
            if (0 == m.tag) {
                uint8_t cmd = 0;
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, &cmd, &cnt, DUVA_COMMAND);
                EXPECT_EQ(DUVA_NOTIFY_CMD, cmd);
            }
            // The count is passed by address to each unpack, so it is set afresh before the next
            // one.
            cnt = 1;
            DUVA_BFROPS_UNPACK(rc, c.peer, buf, &m.status, &cnt, DUVA_STATUS);
            EXPECT_EQ(DUVA_SUCCESS, rc);
            if (0 == m.tag) {
                cnt = 1;
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, &m.source, &cnt, DUVA_PROC);
                size_t n = 0;
                cnt = 1;
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, &n, &cnt, DUVA_SIZE);
                std::vector<duva_info_t> info(n);
                if (0 < n) {
                    cnt = static_cast<int32_t>(n);
                    DUVA_BFROPS_UNPACK(rc, c.peer, buf, info.data(), &cnt, DUVA_INFO);
                    EXPECT_EQ(DUVA_SUCCESS, rc);
                }
                for (duva_info_t &i : info) {
                    if (0 == strcmp(i.key, "duva.pset.mems") && DUVA_DATA_ARRAY == i.value.type) {
                        const auto *p =
                            static_cast<const duva_proc_t *>(i.value.data.darray->array);
                        // These are copies for easy comparison; the array itself stays with the
                        // value, which is kept in info and released by TearDown.
                        m.members.assign(p, p + i.value.data.darray->size);
                    }
                    // Only the outer struct is copied, so the infos in the local vector must not
                    // be destructed afterwards: that would release what the map now points to.
                    auto *v = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
                    *v = i.value; // the message takes the value over
                    m.info[i.key] = v;
                }
            }
            DUVA_RELEASE(buf);
        });
        // The stored copy and the returned one share the same value pointers. TearDown frees them
        // through msgs_, so a message must not have its info read after a TearDown, including the
        // one at the end of a loop round.
        msgs_.push_back(m);
        return m;
    }

    // Shows that nothing more is queued for the client: a registration
    // without codes is answered at once, so its reply comes next.
    void expect_nothing_more(Client &c)
    {
        // Tag 999 is kept for this probe. An event still queued would be read first and show tag
        // 0, and a late reply would show its own tag; either fails the comparison. The probe names
        // no codes, so it adds nothing to the registration list.
        register_for(c, {}, 999);
        const auto m = next(c);
        ASSERT_TRUE(m);
        EXPECT_EQ(999u, m->tag) << "a message came before the probe's reply, status " << m->status;
    }

    // The registration list: code -> number of peer records.
    std::map<duva_status_t, size_t> registered()
    {
        std::map<duva_status_t, size_t> out;
        on_progress_thread([&] {
            duva_regevents_info_t *e;
            DUVA_LIST_FOREACH(e, &duva_server_globals.events, duva_regevents_info_t)
            {
                // Using += creates a key even for an entry with no peers, which would show as a
                // count of 0. Comparing whole maps therefore also proves that an emptied entry was
                // removed, not just drained.
                out[e->code] += duva_list_get_size(&e->peers);
            }
        });
        return out;
    }

    // The server's own notification of code from rank source of the job
    // to the ranks named (a custom range).
    void notify_ranks(duva_status_t code, duva_rank_t source, std::vector<duva_rank_t> ranks)
    {
        // The source may itself be among the ranks named, as when rank 0 notifies ranks 0 and 1.
        const duva_proc_t src = proc_of(kNs, source);
        std::vector<duva_proc_t> targets;
        for (duva_rank_t r : ranks) {
            targets.push_back(proc_of(kNs, r));
        }
        duva_info_t range;
        memset(&range, 0, sizeof(range));
        snprintf(range.key, sizeof(range.key), "%s", DUVA_EVENT_CUSTOM_RANGE);
        // The array borrows the storage of targets, so the vector must stay alive and unchanged
        // until the value has been loaded from it.
        duva_data_array_t da{DUVA_PROC, targets.size(), targets.data()};
        duva_value_load(&range.value, &da, DUVA_DATA_ARRAY);
        on_progress_thread([&] {
            EXPECT_EQ(DUVA_SUCCESS,
                      duva_server_notify_client_of_event(code, &src, DUVA_RANGE_CUSTOM, &range, 1,
                                                         nullptr, nullptr));
        });
        duva_value_destruct(&range.value);
        // No completion callback is given, so draining the progress thread is what lets work
        // queued by the notification finish before the caller looks at the cache or registers a
        // client.
        duva_test::drain_progress_thread();
    }

    // The codes of the cached notifications.
    std::multiset<duva_status_t> cached()
    {
        // A multiset, so that the same code cached twice would be seen as two entries.
        std::multiset<duva_status_t> out;
        on_progress_thread([&] {
            duva_hotel_t *h = &duva_globals.notifications;
            for (int room = 0; room < h->num_rooms; ++room) {
                // Reset for each room, since an empty room is recognised by the pointer staying
                // null. Knocking leaves the occupant in its room, so the tests can call this
                // repeatedly and compare.
                void *o = nullptr;
                duva_hotel_knock(h, room, &o);
                if (nullptr != o) {
                    out.insert(static_cast<duva_notify_caddy_t *>(o)->status);
                }
            }
        });
        return out;
    }

    // Every message next() has returned, kept so that TearDown can release the values.
    std::vector<Msg> msgs_;
};

TEST_F(ServerEvents, RegistrationIsStoredAsTheHostAllows)
{
    const duva_proc_t p1 = proc_of(kNs, 1);
    // Each row gives the reply and the complete registration list expected afterwards. A refusal
    // for lack of register_events covers the whole request: with codes -100 and -231 not even -100
    // is stored. With a host that accepts, -231 and -100 are both stored and the host is called
    // once for the pair.
    const struct {
        const char *name;
        HostMode mode;
        std::vector<duva_status_t> codes;
        bool conflicting_affected;
        duva_status_t reply;
        std::map<duva_status_t, size_t> stored;
        size_t host_calls;
    } cases[] = {
        {"environment code, no register_events",
         HostMode::absent,
         {-100, -231},
         false,
         DUVA_ERR_NOT_SUPPORTED,
         {},
         0},
        {"other code, no register_events", HostMode::absent, {-100}, false, 0, {{-100, 1}}, 0},
        {"no codes and no default entry", HostMode::absent, {}, false, 0, {}, 0},
        {"environment code, host later",
         HostMode::later,
         {-231, -100},
         false,
         0,
         {{-231, 1}, {-100, 1}},
         1},
        {"environment code, host inline", HostMode::inline_done, {-330}, false, 0, {{-330, 1}}, 1},
        // What was stored stays: the host only refused the delivery.
        {"environment code, host refuses", HostMode::refuse, {-230}, false, -5, {{-230, 1}}, 1},
        {"one and several affected processes",
         HostMode::absent,
         {-100},
         true,
         DUVA_ERR_BAD_PARAM,
         {},
         0},
    };
    uint32_t tag = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        duva_test::HostStandin &h = host(c.mode);
        h.with_event_ops();
        Client &cl = client(kNs, 0);
        // Each case names one affected process, which is accepted on its own. The conflict in the
        // last case comes from giving the list form as well, although that list holds the same
        // single rank 1.
        std::vector<duva_info_t> info = {info_proc(DUVA_EVENT_AFFECTED_PROC, p1)};
        if (c.conflicting_affected) {
            duva_info_t many;
            memset(&many, 0, sizeof(many));
            snprintf(many.key, sizeof(many.key), "%s", DUVA_EVENT_AFFECTED_PROCS);
            duva_data_array_t da{DUVA_PROC, 1, const_cast<duva_proc_t *>(&p1)};
            duva_value_load(&many.value, &da, DUVA_DATA_ARRAY);
            info.push_back(many);
        }
        register_for(cl, c.codes, ++tag, info);
        // Waiting for the reply comes before any check of the list or the host's calls, because in
        // the later mode the host answers from its own thread.
        const auto m = next(cl);
        ASSERT_TRUE(m);
        EXPECT_EQ(tag, m->tag);
        EXPECT_EQ(c.reply, m->status);
        EXPECT_EQ(c.stored, registered());
        EXPECT_EQ(c.host_calls, h.calls("register_events").size());
        // Each case compares the whole registration list, so registrations left from the previous
        // case would spoil the next. The host's calls have to be read before this point.
        TearDown();
        SetUp();
    }
}

TEST_F(ServerEvents, DeregistrationRemovesThePeerFromEveryCodeAndIsNotAnswered)
{
    Client &a = client(kNs, 0);
    Client &b = client(kNs, 1);
    register_for(a, {-100, -101}, 1);
    register_for(b, {-100}, 2);
    // Both replies are read first, so that the probe at the end finds an empty socket unless the
    // deregistration was answered.
    ASSERT_EQ(1u, next(a)->tag);
    ASSERT_EQ(2u, next(b)->tag);
    EXPECT_EQ((std::map<duva_status_t, size_t>{{-100, 2}, {-101, 1}}), registered());
    deregister(a, {-100, -101});
    // -101 had only a: its entry goes.
    EXPECT_EQ((std::map<duva_status_t, size_t>{{-100, 1}}), registered());
    // If the deregistration had been answered, that reply would be read here instead of the
    // probe's.
    expect_nothing_more(a);
}

TEST_F(ServerEvents, ClientEventReachesRegisteredPeersAndTheHostOnlyBeyondTheNode)
{
    // The host finishes the relay either inline or later from its own thread; the clients must see
    // the same messages both ways.
    for (HostMode mode : {HostMode::later, HostMode::inline_done}) {
        SCOPED_TRACE(duva_test::host_mode_name(mode));
        duva_test::HostStandin &h = host(mode);
        h.with_event_ops();
        Client &a = client(kNs, 0);
        Client &b = client(kNs, 1);
        // Only a registers. The raising client b therefore has nothing but its own answers to
        // read, and a nothing but events after this reply.
        register_for(a, {-3001}, 1);
        ASSERT_EQ(1u, next(a)->tag);

        // The local range stays on the node: a gets the event with rank 1 as source, and the
        // host's notify_event is not called.
        raise(b, -3001, DUVA_RANGE_LOCAL, 10);
        auto m = next(b);
        ASSERT_TRUE(m);
        EXPECT_EQ(10u, m->tag);
        EXPECT_EQ(0, m->status);
        m = next(a);
        ASSERT_TRUE(m);
        EXPECT_EQ(0u, m->tag);
        EXPECT_EQ(-3001, m->status);
        EXPECT_EQ(1u, m->source.rank);
        EXPECT_TRUE(h.calls("notify_event").empty());

        // The session range goes beyond the node, so the same event now reaches the host as well
        // as a.
        raise(b, -3001, DUVA_RANGE_SESSION, 11);
        m = next(b);
        ASSERT_TRUE(m);
        EXPECT_EQ(11u, m->tag);
        EXPECT_EQ(0, m->status);
        ASSERT_EQ(1u, h.calls("notify_event").size());
        const duva_test::HostCall call = h.calls("notify_event")[0];
        EXPECT_EQ("-3001", call.info.at("code"));
        EXPECT_EQ(1u, call.proc.rank);
        // The host hears that a server relayed the event.
        EXPECT_EQ("true", call.info.at("duva.srvr.internal.notify"));
        m = next(a);
        ASSERT_TRUE(m);
        EXPECT_EQ(0u, m->tag);
        // One event per raise: handing the event to the host must not bring a second copy to a.
        expect_nothing_more(a);
        TearDown();
        SetUp();
    }
}

// The client sets the same key that the server puts on events it relays to the host. With the
// global range and a registered peer the event would otherwise go to both, so the mark alone must
// stop delivery, relay and caching.
TEST_F(ServerEvents, EventARelayMarkedIsAnsweredAndDeliveredToNobody)
{
    duva_test::HostStandin &h = host(HostMode::later);
    h.with_event_ops();
    Client &a = client(kNs, 0);
    Client &b = client(kNs, 1);
    register_for(a, {-3003}, 1);
    ASSERT_EQ(1u, next(a)->tag);
    raise(b, -3003, DUVA_RANGE_GLOBAL, 12,
          {duva_test::info_flag("duva.srvr.internal.notify", true)});
    const auto m = next(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(12u, m->tag);
    EXPECT_EQ(0, m->status);
    expect_nothing_more(a);
    EXPECT_TRUE(h.calls("notify_event").empty());
    EXPECT_TRUE(cached().empty());
}

TEST_F(ServerEvents, HostRefusingTheRelayIsTheClientsAnswer)
{
    // A host that refuses a notification fails it; without notify_event
    // the event still counts as delivered on this node.
    const struct {
        // The session range makes the server turn to the host. A refusal with -5 comes back to the
        // client unchanged, while a host without notify_event gives 0.
        HostMode mode;
        duva_status_t reply;
    } cases[] = {{HostMode::refuse, -5}, {HostMode::absent, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(duva_test::host_mode_name(c.mode));
        host(c.mode).with_event_ops();
        Client &b = client(kNs, 1);
        raise(b, -3005, DUVA_RANGE_SESSION, 13);
        const auto m = next(b);
        ASSERT_TRUE(m);
        EXPECT_EQ(13u, m->tag);
        EXPECT_EQ(c.reply, m->status);
        TearDown();
        SetUp();
    }
}

TEST_F(ServerEvents, LateRegistrantHearsCachedEventsForItsTargetsAfterItsReply)
{
    // Two cached events from rank 0: -3101 for ranks 0 and 1, -3102 for
    // ranks 1 and 2.
    Client &c0 = client(kNs, 0);
    Client &c1 = client(kNs, 1);
    Client &c2 = client(kNs, 2);
    // Nobody is registered yet, so both events can only be cached and are heard later through
    // replay.
    notify_ranks(-3101, 0, {0, 1});
    notify_ranks(-3102, 0, {1, 2});
    EXPECT_EQ((std::multiset<duva_status_t>{-3101, -3102}), cached());

    // The source hears neither: its own event, and one not meant for it.
    register_for(c0, {-3101, -3102}, 1);
    EXPECT_EQ(1u, next(c0)->tag);
    expect_nothing_more(c0);

    // Rank 1 hears both, after its reply; each still waits for another
    // target.
    register_for(c1, {-3101, -3102}, 2);
    auto m = next(c1);
    ASSERT_TRUE(m);
    EXPECT_EQ(2u, m->tag);
    // The order of the two replayed events is not part of what is checked, only that each arrives
    // once.
    std::multiset<duva_status_t> heard;
    for (int n = 0; n < 2; ++n) {
        m = next(c1);
        ASSERT_TRUE(m);
        EXPECT_EQ(0u, m->tag);
        EXPECT_EQ(0u, m->source.rank);
        heard.insert(m->status);
    }
    EXPECT_EQ((std::multiset<duva_status_t>{-3101, -3102}), heard);
    expect_nothing_more(c1);
    EXPECT_EQ((std::multiset<duva_status_t>{-3101, -3102}), cached());

    // Rank 2 is the last target of -3102, which then leaves the cache.
    register_for(c2, {-3101, -3102}, 3);
    EXPECT_EQ(3u, next(c2)->tag);
    m = next(c2);
    ASSERT_TRUE(m);
    EXPECT_EQ(-3102, m->status);
    expect_nothing_more(c2);
    // Rank 2 is no target of -3101 and so hears only -3102. -3101 stays because its targets are
    // ranks 0 and 1 and only rank 1 has heard it; rank 0 is its source and got no replay.
    EXPECT_EQ((std::multiset<duva_status_t>{-3101}), cached());
}

TEST_F(ServerEvents, ATargetHearingANotificationTwiceCountsOnceAgainstItsTargets)
{
    // Rank 1 hears the event for ranks 1 and 2 twice, by the delivery or a
    // first registration's replay and again by a second registration's
    // replay; rank 2, registering last, still hears it, and only then
    // does it leave the cache.
    Client &c1 = client(kNs, 1);
    Client &c2 = client(kNs, 2);
    for (const bool registered_first : {false, true}) {
        SCOPED_TRACE(registered_first ? "delivered, then replayed" : "replayed twice");
        // A code of its own for each round lets both rounds share one server and the same clients:
        // registrations left from the first round do not match the second code.
        const duva_status_t code = registered_first ? -3202 : -3201;
        if (registered_first) {
            register_for(c1, {code}, 1);
            EXPECT_EQ(1u, next(c1)->tag);
            notify_ranks(code, 0, {1, 2});
        } else {
            notify_ranks(code, 0, {1, 2});
            register_for(c1, {code}, 1);
            EXPECT_EQ(1u, next(c1)->tag);
        }
        auto m = next(c1);
        ASSERT_TRUE(m);
        EXPECT_EQ(code, m->status);
        // Registering again for the same code replays the cached event again, although this client
        // has already heard it.
        register_for(c1, {code}, 2);
        EXPECT_EQ(2u, next(c1)->tag);
        m = next(c1);
        ASSERT_TRUE(m);
        EXPECT_EQ(code, m->status);
        // The event has two targets and rank 1 has now heard it twice. Counting deliveries would
        // make 2 of 2 and drop the event here; counting distinct targets leaves rank 2
        // outstanding.
        EXPECT_EQ(1u, cached().count(code));

        register_for(c2, {code}, 3);
        EXPECT_EQ(3u, next(c2)->tag);
        m = next(c2);
        ASSERT_TRUE(m);
        EXPECT_EQ(code, m->status);
        expect_nothing_more(c2);
        EXPECT_EQ(0u, cached().count(code));
    }
}

TEST_F(ServerEvents, HostCompletingRegistrationFromItsThreadReplaysBeforeTheReply)
{
    duva_test::HostStandin &h = host(HostMode::later);
    h.with_event_ops();
    Client &c0 = client(kNs, 0);
    Client &c1 = client(kNs, 1);
    // Nobody is registered, so the event is cached. -231 is one of the codes for which a
    // registration is passed to the host, which is what makes the next request wait for the host's
    // answer. With the codes of the late registrant test the reply comes before the replay
    // instead.
    raise(c1, -231, DUVA_RANGE_LOCAL, 20);
    ASSERT_EQ(20u, next(c1)->tag);
    register_for(c0, {-231}, 21);
    // The host answered from its own thread; the cached event went out
    // with the replay, ahead of the registration's reply.
    auto m = next(c0);
    ASSERT_TRUE(m);
    EXPECT_EQ(0u, m->tag);
    EXPECT_EQ(-231, m->status);
    m = next(c0);
    ASSERT_TRUE(m);
    EXPECT_EQ(21u, m->tag);
    EXPECT_EQ(0, m->status);
    EXPECT_EQ(1u, h.calls("register_events").size());
}

TEST_F(ServerEvents, ProcessSetsAreAnnouncedAndKept)
{
    Client &c = client(kNs, 0);
    register_for(c, {DUVA_PROCESS_SET_DEFINE, DUVA_PROCESS_SET_DELETE}, 1);
    ASSERT_EQ(1u, next(c)->tag);
    const std::vector<duva_proc_t> members = {proc_of(kNs, 0), proc_of(kNs, 2)};
    // Lists the sets the server keeps, in list order, each as name and number of members, such as
    // "grp/2".
    auto names = [&] {
        std::vector<std::string> out;
        on_progress_thread([&] {
            duva_pset_t *ps;
            DUVA_LIST_FOREACH(ps, &duva_server_globals.psets, duva_pset_t)
            {
                out.push_back(std::string(ps->name) + "/" + std::to_string(ps->nmembers));
            }
        });
        return out;
    };
    // A name defined twice is kept twice; a deletion removes the first.
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                  DUVa_server_define_process_set(members.data(), members.size(), "grp"));
        const auto m = next(c);
        ASSERT_TRUE(m);
        EXPECT_EQ(0u, m->tag);
        EXPECT_EQ(DUVA_PROCESS_SET_DEFINE, m->status);
        EXPECT_EQ("grp", m->text("duva.pset.nm"));
        // Checked with ASSERT because the next lines index the members.
        ASSERT_EQ(2u, m->members.size());
        EXPECT_EQ(0u, m->members[0].rank);
        EXPECT_EQ(2u, m->members[1].rank);
        EXPECT_EQ(1u, m->info.count("duva.evnondef"));
    }
    EXPECT_EQ((std::vector<std::string>{"grp/2", "grp/2"}), names());
    // Deleting an unknown name also succeeds and is announced. The two deletions together remove
    // just one of the two "grp" entries, which leaves one.
    for (const char *name : {"grp", "unknown"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED, DUVa_server_delete_process_set(name));
        const auto m = next(c);
        ASSERT_TRUE(m);
        EXPECT_EQ(DUVA_PROCESS_SET_DELETE, m->status);
        EXPECT_EQ(name, m->text("duva.pset.nm"));
        // The deletion event carries the name but no member list, unlike the definition.
        EXPECT_EQ(0u, m->info.count("duva.pset.mems"));
    }
    EXPECT_EQ((std::vector<std::string>{"grp/2"}), names());
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, DUVa_server_delete_process_set(nullptr));
}

// A plain TEST without the fixture, so this test starts no server. The arguments are valid ones,
// which leaves the missing initialisation as the reason for the refusal.
TEST(ServerProcessSets, NotRunningIsRefused)
{
    const duva_proc_t p = proc_of(kNs, 0);
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_define_process_set(&p, 1, "grp"));
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_delete_process_set("grp"));
}

} // namespace
