/*
 * Checks the functions that turn numeric codes into text, against numbers and words written out
 * here and not taken from the headers, so a changed constant or a changed word both fail.
 * Functions with a one-byte code go through a shared helper that tries all 256 values, named or
 * not. Wider codes are sampled at the values where a wrong comparison would show. The channel text
 * is put together from bits, so it is tested both for its content and for calls from several
 * threads at once. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/duva_strings.h"

namespace
{

// One pair of code and expected text. The value is a plain unsigned, so that the same type serves
// codes of 8, 16, 32 and 64 bits; each test converts it to what its function takes.
struct Case {
    unsigned value;
    const char *text;
};

using Fn8 = const char *(*) (uint8_t);

// Checks a function over its full range in two passes: first the named values with their texts,
// then every value not seen in the first pass, which must give the fallback. For the link states,
// 1 and 2 are named and the other 254 values must give "UNKNOWN". A new code thus fails here until
// it gets a row.
void expect_table(Fn8 fn, const std::vector<Case> &named, const char *fallback)
{
    bool seen[256] = {};
    for (const auto &c : named) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(c.text, fn(static_cast<uint8_t>(c.value)));
        // The value is used as an index, so a row must stay below 256.
        seen[c.value] = true;
    }
    // The counter is wider than the code on purpose: a uint8_t would wrap from 255 to 0 and the
    // loop would never end.
    for (unsigned v = 0; v < 256; ++v) {
        if (!seen[v]) {
            SCOPED_TRACE(v);
            EXPECT_STREQ(fallback, fn(static_cast<uint8_t>(v)));
        }
    }
}

// The codes come in groups with gaps, and the 23 named ones leave 233 for the fallback. Values
// inside a gap, such as 7 to 14 or 21 to 49, must not borrow the text of a neighbour.
TEST(DuvaStrings, ProcStateEveryValue)
{
    expect_table(DUVa_Proc_state_string,
                 {{0, "UNDEFINED"},
                  {1, "PREPPED FOR LAUNCH"},
                  {2, "LAUNCH UNDERWAY"},
                  {3, "PROC READY FOR RESTART"},
                  {4, "PROC MARKED FOR TERMINATION"},
                  {5, "PROC EXECUTING"},
                  {6, "PROC HAS CONNECTED TO LOCAL DUVA SERVER"},
                  {15, "PROC HAS NOT TERMINATED"},
                  {20, "PROC HAS TERMINATED"},
                  {50, "PROC ERROR"},
                  {51, "PROC KILLED BY CMD"},
                  {52, "PROC ABNORMALLY ABORTED"},
                  {53, "PROC FAILED TO START"},
                  {54, "PROC ABORTED BY SIGNAL"},
                  {55, "PROC TERMINATED WITHOUT CALLING DUVa_Finalize"},
                  {56, "PROC LOST COMMUNICATION"},
                  {57, "PROC SENSOR BOUND EXCEEDED"},
                  {58, "PROC CALLED DUVa_Abort"},
                  {59, "PROC FAILED TO REPORT HEARTBEAT"},
                  {60, "PROC WAITING TO MIGRATE"},
                  {61, "PROC CANNOT BE RESTARTED"},
                  {62, "PROC TERMINATED WITH NON-ZERO STATUS"},
                  {63, "PROC FAILED TO LAUNCH"}},
                 "UNKNOWN STATE");
}

// The three functions have different fallbacks, and zero means something different in each: for a
// persistence it is a real setting, "INDEFINITE", while scope and range call it "UNDEFINED".
TEST(DuvaStrings, ScopePersistenceRangeEveryValue)
{
    expect_table(DUVa_Scope_string,
                 {{0, "UNDEFINED"},
                  {1, "SHARE ON LOCAL NODE ONLY"},
                  {2, "SHARE ON REMOTE NODES ONLY"},
                  {3, "SHARE ACROSS ALL NODES"},
                  {4, "STORE INTERNALLY"}},
                 "UNKNOWN SCOPE");
    // Here and for the ranges 255 is a named value at the top of the byte, apart from the rest, so
    // a check that only compares with the highest small code would miss it.
    expect_table(DUVa_Persistence_string,
                 {{255, "INVALID"},
                  {0, "INDEFINITE"},
                  {1, "DELETE ON FIRST ACCESS"},
                  {2, "RETAIN UNTIL PUBLISHING PROCESS TERMINATES"},
                  {3, "RETAIN UNTIL APPLICATION OF PUBLISHING PROCESS TERMINATES"},
                  {4, "RETAIN UNTIL ALLOCATION OF PUBLISHING PROCESS TERMINATES"}},
                 "UNKNOWN PERSISTENCE");
    expect_table(DUVa_Data_range_string,
                 {{255, "INVALID"},
                  {0, "UNDEFINED"},
                  {1, "INTENDED FOR HOST RESOURCE MANAGER ONLY"},
                  {2, "AVAIL ON LOCAL NODE ONLY"},
                  {3, "AVAIL TO PROCESSES IN SAME JOB ONLY"},
                  {4, "AVAIL TO PROCESSES IN SAME ALLOCATION ONLY"},
                  {5, "AVAIL TO ANYONE WITH AUTHORIZATION"},
                  {6, "AVAIL AS SPECIFIED IN DIRECTIVES"},
                  {7, "AVAIL ON LOCAL PROC ONLY"}},
                 "UNKNOWN");
}

TEST(DuvaStrings, AllocJobLinkCommandEveryValue)
{
    // Zero has no row, so it must give "UNSPECIFIED" like any other unnamed value.
    expect_table(DUVa_Alloc_directive_string,
                 {{1, "NEW"}, {2, "EXTEND"}, {3, "RELEASE"}, {4, "REACQUIRE"}}, "UNSPECIFIED");
    expect_table(DUVa_Job_state_string,
                 {{0, "UNDEFINED"},
                  {1, "PREPPED FOR LAUNCH"},
                  {2, "LAUNCHING"},
                  {3, "RUNNING"},
                  {4, "SUSPENDED"},
                  {5, "CONNECTED"},
                  {15, "UNTERMINATED"},
                  {20, "TERMINATED"},
                  {50, "TERMINATED WITH ERROR"}},
                 "UNKNOWN");
    expect_table(DUVa_Link_state_string, {{1, "INACTIVE"}, {2, "ACTIVE"}}, "UNKNOWN");
    // The numbers 20 and 21 are left out between "MONITOR" and "IOF PULL" and must give "UNKNOWN".
    // A table indexed by position would need entries for them, or all later names would shift by
    // two.
    expect_table(duva_command_string,
                 {{0, "REQUEST INIT INFO"},
                  {1, "ABORT"},
                  {2, "COMMIT"},
                  {3, "FENCE"},
                  {4, "GET"},
                  {5, "FINALIZE"},
                  {6, "PUBLISH"},
                  {7, "LOOKUP"},
                  {8, "UNPUBLISH"},
                  {9, "SPAWN"},
                  {10, "CONNECT"},
                  {11, "DISCONNECT"},
                  {12, "NOTIFY"},
                  {13, "REGISTER EVENT HANDLER"},
                  {14, "DEREGISTER EVENT HANDLER"},
                  {15, "QUERY"},
                  {16, "LOG"},
                  {17, "ALLOCATE"},
                  {18, "JOB CONTROL"},
                  {19, "MONITOR"},
                  {22, "IOF PULL"},
                  {23, "IOF PUSH"},
                  {24, "GROUP CONSTRUCT"},
                  {25, "GROUP JOIN"},
                  {26, "GROUP INVITE"},
                  {27, "GROUP LEAVE"},
                  {28, "GROUP DESTRUCT"}},
                 "UNKNOWN");
}

TEST(DuvaStrings, DirectivesAndDeviceTypesOnlyExactValues)
{
    EXPECT_STREQ("REQUIRED", DUVa_Info_directives_string(1));
    // The values 3 and 0x80000001 contain the bit of "REQUIRED" and are still "UNSPECIFIED": the
    // whole number is compared, not the single bit.
    for (uint32_t d : {0u, 2u, 3u, 0x80000001u}) {
        SCOPED_TRACE(d);
        EXPECT_STREQ("UNSPECIFIED", DUVa_Info_directives_string(d));
    }
    // Each named device type is one bit. A combination such as 3, which is 1 and 2 together, has
    // no text of its own, and 64 is the first bit after the named ones.
    const Case devs[] = {{1, "BLOCK"},       {2, "GPU"},     {4, "NETWORK"},
                         {8, "OPENFABRICS"}, {16, "DMA"},    {32, "COPROCESSOR"},
                         {0, "UNKNOWN"},     {3, "UNKNOWN"}, {64, "UNKNOWN"}};
    for (const auto &c : devs) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(c.text, DUVa_Device_type_string(c.value));
    }
    // The shift binds tighter than the or, so this is bit 32 plus bit 0. Cut to 32 bits it would
    // be 1 and come out as "BLOCK".
    EXPECT_STREQ("UNKNOWN", DUVa_Device_type_string(uint64_t{1} << 32 | 1));
}

TEST(DuvaStrings, ChannelWordsInBitOrderWithTrailingBlanks)
{
    // Each set bit adds its word and a blank, lowest bit first: 0x6 is 0x2 and 0x4, hence "STDOUT
    // STDERR ". Bits above 0x8 add nothing, so 0x10 alone gives "NONE", without a blank, and
    // 0xFFFF reads the same as 0xF.
    const Case cases[] = {{0, "NONE"},
                          {0x10, "NONE"},
                          {0x1, "STDIN "},
                          {0x3, "STDIN STDOUT "},
                          {0x6, "STDOUT STDERR "},
                          {0x8, "STDDIAG "},
                          {0xF, "STDIN STDOUT STDERR STDDIAG "},
                          {0xFFFF, "STDIN STDOUT STDERR STDDIAG "}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(c.text, DUVa_IOF_channel_string(static_cast<uint16_t>(c.value)));
    }
}

// Each thread owns its channel text: a thread's result is not changed by
// another thread's calls.
TEST(DuvaStrings, ChannelTextIsPerThread)
{
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed; the sums are read only after
    // all threads have been joined.
    std::vector<int> failures(4, 0);
    // Every thread asks for a different text, so a buffer shared between them would show as a
    // wrong string.
    const uint16_t channels[] = {0x1, 0x2, 0x4, 0xF};
    const char *expected[] = {"STDIN ", "STDOUT ", "STDERR ", "STDIN STDOUT STDERR STDDIAG "};
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes t while the threads run; the
        // arrays are captured by reference and outlive the threads.
        threads.emplace_back([&, t] {
            // Many rounds make it likely that the calls of the threads overlap. Mismatches are
            // counted, not reported one by one, which keeps a failure to one message per thread.
            for (int i = 0; i < 20000; ++i) {
                const char *s = DUVa_IOF_channel_string(channels[t]);
                if (std::string(s) != expected[t]) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto &th : threads) {
        // The join must come before the vector is destroyed, as a std::thread that is still
        // joinable ends the program in its destructor.
        th.join();
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(0, failures[t]) << "thread " << t;
    }
}

} // namespace
