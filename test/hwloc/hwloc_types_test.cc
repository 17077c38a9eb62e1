/*
 * The cpuset and topology data types through the wire versions: their wire
 * form, round trips through "v41" and "v4", refusal by the versions without
 * these codes, records of another library, hostile input, values and
 * printing.
 */
#include <gtest/gtest.h>
#include <hwloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hwloc/duva_hwloc.h"
#include "mca/base/mca_base_var.h"
#include "mca/bfrops/base/bfrops_base_print.h"
#include "mca/bfrops/bfrops_test_util.h"
#include "util/output.h"

namespace
{

using duva_test::Buffer;
using duva_test::ModuleScope;

// Sends cpusets and topologies through the pack, unpack, copy and print calls of a wire version
// chosen by name with ModuleScope. Fixtures are loaded with hwloc directly, so results can be
// compared with what the library itself says. The parameterized tests run for "v41" and "v4", and
// the plain tests cover refusals, damaged input, the size limit and the printed text. Since a
// cpuset travels as one string and a topology as its XML followed by support flags, damaged
// records are built by packing those pieces separately. The caller owns what it unpacks and
// releases it with the destruct call or, for foreign records, by hand.
std::string fixture(const char *name)
{
    return std::string(DUVA_TEST_SOURCE_DIR) + "/test/hwloc/fixtures/" + name;
}

// hwloc wants its source and filters chosen between init and load. The filter keeps important I/O
// devices, which are dropped by default. The caller owns the handle and destroys it.
hwloc_topology_t load_fixture(const char *name)
{
    hwloc_topology_t t = nullptr;
    EXPECT_EQ(0, hwloc_topology_init(&t));
    EXPECT_EQ(0, hwloc_topology_set_xml(t, fixture(name).c_str()));
    EXPECT_EQ(0, hwloc_topology_set_io_types_filter(t, HWLOC_TYPE_FILTER_KEEP_IMPORTANT));
    EXPECT_EQ(0, hwloc_topology_load(t));
    return t;
}

// Two separately loaded topologies have different handles, so the tests compare them through this
// text. The buffer belongs to hwloc and is copied before it is given back to the library's own
// release call.
std::string xml_of(hwloc_topology_t t)
{
    char *xml = nullptr;
    int len = 0;
    EXPECT_EQ(0, hwloc_topology_export_xmlbuffer(t, &xml, &len, 0));
    std::string out = (nullptr != xml) ? xml : "";
    hwloc_free_xmlbuffer(t, xml);
    return out;
}

/* text with the last occurrence of what replaced by with. */
std::string cut_after(std::string text, const std::string &what, const std::string &with)
{
    // Text that is not found is recorded as a failure and the input comes back unchanged, since
    // replace at npos would throw and hide the reason.
    const size_t at = text.rfind(what);
    EXPECT_NE(std::string::npos, at) << what;
    return (std::string::npos == at) ? text : text.replace(at, what.size(), with);
}

/* A record owning a bitmap read from a list text. */
duva_cpuset_t cpuset_of(const char *list, const char *source = "hwloc")
{
    duva_cpuset_t c{};
    // The source is a heap copy so that either free_cpuset or the module's destruct can free it.
    c.source = strdup(source);
    hwloc_bitmap_t b = hwloc_bitmap_alloc();
    hwloc_bitmap_list_sscanf(b, list);
    c.bitmap = b;
    return c;
}

// Frees the record whatever its source says, which the module's destruct does not do for another
// library's records. The fields are cleared, so a second call does no harm.
void free_cpuset(duva_cpuset_t &c)
{
    hwloc_bitmap_free(static_cast<hwloc_bitmap_t>(c.bitmap));
    free(c.source);
    c = duva_cpuset_t{};
}

class WireVersions : public ::testing::TestWithParam<const char *>
{
  protected:
    void SetUp() override { duva_output_init(); }
    void TearDown() override { duva_output_finalize(); }
};

TEST_P(WireVersions, CpusetTravelsAsItsListTextAndComesBackHwlocMade)
{
    ModuleScope scope(GetParam());
    duva_cpuset_t sent = cpuset_of("0-3");
    Buffer buf;
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), &sent, 1, DUVA_PROC_CPUSET));

    /* The same bytes as the single string "0-3". */
    Buffer expect;
    const char *text = "0-3";
    // pack takes the address of the first element, so a string is passed as the address of its
    // pointer.
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(expect.get(), &text, 1, DUVA_STRING));
    Buffer count_only;
    int32_t one = 1;
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(count_only.get(), &one, 1, DUVA_INT32));
    EXPECT_EQ(expect.bytes(), buf.bytes());

    duva_cpuset_t got{};
    // The count goes in as the room available and comes back as the number unpacked, so it is
    // checked after the call.
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->unpack(buf.get(), &got, &n, DUVA_PROC_CPUSET));
    EXPECT_EQ(0u, buf.unread());
    ASSERT_EQ(1, n);
    // The bytes matched those of a bare string, so the source name was not on the wire and unpack
    // must have filled it in.
    EXPECT_STREQ("hwloc", got.source);
    ASSERT_NE(nullptr, got.bitmap);
    EXPECT_TRUE(hwloc_bitmap_isequal(static_cast<hwloc_bitmap_t>(sent.bitmap),
                                     static_cast<hwloc_bitmap_t>(got.bitmap)));
    // This destruct picks the routine by type code. It clears both fields, so a record that is
    // released twice is not freed twice.
    duva_bfrops_base_destruct_element(&got, DUVA_PROC_CPUSET);
    EXPECT_EQ(nullptr, got.bitmap);
    EXPECT_EQ(nullptr, got.source);
    free_cpuset(sent);
}

TEST_P(WireVersions, TopologyRoundTripsWithItsXmlAndTheSendersSupportFlags)
{
    ModuleScope scope(GetParam());
    hwloc_topology_t t = load_fixture("two_packages.xml");
    /* Flags the receiving node cannot have discovered itself. */
    auto *cpubind =
        const_cast<hwloc_topology_cpubind_support *>(hwloc_topology_get_support(t)->cpubind);
    auto *membind =
        const_cast<hwloc_topology_membind_support *>(hwloc_topology_get_support(t)->membind);
    // All flags are cleared first, so exactly the three set below are on and the byte comparison
    // at the end has a known pattern to match.
    memset(cpubind, 0, sizeof(*cpubind));
    memset(membind, 0, sizeof(*membind));
    cpubind->set_thisthread_cpubind = 1;
    cpubind->get_proc_last_cpu_location = 1;
    membind->migrate_membind = 1;
    // The upper-case source is accepted when packing, and the result is expected in lower case, so
    // the receiver writes its own spelling.
    duva_topology_t sent{strdup("HWLOC"), t};

    Buffer buf;
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), &sent, 1, DUVA_TOPO));
    duva_topology_t got{};
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->unpack(buf.get(), &got, &n, DUVA_TOPO));
    EXPECT_EQ(0u, buf.unread());
    ASSERT_NE(nullptr, got.topology);
    EXPECT_STREQ("hwloc", got.source);
    auto gt = static_cast<hwloc_topology_t>(got.topology);
    // The handles necessarily differ, so equality is judged by the exported XML. The support flags
    // are compared one structure after another, because the XML comparison does not stand in for
    // them.
    EXPECT_EQ(xml_of(t), xml_of(gt));
    const hwloc_topology_support *a = hwloc_topology_get_support(t);
    const hwloc_topology_support *b = hwloc_topology_get_support(gt);
    EXPECT_EQ(0, memcmp(a->discovery, b->discovery, sizeof(*a->discovery)));
    EXPECT_EQ(0, memcmp(a->cpubind, b->cpubind, sizeof(*a->cpubind)));
    EXPECT_EQ(0, memcmp(a->membind, b->membind, sizeof(*a->membind)));
    // Both records own their topology and source text. The destruct accepts the upper-case
    // spelling too, so the sent record can go the same way.
    duva_bfrops_base_destruct_element(&got, DUVA_TOPO);
    duva_bfrops_base_destruct_element(&sent, DUVA_TOPO);
}

TEST_P(WireVersions, MissingTopologyConsumesOnlyItsNullString)
{
    ModuleScope scope(GetParam());
    Buffer buf;
    duva_topology_t none{};
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), &none, 1, DUVA_TOPO));
    // The marker follows directly. If unpack went on to read support flags after the null string,
    // it would eat these bytes and the marker would come back wrong.
    int32_t marker = 4711;
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), &marker, 1, DUVA_INT32));

    duva_topology_t got{};
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->unpack(buf.get(), &got, &n, DUVA_TOPO));
    // The source is filled in even when there is no topology, so such a record still has to be
    // destructed.
    EXPECT_STREQ("hwloc", got.source);
    EXPECT_EQ(nullptr, got.topology);
    int32_t back = 0;
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->unpack(buf.get(), &back, &n, DUVA_INT32));
    EXPECT_EQ(marker, back);
    duva_bfrops_base_destruct_element(&got, DUVA_TOPO);
    EXPECT_EQ(nullptr, got.source);
}

TEST_P(WireVersions, ValuesAndDataArraysOwnTheirCopies)
{
    ModuleScope scope(GetParam());
    duva_cpuset_t c = cpuset_of("2,5-6");
    duva_topology_t t{strdup("hwloc"), load_fixture("one_package.xml")};

    /* Loaded, transferred, packed and unpacked values each hold their own
     * record; releasing them leaves the originals whole (and leaks nothing
     * under the address sanitizer). */
    for (duva_data_type_t type : {DUVA_PROC_CPUSET, DUVA_TOPO}) {
        SCOPED_TRACE(type);
        // The address of the record itself is passed for either type, and the inequality below
        // then shows that the value did not simply keep it.
        const void *src = (DUVA_PROC_CPUSET == type) ? static_cast<const void *>(&c) : &t;
        duva_value_t v{};
        scope.module()->value_load(&v, src, type);
        ASSERT_NE(nullptr, v.data.ptr);
        EXPECT_NE(src, v.data.ptr);
        // Each step feeds the next: v is loaded from the original, x is transferred from v, and
        // back is unpacked from the bytes of x. A shared pointer anywhere in the chain would be
        // released twice below.
        duva_value_t x{};
        ASSERT_EQ(DUVA_SUCCESS, scope.module()->value_xfer(&x, &v));
        Buffer buf;
        ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), &x, 1, DUVA_VALUE));
        duva_value_t back{};
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, scope.module()->unpack(buf.get(), &back, &n, DUVA_VALUE));
        ASSERT_EQ(type, back.type);
        ASSERT_NE(nullptr, back.data.ptr);
        char *text = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, scope.module()->print(&text, "", &back, DUVA_VALUE));
        // The cpuset's list text is known exactly, while for a topology it is enough that a tree
        // was printed.
        EXPECT_NE(nullptr, strstr(text, DUVA_PROC_CPUSET == type ? "Value: 2,5-6" : "Type: "))
            << text;
        free(text);
        duva_value_destruct(&v);
        duva_value_destruct(&x);
        duva_value_destruct(&back);
    }
    EXPECT_NE(nullptr, c.bitmap);
    EXPECT_NE(nullptr, t.topology);

    /* A data array of cpusets copies each set. */
    duva_cpuset_t two[2] = {cpuset_of("0"), cpuset_of("1-2")};
    duva_data_array_t arr{DUVA_PROC_CPUSET, 2, two};
    void *copy = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->copy(&copy, &arr, DUVA_DATA_ARRAY));
    auto *d = static_cast<duva_data_array_t *>(copy);
    auto *dc = static_cast<duva_cpuset_t *>(d->array);
    // The second element is examined because a copy that handled only the first would pass
    // otherwise. Equal contents with different pointers mean a real copy.
    EXPECT_TRUE(hwloc_bitmap_isequal(static_cast<hwloc_bitmap_t>(dc[1].bitmap),
                                     static_cast<hwloc_bitmap_t>(two[1].bitmap)));
    EXPECT_NE(two[1].bitmap, dc[1].bitmap);
    // The destruct releases the elements and the array inside, while the structure that copy
    // allocated is freed separately.
    duva_darray_destruct(d);
    free(d);
    free_cpuset(two[0]);
    free_cpuset(two[1]);
    free_cpuset(c);
    duva_hwloc_destruct_topology(&t);
}

// These are the versions that know both type codes; "v3" and "v21" are covered by the next test.
INSTANTIATE_TEST_SUITE_P(CarryingVersions, WireVersions, ::testing::Values("v41", "v4"));

TEST(HwlocTypes, VersionsWithoutTheCodesRefuseThem)
{
    duva_output_init();
    for (const char *name : {"v3", "v21"}) {
        SCOPED_TRACE(name);
        ModuleScope scope(name);
        duva_cpuset_t c = cpuset_of("0-3");
        // The same empty topology packs without trouble in "v41" and "v4", so the refusal here is
        // due to the type code and not to the contents.
        duva_topology_t none{};
        Buffer buf;
        EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE,
                  scope.module()->pack(buf.get(), &c, 1, DUVA_PROC_CPUSET));
        EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, scope.module()->pack(buf.get(), &none, 1, DUVA_TOPO));
        free_cpuset(c);
    }
    duva_output_finalize();
}

TEST(HwlocTypes, RecordsOfAnotherLibraryAreRefusedOrIgnored)
{
    duva_output_init();
    ModuleScope scope("v41");
    // The two sets have the same contents and differ only in the source, so the source decides.
    // Its comparison ignores case, and "HWLOC" is taken as hwloc.
    duva_cpuset_t other = cpuset_of("1", "other");
    duva_cpuset_t upper = cpuset_of("1", "HWLOC");
    Buffer buf;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, scope.module()->pack(buf.get(), &other, 1, DUVA_PROC_CPUSET));
    EXPECT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), &upper, 1, DUVA_PROC_CPUSET));

    duva_cpuset_t dest{};
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_hwloc_copy_cpuset(&dest, &other));
    EXPECT_EQ(nullptr, duva_hwloc_print_cpuset(&other));
    char *text = nullptr;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED,
              duva_bfrops_base_print_cpuset(&text, "", &other, DUVA_PROC_CPUSET));
    duva_hwloc_destruct_cpuset(&other);
    EXPECT_NE(nullptr, other.bitmap) << "destruct leaves another library's record alone";
    // The right source without a bitmap is a bad parameter, which is a different answer from a
    // foreign source. Both failed copies leave dest with nothing to free.
    duva_cpuset_t bare{strdup("hwloc"), nullptr};
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hwloc_copy_cpuset(&dest, &bare));

    /* A value cannot copy the foreign record and shares it instead. */
    duva_value_t v{};
    scope.module()->value_load(&v, &other, DUVA_PROC_CPUSET);
    EXPECT_EQ(&other, v.data.ptr);
    // v points at the local variable other, so the destruct may release neither that record nor
    // its bitmap.
    duva_value_destruct(&v);
    EXPECT_NE(nullptr, other.bitmap);

    // The same refusals again for a topology. The fixture is real, so only the source name can be
    // the reason.
    duva_topology_t topo{strdup("other"), load_fixture("one_package.xml")};
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, scope.module()->pack(buf.get(), &topo, 1, DUVA_TOPO));
    duva_topology_t tdest{};
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_hwloc_copy_topology(&tdest, &topo));
    EXPECT_EQ(nullptr, duva_hwloc_print_topology(&topo));
    duva_hwloc_destruct_topology(&topo);
    // The module left the foreign record alone, so the test has to destroy the topology and free
    // its source text itself.
    ASSERT_NE(nullptr, topo.topology);
    hwloc_topology_destroy(static_cast<hwloc_topology_t>(topo.topology));
    free(topo.source);
    free(bare.source);
    free_cpuset(other);
    free_cpuset(upper);
    duva_output_finalize();
}

TEST(HwlocTypes, HostileCpusetAndTopologyTextsAreRefused)
{
    duva_output_init();
    ModuleScope scope("v41");
    // The texts cover different mistakes: a range far too large to allocate for, a number that
    // would wrap to 0 in 32 bits (4294967296), empty members, letters, trailing characters, a
    // double range and a missing start.
    const char *cpusets[] = {"0-99999999", "4294967296", "1,,2", "a", "3-1x", ",", "1-2-3", "-1"};
    for (const char *text : cpusets) {
        SCOPED_TRACE(text);
        Buffer buf;
        // The wire form of a cpuset is a single string, so packing a string places text there that
        // packing a real cpuset would not produce.
        ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), &text, 1, DUVA_STRING));
        duva_cpuset_t got{};
        int32_t n = 1;
        EXPECT_NE(DUVA_SUCCESS, scope.module()->unpack(buf.get(), &got, &n, DUVA_PROC_CPUSET));
        EXPECT_EQ(0, n);
        EXPECT_EQ(nullptr, got.bitmap);
        duva_cpuset_t parsed{};
        // The parser of prefixed text has to be just as strict as unpack, so each text goes
        // through both.
        std::string prefixed = std::string("hwloc:") + text;
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hwloc_parse_cpuset_string(prefixed.c_str(), &parsed));
    }
    const char *xmls[] = {"<topology", "not xml at all", "<?xml version=\"1.0\"?><topology/>"};
    for (const char *xml : xmls) {
        SCOPED_TRACE(xml);
        Buffer buf;
        ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), &xml, 1, DUVA_STRING));
        // The flag bytes complete the record, so that unpack fails because of the text and not
        // because the buffer ended early. An undamaged text with the same 32 zero bytes loads in
        // the tests below.
        unsigned char flags[32] = {};
        ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), flags, 32, DUVA_BYTE));
        duva_topology_t got{};
        int32_t n = 1;
        EXPECT_EQ(DUVA_ERROR, scope.module()->unpack(buf.get(), &got, &n, DUVA_TOPO));
        EXPECT_EQ(nullptr, got.topology);
    }
    /* Support flags cut short. */
    hwloc_topology_t t = load_fixture("one_package.xml");
    duva_topology_t sent{strdup("hwloc"), t};
    Buffer full;
    ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(full.get(), &sent, 1, DUVA_TOPO));
    std::vector<uint8_t> bytes = full.bytes();
    // The flags come last, so dropping three bytes cuts only them and leaves the XML whole. The
    // topology must not be handed out even though its text was good.
    bytes.resize(bytes.size() - 3);
    Buffer cut(DUVA_BFROP_BUFFER_NON_DESC, bytes);
    duva_topology_t got{};
    int32_t n = 1;
    EXPECT_NE(DUVA_SUCCESS, scope.module()->unpack(cut.get(), &got, &n, DUVA_TOPO));
    EXPECT_EQ(nullptr, got.topology);
    duva_hwloc_destruct_topology(&sent);
    duva_output_finalize();
}

// hwloc's loader trusts its own writer: damaged object elements that it
// would crash on (a set without its complete twin) or misread are refused
// before it sees them, while the undamaged text still loads.
TEST(HwlocTypes, DamagedObjectElementsAreRefusedBeforeHwlocLoadsThem)
{
    duva_output_init();
    ModuleScope scope("v41");
    hwloc_topology_t t = load_fixture("two_packages.xml");
    const std::string good = xml_of(t);
    hwloc_topology_destroy(t);
    // Only the last occurrence is changed, so everything before it is still what hwloc wrote.
    auto cut = [&](const std::string &what, const std::string &with) {
        std::string x = good;
        size_t at = x.rfind(what);
        EXPECT_NE(std::string::npos, at) << what;
        return (std::string::npos == at) ? x : x.replace(at, what.size(), with);
    };
    // The renamed attributes keep their length and leave the XML well-formed, so only a check of
    // the attributes themselves can refuse them. The space in " cpuset=" keeps the search from
    // matching inside "complete_cpuset=". In the unquoted row os_index gets a bare 7, and x takes
    // over the old quoted value.
    struct Case {
        const char *name;
        std::string xml;
        duva_status_t expected;
    } cases[] = {
        {"undamaged", good, DUVA_SUCCESS},
        {"cpuset without complete", cut(" complete_cpuset=", " complete_csupte="), DUVA_ERROR},
        {"nodeset without complete", cut(" complete_nodeset=", " complete_nodesxt="), DUVA_ERROR},
        {"complete cpuset alone", cut(" cpuset=", " cpusxt="), DUVA_ERROR},
        {"unquoted value", cut("os_index=\"", "os_index=7 x=\""), DUVA_ERROR},
        {"element cut short", good.substr(0, good.rfind("<object") + 20), DUVA_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buf;
        const char *xml = c.xml.c_str();
        ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), &xml, 1, DUVA_STRING));
        unsigned char flags[32] = {};
        ASSERT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), flags, 32, DUVA_BYTE));
        duva_topology_t got{};
        int32_t n = 1;
        EXPECT_EQ(c.expected, scope.module()->unpack(buf.get(), &got, &n, DUVA_TOPO));
        // A topology has to be present exactly when success is expected, so a failed unpack that
        // left one behind is caught too.
        EXPECT_EQ(DUVA_SUCCESS == c.expected, nullptr != got.topology);
        if (nullptr != got.topology) {
            duva_hwloc_destruct_topology(&got);
        }
    }
    duva_output_finalize();
}

/* A topology text packed as a peer sends it, then unpacked: the status,
 * and whether a topology came out (destroyed again). */
duva_status_t unpack_topology_text(ModuleScope &scope, const std::string &text, bool *loaded)
{
    Buffer buf;
    const char *xml = text.c_str();
    EXPECT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), &xml, 1, DUVA_STRING));
    unsigned char flags[32] = {};
    EXPECT_EQ(DUVA_SUCCESS, scope.module()->pack(buf.get(), flags, 32, DUVA_BYTE));
    duva_topology_t got{};
    int32_t n = 1;
    const duva_status_t rc = scope.module()->unpack(buf.get(), &got, &n, DUVA_TOPO);
    *loaded = (nullptr != got.topology);
    // This looks at the handle and not at the status, so a topology left behind by a failed unpack
    // is still reported through loaded and released.
    if (nullptr != got.topology) {
        duva_hwloc_destruct_topology(&got);
    }
    return rc;
}

// A topology text cut off inside its first start tag once crashed hwloc's
// XML reader (a server receiving it died); texts that are not one
// well-formed document are now refused before hwloc reads them, and a
// well-formed one that hwloc cannot make a tree of is refused by hwloc (its
// objects then leak inside hwloc: see fuzz/lsan.supp).
TEST(HwlocTypes, CutTopologyXmlIsRefusedBeforeHwlocReadsIt)
{
    duva_output_init();
    ModuleScope scope("v41");
    // A proper prologue, so that in the cases built on it the damage lies in the root element and
    // nowhere earlier.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE topology SYSTEM \"hwloc2.dtd\">\n";
    hwloc_topology_t t = load_fixture("two_packages.xml");
    const std::string good = xml_of(t);
    hwloc_topology_destroy(t);
    std::string refused_by_hwloc;
    {
        // Found by the fuzz target: well-formed, with text where an object
        // of the tree was.
        FILE *f = fopen((std::string(DUVA_TEST_SOURCE_DIR) +
                         "/fuzz/corpus/hwloc_text_fuzz/topo_hwloc_refuses_and_leaks")
                            .c_str(),
                        "rb");
        // A missing corpus file stops the test here, before fread would be given a null stream.
        ASSERT_NE(nullptr, f);
        char chunk[4096];
        for (size_t got; 0 < (got = fread(chunk, 1, sizeof(chunk), f));) {
            refused_by_hwloc.append(chunk, got);
        }
        fclose(f);
        refused_by_hwloc.erase(0, 1); // the target's selector byte
    }
    // The searched text gp_index=" has 10 characters, so adding 11 keeps one character of the
    // value and ends inside the quotes. For two roots, the second copy starts at its <topology
    // tag, which leaves out the prologue and makes the second root the only mistake.
    const struct {
        const char *name;
        std::string xml;
        duva_status_t expected;
    } cases[] = {
        {"whole", good, DUVA_SUCCESS},
        {"cut inside the root's attribute", head + "<topology version=\"2.0", DUVA_ERROR},
        {"cut after the root's start tag", head + "<topology version=\"2.0\">\n", DUVA_ERROR},
        {"cut inside an object's attribute", good.substr(0, good.find("gp_index=\"") + 11),
         DUVA_ERROR},
        {"cut before the root's end tag", good.substr(0, good.rfind("</topology>")), DUVA_ERROR},
        {"an end tag that does not match", cut_after(good, "</object>", "</objects>"), DUVA_ERROR},
        {"two roots", good + good.substr(good.find("<topology")), DUVA_ERROR},
        {"well-formed, but no tree hwloc can make", refused_by_hwloc, DUVA_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool loaded = false;
        EXPECT_EQ(c.expected, unpack_topology_text(scope, c.xml, &loaded));
        EXPECT_EQ(DUVA_SUCCESS == c.expected, loaded);
    }
    duva_output_finalize();
}

// The longest text taken is the hwloc_max_xml_size parameter; a value out
// of range (0) leaves the default, under which a real topology loads.
TEST(HwlocTypes, TopologyXmlLongerThanMaxXmlSizeIsRefused)
{
    duva_output_init();
    ModuleScope scope("v41");
    hwloc_topology_t t = load_fixture("two_packages.xml");
    const std::string good = xml_of(t);
    hwloc_topology_destroy(t);
    // A limit equal to the text's length accepts it and one less refuses it, so the limit itself
    // is still allowed.
    const struct {
        std::string setting;
        duva_status_t expected;
    } cases[] = {
        {std::to_string(good.size() - 1), DUVA_ERROR},
        {std::to_string(good.size()), DUVA_SUCCESS},
        {"0", DUVA_SUCCESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("hwloc_max_xml_size " + c.setting);
        // The parameter is picked up at registration, so each round sets it, registers, and
        // afterwards removes it together with the parameter system. Otherwise the next round would
        // start with the old limit.
        setenv("DUVA_MCA_duva_hwloc_max_xml_size", c.setting.c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
        ASSERT_EQ(DUVA_SUCCESS, duva_hwloc_register());
        bool loaded = false;
        EXPECT_EQ(c.expected, unpack_topology_text(scope, good, &loaded));
        EXPECT_EQ(DUVA_SUCCESS == c.expected, loaded);
        duva_mca_base_var_finalize();
        unsetenv("DUVA_MCA_duva_hwloc_max_xml_size");
    }
    duva_output_finalize();
}

TEST(HwlocTypes, TopologyTextIsTheObjectTreeWithBindingSupportUnderTheMachine)
{
    hwloc_topology_t t = load_fixture("one_package.xml");
    duva_topology_t rec{strdup("hwloc"), t};
    // The text is allocated for the caller, so it is copied into a string and freed before the
    // checks begin.
    char *text = duva_hwloc_print_topology(&rec);
    ASSERT_NE(nullptr, text);
    std::string s(text);
    free(text);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the machine.
    EXPECT_EQ(0u, s.rfind("Type: Machine", 0)) << s;
    for (const char *bind : {"\n\tBind CPU proc:   ", "\n\tBind CPU thread: ",
                             "\n\tBind MEM proc:   ", "\n\tBind MEM thread: "}) {
        size_t at = s.find(bind);
        ASSERT_NE(std::string::npos, at) << bind;
        // A second search from just behind the first match finds nothing, so the binding lines are
        // printed for the machine and not repeated for the objects below it.
        EXPECT_EQ(std::string::npos, s.find(bind, at + 1)) << bind;
    }
    EXPECT_NE(std::string::npos, s.find("\tType: Package"));
    // 0x0000000f has bits 0 to 3 set, the four units of the single package. Properties are
    // indented one tab further than the type of their object, so two tabs belong to an object
    // directly under the machine.
    EXPECT_NE(std::string::npos, s.find("\n\t\tCpuset:  0x0000000f"));
    // The three tabs are not tied to the start of the row, so the search also matches a deeper
    // indentation and the number of cache levels in between does not matter.
    EXPECT_NE(std::string::npos, s.find("\t\t\tType: PU"));
    duva_hwloc_destruct_topology(&rec);
}

} // namespace
