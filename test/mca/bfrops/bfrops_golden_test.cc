/*
 * The wire bytes of the fixed-width versions "v3" and "v21", written down
 * by hand, in both buffer types, both ways: packing must give exactly these
 * bytes and unpacking them must give back the values.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bfrops_test_bytes.h"
#include "bfrops_test_modules.h"

namespace
{

using duva_test::Buffer;
using duva_test::ModuleScope;
using namespace duva_test::wire;

struct Golden {
    const char *what;
    duva_data_type_t type;
    int32_t count;
    std::function<void *()> source; /* storage of count elements */
    Bytes body;                     /* the elements' bytes, after count and tags */
};

class BfropsGolden
    : public ::testing::TestWithParam<std::tuple<std::string, duva_bfrop_buffer_type_t>>
{
  protected:
    BfropsGolden() : scope_(std::get<0>(GetParam())) {}
    duva_bfrops_module_t *mod() { return scope_.module(); }
    duva_bfrop_buffer_type_t bt() { return std::get<1>(GetParam()); }
    ModuleScope scope_;
};

TEST_P(BfropsGolden, PackedBytesMatchTheHandWrittenVectors)
{
    static int32_t one = 1;
    static const char *null_text = nullptr;
    static const char *empty_text = "";
    static const char *ab = "ab";
    static size_t sizes[3] = {1, 2, 3};
    static void *ptrs[5] = {};
    static duva_value_t empty_value = {};
    static float f15 = 1.5f;
    static float f01 = 0.1f;
    static double tiny = 0.0000001;
    static duva_proc_t proc = {"ns", 5};
    static duva_info_t info;
    memset(&info, 0, sizeof(info));
    strcpy(info.key, "k");
    info.value.type = DUVA_BOOL;
    info.value.data.flag = true;
    static duva_data_array_t no_strings = {DUVA_STRING, 0, nullptr};
    static duva_data_array_t untyped = {DUVA_UNDEF, 4, nullptr};
    static uint8_t blob[3] = {0xA, 0xB, 0xC};
    static duva_modex_data_t modex = {};
    modex.blob = blob;
    modex.size = 3;
    static duva_modex_data_t empty_modex = {};
    static duva_byte_object_t bo = {const_cast<char *>("xyz"), 3};
    static duva_envar_t envar = {const_cast<char *>("A"), const_cast<char *>("b"), ':'};
    static pid_t pid = 77;
    static int neg = -2;
    static uint16_t u16 = 0x1234;
    static int64_t i64 = -1;
    static struct timeval tv = {1, 2};

    const Golden cases[] = {
        {"one INT32", DUVA_INT32, 1, [] { return &one; }, be32(1)},
        {"absent text", DUVA_STRING, 1, [] { return &null_text; }, be32(0)},
        {"empty text", DUVA_STRING, 1, [] { return &empty_text; }, {0, 0, 0, 1, 0}},
        {"text ab", DUVA_STRING, 1, [] { return &ab; }, {0, 0, 0, 3, 0x61, 0x62, 0}},
        {"three sizes", DUVA_SIZE, 3, [] { return sizes; },
         cat({tag(DUVA_UINT64), be64(1), be64(2), be64(3)})},
        {"five pointers", DUVA_POINTER, 5, [] { return ptrs; }, {0x01}},
        {"empty value", DUVA_VALUE, 1, [] { return &empty_value; }, tag(0)},
        {"float 1.5", DUVA_FLOAT, 1, [] { return &f15; }, text("1.500000")},
        {"float 0.1", DUVA_FLOAT, 1, [] { return &f01; }, text("0.100000")},
        {"double 1e-7", DUVA_DOUBLE, 1, [] { return &tiny; }, text("0.000000")},
        {"process ns:5",
         DUVA_PROC,
         1,
         [] { return &proc; },
         {0, 0, 0, 3, 0x6E, 0x73, 0, 0, 0, 0, 5}},
        {"info k=true",
         DUVA_INFO,
         1,
         [] { return &info; },
         {0, 0, 0, 2, 0x6B, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"no strings", DUVA_DATA_ARRAY, 1, [] { return &no_strings; },
         cat({tag(DUVA_STRING), tag(DUVA_UINT64), be64(0)})},
        {"untyped array", DUVA_DATA_ARRAY, 1, [] { return &untyped; },
         cat({tag(0), tag(DUVA_UINT64), be64(4)})},
        {"modex of 3 bytes", DUVA_MODEX, 1, [] { return &modex; },
         cat({tag(DUVA_UINT64), be64(3), {0xA, 0xB, 0xC}})},
        {"empty modex", DUVA_MODEX, 1, [] { return &empty_modex; },
         cat({tag(DUVA_UINT64), be64(0)})},
        {"byte object", DUVA_BYTE_OBJECT, 1, [] { return &bo; },
         cat({tag(DUVA_UINT64), be64(3), {'x', 'y', 'z'}})},
        {"pid", DUVA_PID, 1, [] { return &pid; }, cat({tag(DUVA_UINT32), be32(77)})},
        {"int -2", DUVA_INT, 1, [] { return &neg; }, cat({tag(DUVA_INT32), be32(0xFFFFFFFE)})},
        {"uint16", DUVA_UINT16, 1, [] { return &u16; }, {0x12, 0x34}},
        {"int64 -1", DUVA_INT64, 1, [] { return &i64; }, be64(UINT64_MAX)},
        {"timeval", DUVA_TIMEVAL, 1, [] { return &tv; }, cat({be64(1), be64(2)})},
        {"envar", DUVA_ENVAR, 1, [] { return &envar; }, cat({text("A"), text("b"), {':'}})},
    };
    for (const Golden &c : cases) {
        SCOPED_TRACE(c.what);
        if (DUVA_ENVAR == c.type && std::string("v21") == std::get<0>(GetParam())) {
            continue; /* v21 stops at 44 */
        }
        Buffer b(bt());
        ASSERT_EQ(DUVA_SUCCESS, mod()->pack(b.get(), c.source(), c.count, c.type));
        EXPECT_EQ(item(bt(), c.count, c.type, c.body), b.bytes());
    }
}

TEST_P(BfropsGolden, ModexAndInfoArrayComeBackFromTheirBytes)
{
    Buffer b(bt());
    b.load(item(bt(), 1, DUVA_MODEX, cat({tag(DUVA_UINT64), be64(3), {7, 8, 9}})));
    duva_modex_data_t m;
    memset(&m, 0x5A, sizeof(m));
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &m, &n, DUVA_MODEX));
    ASSERT_EQ(3u, m.size);
    EXPECT_EQ(0, memcmp(m.blob, "\x07\x08\x09", 3));
    EXPECT_STREQ("", m.nspace);
    EXPECT_EQ(0, m.rank);
    free(m.blob);

    Bytes infos = cat({text("a"),
                       be32(0),
                       tag(DUVA_STRING),
                       text("x"),
                       text("b"),
                       be32(1),
                       tag(DUVA_UINT8),
                       {42}});
    b.load(item(bt(), 1, DUVA_INFO_ARRAY, cat({tag(DUVA_UINT64), be64(2), infos})));
    duva_info_array_t a;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &a, &n, DUVA_INFO_ARRAY));
    ASSERT_EQ(2u, a.size);
    EXPECT_STREQ("a", a.array[0].key);
    EXPECT_STREQ("x", a.array[0].value.data.string);
    EXPECT_STREQ("b", a.array[1].key);
    EXPECT_EQ(1u, a.array[1].flags);
    EXPECT_EQ(42, a.array[1].value.data.uint8);
    duva_bfrops_base_destruct_element(&a, DUVA_INFO_ARRAY);

    b.load(item(bt(), 1, DUVA_INFO_ARRAY, cat({tag(DUVA_UINT64), be64(0)})));
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &a, &n, DUVA_INFO_ARRAY));
    EXPECT_EQ(0u, a.size);
    EXPECT_EQ(nullptr, a.array);
}

TEST_P(BfropsGolden, WidthTaggedIntegersConvertToTheLocalWidth)
{
    struct Case {
        const char *what;
        duva_data_type_t type;
        Bytes body;
        duva_status_t rc;
        int64_t expected;
    };
    const Case cases[] = {
        {"INT sent as INT8 -1", DUVA_INT, {0, DUVA_INT8, 0xFF}, DUVA_SUCCESS, -1},
        {"INT sent as UINT8 255", DUVA_INT, {0, DUVA_UINT8, 0xFF}, DUVA_SUCCESS, 255},
        {"INT sent as INT64, cut", DUVA_INT, cat({tag(DUVA_INT64), be64(0x1FFFFFFFEull)}),
         DUVA_SUCCESS, -2},
        {"SIZE sent as UINT32", DUVA_SIZE, cat({tag(DUVA_UINT32), be32(0xFFFFFFFF)}), DUVA_SUCCESS,
         0xFFFFFFFFll},
        {"SIZE sent as INT16 -1", DUVA_SIZE, {0, DUVA_INT16, 0xFF, 0xFF}, DUVA_SUCCESS, -1},
        {"PID sent as UINT16", DUVA_PID, {0, DUVA_UINT16, 0x01, 0x00}, DUVA_SUCCESS, 256},
        {"width code 3", DUVA_INT, {0, 3, 0, 0, 0, 1}, DUVA_ERR_NOT_FOUND, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Buffer b(bt());
        b.load(item(bt(), 1, c.type, c.body));
        int64_t out = 0;
        int32_t n = 1;
        EXPECT_EQ(c.rc, mod()->unpack(b.get(), &out, &n, c.type));
        if (DUVA_SUCCESS == c.rc) {
            if (DUVA_SIZE == c.type) {
                EXPECT_EQ(c.expected, out);
            } else {
                EXPECT_EQ(static_cast<int32_t>(c.expected), static_cast<int32_t>(out));
            }
        }
    }
}

TEST_P(BfropsGolden, ReadingNormalisesAndCutsWhatPeersSend)
{
    Buffer b(bt());
    b.load(item(bt(), 1, DUVA_BOOL, {2}));
    uint8_t flag = 0;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &flag, &n, DUVA_BOOL));
    EXPECT_EQ(1, flag);

    b.load(item(bt(), 1, DUVA_STRING, be32(0)));
    char *s = reinterpret_cast<char *>(0x1);
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &s, &n, DUVA_STRING));
    EXPECT_EQ(nullptr, s);

    std::string long_key(600, 'k');
    b.load(item(bt(), 1, DUVA_INFO, cat({text(long_key), be32(0), tag(0)})));
    duva_info_t info;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &info, &n, DUVA_INFO));
    EXPECT_EQ(std::string(511, 'k'), info.key);

    std::string long_ns(300, 'n');
    b.load(item(bt(), 1, DUVA_PROC, cat({text(long_ns), be32(9)})));
    duva_proc_t proc;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &proc, &n, DUVA_PROC));
    EXPECT_EQ(std::string(255, 'n'), proc.nspace);
    EXPECT_EQ(9u, proc.rank);

    float f = 3.0f;
    b.load(item(bt(), 1, DUVA_FLOAT, be32(0)));
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &f, &n, DUVA_FLOAT));
    EXPECT_EQ(3.0f, f) << "an absent text leaves the number as it was";

    /* Two pointers cost one byte. */
    b.load(cat({item(bt(), 2, DUVA_POINTER, {1}), item(bt(), 1, DUVA_UINT8, {7})}));
    void *ptrs[2] = {nullptr, nullptr};
    n = 2;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), ptrs, &n, DUVA_POINTER));
    uint8_t after = 0;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &after, &n, DUVA_UINT8));
    EXPECT_EQ(7, after);
}

TEST_P(BfropsGolden, ApplicationsAndDataArraysComeBackAsTheirRecords)
{
    /* An application with two arguments and no environment. */
    Bytes app = cat({text("cmd"), tag(DUVA_INT32), be32(2), text("a"), text("b"), be32(0),
                     text("/w"), tag(DUVA_INT32), be32(3), tag(DUVA_UINT64), be64(0)});
    Buffer b(bt());
    b.load(item(bt(), 1, DUVA_APP, app));
    duva_app_t a;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &a, &n, DUVA_APP));
    EXPECT_STREQ("cmd", a.cmd);
    ASSERT_NE(nullptr, a.argv);
    EXPECT_STREQ("a", a.argv[0]);
    EXPECT_STREQ("b", a.argv[1]);
    EXPECT_EQ(nullptr, a.argv[2]);
    EXPECT_EQ(nullptr, a.env);
    EXPECT_STREQ("/w", a.cwd);
    EXPECT_EQ(3, a.maxprocs);
    duva_bfrops_base_destruct_element(&a, DUVA_APP);

    /* Three infos: only the last carries the array-end mark. */
    Bytes infos;
    for (const char *k : {"x", "y", "z"}) {
        infos = cat({infos, text(k), be32(0), tag(0)});
    }
    b.load(item(bt(), 1, DUVA_DATA_ARRAY, cat({tag(DUVA_INFO), tag(DUVA_UINT64), be64(3), infos})));
    duva_data_array_t d;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &d, &n, DUVA_DATA_ARRAY));
    ASSERT_EQ(3u, d.size);
    auto *in = static_cast<duva_info_t *>(d.array);
    EXPECT_EQ(0u, in[0].flags);
    EXPECT_EQ(0u, in[1].flags);
    EXPECT_EQ(0u, in[2].flags) << "the directives read replace the mark";
    duva_darray_destruct(&d);

    /* Element types outside the storage table, and the untyped array. */
    for (duva_data_type_t t : {DUVA_JOB_STATE, DUVA_DATA_ARRAY, DUVA_BUFFER}) {
        SCOPED_TRACE(t);
        b.load(item(bt(), 1, DUVA_DATA_ARRAY, cat({tag(t), tag(DUVA_UINT64), be64(1), {0}})));
        n = 1;
        EXPECT_EQ(DUVA_ERR_NOMEM, mod()->unpack(b.get(), &d, &n, DUVA_DATA_ARRAY));
        EXPECT_EQ(0, n);
    }
    b.load(item(bt(), 1, DUVA_DATA_ARRAY, cat({tag(0), tag(DUVA_UINT64), be64(5)})));
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(b.get(), &d, &n, DUVA_DATA_ARRAY));
    EXPECT_EQ(0u, d.size) << "an untyped array reads as empty, never as a size without an array";
    EXPECT_EQ(nullptr, d.array);
}

TEST_P(BfropsGolden, TypeTagsOfAFullyDescribedBufferAreChecked)
{
    if (DUVA_BFROP_BUFFER_FULLY_DESC != bt()) {
        GTEST_SKIP() << "only fully described buffers carry tags";
    }
    Buffer b(bt());
    b.load(item(bt(), 1, DUVA_INT32, be32(5)));
    char *s = nullptr;
    int32_t n = 1;
    EXPECT_EQ(DUVA_ERR_PACK_MISMATCH, mod()->unpack(b.get(), &s, &n, DUVA_STRING));
    EXPECT_EQ(0, n);

    b.load(cat({tag(DUVA_INT16), be32(1), tag(DUVA_INT32), be32(5)}));
    n = 1;
    int32_t v = 0;
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, mod()->unpack(b.get(), &v, &n, DUVA_INT32));
    EXPECT_EQ(0, n);
}

std::string
golden_name(const ::testing::TestParamInfo<std::tuple<std::string, duva_bfrop_buffer_type_t>> &info)
{
    return std::get<0>(info.param) + (DUVA_BFROP_BUFFER_FULLY_DESC == std::get<1>(info.param)
                                          ? "_fully_described"
                                          : "_non_described");
}

INSTANTIATE_TEST_SUITE_P(FixedWidth, BfropsGolden,
                         ::testing::Combine(::testing::Values("v3", "v21"),
                                            ::testing::Values(DUVA_BFROP_BUFFER_NON_DESC,
                                                              DUVA_BFROP_BUFFER_FULLY_DESC)),
                         golden_name);

} // namespace
