/*
 * Checks the mapping from status codes to texts in both directions of error: a listed code with a
 * wrong text, and an unlisted code with any text but the fallback. One table of expected pairs
 * serves both checks, first as the list of lookups to make and then as the list of codes to skip
 * in a sweep. Further tests require the returned pointer to be the same for repeated calls across
 * threads, and tie some named constants to their numbers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "duva_common.h"

namespace
{

// The code is held as a plain number, not as a named constant, so the expected table does not
// follow along when a constant is renumbered.
struct StatusText {
    int32_t code;
    const char *text;
};

// The published table of codes and texts, written out independently of the
// library's own table.
const StatusText kExpected[] = {
    {0, "SUCCESS"},
    {-1, "ERROR"},
    {-2, "SILENT_ERROR"},
    {-3, "DEBUGGER-RELEASE"},
    {-4, "PROC_RESTART"},
    {-5, "PROC-CHECKPOINT-ERROR"},
    {-6, "PROC-MIGRATE"},
    {-7, "PROC-ABORTED"},
    {-8, "PROC-ABORT-REQUESTED"},
    {-9, "PROC-ABORTING"},
    {-10, "SERVER FAILED REQUEST"},
    {-11, "EXISTS"},
    {-12, "INVALID-CREDENTIAL"},
    {-13, "HANDSHAKE-FAILED"},
    {-14, "READY-FOR-HANDSHAKE"},
    {-15, "WOULD-BLOCK"},
    {-16, "UNKNOWN-DATA-TYPE"},
    {-17, "PROC-ENTRY-NOT-FOUND"},
    {-18, "TYPE-MISMATCH"},
    {-19, "UNPACK-INADEQUATE-SPACE"},
    {-20, "UNPACK-FAILURE"},
    {-21, "PACK-FAILURE"},
    {-22, "PACK-MISMATCH"},
    {-23, "NO-PERMISSIONS"},
    {-24, "TIMEOUT"},
    {-25, "UNREACHABLE"},
    {-26, "ERR-IN-ERRNO"},
    {-27, "BAD-PARAM"},
    {-28, "RESOURCE-BUSY"},
    {-29, "OUT-OF-RESOURCE"},
    {-30, "DATA-VALUE-NOT-FOUND"},
    {-31, "INIT"},
    {-32, "NO-MEM"},
    {-33, "INVALID-ARG"},
    {-34, "INVALID-KEY"},
    {-35, "INVALID-KEY-LENGTH"},
    {-36, "INVALID-VAL"},
    {-37, "INVALID-VAL-LENGTH"},
    {-38, "INVALID-LENGTH"},
    {-39, "INVALID-NUM-ARGS"},
    {-40, "INVALID-ARGS"},
    {-41, "INVALID-NUM-PARSED"},
    {-42, "INVALID-KEYVAL"},
    {-43, "INVALID-SIZE"},
    {-44, "INVALID-NAMESPACE"},
    {-45, "SERVER-NOT-AVAIL"},
    {-46, "NOT-FOUND"},
    {-47, "NOT-SUPPORTED"},
    {-48, "NOT-IMPLEMENTED"},
    {-49, "COMM-FAILURE"},
    {-50, "UNPACK-PAST-END"},
    {-51, "DUVA CONFLICTING CLEANUP DIRECTIVES"},
    {-52, "PARTIAL SUCCESS"},
    {-53, "DUPLICATE KEY"},
    {-55, "PROCESS SET DEFINED"},
    {-58, "READY-FOR-DEBUG"},
    {-59, "PARAM-VALUE-NOT-SUPPORTED"},
    {-60, "EMPTY"},
    {-61, "LOST_CONNECTION"},
    {-62, "OUTSIDE-SCOPE"},
    {-104, "QUERY-PARTIAL-SUCCESS"},
    {-105, "DUVA ALLOC OPERATION COMPLETE"},
    {-106, "DUVA JOB CONTROL CHECKPOINT"},
    {-107, "DUVA JOB CONTROL CHECKPOINT COMPLETE"},
    {-108, "DUVA PRE-EMPTION ALERT"},
    {-109, "DUVA HEARTBEAT ALERT"},
    {-110, "DUVA FILE MONITOR ALERT"},
    {-111, "PROC-TERMINATED"},
    {-112, "INVALID-TERMINATION"},
    {-113, "FABRIC-UPDATE-ENDPOINTS"},
    {-144, "EVENT-REGISTRATION"},
    {-145, "JOB ENDED"},
    {-146, "UPDATE-ENDPOINTS"},
    {-147, "DUVA MODEL DECLARED"},
    {-148, "GDS-ACTION-COMPLETE"},
    {-149, "PROC-HAS-CONNECTED"},
    {-150, "CONNECT-REQUESTED"},
    {-152, "OPENMP-PARALLEL-ENTERED"},
    {-153, "OPENMP-PARALLEL-EXITED"},
    {-155, "LAUNCHER-READY"},
    {-156, "OPERATION-IN-PROGRESS"},
    {-157, "OPERATION-SUCCEEDED"},
    {-158, "INVALID-OPERATION"},
    {-159, "GROUP-INVITED"},
    {-160, "GROUP-LEFT"},
    {-161, "GROUP-INVITE-ACCEPTED"},
    {-162, "GROUP-INVITE-DECLINED"},
    {-163, "GROUP-INVITE-FAILED"},
    {-164, "GROUP-MEMBERSHIP-UPDATE"},
    {-165, "GROUP-CONSTRUCT-ABORT"},
    {-166, "GROUP-CONSTRUCT-COMPLETE"},
    {-167, "GROUP-LEADER-SELECTED"},
    {-168, "GROUP-LEADER-FAILED"},
    {-169, "GROUP-CONTEXT-ID-ASSIGNED"},
    {-170, "GROUP-MEMBER-FAILED"},
    {-171, "REPEAT-ATTRIBUTE-REGISTRATION"},
    {-172, "IOF FAILURE"},
    {-173, "IOF COMPLETE"},
    {-174, "DUVA LAUNCH COMPLETE"},
    {-175, "FABRIC-UPDATED"},
    {-176, "FABRIC-UPDATE-PENDING"},
    {-177, "APPLICATION NOT EXECUTABLE"},
    {-178, "NO EXECUTABLE SPECIFIED"},
    {-179, "JOB FAILED TO MAP"},
    {-180, "JOB CANCELED"},
    {-181, "JOB FAILED TO LAUNCH"},
    {-182, "JOB ABORTED"},
    {-183, "KILLED BY COMMAND"},
    {-184, "ABORTED BY SIGNAL"},
    {-185, "TERMINATED WITHOUT SYNC"},
    {-186, "SENSOR BOUND EXCEEDED"},
    {-187, "NON-ZERO TERMINATION"},
    {-188, "FAILED TO OBTAIN ALLOCATION"},
    {-189, "JOB ABORTED BY SYSTEM EVENT"},
    {-190, "EXECUTABLE NOT FOUND"},
    {-191, "JOB STARTED"},
    {-192, "SESSION STARTED"},
    {-193, "SESSION ENDED"},
    {-200, "PROC TERMINATED WITHOUT SYNC"},
    {-201, "PROC TERMINATED"},
    {-230, "SYSTEM BASE EVENT"},
    {-231, "NODE-DOWN"},
    {-232, "NODE-OFFLINE"},
    {-233, "WORKING DIRECTORY NOT FOUND"},
    {-234, "INSUFFICIENT RESOURCES"},
    {-235, "SYSTEM OPERATION FAILED"},
    {-330, "UNDEFINED-SYSTEM-EVENT"},
    {-331, "EVENT-NO-ACTION-TAKEN"},
    {-332, "EVENT-PARTIAL-ACTION-TAKEN"},
    {-333, "EVENT-ACTION-DEFERRED"},
    {-334, "EVENT-ACTION-COMPLETE"},
    {-1358, "DUVA_ERR_NOT_AVAILABLE"},
    {-1359, "DUVA_ERR_FATAL"},
    {-1360, "DUVA_ERR_VALUE_OUT_OF_BOUNDS"},
    {-1361, "DUVA_ERR_PERM"},
    {-1363, "DUVA_ERR_FABRIC_NOT_PARSEABLE"},
    {-1364, "DUVA_ERR_FILE_OPEN_FAILURE"},
    {-1365, "DUVA_ERR_FILE_READ_FAILURE"},
    {-1366, "TAKE-NEXT-OPTION"},
    {-1367, "DUVA TEMPORARILY UNAVAILABLE"},
    {INT32_MIN, "DUVA_ERR_WILDCARD"},
};

} // namespace

// Looks up every row by number. The trace names the code, since a text mismatch alone would not
// show which row failed.
TEST(ErrorStringTest, EveryListedCodeHasItsText)
{
    // Guards the table itself. If the INT32_MIN row were dropped, no other lookup in these tests
    // would notice, as the sweep below does not reach that code. Adding a status means adding a
    // row and raising this count.
    EXPECT_EQ(141u, std::size(kExpected));
    for (const auto &e : kExpected) {
        SCOPED_TRACE(e.code);
        EXPECT_STREQ(e.text, DUVa_Error_string(e.code));
    }
}

// The numbering has gaps, such as -54, -56, -57 and -1362, and a lookup there must give the
// fallback instead of a neighbour's text.
TEST(ErrorStringTest, EveryOtherCodeGivesFallback)
{
    // Built from the expected table, so a new row is left out of the sweep without further change.
    std::set<int32_t> listed;
    for (const auto &e : kExpected) {
        listed.insert(e.code);
    }
    // Covers 1601 codes, both ends included. 140 of them are listed, all but INT32_MIN, which
    // leaves 1461 that must give the fallback. Zero is listed as SUCCESS; the positive codes are
    // not.
    for (int32_t code = -1400; code <= 200; ++code) {
        if (listed.count(code) == 0) {
            SCOPED_TRACE(code);
            EXPECT_STREQ("ERROR STRING NOT FOUND", DUVa_Error_string(code));
        }
    }
    // The edges: the largest value, the one next to the wildcard INT32_MIN, the first below the
    // run that ends at -1367, and one far outside.
    for (int32_t code : {INT32_MAX, INT32_MIN + 1, -1368, -100000}) {
        EXPECT_STREQ("ERROR STRING NOT FOUND", DUVa_Error_string(code));
    }
}

// The comparison is of pointers, not of characters: equal text at another address would fail.
// Callers can therefore keep the pointer across later calls for this code.
TEST(ErrorStringTest, SameStoredTextOnEveryCallAndThread)
{
    const char *first = DUVa_Error_string(DUVA_ERR_TAKE_NEXT_OPTION);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // first is captured by value, so each thread has its own copy. The lambda returns nothing,
        // as ASSERT_EQ requires, and a failed assertion leaves just that lambda while the other
        // threads go on.
        threads.emplace_back([first] {
            for (int r = 0; r < 1000; ++r) {
                // The same code as the constant above, given by number; four threads make 1000
                // calls each.
                ASSERT_EQ(first, DUVa_Error_string(-1366));
            }
        });
    }
    for (auto &t : threads) {
        // Needed before the vector goes away, because destroying a thread that is still joinable
        // ends the program.
        t.join();
    }
}

// The expected table uses bare numbers, so a constant with a changed value could slip past it.
// These checks tie names to values directly.
TEST(ErrorStringTest, ConstantsCarryTheirCodes)
{
    EXPECT_EQ(-20, DUVA_ERR_UNPACK_FAILURE);
    EXPECT_EQ(-50, DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER);
    EXPECT_EQ(-157, DUVA_OPERATION_SUCCEEDED);
    EXPECT_EQ(INT32_MIN, DUVA_ERR_WILDCARD);
    // Unlike the statuses above it is positive, and 69 has no row in the expected table.
    EXPECT_EQ(69, DUVA_STOR_ACCESS_TYPE);
}
