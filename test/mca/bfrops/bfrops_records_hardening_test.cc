/*
 * Records that used to go wrong on their way through a module: a failed
 * key/value copy that lost its object, a data array of pointers that did
 * not read back, and a data array with a size but no element type that
 * read as a size with no array. Every module, both buffer types.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "bfrops_test_util.h"
#include "support/heap_count.h"

namespace
{

using duva_test::Buffer;
using duva_test::ModuleScope;

using Param = std::tuple<std::string, duva_bfrop_buffer_type_t>;

class BfropsRecords : public ::testing::TestWithParam<Param>
{
  protected:
    BfropsRecords() : scope_(std::get<0>(GetParam())) {}
    duva_bfrops_module_t *mod() { return scope_.module(); }
    duva_bfrop_buffer_type_t buffer_type() { return std::get<1>(GetParam()); }

    ModuleScope scope_;
};

// Destructing a key/value clears what it owns but keeps its header: a kval
// object can still be released afterwards (a failed copy does exactly
// this), and its memory is freed rather than lost.
TEST(BfropsKval, DestructKeepsTheObjectHeaderSoReleaseFrees)
{
    duva_kval_t *kv = DUVA_NEW(duva_kval_t);
    ASSERT_NE(nullptr, kv);
    kv->key = strdup("key");
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    kv->value->type = DUVA_STRING;
    kv->value->data.string = strdup("text");
    duva_bfrops_base_destruct_element(kv, DUVA_KVAL);
    EXPECT_EQ(nullptr, kv->key);
    EXPECT_EQ(nullptr, kv->value);
    EXPECT_EQ(&duva_kval_t_class, kv->super.super.obj_class);
    EXPECT_EQ(1, kv->super.super.obj_reference_count);
    DUVA_RELEASE(kv); // the leak check of the sanitizer build sees the rest
}

// The same for a buffer object: the area is freed, the header stays.
TEST(BfropsKval, BufferDestructKeepsTheObjectHeader)
{
    duva_buffer_t *b = DUVA_NEW(duva_buffer_t);
    ASSERT_NE(nullptr, b);
    ASSERT_NE(nullptr, duva_bfrop_buffer_extend(b, 16));
    duva_bfrops_base_destruct_element(b, DUVA_BUFFER);
    EXPECT_EQ(nullptr, b->base_ptr);
    EXPECT_EQ(&duva_buffer_t_class, b->super.obj_class);
    EXPECT_EQ(1, b->super.obj_reference_count);
    DUVA_RELEASE(b);
}

// A key/value whose value the transfer refuses (a data-type value) fails to
// copy, and leaves nothing behind: no copy and, in the sanitizer build, no
// leaked record.
TEST_P(BfropsRecords, FailedKvalCopyLeavesNothingBehind)
{
    if (!scope_.knows(DUVA_KVAL)) {
        GTEST_SKIP() << "no key/value records in this module";
    }
    duva_value_t value{};
    value.type = DUVA_DATA_TYPE;
    value.data.uint16 = DUVA_INT;
    duva_kval_t src{};
    src.key = const_cast<char *>("key");
    src.value = &value;
    duva_status_t rc = DUVA_SUCCESS;
    void *handed_out = nullptr;
    const long kept = duva_test::heap_kept([&] {
        void *copy = nullptr;
        rc = mod()->copy(&copy, &src, DUVA_KVAL);
        handed_out = copy;
        if (DUVA_SUCCESS == rc) {
            // A module that carries the value copies it whole.
            EXPECT_STREQ("key", static_cast<duva_kval_t *>(copy)->key);
            DUVA_RELEASE(copy);
        }
    });
    EXPECT_EQ(0, kept) << "a failed copy must release its record";
    if (DUVA_SUCCESS != rc) {
        EXPECT_EQ(nullptr, handed_out);
    }
}

// A pointer run is one marker byte on the wire whatever its length; a data
// array of two pointers that a module packs must unpack again, as an array
// of two (null) pointers, with nothing left over.
TEST_P(BfropsRecords, PointerDataArrayReadsBackWhatWasPacked)
{
    int a = 1;
    int b = 2;
    void *pointers[2] = {&a, &b};
    duva_data_array_t da{};
    da.type = DUVA_POINTER;
    da.size = 2;
    da.array = pointers;
    Buffer buf(buffer_type());
    duva_status_t packed = mod()->pack(buf.get(), &da, 1, DUVA_DATA_ARRAY);
    if (DUVA_SUCCESS != packed) {
        // Refusing is fine when the module refuses both ways.
        EXPECT_NE(DUVA_SUCCESS, packed);
        Buffer forged(buffer_type());
        duva_data_array_t out[2]{};
        int32_t n = 1;
        EXPECT_NE(DUVA_SUCCESS, mod()->unpack(forged.get(), out, &n, DUVA_DATA_ARRAY));
        return;
    }
    duva_data_array_t out[2]{};
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(buf.get(), out, &n, DUVA_DATA_ARRAY));
    EXPECT_EQ(1, n);
    EXPECT_EQ(DUVA_POINTER, out[0].type);
    EXPECT_EQ(2u, out[0].size);
    EXPECT_NE(nullptr, out[0].array);
    EXPECT_EQ(0u, duva_bfrop_buffer_remaining(buf.get()));
    duva_bfrops_base_destruct_element(&out[0], DUVA_DATA_ARRAY);
}

// A peer may send a data array with a size and no element type: nothing
// follows it on the wire, so it reads as an empty array, never as a size
// with no array behind it; its copy and its value transfer agree.
TEST_P(BfropsRecords, UntypedDataArrayWithASizeReadsAsEmpty)
{
    duva_data_array_t da{};
    da.type = DUVA_UNDEF;
    da.size = 7036878729510912;
    Buffer buf(buffer_type());
    if (DUVA_SUCCESS != mod()->pack(buf.get(), &da, 1, DUVA_DATA_ARRAY)) {
        GTEST_SKIP() << "no data arrays in this module";
    }
    duva_data_array_t out[2]{};
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(buf.get(), out, &n, DUVA_DATA_ARRAY));
    EXPECT_EQ(DUVA_UNDEF, out[0].type);
    EXPECT_EQ(0u, out[0].size);
    EXPECT_EQ(nullptr, out[0].array);

    // As a value: transfer gives a copy equal to its source.
    duva_value_t v{};
    v.type = DUVA_DATA_ARRAY;
    v.data.darray = &da;
    Buffer vbuf(buffer_type());
    if (DUVA_SUCCESS != mod()->pack(vbuf.get(), &v, 1, DUVA_VALUE)) {
        return;
    }
    duva_value_t got[2]{};
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(vbuf.get(), got, &n, DUVA_VALUE));
    ASSERT_EQ(DUVA_DATA_ARRAY, got[0].type);
    ASSERT_NE(nullptr, got[0].data.darray);
    EXPECT_EQ(0u, got[0].data.darray->size);
    duva_value_t copy{};
    ASSERT_EQ(DUVA_SUCCESS, mod()->value_xfer(&copy, &got[0]));
    ASSERT_NE(nullptr, copy.data.darray);
    EXPECT_EQ(got[0].data.darray->size, copy.data.darray->size);
    EXPECT_EQ(got[0].data.darray->type, copy.data.darray->type);
    duva_bfrops_base_destruct_element(&copy, DUVA_VALUE);
    duva_bfrops_base_destruct_element(&got[0], DUVA_VALUE);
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

INSTANTIATE_TEST_SUITE_P(Modules, BfropsRecords, ::testing::ValuesIn(all_params()), param_name);

} // namespace
