/*
 * Checks which integer codec the psquash framework selects and that the choice shows in the bytes
 * the v41 module packs. A test sets DUVA_MCA_psquash if it wants another codec, and only then
 * opens the framework and selects, which fills the global duva_psquash. The fixture's teardown
 * closes the framework and removes the variable, so no choice carries over.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/psquash/base/base.h"

namespace
{

// Opens and selects the framework as the runtime does, first of all.
class PsquashFramework : public ::testing::Test
{
  protected:
    // A failed ASSERT here leaves this helper but not the test that called it, which goes on to
    // its own checks.
    void open_and_select()
    {
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_psquash_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_psquash_base_select());
    }
    void TearDown() override
    {
        duva_mca_base_framework_close(&duva_psquash_base_framework);
        duva_mca_base_var_finalize();
        unsetenv("DUVA_MCA_psquash");
    }

    // Three sizes packed by "v41" with the selected codec.
    std::vector<uint8_t> v41_sizes()
    {
        EXPECT_EQ(DUVA_SUCCESS, mca_bfrops_v41_component.base.duva_mca_open_component());
        EXPECT_EQ(DUVA_SUCCESS, duva_bfrops_duva41_module.init());
        duva_buffer_t buf;
        DUVA_CONSTRUCT(&buf, duva_buffer_t);
        buf.type = DUVA_BFROP_BUFFER_NON_DESC;
        size_t sizes[] = {1, 2, 3};
        EXPECT_EQ(DUVA_SUCCESS, duva_bfrops_duva41_module.pack(&buf, sizes, 3, DUVA_SIZE));
        std::vector<uint8_t> bytes(buf.base_ptr, buf.base_ptr + buf.bytes_used);
        DUVA_DESTRUCT(&buf);
        duva_bfrops_duva41_module.finalize();
        mca_bfrops_v41_component.base.duva_mca_close_component();
        return bytes;
    }
};

TEST_F(PsquashFramework, Flex128IsTheDefault)
{
    open_and_select();
    ASSERT_NE(nullptr, duva_psquash.name);
    EXPECT_STREQ("flex128", duva_psquash.name);
    EXPECT_TRUE(duva_psquash.int_type_is_encoded);
    // The count 3 is signed and goes out doubled as 0x06; the unsigned sizes 1, 2 and 3 take one
    // byte each.
    EXPECT_EQ((std::vector<uint8_t>{0x06, 0x01, 0x02, 0x03}), v41_sizes());
    // A second selection changes nothing.
    duva_psquash.name = "changed";
    EXPECT_EQ(DUVA_SUCCESS, duva_psquash_base_select());
    EXPECT_STREQ("changed", duva_psquash.name);
}

TEST_F(PsquashFramework, SelectionParameterSwitchesTheEncoding)
{
    setenv("DUVA_MCA_psquash", "native", 1);
    open_and_select();
    EXPECT_STREQ("native", duva_psquash.name);
    EXPECT_FALSE(duva_psquash.int_type_is_encoded);
    // The count takes four bytes here, two more bytes follow, and each size takes eight, most
    // significant first: 4 + 2 + 24 = 30 bytes.
    std::vector<uint8_t> expect{0, 0, 0, 3, 0x00, 0x0F};
    for (uint8_t v : {1, 2, 3}) {
        std::vector<uint8_t> e(8, 0);
        e[7] = v;
        expect.insert(expect.end(), e.begin(), e.end());
    }
    EXPECT_EQ(expect, v41_sizes());
}

TEST_F(PsquashFramework, NoUsableComponentIsNotFound)
{
    // The leading ^ excludes the listed components, so opening succeeds but selection has no
    // candidate.
    setenv("DUVA_MCA_psquash", "^flex128,native", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_psquash_base_framework,
                                                         DUVA_MCA_BASE_OPEN_DEFAULT));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_psquash_base_select());
}

} // namespace
