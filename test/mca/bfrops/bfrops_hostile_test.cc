/*
 * Bytes a peer should never send: every unpack must answer with a status,
 * allocate nothing on the strength of a count the bytes cannot back, read
 * nothing outside the buffer, and leave nothing half-built behind (the
 * sanitizer build checks the last three).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bfrops_test_util.h"
#include "bfrops_test_samples.h"
#include "support/heap_count.h"

namespace
{

using namespace duva_test::wire;
using duva_test::Buffer;
using duva_test::ModuleScope;
using duva_test::Sample;

using Param = std::tuple<std::string, duva_bfrop_buffer_type_t>;

class BfropsHostile : public ::testing::TestWithParam<Param>
{
  protected:
    BfropsHostile() : scope_(std::get<0>(GetParam())) {}
    duva_bfrops_module_t *mod() { return scope_.module(); }
    duva_bfrop_buffer_type_t bt() { return std::get<1>(GetParam()); }

    /* Unpacks one item of the type from the bytes into ample storage and
     * releases it; a second run must keep no heap block (counted in the plain
     * build, judged by the leak checker in the sanitizer build). */
    duva_status_t unpack(const Bytes &bytes, duva_data_type_t type, int32_t *n_out = nullptr)
    {
        duva_status_t rc = unpack_once(bytes, type, n_out);
        const long before = duva_test::heap_blocks();
        EXPECT_EQ(rc, unpack_once(bytes, type, nullptr));
        EXPECT_EQ(before, duva_test::heap_blocks()) << "blocks kept by a failed or released unpack";
        return rc;
    }

    duva_status_t unpack_once(const Bytes &bytes, duva_data_type_t type, int32_t *n_out)
    {
        Buffer b(bt());
        b.load(bytes);
        std::vector<char> storage(4 * 1024, 0);
        int32_t n = 1;
        duva_status_t rc = mod()->unpack(b.get(), storage.data(), &n, type);
        if (nullptr != n_out) {
            *n_out = n;
        }
        if (DUVA_SUCCESS == rc) {
            duva_bfrops_base_destruct_element(storage.data(), type);
        }
        return rc;
    }

    ModuleScope scope_;
};

/* The forged bytes below are written in the fixed-width encoding. */
class BfropsHostileFixedWidth : public BfropsHostile
{
};

/* A value holding a data array of one value, nested depth times. */
Bytes nested_values(int depth)
{
    Bytes inner = tag(DUVA_UNDEF);
    for (int i = 0; i < depth; ++i) {
        inner = cat({tag(DUVA_DATA_ARRAY), tag(DUVA_VALUE), tag(DUVA_UINT64), be64(1), inner});
    }
    return inner;
}

TEST_P(BfropsHostileFixedWidth, ForgedCountsAndTextsGiveTheirStatus)
{
    const Bytes huge64 = be64(UINT64_MAX);
    const Bytes size_tag = tag(DUVA_UINT64);
    struct Case {
        const char *what;
        duva_data_type_t type;
        Bytes body;
        duva_status_t rc;
    };
    const Case cases[] = {
        {"text without its NUL", DUVA_STRING, cat({be32(3), {'a', 'b', 'c'}}),
         DUVA_ERR_UNPACK_FAILURE},
        {"text of negative length", DUVA_STRING, be32(0xFFFFFFFF), DUVA_ERR_UNPACK_FAILURE},
        {"text longer than the buffer", DUVA_STRING, cat({be32(0x7FFFFFFF), {'a', 0}}),
         DUVA_ERR_UNPACK_FAILURE},
        {"byte object of 2^64-1 bytes", DUVA_BYTE_OBJECT, cat({size_tag, huge64}),
         DUVA_ERR_UNPACK_FAILURE},
        {"byte object longer than the buffer", DUVA_BYTE_OBJECT,
         cat({size_tag, be64(100), {1, 2, 3}}), DUVA_ERR_UNPACK_FAILURE},
        {"byte object cut short", DUVA_BYTE_OBJECT, cat({size_tag, be64(3), {1, 2}}),
         DUVA_ERR_UNPACK_FAILURE},
        {"data array of 2^40 ints", DUVA_DATA_ARRAY,
         cat({tag(DUVA_INT32), size_tag, be64(1ull << 40), be32(1)}), DUVA_ERR_UNPACK_FAILURE},
        {"data array of 2^64-1 infos", DUVA_DATA_ARRAY, cat({tag(DUVA_INFO), size_tag, huge64}),
         DUVA_ERR_UNPACK_FAILURE},
        {"query with -1 keys", DUVA_QUERY, be32(0xFFFFFFFF), DUVA_ERR_UNPACK_FAILURE},
        {"query with 2^28 keys", DUVA_QUERY, cat({be32(1u << 28), text("k")}),
         DUVA_ERR_UNPACK_FAILURE},
        {"query whose first of two keys is absent", DUVA_QUERY, cat({be32(2), be32(0), text("q2")}),
         DUVA_ERROR},
        {"query with 2^64-1 qualifiers", DUVA_QUERY, cat({be32(0), size_tag, huge64}),
         DUVA_ERR_UNPACK_FAILURE},
        {"application with 2^31-1 arguments", DUVA_APP,
         cat({text("c"), tag(DUVA_INT32), be32(0x7FFFFFFF), text("a")}), DUVA_ERR_UNPACK_FAILURE},
        {"application with -1 arguments", DUVA_APP,
         cat({text("c"), tag(DUVA_INT32), be32(0xFFFFFFFF)}), DUVA_ERR_UNPACK_FAILURE},
        {"application with -5 environment entries", DUVA_APP,
         cat({text("c"), tag(DUVA_INT32), be32(0), be32(0xFFFFFFFB)}), DUVA_ERR_UNPACK_FAILURE},
        {"application with an absent argument", DUVA_APP,
         cat({text("c"), tag(DUVA_INT32), be32(1), be32(0)}), DUVA_ERROR},
        {"application with 2^64-1 infos", DUVA_APP,
         cat({text("c"), tag(DUVA_INT32), be32(0), be32(0), be32(0), tag(DUVA_INT32), be32(1),
              size_tag, huge64}),
         DUVA_ERR_UNPACK_FAILURE},
        {"info with an absent key", DUVA_INFO, be32(0), DUVA_ERROR},
        {"process with an absent namespace", DUVA_PROC, cat({be32(0), be32(1)}), DUVA_ERROR},
        {"value claiming to hold an application", DUVA_VALUE,
         cat({tag(DUVA_APP), text("c"), tag(DUVA_INT32), be32(0)}), DUVA_ERR_UNKNOWN_DATA_TYPE},
        {"value claiming to hold an info", DUVA_VALUE, cat({tag(DUVA_INFO), text("k")}),
         DUVA_ERR_UNKNOWN_DATA_TYPE},
        {"value claiming to hold a value", DUVA_VALUE, cat({tag(DUVA_VALUE), tag(DUVA_VALUE)}),
         DUVA_ERR_UNKNOWN_DATA_TYPE},
        {"value of type 999", DUVA_VALUE, cat({tag(999), be32(1)}), DUVA_ERR_UNKNOWN_DATA_TYPE},
        {"modex of 2^62 bytes", DUVA_MODEX, cat({size_tag, be64(1ull << 62), {1}}),
         DUVA_ERR_UNPACK_FAILURE},
        {"info array of 2^64-1 infos", DUVA_INFO_ARRAY, cat({size_tag, huge64}),
         DUVA_ERR_UNPACK_FAILURE},
        /* Counts below 2^31 that the bytes left cannot back. */
        {"info array of 2^20 infos", DUVA_INFO_ARRAY, cat({size_tag, be64(1u << 20), text("k")}),
         DUVA_ERR_UNPACK_FAILURE},
        {"info array of 2^31-1 infos", DUVA_INFO_ARRAY,
         cat({size_tag, be64(0x7FFFFFFF), text("k")}), DUVA_ERR_UNPACK_FAILURE},
        {"data array of 2^20 infos", DUVA_DATA_ARRAY,
         cat({tag(DUVA_INFO), size_tag, be64(1u << 20), text("k")}), DUVA_ERR_UNPACK_FAILURE},
        {"query with 2^31-1 qualifiers", DUVA_QUERY,
         cat({be32(0), size_tag, be64(0x7FFFFFFF), text("k")}), DUVA_ERR_UNPACK_FAILURE},
        {"application with 2^20 infos", DUVA_APP,
         cat({text("c"), tag(DUVA_INT32), be32(0), be32(0), be32(0), tag(DUVA_INT32), be32(1),
              size_tag, be64(1u << 20), text("k")}),
         DUVA_ERR_UNPACK_FAILURE},
        {"key/value with a cut value", DUVA_KVAL, cat({text("k"), tag(DUVA_UINT32), {0, 0}}),
         DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER},
        {"buffer of 2^64-1 bytes", DUVA_BUFFER, cat({{1}, size_tag, huge64}),
         DUVA_ERR_UNPACK_FAILURE},
        {"size with width code 3", DUVA_SIZE, cat({tag(3), be64(1)}), DUVA_ERR_NOT_FOUND},
        {"published data without a key", DUVA_PDATA, cat({text("ns"), be32(1), be32(0)}),
         DUVA_ERROR},
        {"data array nested 200 deep", DUVA_VALUE, nested_values(200), DUVA_ERR_UNPACK_FAILURE},
        /* What was read before the failure is released. */
        {"info array whose second info has no key", DUVA_INFO_ARRAY,
         cat({size_tag, be64(2), text("ok"), be32(0), tag(DUVA_STRING), text("v"), be32(0)}),
         DUVA_ERROR},
        {"application whose second info has no key", DUVA_APP,
         cat({text("c"), tag(DUVA_INT32), be32(1), text("a"), be32(0), be32(0), tag(DUVA_INT32),
              be32(1), size_tag, be64(2), text("ok"), be32(0), tag(DUVA_STRING), text("v"),
              be32(0)}),
         DUVA_ERROR},
        {"query whose second qualifier has no key", DUVA_QUERY,
         cat({be32(1), text("k"), size_tag, be64(2), text("ok"), be32(0), tag(DUVA_STRING),
              text("v"), be32(0)}),
         DUVA_ERROR},
        {"second of two infos broken", DUVA_DATA_ARRAY,
         cat({tag(DUVA_INFO), size_tag, be64(2), text("ok"), be32(0), tag(DUVA_STRING),
              text("kept?"), be32(0)}),
         DUVA_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t n = -7;
        EXPECT_EQ(c.rc, unpack(item(bt(), 1, c.type, c.body), c.type, &n));
        EXPECT_EQ(0, n);
    }
}

TEST_P(BfropsHostileFixedWidth, NestingWithinTheLimitIsRead)
{
    EXPECT_EQ(DUVA_SUCCESS, unpack(item(bt(), 1, DUVA_VALUE, nested_values(20)), DUVA_VALUE));
}

TEST_P(BfropsHostileFixedWidth, NegativeDeclaredCountIsRefused)
{
    Bytes bytes = (DUVA_BFROP_BUFFER_FULLY_DESC == bt())
                      ? cat({tag(DUVA_INT32), be32(0xFFFFFFFF), tag(DUVA_INT32)})
                      : be32(0xFFFFFFFF);
    int32_t n = -1;
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, unpack(bytes, DUVA_INT32, &n));
    EXPECT_EQ(0, n);
}

TEST_P(BfropsHostile, TruncationAtEveryOffsetEndsCleanly)
{
    /* One message holding a run of every type the module knows. */
    Buffer full(bt());
    std::vector<duva_data_type_t> types;
    for (duva_data_type_t t = 1; t <= DUVA_DATA_TYPE_MAX; ++t) {
        /* A reference carries no data, and the older versions read it each
         * in their own way. */
        if (!scope_.knows(t) || DUVA_POINTER == t) {
            continue;
        }
        /* A topology's XML is parsed by hwloc at every cut length, which
         * makes this walk quadratic in a text of several kilobytes; cut
         * topologies are covered by the topology tests and the fuzz replay. */
        if (DUVA_TOPO == t) {
            continue;
        }
        Sample s(t);
        /* A failed pack leaves its count behind, so try it aside first;
         * only types that come back whole join the message. */
        Buffer scratch(bt());
        if (DUVA_SUCCESS != mod()->pack(scratch.get(), s.data(), Sample::kCount, t)) {
            continue;
        }
        std::vector<char> storage(Sample::kCount * duva_test::sample_element_size(t) + 64, 0);
        int32_t n = Sample::kCount;
        if (DUVA_SUCCESS != mod()->unpack(scratch.get(), storage.data(), &n, t)) {
            continue;
        }
        for (int32_t i = 0; i < n; ++i) {
            duva_bfrops_base_destruct_element(
                storage.data() + i * duva_test::sample_element_size(t), t);
        }
        ASSERT_EQ(DUVA_SUCCESS, mod()->pack(full.get(), s.data(), Sample::kCount, t));
        types.push_back(t);
    }
    const Bytes message = full.bytes();
    ASSERT_GT(message.size(), 500u);

    for (size_t len = 0; len <= message.size(); ++len) {
        Buffer b(bt());
        b.load(Bytes(message.begin(), message.begin() + static_cast<long>(len)));
        size_t items = 0;
        duva_status_t rc = DUVA_SUCCESS;
        for (duva_data_type_t t : types) {
            std::vector<char> storage(Sample::kCount * duva_test::sample_element_size(t) + 64, 0);
            int32_t n = Sample::kCount;
            rc = mod()->unpack(b.get(), storage.data(), &n, t);
            if (DUVA_SUCCESS != rc) {
                EXPECT_EQ(0, n);
                break;
            }
            for (int32_t i = 0; i < n; ++i) {
                duva_bfrops_base_destruct_element(
                    storage.data() + i * duva_test::sample_element_size(t), t);
            }
            ++items;
        }
        if (len == message.size()) {
            EXPECT_EQ(DUVA_SUCCESS, rc);
            EXPECT_EQ(types.size(), items);
        } else {
            SCOPED_TRACE("cut after " + std::to_string(len) + " bytes");
            EXPECT_NE(DUVA_SUCCESS, rc);
            /* The versions that share the base unpackers end with the end of
             * the data, a count the rest cannot hold, or (with squashed
             * integers) a run cut between two of its integers; a regular
             * expression cut short ends the same way. The older versions
             * read with unpackers of their own. */
            const std::string name = std::get<0>(GetParam());
            if ("v12" != name && "v20" != name) {
                EXPECT_TRUE(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER == rc ||
                            DUVA_ERR_UNPACK_FAILURE == rc || DUVA_ERR_FATAL == rc)
                    << "status " << rc << " at item " << items << " type "
                    << (items < types.size() ? types[items] : 0);
            }
        }
    }
}

std::vector<Param> all_params()
{
    std::vector<Param> params;
    for (const auto &m : duva_test::bfrops_modules()) {
        params.emplace_back(m.name, DUVA_BFROP_BUFFER_NON_DESC);
        params.emplace_back(m.name, DUVA_BFROP_BUFFER_FULLY_DESC);
    }
    return params;
}

std::string param_name(const ::testing::TestParamInfo<Param> &info)
{
    return std::get<0>(info.param) + (DUVA_BFROP_BUFFER_FULLY_DESC == std::get<1>(info.param)
                                          ? "_fully_described"
                                          : "_non_described");
}

INSTANTIATE_TEST_SUITE_P(Modules, BfropsHostile, ::testing::ValuesIn(all_params()), param_name);
INSTANTIATE_TEST_SUITE_P(FixedWidth, BfropsHostileFixedWidth,
                         ::testing::Combine(::testing::Values("v3", "v21"),
                                            ::testing::Values(DUVA_BFROP_BUFFER_NON_DESC,
                                                              DUVA_BFROP_BUFFER_FULLY_DESC)),
                         param_name);

} // namespace
