#include <gtest/gtest.h>

#include "mca/bfrops/base/bfrops_oldwire_value.h"
#include "mca/bfrops/bfrops_types.h"

namespace
{

duva_status_t failing_payload(duva_buffer_t *, duva_buffer_t *)
{
    return DUVA_ERR_OUT_OF_RESOURCE;
}
duva_status_t empty_payload(duva_buffer_t *, duva_buffer_t *)
{
    return DUVA_SUCCESS;
}

} // namespace

// A buffer copy whose payload could not be copied must fail and hand nothing
// out, not report success with an empty buffer.
TEST(OldWireCopy, BufferCopyReportsAFailedPayloadCopy)
{
    duva_buffer_t *src = DUVA_NEW(duva_buffer_t);
    ASSERT_NE(nullptr, src);
    void *dest = nullptr;
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva::oldwire::copy_buffer(&dest, src, failing_payload));
    EXPECT_EQ(nullptr, dest);
    ASSERT_EQ(DUVA_SUCCESS, duva::oldwire::copy_buffer(&dest, src, empty_payload));
    ASSERT_NE(nullptr, dest);
    DUVA_RELEASE(static_cast<duva_buffer_t *>(dest));
    DUVA_RELEASE(src);
}
