// What a put and a commit cost against what the store already holds, on
// both sides of a commit.
//
// Client side: one job of one process under the stand-in host per store
// size (bench/store_client.c): N puts of small texts, each timed, the commit
// of the N keys, and a commit of one 64 KiB value before the puts (alone)
// and after them (after). Printed: the put medians at three fill levels and
// the commit times, with ratios to baselines from the same run: the puts
// that take the store from 1,000 to 2,000 keys, the commit of 1,000 keys,
// and the commit alone.
//
// Server side: this program runs a server (DUVa_server_init) and hands its
// commit handler, on the progress thread, the messages a client of the same
// sizes sends: the N keys, then the 64 KiB value (after), and the 64 KiB value
// for a process that committed nothing before (alone), timed in the
// processor time of the progress thread. Each figure is the median over the
// repetitions.
//
// Nothing is asserted; the program fails only when a job or a commit fails.
//
//   store_bench [--sizes N,N,...] [--reps R] [--host PATH] [--client PATH]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_host.h"
#include "duva_attributes.h"
#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "runtime/progress_threads.h"
#include "server/core/server_ops.h"
#include "server/data/server_data.h"
#include "threads/threads.h"

namespace
{

using duva_bench::field;
using duva_bench::HostLauncher;
using duva_bench::JobRun;
using duva_bench::median;

constexpr size_t kBlobSize = 64 * 1024;

struct Options {
    std::vector<long> sizes = {0, 1000, 4000, 16000, 100000};
    unsigned reps = 3;
    std::string host = DUVA_BENCH_HOST;
    std::string client = DUVA_BENCH_STORE_CLIENT;
};

bool parse(int argc, char **argv, Options *opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char *value = argv[++i];
        if ("--sizes" == arg) {
            if (!duva_bench::parse_list(std::string_view(value), 0L, 1000000L, &opt->sizes)) {
                return false;
            }
        } else if ("--reps" == arg) {
            opt->reps = static_cast<unsigned>(atoi(value));
            if (opt->reps < 1 || opt->reps > 101) {
                return false;
            }
        } else if ("--host" == arg) {
            opt->host = value;
        } else if ("--client" == arg) {
            opt->client = value;
        } else {
            return false;
        }
    }
    return !opt->sizes.empty();
}

// The client's figures of one size, each over the repetitions.
struct ClientFigures {
    std::vector<double> put_first, put_1k, put_last, alone, commit, after;
};

bool run_clients(const Options &opt, const HostLauncher &host, std::map<long, ClientFigures> *out)
{
    for (unsigned r = 0; r < opt.reps; ++r) {
        for (long n : opt.sizes) {
            const JobRun run = host.run(1, {opt.client, std::to_string(n)}, 60 + n / 1000);
            const std::vector<std::string> lines = run.lines_with("store-result ");
            if (!run.ok() || lines.empty()) {
                fprintf(stderr, "the store job of %ld keys failed (host status %d)\n%s%s", n,
                        run.status, run.out.c_str(), run.err.c_str());
                return false;
            }
            ClientFigures &f = (*out)[n];
            const std::string &l = lines.front();
            f.put_first.push_back(field(l, "put_first_ns"));
            f.put_1k.push_back(field(l, "put_1k_ns"));
            f.put_last.push_back(field(l, "put_last_ns"));
            f.alone.push_back(field(l, "alone_us"));
            f.commit.push_back(field(l, "commit_us"));
            f.after.push_back(field(l, "after_us"));
        }
    }
    return true;
}

/* ---- the server's side ---- */

// A commit message as a client sends it for key-values put with global
// scope: the local block and the remote block, each holding every key-value.
duva_buffer_t *commit_message(duva_peer_t *peer, const std::vector<duva_kval_t *> &kvs)
{
    auto *msg = DUVA_NEW(duva_buffer_t);
    msg->type = peer->nptr->buffer_type;
    for (duva_scope_t scope : {DUVA_LOCAL, DUVA_REMOTE}) {
        duva_buffer_t block;
        DUVA_CONSTRUCT(&block, duva_buffer_t);
        block.type = msg->type;
        duva_status_t rc = DUVA_SUCCESS;
        for (duva_kval_t *kv : kvs) {
            DUVA_BFROPS_PACK(rc, peer, &block, kv, 1, DUVA_KVAL);
        }
        DUVA_BFROPS_PACK(rc, peer, msg, &scope, 1, DUVA_SCOPE);
        DUVA_BFROPS_PACK(rc, peer, msg, &block, 1, DUVA_BUFFER);
        DUVA_DESTRUCT(&block);
        if (DUVA_SUCCESS != rc) {
            abort();
        }
    }
    return msg;
}

duva_kval_t *text_kv(long i)
{
    auto *kv = DUVA_NEW(duva_kval_t);
    kv->key = strdup(("bench.key." + std::to_string(i)).c_str());
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    duva_value_load(kv->value, ("value-of-key-" + std::to_string(i)).c_str(), DUVA_STRING);
    return kv;
}

duva_kval_t *blob_kv(const char *key)
{
    auto *kv = DUVA_NEW(duva_kval_t);
    kv->key = strdup(key);
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    kv->value->type = DUVA_BYTE_OBJECT;
    kv->value->data.bo.bytes = static_cast<char *>(malloc(kBlobSize));
    memset(kv->value->data.bo.bytes, 'b', kBlobSize);
    kv->value->data.bo.size = kBlobSize;
    return kv;
}

// A peer of rank in the bench's namespace, as the server makes one when the
// client connects (without a connection: the commit handler only reads).
duva_peer_t *make_peer(duva_rank_t rank)
{
    duva_namespace_t *own = duva_globals.mypeer->nptr;
    duva_namespace_t *nsr = duva_find_nspace("store-bench");
    if (nullptr == nsr) {
        abort();
    }
    nsr->bfrops = own->bfrops;
    nsr->buffer_type = own->buffer_type;
    if (nullptr == nsr->gds) {
        nsr->gds = own->gds;
    }
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    DUVA_RETAIN(nsr);
    peer->nptr = nsr;
    duva_rank_info_t *ri = duva_server_data::find_rank(nsr, rank);
    if (nullptr == ri) {
        abort();
    }
    DUVA_RETAIN(ri);
    peer->info = ri;
    peer->proc_type.type = DUVA_PROC_CLIENT;
    peer->proc_type.major = 5;
    return peer;
}

// The processor time of the calling thread: the machine's other work does
// not count, as it would in wall-clock time on a busy machine.
double now_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Times the commit handler with msg for peer, in microseconds of the
// progress thread's processor time.
double time_commit(duva_peer_t *peer, duva_buffer_t *msg)
{
    const double t0 = now_us();
    if (DUVA_SUCCESS != duva_server_commit(peer, msg)) {
        fprintf(stderr, "the server's commit failed\n");
        exit(1);
    }
    return now_us() - t0;
}

struct ServerFigures {
    std::vector<double> alone, commit, after;
};

struct ServerRun {
    duva_event_t ev;
    duva_sync_lock_t lock;
    const Options *opt;
    std::map<long, ServerFigures> figures;
};

// On the progress thread: two fresh ranks per size and repetition.
void server_worker(int, short, void *cbdata)
{
    auto *run = static_cast<ServerRun *>(cbdata);
    duva_rank_t next = 0;
    for (unsigned r = 0; r < run->opt->reps; ++r) {
        for (long n : run->opt->sizes) {
            std::vector<duva_kval_t *> keys;
            for (long i = 0; i < n; ++i) {
                keys.push_back(text_kv(i));
            }
            duva_kval_t *blob = blob_kv("blob");
            duva_peer_t *filled = make_peer(next++);
            duva_peer_t *fresh = make_peer(next++);
            duva_buffer_t *all = commit_message(filled, keys);
            duva_buffer_t *after = commit_message(filled, {blob});
            duva_buffer_t *alone = commit_message(fresh, {blob});
            ServerFigures &f = run->figures[n];
            f.alone.push_back(time_commit(fresh, alone));
            f.commit.push_back(time_commit(filled, all));
            f.after.push_back(time_commit(filled, after));
            DUVA_RELEASE(all);
            DUVA_RELEASE(after);
            DUVA_RELEASE(alone);
            DUVA_RELEASE(filled);
            DUVA_RELEASE(fresh);
            DUVA_RELEASE(blob);
            for (duva_kval_t *kv : keys) {
                DUVA_RELEASE(kv);
            }
        }
    }
    duva_sync_lock_wakeup(&run->lock);
}

bool run_server(const Options &opt, std::map<long, ServerFigures> *out)
{
    if (DUVA_SUCCESS != DUVa_server_init(nullptr, nullptr, 0)) {
        fprintf(stderr, "DUVa_server_init failed\n");
        return false;
    }
    const uint32_t nprocs = static_cast<uint32_t>(2 * opt.sizes.size() * opt.reps);
    duva_info_t size;
    memset(&size, 0, sizeof(size));
    snprintf(size.key, sizeof(size.key), "%s", DUVA_JOB_SIZE);
    duva_value_load(&size.value, &nprocs, DUVA_UINT32);
    bool ok = DUVA_OPERATION_SUCCEEDED == DUVa_server_register_nspace("store-bench",
                                                                      static_cast<int>(nprocs),
                                                                      &size, 1, nullptr, nullptr);
    duva_value_destruct(&size.value);
    for (uint32_t r = 0; ok && r < nprocs; ++r) {
        duva_proc_t p;
        memset(&p, 0, sizeof(p));
        snprintf(p.nspace, sizeof(p.nspace), "store-bench");
        p.rank = r;
        ok = DUVA_OPERATION_SUCCEEDED ==
             DUVa_server_register_client(&p, getuid(), getgid(), nullptr, nullptr, nullptr);
    }
    if (ok) {
        ServerRun run;
        run.opt = &opt;
        duva_sync_lock_construct(&run.lock);
        duva_threadshift(&run.ev, nullptr, server_worker, &run);
        duva_sync_lock_wait(&run.lock);
        duva_sync_lock_destruct(&run.lock);
        *out = std::move(run.figures);
    } else {
        fprintf(stderr, "registering the bench's namespace failed\n");
    }
    (void) DUVa_server_finalize();
    return ok;
}

double ratio(double a, double b)
{
    return (b > 0) ? a / b : NAN;
}

} // namespace

int main(int argc, char **argv)
{
    Options opt;
    if (!parse(argc, argv, &opt)) {
        fprintf(stderr, "Usage: store_bench [--sizes N,N,...] [--reps R (1 to 101)] "
                        "[--host PATH] [--client PATH]\n");
        return 2;
    }
    // The launcher's scratch directory serves the server below too.
    HostLauncher host(opt.host);
    std::map<long, ClientFigures> client;
    if (!run_clients(opt, host, &client)) {
        return 1;
    }
    std::map<long, ServerFigures> server;
    if (!run_server(opt, &server)) {
        return 1;
    }

    printf("Put and commit against the store's size: medians over %u runs.\n", opt.reps);
    printf("Client (one process under duva_host; puts of small texts with global scope):\n");
    // Baselines: puts at 1,000 to 2,000 keys (from the largest run that has
    // them), the commit of 1,000 keys, the commit alone.
    double put_base = NAN;
    for (const auto &[n, f] : client) {
        if (n >= 2000) {
            put_base = median(f.put_1k);
        }
    }
    const double commit_base = client.count(1000) ? median(client[1000].commit) : NAN;
    const double server_base = server.count(1000) ? median(server[1000].commit) : NAN;
    printf("%8s %9s %9s %9s %8s %10s %10s %9s %10s %9s\n", "keys", "put 0-1k", "put 1-2k",
           "put last", "x 1-2k", "commit us", "x 1k keys", "alone us", "after us", "x alone");
    for (const auto &[n, f] : client) {
        const double last = median(f.put_last);
        const double alone = median(f.alone);
        const double after = median(f.after);
        printf("%8ld %7.0f ns %7.0f ns %7.0f ns %7.2fx %10.1f %9.2fx %9.1f %10.1f %8.2fx\n", n,
               median(f.put_first), median(f.put_1k), last, ratio(last, put_base), median(f.commit),
               ratio(median(f.commit), commit_base), alone, after, ratio(after, alone));
    }
    printf("Server (the commit handler, in processor time of the progress thread; the same\n"
           "key-values):\n");
    printf("%8s %10s %10s %9s %10s %9s\n", "keys", "commit us", "x 1k keys", "alone us", "after us",
           "x alone");
    for (const auto &[n, f] : server) {
        const double alone = median(f.alone);
        const double after = median(f.after);
        printf("%8ld %10.1f %9.2fx %9.1f %10.1f %8.2fx\n", n, median(f.commit),
               ratio(median(f.commit), server_base), alone, after, ratio(after, alone));
    }
    printf("\nGoals (not checked here): the put at the largest size within 1.5x of the put at\n"
           "1,000 to 2,000 keys and at most 2 us; a commit of 16x the keys at most 20x the time\n"
           "(x 1k keys at 16,000); a commit after any number of earlier keys within 2x of the\n"
           "same commit alone (x alone), on both sides.\n");
    double load[3] = {0, 0, 0};
    if (3 == getloadavg(load, 3)) {
        printf("Load average at the end: %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
               sysconf(_SC_NPROCESSORS_ONLN));
    }
    return 0;
}
