/*
 * Harvesting environment variables into environment-setting records.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "duva_attributes.h"
#include "mca/bfrops/bfrops_types.h"
#include "util/harvest.h"

namespace
{

// Owns the list that the harvests append to. Each test names its own HVTEST_ variables, which stay
// set in the process afterwards.
class HarvestTest : public ::testing::Test
{
  protected:
    HarvestTest() { DUVA_CONSTRUCT(&list_, duva_list_t); }
    ~HarvestTest() override
    {
        duva_list_item_t *item;
        // Each record is taken off and released before the list itself is destructed.
        while (nullptr != (item = duva_list_remove_first(&list_))) {
            DUVA_RELEASE(item);
        }
        DUVA_DESTRUCT(&list_);
    }

    // Copies the list into a map for comparison without regard to order, checking on the way that
    // each record has the environment key, type and separator.
    std::map<std::string, std::string> records()
    {
        std::map<std::string, std::string> out;
        duva_kval_t *kv;
        DUVA_LIST_FOREACH(kv, &list_, duva_kval_t)
        {
            EXPECT_STREQ(DUVA_SET_ENVAR, kv->key);
            EXPECT_EQ(DUVA_ENVAR, kv->value->type);
            EXPECT_EQ(':', kv->value->data.envar.separator);
            out[kv->value->data.envar.envar] = kv->value->data.envar.value;
        }
        return out;
    }

    duva_list_t list_;
};

TEST_F(HarvestTest, PrefixesPickVariablesOnceEach)
{
    setenv("HVTEST_APP_ONE", "1", 1);
    // The value holds a second equals sign, so splitting the entry must stop at the first one.
    setenv("HVTEST_APP_TWO", "2=two", 1);
    setenv("HVTEST_OTHER", "x", 1);
    char *inc[] = {const_cast<char *>("HVTEST_APP_*"), nullptr};
    ASSERT_EQ(DUVA_SUCCESS, duva_util_harvest_envars(inc, nullptr, &list_));
    // The repeated harvest over the same list must leave the result as one harvest would.
    ASSERT_EQ(DUVA_SUCCESS, duva_util_harvest_envars(inc, nullptr, &list_));
    EXPECT_EQ(
        (std::map<std::string, std::string>{{"HVTEST_APP_ONE", "1"}, {"HVTEST_APP_TWO", "2=two"}}),
        records());
}

TEST_F(HarvestTest, ExcludesRemoveWhatIncludesAdded)
{
    setenv("HVTEST_KEEP", "k", 1);
    setenv("HVTEST_DROP_ME", "d", 1);
    char *inc[] = {const_cast<char *>("HVTEST_"), nullptr};
    // The exclude pattern also matches the include prefix, so HVTEST_DROP_ME is picked by one and
    // dropped by the other.
    char *exc[] = {const_cast<char *>("HVTEST_DROP*"), nullptr};
    ASSERT_EQ(DUVA_SUCCESS, duva_util_harvest_envars(inc, exc, &list_));
    auto r = records();
    EXPECT_EQ(1u, r.count("HVTEST_KEEP"));
    EXPECT_EQ(0u, r.count("HVTEST_DROP_ME"));
}

TEST_F(HarvestTest, ExistingRecordsAreUpdatedInPlace)
{
    setenv("HVTEST_VAL", "old", 1);
    char *inc[] = {const_cast<char *>("HVTEST_VAL"), nullptr};
    ASSERT_EQ(DUVA_SUCCESS, duva_util_harvest_envars(inc, nullptr, &list_));
    duva_kval_t *first = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&list_));
    // The address is kept, not the text: if the second harvest replaced the string with an equal
    // copy, the pointer comparison could tell.
    char *same = first->value->data.envar.value;
    ASSERT_EQ(DUVA_SUCCESS, duva_util_harvest_envars(inc, nullptr, &list_));
    EXPECT_EQ(same, first->value->data.envar.value) << "an equal value is left alone";
    setenv("HVTEST_VAL", "new", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_util_harvest_envars(inc, nullptr, &list_));
    // A size of 1 shows the changed value was written into the existing record, which is also why
    // first may still be read.
    EXPECT_EQ(1u, duva_list_get_size(&list_));
    EXPECT_STREQ("new", first->value->data.envar.value);
}

} // namespace
