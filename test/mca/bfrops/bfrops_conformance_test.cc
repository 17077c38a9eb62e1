/*
 * Conformance of every wire-version module: each data type the module
 * knows packs, unpacks, copies and compares, in both buffer types.
 *
 * Round trips are judged by the bytes: a value unpacked (or copied) and
 * packed again must give exactly the bytes of the original, which checks
 * every field that travels without a comparator per type.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "bfrops_test_util.h"
#include "bfrops_test_samples.h"
#include "support/heap_count.h"

namespace
{

using duva_test::Buffer;
using duva_test::ModuleScope;
using duva_test::Sample;

using Param = std::tuple<std::string, duva_bfrop_buffer_type_t>;

class BfropsConformance : public ::testing::TestWithParam<Param>
{
  protected:
    BfropsConformance() : scope_(std::get<0>(GetParam())) {}
    duva_bfrops_module_t *mod() { return scope_.module(); }
    duva_bfrop_buffer_type_t buffer_type() { return std::get<1>(GetParam()); }

    /* The types every module knows, and those of this module. */
    std::vector<duva_data_type_t> known_types()
    {
        std::vector<duva_data_type_t> types;
        for (duva_data_type_t t = 1; t <= DUVA_DATA_TYPE_MAX; ++t) {
            if (scope_.knows(t)) {
                types.push_back(t);
            }
        }
        return types;
    }

    std::vector<uint8_t> pack(const void *src, int32_t n, duva_data_type_t t,
                              duva_status_t *rc_out = nullptr)
    {
        Buffer b(buffer_type());
        duva_status_t rc = mod()->pack(b.get(), src, n, t);
        if (nullptr != rc_out) {
            *rc_out = rc;
        } else {
            EXPECT_EQ(DUVA_SUCCESS, rc);
        }
        return b.bytes();
    }

    ModuleScope scope_;
};

/* Types whose packer needs a service that the library does not have yet,
 * and types an older version does not carry (packed as nothing and refused
 * on unpacking, or a sample it cannot express). */
bool needs_missing_service(const duva_test::ModuleScope &scope, duva_data_type_t t, void *src)
{
    Buffer b;
    duva_status_t rc = scope.module()->pack(b.get(), src, Sample::kCount, t);
    if (DUVA_ERR_NOT_SUPPORTED == rc || (scope.under_test().refuses_values && DUVA_ERROR == rc)) {
        return true;
    }
    if (DUVA_SUCCESS != rc || !scope.under_test().refuses_values) {
        return false;
    }
    std::vector<char> storage(Sample::kCount * duva_test::sample_element_size(t) + 64);
    int32_t n = Sample::kCount;
    rc = scope.module()->unpack(b.get(), storage.data(), &n, t);
    for (int32_t i = 0; DUVA_SUCCESS == rc && i < n; ++i) {
        duva_bfrops_base_destruct_element(storage.data() + i * duva_test::sample_element_size(t),
                                          t);
    }
    return DUVA_ERR_NOT_SUPPORTED == rc;
}

TEST_P(BfropsConformance, EveryTypeRoundTripsByteForByte)
{
    for (duva_data_type_t t : known_types()) {
        SCOPED_TRACE(std::string("type ") + duva_bfrops_base_type_name(t));
        Sample sample(t);
        if (needs_missing_service(scope_, t, sample.data())) {
            continue;
        }
        std::vector<uint8_t> wire = pack(sample.data(), Sample::kCount, t);
        ASSERT_FALSE(wire.empty());

        Buffer in(buffer_type());
        in.load(wire);
        std::vector<char> storage(Sample::kCount * sample.width());
        int32_t n = Sample::kCount;
        ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(in.get(), storage.data(), &n, t));
        EXPECT_EQ(Sample::kCount, n);
        EXPECT_EQ(in->unpack_ptr, in->pack_ptr) << "all bytes consumed";
        if (DUVA_POINTER != t) {
            EXPECT_EQ(wire, pack(storage.data(), n, t)) << "unpacked value packs the same";
        }

        /* Nothing is left behind once the elements are released. */
        for (int32_t i = 0; i < n; ++i) {
            duva_bfrops_base_destruct_element(storage.data() + i * sample.width(), t);
        }

        /* Unpacking and releasing keeps no block (counted in the plain build;
         * the sanitizer build's leak checker judges the same). */
        EXPECT_EQ(0, duva_test::heap_kept([&] {
                      Buffer again(buffer_type());
                      again.load(wire);
                      int32_t m = Sample::kCount;
                      ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(again.get(), storage.data(), &m, t));
                      for (int32_t i = 0; i < m; ++i) {
                          duva_bfrops_base_destruct_element(storage.data() + i * sample.width(), t);
                      }
                  }));

        /* The end of the data is -50 and leaves the count at 0. */
        n = 1;
        EXPECT_EQ(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER,
                  mod()->unpack(in.get(), storage.data(), &n, t));
        EXPECT_EQ(0, n);
    }
}

TEST_P(BfropsConformance, EveryTypeCopiesDeeply)
{
    for (duva_data_type_t t : known_types()) {
        SCOPED_TRACE(std::string("type ") + duva_bfrops_base_type_name(t));
        Sample sample(t);
        if (needs_missing_service(scope_, t, sample.data())) {
            continue;
        }
        /* Texts are copied from the text itself, the others from the record. */
        const void *src = (DUVA_STRING == t || DUVA_REGEX == t)
                              ? *static_cast<char **>(sample.at(0))
                              : sample.at(0);
        void *copy = nullptr;
        duva_status_t rc = mod()->copy(&copy, src, t);
        if (DUVA_ERR_UNKNOWN_DATA_TYPE == rc) {
            /* The codes the standard copy has no width for (data arrays
             * refuse some element types as well). */
            continue;
        }
        ASSERT_EQ(DUVA_SUCCESS, rc);
        ASSERT_NE(nullptr, copy);
        if (DUVA_STRING == t || DUVA_REGEX == t) {
            EXPECT_STREQ(static_cast<const char *>(src), static_cast<char *>(copy));
            EXPECT_NE(src, copy);
            free(copy);
            continue;
        }
        if (DUVA_POINTER != t) {
            EXPECT_EQ(pack(sample.at(0), 1, t), pack(copy, 1, t));
        }
        /* The copy owns its own storage: releasing the sample first must
         * not disturb it (ASan would see a use after free). */
        auto release = [t](void *c) {
            if (DUVA_BUFFER == t || DUVA_KVAL == t) {
                DUVA_RELEASE(c);
            } else {
                duva_bfrops_base_destruct_element(c, t);
                free(c);
            }
        };
        release(copy);
        /* Copying and releasing keeps no block. */
        EXPECT_EQ(0, duva_test::heap_kept([&] {
                      void *c = nullptr;
                      ASSERT_EQ(DUVA_SUCCESS, mod()->copy(&c, src, t));
                      release(c);
                  }));
    }
}

TEST_P(BfropsConformance, ValuesOfEveryHeldTypeTransferAndCompareEqual)
{
    for (duva_data_type_t t : known_types()) {
        if (DUVA_COMMAND == t || DUVA_INFO_DIRECTIVES == t || DUVA_DATA_TYPE == t ||
            DUVA_IOF_CHANNEL == t || DUVA_VALUE == t || DUVA_APP == t || DUVA_INFO == t ||
            DUVA_PDATA == t || DUVA_BUFFER == t || DUVA_KVAL == t || DUVA_QUERY == t ||
            DUVA_MODEX == t || DUVA_INFO_ARRAY == t || DUVA_REGEX == t || DUVA_PROC_CPUSET == t ||
            DUVA_TOPO == t) {
            continue; /* not held in values */
        }
        if (nullptr != scope_.under_test().holds_value && !scope_.under_test().holds_value(t)) {
            continue; /* not held in this version's values */
        }
        SCOPED_TRACE(std::string("type ") + duva_bfrops_base_type_name(t));
        Sample sample(t);
        const void *data = (DUVA_STRING == t) ? *static_cast<char **>(sample.at(0)) : sample.at(0);
        duva_value_t v;
        mod()->value_load(&v, data, t);
        ASSERT_EQ(t, v.type);

        duva_value_t w;
        ASSERT_EQ(DUVA_SUCCESS, mod()->value_xfer(&w, &v));
        /* A value packs the same after a transfer and after a round trip. */
        std::vector<uint8_t> wire = pack(&v, 1, DUVA_VALUE);
        EXPECT_EQ(wire, pack(&w, 1, DUVA_VALUE));
        Buffer in(buffer_type());
        in.load(wire);
        duva_value_t u;
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(in.get(), &u, &n, DUVA_VALUE));
        EXPECT_EQ(wire, pack(&u, 1, DUVA_VALUE));
        duva_value_destruct(&u);
        duva_value_destruct(&w);
        duva_value_destruct(&v);
        EXPECT_EQ(DUVA_UNDEF, v.type);
    }
}

TEST_P(BfropsConformance, PackTagsOnlyFullyDescribedBuffers)
{
    int32_t one = 1;
    std::vector<uint8_t> wire = pack(&one, 1, DUVA_INT32);
    // Count and value, in the module's own integer form, plus two tags (of
    // the count and of the run) only in a fully described buffer.
    Buffer plain(DUVA_BFROP_BUFFER_NON_DESC);
    ASSERT_EQ(DUVA_SUCCESS, mod()->pack(plain.get(), &one, 1, DUVA_INT32));
    Buffer tag(buffer_type());
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrop_store_data_type(scope_.types(), tag.get(), DUVA_INT32));
    size_t tag_width =
        0 != scope_.under_test().tag_width ? scope_.under_test().tag_width : tag.bytes().size();
    size_t tags = DUVA_BFROP_BUFFER_FULLY_DESC == buffer_type() ? 2 * tag_width : 0;
    EXPECT_EQ(plain.bytes().size() + tags, wire.size());
    if (std::get<0>(GetParam()) == "v3" || std::get<0>(GetParam()) == "v21") {
        EXPECT_EQ(DUVA_BFROP_BUFFER_FULLY_DESC == buffer_type() ? 12u : 8u, wire.size());
    }
}

TEST_P(BfropsConformance, ShortStorageFillsWhatFitsAndLeavesTheRest)
{
    uint16_t vals[3] = {1, 2, 3};
    Buffer b(buffer_type());
    ASSERT_EQ(DUVA_SUCCESS, mod()->pack(b.get(), vals, 3, DUVA_UINT16));
    uint16_t out[2] = {0, 0};
    int32_t n = 2;
    EXPECT_EQ(DUVA_ERR_UNPACK_INADEQUATE_SPACE, mod()->unpack(b.get(), out, &n, DUVA_UINT16));
    EXPECT_EQ(2, n);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(2, out[1]);

    n = 0;
    char *before = b->unpack_ptr;
    EXPECT_EQ(DUVA_ERR_UNPACK_INADEQUATE_SPACE, mod()->unpack(b.get(), out, &n, DUVA_UINT16));
    EXPECT_EQ(before, b->unpack_ptr);

    // The third value is still unread: the type's own reader takes it and
    // then nothing is left.
    duva_bfrop_type_info_t *info = duva_bfrops_base_lookup(scope_.types(), DUVA_UINT16);
    ASSERT_NE(nullptr, info);
    uint16_t third = 0;
    int32_t one = 1;
    EXPECT_EQ(DUVA_SUCCESS,
              info->odti_unpack_fn(scope_.types(), b.get(), &third, &one, DUVA_UINT16));
    EXPECT_EQ(3, third);
    EXPECT_EQ(b->pack_ptr, b->unpack_ptr) << "third value unread";
}

TEST_P(BfropsConformance, TypeMismatchIsCaughtOnlyWithTags)
{
    int32_t v = 5;
    Buffer b(buffer_type());
    ASSERT_EQ(DUVA_SUCCESS, mod()->pack(b.get(), &v, 1, DUVA_INT32));
    uint32_t out = 0;
    int32_t n = 1;
    duva_status_t rc = mod()->unpack(b.get(), &out, &n, DUVA_UINT32);
    if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer_type()) {
        EXPECT_EQ(DUVA_ERR_PACK_MISMATCH, rc);
        EXPECT_EQ(0, n);
    } else {
        EXPECT_EQ(DUVA_SUCCESS, rc);
        // The bytes are read as the other type: "v41" and "v4" write a
        // signed 5 in its zigzag form, which reads as 10 unsigned.
        const std::string &name = std::get<0>(GetParam());
        EXPECT_EQ(name == "v41" || name == "v4" ? 10u : 5u, out);
    }
}

TEST_P(BfropsConformance, UnknownTypesAreRefusedBySlotsThatTakeAType)
{
    for (duva_data_type_t t : {duva_data_type_t{0}, duva_data_type_t{70}, duva_data_type_t{999}}) {
        SCOPED_TRACE(t);
        Buffer b(buffer_type());
        int32_t v = 0;
        EXPECT_EQ(scope_.under_test().unknown_pack_status, mod()->pack(b.get(), &v, 1, t));
        void *copy = nullptr;
        EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, mod()->copy(&copy, &v, t));
        EXPECT_EQ(nullptr, mod()->data_type_string(t));
    }
    EXPECT_STREQ("DUVA_BOOL", mod()->data_type_string(DUVA_BOOL));
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); std::string::npos != at; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A pack the version refuses, of a type it cannot carry or of a value of
// such a type, is reported in every version alike: one error line, by the
// entry, naming the status answered, and for a value the line that names
// its type. A refused value answers the same status in every version; a
// type without a writer that of the version's kind (the older versions
// have their own).
TEST_P(BfropsConformance, ARefusedPackIsReportedOnceInEveryVersion)
{
    duva_data_type_t lacking = 1;
    while (lacking <= DUVA_DATA_TYPE_MAX && scope_.knows(lacking)) {
        ++lacking;
    }
    ASSERT_LE(lacking, DUVA_DATA_TYPE_MAX) << "every version lacks some type";
    constexpr duva_data_type_t kNoVersionHas = 999;
    duva_value_t value = {};
    value.type = kNoVersionHas;
    int32_t number = 0;
    const struct {
        const char *name;
        const void *src;
        duva_data_type_t type;
        duva_status_t status;
        const char *also; // a further line that names what was refused
    } cases[] = {
        {"a type the version lacks", &number, lacking, scope_.under_test().unknown_pack_status,
         nullptr},
        {"a type no version has", &number, kNoVersionHas, scope_.under_test().unknown_pack_status,
         nullptr},
        {"a value of a type no version has", &value, DUVA_VALUE, DUVA_ERROR, "PACK-DUVA-VALUE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer b(buffer_type());
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.status, mod()->pack(b.get(), c.src, 1, c.type));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(1u, count_of(err, "DUVA ERROR: ")) << err;
        EXPECT_EQ(1u, count_of(err, std::string("DUVA ERROR: ") + DUVa_Error_string(c.status)))
            << err;
        if (nullptr != c.also) {
            EXPECT_EQ(1u, count_of(err, c.also)) << err;
            EXPECT_EQ(1u, count_of(err, "UNSUPPORTED TYPE " + std::to_string(kNoVersionHas)))
                << err;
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

INSTANTIATE_TEST_SUITE_P(Modules, BfropsConformance, ::testing::ValuesIn(all_params()), param_name);

} // namespace
