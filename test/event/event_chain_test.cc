// Registration placement and the local handler chain, in one process with a
// real progress thread; handlers complete from foreign threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "event/event_fixture.h"
#include "event/event_probe.h"

using namespace duva_test;

namespace
{

// Checks where registration files a handler and how an event walks the handlers that match it. The
// fixture's helpers carry the tests: reg files a probe, list_names and counter read the registry,
// and run_event builds a chain, starts the walk and blocks until the final callback reports a
// status. Registry state is read on the progress thread, and what the handlers saw is read back
// from a Journal after run_event returns. A test therefore registers first, runs the event next
// and inspects the journal last. RangeTest at the end needs no fixture, as it calls the two
// matching functions directly on a table of processes.
class ChainTest : public EventFixture
{
  protected:
    // Registers a probe handler (blocking) with extra directives; returns
    // the call's result.
    duva_status_t reg(Probe *p, std::vector<duva_status_t> codes,
                      std::vector<duva_info_t> dirs = {})
    {
        // The name points into the probe, and the object directive added below carries the probe's
        // own address, so a probe has to stay in place for as long as its handler can be looked up
        // or run. Both directives go behind those of the caller.
        dirs.push_back(info_str(DUVA_EVENT_HDLR_NAME, p->name.c_str()));
        duva_info_t obj{};
        strcpy(obj.key, DUVA_EVENT_RETURN_OBJECT);
        obj.value.type = DUVA_POINTER;
        obj.value.data.ptr = p;
        dirs.push_back(obj);
        // Without codes the call gets a null pointer and a count of zero, which is how the tests
        // file default, first-overall and last-overall handlers. A result of zero or more is the
        // handler's reference; a negative one is the error.
        return DUVa_Register_event_handler(codes.empty() ? nullptr : codes.data(), codes.size(),
                                           dirs.data(), dirs.size(), probe_handler, nullptr,
                                           nullptr);
    }

    // Names of a registry list, head first (progress thread).
    std::vector<std::string> list_names(duva_list_t *list)
    {
        // The names are copied into strings while still on the progress thread, so the caller can
        // compare them after the registry has moved on. A handler without a name shows up as an
        // empty string and still counts as an entry.
        std::vector<std::string> out;
        on_progress([&] {
            duva_event_hdlr_t *h;
            DUVA_LIST_FOREACH(h, list, duva_event_hdlr_t)
            {
                out.emplace_back(nullptr == h->name ? "" : h->name);
            }
        });
        return out;
    }

    size_t counter()
    {
        // Reads the count that a successful registration raises by one. PlacementTable takes it
        // before a call to predict the reference that call will return.
        size_t n = 0;
        on_progress([&] { n = duva_globals.events.nhdlrs; });
        return n;
    }

    // Runs an event through the local handlers; returns the final status.
    duva_status_t run_event(duva_status_t status, std::vector<duva_info_t> entries = {},
                            duva_proc_t source = make_proc("src-ns", 3))
    {
        // Lives on this stack frame, so the function must not return before the final callback is
        // done with it. The status starts at 1, a value no test here expects, so a callback that
        // never stored a result would show up as a mismatch.
        struct Final {
            duva_sync_lock_t lock;
            duva_status_t status = 1;
        } fin;
        duva_sync_lock_construct(&fin.lock);
        on_progress([&] {
            duva_event_chain_t *chain = DUVA_NEW(duva_event_chain_t);
            chain->status = status;
            chain->source = source;
            // Room for the entries is made before the next call fills it; with no entries the size
            // passed is 0.
            ASSERT_EQ(DUVA_SUCCESS, duva_event_chain_alloc_info(chain, entries.size()));
            (void) duva_prep_event_chain(chain, entries.data(), entries.size(), true);
            // A lambda without captures is needed because the callback is a plain function
            // pointer, so its state travels through cbdata as a heap-allocated pair. The callback
            // owns both that pair and the chain, and gives both up here.
            chain->final_cbfunc = [](duva_status_t st, void *cbdata) {
                auto *pair = static_cast<std::pair<Final *, duva_event_chain_t *> *>(cbdata);
                pair->first->status = st;
                DUVA_RELEASE(pair->second);
                // The pointer is saved before the pair is deleted, as the wakeup still needs it.
                // The wakeup has to come last: once it happens run_event can return, and the Final
                // object is gone.
                Final *f = pair->first;
                delete pair;
                duva_sync_lock_wakeup(&f->lock);
            };
            chain->final_cbdata = new std::pair<Final *, duva_event_chain_t *>(&fin, chain);
            // The walk may finish at any time from here on, and its final callback releases the
            // chain, so the chain must not be touched after this call.
            duva_invoke_local_event_hdlr(chain);
        });
        // Waits outside on_progress, which leaves the progress thread free to carry the walk
        // forward. The entries vector is a parameter of this function, so it also outlives the
        // walk.
        duva_sync_lock_wait(&fin.lock);
        duva_sync_lock_destruct(&fin.lock);
        return fin.status;
    }

    Journal journal;
};

// Two different codes, so that a handler filed for one can be shown to stay out of an event raised
// with the other.
constexpr duva_status_t kCode = -100;
constexpr duva_status_t kOther = -101;

// A plain handler goes to the head of its list, so b, registered second, comes before a.
// References count up from 0 in order of registration and are independent of the position in the
// list. The walk must then follow the list from its head.
TEST_F(ChainTest, PlainHandlersForOneCodeRunNewestFirst)
{
    Probe a{"a", &journal, DUVA_SUCCESS}, b{"b", &journal, DUVA_SUCCESS};
    EXPECT_EQ(0, reg(&a, {kCode}));
    EXPECT_EQ(1, reg(&b, {kCode}));
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), list_names(&duva_globals.events.single_events));
    EXPECT_EQ(DUVA_SUCCESS, run_event(kCode));
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), journal.names());
    EXPECT_EQ(0, journal.overlap.load());
}

// Each step registers one handler and checks the outcome and the list.
TEST_F(ChainTest, PlacementTable)
{
    // One registration and the state it must leave behind. The single field is the whole
    // single-code list, head first, after the step, so it also repeats the handlers that earlier
    // steps filed.
    struct Step {
        const char *name;
        std::vector<duva_info_t> dirs;
        bool multi;           // filed for two codes (multi list) instead of one
        duva_status_t expect; // >= 0: a reference is returned
        std::vector<std::string> single;
    };
    Probe first{"first", &journal};
    // The first-overall and last-overall handlers take slots outside the single-code list, which
    // is why the opening step expects only plain there. They still use up references 0 and 1, so
    // plain is expected to get 2.
    ASSERT_LE(0, reg(&first, {}, {info_bool(DUVA_EVENT_HDLR_FIRST, true)}));
    Probe last{"last", &journal};
    ASSERT_LE(0, reg(&last, {}, {info_bool(DUVA_EVENT_HDLR_LAST, true)}));

    // The steps build on each other, so inserting or moving one changes the expected list of those
    // after it. Category markers hold the ends against ordinary placement: with cat1 at the head,
    // pre lands second, and with lastc at the tail, app lands just before it. Placement relative
    // to the overall handlers goes past those markers, so afterfirst ends up ahead of cat1 and
    // beforelast behind lastc. A second claim to an end that is already taken is refused.
    const std::vector<Step> steps = {
        {"plain", {}, false, 0, {"plain"}},
        {"cat1", {info_bool(DUVA_EVENT_HDLR_FIRST_IN_CATEGORY, true)}, false, 0, {"cat1", "plain"}},
        {"pre", {info_bool(DUVA_EVENT_HDLR_PREPEND, true)}, false, 0, {"cat1", "pre", "plain"}},
        {"cat1b",
         {info_bool(DUVA_EVENT_HDLR_FIRST_IN_CATEGORY, true)},
         false,
         DUVA_ERR_EVENT_REGISTRATION,
         {"cat1", "pre", "plain"}},
        {"lastc",
         {info_bool(DUVA_EVENT_HDLR_LAST_IN_CATEGORY, true)},
         false,
         0,
         {"cat1", "pre", "plain", "lastc"}},
        {"app",
         {info_bool(DUVA_EVENT_HDLR_APPEND, true)},
         false,
         0,
         {"cat1", "pre", "plain", "app", "lastc"}},
        {"lastcb",
         {info_bool(DUVA_EVENT_HDLR_LAST_IN_CATEGORY, true)},
         false,
         DUVA_ERR_EVENT_REGISTRATION,
         {"cat1", "pre", "plain", "app", "lastc"}},
        {"bef",
         {info_str(DUVA_EVENT_HDLR_BEFORE, "plain")},
         false,
         0,
         {"cat1", "pre", "bef", "plain", "app", "lastc"}},
        {"aft",
         {info_str(DUVA_EVENT_HDLR_AFTER, "plain")},
         false,
         0,
         {"cat1", "pre", "bef", "plain", "aft", "app", "lastc"}},
        // Relative to the first-overall handler: after it means the head,
        // before it cannot be.
        {"afterfirst",
         {info_str(DUVA_EVENT_HDLR_AFTER, "first")},
         false,
         0,
         {"afterfirst", "cat1", "pre", "bef", "plain", "aft", "app", "lastc"}},
        {"beforefirst",
         {info_str(DUVA_EVENT_HDLR_BEFORE, "first")},
         false,
         DUVA_ERR_EVENT_REGISTRATION,
         {"afterfirst", "cat1", "pre", "bef", "plain", "aft", "app", "lastc"}},
        // Before the last-overall handler: the tail.
        {"beforelast",
         {info_str(DUVA_EVENT_HDLR_BEFORE, "last")},
         false,
         0,
         {"afterfirst", "cat1", "pre", "bef", "plain", "aft", "app", "lastc", "beforelast"}},
        {"nowhere",
         {info_str(DUVA_EVENT_HDLR_BEFORE, "nobody")},
         false,
         DUVA_ERR_EVENT_REGISTRATION,
         {"afterfirst", "cat1", "pre", "bef", "plain", "aft", "app", "lastc", "beforelast"}},
        // No place to file it: refused rather than kept where it never runs.
        {"evfirstfalse",
         {info_bool(DUVA_EVENT_HDLR_FIRST, false)},
         false,
         DUVA_ERR_EVENT_REGISTRATION,
         {"afterfirst", "cat1", "pre", "bef", "plain", "aft", "app", "lastc", "beforelast"}},
        {"beforeflag",
         {info_bool(DUVA_EVENT_HDLR_BEFORE, true)},
         false,
         DUVA_ERR_EVENT_REGISTRATION,
         {"afterfirst", "cat1", "pre", "bef", "plain", "aft", "app", "lastc", "beforelast"}},
        {"secondfirst",
         {info_bool(DUVA_EVENT_HDLR_FIRST, true)},
         false,
         DUVA_ERR_EVENT_REGISTRATION,
         {"afterfirst", "cat1", "pre", "bef", "plain", "aft", "app", "lastc", "beforelast"}},
    };
    // Each probe is allocated separately so that its address stays the same while the vector
    // grows; reg has already handed that address out as the return object.
    std::vector<std::unique_ptr<Probe>> probes;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        probes.push_back(std::make_unique<Probe>(Probe{s.name, &journal}));
        // Taken right before the call, so the expected reference and count follow from it and not
        // from the step's position in the table, which would drift after each refused step.
        const size_t before = counter();
        duva_status_t rc = reg(probes.back().get(), {kCode}, s.dirs);
        // An expected value of 0 stands for any reference. The exact one is the count before the
        // call: with 2 handlers filed the call must return 2 and leave the count at 3.
        if (0 <= s.expect) {
            EXPECT_EQ(static_cast<duva_status_t>(before), rc);
            EXPECT_EQ(before + 1, counter());
        } else {
            EXPECT_EQ(s.expect, rc);
            // A refused placement gives its index back.
            EXPECT_EQ(before, counter());
        }
        // Checked after refusals too, where the list must be the same as after the step before.
        EXPECT_EQ(s.single, list_names(&duva_globals.events.single_events));
    }
}

// With nothing in the list there is nothing to be placed relative to, so the placement is
// accepted. BEFORE "nobody" succeeds here, while PlacementTable expects the same directive to fail
// once the list has entries. The handler with two codes goes to the multi-code list, which is
// still empty although the single-code list is not.
TEST_F(ChainTest, AnyPlacementFitsAnEmptyList)
{
    Probe a{"a", &journal}, b{"b", &journal};
    EXPECT_EQ(0, reg(&a, {kCode}, {info_str(DUVA_EVENT_HDLR_BEFORE, "nobody")}));
    EXPECT_EQ(1, reg(&b, {kOther, kCode}, {info_bool(DUVA_EVENT_HDLR_AFTER, true)}));
    EXPECT_EQ((std::vector<std::string>{"a"}), list_names(&duva_globals.events.single_events));
    EXPECT_EQ((std::vector<std::string>{"b"}), list_names(&duva_globals.events.multi_events));
}

// The directive holds a string where a process is expected. The refusal must come without side
// effects: no entry in the list and no index used up.
TEST_F(ChainTest, BadCustomRangeIsRefused)
{
    Probe a{"a", &journal};
    duva_info_t bad = info_str(DUVA_EVENT_CUSTOM_RANGE, "not-a-proc");
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, reg(&a, {kCode}, {bad}));
    EXPECT_TRUE(list_names(&duva_globals.events.single_events).empty());
    EXPECT_EQ(0u, counter());
}

TEST_F(ChainTest, EveryClassInOrderOneAtATime)
{
    Probe first{"first", &journal}, single{"single", &journal}, multi{"multi", &journal},
        dflt{"default", &journal}, last{"last", &journal}, other{"other", &journal};
    // Registered in an order unlike the expected walk, so that the result can only come from the
    // handler classes and not from the time of registration. The handler called other is filed for
    // kOther alone and must not appear.
    ASSERT_LE(0, reg(&last, {}, {info_bool(DUVA_EVENT_HDLR_LAST, true)}));
    ASSERT_LE(0, reg(&dflt, {}));
    ASSERT_LE(0, reg(&multi, {kOther, kCode}));
    ASSERT_LE(0, reg(&other, {kOther}));
    ASSERT_LE(0, reg(&single, {kCode}));
    ASSERT_LE(0, reg(&first, {}, {info_bool(DUVA_EVENT_HDLR_FIRST, true)}));

    EXPECT_EQ(DUVA_SUCCESS, run_event(kCode));
    EXPECT_EQ((std::vector<std::string>{"first", "single", "multi", "default", "last"}),
              journal.names());
    EXPECT_EQ(0, journal.overlap.load());
    // Results grow by one entry per handler, named after it.
    const auto calls = journal.calls();
    // The call at position n must see exactly n earlier results in walk order: first sees none,
    // and last, at position 4, sees first, single, multi and default.
    for (size_t n = 0; n < calls.size(); ++n) {
        SCOPED_TRACE(calls[n].name);
        ASSERT_EQ(n, calls[n].nresults);
        for (size_t r = 0; r < n; ++r) {
            EXPECT_EQ(calls[r].name, calls[n].results[r].first);
        }
        // Each handler sees its own name and object only.
        EXPECT_EQ(2, std::count(calls[n].keys.begin(), calls[n].keys.end(),
                                std::string(DUVA_EVENT_HDLR_NAME)) +
                         std::count(calls[n].keys.begin(), calls[n].keys.end(),
                                    std::string(DUVA_EVENT_RETURN_OBJECT)));
        EXPECT_EQ(kCode, calls[n].status);
        EXPECT_STREQ("src-ns", calls[n].source.nspace);
    }
}

// Registered c, b, a, so the walk runs a, b, c, and c is the one that sees both earlier results.
// Neither a deferred action nor no action taken ends the walk, and each status is passed on
// unchanged.
TEST_F(ChainTest, ResultsCarryWhatEachHandlerReported)
{
    Probe a{"a", &journal, DUVA_EVENT_ACTION_DEFERRED},
        b{"b", &journal, DUVA_EVENT_NO_ACTION_TAKEN}, c{"c", &journal};
    ASSERT_LE(0, reg(&c, {kCode}));
    ASSERT_LE(0, reg(&b, {kCode}));
    ASSERT_LE(0, reg(&a, {kCode}));
    EXPECT_EQ(DUVA_SUCCESS, run_event(kCode));
    const auto calls = journal.calls();
    ASSERT_EQ(3u, calls.size());
    ASSERT_EQ(2u, calls[2].results.size());
    EXPECT_EQ((std::pair<std::string, duva_status_t>{"a", DUVA_EVENT_ACTION_DEFERRED}),
              calls[2].results[0]);
    EXPECT_EQ((std::pair<std::string, duva_status_t>{"b", DUVA_EVENT_NO_ACTION_TAKEN}),
              calls[2].results[1]);
}

TEST_F(ChainTest, WalkEndings)
{
    // One event run against the same three handlers. The reached field lists the probes that must
    // be called, in order; those left out must not be called at all.
    struct Case {
        const char *what;
        std::vector<duva_info_t> entries;
        duva_status_t stopper; // what the single-code handler reports
        duva_status_t code;
        duva_status_t final_status;
        std::vector<std::string> reached;
    };
    // The two targets decide whether the event concerns this process at all. With stranger alone
    // as the target no handler runs, yet the walk ends in success and not in the not-found status
    // of the next test.
    duva_proc_t stranger = make_proc("elsewhere", 9);
    duva_proc_t me = make_proc("self-ns", 0);
    const std::vector<Case> cases = {
        {"action complete stops the walk",
         {},
         DUVA_EVENT_ACTION_COMPLETE,
         kCode,
         DUVA_SUCCESS,
         {"single"}},
        {"non-default skips defaults, reaches last",
         {info_bool(DUVA_EVENT_NON_DEFAULT, true)},
         DUVA_SUCCESS,
         kCode,
         DUVA_SUCCESS,
         {"single", "last"}},
        {"no single handler: default then last",
         {},
         DUVA_SUCCESS,
         kOther,
         DUVA_SUCCESS,
         {"default", "last"}},
        {"targets without this process",
         {info_proc(DUVA_EVENT_CUSTOM_RANGE, &stranger)},
         DUVA_SUCCESS,
         kCode,
         DUVA_SUCCESS,
         {}},
        {"targets with this process",
         {info_proc(DUVA_EVENT_CUSTOM_RANGE, &me)},
         DUVA_SUCCESS,
         kCode,
         DUVA_SUCCESS,
         {"single", "default", "last"}},
    };
    // The handlers are registered once and serve all the cases. Only the kOther case avoids
    // single, as that probe is filed for kCode alone.
    Probe single{"single", &journal}, dflt{"default", &journal}, last{"last", &journal};
    ASSERT_LE(0, reg(&last, {}, {info_bool(DUVA_EVENT_HDLR_LAST, true)}));
    ASSERT_LE(0, reg(&dflt, {}));
    ASSERT_LE(0, reg(&single, {kCode}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh journal for each case keeps the calls of earlier ones out of the comparison. The
        // three probes are pointed at it before the event starts, since they record through this
        // pointer.
        Journal j;
        single.journal = dflt.journal = last.journal = &j;
        // Only the single-code handler changes its answer. Action complete keeps default and last
        // from being called, while success lets the walk go on to them.
        single.reply = c.stopper;
        EXPECT_EQ(c.final_status, run_event(c.code, c.entries));
        EXPECT_EQ(c.reached, j.names());
    }
}

// A handler exists, but for the other code, so the final status tells an event that nobody took
// from one that was handled.
TEST_F(ChainTest, NoHandlerEndsWithNotFound)
{
    Probe a{"a", &journal};
    ASSERT_LE(0, reg(&a, {kOther}));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, run_event(kCode));
    EXPECT_EQ(0u, journal.size());
}

TEST_F(ChainTest, RangeAndAffectedProcessesFilterHandlers)
{
    // The wildcard rank admits any process of src-ns, so source rank 7 passes as well as rank 1.
    // The source other-ns fails on the namespace.
    duva_proc_t allowed = make_proc("src-ns", DUVA_RANK_WILDCARD);
    duva_proc_t watched = make_proc("job", 4);
    Probe custom{"custom", &journal, DUVA_SUCCESS}, aff{"affected", &journal, DUVA_SUCCESS};
    duva_info_t rng = info_proc(DUVA_EVENT_CUSTOM_RANGE, &allowed);
    ASSERT_LE(0, reg(&custom, {kCode}, {info_range(DUVA_RANGE_CUSTOM), rng}));
    // This handler has no range directive and so accepts any source, as the out-of-range case
    // shows. It is registered second, so it comes first whenever both are reached.
    ASSERT_LE(0, reg(&aff, {kCode}, {info_proc(DUVA_EVENT_AFFECTED_PROC, &watched)}));

    // Same namespace as the watched process but rank 5 instead of 4, so only a comparison that
    // includes the rank keeps the affected handler out.
    duva_proc_t other_job = make_proc("job", 5);
    struct Case {
        const char *what;
        duva_proc_t source;
        std::vector<duva_info_t> entries;
        std::vector<std::string> reached;
    };
    // An event that names no affected process still reaches the handler that watches for one; the
    // filter applies only when the event brings such an entry.
    const std::vector<Case> cases = {
        {"source in range, no affected", make_proc("src-ns", 7), {}, {"affected", "custom"}},
        {"source out of range", make_proc("other-ns", 7), {}, {"affected"}},
        {"affected matches",
         make_proc("src-ns", 1),
         {info_proc(DUVA_EVENT_AFFECTED_PROC, &watched)},
         {"affected", "custom"}},
        {"affected differs",
         make_proc("src-ns", 1),
         {info_proc(DUVA_EVENT_AFFECTED_PROC, &other_job)},
         {"custom"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Journal j;
        custom.journal = aff.journal = &j;
        (void) run_event(kCode, c.entries, c.source);
        EXPECT_EQ(c.reached, j.names());
    }
}

TEST(RangeTest, CheckRangeTable)
{
    duva_proc_t ns = make_proc("ns", 2);
    duva_proc_t wild = make_proc("ns", DUVA_RANK_WILDCARD);
    // The empty namespace works as a match for any namespace in a namespace range, which is why
    // other with rank 2 is accepted against it.
    duva_proc_t empty = make_proc("", 5);
    struct Case {
        duva_data_range_t range;
        duva_proc_t *procs;
        size_t n;
        duva_proc_t p;
        bool expect;
    };
    // A namespace range ignores the rank, so ns:2 admits ns:9, while a custom range compares it
    // and admits ns:9 only through the wildcard. Global and undefined ranges need no processes,
    // but namespace, custom and process-local ranges without any admit nobody. The RM range and
    // the unknown value 42 refuse even the very process they list.
    const Case cases[] = {
        {DUVA_RANGE_GLOBAL, nullptr, 0, make_proc("any", 1), true},
        {DUVA_RANGE_UNDEF, nullptr, 0, make_proc("any", 1), true},
        {DUVA_RANGE_RM, &ns, 1, ns, false},
        {DUVA_RANGE_NAMESPACE, nullptr, 0, ns, false},
        {DUVA_RANGE_NAMESPACE, &ns, 1, make_proc("ns", 9), true},
        {DUVA_RANGE_NAMESPACE, &ns, 1, make_proc("other", 2), false},
        {DUVA_RANGE_NAMESPACE, &empty, 1, make_proc("other", 2), true},
        {DUVA_RANGE_CUSTOM, &wild, 1, make_proc("ns", 9), true},
        {DUVA_RANGE_CUSTOM, &ns, 1, make_proc("ns", 9), false},
        {DUVA_RANGE_CUSTOM, nullptr, 0, ns, false},
        {DUVA_RANGE_PROC_LOCAL, &ns, 1, ns, true},
        {DUVA_RANGE_PROC_LOCAL, nullptr, 0, ns, false},
        {42, &ns, 1, ns, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i);
        // The range only borrows the processes, which are the locals declared above, so it must
        // not outlive this test.
        duva_range_t r{cases[i].range, cases[i].procs, cases[i].n};
        EXPECT_EQ(cases[i].expect, duva_notify_check_range(&r, &cases[i].p));
    }
    // A null first list matches any process.
    EXPECT_TRUE(duva_notify_check_affected(nullptr, 0, &ns, 1));
    // The count decides and not the pointer: the second list points at a matching process but has
    // length 0, so nothing matches.
    EXPECT_FALSE(duva_notify_check_affected(&ns, 1, &ns, 0));
    EXPECT_TRUE(duva_notify_check_affected(&wild, 1, &ns, 1));
    // A first list that is non-null but has length 0 matches nothing, unlike the null list above.
    EXPECT_FALSE(duva_notify_check_affected(&empty, 0, &ns, 1));
}

} // namespace
