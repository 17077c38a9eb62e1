/*
 * Hostile input to the "v20" and "v12" unpackers: every valid message cut
 * at every offset, texts without their terminator, negative and huge counts
 * and lengths, and nesting deep enough to exhaust a stack. Each must fail
 * with its status, read nothing past the buffer and leak nothing (the
 * sanitizer build checks the last two).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <map>
#include <set>
#include <vector>

#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/v20/bfrops_v20.h"
#include "bfrops_test_util.h"
#include "support/heap_count.h"

using duva_test::Buffer;
using duva_test::hex;

namespace
{

struct Module {
    const char *name;
    duva_bfrops_base_component_t *component;
    duva_bfrops_module_t *module;
};

const Module kModules[] = {
    {"v20", &mca_bfrops_v20_component, &duva_bfrops_duva20_module},
    {"v12", &mca_bfrops_v12_component, &duva_bfrops_duva12_module},
};

class OldWireHostile : public ::testing::TestWithParam<std::tuple<int, uint8_t>>
{
  protected:
    void SetUp() override
    {
        duva_output_init();
        /* The refusals write error lines; the tests look at statuses. */
        duva_output_enable(0, false);
        m_ = &kModules[std::get<0>(GetParam())];
        ASSERT_EQ(DUVA_SUCCESS, m_->component->base.duva_mca_open_component());
        ASSERT_EQ(DUVA_SUCCESS, m_->module->init());
    }
    void TearDown() override
    {
        m_->module->finalize();
        m_->component->base.duva_mca_close_component();
        duva_output_finalize();
    }
    uint8_t btype() const { return std::get<1>(GetParam()); }
    bool is_v12() const { return &duva_bfrops_duva12_module == m_->module; }

    /* Unpacks n items of a type into scratch storage and releases whatever
     * came back; a second run must keep no heap block (counted in the plain
     * build, judged by the leak checker in the sanitizer build). */
    duva_status_t unpack(const std::vector<uint8_t> &bytes, duva_data_type_t type, int32_t n = 1)
    {
        duva_status_t rc = unpack_once(bytes, type, n);
        const long before = duva_test::heap_blocks();
        EXPECT_EQ(rc, unpack_once(bytes, type, n));
        EXPECT_EQ(before, duva_test::heap_blocks()) << "blocks kept by a failed or released unpack";
        return rc;
    }

    duva_status_t unpack_once(const std::vector<uint8_t> &bytes, duva_data_type_t type, int32_t n)
    {
        Buffer buf(btype(), bytes);
        size_t width = duva::bfrops::element_size(type);
        std::vector<unsigned char> storage(width * (size_t) n + 64, 0);
        int32_t got = n;
        duva_status_t rc = m_->module->unpack(buf.get(), storage.data(), &got, type);
        EXPECT_LE(buf.get()->unpack_ptr, buf.get()->pack_ptr);
        if (DUVA_SUCCESS == rc || DUVA_ERR_UNPACK_INADEQUATE_SPACE == rc) {
            for (int32_t i = 0; i < got; i++) {
                duva_bfrops_base_destruct_element(storage.data() + i * width, type);
            }
        } else {
            EXPECT_EQ(0, got) << "a failure hands nothing out";
        }
        return rc;
    }

    std::vector<uint8_t> packed(const void *src, duva_data_type_t type)
    {
        Buffer buf(btype());
        EXPECT_EQ(DUVA_SUCCESS, m_->module->pack(buf.get(), src, 1, type));
        return buf.bytes();
    }

    const Module *m_ = nullptr;
};

/* Messages rich in nested lengths and counts. */
struct Messages {
    duva_info_t infos[2] = {};
    duva_app_t app = {};
    char *argv[3] = {const_cast<char *>("prog"), const_cast<char *>("-x"), nullptr};
    char *env[2] = {const_cast<char *>("A=1"), nullptr};
    duva_info_array_t array = {};
    duva_pdata_t pdata = {};
    duva_value_t value = {};
    duva_data_array_t darray = {};
    duva_byte_object_t bo = {const_cast<char *>("bytes"), 5};
    Messages()
    {
        strcpy(infos[0].key, "first");
        infos[0].value.type = DUVA_STRING;
        infos[0].value.data.string = const_cast<char *>("text");
        strcpy(infos[1].key, "second");
        infos[1].value.type = DUVA_SIZE;
        infos[1].value.data.size = 1234;
        app = {const_cast<char *>("cmd"), argv, env, nullptr, 4, infos, 2};
        array = {2, infos};
        strcpy(pdata.proc.nspace, "job");
        pdata.proc.rank = 3;
        strcpy(pdata.key, "key");
        pdata.value = infos[1].value;
        darray = {DUVA_INFO, 2, infos};
        value.type = DUVA_DATA_ARRAY;
        value.data.darray = &darray;
    }
};

TEST_P(OldWireHostile, TruncationAtEveryOffsetFails)
{
    Messages msg;
    struct Item {
        const void *src;
        duva_data_type_t type;
    } items[] = {
        {&msg.app, DUVA_APP},     {&msg.array, DUVA_INFO_ARRAY}, {&msg.pdata, DUVA_PDATA},
        {msg.infos, DUVA_INFO},   {&msg.value, DUVA_VALUE},      {&msg.bo, DUVA_BYTE_OBJECT},
        {&msg.argv, DUVA_STRING},
    };
    for (const Item &it : items) {
        SCOPED_TRACE(it.type);
        std::vector<uint8_t> whole = packed(it.src, it.type);
        ASSERT_EQ(DUVA_SUCCESS, unpack(whole, it.type));
        for (size_t cut = 0; cut < whole.size(); cut++) {
            SCOPED_TRACE(cut);
            std::vector<uint8_t> part(whole.begin(), whole.begin() + cut);
            EXPECT_NE(DUVA_SUCCESS, unpack(part, it.type));
        }
    }
}

TEST_P(OldWireHostile, TextsMustEndWithTheirTerminator)
{
    const char *count = (DUVA_BFROP_BUFFER_FULLY_DESC == btype())
                            ? (is_v12() ? "00000009 00000001 00000003" : "0009 00000001 0003")
                            : "00000001";
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE,
              unpack(hex(std::string(count) + " 00000003 616263"), DUVA_STRING));
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE,
              unpack(hex(std::string(count) + " ffffffff 616263"), DUVA_STRING));
    EXPECT_EQ(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER,
              unpack(hex(std::string(count) + " 7fffffff 616263"), DUVA_STRING));
}

TEST_P(OldWireHostile, NegativeStoredCountIsRefused)
{
    const char *bytes = (DUVA_BFROP_BUFFER_FULLY_DESC == btype())
                            ? (is_v12() ? "00000009 ffffffff" : "0009 ffffffff")
                            : "ffffffff";
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, unpack(hex(bytes), DUVA_INT32));
}

/* Counts of nested records larger than the bytes that follow could hold
 * are refused before anything is allocated for them. */
TEST_P(OldWireHostile, HugeNestedCountsAreRefused)
{
    Messages msg;
    duva_info_array_t empty = {0, nullptr};
    std::vector<uint8_t> wire = packed(&empty, DUVA_INFO_ARRAY);
    /* The count of infos is the last eight bytes: make it enormous. */
    for (size_t i = wire.size() - 8; i < wire.size(); i++) {
        wire[i] = 0xff;
    }
    wire[wire.size() - 8] = 0x0f;
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, unpack(wire, DUVA_INFO_ARRAY));

    duva_app_t app = {const_cast<char *>("c"), nullptr, nullptr, nullptr, 1, nullptr, 0};
    std::vector<uint8_t> aw = packed(&app, DUVA_APP);
    for (size_t i = aw.size() - 8; i < aw.size(); i++) {
        aw[i] = 0x7f;
    }
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, unpack(aw, DUVA_APP));
}

/* A count of infos between what the bytes that follow could hold and 2^31
 * is refused with -20 before the array is allocated: read first, it would
 * allocate up to a terabyte for a few bytes of input. */
TEST_P(OldWireHostile, InfoCountsBeyondTheBytesLeftAreRefused)
{
    Messages msg;
    duva_info_array_t none = {0, nullptr};
    duva_app_t app0 = msg.app;
    app0.info = nullptr;
    app0.ninfo = 0;
    duva_info_t quals[2] = {msg.infos[0], msg.infos[1]};
    char *keys[] = {const_cast<char *>("k"), nullptr};
    duva_query_t q2 = {keys, quals, 2};
    duva_query_t q0 = {keys, nullptr, 0};
    struct Record {
        const char *what;
        duva_data_type_t type;
        const void *with_none; /* the count of infos is its last 8 bytes */
        const void *with_two;
    };
    std::vector<Record> records = {
        {"info array", DUVA_INFO_ARRAY, &none, &msg.array},
        {"application", DUVA_APP, &app0, &msg.app},
    };
    if (!is_v12()) {
        records.push_back({"query", DUVA_QUERY, &q0, &q2});
    }
    for (const Record &r : records) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> head = packed(r.with_none, r.type);
        std::vector<uint8_t> whole = packed(r.with_two, r.type);
        ASSERT_GT(head.size(), 8u);
        ASSERT_GT(whole.size(), head.size());
        const std::vector<uint8_t> infos(whole.begin() + (long) head.size(), whole.end());
        head.resize(head.size() - 8);
        for (uint64_t count :
             {uint64_t{2}, uint64_t{infos.size()}, uint64_t{1} << 20, uint64_t{0x7fffffff}}) {
            SCOPED_TRACE(count);
            std::vector<uint8_t> forged = head;
            for (int shift = 56; shift >= 0; shift -= 8) {
                forged.push_back((uint8_t) (count >> shift));
            }
            forged.insert(forged.end(), infos.begin(), infos.end());
            EXPECT_EQ(2 == count ? DUVA_SUCCESS : DUVA_ERR_UNPACK_FAILURE, unpack(forged, r.type));
        }
    }
}

/* Values holding arrays of infos holding values, nested far beyond any
 * genuine message: refused, without exhausting the stack. */
TEST_P(OldWireHostile, DeepNestingIsRefused)
{
    const bool fd = DUVA_BFROP_BUFFER_FULLY_DESC == btype();
    std::string text;
    if (is_v12()) {
        /* value -> info array -> info -> value -> ... */
        text = fd ? "00000009 00000001 00000015 00000009 00000009 00000016"
                  : "00000001 00000009 00000016";
        const char *level = fd ? "00000016 0000000f 0000000f 0000000000000001 00000002 6b00 "
                                 "00000009 00000009 00000016 "
                               : "0000000f 0000000000000001 00000002 6b00 00000009 00000016 ";
        for (int i = 0; i < 5000; i++) {
            text += level;
        }
    } else {
        /* value -> data array of infos -> info -> value -> ... */
        text = fd ? "0009 00000001 0015 0027 " : "00000001 0027 ";
        const char *level = fd ? "0027 0018 000f 000f 0000000000000001 0018 00000002 6b00 "
                                 "00000000 0009 0009 00000027 "
                               : "0018 000f 0000000000000001 00000002 6b00 00000000 0009 "
                                 "00000027 ";
        for (int i = 0; i < 5000; i++) {
            text += level;
        }
    }
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, unpack(hex(text), DUVA_VALUE));
}

/* Arbitrary bytes fed to every unpack entry: each answer is a success or one
 * of the unpack refusals (the helper checks that a refusal hands nothing out
 * and keeps no block), and every type refuses some of them; the shortest
 * runs cannot hold four elements of any type. */
TEST_P(OldWireHostile, GarbageIsRefusedCleanly)
{
    /* The older wire versions also answer a width tag that names no integer
     * with DUVA_ERR_NOT_FOUND and an absent text where one must be with
     * DUVA_ERROR. */
    const std::set<duva_status_t> refusals = {
        DUVA_ERR_UNPACK_FAILURE,
        DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER,
        DUVA_ERR_UNPACK_INADEQUATE_SPACE,
        DUVA_ERR_UNKNOWN_DATA_TYPE,
        DUVA_ERR_NOT_SUPPORTED,
        DUVA_ERR_TYPE_MISMATCH,
        DUVA_ERR_BAD_PARAM,
        DUVA_ERR_NOT_FOUND,
        DUVA_ERROR,
    };
    std::map<duva_data_type_t, int> refused;
    uint32_t state = 12345;
    for (int round = 0; round < 200; round++) {
        std::vector<uint8_t> bytes(1 + (state % 64));
        for (uint8_t &b : bytes) {
            state = state * 1103515245u + 12345u;
            b = (uint8_t) (state >> 16);
        }
        /* A small stored count keeps the scratch storage small. */
        bytes[0] = 0;
        for (duva_data_type_t t = 1; t <= DUVA_INFO_ARRAY; t++) {
            if (DUVA_BUFFER == t || DUVA_KVAL == t) {
                continue; /* objects: covered by the truncation test */
            }
            SCOPED_TRACE(t);
            const duva_status_t rc = unpack(bytes, t, 4);
            if (DUVA_SUCCESS != rc) {
                EXPECT_EQ(1u, refusals.count(rc)) << "status " << rc;
                ++refused[t];
            }
        }
    }
    for (duva_data_type_t t = 1; t <= DUVA_INFO_ARRAY; t++) {
        if (DUVA_BUFFER != t && DUVA_KVAL != t) {
            EXPECT_LT(0, refused[t]) << "type " << t << " took every garbage run";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, OldWireHostile,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Values(DUVA_BFROP_BUFFER_NON_DESC,
                                                              DUVA_BFROP_BUFFER_FULLY_DESC)),
                         [](const auto &info) {
                             return std::string(kModules[std::get<0>(info.param)].name) +
                                    (DUVA_BFROP_BUFFER_NON_DESC == std::get<1>(info.param) ? "_nd"
                                                                                           : "_fd");
                         });

} // namespace
