// Attribute queries answered in a server process, the text renderings of
// the registered lists, and the registry's locking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "event/attr_query_fixture.h"
#include "event/duva_attr_query.h"
#include "duva.h"
#include "event/duva_attr_registry.h"
#include "include/duva_globals.h"
#include "support/progress_shift.h"
#include "support/scratch_dir.h"
#include "threads/threads.h"
#include "util/argv.h"

namespace
{

using duva_test::flatten;
using duva_test::free_answer;
using duva_test::join;
using duva_test::Outer;
using duva_test::qualifier;
using duva_test::Query;
using duva_test::ScratchDir;

// The test process runs as a server in its own temporary directories.
class AttrQueryTest : public ::testing::Test
{
  protected:
    // A failed ASSERT here skips the test body, but GoogleTest still calls TearDown. Both
    // variables are set before DUVa_server_init so that they are in place when the server starts.
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    }
    void TearDown() override { EXPECT_EQ(DUVA_SUCCESS, DUVa_server_finalize()); }
    // The fixture object is destroyed after TearDown, so the directory outlives the server that
    // was started in it.
    ScratchDir dir_;
};

// Each answer entry is paired with the query key at its qualifier's position: entry 0 takes the
// first key, entry 1 the second. With two keys and two qualifiers, the outer keys therefore
// differ.
TEST_F(AttrQueryTest, ServerAnswersItsFunctionsAndTheirAttributes)
{
    Query q({DUVA_QUERY_ATTRIBUTE_SUPPORT, DUVA_SERVER_ATTRIBUTES},
            {qualifier(DUVA_SERVER_FUNCTIONS),
             qualifier(DUVA_SERVER_ATTRIBUTES, "DUVa_server_register_nspace,,DUVa_generate_ppn")});
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Query_info(&q.q, 1, &info, &ninfo));
    ASSERT_EQ(2u, ninfo);
    // The last entry of the answer carries the array-end flag; with ninfo at 2, that is info[1].
    EXPECT_NE(0u, info[1].flags & DUVA_INFO_ARRAY_END);
    const std::vector<Outer> a = flatten(info, ninfo);
    EXPECT_EQ(DUVA_QUERY_ATTRIBUTE_SUPPORT, a[0].key);
    ASSERT_EQ(1u, a[0].inner.size());
    EXPECT_EQ(DUVA_SERVER_FUNCTIONS, a[0].inner[0].key);
    // A position of 0 means that the list starts with these two names, so their order of
    // registration matters too.
    EXPECT_EQ(0u, a[0].inner[0].text.find("DUVa_server_init,DUVa_server_finalize,"));
    // The names are separated by commas with none at the end, so 20 commas stand for 21 functions.
    // Registering another server function changes this number.
    EXPECT_EQ(20, std::count(a[0].inner[0].text.begin(), a[0].inner[0].text.end(), ','));

    EXPECT_EQ(DUVA_SERVER_ATTRIBUTES, a[1].key) << "the query's key at the qualifier's position";
    ASSERT_EQ(2u, a[1].inner.size()) << "in registration order, the empty name dropped";
    // The qualifier names DUVa_server_register_nspace first, yet DUVa_generate_ppn comes first
    // here: the request selects functions but does not order them.
    EXPECT_EQ("DUVa_generate_ppn", a[1].inner[0].key);
    ASSERT_EQ(1u, a[1].inner[0].attrs.size());
    EXPECT_STREQ("N/A", a[1].inner[0].attrs[0].name) << "a placeholder is shown as it is";
    EXPECT_STREQ("", a[1].inner[0].attrs[0].string);
    EXPECT_EQ(DUVA_UNDEF, a[1].inner[0].attrs[0].type);
    EXPECT_EQ("DUVa_server_register_nspace", a[1].inner[1].key);
    ASSERT_EQ(1u, a[1].inner[1].attrs.size());
    const duva_regattr_t &r = a[1].inner[1].attrs[0];
    EXPECT_STREQ("DUVA_REGISTER_NODATA", r.name);
    EXPECT_STREQ(DUVA_REGISTER_NODATA, r.string);
    EXPECT_EQ(DUVA_BOOL, r.type);
    // The description is a list of lines. The pointer has to be checked with ASSERT, because the
    // next line reads its first element.
    ASSERT_NE(nullptr, r.description);
    EXPECT_STREQ("register the namespace without its job data", r.description[0]);
    // flatten copies the records but not what their pointers refer to, so the answer may be
    // released only after the last look at the attributes.
    free_answer(info, ninfo);
}

TEST_F(AttrQueryTest, AQueryWithFewerKeysThanQualifiersIsNeverReadPastItsKeys)
{
    // Three qualifiers and one key: the key array holds exactly the query
    // key and its terminator.
    Query q({DUVA_QUERY_ATTRIBUTE_SUPPORT},
            {qualifier(DUVA_SERVER_FUNCTIONS), qualifier(DUVA_CLIENT_FUNCTIONS),
             qualifier(DUVA_SERVER_ATTRIBUTES, "DUVa_server_init")});
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Query_info(&q.q, 1, &info, &ninfo));
    const std::vector<Outer> a = flatten(info, ninfo);
    // Three qualifiers give two entries: the client list in the middle is left out, not returned
    // empty. So a[1] belongs to the third qualifier, and the size must be right before it is
    // indexed.
    ASSERT_EQ(2u, a.size()) << "a server that is no client has no client list filled";
    // The third qualifier has no key at its position, since the query has a single one. Both
    // entries fall back to the query key itself.
    for (const Outer &o : a) {
        EXPECT_EQ(DUVA_QUERY_ATTRIBUTE_SUPPORT, o.key);
    }
    ASSERT_EQ(1u, a[1].inner.size());
    EXPECT_EQ(43u, a[1].inner[0].attrs.size()) << "DUVa_server_init's attributes";
    free_answer(info, ninfo);
}

TEST_F(AttrQueryTest, UnknownAttributeNamesOfTheHostAreShownAsTheyAre)
{
    // One list mixes a name the library knows with one it does not, to show that the unknown one
    // neither ends the list nor spoils its neighbour.
    char *first[] = {const_cast<char *>("DUVA_JOB_SIZE"), const_cast<char *>("HOST_OWN_KNOB"),
                     nullptr};
    char *second[] = {const_cast<char *>(DUVA_TIMEOUT) /* a key is no name */, nullptr};
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Register_attributes(const_cast<char *>("host_first"), first));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Register_attributes(const_cast<char *>("host_second"), second));
    // A function name can be registered once. The refused call passes the other list, and the two
    // attributes found for host_first below show that the first registration stayed as it was.
    EXPECT_EQ(DUVA_ERR_REPEAT_ATTR_REGISTRATION,
              DUVa_Register_attributes(const_cast<char *>("host_first"), second));
    // A null attribute list is accepted. The function then appears in the host's function list but
    // is left out of the attribute answer, which is why three functions give two inner entries
    // below.
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Register_attributes(const_cast<char *>("host_bare"), nullptr));

    Query q({DUVA_QUERY_ATTRIBUTE_SUPPORT},
            {qualifier(DUVA_HOST_ATTRIBUTES, "all"), qualifier(DUVA_HOST_FUNCTIONS)});
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Query_info(&q.q, 1, &info, &ninfo));
    const std::vector<Outer> a = flatten(info, ninfo);
    ASSERT_EQ(2u, a.size());
    ASSERT_EQ(2u, a[0].inner.size()) << "every function with attributes, also after unknown names";
    EXPECT_EQ("host_first", a[0].inner[0].key);
    ASSERT_EQ(2u, a[0].inner[0].attrs.size());
    // The known name DUVA_JOB_SIZE was resolved to its key string, while the unknown name gets an
    // empty string and a null description.
    EXPECT_STREQ("duva.job.size", a[0].inner[0].attrs[0].string);
    EXPECT_STREQ("HOST_OWN_KNOB", a[0].inner[0].attrs[1].name);
    EXPECT_STREQ("", a[0].inner[0].attrs[1].string);
    EXPECT_EQ(nullptr, a[0].inner[0].attrs[1].description);
    EXPECT_EQ("host_second", a[0].inner[1].key);
    EXPECT_EQ("host_first,host_second,host_bare", a[1].inner[0].text);
    free_answer(info, ninfo);

    // The rendering is a null-terminated array that the caller owns and releases with
    // duva_argv_free.
    char **lines = duva_attrs_attribute_lines(DUVA_HOST_ATTRIBUTES, "host_first");
    ASSERT_NE(nullptr, lines);
    const std::string text = join(lines);
    duva_argv_free(lines);
    // The newline before and the space after the name require it to open a line of its own as a
    // whole word, not to be part of another name.
    EXPECT_NE(std::string::npos, text.find("\nHOST_OWN_KNOB ")) << text;
}

TEST_F(AttrQueryTest, QueriesWithoutAnAnswerReportNotFound)
{
    struct Case {
        const char *what;
        std::vector<const char *> keys;
        // A single qualifier for each case. With names left null, qualifier() keeps the value
        // zeroed, so the entry has a key and no string.
        const char *qual;
        const char *names;
    };
    const std::vector<Case> cases = {
        {"tool data in a process that is no tool",
         {DUVA_QUERY_ATTRIBUTE_SUPPORT},
         DUVA_TOOL_FUNCTIONS,
         nullptr},
        {"an unknown qualifier", {DUVA_QUERY_ATTRIBUTE_SUPPORT}, "duva.other", nullptr},
        {"a function nobody registered",
         {DUVA_QUERY_ATTRIBUTE_SUPPORT},
         DUVA_SERVER_ATTRIBUTES,
         "DUVa_nothing"},
        {"an empty host list", {DUVA_QUERY_ATTRIBUTE_SUPPORT}, DUVA_HOST_FUNCTIONS, nullptr},
        {"names without a string value",
         {DUVA_QUERY_ATTRIBUTE_SUPPORT},
         DUVA_SERVER_ATTRIBUTES,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Query q(c.keys, {qualifier(c.qual, c.names)});
        duva_info_t *info = nullptr;
        // The count starts at a wrong value on purpose: finding 0 afterwards proves that the call
        // resets its outputs even when it has no answer.
        size_t ninfo = 7;
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, DUVa_Query_info(&q.q, 1, &info, &ninfo));
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(0u, ninfo);
    }
    // The qualifier is one that the first test gets answered, so the different status comes from
    // the query key alone.
    Query other({"duva.qry.other"}, {qualifier(DUVA_SERVER_FUNCTIONS)});
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, DUVa_Query_info(&other.q, 1, &info, &ninfo))
        << "query sets without an attribute query are not served yet";
    // Missing queries and a count of zero are refused as bad parameters; the second call passes a
    // valid query pointer, so there the count alone decides.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, DUVa_Query_info(nullptr, 1, &info, &ninfo));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, DUVa_Query_info(&other.q, 0, &info, &ninfo));
}

TEST_F(AttrQueryTest, RenderingsMatchTheGoldenText)
{
    // The last name is unknown to the library and too long for its column, so the golden text also
    // covers how an overlong entry is laid out.
    char *own[] = {const_cast<char *>("DUVA_EXTERNAL_PROGRESS"),
                   const_cast<char *>("DUVA_CLIENT_ATTRIBUTES"),
                   const_cast<char *>("host knob with a name longer than its column"), nullptr};
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Register_attributes(const_cast<char *>("host_start"), own));
    std::string text;
    // The three renderings are appended in a fixed order that the golden text shares. join() turns
    // a null result into an empty string, so a rendering that fails shows up as a difference in
    // the text.
    char **lines = duva_attrs_function_lines(DUVA_SERVER_FUNCTIONS);
    text += join(lines);
    duva_argv_free(lines);
    lines = duva_attrs_attribute_lines(DUVA_HOST_ATTRIBUTES, "all");
    text += join(lines);
    duva_argv_free(lines);
    // The request mixes two server functions with a name nobody registered, so the golden text
    // records what such a name contributes.
    lines = duva_attrs_attribute_lines(DUVA_SERVER_ATTRIBUTES,
                                       "DUVa_server_register_nspace,DUVa_server_finalize,nothing");
    text += join(lines);
    duva_argv_free(lines);

    const std::string golden_path =
        std::string(DUVA_TEST_SOURCE_DIR) + "/test/event/attr_renderings.golden";
    // In this mode the comparison below reads back what was just written, so it says nothing about
    // the renderings. The temporary stream is closed at the end of its statement, before the file
    // is opened for reading.
    if (nullptr != getenv("DUVA_TEST_WRITE_GOLDEN")) {
        // Rewrites the golden text from this run, to be read over and committed.
        std::ofstream(golden_path) << text;
    }
    std::ifstream in(golden_path);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(golden.str(), text) << "see " << golden_path;

    // Each renderer takes its own kind of list: the attribute qualifier gives null from the
    // function renderer and the other way round, and so does a null qualifier.
    EXPECT_EQ(nullptr, duva_attrs_function_lines(DUVA_SERVER_ATTRIBUTES));
    EXPECT_EQ(nullptr, duva_attrs_attribute_lines(DUVA_SERVER_FUNCTIONS, "all"));
    EXPECT_EQ(nullptr, duva_attrs_function_lines(nullptr));
}

TEST_F(AttrQueryTest, RegistrationsAndAnswersFromManyThreadsUseTheRegistrysOwnLock)
{
    std::vector<std::thread> hosts;
    for (int t = 0; t < 3; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // threads run. It becomes part of each function name, so no two registrations collide and
        // each must succeed.
        hosts.emplace_back([t] {
            for (int i = 0; i < 40; ++i) {
                std::string fn = "fn_" + std::to_string(t) + "_" + std::to_string(i);
                char *names[] = {const_cast<char *>("DUVA_JOB_SIZE"), nullptr};
                EXPECT_EQ(DUVA_SUCCESS, DUVa_Register_attributes(fn.data(), names));
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        Query q({DUVA_QUERY_ATTRIBUTE_SUPPORT}, {qualifier(DUVA_HOST_ATTRIBUTES, "all")});
        duva_info_t *info = nullptr;
        size_t ninfo = 0;
        const duva_status_t rc = DUVa_Query_info(&q.q, 1, &info, &ninfo);
        // Until the first registration lands there is no host function with attributes, so not
        // found is a valid outcome of this race as well as success.
        EXPECT_TRUE(DUVA_SUCCESS == rc || DUVA_ERR_NOT_FOUND == rc) << rc;
        free_answer(info, ninfo);
    }
    // Joining comes before the count, so all 120 registrations are complete when the list is
    // rendered.
    for (std::thread &h : hosts) {
        h.join();
    }
    char **lines = duva_attrs_function_lines(DUVA_HOST_FUNCTIONS);
    // Three threads with 40 functions each give 120 lines, and the rendering has one line more,
    // hence 121.
    EXPECT_EQ(1 + 3 * 40, duva_argv_count(lines));
    duva_argv_free(lines);
}

// Start-up and finalisation hold duva_global_lock while they wait for the
// progress thread; the answer runs there and must not need that lock.
TEST_F(AttrQueryTest, AnAnswerCompletesWhileAnotherThreadHoldsTheGlobalLock)
{
    Query q({DUVA_QUERY_ATTRIBUTE_SUPPORT}, {qualifier(DUVA_SERVER_FUNCTIONS)});
    struct Outcome {
        // Starts at a value other than DUVA_SUCCESS, so a callback that did not run cannot pass
        // for a successful one.
        duva_status_t status = 1;
        bool done = false;
    } outcome;
    // The progress thread waits at a gate until the lock is held, so the
    // answer queued behind the gate runs while it is.
    struct Gate {
        duva_event_t ev;
        duva_sync_lock_t open;
    } gate;
    duva_sync_lock_construct(&gate.open);
    // The gate, the query and the outcome live on this stack while the progress thread uses them,
    // so the drain below has to finish before the function returns.
    duva_threadshift(
        &gate.ev, nullptr,
        [](int, short, void *arg) { duva_sync_lock_wait(&static_cast<Gate *>(arg)->open); }, &gate);
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Query_info_nb(
                                &q.q, 1,
                                [](duva_status_t status, duva_info_t *, size_t, void *cbdata,
                                   duva_release_cbfunc_t release, void *release_data) {
                                    auto *o = static_cast<Outcome *>(cbdata);
                                    o->status = status;
                                    o->done = true;
                                    // The answer belongs to the library; calling release hands it
                                    // back, and there may be nothing to release.
                                    if (nullptr != release) {
                                        release(release_data);
                                    }
                                },
                                &outcome));
    // The order is essential: take the lock, open the gate, then drain. If the answer needed this
    // lock, the progress thread would wait for it while this thread waits in the drain, and the
    // test would hang instead of failing.
    duva_sync_lock_acquire(&duva_global_lock);
    duva_sync_lock_wakeup(&gate.open);
    duva_test::drain_progress_thread();
    duva_sync_lock_release(&duva_global_lock);
    // After the drain the progress thread has left its wait on the gate, so the gate can be
    // destroyed.
    duva_sync_lock_destruct(&gate.open);
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(DUVA_SUCCESS, outcome.status);
}

} // namespace
