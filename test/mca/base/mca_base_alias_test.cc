/*
 * Checks the names generated for components and the aliases registered under them. Aliases are
 * registered and looked up by project, framework and component, and Listed turns the result into
 * pairs of alias and flags that can be compared whole. Registrations outlive a test body, so the
 * fixture cleans them up after each test and the next one starts with none.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "mca/base/mca_base_alias.h"

namespace
{

using Aliases = std::vector<std::pair<std::string, uint32_t>>;

// A null result gives an empty vector, so a failed lookup shows up as a mismatch and not as a
// crash.
Aliases Listed(const duva_mca_base_alias_t *alias)
{
    Aliases out;
    if (nullptr == alias) {
        return out;
    }
    duva_mca_base_alias_item_t *item;
    DUVA_LIST_FOREACH(item, &alias->component_aliases, duva_mca_base_alias_item_t)
    {
        out.emplace_back(item->component_alias, item->alias_flags);
    }
    return out;
}

class AliasTest : public ::testing::Test
{
  protected:
    void TearDown() override { duva_mca_base_alias_cleanup(); }
};

TEST_F(AliasTest, GeneratedNames)
{
    // A null or empty project or framework adds neither text nor underscore: "duva", null and "x"
    // give "duva_x".
    struct Case {
        const char *p, *f, *c;
        const char *expected;
    } cases[] = {
        {"duva", "pmdl", "zena", "duva_pmdl_zena"},
        {nullptr, "pmdl", "zena", "pmdl_zena"},
        {"", "", "zena", "zena"},
        {"duva", nullptr, "x", "duva_x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        char *name = duva_mca_base_alias_generate_name(c.p, c.f, c.c);
        ASSERT_NE(nullptr, name);
        EXPECT_STREQ(c.expected, name);
        free(name);
    }
}

TEST_F(AliasTest, RegisteredAliasesAreListedInOrder)
{
    EXPECT_EQ(nullptr, duva_mca_base_alias_lookup("duva", "pmdl", "zena"));
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_alias_register("duva", "pmdl", "zena", "zena5", 0));
    // "zena4" is registered after "zena5", so the expected list can only match registration order,
    // not alphabetical order.
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_alias_register("duva", "pmdl", "zena", "zena4", 7));
    EXPECT_EQ((Aliases{{"zena5", 0}, {"zena4", 7}}),
              Listed(duva_mca_base_alias_lookup("duva", "pmdl", "zena")));
    EXPECT_EQ(nullptr, duva_mca_base_alias_lookup("duva", "pmdl", "other"));

    // The same alias twice is listed twice.
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_alias_register("duva", "pmdl", "zena", "zena4", 7));
    EXPECT_EQ(3u, Listed(duva_mca_base_alias_lookup("duva", "pmdl", "zena")).size());

    // Unlike the project and framework, the component is required.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_mca_base_alias_register("duva", "pmdl", nullptr, "a", 0));
    EXPECT_EQ(nullptr, duva_mca_base_alias_lookup("duva", "pmdl", nullptr));

    duva_mca_base_alias_cleanup();
    EXPECT_EQ(nullptr, duva_mca_base_alias_lookup("duva", "pmdl", "zena"));
    // Registering works again straight after a cleanup, and the earlier aliases do not come back.
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_alias_register("duva", "pmdl", "zena", "again", 1));
    EXPECT_EQ((Aliases{{"again", 1}}), Listed(duva_mca_base_alias_lookup("duva", "pmdl", "zena")));
}

TEST_F(AliasTest, AbsentFrameworkIsLeftOutOfTheName)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_alias_register(nullptr, nullptr, "x", "y", 0));
    EXPECT_EQ((Aliases{{"y", 0}}), Listed(duva_mca_base_alias_lookup(nullptr, nullptr, "x")));
    EXPECT_EQ(nullptr, duva_mca_base_alias_lookup("duva", nullptr, "x"));
}

} // namespace
