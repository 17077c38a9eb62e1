// Groups under the duva_host program: the groupdemo example, groups
// constructed with and without the host, the requests refused, an
// invitation that a decline fails, and members that go on without one
// that left. The host records its group calls (--record).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_run.h"

namespace
{

using duva_test::count_containing;
using duva_test::count_of;
using duva_test::file_lines;
using duva_test::HostRun;
using duva_test::HostRunner;
using duva_test::split_lines;
using duva_test::starting;

// The namespace the host gave the job, from a line "... ns NSPACE rank ...".
std::string nspace_in(const std::vector<std::string> &err)
{
    for (const std::string &l : err) {
        const size_t at = l.find("Client ns ");
        if (std::string::npos != at) {
            const size_t from = at + 10;
            return l.substr(from, l.find(' ', from) - from);
        }
    }
    return "";
}

TEST(HostGroups, GroupdemoFormsTheGroupByInvitationInEveryMode)
{
    for (const char *mode : {"later", "inline"}) {
        SCOPED_TRACE(mode);
        HostRunner host;
        const std::string record = host.dir().path() + "/record";
        const HostRun r = host.run({"--ops", mode, "--record", record, "-n", "4", "--timeout", "60",
                                    DUVA_GROUPDEMO_PROGRAM},
                                   90);
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> err = split_lines(r.err);
        const std::string ns = nspace_in(err);
        ASSERT_FALSE(ns.empty()) << r.err;
        EXPECT_EQ(1u, count_of(err, ns + ":0 INVITED, BUT LEADER")) << r.err;
        for (const char *rank : {"2", "3"}) {
            const std::string me = ns + ":" + rank;
            EXPECT_EQ(1u, count_of(err, "Client " + me + " INVITED by source " + ns + ":0"))
                << r.err;
            EXPECT_EQ(1u, count_of(err, me + " ACCEPTING INVITE")) << r.err;
            EXPECT_EQ(1u, count_of(err, me + " GRPCOMPLETE")) << r.err;
        }
        for (const char *rank : {"0", "2", "3"}) {
            EXPECT_EQ(1u, count_of(err, ns + ":" + rank + " Execute fence across group")) << r.err;
        }
        for (const char *rank : {"0", "1", "2", "3"}) {
            EXPECT_EQ(1u, count_of(err, ns + ":" + rank + " COMPLETE")) << r.err;
            EXPECT_EQ(1u, count_of(err, "Client ns " + ns + " rank " + rank +
                                            ":DUVa_Finalize successfully completed"))
                << r.err;
        }
        EXPECT_EQ(0u, count_containing(err, "failed")) << r.err;
        // The group the invitation formed is the one destructed, with the
        // members the leader listed.
        const std::vector<std::string> groups = starting(file_lines(record), "group ");
        if (std::string("later") == mode) {
            EXPECT_EQ(std::vector<std::string>{"group destruct ourgroup " + ns + ":0 " + ns +
                                               ":2 " + ns + ":3"},
                      groups);
        }
    }
}

TEST(HostGroups, GroupdemoNeedsFourProcesses)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "3", DUVA_GROUPDEMO_PROGRAM}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> err = split_lines(r.err);
    EXPECT_EQ(1u, count_of(err, "This example requires a minimum of 4 processes")) << r.err;
    EXPECT_EQ(3u, count_containing(err, ":DUVa_Finalize successfully completed")) << r.err;
    EXPECT_EQ(0u, count_containing(err, "executing")) << r.err;
}

// A local group gets no context identifier and never reaches the host; a
// group that asks for one gets the host's, as a size, at every member,
// and the members' endpoint data unless the barrier is turned off.
TEST(HostGroups, ConstructedGroupsGetTheirContextIdentifier)
{
    struct Case {
        const char *mode;
        const char *ctxid;
        bool host_constructs;
        const char *endpt;
    } cases[] = {{"local", "18446744073709551615", false, ""},
                 {"ctxid", "1", true, " endpt"},
                 {"ctxid-nobarrier", "1", true, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        HostRunner host;
        const std::string record = host.dir().path() + "/record";
        const HostRun r =
            host.run({"--record", record, "-n", "3", DUVA_GROUP_CLIENT_PROGRAM, c.mode}, 60);
        EXPECT_EQ(0, r.status) << r.err;
        const std::vector<std::string> out = r.out_lines();
        for (const char *rank : {"0", "1", "2"}) {
            EXPECT_EQ(1u,
                      count_of(out, std::string("rank ") + rank + " construct 0 " + c.ctxid + " 1"))
                << r.out;
            EXPECT_EQ(1u, count_of(out, std::string("rank ") + rank + " destruct 0")) << r.out;
        }
        const std::vector<std::string> groups = starting(file_lines(record), "group ");
        const std::string ns = groups.empty() ? "" : groups.back().substr(17);
        std::vector<std::string> want;
        if (c.host_constructs) {
            want.push_back("group construct g " + ns.substr(0, ns.find(':')) + ":4294967294" +
                           c.endpt);
        }
        want.push_back("group destruct g " + ns.substr(0, ns.find(':')) + ":4294967294");
        EXPECT_EQ(want, groups);
    }
}

// Over two nodes as on one: a construct completes only once its last
// member, on the other node, has come, and every member gets the one
// context identifier.
TEST(HostGroups, AConstructWaitsForEveryMemberOnEveryNode)
{
    for (const char *nodes : {"1", "2"}) {
        SCOPED_TRACE(std::string("nodes ") + nodes);
        HostRunner host;
        setenv("GROUP_CLIENT_DIR", host.dir().path().c_str(), 1);
        const HostRun r = host.run({"-n", "3", "--nodes", nodes, "--timeout", "30",
                                    DUVA_GROUP_CLIENT_PROGRAM, "ctxid-late"},
                                   60);
        EXPECT_EQ(0, r.status) << r.out << r.err;
        const std::vector<std::string> out = r.out_lines();
        for (const char *rank : {"0", "1", "2"}) {
            EXPECT_EQ(1u, count_of(out, std::string("rank ") + rank + " construct 0 1 1")) << r.out;
            EXPECT_EQ(1u, count_of(out, std::string("rank ") + rank + " destruct 0")) << r.out;
        }
        for (const char *rank : {"0", "1"}) {
            EXPECT_EQ(1u, count_of(out, std::string("rank ") + rank + " late member there"))
                << r.out;
        }
    }
}

// A member that leaves (finalizes, or exits without finalizing) instead of
// joining the construct or destruct the others wait in ends their wait:
// the group goes on without it, and the others hear that a member was lost
// (-52) when it exited without finalizing, also where the host answers
// itself; one that finalized is no failure (0). With two nodes rank 1
// shares node 1 with rank 2, and rank 0 waits on node 0.
void expect_waits_end_without_the_leaver(const char *nodes)
{
    const struct {
        const char *step;
        const char *how;
        const char *want;
    } cases[] = {
        {"construct", "exit", "-52"},
        {"construct", "finalize", "0"},
        {"destruct", "exit", "-52"},
        {"destruct", "finalize", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.step) + ", the leaver's " + c.how + ", nodes " + nodes);
        HostRunner host;
        setenv("NODE_CLIENT_DIR", host.dir().path().c_str(), 1);
        const HostRun r = host.run({"-n", "3", "--nodes", nodes, "--timeout", "20",
                                    DUVA_NODE_CLIENT_PROGRAM, "group", c.step, "1", c.how},
                                   40);
        const bool exits = 0 == strcmp(c.how, "exit");
        EXPECT_EQ(exits ? 1 : 0, r.status) << r.out << r.err;
        const std::vector<std::string> out = r.out_lines();
        EXPECT_EQ(1u, count_of(out, "rank 1 leaves")) << r.out;
        for (const char *rank : {"0", "2"}) {
            EXPECT_EQ(1u, count_of(out, std::string("rank ") + rank + " " + c.step + " " + c.want))
                << r.out << r.err;
        }
    }
}

TEST(HostGroups, MembersWaitingInAGroupOperationGoOnWithoutOneThatLeftOnOneNode)
{
    expect_waits_end_without_the_leaver("1");
}

TEST(HostGroups, MembersWaitingInAGroupOperationGoOnWithoutOneThatLeftOnTwoNodes)
{
    expect_waits_end_without_the_leaver("2");
}

// "duva.grp.lcl" is a request, not a licence: a group whose members sit on
// other nodes is gathered through the host like any other, so rank 0's
// construct waits for the others and a second request of the same rank is
// refused while it waits, as is a construct by a process that is not a
// member. On one node the same requests keep their meaning.
TEST(HostGroups, ALocalGroupOfMembersOnOtherNodesWaitsForThem)
{
    for (const char *nodes : {"1", "3"}) {
        for (const char *form : {"ranks", "wildcard"}) {
            SCOPED_TRACE(std::string("nodes ") + nodes + ", members by " + form);
            HostRunner host;
            const HostRun r = host.run({"-n", "3", "--nodes", nodes, "--timeout", "30",
                                        DUVA_GROUP_CLIENT_PROGRAM, "lcl-apart", form},
                                       60);
            EXPECT_EQ(0, r.status) << r.out << r.err;
            const std::vector<std::string> out = r.out_lines();
            EXPECT_EQ(1u, count_of(out, "rank 0 nonmember -27")) << r.out;
            EXPECT_EQ(1u, count_of(out, "rank 0 second -27"))
                << "a second request of the same member is refused while its first waits\n"
                << r.out;
            EXPECT_EQ(1u, count_of(out, "rank 0 first waiting"))
                << "rank 0 alone formed a group of members that had not come\n"
                << r.out;
            for (const char *rank : {"0", "1", "2"}) {
                EXPECT_EQ(1u, count_of(out, std::string("rank ") + rank + " construct 0")) << r.out;
                EXPECT_EQ(1u, count_of(out, std::string("rank ") + rank + " destruct 0")) << r.out;
            }
        }
    }
}

// The member whose request completed the gathering hears it from the
// message handler, the ones gathered before it from the tracker: none is
// left waiting.
TEST(HostGroups, HostWithoutGroupAnswersEveryGatheredMember)
{
    HostRunner host;
    const HostRun r =
        host.run({"--ops", "absent", "-n", "3", DUVA_GROUP_CLIENT_PROGRAM, "ctxid"}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> out = r.out_lines();
    for (const char *rank : {"0", "1", "2"}) {
        EXPECT_EQ(1u, count_of(out, std::string("rank ") + rank + " construct -47 none 0"))
            << r.out;
        EXPECT_EQ(1u, count_of(out, std::string("rank ") + rank + " destruct -47")) << r.out;
    }
}

TEST(HostGroups, RequestsTheServerOrTheLibraryRefuse)
{
    HostRunner host;
    const HostRun r = host.run({DUVA_GROUP_CLIENT_PROGRAM, "edges"}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> out = r.out_lines();
    for (const char *line : {"rank 0 edge destruct-unknown -46", "rank 0 edge leave -47",
                             "rank 0 edge construct-none -27", "rank 0 edge destruct-null -27",
                             "rank 0 edge invite-null -27"}) {
        EXPECT_EQ(1u, count_of(out, line)) << line << "\n" << r.out;
    }
}

// Over the real transport: a duplicate fence, a fence naming only another
// process and one naming a rank the job does not have are refused at once
// and leave the fence as it was, which the two ranks' own requests then
// complete; a lookup that waits for a key nobody publishes ends with its
// time limit.
TEST(HostGroups, HostileRequestsAreRefusedAndTheHonestOnesComplete)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "2", DUVA_GROUP_CLIENT_PROGRAM, "hostile"}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> out = r.out_lines();
    for (const char *line : {"rank 0 dup -27", "rank 0 nonmember -27", "rank 0 rank99 -27",
                             "rank 1 lookup-timeout -24", "rank 0 fence 0", "rank 1 fence 0"}) {
        EXPECT_EQ(1u, count_of(out, line)) << line << "\n" << r.out << r.err;
    }
}

// Rank 1 accepts twice and rank 3, not invited, accepts as well before
// rank 2 declines: none of it completes the invitation, and the decline
// fails it instead of leaving the leader waiting.
TEST(HostGroups, InvitationCountsListedAcceptancesOnceAndFailsOnADecline)
{
    HostRunner host;
    const HostRun r = host.run({"-n", "4", DUVA_GROUP_CLIENT_PROGRAM, "decline"}, 60);
    EXPECT_EQ(0, r.status) << r.err;
    const std::vector<std::string> out = r.out_lines();
    EXPECT_EQ(1u, count_of(out, "rank 0 invite -162")) << r.out;
    EXPECT_EQ(2u, count_of(out, "rank 1 join 0")) << r.out;
    EXPECT_EQ(1u, count_of(out, "rank 2 join 0")) << r.out;
    EXPECT_EQ(1u, count_of(out, "rank 3 join 0")) << r.out;
}

} // namespace
