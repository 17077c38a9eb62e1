// Fetches from the hash data store: 10,000 key-values spread over the 128
// ranks of one namespace, each fetched once per round through the module's
// fetch, as a client's get does. The counters give fetches per second and
// the ratio to a baseline measured in the same run: a lookup of the same
// keys in a std::unordered_map with a copy of the value.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "include/duva_globals.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/gds/hash/gds_hash.h"
#include "mca/psquash/flex128/psquash_flex128.h"

namespace
{

// With 10,000 values and 128 ranks, i % kRanks gives ranks 0 to 15 79 keys each and the others 78,
// since 78 * 128 is 9,984 and 16 are left over.
constexpr int kRanks = 128;
constexpr int kValues = 10000;

struct Entry {
    duva_proc_t proc;
    std::string key;
};

// This process speaking "v41" and one namespace holding the data.
struct Store {
    // Fills the module and the baseline with the same data. The order matters: the v41 module is
    // opened and initialised before mypeer points at it, and the hash component is opened before
    // the first store. A failed step that is checked here aborts, because rates over a partly
    // filled store would mean nothing.
    Store()
    {
        duva_psquash = duva_flex128_module;
        if (DUVA_SUCCESS != mca_bfrops_v41_component.base.duva_mca_open_component() ||
            DUVA_SUCCESS != duva_bfrops_duva41_module.init()) {
            abort();
        }
        DUVA_CONSTRUCT(&duva_globals.nspaces, duva_list_t);
        snprintf(duva_globals.myid.nspace, sizeof(duva_globals.myid.nspace), "self");
        duva_globals.mypeer = DUVA_NEW(duva_peer_t);
        duva_globals.mypeer->nptr = DUVA_NEW(duva_namespace_t);
        duva_globals.mypeer->nptr->bfrops = &duva_bfrops_duva41_module;
        duva_globals.mypeer->nptr->buffer_type = DUVA_BFROP_BUFFER_NON_DESC;
        mca_gds_hash_component.base.duva_mca_open_component();
        // Each i yields its own key, so no store replaces an earlier one. For i = 130 the rank is
        // 2, the key "bench.key.130" and the baseline's key "2/bench.key.130".
        for (int i = 0; i < kValues; ++i) {
            Entry e;
            memset(&e.proc, 0, sizeof(e.proc));
            snprintf(e.proc.nspace, sizeof(e.proc.nspace), "bench-job");
            e.proc.rank = static_cast<duva_rank_t>(i % kRanks);
            e.key = "bench.key." + std::to_string(i);
            auto *kv = DUVA_NEW(duva_kval_t);
            kv->key = strdup(e.key.c_str());
            kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
            const std::string text = "value-of-" + e.key;
            duva_value_load(kv->value, text.c_str(), DUVA_STRING);
            if (DUVA_SUCCESS != duva_hash_module.store(&e.proc, DUVA_REMOTE, kv)) {
                abort();
            }
            // The subscript inserts a zeroed value that the transfer then fills with a copy of its
            // own. This must come before kv is released below, as kv->value is the source.
            duva_value_t &copy = baseline[std::to_string(e.proc.rank) + "/" + e.key];
            if (DUVA_SUCCESS != duva_value_xfer(&copy, kv->value)) {
                abort();
            }
            DUVA_RELEASE(kv);
            entries.push_back(e);
        }
        // Done after the loop, when the stores have named the namespace. The count matches the
        // ranks used, 0 to 127.
        duva_gds_hash_get_tracker("bench-job", false)->nspace_record->nprocs = kRanks;
    }
    // The baseline's copies own their strings.
    ~Store()
    {
        for (auto &[key, value] : baseline) {
            duva_value_destruct(&value);
        }
    }
    std::vector<Entry> entries;
    std::unordered_map<std::string, duva_value_t> baseline;
};

// Built by the first caller and shared from then on, so filling it happens once and before any
// timed round.
Store &store()
{
    static Store s;
    return s;
}

// Fetches per second of the baseline, measured once.
double baseline_rate()
{
    // The library may call a benchmark function several times while it settles on an iteration
    // count; the static keeps the five baseline rounds from being repeated each time. The fastest
    // round counts: 10,000 lookups in 2 ms would give 5,000,000 per second.
    static const double rate = [] {
        Store &s = store();
        double best = 0;
        for (int round = 0; round < 5; ++round) {
            auto start = std::chrono::steady_clock::now();
            for (const Entry &e : s.entries) {
                // Building the combined key is inside the timed region, so the baseline pays for
                // it on each lookup.
                auto it = s.baseline.find(std::to_string(e.proc.rank) + "/" + e.key);
                duva_value_t copy;
                if (it == s.baseline.end() || DUVA_SUCCESS != duva_value_xfer(&copy, &it->second)) {
                    abort();
                }
                duva_value_destruct(&copy);
            }
            std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
            best = std::max(best, s.entries.size() / d.count());
        }
        return best;
    }();
    return rate;
}

void BM_GdsHashFetchEachOnce(benchmark::State &state)
{
    Store &s = store();
    // Taken ahead of the state loop, so that the baseline's rounds don't count towards this
    // benchmark's own time.
    const double base = baseline_rate();
    double best = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const Entry &e : s.entries) {
            duva_list_t results;
            DUVA_CONSTRUCT(&results, duva_list_t);
            if (DUVA_SUCCESS != duva_hash_module.fetch(&e.proc, DUVA_REMOTE, true, e.key.c_str(),
                                                       nullptr, 0, &results)) {
                state.SkipWithError("fetch failed");
                return;
            }
            duva_list_item_t *item;
            // The fetched items are released one by one before the list is destructed, and this
            // cost is part of the measured fetch, just as the baseline's time includes destructing
            // its copy.
            while (nullptr != (item = duva_list_remove_first(&results))) {
                DUVA_RELEASE(item);
            }
            DUVA_DESTRUCT(&results);
        }
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        best = std::max(best, s.entries.size() / d.count());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.entries.size()));
    state.counters["fetches_per_s"] = best;
    state.counters["baseline_per_s"] = base;
    // Above 1 the module is faster than the map; 1,000,000 fetches against 4,000,000 lookups per
    // second gives 0.25.
    state.counters["ratio_to_baseline"] = best / base;
}
BENCHMARK(BM_GdsHashFetchEachOnce)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
