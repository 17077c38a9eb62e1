/*
 * Runs the real open and select calls of the preg framework and checks which components become
 * active and in what order. The tests differ in what comes first: a selected pcompress, no
 * pcompress, or an environment setting that rules the three components out. They open the
 * frameworks themselves, while the fixture closes them and finalizes the variables, since this
 * state is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/pcompress/base/base.h"
#include "mca/preg/base/base.h"

namespace
{

std::vector<std::string> active_names()
{
    std::vector<std::string> names;
    duva_preg_base_active_module_t *a;
    DUVA_LIST_FOREACH(a, &duva_preg_globals.actives, duva_preg_base_active_module_t)
    {
        names.emplace_back(a->component->duva_mca_component_name);
    }
    return names;
}

class PregFramework : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // Closed in the reverse of the opening order, with the variables finalized last.
        duva_mca_base_framework_close(&duva_preg_base_framework);
        duva_mca_base_framework_close(&duva_pcompress_base_framework);
        duva_mca_base_var_finalize();
    }
};

// The runtime selects pcompress before preg: with zlib in place the
// compress module leads.
TEST_F(PregFramework, ActivesByPriorityAfterCompression)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_pcompress_base_framework,
                                                         DUVA_MCA_BASE_OPEN_DEFAULT));
    ASSERT_EQ(DUVA_SUCCESS, duva_compress_base_select());
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_preg_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    ASSERT_EQ(DUVA_SUCCESS, duva_preg_base_select());
    EXPECT_EQ((std::vector<std::string>{"compress", "native", "raw"}), active_names());
    // If this repeat added the modules again, the list would hold six entries instead of three.
    EXPECT_EQ(DUVA_SUCCESS, duva_preg_base_select());
    EXPECT_EQ(3u, active_names().size()) << "a second select queries nothing";
}

TEST_F(PregFramework, CompressDeclinesWithoutACompressor)
{
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_preg_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    ASSERT_EQ(DUVA_SUCCESS, duva_preg_base_select());
    EXPECT_EQ((std::vector<std::string>{"native", "raw"}), active_names());
}

TEST_F(PregFramework, NoModuleIsAStartupFailure)
{
    setenv("DUVA_MCA_preg", "^compress,native,raw", 1);
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_framework_open(&duva_preg_base_framework, DUVA_MCA_BASE_OPEN_DEFAULT));
    // The status is a silent one, so the text on stderr has to tell the user what went wrong.
    // Capturing from here keeps output of the open out of the check.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_SILENT, duva_preg_base_select());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("PREG")) << err;
}

} // namespace
