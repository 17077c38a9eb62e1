// Reading a contact text: the process name before the first ";" and the
// addresses after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/core/text.h"
#include "velk/mca/rml/base/base.h"

namespace
{

// Runs contact texts from a table through velk_rml_base_parse_uris and compares the return code,
// the name and the address list. Rows with an error code also need a printed message, a null list
// and an untouched rank. Two calls after the table leave out the place for the addresses, the
// second of them the text as well.
TEST(RmlContact, ParseUris)
{
    struct Case {
        const char *uri;
        int rc;
        const char *nspace;
        uint32_t rank;
        std::vector<std::string> uris;
    };
    // The rank follows the last dot, so "job.a.0" gives "job.a" and 0. 99999999999 does not fit 32
    // bits; 4294967295 does, yet is refused too.
    const Case cases[] = {
        {"daemons.3;tcp://10.0.0.1:4000;tcp://10.0.0.2:4000",
         0,
         "daemons",
         3,
         {"tcp://10.0.0.1:4000", "tcp://10.0.0.2:4000"}},
        {"job.a.0;tcp6://[::1]:5", 0, "job.a", 0, {"tcp6://[::1]:5"}},
        {"daemons.*;tcp://h:1", 0, "daemons", VELK_VPID_WILDCARD, {"tcp://h:1"}},
        {"daemons.7;", 0, "daemons", 7, {}},
        {"daemons.3", VELK_ERR_BAD_PARAM, nullptr, 0, {}},
        {"", VELK_ERR_BAD_PARAM, nullptr, 0, {}},
        {"nodot;tcp://h:1", VELK_ERR_BAD_PARAM, nullptr, 0, {}},
        {"daemons.x;tcp://h:1", VELK_ERR_BAD_PARAM, nullptr, 0, {}},
        {".3;tcp://h:1", VELK_ERR_BAD_PARAM, nullptr, 0, {}},
        {"daemons.99999999999;tcp://h:1", VELK_ERR_BAD_PARAM, nullptr, 0, {}},
        {"daemons.4294967295;tcp://h:1", VELK_ERR_BAD_PARAM, nullptr, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        velk_process_name_t name = {};
        name.rank = 42;
        // An impossible pointer, like the rank 42 above: the null check below passes only if the
        // parser itself clears the list on failure.
        char **uris = reinterpret_cast<char **>(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.rc, velk_rml_base_parse_uris(c.uri, &name, &uris));
        const std::string err = testing::internal::GetCapturedStderr();
        if (0 != c.rc) {
            EXPECT_NE(std::string::npos, err.find("VELK ERROR")) << err;
            EXPECT_EQ(nullptr, uris);
            EXPECT_EQ(42u, name.rank);
            continue;
        }
        EXPECT_STREQ(c.nspace, name.nspace);
        EXPECT_EQ(c.rank, name.rank);
        std::vector<std::string> got;
        // The list may be null when no address follows the ";", as in "daemons.7;", and counts as
        // empty then.
        for (int i = 0; nullptr != uris && nullptr != uris[i]; ++i) {
            got.emplace_back(uris[i]);
        }
        EXPECT_EQ(c.uris, got);
        velk_argv_free(uris);
    }
    // The addresses may be left out.
    velk_process_name_t name = {};
    EXPECT_EQ(0, velk_rml_base_parse_uris("d.1;x", &name, nullptr));
    EXPECT_EQ(1u, name.rank);
    testing::internal::CaptureStderr();
    EXPECT_EQ(VELK_ERR_BAD_PARAM, velk_rml_base_parse_uris(nullptr, &name, nullptr));
    (void) testing::internal::GetCapturedStderr();
}

} // namespace
