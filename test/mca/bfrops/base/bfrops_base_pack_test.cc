/*
 * Packing runs of records: an info array is written with the bytes of the
 * table's own entries for each field, whichever way the walk takes (record
 * by record into reserved room, or field by field), for keys, flags and
 * values of every form and at the edges of each; the room past what was
 * written stays zero; and a long run grows the buffer a few times, falling
 * back to the room it needs when more cannot be had.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mca/bfrops/bfrops_test_util.h"
#include "util/alloc_seam.h"

namespace
{

using duva_test::Buffer;
using duva_test::ModuleScope;
using duva_test::scalar;
using duva_test::text;

class BfropsPackRuns : public ::testing::TestWithParam<std::string>
{
  protected:
    BfropsPackRuns() : scope_(GetParam()) {}
    ModuleScope scope_;
};

/* Writes through the module's table entries, one field at a time. */
void put(ModuleScope &scope, duva_buffer_t *buf, const void *src, int32_t n, duva_data_type_t type)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack_buffer(scope.types(), buf, src, n, type));
}

/* An info's wire form as the entries write its fields: the key's text, the
 * flags, the value's type tag and its datum (a record's through its own
 * entry). */
void put_info_fields(ModuleScope &scope, duva_buffer_t *buf, const duva_info_t &info,
                     bool datum_is_pointer)
{
    std::string key(info.key, strnlen(info.key, sizeof(info.key) - 1));
    const char *k = key.c_str();
    put(scope, buf, &k, 1, DUVA_STRING);
    put(scope, buf, &info.flags, 1, DUVA_INFO_DIRECTIVES);
    put(scope, buf, &info.value.type, 1, DUVA_UINT16);
    if (DUVA_UNDEF == info.value.type) {
        return;
    }
    const void *datum = datum_is_pointer ? info.value.data.ptr : &info.value.data;
    put(scope, buf, datum, 1, info.value.type);
}

/* True when every byte from the pack position to the end of the area is
 * zero, as growth leaves the room it makes. */
bool room_is_clear(const duva_buffer_t *b)
{
    for (const char *p = b->pack_ptr; p < b->base_ptr + b->bytes_allocated; ++p) {
        if (0 != *p) {
            return false;
        }
    }
    return true;
}

struct ValueCase {
    const char *what;
    std::function<void(duva_value_t &)> set;
    bool pointer = false; // the datum is a record behind data.ptr
};

// Every form a value's datum takes: each integer width and sign at the
// edges of its one-byte and word-at-a-time forms, flags, texts at the edges
// of the inline copies, sizes, tagged and delegating codes, numbers written
// as text, and records behind a pointer; with keys and flags at the edges of
// theirs. The walk that reserves room for a record must write exactly what
// the entries write field by field, and leave the room past it clear.
TEST_P(BfropsPackRuns, InfoValuesOfEveryFormTravelAsTheEntriesWriteThem)
{
    static duva_proc_t proc{"nspace.of.a.proc", 7};
    static const std::string long_text(3000, 't');
    const ValueCase values[] = {
        {"no datum", [](duva_value_t &v) { v.type = DUVA_UNDEF; }},
        {"flag", scalar<bool>(DUVA_BOOL, true)},
        {"byte", scalar<uint8_t>(DUVA_BYTE, 0xff)},
        {"int8", scalar<int8_t>(DUVA_INT8, -128)},
        {"int16 -1", scalar<int16_t>(DUVA_INT16, -1)},
        {"int16 min", scalar<int16_t>(DUVA_INT16, INT16_MIN)},
        {"uint16 0x7f", scalar<uint16_t>(DUVA_UINT16, 0x7f)},
        {"uint16 0x80", scalar<uint16_t>(DUVA_UINT16, 0x80)},
        {"uint16 max", scalar<uint16_t>(DUVA_UINT16, UINT16_MAX)},
        {"int32 min", scalar<int32_t>(DUVA_INT32, INT32_MIN)},
        {"int32 63", scalar<int32_t>(DUVA_INT32, 63)},
        {"int32 64", scalar<int32_t>(DUVA_INT32, 64)},
        {"int", scalar<int>(DUVA_INT, -300)},
        {"uint32 max", scalar<uint32_t>(DUVA_UINT32, UINT32_MAX)},
        {"int64 min", scalar<int64_t>(DUVA_INT64, INT64_MIN)},
        {"uint64 below 2^56", scalar<uint64_t>(DUVA_UINT64, (uint64_t{1} << 56) - 1)},
        {"uint64 2^56", scalar<uint64_t>(DUVA_UINT64, uint64_t{1} << 56)},
        {"uint64 max", scalar<uint64_t>(DUVA_UINT64, UINT64_MAX)},
        {"size", scalar<size_t>(DUVA_SIZE, size_t{1} << 40)},
        {"pid", scalar<pid_t>(DUVA_PID, 4242)},
        {"status", scalar<duva_status_t>(DUVA_STATUS, -5)},
        {"data type", scalar<duva_data_type_t>(DUVA_DATA_TYPE, 300)},
        {"rank", scalar<duva_rank_t>(DUVA_PROC_RANK, 0xfffffffe)},
        {"float", scalar<float>(DUVA_FLOAT, 1.5f)},
        {"absent text", text(nullptr)},
        {"empty text", text("")},
        {"text of 7", text("1234567")},
        {"text of 8", text("12345678")},
        {"text of 15", text("123456789012345")},
        {"text of 16", text("1234567890123456")},
        {"text of 31", text("1234567890123456789012345678901")},
        {"text of 32", text("12345678901234567890123456789012")},
        {"text of 62", text("12345678901234567890123456789012345678901234567890123456789012")},
        {"text of 63", text("123456789012345678901234567890123456789012345678901234567890123")},
        {"long text", text(long_text.c_str())},
        {"process",
         [](duva_value_t &v) {
             v.type = DUVA_PROC;
             v.data.proc = &proc;
         },
         true},
    };
    const size_t kKeyLens[] = {0, 1, 15, 16, 17, 31, 32, 33, 62, 63, 64, 495, 496, 510, 511, 512};
    const uint32_t kFlags[] = {0, 0x7f, 0x80, UINT32_MAX};
    std::vector<duva_info_t> infos;
    std::vector<bool> pointer;
    for (size_t i = 0; i < 3 * std::size(values); ++i) {
        duva_info_t info;
        // Bytes past a key's terminator are whatever the field held.
        memset(&info, 0x5a, sizeof(info));
        const size_t klen = kKeyLens[i % std::size(kKeyLens)];
        memset(info.key, 'a' + static_cast<int>(i % 26), std::min(klen, sizeof(info.key)));
        if (klen < sizeof(info.key)) {
            info.key[klen] = '\0';
        }
        info.flags = kFlags[i % std::size(kFlags)];
        memset(&info.value, 0, sizeof(info.value));
        const ValueCase &v = values[i % std::size(values)];
        v.set(info.value);
        infos.push_back(info);
        pointer.push_back(v.pointer);
    }
    // The last info has a short key with bytes past its terminator and a
    // value of one byte: what a walk leaves past the record shows.
    infos.back().key[0] = 'k';
    infos.back().key[1] = '\0';
    infos.back().value.type = DUVA_BOOL;
    infos.back().value.data.flag = false;
    pointer.back() = false;

    Buffer expected;
    for (size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(std::string("field by field, info ") + std::to_string(i));
        put_info_fields(scope_, expected.get(), infos[i], pointer[i]);
    }
    // One info at a time, and all at once: the records reach the end of
    // the buffer's room at every place.
    Buffer one_by_one;
    for (const duva_info_t &info : infos) {
        put(scope_, one_by_one.get(), &info, 1, DUVA_INFO);
    }
    Buffer run;
    put(scope_, run.get(), infos.data(), static_cast<int32_t>(infos.size()), DUVA_INFO);
    ASSERT_EQ(expected.bytes(), one_by_one.bytes());
    ASSERT_EQ(expected.bytes(), run.bytes());
    EXPECT_TRUE(room_is_clear(one_by_one.get()));
    EXPECT_TRUE(room_is_clear(run.get()));
}

/* n infos like those of a typical job: a key, and a text or a number. */
std::vector<duva_info_t> typical_infos(size_t n)
{
    std::vector<duva_info_t> infos(n);
    for (size_t i = 0; i < n; ++i) {
        snprintf(infos[i].key, sizeof(infos[i].key), "test.key.%zu", i);
        if (0 == i % 2) {
            infos[i].value.type = DUVA_STRING;
            infos[i].value.data.string = const_cast<char *>("node-0042.cluster.example.org");
        } else {
            infos[i].value.type = DUVA_UINT32;
            infos[i].value.data.uint32 = static_cast<uint32_t>(i * 7919);
        }
    }
    return infos;
}

// Growing by one threshold step (1 KiB) at a time, a run of records tens of
// KiB long would reallocate, and perhaps copy, the whole buffer dozens of
// times; a run grows for the rest of itself at the size per record so far.
TEST_P(BfropsPackRuns, ALongRunGrowsTheBufferAFewTimes)
{
    auto infos = typical_infos(2000);
    Buffer run;
    duva_alloc_seam_watch_start(0);
    put(scope_, run.get(), infos.data(), static_cast<int32_t>(infos.size()), DUVA_INFO);
    const duva_alloc_seam_watch_t watch = duva_alloc_seam_watch_end();
    ASSERT_LT(50000u, run->bytes_used);
    EXPECT_GE(6u, watch.calls) << run->bytes_used << " bytes";
    // The room ahead stays in proportion to the run.
    EXPECT_GE(run->bytes_used + run->bytes_used / 4 + 2048, run->bytes_allocated);
}

// When the room for the rest of the run cannot be had, the buffer grows by
// what the record needs, and the run goes on to the same bytes.
TEST_P(BfropsPackRuns, GrowthAheadThatCannotBeHadFallsBackToTheRoomNeeded)
{
    auto infos = typical_infos(2000);
    Buffer free_run;
    put(scope_, free_run.get(), infos.data(), static_cast<int32_t>(infos.size()), DUVA_INFO);
    const size_t wire = free_run->bytes_used;

    Buffer capped;
    duva_alloc_seam_watch_start(wire + 4096);
    const duva_status_t rc = duva_bfrops_base_pack_buffer(
        scope_.types(), capped.get(), infos.data(), static_cast<int32_t>(infos.size()), DUVA_INFO);
    const duva_alloc_seam_watch_t watch = duva_alloc_seam_watch_end();
    ASSERT_EQ(DUVA_SUCCESS, rc);
    EXPECT_EQ(free_run.bytes(), capped.bytes());
    EXPECT_LT(0u, watch.refused);
    EXPECT_TRUE(room_is_clear(capped.get()));
}

// A run that grew the buffer and then fails (a record that has no encoding,
// or room that cannot be had) still leaves the room past the pack position
// clear, and the bytes before it as the records written so far left them.
TEST_P(BfropsPackRuns, AFailedRunLeavesTheRoomPastItClear)
{
    struct Case {
        const char *what;
        size_t bad_record; // an info without its record, or none
        size_t cap;        // the most bytes the buffer may take, or 0
        duva_status_t rc;
    };
    const Case cases[] = {
        {"a missing record after growth", 1500, 0, DUVA_ERR_BAD_PARAM},
        {"a missing record in the first room", 3, 0, DUVA_ERR_BAD_PARAM},
        {"room refused partway", SIZE_MAX, 20000, DUVA_ERR_OUT_OF_RESOURCE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto infos = typical_infos(2000);
        if (c.bad_record < infos.size()) {
            infos[c.bad_record].value.type = DUVA_PROC;
            infos[c.bad_record].value.data.proc = nullptr;
        }
        Buffer run;
        duva_alloc_seam_watch_start(c.cap);
        const duva_status_t rc = duva_bfrops_base_pack_buffer(
            scope_.types(), run.get(), infos.data(), static_cast<int32_t>(infos.size()), DUVA_INFO);
        duva_alloc_seam_watch_end();
        EXPECT_EQ(c.rc, rc);
        EXPECT_TRUE(room_is_clear(run.get()));
        // What was written starts as the records before the failure do
        // (the failing record's first fields may follow them).
        const size_t done = std::min(c.bad_record, infos.size());
        Buffer expected;
        put(scope_, expected.get(), infos.data(), static_cast<int32_t>(done), DUVA_INFO);
        const auto want = expected.bytes();
        const auto got = run.bytes();
        if (c.bad_record < infos.size()) {
            ASSERT_LE(want.size(), got.size());
        }
        const size_t common = std::min(want.size(), got.size());
        EXPECT_TRUE(
            std::equal(want.begin(), want.begin() + static_cast<ptrdiff_t>(common), got.begin()));
    }
}

// A namespace of 16 characters or more once made the length scan of its
// fixed field take an offset from a null pointer: undefined behaviour that
// clang's undefined-behaviour sanitizer stops at (g++'s does not see it).
// Every length a namespace field can hold packs, as a process alone, as a
// run of processes, as a namespace (where the wire version has the type)
// and inside a value, and reads back.
TEST_P(BfropsPackRuns, NamespaceOf16OrMoreCharactersPacksWithoutANullOffset)
{
    constexpr size_t kLengths = DUVA_MAX_NSLEN + 1;
    std::vector<duva_proc_t> procs(kLengths);
    for (size_t len = 0; len < kLengths; ++len) {
        // Bytes past the terminator are whatever the field held.
        memset(&procs[len], 'x', sizeof(procs[len]));
        memset(procs[len].nspace, 'a' + static_cast<int>(len % 26), len);
        procs[len].nspace[len] = '\0';
        procs[len].rank = static_cast<duva_rank_t>(len);
    }
    duva_bfrops_module_t *mod = scope_.module();
    // Older wire versions have no namespace type of its own.
    const bool has_nspace = scope_.knows(DUVA_PROC_NSPACE);
    Buffer buf;
    for (duva_proc_t &p : procs) {
        duva_value_t v;
        memset(&v, 0, sizeof(v));
        v.type = DUVA_PROC;
        v.data.proc = &p;
        ASSERT_EQ(DUVA_SUCCESS, mod->pack(buf.get(), &p, 1, DUVA_PROC));
        if (has_nspace) {
            ASSERT_EQ(DUVA_SUCCESS, mod->pack(buf.get(), p.nspace, 1, DUVA_PROC_NSPACE));
        }
        ASSERT_EQ(DUVA_SUCCESS, mod->pack(buf.get(), &v, 1, DUVA_VALUE));
    }
    ASSERT_EQ(DUVA_SUCCESS,
              mod->pack(buf.get(), procs.data(), static_cast<int32_t>(kLengths), DUVA_PROC));

    const auto same = [](const duva_proc_t &want, const duva_proc_t &got) {
        EXPECT_STREQ(want.nspace, got.nspace);
        EXPECT_EQ(want.rank, got.rank);
    };
    for (const duva_proc_t &want : procs) {
        SCOPED_TRACE("namespace of " + std::to_string(strlen(want.nspace)));
        duva_proc_t got;
        duva_nspace_t ns;
        duva_value_t v;
        memset(&v, 0, sizeof(v));
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, mod->unpack(buf.get(), &got, &n, DUVA_PROC));
        same(want, got);
        if (has_nspace) {
            n = 1;
            ASSERT_EQ(DUVA_SUCCESS, mod->unpack(buf.get(), ns, &n, DUVA_PROC_NSPACE));
            EXPECT_STREQ(want.nspace, ns);
        }
        n = 1;
        ASSERT_EQ(DUVA_SUCCESS, mod->unpack(buf.get(), &v, &n, DUVA_VALUE));
        ASSERT_EQ(DUVA_PROC, v.type);
        same(want, *v.data.proc);
        duva_value_destruct(&v);
    }
    std::vector<duva_proc_t> run(kLengths);
    int32_t n = static_cast<int32_t>(kLengths);
    ASSERT_EQ(DUVA_SUCCESS, mod->unpack(buf.get(), run.data(), &n, DUVA_PROC));
    for (size_t len = 0; len < kLengths; ++len) {
        same(procs[len], run[len]);
    }
    EXPECT_EQ(0u, buf.unread());
}

INSTANTIATE_TEST_SUITE_P(Modules, BfropsPackRuns, ::testing::Values("v3", "v21", "v4", "v41"));

} // namespace
