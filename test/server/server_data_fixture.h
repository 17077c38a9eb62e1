/*
 * A running server (DUVa_server_init) with registered namespaces and
 * clients whose peers are one end of a socket pair each: the test hands
 * requests straight to the commit, fence and get handlers on the progress
 * thread and reads the raw replies (16-byte header, payload) from the other
 * end. Get answers go to a recording completion instead of the reply
 * callback.
 */
#ifndef DUVA_TEST_SERVER_SERVER_DATA_FIXTURE_H
#define DUVA_TEST_SERVER_SERVER_DATA_FIXTURE_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/gds/base/base.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/data/server_data.h"
#include "server/core/server_host.h"
#include "server/core/server_message.h"
#include "server/core/server_ops.h"
#include "server/core/server_records.h"
#include "support/child_io.h"
#include "support/host_standin.h"
#include "support/scratch_dir.h"
#include "support/progress_shift.h"
#include "support/records.h"

namespace duva_test
{

inline duva_info_t info_flag(const char *key, bool v)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    duva_value_load(&i.value, &v, DUVA_BOOL);
    return i;
}

inline duva_info_t info_str(const char *key, const char *v)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    duva_value_load(&i.value, v, DUVA_STRING);
    return i;
}

struct Client {
    duva_peer_t *peer = nullptr;
    int far = -1;
    duva_proc_t proc{};
};

struct GetResult {
    duva_status_t status = 1;
    std::string data;
};

struct Committed {
    duva_scope_t scope;
    std::string key;
    std::string value;
};

// Recorded get completions, by request tag.
struct GetLog {
    std::mutex mu;
    std::condition_variable cv;
    std::map<uint32_t, std::vector<GetResult>> results;
};

// Answers cbfunc from a thread of the host's own with a copy of bytes that
// the host scrubs and frees as soon as the call returns, as a host that
// gives no release function may; returns once that thread is done.
inline void answer_from_host_thread(duva_modex_cbfunc_t cbfunc, void *cbdata,
                                    const std::string &bytes)
{
    std::thread t([cbfunc, cbdata, &bytes] {
        char *copy = static_cast<char *>(malloc(bytes.size()));
        memcpy(copy, bytes.data(), bytes.size());
        cbfunc(DUVA_SUCCESS, copy, bytes.size(), cbdata, nullptr, nullptr);
        memset(copy, 0xff, bytes.size());
        free(copy);
    });
    t.join();
}

inline GetLog &get_log()
{
    static GetLog log;
    return log;
}

class ServerDataTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
        std::lock_guard<std::mutex> g(get_log().mu);
        get_log().results.clear();
    }

    void TearDown() override
    {
        for (auto &c : clients_) {
            on_progress_thread([&] {
                duva_ptl_base_lost_connection(c->peer);
                DUVA_RELEASE(c->peer);
            });
            close(c->far);
        }
        clients_.clear();
        host_.reset();
        (void) DUVa_server_finalize();
    }

    // The host deregisters a client; returns the status the server gave
    // once that is done (1 when it was not done in time).
    duva_status_t deregister_client(const char *ns, duva_rank_t rank)
    {
        std::promise<duva_status_t> done;
        std::future<duva_status_t> finished = done.get_future();
        duva_proc_t p = proc_of(ns, rank);
        DUVa_server_deregister_client(
            &p,
            [](duva_status_t status, void *cbdata) {
                static_cast<std::promise<duva_status_t> *>(cbdata)->set_value(status);
            },
            &done);
        if (std::future_status::ready != finished.wait_for(std::chrono::seconds(5))) {
            ADD_FAILURE() << "the deregistration was not done in time";
            return 1;
        }
        return finished.get();
    }

    HostStandin &host(HostMode mode, duva_status_t refusal = -5)
    {
        host_.reset(); // its destructor empties the host table
        host_ = std::make_unique<HostStandin>(mode, refusal);
        return *host_;
    }

    void job(const char *ns, int nlocal, uint32_t nprocs)
    {
        duva_info_t size = info_u32("duva.job.size", nprocs);
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                  DUVa_server_register_nspace(ns, nlocal, &size, 1, nullptr, nullptr));
        duva_value_destruct(&size.value);
    }

    void register_client(const char *ns, duva_rank_t rank)
    {
        duva_proc_t p = proc_of(ns, rank);
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                  DUVa_server_register_client(&p, getuid(), getgid(), nullptr, nullptr, nullptr));
    }

    // A registered and connected client.
    Client &client(const char *ns, duva_rank_t rank)
    {
        register_client(ns, rank);
        return connect_client(ns, rank);
    }

    // A lookup of "never", which nobody publishes, with the directives
    // info (the test keeps them).
    void lookup_never(Client &c, const std::vector<duva_info_t> &info, uint32_t tag)
    {
        dispatch(c, DUVA_LOOKUP_CMD, tag, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            uint32_t uid = 0;
            pack_ok(peer, buf, &uid, 1, DUVA_UINT32);
            size_t nkeys = 1;
            pack_ok(peer, buf, &nkeys, 1, DUVA_SIZE);
            const char *key = "never";
            pack_ok(peer, buf, &key, 1, DUVA_STRING);
            size_t ni = info.size();
            pack_ok(peer, buf, &ni, 1, DUVA_SIZE);
            pack_ok(peer, buf, info.data(), static_cast<int32_t>(ni), DUVA_INFO);
        });
    }

    // A lookup of "never" that waits for it.
    void lookup_never(Client &c, uint32_t tag)
    {
        duva_info_t wait = info_flag(DUVA_WAIT, true);
        lookup_never(c, {wait}, tag);
        duva_value_destruct(&wait.value);
    }

    // A tool connected to the server under the identity id: by default a
    // process of no job the server serves.
    Client &tool(const duva_proc_t &id = proc_of("tool-ns", 0))
    {
        auto c = std::make_unique<Client>();
        c->proc = id;
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        c->far = sv[1];
        Client *cp = c.get();
        on_progress_thread([&] {
            duva_namespace_t *own = duva_globals.mypeer->nptr;
            duva_peer_t *peer = DUVA_NEW(duva_peer_t);
            peer->nptr = DUVA_NEW(duva_namespace_t);
            peer->nptr->nspace = strdup(id.nspace);
            peer->nptr->bfrops = own->bfrops;
            peer->nptr->buffer_type = own->buffer_type;
            peer->info = DUVA_NEW(duva_rank_info_t);
            peer->info->pname.nspace = strdup(id.nspace);
            peer->info->pname.rank = id.rank;
            peer->proc_type.type = DUVA_PROC_TOOL;
            peer->proc_type.major = 5;
            peer->sd = sv[0];
            DUVA_RETAIN(peer);
            peer->index = duva_pointer_array_add(&duva_server_globals.clients, peer);
            ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_start_peer(peer));
            cp->peer = peer;
        });
        clients_.push_back(std::move(c));
        return *clients_.back();
    }

    // A client registered before, connected now.
    Client &connect_client(const char *ns, duva_rank_t rank)
    {
        auto c = std::make_unique<Client>();
        c->proc = proc_of(ns, rank);
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        c->far = sv[1];
        Client *cp = c.get();
        on_progress_thread([&] {
            duva_namespace_t *own = duva_globals.mypeer->nptr;
            duva_namespace_t *nsr = duva_find_nspace(ns);
            ASSERT_NE(nullptr, nsr);
            nsr->bfrops = own->bfrops;
            nsr->buffer_type = own->buffer_type;
            if (nullptr == nsr->gds) {
                nsr->gds = own->gds;
            }
            duva_peer_t *peer = DUVA_NEW(duva_peer_t);
            DUVA_RETAIN(nsr);
            peer->nptr = nsr;
            duva_rank_info_t *ri = duva_server_data::find_rank(nsr, rank);
            ASSERT_NE(nullptr, ri);
            DUVA_RETAIN(ri);
            peer->info = ri;
            peer->proc_type.type = DUVA_PROC_CLIENT;
            peer->proc_type.major = 5;
            peer->proc_type.minor = 0;
            peer->proc_type.release = 0;
            peer->sd = sv[0];
            DUVA_RETAIN(peer);
            peer->index = duva_pointer_array_add(&duva_server_globals.clients, peer);
            ri->peerid = peer->index;
            ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_start_peer(peer));
            cp->peer = peer;
        });
        clients_.push_back(std::move(c));
        return *clients_.back();
    }

    // Builds a request with pack(peer, buf) and hands it to handle(buf).
    template <typename Pack, typename Handle>
    duva_status_t request(Client &c, Pack pack, Handle handle)
    {
        duva_status_t rc = DUVA_ERROR;
        on_progress_thread([&] {
            duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
            buf->type = c.peer->nptr->buffer_type;
            pack(c.peer, buf);
            rc = handle(buf);
            DUVA_RELEASE(buf);
        });
        return rc;
    }

    duva_server_caddy_t *caddy(Client &c, uint32_t tag)
    {
        auto *cd = DUVA_NEW(duva_server_caddy_t);
        DUVA_RETAIN(c.peer);
        cd->peer = c.peer;
        cd->hdr.tag = tag;
        return cd;
    }

    // A FENCE request; a failure is returned as the message handler would
    // answer it.
    duva_status_t fence(Client &c, std::vector<duva_proc_t> procs, std::vector<duva_info_t> info,
                        uint32_t tag)
    {
        duva_status_t rc = request(
            c,
            [&](duva_peer_t *peer, duva_buffer_t *buf) {
                pack_sized(peer, buf, procs.data(), procs.size(), DUVA_PROC);
                pack_sized(peer, buf, info.data(), info.size(), DUVA_INFO);
            },
            [&](duva_buffer_t *buf) {
                duva_server_caddy_t *cd = caddy(c, tag);
                duva_status_t r = duva_server_fence(cd, buf, modex_cbfunc, nullptr);
                if (DUVA_SUCCESS != r) {
                    DUVA_RELEASE(cd);
                }
                return r;
            });
        for (auto &i : info) {
            duva_value_destruct(&i.value);
        }
        return rc;
    }

    duva_status_t commit(Client &c, const std::vector<Committed> &kvs)
    {
        return request(
            c,
            [&](duva_peer_t *peer, duva_buffer_t *buf) {
                for (duva_scope_t scope : {DUVA_LOCAL, DUVA_REMOTE, DUVA_GLOBAL}) {
                    duva_buffer_t block;
                    DUVA_CONSTRUCT(&block, duva_buffer_t);
                    block.type = buf->type;
                    for (const auto &kv : kvs) {
                        if (kv.scope != scope) {
                            continue;
                        }
                        duva_kval_t k;
                        DUVA_CONSTRUCT(&k, duva_kval_t);
                        k.key = strdup(kv.key.c_str());
                        k.value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
                        duva_value_load(k.value, kv.value.c_str(), DUVA_STRING);
                        pack_ok(peer, &block, &k, 1, DUVA_KVAL);
                        DUVA_DESTRUCT(&k);
                    }
                    if (0 < block.bytes_used) {
                        pack_ok(peer, buf, &scope, 1, DUVA_SCOPE);
                        pack_ok(peer, buf, &block, 1, DUVA_BUFFER);
                    }
                    DUVA_DESTRUCT(&block);
                }
            },
            [&](duva_buffer_t *buf) { return duva_server_commit(c.peer, buf); });
    }

    static void get_done(duva_status_t status, const char *data, size_t ndata, void *cbdata,
                         duva_release_cbfunc_t relfn, void *relcbd)
    {
        auto *cd = static_cast<duva_server_caddy_t *>(cbdata);
        GetResult r;
        r.status = status;
        if (nullptr != data) {
            r.data.assign(data, ndata);
        }
        const uint32_t tag = cd->hdr.tag;
        DUVA_RELEASE(cd);
        if (nullptr != relfn) {
            relfn(relcbd);
        }
        std::lock_guard<std::mutex> g(get_log().mu);
        get_log().results[tag].push_back(r);
        get_log().cv.notify_all();
    }

    // A GET request answered through get_done; the handler's result.
    duva_status_t get(Client &c, const char *ns, duva_rank_t rank, std::vector<duva_info_t> info,
                      const char *key, uint32_t tag)
    {
        duva_status_t rc = request(
            c,
            [&](duva_peer_t *peer, duva_buffer_t *buf) {
                const char *n = ns;
                pack_ok(peer, buf, &n, 1, DUVA_STRING);
                pack_ok(peer, buf, &rank, 1, DUVA_PROC_RANK);
                pack_sized(peer, buf, info.data(), info.size(), DUVA_INFO);
                if (nullptr != key) {
                    pack_ok(peer, buf, &key, 1, DUVA_STRING);
                }
            },
            [&](duva_buffer_t *buf) {
                duva_server_caddy_t *cd = caddy(c, tag);
                duva_status_t r = duva_server_get(buf, get_done, cd);
                if (DUVA_SUCCESS != r) {
                    DUVA_RELEASE(cd);
                }
                return r;
            });
        for (auto &i : info) {
            duva_value_destruct(&i.value);
        }
        return rc;
    }

    // The completions recorded for tag once there are n of them, or fewer
    // after the time limit.
    std::vector<GetResult> get_results(uint32_t tag, size_t n = 1, int timeout_ms = 5000)
    {
        std::unique_lock<std::mutex> g(get_log().mu);
        get_log().cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                              [&] { return get_log().results[tag].size() >= n; });
        return get_log().results[tag];
    }

    // Key-values (string values) in a get answer: every byte object holds
    // a process name and key-values, or key-values only.
    std::map<std::string, std::string> answer_values(Client &c, const std::string &bytes)
    {
        std::map<std::string, std::string> out;
        on_progress_thread([&] {
            duva_buffer_t *buf = over(c.peer, bytes);
            for (;;) {
                duva_byte_object_t bo{nullptr, 0};
                int32_t cnt = 1;
                duva_status_t rc;
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, &bo, &cnt, DUVA_BYTE_OBJECT);
                if (DUVA_SUCCESS != rc) {
                    break;
                }
                duva_buffer_t *inner = over(c.peer, std::string(bo.bytes, bo.size));
                free(bo.bytes);
                duva_proc_t p;
                cnt = 1;
                char *save = inner->unpack_ptr;
                DUVA_BFROPS_UNPACK(rc, c.peer, inner, &p, &cnt, DUVA_PROC);
                if (DUVA_SUCCESS != rc) {
                    inner->unpack_ptr = save;
                }
                for (;;) {
                    auto *kv = DUVA_NEW(duva_kval_t);
                    if (DUVA_SUCCESS != duva_gds_base_read_kval(c.peer->nptr->bfrops, inner, kv)) {
                        DUVA_RELEASE(kv);
                        break;
                    }
                    if (DUVA_STRING == kv->value->type) {
                        out[kv->key] = kv->value->data.string;
                    } else {
                        out[kv->key] = "?";
                    }
                    DUVA_RELEASE(kv);
                }
                DUVA_RELEASE(inner);
            }
            DUVA_RELEASE(buf);
        });
        return out;
    }

  public:
    static void pack_ok(duva_peer_t *peer, duva_buffer_t *buf, const void *src, int32_t n,
                        duva_data_type_t type)
    {
        duva_status_t rc;
        DUVA_BFROPS_PACK(rc, peer, buf, src, n, type);
        ASSERT_EQ(DUVA_SUCCESS, rc);
    }

    // Packs the count n (DUVA_SIZE) and then, when n is not 0, the n values
    // of type at src.
    static void pack_sized(duva_peer_t *peer, duva_buffer_t *buf, const void *src, size_t n,
                           duva_data_type_t type)
    {
        pack_ok(peer, buf, &n, 1, DUVA_SIZE);
        if (0 < n) {
            pack_ok(peer, buf, src, static_cast<int32_t>(n), type);
        }
    }

    // A new buffer of the peer's type holding a copy of bytes, unread.
    static duva_buffer_t *over(duva_peer_t *peer, const std::string &bytes)
    {
        duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
        buf->type = peer->nptr->buffer_type;
        if (!bytes.empty()) {
            char *p = static_cast<char *>(malloc(bytes.size()));
            memcpy(p, bytes.data(), bytes.size());
            buf->base_ptr = buf->unpack_ptr = p;
            buf->pack_ptr = p + bytes.size();
            buf->bytes_used = buf->bytes_allocated = bytes.size();
        }
        return buf;
    }

  protected:
    // The client's next reply: tag, status and the bytes after the status;
    // none after the limit.
    std::optional<std::tuple<uint32_t, duva_status_t, std::string>>
    full_reply(Client &c, int timeout_ms = 5000)
    {
        uint32_t h[4];
        if (!duva_test::read_all(c.far, reinterpret_cast<char *>(h), sizeof(h), timeout_ms)) {
            return std::nullopt;
        }
        std::string payload(ntohl(h[2]), '\0');
        if (!payload.empty() &&
            !duva_test::read_all(c.far, payload.data(), payload.size(), timeout_ms)) {
            return std::nullopt;
        }
        duva_status_t st = 1;
        std::string rest;
        on_progress_thread([&] {
            duva_buffer_t *buf = over(c.peer, payload);
            int32_t cnt = 1;
            duva_status_t rc;
            DUVA_BFROPS_UNPACK(rc, c.peer, buf, &st, &cnt, DUVA_STATUS);
            EXPECT_EQ(DUVA_SUCCESS, rc);
            rest.assign(buf->unpack_ptr, static_cast<size_t>(buf->pack_ptr - buf->unpack_ptr));
            DUVA_RELEASE(buf);
        });
        return std::make_tuple(ntohl(h[1]), st, rest);
    }

    // A request with its command byte through the server's message handler,
    // as it arrives from a client.
    template <typename Pack> void dispatch(Client &c, uint8_t cmd, uint32_t tag, Pack pack)
    {
        (void) request(
            c,
            [&](duva_peer_t *peer, duva_buffer_t *buf) {
                pack_ok(peer, buf, &cmd, 1, DUVA_COMMAND);
                pack(peer, buf);
            },
            [&](duva_buffer_t *buf) {
                duva_ptl_hdr_t hdr{};
                hdr.tag = tag;
                duva_server_message_handler(c.peer, &hdr, buf, nullptr);
                return DUVA_SUCCESS;
            });
    }

    // The tag and status of the client's next reply, none after the limit.
    std::optional<std::pair<uint32_t, duva_status_t>> reply(Client &c, int timeout_ms = 5000)
    {
        uint32_t h[4];
        if (!duva_test::read_all(c.far, reinterpret_cast<char *>(h), sizeof(h), timeout_ms)) {
            return std::nullopt;
        }
        std::string payload(ntohl(h[2]), '\0');
        if (!payload.empty() &&
            !duva_test::read_all(c.far, payload.data(), payload.size(), timeout_ms)) {
            return std::nullopt;
        }
        duva_status_t st = 1;
        on_progress_thread([&] {
            duva_buffer_t *buf = over(c.peer, payload);
            int32_t cnt = 1;
            duva_status_t rc;
            DUVA_BFROPS_UNPACK(rc, c.peer, buf, &st, &cnt, DUVA_STATUS);
            EXPECT_EQ(DUVA_SUCCESS, rc);
            DUVA_RELEASE(buf);
        });
        return std::make_pair(ntohl(h[1]), st);
    }

    // Returns once nothing more is on its way to the clients: what the
    // progress thread held was handled, then every callback the host's
    // thread held ran, then what those handed to the progress thread. A
    // client with nothing to read then has no reply coming.
    void drain()
    {
        duva_test::drain_progress_thread();
        if (host_) {
            host_->drain();
        }
        duva_test::drain_progress_thread();
    }

    // Whether a reply is waiting for the client now (read with no wait).
    bool reply_waiting(Client &c) { return reply(c, 0).has_value(); }

    size_t open_collectives()
    {
        size_t n = 0;
        on_progress_thread([&] { n = duva_list_get_size(&duva_server_globals.collectives); });
        return n;
    }

    ScratchDir dir_;
    std::unique_ptr<HostStandin> host_;
    std::vector<std::unique_ptr<Client>> clients_;
};

} // namespace duva_test

#endif /* DUVA_TEST_SERVER_SERVER_DATA_FIXTURE_H */
