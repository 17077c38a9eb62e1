// The one descriptor table of the data types and the run conversion built
// over it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_records.h"
#include "mca/bfrops/base/bfrops_base_type_table.h"
#include "mca/bfrops/v12/bfrops_v12.h"

namespace
{

using duva::bfrops::type_row;

// The records a value holds behind an owned pointer are exactly the codes
// 22, 38, 39, 47, 48, 52 to 56 and 60 to 65; every other code sits inline.
TEST(BfropsTypeTable, ValuesHoldTheListedRecordsBehindAPointer)
{
    const std::set<int> boxed = {22, 38, 39, 47, 48, 52, 53, 54, 55, 56, 60, 61, 62, 63, 64, 65};
    for (int code = 0; code <= DUVA_DATA_TYPE_MAX + 2; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(boxed.count(code) == 1,
                  duva::bfrops::value_holds_pointer(static_cast<duva_data_type_t>(code)));
    }
}

// Every code with a name has a row whose width is its record's size; codes
// past the last have none.
TEST(BfropsTypeTable, EveryNamedCodeHasItsWidth)
{
    for (int code = 1; code <= DUVA_DATA_TYPE_MAX; ++code) {
        SCOPED_TRACE(code);
        auto t = static_cast<duva_data_type_t>(code);
        EXPECT_EQ(t, type_row(t).code);
        EXPECT_LT(0u, duva::bfrops::element_size(t));
    }
    EXPECT_EQ(sizeof(duva_info_t), duva::bfrops::element_size(DUVA_INFO));
    EXPECT_EQ(sizeof(duva_app_t), duva::bfrops::element_size(DUVA_APP));
    EXPECT_EQ(sizeof(struct timeval), duva::bfrops::element_size(DUVA_TIMEVAL));
    EXPECT_EQ(0u, duva::bfrops::element_size(DUVA_DATA_TYPE_MAX + 1));
    EXPECT_EQ(0u, duva::bfrops::element_size(DUVA_UNDEF));
}

// Each record description covers its whole record and owns memory exactly
// when the type table says the type does; an owning type without one is one
// of the few with their own copy and destruct routines. A type added to the
// table without either would be copied as nothing.
TEST(BfropsTypeTable, RecordDescriptionsAgreeWithTheTable)
{
    const std::set<int> own_routines = {DUVA_VALUE,      DUVA_BUFFER,      DUVA_KVAL,
                                        DUVA_DATA_ARRAY, DUVA_DATA_BUFFER, DUVA_PROC_CPUSET,
                                        DUVA_TOPO};
    int described = 0;
    for (int code = 0; code <= DUVA_DATA_TYPE_MAX + 2; ++code) {
        SCOPED_TRACE(code);
        auto t = static_cast<duva_data_type_t>(code);
        const duva::bfrops::RecordDesc d = duva::bfrops::record_desc(t);
        if (0 == d.size) {
            EXPECT_EQ(type_row(t).owns, own_routines.count(code) == 1);
            continue;
        }
        ++described;
        EXPECT_EQ(0u, own_routines.count(code));
        EXPECT_EQ(type_row(t).width, d.size);
        EXPECT_EQ(type_row(t).owns, duva::bfrops::record_owns(d));
        for (const duva::bfrops::Field &f : d.fields) {
            EXPECT_LT(f.off, d.size);
            EXPECT_LT(f.count_off, d.size);
            EXPECT_LE(static_cast<size_t>(f.off) + f.size, d.size);
        }
    }
    EXPECT_EQ(24, described);
}

// A described record copies deeply: the copy shares none of the source's
// owned memory, keeps its plain fields, and drops what does not travel.
TEST(BfropsTypeTable, DescribedRecordsCopyDeeply)
{
    char host[] = "node1";
    char exe[] = "a.out";
    duva_proc_info_t pi{};
    strcpy(pi.proc.nspace, "ns");
    pi.proc.rank = 3;
    pi.hostname = host;
    pi.executable_name = exe;
    pi.pid = 42;
    pi.exit_code = 7;
    duva_proc_info_t cp{};
    ASSERT_EQ(DUVA_SUCCESS, duva::bfrops::copy_element(&cp, &pi, DUVA_PROC_INFO));
    EXPECT_STREQ("ns", cp.proc.nspace);
    EXPECT_EQ(3u, cp.proc.rank);
    EXPECT_EQ(42, cp.pid);
    EXPECT_EQ(7, cp.exit_code);
    EXPECT_STREQ("node1", cp.hostname);
    EXPECT_NE(host, cp.hostname);
    EXPECT_STREQ("a.out", cp.executable_name);
    EXPECT_NE(exe, cp.executable_name);
    duva_bfrops_base_destruct_element(&cp, DUVA_PROC_INFO);
    EXPECT_EQ(nullptr, cp.hostname);
    EXPECT_EQ(0, cp.pid);

    duva_proc_stats_t ps{};
    ps.node = host;
    ps.cmd = exe;
    ps.percent_cpu = 12.5f;
    ps.num_threads = 4;
    duva_proc_stats_t pc{};
    ASSERT_EQ(DUVA_SUCCESS, duva::bfrops::copy_element(&pc, &ps, DUVA_PROC_STATS));
    EXPECT_EQ(0.0f, pc.percent_cpu);
    EXPECT_EQ(4, pc.num_threads);
    EXPECT_NE(host, pc.node);
    EXPECT_STREQ("a.out", pc.cmd);
    duva_bfrops_base_destruct_element(&pc, DUVA_PROC_STATS);

    /* A modex keeps only its blob. */
    uint8_t blob[] = {1, 2, 3};
    duva_modex_data_t mx{};
    strcpy(mx.nspace, "ns");
    mx.rank = 5;
    mx.blob = blob;
    mx.size = sizeof(blob);
    duva_modex_data_t mc{};
    ASSERT_EQ(DUVA_SUCCESS, duva::bfrops::copy_element(&mc, &mx, DUVA_MODEX));
    EXPECT_EQ(0, mc.rank);
    EXPECT_STREQ("", mc.nspace);
    ASSERT_EQ(sizeof(blob), mc.size);
    EXPECT_NE(blob, mc.blob);
    EXPECT_EQ(0, memcmp(blob, mc.blob, sizeof(blob)));
    duva_bfrops_base_destruct_element(&mc, DUVA_MODEX);
    EXPECT_EQ(nullptr, mc.blob);
}

// The codes v12 writes in its tags where they differ from the local ones,
// and the codes it widens to 32 bits.
TEST(BfropsTypeTable, V12CodesAndWidths)
{
    struct Case {
        duva_data_type_t local;
        duva_data_type_t wire;
    } cases[] = {
        {DUVA_STATUS, DUVA_INT},    {DUVA_PROC_RANK, DUVA_INT},   {DUVA_PROC, 23},
        {DUVA_PERSIST, 31},         {DUVA_DATA_ARRAY, 22},        {DUVA_INFO_ARRAY, 22},
        {DUVA_STRING, DUVA_STRING}, {DUVA_POINTER, DUVA_POINTER}, {DUVA_ENVAR, DUVA_ENVAR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(c.wire, duva12_bfrop_wire_type(c.local));
    }
    for (int code = DUVA_PROC; code <= DUVA_PERSIST; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(code + 1, duva12_bfrop_wire_type(static_cast<duva_data_type_t>(code)));
    }
    EXPECT_EQ(1u, duva::bfrops::v12_narrow_width(DUVA_COMMAND));
    EXPECT_EQ(1u, duva::bfrops::v12_narrow_width(DUVA_SCOPE));
    EXPECT_EQ(2u, duva::bfrops::v12_narrow_width(DUVA_DATA_TYPE));
    EXPECT_EQ(0u, duva::bfrops::v12_narrow_width(DUVA_UINT32));
    EXPECT_EQ(0u, duva::bfrops::v12_narrow_width(DUVA_PROC_STATE));
}

// Signed sources extend their sign, unsigned ones zero-extend, a 4-byte
// destination keeps the low 32 bits.
TEST(BfropsTypeTable, IntegerRunsConvertByTheSourceSign)
{
    const int8_t i8[] = {-1, 5};
    const uint8_t u8[] = {255, 5};
    const int32_t i32[] = {-2, 7};
    const uint64_t u64[] = {0x100000001ull, 0xFFFFFFFFFFFFFFFFull};
    uint64_t wide[2] = {};
    uint32_t narrow[2] = {};

    duva::bfrops::convert_int_run(i8, DUVA_INT8, wide, 8, 2);
    EXPECT_EQ(UINT64_MAX, wide[0]);
    EXPECT_EQ(5u, wide[1]);
    duva::bfrops::convert_int_run(u8, DUVA_UINT8, wide, 8, 2);
    EXPECT_EQ(255u, wide[0]);
    duva::bfrops::convert_int_run(i32, DUVA_INT32, narrow, 4, 2);
    EXPECT_EQ(0xFFFFFFFEu, narrow[0]);
    EXPECT_EQ(7u, narrow[1]);
    duva::bfrops::convert_int_run(u64, DUVA_UINT64, narrow, 4, 2);
    EXPECT_EQ(1u, narrow[0]);
    EXPECT_EQ(UINT32_MAX, narrow[1]);
    EXPECT_EQ(0u, duva::bfrops::fixed_int_width(DUVA_SIZE));
    EXPECT_EQ(2u, duva::bfrops::fixed_int_width(DUVA_INT16));
}

} // namespace
