/*
 * Checks how component records are ordered, when two of them count as compatible, and how one is
 * turned into text. Record() builds the data and Sign() reduces results to a direction. The order
 * is descending: a negative result puts the first argument in front, as happens for the later name
 * or the higher version.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mca/base/mca_base_component_compare.h"

namespace
{

// The record starts zeroed and at most size minus 1 characters are copied, so a name that is too
// long is cut but still terminated.
duva_mca_base_component_t Record(const char *framework, const char *component, int major, int minor,
                                 int release)
{
    duva_mca_base_component_t r{};
    strncpy(r.duva_mca_type_name, framework, sizeof(r.duva_mca_type_name) - 1);
    strncpy(r.duva_mca_component_name, component, sizeof(r.duva_mca_component_name) - 1);
    r.duva_mca_component_major_version = major;
    r.duva_mca_component_minor_version = minor;
    r.duva_mca_component_release_version = release;
    return r;
}

// Maps 7 to 1 - 0 = 1 and -3 to 0 - 1 = -1, since the tables promise a sign and no particular
// magnitude.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

TEST(ComponentCompare, OrderAndCompatibility)
{
    // The version numbers work against the expected result where a stronger key should decide:
    // 9.0.0 loses to 1.0.0 on the component name, and 2.0.0 beats 1.9.9 on the major number.
    const struct {
        const char *name;
        duva_mca_base_component_t a, b;
        int compare;    // sign of compare(a, b)
        int compatible; // sign of compatible(a, b)
    } cases[] = {
        {"equal", Record("fw", "c", 1, 2, 3), Record("fw", "c", 1, 2, 3), 0, 0},
        {"later framework name first", Record("zz", "c", 1, 0, 0), Record("aa", "c", 1, 0, 0), -1,
         -1},
        {"later component name first", Record("fw", "a", 9, 0, 0), Record("fw", "b", 1, 0, 0), 1,
         1},
        {"higher major first", Record("fw", "c", 2, 0, 0), Record("fw", "c", 1, 9, 9), -1, -1},
        {"higher minor first", Record("fw", "c", 1, 1, 0), Record("fw", "c", 1, 2, 0), 1, 1},
        {"release orders but stays compatible", Record("fw", "c", 1, 2, 3),
         Record("fw", "c", 1, 2, 4), 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.compare, Sign(duva_mca_base_component_compare(&c.a, &c.b)));
        // Swapping the arguments must flip the sign, or sorting with this comparison would have no
        // consistent order.
        EXPECT_EQ(-c.compare, Sign(duva_mca_base_component_compare(&c.b, &c.a)));
        EXPECT_EQ(c.compatible, Sign(duva_mca_base_component_compatible(&c.a, &c.b)));
    }
}

TEST(ComponentCompare, PriorityComesFirst)
{
    // The names pull the other way: "z" would come before "a" by record order, so a positive
    // result shows that priority 20 outranks it.
    duva_mca_base_component_t low = Record("fw", "z", 1, 0, 0);
    duva_mca_base_component_t high = Record("fw", "a", 1, 0, 0);
    duva_mca_base_component_priority_list_item_t a{}, b{};
    a.super.cli_component = &low;
    b.super.cli_component = &high;
    a.cpli_priority = 10;
    b.cpli_priority = 20;
    EXPECT_GT(duva_mca_base_component_compare_priority(&a, &b), 0);
    EXPECT_LT(duva_mca_base_component_compare_priority(&b, &a), 0);
    // Equal priorities fall back to the record order ("z" before "a").
    b.cpli_priority = 10;
    EXPECT_LT(duva_mca_base_component_compare_priority(&a, &b), 0);
}

TEST(ComponentCompare, ToString)
{
    duva_mca_base_component_t r = Record("fw", "comp", 5, 1, 7);
    char *text = duva_mca_base_component_to_string(&r);
    ASSERT_NE(nullptr, text);
    // The release number, 7 here, is left out of the text.
    EXPECT_STREQ("fw.comp.5.1", text);
    free(text);

    // Names that fill their fields without a terminator stay inside them.
    memset(r.duva_mca_type_name, 'f', sizeof(r.duva_mca_type_name));
    memset(r.duva_mca_component_name, 'c', sizeof(r.duva_mca_component_name));
    text = duva_mca_base_component_to_string(&r);
    ASSERT_NE(nullptr, text);
    // The names contribute 31 and 63 characters at most, giving 31 + 1 + 63 + 4 = 99 characters
    // here.
    EXPECT_EQ(std::string(31, 'f') + "." + std::string(63, 'c') + ".5.1", text);
    free(text);
}

} // namespace
