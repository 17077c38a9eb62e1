// The get handler, held requests, the host's direct data requests in both
// directions, and commit and abort, against a real server with socket-pair
// clients and the stand-in host table.
#include "duva_attributes.h"
#include "server/data/server_dmodex.h"
#include "server/server_data_fixture.h"
#include "support/heap_count.h"

#include <atomic>
#include <optional>
#include <thread>

namespace
{

using namespace duva_test;

using ServerGetTest = ServerDataTest;

// Key-values packed as DUVA_KVAL with this process's own encoding, as a
// host relays them from another node.
std::string kvals(const std::vector<std::pair<std::string, std::string>> &kvs)
{
    std::string out;
    on_progress_thread([&] {
        duva_bfrops_module_t *bfrops = nullptr;
        duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
        ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_own_encoding(&bfrops, &type));
        duva_buffer_t b;
        DUVA_CONSTRUCT(&b, duva_buffer_t);
        b.type = type;
        for (const auto &[k, v] : kvs) {
            duva_kval_t kv;
            DUVA_CONSTRUCT(&kv, duva_kval_t);
            kv.key = strdup(k.c_str());
            kv.value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
            duva_value_load(kv.value, v.c_str(), DUVA_STRING);
            ASSERT_EQ(DUVA_SUCCESS, bfrops->pack(&b, &kv, 1, DUVA_KVAL));
            DUVA_DESTRUCT(&kv);
        }
        out.assign(b.base_ptr, b.bytes_used);
        DUVA_DESTRUCT(&b);
    });
    return out;
}

// The keys in DUVA_KVAL bytes.
std::map<std::string, std::string> read_kvals(const std::string &bytes)
{
    std::map<std::string, std::string> out;
    on_progress_thread([&] {
        duva_bfrops_module_t *bfrops = nullptr;
        duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
        ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_own_encoding(&bfrops, &type));
        duva_buffer_t *b = ServerDataTest::over(duva_globals.mypeer, bytes);
        for (;;) {
            auto *kv = DUVA_NEW(duva_kval_t);
            if (DUVA_SUCCESS != duva_gds_base_read_kval(bfrops, b, kv)) {
                DUVA_RELEASE(kv);
                break;
            }
            out[kv->key] = DUVA_STRING == kv->value->type ? kv->value->data.string : "?";
            DUVA_RELEASE(kv);
        }
        DUVA_RELEASE(b);
    });
    return out;
}

TEST_F(ServerGetTest, JobBlockOfAKnownNamespaceIsAnsweredAtOnce)
{
    job("job", 2, 2);
    Client &a = client("job", 0);
    ASSERT_EQ(DUVA_SUCCESS, get(a, "job", DUVA_RANK_WILDCARD, {}, nullptr, 10));
    auto res = get_results(10, 1, 0);
    ASSERT_EQ(1u, res.size()) << "answered before the handler returned";
    EXPECT_EQ(DUVA_SUCCESS, res[0].status);
}

TEST_F(ServerGetTest, LocalKeyNotYetCommittedIsAnsweredByTheCommit)
{
    job("job", 2, 2);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    ASSERT_EQ(DUVA_SUCCESS, get(a, "job", 1, {}, "k", 20));
    ASSERT_EQ(DUVA_SUCCESS, get(a, "job", 1, {}, "k", 21)) << "a second requester joins";
    // A key of local scope: held like the other, and answered with the
    // local data a get made after the commit would see.
    ASSERT_EQ(DUVA_SUCCESS, get(a, "job", 1, {}, "l", 22));
    drain_progress_thread();
    EXPECT_TRUE(get_results(20, 1, 0).empty()) << "held until rank 1 commits";
    ASSERT_EQ(DUVA_SUCCESS, commit(b, {{DUVA_GLOBAL, "k", "v1"}, {DUVA_LOCAL, "l", "v2"}}));
    for (uint32_t tag : {20u, 21u, 22u}) {
        SCOPED_TRACE(tag);
        auto res = get_results(tag);
        ASSERT_EQ(1u, res.size());
        EXPECT_EQ(DUVA_SUCCESS, res[0].status);
        auto values = answer_values(a, res[0].data);
        EXPECT_EQ("v1", values["k"]);
        EXPECT_EQ("v2", values["l"]);
    }
    size_t held = 1;
    on_progress_thread([&] { held = duva_list_get_size(&duva_server_globals.local_reqs); });
    EXPECT_EQ(0u, held);
}

// A requester whose connection is lost while its get waits for a key: its
// request is withdrawn with the caddy that held its peer, another
// requester's request for the same key stays, and the commit answers only
// the one still there.
TEST_F(ServerGetTest, LostRequesterWithdrawsItsPendingGets)
{
    job("job", 3, 3);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    Client &c = client("job", 2);
    int32_t refs_before = 0;
    on_progress_thread([&] { refs_before = a.peer->super.obj_reference_count; });
    ASSERT_EQ(DUVA_SUCCESS, get(a, "job", 1, {}, "k", 40));
    ASSERT_EQ(DUVA_SUCCESS, get(a, "job", 1, {info_u32(DUVA_TIMEOUT, 100)}, "k", 41));
    ASSERT_EQ(DUVA_SUCCESS, get(c, "job", 1, {}, "k", 42));
    // Only the lost requester waits for rank 2's key.
    ASSERT_EQ(DUVA_SUCCESS, get(a, "job", 2, {}, "k", 43));
    size_t trackers = 0;
    size_t waiting = 0;
    int32_t refs_after = 0;
    on_progress_thread([&] {
        duva_ptl_base_lost_connection(a.peer);
        trackers = duva_list_get_size(&duva_server_globals.local_reqs);
        duva_dmdx_local_t *lcd;
        DUVA_LIST_FOREACH(lcd, &duva_server_globals.local_reqs, duva_dmdx_local_t)
        {
            waiting += duva_list_get_size(&lcd->loc_reqs);
        }
        refs_after = a.peer->super.obj_reference_count;
    });
    EXPECT_EQ(1u, trackers) << "rank 2's tracker had only the lost requester";
    EXPECT_EQ(1u, waiting) << "the other requester's get stays";
    // The test's own reference is left: no caddy holds the lost peer, and
    // the client array let it go with its connection.
    EXPECT_EQ(refs_before - 1, refs_after);
    ASSERT_EQ(DUVA_SUCCESS, commit(b, {{DUVA_GLOBAL, "k", "v"}}));
    auto res = get_results(42);
    ASSERT_EQ(1u, res.size());
    EXPECT_EQ(DUVA_SUCCESS, res[0].status);
    on_progress_thread([] {}); // the commit's answers are all given
    for (uint32_t tag : {40u, 41u, 43u}) {
        EXPECT_TRUE(get_results(tag, 1, 0).empty()) << "tag " << tag << " was withdrawn";
    }
}

// A get held for a process that has not committed yet is answered by the
// commit with the very bytes a get made after the commit receives: the
// answer is packed for the requester, whose namespace may differ from the
// target's (then the target's job data come first, and the scope is the
// one a requester of another namespace reads).
TEST_F(ServerGetTest, HeldGetIsAnsweredAsAGetMadeAfterTheCommit)
{
    job("target", 2, 2);
    job("other", 1, 1);
    Client &committer = client("target", 0);
    Client &same = client("target", 1);
    Client &other = client("other", 0);
    const struct {
        const char *name;
        Client *requester;
        uint32_t tag; // of the held get; the later get has the next one
    } cases[] = {
        {"requester in the target's namespace", &same, 200},
        {"requester in another namespace", &other, 210},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DUVA_SUCCESS, get(*c.requester, "target", 0, {}, "k", c.tag));
    }
    drain_progress_thread();
    for (const auto &c : cases) {
        EXPECT_TRUE(get_results(c.tag, 1, 0).empty()) << c.name << ": held until rank 0 commits";
    }
    ASSERT_EQ(DUVA_SUCCESS, commit(committer, {{DUVA_LOCAL, "l", "local"},
                                               {DUVA_REMOTE, "r", "remote"},
                                               {DUVA_GLOBAL, "k", "global"}}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto held = get_results(c.tag);
        ASSERT_EQ(1u, held.size());
        ASSERT_EQ(DUVA_SUCCESS, held[0].status);
        ASSERT_EQ(DUVA_SUCCESS, get(*c.requester, "target", 0, {}, "k", c.tag + 1));
        auto later = get_results(c.tag + 1);
        ASSERT_EQ(1u, later.size());
        ASSERT_EQ(DUVA_SUCCESS, later[0].status);
        EXPECT_TRUE(later[0].data == held[0].data)
            << held[0].data.size() << " bytes held, " << later[0].data.size() << " bytes later";
        EXPECT_EQ("global", answer_values(*c.requester, held[0].data)["k"]);
    }
}

// A store module without the optional lookups (whether a key is there,
// key-values lent instead of copied) is served through its fetch: each get
// is answered, refused or held as with the lookups, byte for byte.
TEST_F(ServerGetTest, StoresWithoutTheOptionalLookupsAnswerAlike)
{
    job("job", 3, 3);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    client("job", 2);
    ASSERT_EQ(DUVA_SUCCESS, commit(b, {{DUVA_GLOBAL, "k", "v"}, {DUVA_LOCAL, "l", "w"}}));
    const struct {
        const char *name;
        duva_rank_t rank;
        const char *key;
        bool immediate;
    } cases[] = {
        {"a key that is there", 1, "k", false},
        {"a key of local scope", 1, "l", false},
        {"all keys of the process", 1, nullptr, false},
        {"a job key through the rank", 1, "duva.job.size", false},
        {"a key that is not there, immediate", 1, "none", true},
        {"a process that has not committed, immediate", 2, "k", true},
    };
    struct Outcome {
        duva_status_t handler = 1;
        std::vector<GetResult> results;
    };
    auto ask = [&](uint32_t tag, const auto &c) {
        std::vector<duva_info_t> info;
        if (c.immediate) {
            info.push_back(info_flag(DUVA_IMMEDIATE, true));
        }
        Outcome o;
        o.handler = get(a, "job", c.rank, info, c.key, tag);
        drain_progress_thread();
        o.results = get_results(tag, 1, 0);
        return o;
    };
    duva_gds_base_module_t *gds = nullptr;
    on_progress_thread([&] { gds = duva_server_data::own_gds(); });
    ASSERT_NE(nullptr, gds);
    ASSERT_NE(nullptr, gds->exists) << "the server's own store has both lookups";
    ASSERT_NE(nullptr, gds->fetch_borrowed);
    uint32_t tag = 900;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome with = ask(++tag, c);
        const auto exists = gds->exists;
        const auto fetch_borrowed = gds->fetch_borrowed;
        on_progress_thread([&] {
            gds->exists = nullptr;
            gds->fetch_borrowed = nullptr;
        });
        const Outcome without = ask(++tag, c);
        on_progress_thread([&] {
            gds->exists = exists;
            gds->fetch_borrowed = fetch_borrowed;
        });
        EXPECT_EQ(with.handler, without.handler);
        ASSERT_EQ(with.results.size(), without.results.size());
        for (size_t n = 0; n < with.results.size(); ++n) {
            EXPECT_EQ(with.results[n].status, without.results[n].status);
            EXPECT_TRUE(with.results[n].data == without.results[n].data)
                << with.results[n].data.size() << " bytes with, " << without.results[n].data.size()
                << " without";
        }
    }
    EXPECT_EQ("v", answer_values(a, ask(++tag, cases[0]).results.at(0).data)["k"]);
}

TEST_F(ServerGetTest, LocalKeyNeverCommittedTimesOutAfterTwoSeconds)
{
    job("job", 2, 2);
    Client &a = client("job", 0);
    client("job", 1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(DUVA_SUCCESS, get(a, "job", 1, {}, "k", 30));
    auto res = get_results(30, 1, 6000);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(1u, res.size());
    EXPECT_EQ(DUVA_ERR_TIMEOUT, res[0].status);
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
}

// Requests held for a process that then leaves before it commits, one from
// a local client (without a time-out) and one from the host: the data will
// never come, so both hear so at once instead of waiting for ever.
TEST_F(ServerGetTest, HeldRequestsAreAnsweredWhenTheirProcessLeavesWithoutCommitting)
{
    enum class Leave { lost, finalized, client_deregistered, deregistered };
    const struct {
        const char *name;
        Leave leave;
    } cases[] = {
        {"connection lost", Leave::lost},
        {"client finalized", Leave::finalized},
        {"client deregistered by the host", Leave::client_deregistered},
        {"namespace deregistered", Leave::deregistered},
    };
    uint32_t tag = 90;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++tag;
        // Three local ranks of which two are registered: a get for rank 1
        // is held without a time-out until the job is complete.
        const std::string own = "job" + std::to_string(tag);
        const std::string target = "other" + std::to_string(tag);
        job(own.c_str(), 1, 1);
        job(target.c_str(), 3, 3);
        Client &a = client(own.c_str(), 0);
        Client &b = client(target.c_str(), 1);
        client(target.c_str(), 0);
        ASSERT_EQ(DUVA_SUCCESS, get(a, target.c_str(), 1, {}, "k", tag));
        std::atomic<duva_status_t> host_status{1};
        const duva_proc_t p1 = proc_of(target.c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS,
                  DUVa_server_dmodex_request(
                      &p1,
                      [](duva_status_t st, char *, size_t, void *cbdata) {
                          static_cast<std::atomic<duva_status_t> *>(cbdata)->store(st);
                      },
                      &host_status));
        drain_progress_thread();
        EXPECT_TRUE(get_results(tag, 1, 0).empty()) << "held";
        EXPECT_EQ(1, host_status.load()) << "held";
        switch (c.leave) {
        case Leave::lost:
            on_progress_thread([&] { duva_ptl_base_lost_connection(b.peer); });
            break;
        case Leave::finalized:
            dispatch(b, 5, 1000 + tag, [](duva_peer_t *, duva_buffer_t *) {});
            break;
        case Leave::client_deregistered:
            deregister_client(target.c_str(), 1);
            break;
        case Leave::deregistered:
            DUVa_server_deregister_nspace(target.c_str(), nullptr, nullptr);
            break;
        }
        auto res = get_results(tag, 1, 1000);
        ASSERT_EQ(1u, res.size()) << "the requester is answered";
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, res[0].status);
        on_progress_thread([] {});
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, host_status.load()) << "the host is answered";
        size_t held = 1;
        size_t host_held = 1;
        on_progress_thread([&] {
            held = duva_list_get_size(&duva_server_globals.local_reqs);
            host_held = duva_list_get_size(&duva_server_globals.remote_pnd);
        });
        EXPECT_EQ(0u, held);
        EXPECT_EQ(0u, host_held);
    }
}

// A get made once its process has gone, of data the process did not leave,
// is answered at once: the process commits nothing more, so a get without a
// time-out is not held for its 2 s, nor one with time-out 0 for ever. Gone
// is a lost connection, or the host's deregistration of the process before
// or after it connected (after, the namespace keeps no record of it).
TEST_F(ServerGetTest, AGetMadeAfterItsProcessHasGoneIsAnsweredAtOnce)
{
    enum class Gone { lost, deregistered_connected, deregistered_unconnected };
    const struct {
        const char *name;
        Gone gone;
    } cases[] = {
        {"connection lost", Gone::lost},
        {"deregistered by the host after it connected", Gone::deregistered_connected},
        {"deregistered by the host before it connected", Gone::deregistered_unconnected},
    };
    const struct {
        const char *name;
        std::optional<uint32_t> timeout;
    } waits[] = {{"without a time-out", std::nullopt}, {"with time-out 0", 0u}};
    uint32_t tag = 190;
    for (const auto &c : cases) {
        for (const auto &w : waits) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.name);
            ++tag;
            const std::string ns = "gone" + std::to_string(tag);
            job(ns.c_str(), 2, 2);
            Client &a = client(ns.c_str(), 0);
            if (Gone::deregistered_unconnected == c.gone) {
                register_client(ns.c_str(), 1);
            } else {
                Client &b = client(ns.c_str(), 1);
                if (Gone::lost == c.gone) {
                    on_progress_thread([&] { duva_ptl_base_lost_connection(b.peer); });
                }
            }
            if (Gone::lost != c.gone) {
                ASSERT_EQ(DUVA_SUCCESS, deregister_client(ns.c_str(), 1));
            }
            std::vector<duva_info_t> info;
            if (w.timeout) {
                info.push_back(info_u32(DUVA_TIMEOUT, *w.timeout));
            }
            EXPECT_EQ(DUVA_ERR_NOT_FOUND, get(a, ns.c_str(), 1, info, "k", tag));
            drain_progress_thread();
            EXPECT_TRUE(get_results(tag, 1, 0).empty()) << "answered once, by the handler";
            size_t held = 0;
            on_progress_thread([&] {
                duva_dmdx_local_t *lcd;
                DUVA_LIST_FOREACH(lcd, &duva_server_globals.local_reqs, duva_dmdx_local_t)
                {
                    held += (ns == lcd->proc.nspace) ? 1 : 0;
                }
            });
            EXPECT_EQ(0u, held) << "nothing is left waiting";
        }
    }
}

TEST_F(ServerGetTest, RequestsThatCannotWait)
{
    HostStandin &h = host(HostMode::absent);
    job("job", 2, 2);
    job("far", 0, 4); // all of it on other nodes
    Client &a = client("job", 0);
    client("job", 1);
    const struct {
        const char *name;
        const char *ns;
        duva_rank_t rank;
        bool immediate;
        bool refresh;
        duva_status_t want;
    } cases[] = {
        {"unknown namespace, immediate", "nojob", 0, true, false, DUVA_ERR_NOT_FOUND},
        {"local data not held, immediate", "job", 1, true, false, DUVA_ERR_NOT_FOUND},
        {"remote process without direct_modex", "far", 2, false, false, DUVA_ERR_NOT_FOUND},
        {"unknown namespace without direct_modex", "nojob", 0, false, false, DUVA_ERR_NOT_FOUND},
        {"refresh of a local process", "job", 1, false, true, DUVA_OPERATION_SUCCEEDED},
    };
    uint32_t tag = 40;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<duva_info_t> info;
        if (c.immediate) {
            info.push_back(info_flag(DUVA_IMMEDIATE, true));
        }
        if (c.refresh) {
            info.push_back(info_flag(DUVA_GET_REFRESH_CACHE, true));
        }
        EXPECT_EQ(c.want, get(a, c.ns, c.rank, info, "k", ++tag));
        EXPECT_TRUE(get_results(tag, 1, 0).empty());
    }
    size_t held = 1;
    on_progress_thread([&] { held = duva_list_get_size(&duva_server_globals.local_reqs); });
    EXPECT_EQ(0u, held) << "nothing is left waiting";
    EXPECT_TRUE(h.calls().empty());
}

TEST_F(ServerGetTest, RemoteProcessIsFetchedFromTheHostOnceForTwoRequesters)
{
    HostStandin &h = host(HostMode::later);
    h.dmodex_data(kvals({{"ep", "far-addr"}, {"other", "x"}}));
    job("job", 2, 2);
    job("far", 0, 4);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    ASSERT_EQ(DUVA_SUCCESS, get(a, "far", 3, {}, "ep", 50));
    ASSERT_EQ(DUVA_SUCCESS, get(b, "far", 3, {}, "ep", 51));
    for (auto [c, tag] : {std::pair<Client *, uint32_t>{&a, 50}, {&b, 51}}) {
        auto res = get_results(tag);
        ASSERT_EQ(1u, res.size());
        EXPECT_EQ(DUVA_SUCCESS, res[0].status);
        EXPECT_EQ("far-addr", answer_values(*c, res[0].data)["ep"]);
    }
    auto calls = h.calls("direct_modex");
    ASSERT_EQ(1u, calls.size()) << "one tracker, one host request";
    EXPECT_STREQ("far", calls[0].proc.nspace);
    EXPECT_EQ(3u, calls[0].proc.rank);
    EXPECT_EQ("ep", calls[0].info[DUVA_REQUIRED_KEY]);
    // Now held here: answered without the host.
    ASSERT_EQ(DUVA_SUCCESS, get(a, "far", 3, {}, "other", 52));
    auto res = get_results(52);
    ASSERT_EQ(1u, res.size());
    EXPECT_EQ("x", answer_values(a, res[0].data)["other"]);
    EXPECT_EQ(1u, h.calls("direct_modex").size());
}

// A host that answers without a release function keeps the bytes only
// until its callback returns, and reuses them at once (here from its own
// thread, before its direct_modex returns).
TEST_F(ServerGetTest, HostDataWithoutReleaseFunctionIsTakenBeforeTheCallbackReturns)
{
    static std::string blob;
    blob = kvals({{"ep", "far-addr"}});
    duva_server_module_t table{};
    table.direct_modex = [](const duva_proc_t *, const duva_info_t *, size_t,
                            duva_modex_cbfunc_t cbfunc, void *cbdata) -> duva_status_t {
        answer_from_host_thread(cbfunc, cbdata, blob);
        return DUVA_SUCCESS;
    };
    duva_server_host_install(&table);
    job("job", 1, 1);
    job("far", 0, 2);
    Client &a = client("job", 0);
    ASSERT_EQ(DUVA_SUCCESS, get(a, "far", 1, {}, "ep", 65));
    auto res = get_results(65);
    ASSERT_EQ(1u, res.size());
    EXPECT_EQ(DUVA_SUCCESS, res[0].status);
    EXPECT_EQ("far-addr", answer_values(a, res[0].data)["ep"]);
    duva_server_host_install(nullptr);
}

TEST_F(ServerGetTest, HostRefusingDirectModexIsReportedAndTheRequestForgotten)
{
    HostStandin &h = host(HostMode::refuse, -5);
    job("job", 1, 1);
    job("far", 0, 2);
    Client &a = client("job", 0);
    EXPECT_EQ(-5, get(a, "far", 1, {}, nullptr, 60));
    EXPECT_EQ(1u, h.calls("direct_modex").size());
    EXPECT_EQ(0u, h.calls("direct_modex")[0].info.count(DUVA_REQUIRED_KEY))
        << "no key, no key attribute";
    size_t held = 1;
    on_progress_thread([&] { held = duva_list_get_size(&duva_server_globals.local_reqs); });
    EXPECT_EQ(0u, held);
}

TEST_F(ServerGetTest, CommitStoresByScopeAndAnswersTheHostsRequests)
{
    job("job", 2, 2);
    Client &a = client("job", 0);
    struct Answer {
        std::mutex mu;
        std::vector<std::pair<duva_status_t, std::string>> got;
    } ans;
    auto cb = [](duva_status_t st, char *data, size_t sz, void *cbdata) {
        auto *an = static_cast<Answer *>(cbdata);
        std::lock_guard<std::mutex> g(an->mu);
        an->got.emplace_back(st, (nullptr == data) ? std::string() : std::string(data, sz));
    };
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, DUVa_server_dmodex_request(nullptr, cb, &ans));
    duva_proc_t p0 = proc_of("job", 0);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, DUVa_server_dmodex_request(&p0, nullptr, &ans));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_dmodex_request(&p0, cb, &ans));
    on_progress_thread([] {});
    {
        std::lock_guard<std::mutex> g(ans.mu);
        EXPECT_TRUE(ans.got.empty()) << "held until rank 0 commits";
    }
    ASSERT_EQ(
        DUVA_SUCCESS,
        commit(a, {{DUVA_LOCAL, "l", "1"}, {DUVA_REMOTE, "r", "2"}, {DUVA_GLOBAL, "g", "3"}}));
    {
        std::lock_guard<std::mutex> g(ans.mu);
        ASSERT_EQ(1u, ans.got.size());
        EXPECT_EQ(DUVA_SUCCESS, ans.got[0].first);
        auto kv = read_kvals(ans.got[0].second);
        EXPECT_EQ(0u, kv.count("l")) << "local data stays on the node";
        EXPECT_EQ("2", kv["r"]);
        EXPECT_EQ("3", kv["g"]);
    }
    bool committed = false;
    int commits = 0;
    on_progress_thread([&] {
        committed = a.peer->info->committed;
        commits = a.peer->commit_cnt;
    });
    EXPECT_TRUE(committed);
    EXPECT_EQ(1, commits);
    // Committed now: a new request is answered at once.
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_dmodex_request(&p0, cb, &ans));
    on_progress_thread([] {});
    std::lock_guard<std::mutex> g(ans.mu);
    ASSERT_EQ(2u, ans.got.size());
    EXPECT_EQ("2", read_kvals(ans.got[1].second)["r"]);
}

// The answer to one request of the host's, waited for.
struct HostAnswer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    duva_status_t status = DUVA_ERROR;
    std::string data;

    static void cb(duva_status_t st, char *data, size_t sz, void *cbdata)
    {
        auto *a = static_cast<HostAnswer *>(cbdata);
        std::lock_guard<std::mutex> g(a->mu);
        EXPECT_FALSE(a->done) << "answered twice";
        a->done = true;
        a->status = st;
        a->data = (nullptr == data) ? std::string() : std::string(data, sz);
        a->cv.notify_all();
    }
    bool wait(int ms)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return done; });
    }
    bool answered()
    {
        std::lock_guard<std::mutex> g(mu);
        return done;
    }
};

// A get's attributes: its key ("duva.req.key") and time-out, when given.
std::vector<duva_info_t> get_attributes(const char *key, std::optional<uint32_t> timeout)
{
    std::vector<duva_info_t> info;
    if (nullptr != key) {
        info.push_back(info_str(DUVA_REQUIRED_KEY, key));
    }
    if (timeout) {
        info.push_back(info_u32(DUVA_TIMEOUT, *timeout));
    }
    return info;
}

// The request a host passes on for a get of another node: answered at once
// only when the process has committed the key, otherwise held as the get
// would be held on this node (until the process commits again, its
// time-out, 2 s without one, or the process's end), or until the host ends
// it.
TEST_F(ServerGetTest, AGetOfAnotherNodeIsHeldHereAsTheGetWouldBe)
{
    job("job", 2, 2);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    ASSERT_EQ(DUVA_SUCCESS, commit(a, {{DUVA_REMOTE, "r", "2"}}));
    const duva_proc_t p0 = proc_of("job", 0);
    const duva_proc_t p1 = proc_of("job", 1);
    auto hold = [](const duva_proc_t &p, std::vector<duva_info_t> info, uint64_t tag,
                   HostAnswer *ans, bool may_hold = true) {
        const duva_status_t rc = duva_server_dmodex_hold(&p, info.data(), info.size(), tag,
                                                         may_hold, HostAnswer::cb, ans);
        for (auto &i : info) {
            duva_value_destruct(&i.value);
        }
        return rc;
    };
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              duva_server_dmodex_hold(nullptr, nullptr, 0, 1, true, HostAnswer::cb, nullptr));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              duva_server_dmodex_hold(&p0, nullptr, 0, 1, true, nullptr, nullptr));

    // Answered at once: the key is there, or none is named, also when the
    // request may not be held.
    for (bool may_hold : {true, false}) {
        for (const char *key : {"r", static_cast<const char *>(nullptr)}) {
            SCOPED_TRACE(std::string(nullptr == key ? "no key" : key) +
                         (may_hold ? "" : ", may not be held"));
            HostAnswer ans;
            ASSERT_EQ(DUVA_SUCCESS, hold(p0, get_attributes(key, 0), 1, &ans, may_hold));
            on_progress_thread([] {});
            ASSERT_TRUE(ans.answered());
            EXPECT_EQ(DUVA_SUCCESS, ans.status);
            EXPECT_EQ("2", read_kvals(ans.data)["r"]);
        }
    }
    // One that would be held but may not be is refused at once.
    HostAnswer refused;
    ASSERT_EQ(DUVA_SUCCESS, hold(p0, get_attributes("late", 5), 1, &refused, false));
    on_progress_thread([] {});
    ASSERT_TRUE(refused.answered());
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, refused.status);
    // Held until the process commits again.
    HostAnswer late;
    ASSERT_EQ(DUVA_SUCCESS, hold(p0, get_attributes("late", 5), 2, &late));
    on_progress_thread([] {});
    EXPECT_FALSE(late.answered());
    ASSERT_EQ(DUVA_SUCCESS, commit(a, {{DUVA_GLOBAL, "late", "x"}}));
    ASSERT_TRUE(late.wait(5000));
    EXPECT_EQ(DUVA_SUCCESS, late.status);
    EXPECT_EQ("x", read_kvals(late.data)["late"]);

    // Held until the time-out: the one given, or a get's 2 s.
    for (std::optional<uint32_t> secs : {std::optional<uint32_t>(1), std::optional<uint32_t>()}) {
        SCOPED_TRACE(secs ? "given" : "none given");
        HostAnswer ans;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(DUVA_SUCCESS, hold(p0, get_attributes("never", secs), 3, &ans));
        ASSERT_TRUE(ans.wait(10000));
        EXPECT_EQ(DUVA_ERR_TIMEOUT, ans.status);
        EXPECT_GE(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(secs ? 900 : 1900));
    }

    // Without a time-out, a process that has not connected yet is waited
    // for without a limit, as a get of this node's waits for it: its
    // commit answers.
    job("late", 1, 1);
    register_client("late", 0);
    HostAnswer unconnected;
    ASSERT_EQ(DUVA_SUCCESS,
              hold(proc_of("late", 0), get_attributes("k", std::nullopt), 6, &unconnected));
    bool found = false;
    bool timed = true;
    on_progress_thread([&] {
        duva_dmdx_remote_t *dm;
        DUVA_LIST_FOREACH(dm, &duva_server_globals.remote_pnd, duva_dmdx_remote_t)
        {
            if (6 == dm->tag) {
                found = true;
                timed = dm->event_active;
            }
        }
    });
    EXPECT_TRUE(found);
    EXPECT_FALSE(timed);
    Client &l = connect_client("late", 0);
    ASSERT_EQ(DUVA_SUCCESS, commit(l, {{DUVA_GLOBAL, "k", "v"}}));
    ASSERT_TRUE(unconnected.wait(5000));
    EXPECT_EQ(DUVA_SUCCESS, unconnected.status);
    EXPECT_EQ("v", read_kvals(unconnected.data)["k"]);

    // Without a limit: until the host ends it, or the process leaves.
    HostAnswer ended;
    HostAnswer left;
    ASSERT_EQ(DUVA_SUCCESS, hold(p0, get_attributes("never", 0), 4, &ended));
    ASSERT_EQ(DUVA_SUCCESS, hold(p1, get_attributes("never", 0), 5, &left));
    duva_server_dmodex_cancel(99); // no such request
    on_progress_thread([] {});
    EXPECT_FALSE(ended.answered());
    EXPECT_FALSE(left.answered());
    duva_server_dmodex_cancel(4);
    on_progress_thread([] {});
    ASSERT_TRUE(ended.answered());
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, ended.status);
    duva_server_dmodex_cancel(4); // answered already: nothing more
    on_progress_thread([&] { duva_ptl_base_lost_connection(b.peer); });
    ASSERT_TRUE(left.wait(5000));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, left.status);
    size_t held = 1;
    on_progress_thread([&] { held = duva_list_get_size(&duva_server_globals.remote_pnd); });
    EXPECT_EQ(0u, held);
}

// A host that holds a direct-modex request beyond its node hears when
// every get waiting for the answer has gone with its requester, and only
// then; its late answer is dropped.
TEST_F(ServerGetTest, TheHostHearsWhenNoGetWaitsForItsDirectModexAnyMore)
{
    static std::mutex mu;
    static std::vector<void *> asked;
    static std::vector<void *> abandoned;
    static duva_modex_cbfunc_t answer = nullptr;
    asked.clear();
    abandoned.clear();
    duva_server_module_t table{};
    table.direct_modex = [](const duva_proc_t *, const duva_info_t *, size_t,
                            duva_modex_cbfunc_t cbfunc, void *cbdata) -> duva_status_t {
        std::lock_guard<std::mutex> g(mu);
        answer = cbfunc;
        asked.push_back(cbdata);
        return DUVA_SUCCESS;
    };
    duva_server_host_install(&table);
    duva_server_dmodex_abandoned = [](void *cbdata) {
        std::lock_guard<std::mutex> g(mu);
        abandoned.push_back(cbdata);
    };
    job("job", 2, 2);
    job("far", 0, 2);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    ASSERT_EQ(DUVA_SUCCESS, get(a, "far", 1, {}, "ep", 80));
    ASSERT_EQ(DUVA_SUCCESS, get(b, "far", 1, {}, "ep", 81));
    on_progress_thread([&] { duva_ptl_base_lost_connection(a.peer); });
    {
        std::lock_guard<std::mutex> g(mu);
        ASSERT_EQ(1u, asked.size()) << "one tracker, one host request";
        EXPECT_TRUE(abandoned.empty()) << "rank 1 still waits";
    }
    on_progress_thread([&] { duva_ptl_base_lost_connection(b.peer); });
    {
        std::lock_guard<std::mutex> g(mu);
        ASSERT_EQ(1u, abandoned.size());
        EXPECT_EQ(asked[0], abandoned[0]);
    }
    answer(DUVA_SUCCESS, nullptr, 0, asked[0], nullptr, nullptr);
    on_progress_thread([] {});
    EXPECT_TRUE(get_results(80, 1, 0).empty());
    EXPECT_TRUE(get_results(81, 1, 0).empty());
    duva_server_dmodex_abandoned = nullptr;
    duva_server_host_install(nullptr);
}

TEST_F(ServerGetTest, DamagedCommitStoresNothingAndTellsTheWaiters)
{
    job("job", 2, 2);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    ASSERT_EQ(DUVA_SUCCESS, get(b, "job", 0, {}, "k", 70));
    std::atomic<duva_status_t> host_status{1};
    duva_proc_t p0 = proc_of("job", 0);
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_dmodex_request(
                                &p0,
                                [](duva_status_t st, char *, size_t, void *cbdata) {
                                    static_cast<std::atomic<duva_status_t> *>(cbdata)->store(st);
                                },
                                &host_status));
    // A good block followed by a scope no client sends.
    const duva_status_t rc = request(
        a,
        [&](duva_peer_t *peer, duva_buffer_t *buf) {
            duva_buffer_t block;
            DUVA_CONSTRUCT(&block, duva_buffer_t);
            block.type = buf->type;
            duva_kval_t kv;
            DUVA_CONSTRUCT(&kv, duva_kval_t);
            kv.key = strdup("k");
            kv.value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
            duva_value_load(kv.value, "v", DUVA_STRING);
            pack_ok(peer, &block, &kv, 1, DUVA_KVAL);
            DUVA_DESTRUCT(&kv);
            duva_scope_t scope = DUVA_GLOBAL;
            pack_ok(peer, buf, &scope, 1, DUVA_SCOPE);
            pack_ok(peer, buf, &block, 1, DUVA_BUFFER);
            scope = 9;
            pack_ok(peer, buf, &scope, 1, DUVA_SCOPE);
            pack_ok(peer, buf, &block, 1, DUVA_BUFFER);
            DUVA_DESTRUCT(&block);
        },
        [&](duva_buffer_t *buf) { return duva_server_commit(a.peer, buf); });
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rc);
    auto res = get_results(70);
    ASSERT_EQ(1u, res.size());
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, res[0].status) << "the waiter hears the failure";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, host_status.load());
    bool committed = true;
    on_progress_thread([&] { committed = a.peer->info->committed; });
    EXPECT_FALSE(committed);
    // Nothing of the damaged commit was stored.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, get(b, "job", 0, {info_flag(DUVA_IMMEDIATE, true)}, "k", 71));
}

TEST_F(ServerGetTest, AbortGoesToTheHostOrIsRefused)
{
    job("job", 1, 1);
    Client &a = client("job", 0);
    auto abort_req = [&](size_t nprocs) {
        return request(
            a,
            [&](duva_peer_t *peer, duva_buffer_t *buf) {
                duva_status_t st = 7;
                pack_ok(peer, buf, &st, 1, DUVA_STATUS);
                const char *msg = "bye";
                pack_ok(peer, buf, &msg, 1, DUVA_STRING);
                std::vector<duva_proc_t> procs(nprocs, proc_of("job", 0));
                pack_sized(peer, buf, procs.data(), nprocs, DUVA_PROC);
            },
            [&](duva_buffer_t *buf) {
                return duva_server_abort(
                    a.peer, buf, [](duva_status_t, void *) {}, nullptr);
            });
    };
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, abort_req(0));
    HostStandin &h = host(HostMode::inline_done);
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, abort_req(0));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, abort_req(2));
    auto calls = h.calls("abort");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0u, calls[0].nprocs);
    EXPECT_EQ(2u, calls[1].nprocs);
    EXPECT_EQ("bye", calls[1].data);
    EXPECT_EQ("7", calls[1].info["status"]);
    EXPECT_STREQ("job", calls[1].proc.nspace);
}

// Get and fence requests whose attribute or participant count asks for
// far more memory than the request's bytes: a count the bytes cannot hold
// at the smallest element size, and an exact count of minimal attributes,
// each of which would become a record of over half a kilobyte. The server
// refuses both while holding little more than the request itself.
TEST_F(ServerGetTest, HugeCountsOfMinimalEntriesHoldLittleMemory)
{
    if (!heap_counted()) {
        GTEST_SKIP() << "heap bytes are counted only without a sanitizer";
    }
    job("job", 1, 1);
    Client &a = client("job", 0);
    constexpr size_t kEntries = 40000;
    enum class Cmd { get, fence_info, fence_procs };
    const struct {
        const char *name;
        Cmd cmd;
        bool count_beyond_bytes; // else the exact count of entries sent
    } cases[] = {
        {"get: count of the bytes left", Cmd::get, true},
        {"get: exact count of minimal attributes", Cmd::get, false},
        {"fence: count of the bytes left", Cmd::fence_info, true},
        {"fence: exact count of minimal attributes", Cmd::fence_info, false},
        {"fence: participants counted by the bytes left", Cmd::fence_procs, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long peak = 0;
        size_t request_bytes = 0;
        const duva_status_t rc = request(
            a,
            [&](duva_peer_t *peer, duva_buffer_t *buf) {
                const duva_proc_t me = proc_of("job", 0);
                if (Cmd::get == c.cmd) {
                    const char *ns = "job";
                    pack_ok(peer, buf, &ns, 1, DUVA_STRING);
                    duva_rank_t rank = 0;
                    pack_ok(peer, buf, &rank, 1, DUVA_PROC_RANK);
                } else {
                    std::vector<duva_proc_t> procs(Cmd::fence_procs == c.cmd ? kEntries : 1, me);
                    size_t n = 1;
                    if (Cmd::fence_procs == c.cmd) {
                        duva_buffer_t probe;
                        DUVA_CONSTRUCT(&probe, duva_buffer_t);
                        probe.type = buf->type;
                        pack_ok(peer, &probe, procs.data(), static_cast<int32_t>(kEntries),
                                DUVA_PROC);
                        n = probe.bytes_used;
                        DUVA_DESTRUCT(&probe);
                    }
                    pack_ok(peer, buf, &n, 1, DUVA_SIZE);
                    pack_ok(peer, buf, procs.data(), static_cast<int32_t>(procs.size()), DUVA_PROC);
                    if (Cmd::fence_procs == c.cmd) {
                        size_t none = 0;
                        pack_ok(peer, buf, &none, 1, DUVA_SIZE);
                        return;
                    }
                }
                std::vector<duva_info_t> info(kEntries);
                memset(info.data(), 0, info.size() * sizeof(duva_info_t));
                // The bytes the attributes take once packed decide the
                // count announced beyond them.
                duva_buffer_t probe;
                DUVA_CONSTRUCT(&probe, duva_buffer_t);
                probe.type = buf->type;
                pack_ok(peer, &probe, info.data(), static_cast<int32_t>(kEntries), DUVA_INFO);
                size_t n = c.count_beyond_bytes ? probe.bytes_used : kEntries;
                DUVA_DESTRUCT(&probe);
                pack_ok(peer, buf, &n, 1, DUVA_SIZE);
                pack_ok(peer, buf, info.data(), static_cast<int32_t>(kEntries), DUVA_INFO);
            },
            [&](duva_buffer_t *buf) {
                request_bytes = buf->bytes_used;
                duva_server_caddy_t *cd = caddy(a, 7000);
                heap_peak_reset();
                const long before = heap_bytes();
                duva_status_t r = (Cmd::get == c.cmd)
                                      ? duva_server_get(buf, get_done, cd)
                                      : duva_server_fence(cd, buf, modex_cbfunc, nullptr);
                peak = heap_peak_bytes() - before;
                if (DUVA_SUCCESS != r) {
                    DUVA_RELEASE(cd);
                }
                return r;
            });
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, rc);
        EXPECT_LT(peak, static_cast<long>(2 * request_bytes + 65536))
            << "held " << peak << " bytes for a request of " << request_bytes;
    }
    EXPECT_EQ(0u, open_collectives());
}

// The abort's message text with a count of two: the first text is read
// before the count is refused, and must not be kept.
TEST_F(ServerGetTest, AbortWithTwoTextsLeaksNothing)
{
    job("job", 1, 1);
    Client &a = client("job", 0);
    duva_status_t rc = DUVA_SUCCESS;
    auto abort_two_texts = [&] {
        rc = request(
            a,
            [&](duva_peer_t *peer, duva_buffer_t *buf) {
                duva_status_t st = 7;
                pack_ok(peer, buf, &st, 1, DUVA_STATUS);
                const char *texts[2] = {"first text", "second text"};
                pack_ok(peer, buf, texts, 2, DUVA_STRING);
                size_t nprocs = 0;
                pack_ok(peer, buf, &nprocs, 1, DUVA_SIZE);
            },
            [&](duva_buffer_t *buf) {
                return duva_server_abort(
                    a.peer, buf, [](duva_status_t, void *) {}, nullptr);
            });
    };
    (void) host(HostMode::inline_done);
    const long kept = heap_kept(abort_two_texts);
    EXPECT_NE(DUVA_SUCCESS, rc);
    EXPECT_NE(DUVA_OPERATION_SUCCEEDED, rc) << "a request of two texts is refused";
    EXPECT_EQ(0, kept) << "the text read before the refusal is freed";
    EXPECT_TRUE(host_->calls("abort").empty());
}

} // namespace

namespace
{

using namespace duva_test;

TEST_F(ServerGetTest, HeldRequestsForProcessesElsewhereGoToTheHostOnceTheJobIsKnown)
{
    HostStandin &h = host(HostMode::later);
    h.dmodex_data(kvals({{"ep", "elsewhere"}}));
    job("job", 1, 1);
    Client &a = client("job", 0);
    // A client of "late" is registered before its namespace: the job's
    // local processes are not known yet, so the request waits.
    register_client("late", 0);
    ASSERT_EQ(DUVA_SUCCESS, get(a, "late", 3, {}, "ep", 80));
    drain_progress_thread();
    EXPECT_TRUE(get_results(80, 1, 0).empty());
    EXPECT_TRUE(h.calls("direct_modex").empty());
    job("late", 1, 4);
    auto res = get_results(80);
    ASSERT_EQ(1u, res.size());
    EXPECT_EQ(DUVA_SUCCESS, res[0].status);
    EXPECT_EQ("elsewhere", answer_values(a, res[0].data)["ep"]);
    ASSERT_EQ(1u, h.calls("direct_modex").size());
    EXPECT_EQ(3u, h.calls("direct_modex")[0].proc.rank);
}

} // namespace
