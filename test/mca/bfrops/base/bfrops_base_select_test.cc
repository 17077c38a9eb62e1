/*
 * The buffer-operations framework: selection of the six wire versions by
 * priority, the choice of one for a peer, the names of data types, and the
 * buffer parameters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/bfrops/base/base.h"
#include "mca/psquash/flex128/psquash_flex128.h"
#include "mca/psquash/psquash.h"

namespace
{

// Names come out in list order, and the ranking tests compare that order exactly. They are
// component names, while assigned() reports a module's version string; the tests expect the same
// spelling from both.
std::vector<std::string> active_names()
{
    std::vector<std::string> names;
    duva_bfrops_base_active_module_t *a;
    DUVA_LIST_FOREACH(a, &duva_bfrops_globals.actives, duva_bfrops_base_active_module_t)
    {
        names.emplace_back(a->component->base.duva_mca_component_name);
    }
    return names;
}

std::string available()
{
    char *names = duva_bfrops_base_get_available_modules();
    std::string out = (nullptr == names) ? "<none>" : names;
    free(names);
    return out;
}

std::string assigned(const char *list)
{
    duva_bfrops_module_t *m = duva_bfrops_base_assign_module(list);
    return (nullptr == m) ? "<none>" : m->version;
}

// Opening is left to each test instead of a SetUp, because some tests must first look at the
// closed state or set environment variables that opening reads.
class BfropsFramework : public ::testing::Test
{
  protected:
    // A failed ASSERT here returns from this helper only, so the calling test carries on with its
    // next line.
    void open()
    {
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_bfrops_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_bfrop_base_select());
    }
    // Runs after each test, including the ones that have already closed the framework or its base
    // themselves.
    void TearDown() override
    {
        duva_mca_base_framework_close(&duva_bfrops_base_framework);
        duva_mca_base_var_finalize();
    }
};

TEST_F(BfropsFramework, AllSixRankedByPriority)
{
    // Must come before open(): with nothing selected there is no module to hand out, even for a
    // null list, which otherwise means no restriction.
    EXPECT_EQ(nullptr, duva_bfrops_base_assign_module(nullptr)) << "not open yet";
    EXPECT_EQ("<none>", available());
    open();
    EXPECT_EQ((std::vector<std::string>{"v41", "v4", "v3", "v21", "v20", "v12"}), active_names());
    EXPECT_EQ("v41,v4,v3,v21,v20,v12", available());
    EXPECT_EQ(DUVA_SUCCESS, duva_bfrop_base_select());
    EXPECT_EQ(6u, active_names().size()) << "a second select does nothing";
}

// The list works as a filter on the ranked modules: "v20,v4" gives v4 because v4 ranks above v20,
// though it is named second. Empty entries, as in ",v12,", match nothing and do no harm, and a
// list naming no active version yields no module.
TEST_F(BfropsFramework, AssignmentFollowsPriorityNotListOrder)
{
    open();
    EXPECT_EQ("v41", assigned(nullptr));
    EXPECT_EQ("v41", assigned(""));
    EXPECT_EQ("v4", assigned("v20,v4"));
    EXPECT_EQ("v41", assigned("v3,v41"));
    EXPECT_EQ("v21", assigned("v21"));
    EXPECT_EQ("v12", assigned(",v12,"));
    EXPECT_EQ("<none>", assigned("v5"));
}

TEST_F(BfropsFramework, SelectionParameterLimitsTheActives)
{
    // Set before open(), since selection happens there, and removed straight after so that later
    // tests in this process do not inherit the limit.
    setenv("DUVA_MCA_bfrops", "v3,v12", 1);
    open();
    unsetenv("DUVA_MCA_bfrops");
    EXPECT_EQ((std::vector<std::string>{"v3", "v12"}), active_names());
    EXPECT_EQ("v3,v12", available());
    EXPECT_EQ("v3", assigned(nullptr));
    // v41 exists but was not selected, so a peer asking for it alone gets nothing.
    EXPECT_EQ("<none>", assigned("v41"));
}

TEST_F(BfropsFramework, DataTypeNamesBeforeAndAfterSelection)
{
    EXPECT_STREQ("DUVA_STRING", DUVa_Data_type_string(DUVA_STRING));
    // Before selection these codes have no name to give, whereas DUVA_STRING just above is already
    // answered.
    for (duva_data_type_t t : {0, 29, 44, 58, 59, 66, 69}) {
        SCOPED_TRACE(t);
        EXPECT_STREQ("NOT INITIALIZED", DUVa_Data_type_string(t));
    }
    open();
    EXPECT_STREQ("DUVA_MODEX", DUVa_Data_type_string(DUVA_MODEX));
    EXPECT_STREQ("DUVA_INFO_ARRAY", DUVa_Data_type_string(DUVA_INFO_ARRAY));
    EXPECT_STREQ("DUVA_STOR_ACCESS_TYPE", DUVa_Data_type_string(DUVA_STOR_ACCESS_TYPE));
    EXPECT_STREQ("UNKNOWN", DUVa_Data_type_string(70));
}

TEST_F(BfropsFramework, CloseEmptiesEveryTypeTableAndMayRepeat)
{
    open();
    // The module pointer is taken while the list is still filled, because it is needed after the
    // close. The first entry is the highest ranked, hence v41.
    duva_bfrops_base_active_module_t *first = reinterpret_cast<duva_bfrops_base_active_module_t *>(
        duva_list_get_first(&duva_bfrops_globals.actives));
    duva_bfrops_module_t *v41 = first->module;
    // This call is also the module's first use and fills its table. Without it the table would be
    // empty anyway, and the null expected after the close would prove nothing.
    ASSERT_NE(nullptr, v41->data_type_string(DUVA_BOOL));
    EXPECT_EQ(DUVA_SUCCESS, duva_bfrops_base_close());
    EXPECT_FALSE(duva_bfrops_globals.initialized);
    EXPECT_EQ(nullptr, v41->data_type_string(DUVA_BOOL)) << "its table is empty";
    EXPECT_EQ(DUVA_SUCCESS, duva_bfrops_base_close());
}

// The component record behind an active module.
duva_bfrops_base_component_t *component_of(const duva_bfrops_module_t *m)
{
    // Finds the component by walking the actives, so it has to be called while the framework is
    // open.
    duva_bfrops_base_active_module_t *a;
    DUVA_LIST_FOREACH(a, &duva_bfrops_globals.actives, duva_bfrops_base_active_module_t)
    {
        if (a->module == m) {
            return a->component;
        }
    }
    return nullptr;
}

// The versions whose tables hold a type: selection fills none of them, the
// first use of a module fills its own.
std::vector<std::string> filled_tables()
{
    // Looks into each table directly instead of asking a module, because a call through a module
    // slot would itself fill the table being examined. DUVA_INT32 serves as the probe type.
    std::vector<std::string> names;
    duva_bfrops_base_active_module_t *a;
    DUVA_LIST_FOREACH(a, &duva_bfrops_globals.actives, duva_bfrops_base_active_module_t)
    {
        if (nullptr != duva_bfrops_base_lookup(&a->component->types, DUVA_INT32)) {
            names.emplace_back(a->component->base.duva_mca_component_name);
        }
    }
    return names;
}

// Every slot that reads the table works as a module's first use, in every
// version; only that version's table is filled by it, and closing empties it
// again. A slot that read the table without filling it would find no type.
TEST_F(BfropsFramework, EachVersionFillsItsTableAtItsFirstUseThroughAnySlot)
{
    enum Slot { kPack, kUnpack, kCopy, kPrint, kTypeName };
    // In decimal this is 19088743, the text the print slot is expected to contain.
    const int32_t value = 0x1234567;
    // "v41" and "v4" write integers through the squash codec, which the
    // runtime selects first.
    if (nullptr == duva_psquash.name) {
        // Set only if no codec is chosen yet, so an earlier choice is kept.
        duva_psquash = duva_flex128_module;
    }
    for (const char *version : {"v41", "v4", "v3", "v21", "v20", "v12"}) {
        // What the version writes, read back below as a first use.
        duva_buffer_t wire;
        DUVA_CONSTRUCT(&wire, duva_buffer_t);
        open();
        wire.type = duva_bfrops_globals.default_type;
        ASSERT_EQ(DUVA_SUCCESS,
                  duva_bfrops_base_assign_module(version)->pack(&wire, &value, 1, DUVA_INT32));
        // Packing the reference bytes filled this version's table; closing empties it, so that the
        // slots below start from an unused module.
        duva_mca_base_framework_close(&duva_bfrops_base_framework);

        // Every slot gets its own open and close. Sharing one opening would let the first slot
        // fill the table and hide a later slot that fails to.
        for (Slot slot : {kPack, kUnpack, kCopy, kPrint, kTypeName}) {
            SCOPED_TRACE(std::string(version) + " slot " + std::to_string(slot));
            open();
            EXPECT_EQ(std::vector<std::string>{}, filled_tables()) << "selection fills none";
            duva_bfrops_module_t *m = duva_bfrops_base_assign_module(version);
            ASSERT_NE(nullptr, m);
            switch (slot) {
            case kPack: {
                duva_buffer_t b;
                DUVA_CONSTRUCT(&b, duva_buffer_t);
                b.type = wire.type;
                EXPECT_EQ(DUVA_SUCCESS, m->pack(&b, &value, 1, DUVA_INT32));
                EXPECT_EQ(wire.bytes_used, b.bytes_used);
                EXPECT_EQ(0, memcmp(wire.base_ptr, b.base_ptr, wire.bytes_used));
                DUVA_DESTRUCT(&b);
                break;
            }
            case kUnpack: {
                duva_buffer_t b;
                DUVA_CONSTRUCT(&b, duva_buffer_t);
                // Unpacking consumes the buffer it reads, so it works on a copy and leaves the
                // reference bytes intact.
                ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_copy_payload(&b, &wire));
                b.type = wire.type;
                int32_t back = 0;
                int32_t n = 1;
                EXPECT_EQ(DUVA_SUCCESS, m->unpack(&b, &back, &n, DUVA_INT32));
                EXPECT_EQ(value, back);
                DUVA_DESTRUCT(&b);
                break;
            }
            case kCopy: {
                void *copy = nullptr;
                EXPECT_EQ(DUVA_SUCCESS, m->copy(&copy, &value, DUVA_INT32));
                ASSERT_NE(nullptr, copy);
                EXPECT_EQ(value, *static_cast<int32_t *>(copy));
                free(copy);
                break;
            }
            case kPrint: {
                char *text = nullptr;
                EXPECT_EQ(DUVA_SUCCESS, m->print(&text, "", &value, DUVA_INT32));
                ASSERT_NE(nullptr, text);
                EXPECT_NE(nullptr, strstr(text, "19088743")) << text;
                free(text);
                break;
            }
            case kTypeName:
                EXPECT_STREQ("DUVA_INT32", m->data_type_string(DUVA_INT32));
                break;
            }
            // Exactly one name is expected: the used version's table is filled and the other five
            // stay empty.
            EXPECT_EQ(std::vector<std::string>{version}, filled_tables());
            // Looked up before the close, which empties the list component_of() searches; the
            // component's table is then inspected after it.
            duva_bfrops_base_component_t *component = component_of(m);
            ASSERT_NE(nullptr, component);
            duva_mca_base_framework_close(&duva_bfrops_base_framework);
            EXPECT_EQ(nullptr, duva_bfrops_base_lookup(&component->types, DUVA_INT32))
                << "closing empties the table";
        }
        DUVA_DESTRUCT(&wire);
    }
}

TEST_F(BfropsFramework, BufferParametersComeFromTheEnvironment)
{
    // All three must be in place before open() reads them; they are removed right after.
    setenv("DUVA_MCA_bfrops_base_initial_size", "16", 1);
    setenv("DUVA_MCA_bfrops_base_threshold_size", "64", 1);
    setenv("DUVA_MCA_bfrops_base_default_type", "2", 1);
    open();
    unsetenv("DUVA_MCA_bfrops_base_initial_size");
    unsetenv("DUVA_MCA_bfrops_base_threshold_size");
    unsetenv("DUVA_MCA_bfrops_base_default_type");
    EXPECT_EQ(DUVA_BFROP_BUFFER_FULLY_DESC, duva_bfrops_globals.default_type);
    duva_buffer_t b;
    DUVA_CONSTRUCT(&b, duva_buffer_t);
    // Ten bytes fit in the initial size of 16 and lie below the threshold of 64, so the first
    // allocation is exactly 16.
    duva_bfrop_buffer_extend(&b, 10);
    EXPECT_EQ(16u, b.bytes_allocated);
    // Stands in for packing ten bytes: the count and the write pointer move together, as a real
    // write would leave them. The next request then needs 10 + 100 = 110 bytes, which is past the
    // threshold and takes two steps of 64.
    b.bytes_used = 10;
    b.pack_ptr += 10;
    duva_bfrop_buffer_extend(&b, 100);
    EXPECT_EQ(128u, b.bytes_allocated) << "110 rounded up to a multiple of 64";
    DUVA_DESTRUCT(&b);
    // The framework reads its parameters once per process: the other tests
    // in this program build their buffers with the defaults.
    duva_bfrops_globals.initial_size = DUVA_BFROPS_DEFAULT_INITIAL_SIZE;
    duva_bfrops_globals.threshold_size = DUVA_BFROPS_DEFAULT_THRESHOLD_SIZE;
    duva_bfrops_globals.default_type = DUVA_BFROP_BUFFER_NON_DESC;
}

} // namespace
