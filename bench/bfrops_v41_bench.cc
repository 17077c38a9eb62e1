// Pack and unpack throughput of the "v41" wire version for a 1,000-entry
// info array and a 1 MiB byte object, with a plain memcpy of the same
// number of bytes beside each for scale.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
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

void BM_UnpackInfoArray(benchmark::State &state)
{
    auto infos = make_infos(1000);
    duva_buffer_t *packed = pack_once(infos.data(), 1000, DUVA_INFO);
    std::vector<duva_info_t> out(1000);
    for (auto _ : state) {
        packed->unpack_ptr = packed->base_ptr;
        int32_t n = 1000;
        if (DUVA_SUCCESS != duva_bfrops_base_unpack(v41(), packed, out.data(), &n, DUVA_INFO)) {
            abort();
        }
        release_infos(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packed->bytes_used));
    DUVA_RELEASE(packed);
    release_infos(infos);
}
BENCHMARK(BM_UnpackInfoArray);

void BM_MemcpyInfoArrayBytes(benchmark::State &state)
{
    auto infos = make_infos(1000);
    duva_buffer_t *packed = pack_once(infos.data(), 1000, DUVA_INFO);
    std::vector<char> dst(packed->bytes_used);
    for (auto _ : state) {
        memcpy(dst.data(), packed->base_ptr, packed->bytes_used);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packed->bytes_used));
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

} // namespace
