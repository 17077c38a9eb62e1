/*
 * Every allocation of the encoding in turn fails, across the sample of
 * every data type of every wire-version module: pack, unpack and copy each
 * report the failure, hand out nothing half-filled (an unpack leaves the
 * count at 0, a copy no destination), and leave nothing behind (the
 * AddressSanitizer build checks the leaks).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bfrops_test_util.h"
#include "bfrops_test_samples.h"
#include "util/alloc_seam.h"

namespace
{

using duva_test::Buffer;
using duva_test::ModuleScope;
using duva_test::Sample;

/* Arms the seam for the n-th allocation and runs op; true when that
 * allocation was reached (op made at least n allocations). */
template <class Op> bool run_failing_nth(long n, Op op)
{
    duva_alloc_seam_fail_nth(n);
    op();
    // Drain what is left of the countdown: an allocation failing now means
    // op did not reach the n-th one.
    bool reached = true;
    for (long i = 0; i < n; ++i) {
        void *p = duva_malloc(1);
        if (nullptr == p) {
            reached = false;
            break;
        }
        free(p);
    }
    duva_alloc_seam_fail_nth(0);
    return reached;
}

bool is_failure(duva_status_t rc)
{
    return DUVA_SUCCESS != rc;
}

/* Releases a copy as its type asks. */
void release_copy(void *copy, duva_data_type_t t)
{
    if (DUVA_BUFFER == t || DUVA_KVAL == t) {
        DUVA_RELEASE(copy);
        return;
    }
    if (DUVA_STRING != t && DUVA_REGEX != t) {
        duva_bfrops_base_destruct_element(copy, t);
    }
    free(copy);
}

/* The failures a memory shortage may surface as: the memory codes, or the
 * module's own pack or unpack failure code where it reports only that. */
bool is_memory_failure(duva_status_t rc)
{
    return DUVA_ERR_OUT_OF_RESOURCE == rc || DUVA_ERR_NOMEM == rc || DUVA_ERR_PACK_FAILURE == rc ||
           DUVA_ERR_UNPACK_FAILURE == rc || DUVA_ERROR == rc;
}

constexpr long kMaxAllocations = 400;

class BfropsAllocSweep : public ::testing::TestWithParam<std::string>
{
  protected:
    BfropsAllocSweep() : scope_(GetParam()) {}
    duva_bfrops_module_t *mod() { return scope_.module(); }
    ModuleScope scope_;
};

TEST_P(BfropsAllocSweep, EveryAllocationOfPackUnpackAndCopyFailsCleanly)
{
    long failed_ops = 0; // operations that met a failed allocation
    for (duva_data_type_t t = 1; t <= DUVA_DATA_TYPE_MAX; ++t) {
        if (!scope_.knows(t)) {
            continue;
        }
        SCOPED_TRACE(std::string("type ") + duva_bfrops_base_type_name(t));
        Sample sample(t);
        Buffer packed;
        if (DUVA_SUCCESS != mod()->pack(packed.get(), sample.data(), Sample::kCount, t)) {
            continue; // a type this module or library cannot carry yet
        }
        const std::vector<uint8_t> wire = packed.bytes();

        for (long n = 1; n <= kMaxAllocations; ++n) {
            SCOPED_TRACE("pack, allocation " + std::to_string(n));
            Buffer b;
            duva_status_t rc = DUVA_SUCCESS;
            bool reached = run_failing_nth(
                n, [&] { rc = mod()->pack(b.get(), sample.data(), Sample::kCount, t); });
            if (!reached) {
                EXPECT_EQ(DUVA_SUCCESS, rc);
                EXPECT_EQ(wire, b.bytes());
                break;
            }
            failed_ops += is_failure(rc) ? 1 : 0;
            EXPECT_TRUE(is_failure(rc) || wire == b.bytes()) << rc;
        }

        std::vector<char> storage(Sample::kCount * sample.width());
        bool readable = true;
        {
            // Packed as nothing and refused on reading by an older version.
            Buffer in;
            in.load(wire);
            int32_t count = Sample::kCount;
            readable = DUVA_SUCCESS == mod()->unpack(in.get(), storage.data(), &count, t);
            for (int32_t i = 0; readable && i < count; ++i) {
                duva_bfrops_base_destruct_element(storage.data() + i * sample.width(), t);
            }
        }
        for (long n = 1; readable && n <= kMaxAllocations; ++n) {
            SCOPED_TRACE("unpack, allocation " + std::to_string(n));
            Buffer in;
            in.load(wire);
            int32_t count = Sample::kCount;
            duva_status_t rc = DUVA_SUCCESS;
            bool reached = run_failing_nth(
                n, [&] { rc = mod()->unpack(in.get(), storage.data(), &count, t); });
            if (DUVA_SUCCESS == rc) {
                EXPECT_EQ(Sample::kCount, count);
                for (int32_t i = 0; i < count; ++i) {
                    duva_bfrops_base_destruct_element(storage.data() + i * sample.width(), t);
                }
            } else {
                EXPECT_TRUE(is_memory_failure(rc)) << rc;
                EXPECT_EQ(0, count) << "a failed unpack hands out no elements";
                ++failed_ops;
            }
            if (!reached) {
                EXPECT_EQ(DUVA_SUCCESS, rc);
                break;
            }
        }

        /* Texts are copied from the text itself, the others from the record. */
        const void *src = (DUVA_STRING == t || DUVA_REGEX == t)
                              ? *static_cast<char **>(sample.at(0))
                              : sample.at(0);
        for (long n = 1; n <= kMaxAllocations; ++n) {
            SCOPED_TRACE("copy, allocation " + std::to_string(n));
            void *dest = nullptr;
            duva_status_t rc = DUVA_SUCCESS;
            bool reached = run_failing_nth(n, [&] { rc = mod()->copy(&dest, src, t); });
            if (DUVA_SUCCESS == rc) {
                ASSERT_NE(nullptr, dest);
                release_copy(dest, t);
            } else {
                EXPECT_TRUE(is_memory_failure(rc) || DUVA_ERR_NOT_SUPPORTED == rc ||
                            DUVA_ERR_UNKNOWN_DATA_TYPE == rc)
                    << rc;
                EXPECT_EQ(nullptr, dest) << "a failed copy hands out nothing";
                ++failed_ops;
            }
            if (!reached) {
                break;
            }
        }
    }
    // The sweep reached the allocations of every kind of operation.
    EXPECT_LT(100, failed_ops);
    printf("%ld operations met a failed allocation\n", failed_ops);
}

std::vector<std::string> module_names()
{
    std::vector<std::string> names;
    for (const auto &m : duva_test::bfrops_modules()) {
        names.push_back(m.name);
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(Modules, BfropsAllocSweep, ::testing::ValuesIn(module_names()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

} // namespace
