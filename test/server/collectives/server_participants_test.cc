// Who may take part in a collective: every tracker kind (fence, connect,
// disconnect, group construct and destruct) counts each participant once
// and refuses requests from processes that are not among its participants,
// tools included, leaving the tracker as it was; a fence naming a rank its
// job does not have is refused at once. A collective begun before its
// members' job was registered goes on once the registration completes,
// every collective reports a member that left the same way on every path,
// and a construct goes on once even when a member asks again after its
// own time-out. Then the requests a departing requester leaves behind (a
// pending construct, one the host holds, a lookup the host holds), a
// lookup's time limit, and the one record a group keeps whichever way it
// became known. Requests go through the server's message handler and
// the replies are read from the clients' sockets.
#include "duva_attributes.h"
#include "server/server_data_fixture.h"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event/duva_event_server.h"
#include "host_ops.h"

namespace
{

using duva_test::Client;
using duva_test::HostMode;
using duva_test::HostStandin;
using duva_test::info_flag;
using duva_test::info_u32;
using duva_test::on_progress_thread;
using duva_test::proc_of;

// The host's group slot: every operation done at once.
duva_status_t group_at_once(duva_group_operation_t, char *, const duva_proc_t[], size_t,
                            const duva_info_t[], size_t, duva_info_cbfunc_t, void *)
{
    return DUVA_OPERATION_SUCCEEDED;
}

// The host's lookup slot: holds every lookup, as one waiting for a key
// nobody publishes; the test answers them late.
struct HeldLookup {
    duva_lookup_cbfunc_t cbfunc;
    void *cbdata;
};
std::mutex held_mu;
std::vector<HeldLookup> held_lookups;

duva_status_t hold_lookup(const duva_proc_t *, char **, const duva_info_t[], size_t,
                          duva_lookup_cbfunc_t cbfunc, void *cbdata)
{
    std::lock_guard<std::mutex> g(held_mu);
    held_lookups.push_back({cbfunc, cbdata});
    return DUVA_SUCCESS;
}

// Answers every held lookup now, as a host that found the keys at last.
void answer_held_lookups()
{
    std::vector<HeldLookup> all;
    {
        std::lock_guard<std::mutex> g(held_mu);
        all.swap(held_lookups);
    }
    for (const HeldLookup &h : all) {
        h.cbfunc(DUVA_SUCCESS, nullptr, 0, h.cbdata);
    }
}

// The host's group slot when the test answers: holds every operation,
// answered by answer_held_groups, and notes the endpoint data and the
// local status it was given.
struct HeldGroup {
    duva_info_cbfunc_t cbfunc;
    void *cbdata;
    std::optional<std::string> endpt; // "duva.grp.endpt", when given
    duva_status_t status;             // "duva.loc.col.st"
};
std::vector<HeldGroup> held_groups;

duva_status_t hold_group(duva_group_operation_t, char *, const duva_proc_t[], size_t,
                         const duva_info_t info[], size_t ninfo, duva_info_cbfunc_t cbfunc,
                         void *cbdata)
{
    HeldGroup h{cbfunc, cbdata, std::nullopt, DUVA_SUCCESS};
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_GROUP_ENDPT_DATA) &&
            DUVA_BYTE_OBJECT == info[n].value.type) {
            const duva_byte_object_t &bo = info[n].value.data.bo;
            h.endpt = std::string(bo.bytes, bo.size);
        } else if (0 == strcmp(info[n].key, DUVA_LOCAL_COLLECTIVE_STATUS)) {
            h.status = info[n].value.data.status;
        }
    }
    std::lock_guard<std::mutex> g(held_mu);
    held_groups.push_back(h);
    return DUVA_SUCCESS;
}

std::vector<HeldGroup> held_group_calls()
{
    std::lock_guard<std::mutex> g(held_mu);
    return held_groups;
}

// The host's group slot when it refuses every operation.
duva_status_t refuse_group(duva_group_operation_t, char *, const duva_proc_t[], size_t,
                           const duva_info_t[], size_t, duva_info_cbfunc_t, void *)
{
    return -5;
}

size_t held_group_count()
{
    std::lock_guard<std::mutex> g(held_mu);
    return held_groups.size();
}

// Answers every held group operation with success, as the host does once
// every node's members have come.
void answer_held_groups()
{
    std::vector<HeldGroup> all;
    {
        std::lock_guard<std::mutex> g(held_mu);
        all.swap(held_groups);
    }
    for (const HeldGroup &h : all) {
        h.cbfunc(DUVA_SUCCESS, nullptr, 0, h.cbdata, nullptr, nullptr);
    }
}

// A host that answers a lookup when the lookup's "duva.timeout" is up, with
// the key it waited for: one published at that moment, as a host whose own
// time-out races a publish. The answer comes from the thread of the host's
// timer.
std::vector<std::unique_ptr<duva_host::Alarm>> host_timers;

duva_status_t answer_at_timeout(const duva_proc_t *, char **, const duva_info_t info[],
                                size_t ninfo, duva_lookup_cbfunc_t cbfunc, void *cbdata)
{
    uint32_t secs = 0;
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_TIMEOUT)) {
            secs = info[n].value.data.uint32;
        }
    }
    host_timers.push_back(std::make_unique<duva_host::Alarm>([cbfunc, cbdata] {
        duva_pdata_t found;
        memset(&found, 0, sizeof(found));
        found.proc = proc_of("job", 0);
        snprintf(found.key, sizeof(found.key), "%s", "never");
        uint32_t value = 42;
        duva_value_load(&found.value, &value, DUVA_UINT32);
        cbfunc(DUVA_SUCCESS, &found, 1, cbdata);
        duva_value_destruct(&found.value);
    }));
    host_timers.back()->set(std::chrono::steady_clock::now() + std::chrono::seconds(secs));
    return DUVA_SUCCESS;
}

// The host's job_control slot: records the requester and the directives'
// keys of each call and completes it at once.
std::vector<std::string> controls;

duva_status_t record_control(const duva_proc_t *requestor, const duva_proc_t[], size_t ntargets,
                             const duva_info_t directives[], size_t ndirs, duva_info_cbfunc_t,
                             void *)
{
    std::string line = std::string(requestor->nspace) + ":" + std::to_string(requestor->rank) +
                       " targets " + std::to_string(ntargets);
    for (size_t n = 0; n < ndirs; ++n) {
        line += " " + std::string(directives[n].key);
    }
    std::lock_guard<std::mutex> g(held_mu);
    controls.push_back(line);
    return DUVA_OPERATION_SUCCEEDED;
}

// One kind of collective as a client asks for it.
struct Kind {
    const char *name;
    uint8_t cmd;
    // Packs the request over the participants (a group's request names the
    // group "g"; a destruct names nothing else).
    std::function<void(duva_peer_t *, duva_buffer_t *, const std::vector<duva_proc_t> &)> pack;
};

// A participant list, and an empty directive array.
void pack_procs(duva_peer_t *peer, duva_buffer_t *buf, const std::vector<duva_proc_t> &procs)
{
    duva_test::ServerDataTest::pack_sized(peer, buf, procs.data(), procs.size(), DUVA_PROC);
}

void pack_no_info(duva_peer_t *peer, duva_buffer_t *buf)
{
    duva_test::ServerDataTest::pack_sized(peer, buf, nullptr, 0, DUVA_INFO);
}

void pack_group_id(duva_peer_t *peer, duva_buffer_t *buf)
{
    const char *id = "g";
    duva_test::ServerDataTest::pack_ok(peer, buf, &id, 1, DUVA_STRING);
}

const Kind kKinds[] = {
    {"fence", DUVA_FENCENB_CMD,
     [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &procs) {
         pack_procs(p, b, procs);
         pack_no_info(p, b);
     }},
    {"connect", DUVA_CONNECTNB_CMD,
     [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &procs) {
         pack_procs(p, b, procs);
         pack_no_info(p, b);
     }},
    {"disconnect", DUVA_DISCONNECTNB_CMD,
     [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &procs) {
         pack_procs(p, b, procs);
         pack_no_info(p, b);
     }},
    {"group construct", DUVA_GROUP_CONSTRUCT_CMD,
     [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &procs) {
         pack_group_id(p, b);
         pack_procs(p, b, procs);
         pack_no_info(p, b);
     }},
    {"group destruct", DUVA_GROUP_DESTRUCT_CMD,
     [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &) {
         pack_group_id(p, b);
         pack_no_info(p, b);
     }},
};

class ServerParticipantsTest : public duva_test::ServerDataTest
{
  protected:
    void SetUp() override
    {
        ServerDataTest::SetUp();
        host(HostMode::inline_done);
        slots([] {
            duva_host_server.group = group_at_once;
            duva_host_server.lookup = hold_lookup;
            duva_host_server.job_control = record_control;
        });
        std::lock_guard<std::mutex> g(held_mu);
        held_lookups.clear();
        held_groups.clear();
        controls.clear();
    }

    void TearDown() override
    {
        answer_held_lookups();
        answer_held_groups();
        host_timers.clear();
        drain();
        ServerDataTest::TearDown();
    }

    std::vector<std::string> control_calls()
    {
        std::lock_guard<std::mutex> g(held_mu);
        return controls;
    }

    template <typename Fn> static void slots(Fn fn) { on_progress_thread(fn); }

    void send(Client &c, const Kind &k, const std::vector<duva_proc_t> &procs, uint32_t tag)
    {
        dispatch(c, k.cmd, tag,
                 [&](duva_peer_t *peer, duva_buffer_t *buf) { k.pack(peer, buf, procs); });
    }

    // A construct of group id (by default "g") over procs with the
    // directives info, which are released here.
    void construct(Client &c, const std::vector<duva_proc_t> &procs, std::vector<duva_info_t> info,
                   uint32_t tag, const char *id = "g")
    {
        dispatch(c, DUVA_GROUP_CONSTRUCT_CMD, tag, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            pack_ok(peer, buf, &id, 1, DUVA_STRING);
            pack_procs(peer, buf, procs);
            pack_sized(peer, buf, info.data(), info.size(), DUVA_INFO);
        });
        for (auto &i : info) {
            duva_value_destruct(&i.value);
        }
    }

    // What a tracker's attributes hold now: its endpoint data, its status
    // and how many status entries it has.
    struct TrackerState {
        std::optional<std::string> endpt;
        duva_status_t status = DUVA_SUCCESS;
        size_t nstatus = 0;
    };
    static TrackerState tracker_state(void *tracker)
    {
        TrackerState st;
        on_progress_thread([&] {
            const auto *trk = static_cast<const duva_server_trkr_t *>(tracker);
            for (size_t n = 0; n < trk->ninfo; ++n) {
                const duva_info_t &i = trk->info[n];
                if (0 == strcmp(i.key, DUVA_GROUP_ENDPT_DATA) && DUVA_BYTE_OBJECT == i.value.type) {
                    st.endpt = std::string(i.value.data.bo.bytes, i.value.data.bo.size);
                } else if (0 == strcmp(i.key, DUVA_LOCAL_COLLECTIVE_STATUS)) {
                    st.status = i.value.data.status;
                    ++st.nstatus;
                }
            }
        });
        return st;
    }

    // The status of the client's next reply, which must be on the given tag.
    duva_status_t answer(Client &c, uint32_t tag)
    {
        auto r = reply(c);
        if (!r.has_value()) {
            ADD_FAILURE() << "no reply on tag " << tag;
            return 1;
        }
        EXPECT_EQ(tag, r->first);
        return r->second;
    }

    // Once the loop has run dry, none of members has another answer waiting
    // (why says what one would mean) and no collective is left open.
    void expect_settled(std::initializer_list<Client *> members, const char *why)
    {
        drain();
        for (Client *c : members) {
            EXPECT_FALSE(reply_waiting(*c)) << why;
        }
        EXPECT_EQ(0u, open_collectives());
    }

    // Drops the groups the server recorded, so that the next case starts
    // without them.
    static void forget_groups()
    {
        on_progress_thread([] {
            duva_list_item_t *g;
            while (nullptr != (g = duva_list_remove_first(&duva_server_globals.groups))) {
                DUVA_RELEASE(g);
            }
        });
    }

    size_t groups_named(const char *id)
    {
        size_t n = 0;
        on_progress_thread([&] {
            duva_group_t *g;
            DUVA_LIST_FOREACH(g, &duva_server_globals.groups, duva_group_t)
            {
                n += (nullptr != g->grpid && 0 == strcmp(g->grpid, id)) ? 1 : 0;
            }
        });
        return n;
    }

    size_t pending_lookups()
    {
        size_t n = 0;
        on_progress_thread([&] { n = duva_server_pending_lookups(); });
        return n;
    }

    void lookup(Client &c, std::vector<duva_info_t> info, uint32_t tag)
    {
        lookup_never(c, info, tag);
        for (auto &i : info) {
            duva_value_destruct(&i.value);
        }
    }
};

const std::vector<duva_proc_t> kBoth = {proc_of("job", 0), proc_of("job", 1)};

// Each hostile request is refused with DUVA_ERR_BAD_PARAM and changes
// nothing: the two members' own requests then complete the collective,
// each answered once. A tool is no participant whatever it names: the
// members, itself, or the members while it goes by a member's identity.
TEST_F(ServerParticipantsTest, EveryCollectiveCountsEachMemberOnceAndRefusesOutsiders)
{
    enum class Who {
        member_twice,
        member_naming_only_the_other,
        tool,
        tool_naming_itself,
        tool_as_member
    };
    const struct {
        const char *name;
        Who who;
    } cases[] = {
        {"a second request of the same member", Who::member_twice},
        {"a member naming only the other member", Who::member_naming_only_the_other},
        {"a tool, twice", Who::tool},
        {"a tool naming itself, twice", Who::tool_naming_itself},
        {"a tool with a member's identity, twice", Who::tool_as_member},
    };
    uint32_t tag = 100;
    int job_no = 0;
    for (const Kind &k : kKinds) {
        for (const auto &c : cases) {
            if (DUVA_GROUP_DESTRUCT_CMD == k.cmd &&
                (Who::member_naming_only_the_other == c.who || Who::tool_naming_itself == c.who)) {
                continue; // a destruct names no processes
            }
            SCOPED_TRACE(std::string(k.name) + ": " + c.name);
            // A job of its own each time, whose two ranks are both local.
            const std::string ns = "job" + std::to_string(job_no++);
            const std::vector<duva_proc_t> both = {proc_of(ns.c_str(), 0), proc_of(ns.c_str(), 1)};
            job(ns.c_str(), 2, 2);
            Client &a = client(ns.c_str(), 0);
            Client &b = client(ns.c_str(), 1);
            if (DUVA_GROUP_DESTRUCT_CMD == k.cmd) {
                // The members' group, constructed by both.
                send(a, kKinds[3], both, ++tag);
                send(b, kKinds[3], both, ++tag);
                ASSERT_EQ(DUVA_SUCCESS, answer(a, tag - 1));
                ASSERT_EQ(DUVA_SUCCESS, answer(b, tag));
            }
            ASSERT_EQ(0u, open_collectives());

            const uint32_t first = ++tag;
            switch (c.who) {
            case Who::member_twice:
                send(a, k, both, first);
                send(a, k, both, ++tag);
                EXPECT_EQ(DUVA_ERR_BAD_PARAM, answer(a, tag));
                break;
            case Who::member_naming_only_the_other:
                send(a, k, {both[1]}, ++tag);
                EXPECT_EQ(DUVA_ERR_BAD_PARAM, answer(a, tag));
                send(a, k, both, first);
                break;
            case Who::tool:
            case Who::tool_naming_itself:
            case Who::tool_as_member: {
                Client &t = (Who::tool_as_member == c.who) ? tool(both[0]) : tool();
                const std::vector<duva_proc_t> named =
                    (Who::tool_naming_itself == c.who) ? std::vector<duva_proc_t>{t.proc} : both;
                for (int n = 0; n < 2; ++n) {
                    send(t, k, named, ++tag);
                    EXPECT_EQ(DUVA_ERR_BAD_PARAM, answer(t, tag));
                }
                EXPECT_EQ(0u, open_collectives()) << "the tool's request opened a collective";
                EXPECT_EQ(DUVA_GROUP_DESTRUCT_CMD == k.cmd ? 1u : 0u, groups_named("g"))
                    << "the tool's request recorded a group";
                send(a, k, both, first);
                break;
            }
            }
            drain();
            EXPECT_FALSE(reply_waiting(a)) << "the member's own request still waits";
            EXPECT_EQ(1u, open_collectives());
            if (DUVA_GROUP_DESTRUCT_CMD == k.cmd) {
                EXPECT_EQ(1u, groups_named("g")) << "the group is still there";
            }
            send(b, k, both, ++tag);
            EXPECT_EQ(DUVA_SUCCESS, answer(a, first));
            EXPECT_EQ(DUVA_SUCCESS, answer(b, tag));
            expect_settled({&a}, "answered once");
            if (DUVA_GROUP_DESTRUCT_CMD == k.cmd) {
                EXPECT_EQ(0u, groups_named("g")) << "the members' destructs removed it";
            }
            // The group of this round goes, so the next round's is new.
            forget_groups();
        }
    }
}

// "duva.grp.lcl" completes a construct on this node only when this server
// holds every member. Of a job with ranks on other nodes, rank 0's
// construct goes to the host, and while the host holds it the member's
// second request and a construct by a process the group does not name are
// refused; the host's answer then reaches the member once. A job wholly
// here still forms its group without the host, also when a member had not
// connected yet at the first request.
TEST_F(ServerParticipantsTest, LocalOnlyConstructCompletesHereOnlyWhenEveryMemberIsHere)
{
    slots([] { duva_host_server.group = hold_group; });
    const struct {
        const char *name;
        bool elsewhere; // ranks 1 and 2 are on other nodes
        bool wildcard;  // the members are named by the wildcard rank
    } cases[] = {
        {"ranks elsewhere, named by rank", true, false},
        {"ranks elsewhere, the whole job by the wildcard rank", true, true},
        {"the job wholly here, named by rank", false, false},
        {"the job wholly here, the whole job by the wildcard rank", false, true},
    };
    int job_no = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ns = "apart" + std::to_string(job_no++);
        const char *id = ns.c_str(); // a group of its own each time
        job(ns.c_str(), c.elsewhere ? 1 : 3, 3);
        Client &a = client(ns.c_str(), 0);
        if (!c.elsewhere) {
            // Registered, to connect only after rank 0's first request.
            register_client(ns.c_str(), 1);
            register_client(ns.c_str(), 2);
        }
        const std::vector<duva_proc_t> members =
            c.wildcard ? std::vector<duva_proc_t>{proc_of(ns.c_str(), DUVA_RANK_WILDCARD)}
                       : std::vector<duva_proc_t>{proc_of(ns.c_str(), 0), proc_of(ns.c_str(), 1),
                                                  proc_of(ns.c_str(), 2)};
        construct(a, members, {info_flag(DUVA_GROUP_LOCAL_ONLY, true)}, 1, id);
        construct(a, members, {info_flag(DUVA_GROUP_LOCAL_ONLY, true)}, 2, id);
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, answer(a, 2)) << "a second request of the same member";
        construct(a, {proc_of(ns.c_str(), 1), proc_of(ns.c_str(), 2)},
                  {info_flag(DUVA_GROUP_LOCAL_ONLY, true)}, 3, "other");
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, answer(a, 3)) << "a construct naming only others";
        drain();
        EXPECT_FALSE(reply_waiting(a)) << "rank 0 alone formed the group";
        EXPECT_EQ(1u, open_collectives());
        if (c.elsewhere) {
            EXPECT_EQ(1u, held_group_count()) << "the host gathers the other nodes' members";
            answer_held_groups();
        } else {
            Client &b = connect_client(ns.c_str(), 1);
            construct(b, members, {info_flag(DUVA_GROUP_LOCAL_ONLY, true)}, 4, id);
            Client &d = connect_client(ns.c_str(), 2);
            construct(d, members, {info_flag(DUVA_GROUP_LOCAL_ONLY, true)}, 5, id);
            EXPECT_EQ(DUVA_SUCCESS, answer(b, 4));
            EXPECT_EQ(DUVA_SUCCESS, answer(d, 5));
            EXPECT_EQ(0u, held_group_count()) << "a group wholly here needs no host";
        }
        EXPECT_EQ(DUVA_SUCCESS, answer(a, 1));
        expect_settled({&a}, "answered once");
    }
}

// A collective whose members' job the host has not finished registering
// waits, and goes on once the registration completes exactly as it would
// had the job been registered first: every kind, with its members all on
// this node (completed here unless its kind or its directives want the
// host) and with a member on another node (handed to the host once). Every
// member is then answered once.
TEST_F(ServerParticipantsTest, CollectiveBegunBeforeItsJobIsRegisteredGoesOnOnceItIs)
{
    HostStandin &h = host(HostMode::later);
    slots([] { duva_host_server.group = hold_group; });
    bool fence_localonly = false;
    on_progress_thread([&] { fence_localonly = duva_server_globals.fence_localonly_opt; });
    duva_info_t actxid = info_flag(DUVA_GROUP_ASSIGN_CONTEXT_ID, true);
    const Kind with_context_id = {
        "group construct asking for a context identifier", DUVA_GROUP_CONSTRUCT_CMD,
        [&](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &procs) {
            pack_group_id(p, b);
            pack_procs(p, b, procs);
            size_t one = 1;
            pack_ok(p, b, &one, 1, DUVA_SIZE);
            pack_ok(p, b, &actxid, 1, DUVA_INFO);
        }};
    std::vector<const Kind *> kinds;
    for (const Kind &k : kKinds) {
        kinds.push_back(&k);
    }
    kinds.push_back(&with_context_id);
    // The host calls a kind makes, by the stand-in's records.
    const auto host_calls = [&](const Kind &k) -> size_t {
        switch (k.cmd) {
        case DUVA_FENCENB_CMD:
            return h.calls("fence_nb").size();
        case DUVA_CONNECTNB_CMD:
            return h.calls("connect").size();
        case DUVA_DISCONNECTNB_CMD:
            return h.calls("disconnect").size();
        default:
            return held_group_count();
        }
    };
    const auto answered = [&](Client &c, uint32_t tag) -> duva_status_t {
        auto r = reply(c, 5000);
        if (!r.has_value()) {
            ADD_FAILURE() << "the member's request on tag " << tag
                          << " was never answered once its job was registered";
            return 1;
        }
        EXPECT_EQ(tag, r->first);
        return r->second;
    };
    uint32_t tag = 0;
    int job_no = 0;
    for (const Kind *k : kinds) {
        for (const bool elsewhere : {false, true}) {
            SCOPED_TRACE(std::string(k->name) +
                         (elsewhere ? ": a member on another node" : ": every member here"));
            const std::string ns = "unsized" + std::to_string(job_no++);
            // The clients are registered, the job's size not yet.
            register_client(ns.c_str(), 0);
            register_client(ns.c_str(), 1);
            Client &a = connect_client(ns.c_str(), 0);
            Client &b = connect_client(ns.c_str(), 1);
            std::vector<duva_proc_t> members = {proc_of(ns.c_str(), 0), proc_of(ns.c_str(), 1)};
            if (elsewhere) {
                members.push_back(proc_of(ns.c_str(), 2));
            }
            if (DUVA_GROUP_DESTRUCT_CMD == k->cmd) {
                on_progress_thread(
                    [&] { duva_server_record_group("g", members.data(), members.size(), true); });
            }
            const size_t calls_before = host_calls(*k);
            const uint32_t first = ++tag;
            send(a, *k, members, first);
            send(b, *k, members, ++tag);
            drain();
            EXPECT_FALSE(reply_waiting(a)) << "answered before the job was registered";
            EXPECT_FALSE(reply_waiting(b)) << "answered before the job was registered";
            EXPECT_EQ(1u, open_collectives());
            EXPECT_EQ(calls_before, host_calls(*k)) << "went to the host before the registration";

            job(ns.c_str(), 2, elsewhere ? 3 : 2);
            drain();
            const bool to_host = elsewhere || DUVA_GROUP_DESTRUCT_CMD == k->cmd ||
                                 &with_context_id == k ||
                                 (DUVA_FENCENB_CMD == k->cmd && !fence_localonly);
            EXPECT_EQ(calls_before + (to_host ? 1u : 0u), host_calls(*k))
                << (to_host ? "the host was not called once"
                            : "a collective wholly here went to the host");
            answer_held_groups();
            EXPECT_EQ(DUVA_SUCCESS, answered(a, first));
            EXPECT_EQ(DUVA_SUCCESS, answered(b, tag));
            expect_settled({&a, &b}, "answered once");
            forget_groups();
        }
    }
    duva_value_destruct(&actxid.value);
}

// A collective hears of a member that left in the same way whether it
// began before or after its members' job was wholly registered (in the
// first case once the registration completes its count), and whether the
// member was lost before or after the last of the others came: a member
// lost on the way is reported as lost (-52), neither as the last one gone
// (-61) nor not at all; one that had been lost before the collective began
// makes every kind partial (-52) too. A member that finalized before it
// went is no failure (0), whenever it went.
TEST_F(ServerParticipantsTest, EveryCollectiveReportsADepartureTheSameWayOnEveryPath)
{
    const struct {
        const char *name;
        int sent;       // the requests sent before the member leaves
        bool finalized; // it finalized before its connection went
        duva_status_t fence;
        duva_status_t other;
    } whens[] = {
        {"left before it began", 0, false, DUVA_ERR_PARTIAL_SUCCESS, DUVA_ERR_PARTIAL_SUCCESS},
        {"lost before the last member came", 1, false, DUVA_ERR_PARTIAL_SUCCESS,
         DUVA_ERR_PARTIAL_SUCCESS},
        {"lost while the others waited", 2, false, DUVA_ERR_PARTIAL_SUCCESS,
         DUVA_ERR_PARTIAL_SUCCESS},
        {"finalized before it began", 0, true, DUVA_SUCCESS, DUVA_SUCCESS},
        {"finalized while the others waited", 2, true, DUVA_SUCCESS, DUVA_SUCCESS},
    };
    uint32_t tag = 0;
    int job_no = 0;
    for (const Kind &k : kKinds) {
        for (const auto &w : whens) {
            for (const bool deferred : {false, true}) {
                SCOPED_TRACE(std::string(k.name) + ": " + w.name +
                             (deferred ? ", its job registered after it began"
                                       : ", its job registered first"));
                const std::string ns = "gone" + std::to_string(job_no++);
                if (!deferred) {
                    job(ns.c_str(), 3, 3);
                }
                std::vector<Client *> members;
                std::vector<duva_proc_t> all;
                for (duva_rank_t r = 0; r < 3; ++r) {
                    register_client(ns.c_str(), r);
                    members.push_back(&connect_client(ns.c_str(), r));
                    all.push_back(proc_of(ns.c_str(), r));
                }
                if (DUVA_GROUP_DESTRUCT_CMD == k.cmd) {
                    on_progress_thread(
                        [&] { duva_server_record_group("g", all.data(), all.size(), true); });
                }
                const uint32_t first = tag + 1;
                for (int r = 0; r < 3; ++r) {
                    if (r == w.sent) {
                        if (0 < r) {
                            drain();
                            EXPECT_FALSE(reply_waiting(*members[0])) << "answered before the loss";
                        }
                        on_progress_thread([&] {
                            members[2]->peer->finalized = w.finalized;
                            duva_ptl_base_lost_connection(members[2]->peer);
                        });
                    }
                    if (r < 2) {
                        send(*members[r], k, all, ++tag);
                    }
                }
                if (deferred) {
                    drain();
                    EXPECT_FALSE(reply_waiting(*members[0]))
                        << "answered before the job was registered";
                    job(ns.c_str(), 3, 3);
                }
                const duva_status_t want = (DUVA_FENCENB_CMD == k.cmd) ? w.fence : w.other;
                EXPECT_EQ(want, answer(*members[0], first));
                EXPECT_EQ(want, answer(*members[1], tag));
                expect_settled({members[0], members[1]}, "answered twice");
                forget_groups();
            }
        }
    }
}

// A construct goes on once: a member whose own time-out ended its request
// while the host holds the construct and that asks again waits for the
// host's answer with the others, instead of asking the host a second time.
TEST_F(ServerParticipantsTest, MemberAskingAgainAfterItsTimeOutJoinsTheConstructTheHostHolds)
{
    slots([] { duva_host_server.group = hold_group; });
    job("job", 2, 2);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    // Asking for a context identifier, which only the host assigns; rank 0
    // first with a time-out of a second.
    construct(a, kBoth, {info_flag(DUVA_GROUP_ASSIGN_CONTEXT_ID, true), info_u32(DUVA_TIMEOUT, 1)},
              1);
    construct(b, kBoth, {info_flag(DUVA_GROUP_ASSIGN_CONTEXT_ID, true)}, 2);
    auto r = reply(a, 10000);
    ASSERT_TRUE(r.has_value()) << "rank 0's time-out never answered it";
    EXPECT_EQ(1u, r->first);
    EXPECT_EQ(DUVA_ERR_TIMEOUT, r->second);
    construct(a, kBoth, {info_flag(DUVA_GROUP_ASSIGN_CONTEXT_ID, true)}, 3);
    drain();
    EXPECT_EQ(1u, held_group_count()) << "the host was asked for the construct again";
    EXPECT_FALSE(reply_waiting(a)) << "the second request was answered before the host";
    answer_held_groups();
    EXPECT_EQ(DUVA_SUCCESS, answer(a, 3));
    EXPECT_EQ(DUVA_SUCCESS, answer(b, 2));
    expect_settled({&a, &b}, "answered once");
}

// A rank past the end of its job never arrives: the fence is refused at
// once instead of waiting for ever, and nothing is recorded.
TEST_F(ServerParticipantsTest, FenceNamingARankTheJobDoesNotHaveIsRefusedAtOnce)
{
    job("job", 2, 2);
    Client &a = client("job", 0);
    const struct {
        const char *name;
        std::vector<duva_proc_t> procs;
    } cases[] = {
        {"rank 99 of 2", {proc_of("job", 0), proc_of("job", 99)}},
        {"the rank just past the end", {proc_of("job", 0), proc_of("job", 2)}},
    };
    uint32_t tag = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        send(a, kKinds[0], c.procs, ++tag);
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, answer(a, tag));
        EXPECT_EQ(0u, open_collectives());
    }
}

// A construct that waits for a member who never comes, from a requester
// whose connection is lost: the tracker and the group it began go, and a
// later construct of the same id by other processes starts afresh.
TEST_F(ServerParticipantsTest, PendingConstructGoesWithItsRequester)
{
    job("job", 3, 3);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    Client &c = client("job", 2);
    send(a, kKinds[3], kBoth, 1);
    drain();
    EXPECT_EQ(1u, open_collectives());
    EXPECT_EQ(1u, groups_named("g"));
    on_progress_thread([&] { duva_ptl_base_lost_connection(a.peer); });
    EXPECT_EQ(0u, open_collectives());
    EXPECT_EQ(0u, groups_named("g"));
    const std::vector<duva_proc_t> others = {proc_of("job", 1), proc_of("job", 2)};
    send(b, kKinds[3], others, 2);
    send(c, kKinds[3], others, 3);
    EXPECT_EQ(DUVA_SUCCESS, answer(b, 2));
    EXPECT_EQ(DUVA_SUCCESS, answer(c, 3));
}

// A member whose connection is lost before it joins a group operation is
// not waited for: the members that stayed go on once they have all
// arrived, and each hears once how it ended. Completed here or by a host
// that answers at once, they hear that a member was lost (-52); a host
// that answers later is told so with the members' endpoint data, and its
// answer is what they hear; a refusal or a host without the operation
// reaches each of them too.
TEST_F(ServerParticipantsTest, MembersThatStayGoOnWithoutALostOne)
{
    enum class Host { later, at_once, refuse, absent };
    const struct {
        const char *name;
        uint8_t cmd;
        bool actxid; // the construct asks the host for a context identifier
        Host host;
        duva_status_t want;
    } cases[] = {
        {"construct completed here", DUVA_GROUP_CONSTRUCT_CMD, false, Host::later,
         DUVA_ERR_PARTIAL_SUCCESS},
        {"construct the host answers later", DUVA_GROUP_CONSTRUCT_CMD, true, Host::later,
         DUVA_SUCCESS},
        {"construct the host completes at once", DUVA_GROUP_CONSTRUCT_CMD, true, Host::at_once,
         DUVA_ERR_PARTIAL_SUCCESS},
        {"construct the host refuses", DUVA_GROUP_CONSTRUCT_CMD, true, Host::refuse, -5},
        {"construct without the host's group operation", DUVA_GROUP_CONSTRUCT_CMD, true,
         Host::absent, DUVA_ERR_NOT_SUPPORTED},
        {"destruct the host answers later", DUVA_GROUP_DESTRUCT_CMD, false, Host::later,
         DUVA_SUCCESS},
        {"destruct the host completes at once", DUVA_GROUP_DESTRUCT_CMD, false, Host::at_once,
         DUVA_ERR_PARTIAL_SUCCESS},
        {"destruct the host refuses", DUVA_GROUP_DESTRUCT_CMD, false, Host::refuse, -5},
    };
    int job_no = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Host mode = c.host;
        slots([mode] {
            duva_host_server.group = (Host::later == mode)     ? hold_group
                                     : (Host::at_once == mode) ? group_at_once
                                     : (Host::refuse == mode)  ? refuse_group
                                                               : nullptr;
        });
        const std::string ns = "stay" + std::to_string(job_no++);
        job(ns.c_str(), 3, 3);
        std::vector<Client *> members;
        std::vector<duva_proc_t> all;
        for (duva_rank_t r = 0; r < 3; ++r) {
            members.push_back(&client(ns.c_str(), r));
            all.push_back(proc_of(ns.c_str(), r));
        }
        if (DUVA_GROUP_DESTRUCT_CMD == c.cmd) {
            on_progress_thread(
                [&] { duva_server_record_group("g", all.data(), all.size(), true); });
        }
        for (duva_rank_t r = 0; r < 2; ++r) {
            if (DUVA_GROUP_DESTRUCT_CMD == c.cmd) {
                send(*members[r], kKinds[4], all, 10 + r);
            } else if (c.actxid) {
                construct(*members[r], all, {info_flag(DUVA_GROUP_ASSIGN_CONTEXT_ID, true)},
                          10 + r);
            } else {
                construct(*members[r], all, {}, 10 + r);
            }
        }
        drain();
        EXPECT_FALSE(reply_waiting(*members[0])) << "answered before every member came";
        on_progress_thread([&] { duva_ptl_base_lost_connection(members[2]->peer); });
        drain();
        const bool to_host = DUVA_GROUP_DESTRUCT_CMD == c.cmd || c.actxid;
        if (!to_host) {
            EXPECT_EQ(0u, held_group_count()) << "a group wholly here went to the host";
        } else if (Host::later == c.host) {
            const std::vector<HeldGroup> calls = held_group_calls();
            ASSERT_EQ(1u, calls.size()) << "the host was not asked once";
            EXPECT_EQ(DUVA_ERR_PARTIAL_SUCCESS, calls[0].status) << "the host was not told";
            EXPECT_EQ(DUVA_GROUP_CONSTRUCT_CMD == c.cmd, calls[0].endpt.has_value());
            EXPECT_FALSE(reply_waiting(*members[0])) << "answered before the host";
            answer_held_groups();
        }
        EXPECT_EQ(c.want, answer(*members[0], 10));
        EXPECT_EQ(c.want, answer(*members[1], 11));
        expect_settled({members[0], members[1]}, "answered twice");
        forget_groups();
    }
}

// A member lost while the host holds the construct leaves the attributes
// the construct was handed on with as they were, the members' endpoint
// data after the status entry included: the lost-connection status goes
// into the status entry, found by its key. The host's answer then reaches
// the members that stayed.
TEST_F(ServerParticipantsTest, MemberLostWhileTheHostHoldsTheConstructKeepsItsEndpointData)
{
    slots([] { duva_host_server.group = hold_group; });
    job("job", 3, 3);
    std::vector<Client *> members;
    std::vector<duva_proc_t> all;
    for (duva_rank_t r = 0; r < 3; ++r) {
        members.push_back(&client("job", r));
        all.push_back(proc_of("job", r));
        ASSERT_EQ(DUVA_SUCCESS,
                  commit(*members.back(), {{DUVA_REMOTE, "endpoint", "at-" + std::to_string(r)}}));
    }
    for (duva_rank_t r = 0; r < 3; ++r) {
        construct(*members[r], all, {info_flag(DUVA_GROUP_ASSIGN_CONTEXT_ID, true)}, 10 + r);
    }
    drain();
    const std::vector<HeldGroup> calls = held_group_calls();
    ASSERT_EQ(1u, calls.size());
    ASSERT_TRUE(calls[0].endpt.has_value()) << "the construct went on without endpoint data";
    EXPECT_FALSE(calls[0].endpt->empty());
    EXPECT_EQ(DUVA_SUCCESS, calls[0].status);

    on_progress_thread([&] { duva_ptl_base_lost_connection(members[2]->peer); });
    const TrackerState st = tracker_state(calls[0].cbdata);
    EXPECT_EQ(calls[0].endpt, st.endpt) << "the endpoint data was overwritten";
    EXPECT_EQ(DUVA_ERR_PARTIAL_SUCCESS, st.status);
    EXPECT_EQ(1u, st.nstatus);

    answer_held_groups();
    EXPECT_EQ(DUVA_SUCCESS, answer(*members[0], 10));
    EXPECT_EQ(DUVA_SUCCESS, answer(*members[1], 11));
    drain();
    EXPECT_EQ(0u, open_collectives());
}

// The time-out of a lookup is the host's: an answer the host gives when
// the time is up, carrying a key it took for the requester, reaches the
// requester; the server's own time-out comes only later.
TEST_F(ServerParticipantsTest, HostsAnswerAtTheTimeOutReachesTheRequester)
{
    slots([] { duva_host_server.lookup = answer_at_timeout; });
    job("job", 1, 1);
    Client &a = client("job", 0);
    lookup(a, {info_flag(DUVA_WAIT, true), info_u32(DUVA_TIMEOUT, 1)}, 7);
    auto r = reply(a, 20000);
    ASSERT_TRUE(r.has_value()) << "the lookup was never answered";
    EXPECT_EQ(7u, r->first);
    EXPECT_EQ(DUVA_SUCCESS, r->second) << "the host's answer, not the server's time-out";
    EXPECT_EQ(0u, pending_lookups());
}

// A host that never answers: the server's own time-out ends a lookup the
// host holds with DUVA_ERR_TIMEOUT, some time after its "duva.timeout";
// the host's answer that comes after it is dropped.
TEST_F(ServerParticipantsTest, LookupThatWaitsIsAnsweredTimeOutWhenItsTimeIsUp)
{
    job("job", 1, 1);
    Client &a = client("job", 0);
    lookup(a, {info_flag(DUVA_WAIT, true), info_u32(DUVA_TIMEOUT, 1)}, 7);
    auto r = reply(a, 20000);
    ASSERT_TRUE(r.has_value()) << "the lookup was never answered";
    EXPECT_EQ(7u, r->first);
    EXPECT_EQ(DUVA_ERR_TIMEOUT, r->second);
    EXPECT_EQ(0u, pending_lookups());
    answer_held_lookups();
    drain();
    EXPECT_FALSE(reply_waiting(a)) << "the host's late answer is not sent";
}

// A requester that leaves while the host holds its lookup leaves nothing
// behind in the server, the host is asked to withdraw what it holds for
// that requester (and for no other), and the host's late answer finds
// nothing to use. A requester that leaves with no lookup held costs the
// host no call.
TEST_F(ServerParticipantsTest, WaitingLookupGoesWithItsRequester)
{
    job("job", 2, 2);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    lookup(a, {info_flag(DUVA_WAIT, true)}, 1);
    lookup(b, {info_flag(DUVA_WAIT, true)}, 2);
    drain();
    EXPECT_EQ(2u, pending_lookups());
    int32_t refs_before = 0;
    int32_t refs_after = 0;
    on_progress_thread([&] {
        refs_before = a.peer->super.obj_reference_count;
        duva_ptl_base_lost_connection(a.peer);
        refs_after = a.peer->super.obj_reference_count;
    });
    EXPECT_EQ(1u, pending_lookups()) << "only the departed requester's lookup goes";
    EXPECT_LT(refs_after, refs_before) << "the request's hold on the peer is released";
    EXPECT_EQ(std::vector<std::string>{"job:0 targets 0 duva.jctrl.cancel"}, control_calls());
    answer_held_lookups();
    EXPECT_EQ(DUVA_SUCCESS, answer(b, 2));
    EXPECT_EQ(0u, pending_lookups());
    on_progress_thread([&] { duva_ptl_base_lost_connection(b.peer); });
    EXPECT_EQ(1u, control_calls().size()) << "nothing held for it, nothing to withdraw";
}

// A group the server learnt of from an invitation and whose completion it
// then relays is one record: once destructed, a later construct of the
// same id with other members finds nothing stale.
TEST_F(ServerParticipantsTest, GroupKnownFromInvitationAndCompletionIsOneRecord)
{
    job("job", 2, 2);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    on_progress_thread([&] {
        duva_data_array_t arr;
        memset(&arr, 0, sizeof(arr));
        arr.type = DUVA_PROC;
        arr.size = kBoth.size();
        arr.array = const_cast<duva_proc_t *>(kBoth.data());
        duva_info_t info[2];
        memset(info, 0, sizeof(info));
        snprintf(info[0].key, sizeof(info[0].key), "%s", DUVA_GROUP_ID);
        info[0].value.type = DUVA_STRING;
        info[0].value.data.string = const_cast<char *>("g");
        snprintf(info[1].key, sizeof(info[1].key), "%s", DUVA_EVENT_CUSTOM_RANGE);
        info[1].value.type = DUVA_DATA_ARRAY;
        info[1].value.data.darray = &arr;
        duva_server_group_from_event(DUVA_GROUP_INVITED, info, 2);
        // The completion the leader raises passes through the event layer,
        // which records the group with the event's targets.
        ASSERT_NE(nullptr, duva_event_server.record_group);
        duva_event_server.record_group("g", kBoth.data(), kBoth.size());
    });
    EXPECT_EQ(1u, groups_named("g"));
    send(a, kKinds[4], {}, 1);
    send(b, kKinds[4], {}, 2);
    EXPECT_EQ(DUVA_SUCCESS, answer(a, 1));
    EXPECT_EQ(DUVA_SUCCESS, answer(b, 2));
    EXPECT_EQ(0u, groups_named("g"));
    // A group of rank 0 alone completes with its one member.
    send(a, kKinds[3], {proc_of("job", 0)}, 3);
    auto r = reply(a);
    ASSERT_TRUE(r.has_value()) << "the construct waits for a member of a stale record";
    EXPECT_EQ(DUVA_SUCCESS, r->second);
}

} // namespace
