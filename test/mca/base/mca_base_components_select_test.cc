/*
 * Checks how duva_mca_base_select() picks one component from a list: among those whose query
 * succeeds and yields a module, the highest priority wins, and the others are closed and taken off
 * the list. The callbacks are templates over an index, so comps[i], answers[i] and modules[i]
 * belong together. A test sets the answers, adds components, calls select() and then looks at the
 * fixture's outputs, the close counts and what is left in the list.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "mca/base/base.h"

namespace
{

// Components whose query answers are set per test: status, whether a
// module comes back, priority.
struct Answer {
    int status = DUVA_SUCCESS;
    bool module = true;
    int priority = 0;
    // The counters stand behind the three settings, so a case can be written as {status, module,
    // priority} and its counts start at zero.
    int queries = 0;
    int closes = 0;
};
Answer answers[3];
// These serve only as distinct addresses that stand for modules in the comparisons.
int modules[3];

// Fills both outputs even when the status is a failure, so a caller that ignored the status would
// take the component for a valid candidate.
template <int I> int query(duva_mca_base_module_t **module, int *priority)
{
    ++answers[I].queries;
    *module = answers[I].module ? reinterpret_cast<duva_mca_base_module_t *>(&modules[I]) : nullptr;
    *priority = answers[I].priority;
    return answers[I].status;
}
template <int I> int close_fn()
{
    ++answers[I].closes;
    return DUVA_SUCCESS;
}

// The third component has no query function, so the settings in answers[2] have no effect and just
// its close count matters.
duva_mca_base_component_t comps[3] = {
    DUVA_MCA_BASE_COMPONENT_INIT(fpick, 1, 0, 0, first, nullptr, close_fn<0>, query<0>, nullptr),
    DUVA_MCA_BASE_COMPONENT_INIT(fpick, 1, 0, 0, second, nullptr, close_fn<1>, query<1>, nullptr),
    DUVA_MCA_BASE_COMPONENT_INIT(fpick, 1, 0, 0, third, nullptr, close_fn<2>, nullptr, nullptr),
};

class SelectTest : public ::testing::Test
{
  protected:
    // The answers are global and would otherwise carry settings and counts over into the next
    // test.
    void SetUp() override
    {
        for (auto &a : answers) {
            a = Answer();
        }
        DUVA_CONSTRUCT(&list, duva_list_t);
    }
    // Releases the items that add() created and the selection left behind. The components they
    // point to are static and stay.
    void TearDown() override
    {
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&list))) {
            DUVA_RELEASE(item);
        }
        DUVA_DESTRUCT(&list);
    }
    void add(int i)
    {
        auto *cli = DUVA_NEW(duva_mca_base_component_list_item_t);
        cli->cli_component = &comps[i];
        duva_list_append(&list, &cli->super);
    }
    // The -1 stands where a framework would pass its output stream.
    int select()
    {
        return duva_mca_base_select("fpick", -1, &list, &module, &component, &priority);
    }

    duva_list_t list;
    duva_mca_base_module_t *module = nullptr;
    const duva_mca_base_component_t *component = nullptr;
    int priority = 0;
};

TEST_F(SelectTest, HighestPriorityWinsAndTheOthersAreClosed)
{
    answers[0].priority = 10;
    answers[1].priority = 30;
    add(0);
    add(1);
    add(2); // no query function: skipped
    ASSERT_EQ(DUVA_SUCCESS, select());
    EXPECT_EQ(&comps[1], component);
    EXPECT_EQ(reinterpret_cast<duva_mca_base_module_t *>(&modules[1]), module);
    EXPECT_EQ(30, priority);
    EXPECT_EQ(1u, duva_list_get_size(&list));
    EXPECT_EQ(1, answers[0].closes);
    EXPECT_EQ(0, answers[1].closes);
    // Passed over for lack of a query function, yet closed like a losing candidate.
    EXPECT_EQ(1, answers[2].closes);
}

TEST_F(SelectTest, TieKeepsTheFirstFound)
{
    answers[0].priority = 50;
    answers[1].priority = 50;
    add(0);
    add(1);
    ASSERT_EQ(DUVA_SUCCESS, select());
    // Only a strictly higher priority replaces the best so far, so 50 after 50 changes nothing.
    EXPECT_EQ(&comps[0], component);
    EXPECT_EQ(0, answers[0].closes);
    EXPECT_EQ(1, answers[1].closes);
    EXPECT_EQ(1u, duva_list_get_size(&list));
}

TEST_F(SelectTest, NothingSelectableClosesEverything)
{
    // INT_MIN is where the search for the best starts, so a component answering it cannot exceed
    // it. The 90s would win if a missing module or a failing status were overlooked.
    const struct {
        const char *what;
        Answer a0, a1;
    } cases[] = {
        {"lowest priority never beats the start",
         {DUVA_SUCCESS, true, INT_MIN},
         {DUVA_SUCCESS, true, INT_MIN}},
        {"no module", {DUVA_SUCCESS, false, 90}, {DUVA_SUCCESS, false, 90}},
        {"query failures", {DUVA_ERROR, true, 90}, {DUVA_ERR_NOT_AVAILABLE, true, 90}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        answers[0] = c.a0;
        answers[1] = c.a1;
        add(0);
        add(1);
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, select());
        EXPECT_EQ(nullptr, component);
        EXPECT_EQ(nullptr, module);
        EXPECT_EQ(INT_MIN, priority);
        EXPECT_TRUE(duva_list_is_empty(&list));
        EXPECT_EQ(1, answers[0].closes);
        EXPECT_EQ(1, answers[1].closes);
        TearDown();
    }
}

TEST_F(SelectTest, EmptyListSelectsNothing)
{
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, select());
    // The output is written even though no component was asked.
    EXPECT_EQ(INT_MIN, priority);
}

TEST_F(SelectTest, FatalQueryStopsWithEverythingOpen)
{
    answers[0].priority = 10;
    answers[1].status = DUVA_ERR_FATAL;
    add(0);
    add(1);
    add(2);
    // Neither the fixture's 0 nor the 10 that the first component offers, so finding 7 afterwards
    // shows that the output was not written.
    priority = 7;
    EXPECT_EQ(DUVA_ERR_FATAL, select());
    EXPECT_EQ(7, priority);
    // Unlike DUVA_ERR_NOT_FOUND, which empties the list, the fatal result leaves the items in
    // place for the caller to deal with.
    EXPECT_EQ(3u, duva_list_get_size(&list));
    for (const auto &a : answers) {
        EXPECT_EQ(0, a.closes);
    }
}

} // namespace
