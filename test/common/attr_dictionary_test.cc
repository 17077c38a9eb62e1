// The attribute dictionary: translations between names and keys, and its
// agreement with the public headers' macros and the built-in function
// tables.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <cstring>
#include <string>

#include "common/duva_attr_dictionary.h"
#include "duva.h"
#include "event/duva_attr_registry.h"

namespace
{

// Both directions are tried with the usual spelling and with the case swapped. The answer always
// has the dictionary's own spelling, whatever the caller wrote.
TEST(AttributeDictionary, TranslatesNamesAndKeysIgnoringCase)
{
    EXPECT_STREQ("duva.job.size", DUVa_Get_attribute_string("DUVA_JOB_SIZE"));
    EXPECT_STREQ("DUVA_JOB_SIZE", DUVa_Get_attribute_name("duva.job.size"));
    EXPECT_STREQ(DUVA_JOB_SIZE, DUVa_Get_attribute_string("duva_job_size"));
    EXPECT_STREQ("DUVA_JOB_SIZE", DUVa_Get_attribute_name("DUVA.JOB.SIZE"));
    EXPECT_STREQ("duva.lrank", DUVa_Get_attribute_string("DUVA_LOCAL_RANK"));
    // "duva.job" is only the beginning of a key and "duva.job.size.x" goes on past one, so a
    // look-up that compared prefixes would fail here. Each text is tried in both directions.
    for (const char *nothing : {"", "DUVA_NO_SUCH_THING", "duva.job", "duva.job.size.x"}) {
        SCOPED_TRACE(nothing);
        EXPECT_EQ(nullptr, DUVa_Get_attribute_string(nothing));
        EXPECT_EQ(nullptr, DUVa_Get_attribute_name(nothing));
    }
    EXPECT_EQ(nullptr, DUVa_Get_attribute_string(nullptr));
    EXPECT_EQ(nullptr, DUVa_Get_attribute_name(nullptr));
}

TEST(AttributeDictionary, EntriesAreCompleteAndEndWithAnEmptyName)
{
    // Checked with ASSERT, since the next lines read entry 0.
    ASSERT_LT(0u, duva_attr_dictionary_size);
    EXPECT_STREQ("DUVA_ATTR_UNDEF", duva_attr_dictionary[0].name);
    EXPECT_EQ(DUVA_POINTER, duva_attr_dictionary[0].type);
    const duva_attr_entry_t *e = duva_attrs_find_entry("DUVA_JOB_SIZE");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(DUVA_UINT32, e->type);
    EXPECT_EQ(nullptr, duva_attrs_find_entry("duva_job_size")) << "the exact look-up keeps case";
    const duva_attr_entry_t *multi = duva_attrs_find_entry("DUVA_EXTERNAL_PROGRESS");
    ASSERT_NE(nullptr, multi);
    // The description is an array of lines that ends with a null pointer. This one must have a
    // second line before it can be compared.
    ASSERT_NE(nullptr, multi->description[1]) << "a description continued on a second line";
    EXPECT_STREQ("through DUVa_Progress; no progress thread is started", multi->description[1]);
    for (size_t i = 0; i < duva_attr_dictionary_size; ++i) {
        const duva_attr_entry_t &a = duva_attr_dictionary[i];
        SCOPED_TRACE(a.name);
        // Compares the first five characters, the length of "duva.", which each key must start
        // with.
        EXPECT_EQ(0, strncmp("duva.", a.string, 5));
        ASSERT_NE(nullptr, a.description);
        ASSERT_NE(nullptr, a.description[0]);
        // Walks the lines up to the closing null pointer. Each must hold 1 to 54 characters; a
        // longer text has to be split over several lines, as the entry checked above does.
        for (const char *const *d = a.description; nullptr != *d; ++d) {
            EXPECT_LT(0u, strlen(*d));
            EXPECT_GE(54u, strlen(*d)) << "the width a printed attribute table gives a line";
        }
    }
    // The index equal to the size is valid here: one more entry follows the counted ones, with an
    // empty name and a null key. Code that walks the table by name can stop there, and
    // duva_attr_dictionary_size must not include it.
    EXPECT_STREQ("", duva_attr_dictionary[duva_attr_dictionary_size].name);
    EXPECT_EQ(nullptr, duva_attr_dictionary[duva_attr_dictionary_size].string);
}

// Every macro of the installed headers whose value is an attribute key,
// read from the header files themselves.
std::map<std::string, std::string> header_attribute_macros()
{
    std::map<std::string, std::string> macros;
    const std::string dir = std::string(DUVA_TEST_SOURCE_DIR) + "/include";
    DIR *d = opendir(dir.c_str());
    // An unreadable directory gives an empty map, which the caller's comparison with the
    // dictionary's size then turns into a failure.
    if (nullptr == d) {
        return macros;
    }
    // Group 1 is the macro's name and group 2 its key: #define DUVA_JOB_SIZE "duva.job.size" gives
    // the pair DUVA_JOB_SIZE and duva.job.size. The pattern must cover the whole line, so a macro
    // with a comment after its value is not collected, and neither is one continued on a second
    // line.
    const std::regex define(R"(^\s*#\s*define\s+(DUVA_[A-Z0-9_]+)\s+"(duva\.[^"]*)\"\s*$)");
    for (dirent *ent = readdir(d); nullptr != ent; ent = readdir(d)) {
        const std::string name = ent->d_name;
        // The length is tested first because size() - 2 would wrap round for the entry ".", which
        // has one character.
        if (name.size() < 3 || 0 != name.compare(name.size() - 2, 2, ".h")) {
            continue;
        }
        std::ifstream in(dir + "/" + name);
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            if (std::regex_match(line, m, define)) {
                // The map copies both groups at once, which is needed because the match refers to
                // the text of line, and that changes with the next read. A macro defined in two
                // headers counts once.
                macros[m[1]] = m[2];
            }
        }
    }
    closedir(d);
    return macros;
}

TEST(AttributeDictionary, EveryAttributeMacroOfThePublicHeadersRoundTrips)
{
    const std::map<std::string, std::string> macros = header_attribute_macros();
    // Equal counts, together with the loop below, prove the match in both directions: the macro
    // names are distinct and each finds an entry of its own name, so no entry can be left without
    // a macro.
    ASSERT_EQ(duva_attr_dictionary_size, macros.size())
        << "every dictionary entry has its macro and every macro its entry";
    for (const auto &[name, key] : macros) {
        SCOPED_TRACE(name);
        EXPECT_STREQ(key.c_str(), DUVa_Get_attribute_string(name.c_str()));
        // Going back from key to name also shows that no two macros share a key, as the look-up
        // could return only one of their names.
        EXPECT_STREQ(name.c_str(), DUVa_Get_attribute_name(key.c_str()));
        const duva_attr_entry_t *e = duva_attrs_find_entry(name.c_str());
        ASSERT_NE(nullptr, e);
        EXPECT_STREQ(key.c_str(), e->string);
    }
}

// The data-type code of a type's constant name, or -1.
int type_code(const std::string &name)
{
// The type map applies this macro to each of its types, which turns a row into a pair of the
// constant's name as text and its number. The table therefore follows the map without being kept
// by hand, and being static it is built once.
#define DUVA_TEST_TYPE_ROW_(n, code) {#n, code},
    static const std::map<std::string, int> codes = {DUVA_DATA_TYPE_MAP(DUVA_TEST_TYPE_ROW_)};
#undef DUVA_TEST_TYPE_ROW_
    const auto it = codes.find(name);
    return (codes.end() == it) ? -1 : it->second;
}

// Every attribute of the list of named attributes is in the dictionary,
// under its name and key, with its type, and marked when it is deprecated.
TEST(AttributeDictionary, HoldsEveryNamedAttribute)
{
    std::ifstream in(std::string(DUVA_TEST_SOURCE_DIR) + "/test/common/named_attributes.txt");
    ASSERT_TRUE(in.good());
    size_t rows = 0;
    std::set<const duva_attr_entry_t *> covered;
    for (std::string line; std::getline(in, line);) {
        // A row holds key, name and type, parted by blanks, then optionally the word deprecated. A
        // "-" stands for a field that is not given.
        if (line.empty() || '#' == line[0]) {
            continue;
        }
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string key, name, type, mark;
        ASSERT_TRUE(static_cast<bool>(fields >> key >> name >> type));
        // A row without a fourth field leaves mark empty, which is allowed; the three fields
        // before it are required.
        fields >> mark;
        ASSERT_TRUE(mark.empty() || "deprecated" == mark);
        // At least one of key and name must be given, otherwise e would still be null when its
        // type and description are read below.
        ASSERT_FALSE("-" == key && "-" == name);
        ++rows;
        const duva_attr_entry_t *e = nullptr;
        if ("-" != key) {
            // The key look-up ignores case, so the entry's own key is compared exactly afterwards.
            const char *found = DUVa_Get_attribute_name(key.c_str());
            ASSERT_NE(nullptr, found) << "no entry for the key";
            e = duva_attrs_find_entry(found);
            ASSERT_NE(nullptr, e);
            EXPECT_EQ(key, e->string);
        }
        if ("-" != name) {
            const duva_attr_entry_t *by_name = duva_attrs_find_entry(name.c_str());
            ASSERT_NE(nullptr, by_name) << "no entry of that name";
            if (nullptr != e) {
                // Both look-ups return pointers into the one dictionary, so equal pointers mean
                // that key and name belong to the same entry.
                EXPECT_EQ(e, by_name) << "the name belongs to another key";
            }
            e = by_name;
        }
        if ("-" != type) {
            // type_code() gives -1 for an unknown name, so a misspelt type in the list is reported
            // as such and not as a mismatch with the dictionary.
            ASSERT_LE(0, type_code(type)) << "not a data type";
            EXPECT_EQ(type_code(type), e->type);
        }
        if (!mark.empty()) {
            // Only the 22 characters of the marker are compared; the first description line may go
            // on after it.
            EXPECT_EQ(0, strncmp("***** DEPRECATED *****", e->description[0], 22));
        }
        covered.insert(e);
    }
    // Without this a list holding nothing but comments would pass, since the loop would check
    // nothing.
    EXPECT_LT(0u, rows);
    // Of the dictionary's entries, this many are named by the list.
    RecordProperty("covered", static_cast<int>(covered.size()));
    // The two numbers are recorded and not compared: entries that the list doesn't name are no
    // failure. An entry named by several rows is in the set once.
    RecordProperty("dictionary", static_cast<int>(duva_attr_dictionary_size));
}

TEST(AttributeDictionary, TheBuiltInTablesNameOnlyKnownAttributes)
{
    // The registry is set up before the three tables are registered into it, and released at the
    // end of the test.
    duva_init_registered_attrs();
    ASSERT_EQ(DUVA_SUCCESS, duva_register_client_attrs());
    ASSERT_EQ(DUVA_SUCCESS, duva_register_server_attrs());
    ASSERT_EQ(DUVA_SUCCESS, duva_register_tool_attrs());
    size_t functions = 0;
    for (const char *level :
         {DUVA_CLIENT_ATTRIBUTES, DUVA_SERVER_ATTRIBUTES, DUVA_TOOL_ATTRIBUTES}) {
        // The lock is held for the whole walk, because the list is read in place and not copied.
        duva_attrs_lock();
        duva_list_t *list = duva_attrs_level_list(level);
        ASSERT_NE(nullptr, list);
        duva_attribute_trk_t *t;
        DUVA_LIST_FOREACH(t, list, duva_attribute_trk_t)
        {
            ++functions;
            // The attribute array ends with a null pointer and may itself be null, for a function
            // that has no attributes.
            for (char **a = t->attrs; nullptr != a && nullptr != *a; ++a) {
                if (0 == strcmp("N/A", *a) || 0 == strcmp("NONE", *a)) {
                    continue;
                }
                SCOPED_TRACE(std::string(t->function) + " " + *a);
                // This look-up keeps case, so the tables must spell the names exactly as the
                // dictionary does.
                EXPECT_NE(nullptr, duva_attrs_find_entry(*a));
            }
        }
        duva_attrs_unlock();
    }
    // The client, server and tool tables hold 70, 21 and 6 functions, 97 in all. Adding a function
    // to a table means changing its number here, and for the client also the count of names in the
    // end-to-end attribute test.
    EXPECT_EQ(70u + 21u + 6u, functions);
    duva_release_registered_attrs();
}

} // namespace
