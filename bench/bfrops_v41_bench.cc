// Pack and unpack throughput of the "v41" wire version for a 1,000-entry
// info array and a 1 MiB byte object, with a plain memcpy of the same
// number of bytes beside each for scale. After the runs the program prints
// each pack and unpack time as a ratio to its memcpy, measured in the same
// run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mca/bfrops/base/base.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/psquash/flex128/psquash_flex128.h"

namespace
{

// The "v41" type table with the default squash codec, as selection leaves
// them.
struct V41 {
    V41()
    {
        duva_psquash = duva_flex128_module;
        DUVA_CONSTRUCT(&types, duva_pointer_array_t);
        duva_pointer_array_init(&types, 50, INT32_MAX, 16);
        if (DUVA_SUCCESS != duva41_register_types(&types)) {
            abort();
        }
    }
    duva_pointer_array_t types;
};

duva_pointer_array_t *v41()
{
    static V41 table;
    return &table.types;
}

std::vector<duva_info_t> make_infos(size_t n)
{
    std::vector<duva_info_t> infos(n);
    for (size_t i = 0; i < n; ++i) {
        duva_info_t &info = infos[i];
        snprintf(info.key, sizeof(info.key), "duva.bench.key.%zu", i);
        switch (i % 4) {
        case 0:
            info.value.type = DUVA_STRING;
            info.value.data.string = strdup("node-0042.cluster.example.org");
            break;
        case 1:
            info.value.type = DUVA_UINT32;
            info.value.data.uint32 = static_cast<uint32_t>(i * 7919);
            break;
        case 2:
            info.value.type = DUVA_SIZE;
            info.value.data.size = i << 20;
            break;
        default:
            info.value.type = DUVA_BOOL;
            info.value.data.flag = true;
            break;
        }
    }
    return infos;
}

void release_infos(std::vector<duva_info_t> &infos)
{
    for (auto &info : infos) {
        duva_value_destruct(&info.value);
    }
}

duva_buffer_t *pack_once(const void *src, int32_t n, duva_data_type_t type)
{
    duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
    buf->type = DUVA_BFROP_BUFFER_NON_DESC;
    if (DUVA_SUCCESS != duva_bfrops_base_pack(v41(), buf, src, n, type)) {
        abort();
    }
    return buf;
}

void BM_PackInfoArray(benchmark::State &state)
{
    auto infos = make_infos(1000);
    size_t bytes = 0;
    for (auto _ : state) {
        duva_buffer_t *buf = pack_once(infos.data(), 1000, DUVA_INFO);
        bytes = buf->bytes_used;
        DUVA_RELEASE(buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["wire_bytes"] = static_cast<double>(bytes);
    release_infos(infos);
}
BENCHMARK(BM_PackInfoArray);

// Pausing the clock costs about as much as a tenth of the read it would
// leave out (two reads of the thread's CPU clock, each a system call), so
// the timed part reads the array into kBatch separate outputs and the
// clock pauses once per batch, for their release.
constexpr int kBatch = 8;

// kBatch reads of the packed infos, one into each output.
void unpack_batch(duva_buffer_t *packed, std::vector<std::vector<duva_info_t>> &outs)
{
    for (auto &out : outs) {
        packed->unpack_ptr = packed->base_ptr;
        int32_t n = static_cast<int32_t>(out.size());
        if (DUVA_SUCCESS != duva_bfrops_base_unpack(v41(), packed, out.data(), &n, DUVA_INFO)) {
            abort();
        }
    }
}

void release_batch(std::vector<std::vector<duva_info_t>> &outs)
{
    for (auto &out : outs) {
        release_infos(out);
    }
}

void BM_UnpackInfoArray(benchmark::State &state)
{
    auto infos = make_infos(1000);
    duva_buffer_t *packed = pack_once(infos.data(), 1000, DUVA_INFO);
    std::vector<std::vector<duva_info_t>> outs(kBatch, std::vector<duva_info_t>(1000));
    for (auto _ : state) {
        unpack_batch(packed, outs);
        // Releasing what the read handed out is the caller's work, done
        // when it is through with the values; it is timed on its own below.
        state.PauseTiming();
        release_batch(outs);
        state.ResumeTiming();
    }
    state.counters["batch"] = kBatch;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * packed->bytes_used));
    DUVA_RELEASE(packed);
    release_infos(infos);
}
BENCHMARK(BM_UnpackInfoArray);

// The release of the 1,000 values an unpack handed out (a quarter of them
// own a text).
void BM_ReleaseUnpackedInfoArray(benchmark::State &state)
{
    auto infos = make_infos(1000);
    duva_buffer_t *packed = pack_once(infos.data(), 1000, DUVA_INFO);
    std::vector<std::vector<duva_info_t>> outs(kBatch, std::vector<duva_info_t>(1000));
    for (auto _ : state) {
        state.PauseTiming();
        unpack_batch(packed, outs);
        state.ResumeTiming();
        release_batch(outs);
    }
    state.counters["batch"] = kBatch;
    DUVA_RELEASE(packed);
    release_infos(infos);
}
BENCHMARK(BM_ReleaseUnpackedInfoArray);

// Where the destination lies relative to the source matters to a memcpy:
// when it starts just past the source's offset within a 4 KiB page (as
// happens when the two are allocated one after the other), the copy's
// loads wait on its own earlier stores and a 32 KiB copy takes nearly twice
// as long. The baseline copies between two places that do not collide so,
// half a page apart, so that it measures the copy and not the heap's layout
// of the moment.
constexpr size_t kPage = 4096;

void BM_MemcpyInfoArrayBytes(benchmark::State &state)
{
    auto infos = make_infos(1000);
    duva_buffer_t *packed = pack_once(infos.data(), 1000, DUVA_INFO);
    const size_t bytes = packed->bytes_used;
    const size_t apart = (bytes + kPage - 1) / kPage * kPage + kPage / 2;
    // aligned_alloc takes whole multiples of the alignment only.
    const size_t area_bytes = (apart + bytes + kPage + kPage - 1) / kPage * kPage;
    auto *area = static_cast<char *>(aligned_alloc(kPage, area_bytes));
    char *src = area;
    char *dst = area + apart;
    memcpy(src, packed->base_ptr, bytes);
    for (auto _ : state) {
        memcpy(dst, src, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    free(area);
    DUVA_RELEASE(packed);
    release_infos(infos);
}
BENCHMARK(BM_MemcpyInfoArrayBytes);

constexpr size_t kMiB = size_t{1} << 20;

void BM_PackByteObject(benchmark::State &state)
{
    std::vector<char> data(kMiB, 'x');
    duva_byte_object_t bo{data.data(), data.size()};
    for (auto _ : state) {
        duva_buffer_t *buf = pack_once(&bo, 1, DUVA_BYTE_OBJECT);
        DUVA_RELEASE(buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_PackByteObject);

void BM_UnpackByteObject(benchmark::State &state)
{
    std::vector<char> data(kMiB, 'x');
    duva_byte_object_t bo{data.data(), data.size()};
    duva_buffer_t *packed = pack_once(&bo, 1, DUVA_BYTE_OBJECT);
    for (auto _ : state) {
        packed->unpack_ptr = packed->base_ptr;
        duva_byte_object_t out{};
        int32_t n = 1;
        if (DUVA_SUCCESS != duva_bfrops_base_unpack(v41(), packed, &out, &n, DUVA_BYTE_OBJECT)) {
            abort();
        }
        free(out.bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
    DUVA_RELEASE(packed);
}
BENCHMARK(BM_UnpackByteObject);

void BM_MemcpyByteObjectBytes(benchmark::State &state)
{
    std::vector<char> src(kMiB, 'x');
    std::vector<char> dst(kMiB);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), kMiB);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_MemcpyByteObjectBytes);

// The console report, keeping the CPU time per iteration of every benchmark
// for the ratios printed at the end (CPU time: on a shared machine the
// wall-clock time measures the neighbours as much as the code).
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (!run.error_occurred && Run::RT_Iteration == run.run_type) {
                // With --benchmark_repetitions the fastest run counts: on a
                // loaded machine the slower ones measure the neighbours.
                const std::string name = run.run_name.function_name;
                // A batched run times "batch" operations per iteration.
                auto batch = run.counters.find("batch");
                const double per = (run.counters.end() == batch) ? 1.0 : batch->second.value;
                const double t = run.GetAdjustedCPUTime() / per;
                auto it = times_.find(name);
                if (times_.end() == it || t < it->second) {
                    times_[name] = t;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints time(name) / time(baseline) beside its goal (none when goal is
    // 0); nothing when either did not run (a filter left it out).
    void print_ratio(const char *what, const std::string &name, const std::string &baseline,
                     double goal) const
    {
        auto t = times_.find(name);
        auto b = times_.find(baseline);
        if (times_.end() == t || times_.end() == b || b->second <= 0) {
            return;
        }
        double ratio = t->second / b->second;
        if (goal <= 0) {
            printf("%-44s %8.2fx memcpy (no goal)\n", what, ratio);
            return;
        }
        printf("%-44s %8.2fx memcpy (goal <= %.0fx)%s\n", what, ratio, goal,
               ratio <= goal ? "" : "  ABOVE GOAL");
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv)
{
    // Each ratio compares runs made at different moments; on a shared
    // machine the speed of a core drifts between them. Unless told
    // otherwise, the repetitions of all benchmarks are interleaved, so that
    // the fastest repetition of each is taken from the same stretch of time.
    std::vector<char *> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    const bool given = std::any_of(args.begin() + 1, args.end(), [](const char *a) {
        return 0 == strncmp(a, "--benchmark_repetitions", 23) ||
               0 == strncmp(a, "--benchmark_enable_random_interleaving", 38);
    });
    if (!given) {
        args.insert(args.begin() + 1, {repetitions.data(), interleave.data()});
    }
    int nargs = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    argc = nargs;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf(
        "\nRatios of CPU time (the fastest repetition) to a memcpy of the same bytes, measured in "
        "this run:\n");
    reporter.print_ratio("v41 pack of a 1 MiB byte object", "BM_PackByteObject",
                         "BM_MemcpyByteObjectBytes", 2);
    reporter.print_ratio("v41 unpack of a 1 MiB byte object", "BM_UnpackByteObject",
                         "BM_MemcpyByteObjectBytes", 2);
    reporter.print_ratio("v41 pack of a 1,000-entry info array", "BM_PackInfoArray",
                         "BM_MemcpyInfoArrayBytes", 20);
    reporter.print_ratio("v41 unpack of a 1,000-entry info array", "BM_UnpackInfoArray",
                         "BM_MemcpyInfoArrayBytes", 20);
    reporter.print_ratio("the caller's release of the unpacked infos",
                         "BM_ReleaseUnpackedInfoArray", "BM_MemcpyInfoArrayBytes", 0);
    benchmark::Shutdown();
    return 0;
}
