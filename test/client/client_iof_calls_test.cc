// The forwarding calls of a client against a real server in another
// process: their refusals before initialisation and for the input channel,
// a server without the host's operations, and requests a lost server never
// answers, which fail (-49) and leave no registration behind.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "client/client_server.h"
#include "support/progress_shift.h"
#include "support/records.h"

namespace
{

using duva_test::ClientReport;
using duva_test::op_done;
using duva_test::Outcome;
using duva_test::ScratchDir;
using duva_test::ServerOptions;
using duva_test::TestClient;
using duva_test::TestServer;
using duva_test::wait_for_request;
using duva_test::wait_outcome;

void reg_done(duva_status_t status, size_t refid, void *cbdata)
{
    static_cast<Outcome *>(cbdata)->refid = refid;
    op_done(status, cbdata);
}

// Registrations in this process's table (the default one included).
int32_t registrations()
{
    int32_t n = 0;
    duva_test::on_progress_thread([&] {
        for (int i = 0; i < duva_globals.iof_requests.size; ++i) {
            n += (nullptr != duva_pointer_array_get_item(&duva_globals.iof_requests, i));
        }
    });
    return n;
}

duva_proc_t all_of(const char *ns)
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    snprintf(p.nspace, sizeof(p.nspace), "%s", ns);
    p.rank = DUVA_RANK_WILDCARD;
    return p;
}

TEST(ClientIofCalls, RefusalsAndAServerWithoutTheHostsOperations)
{
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [](ClientReport &rep) {
        duva_proc_t all = all_of("ns");
        char text[] = "in";
        duva_byte_object_t bo{text, 2};
        rep.v[0] = DUVa_IOF_pull(&all, 1, nullptr, 0, 0x2, nullptr, nullptr, nullptr);
        rep.v[1] = DUVa_IOF_deregister(0, nullptr, 0, nullptr, nullptr);
        rep.v[2] = DUVa_IOF_push(&all, 1, &bo, nullptr, 0, nullptr, nullptr);
        if (DUVA_SUCCESS != DUVa_Init(nullptr, nullptr, 0)) {
            return;
        }
        const int32_t before = registrations();
        rep.v[3] = DUVa_IOF_pull(&all, 1, nullptr, 0, 0x1 | 0x2, nullptr, nullptr, nullptr);
        // The test server's host has no iof_pull and no push_stdin.
        rep.v[4] = DUVa_IOF_pull(&all, 1, nullptr, 0, 0x6, nullptr, nullptr, nullptr);
        Outcome later;
        rep.v[5] = DUVa_IOF_pull(&all, 1, nullptr, 0, 0x6, nullptr, reg_done, &later);
        rep.v[6] = wait_outcome(later) ? later.status.load() : 1;
        rep.v[7] = (SIZE_MAX == later.refid.load());
        rep.v[8] = DUVa_IOF_push(&all, 1, &bo, nullptr, 0, nullptr, nullptr);
        rep.v[9] = registrations() - before;
        rep.v[10] = DUVa_IOF_deregister(12345, nullptr, 0, nullptr, nullptr);
        rep.v[11] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[0]);
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[1]);
    EXPECT_EQ(DUVA_ERR_INIT, rep.v[2]);
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, rep.v[3]) << "the input channel";
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, rep.v[4]) << "blocking pull";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[5]);
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, rep.v[6]) << "the pull's registration callback";
    EXPECT_EQ(1, rep.v[7]) << "a failed pull's reference has all bits set";
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, rep.v[8]) << "push";
    EXPECT_EQ(0, rep.v[9]) << "refused pulls leave no registration";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rep.v[10]) << "an unknown reference id";
    EXPECT_EQ(DUVA_SUCCESS, rep.v[11]);
}

TEST(ClientIofCalls, RequestsALostServerNeverAnsweredFail)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.unanswered = {22, 23};
    TestServer srv(dir, opt);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [](ClientReport &rep) {
        if (DUVA_SUCCESS != DUVa_Init(nullptr, nullptr, 0)) {
            return;
        }
        const int32_t before = registrations();
        duva_proc_t all = all_of("ns");
        char text[] = "in";
        duva_byte_object_t bo{text, 2};
        Outcome pull;
        Outcome push;
        rep.v[0] = DUVa_IOF_pull(&all, 1, nullptr, 0, 0x6, nullptr, reg_done, &pull);
        rep.v[1] = DUVa_IOF_push(&all, 1, &bo, nullptr, 0, op_done, &push);
        rep.v[2] = registrations() - before; // the pull's, while it waits
        rep.v[3] = wait_outcome(pull) ? pull.status.load() : 1;
        rep.v[4] = (SIZE_MAX == pull.refid.load());
        rep.v[5] = wait_outcome(push) ? push.status.load() : 1;
        rep.v[6] = registrations() - before;
        rep.v[7] = DUVa_IOF_pull(&all, 1, nullptr, 0, 0x6, nullptr, nullptr, nullptr);
        rep.v[8] = DUVa_Finalize(nullptr, 0);
    });
    ASSERT_TRUE(wait_for_request(srv, 22));
    ASSERT_TRUE(wait_for_request(srv, 23));
    srv.kill_now();
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(1, rep.v[2]);
    EXPECT_EQ(DUVA_ERR_COMM_FAILURE, rep.v[3]) << "the pull, answered by nobody";
    EXPECT_EQ(1, rep.v[4]);
    EXPECT_EQ(DUVA_ERR_COMM_FAILURE, rep.v[5]) << "the push, answered by nobody";
    EXPECT_EQ(0, rep.v[6]) << "the failed pull's registration is gone";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[7]) << "a pull once the server is gone";
    EXPECT_EQ(DUVA_ERR_UNREACH, rep.v[8]) << "finalize could not tell the server";
}

// Each initialisation's standard-input forwarding gets a reader of its
// own: the finalisation frees the one before (it used to be kept until the
// process ended, which the leak checker reported at every exit), so the
// next start makes a new one that reads and forwards again.
TEST(ClientIofCalls, EachInitialisationForwardsStandardInputWithAReaderOfItsOwn)
{
    ScratchDir dir;
    TestServer srv(dir);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [&srv](ClientReport &rep) {
        // Standard input is a pipe this process writes one chunk into per
        // initialisation.
        int in[2];
        if (0 != pipe(in) || 0 > dup2(in[0], STDIN_FILENO)) {
            return;
        }
        // Run with standard input closed (as ctest may), the pipe's read
        // end is already descriptor 0 and must stay open.
        if (STDIN_FILENO != in[0]) {
            close(in[0]);
        }
        duva_proc_t rank0 = all_of("ns");
        rank0.rank = 0;
        duva_info_t fwd = duva_test::flag_info(DUVA_IOF_PUSH_STDIN);
        for (int life = 0; life < 2; ++life) {
            if (DUVA_SUCCESS != DUVa_Init(nullptr, nullptr, 0)) {
                return;
            }
            const char chunk = static_cast<char>('a' + life);
            rep.v[3 * life] = (1 == write(in[1], &chunk, 1));
            rep.v[3 * life + 1] = DUVa_IOF_push(&rank0, 1, nullptr, &fwd, 1, nullptr, nullptr);
            // The server has the chunk of this life once it logged it.
            rep.v[3 * life + 2] = wait_for_request(srv, 23, static_cast<size_t>(life) + 1);
            (void) DUVa_Finalize(nullptr, 0);
        }
        const std::vector<std::string> pushes = srv.log(23);
        rep.v[6] = static_cast<int32_t>(pushes.size());
        snprintf(rep.text, sizeof(rep.text), "%s", pushes.empty() ? "" : pushes.back().c_str());
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep));
    for (int life = 0; life < 2; ++life) {
        SCOPED_TRACE(life);
        EXPECT_EQ(1, rep.v[3 * life]);
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, rep.v[3 * life + 1]);
        EXPECT_EQ(1, rep.v[3 * life + 2]) << "the chunk of this initialisation was not forwarded";
    }
    EXPECT_EQ(2, rep.v[6]);
    // The second life's request ends with its own chunk, 'b' (0x62).
    EXPECT_TRUE(std::string(rep.text).ends_with("62")) << rep.text;
}

// A refusal of forwarded input that reaches the client while it finalizes
// raises its failure event on the progress thread, which the finalize waits
// for: the finalize must not hold the library's lock then (it did, and both
// waited for each other for ever). The server holds its answer to the
// forwarded chunk until the client has begun to finalize, which the
// client's own verbose line "finalize called" tells a thread of the client.
TEST(ClientIofCalls, AnInputRefusalArrivingWhileTheClientFinalizesHoldsNothingUp)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.held = {23};
    TestServer srv(dir, opt);
    ASSERT_TRUE(srv.up());
    TestClient c(dir, srv.uri(), 0, [&](ClientReport &rep) {
        int in[2];
        int err[2];
        if (0 != pipe(in) || 0 > dup2(in[0], STDIN_FILENO) || 0 != pipe(err) ||
            0 > dup2(err[1], STDOUT_FILENO) || 0 > dup2(err[1], STDERR_FILENO)) {
            return;
        }
        if (STDIN_FILENO != in[0]) {
            close(in[0]);
        }
        close(err[1]);
        setenv("DUVA_MCA_duva_client_base_verbose", "2", 1);
        std::thread releaser([&] {
            std::string seen;
            char buf[4096];
            pollfd pfd{err[0], POLLIN, 0};
            while (std::string::npos == seen.find("finalize called") && 1 == poll(&pfd, 1, 20000)) {
                const ssize_t n = read(err[0], buf, sizeof(buf));
                if (0 >= n) {
                    break;
                }
                seen.append(buf, static_cast<size_t>(n));
            }
            rep.v[3] =
                std::string::npos != seen.find("finalize called") && duva_test::release_held(dir);
        });
        duva_proc_t rank0 = all_of("ns");
        rank0.rank = 0;
        duva_info_t fwd = duva_test::flag_info(DUVA_IOF_PUSH_STDIN);
        if (DUVA_SUCCESS == DUVa_Init(nullptr, nullptr, 0)) {
            rep.v[0] = (1 == write(in[1], "a", 1));
            rep.v[1] = DUVa_IOF_push(&rank0, 1, nullptr, &fwd, 1, nullptr, nullptr);
            if (wait_for_request(srv, 23, 1)) {
                rep.v[2] = DUVa_Finalize(nullptr, 0);
            }
        }
        // Ends the releaser's wait if the finalize never began.
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        releaser.join();
    });
    ClientReport rep;
    ASSERT_TRUE(c.wait(&rep)) << "the client hung in its finalize";
    EXPECT_EQ(1, rep.v[0]);
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_EQ(1, rep.v[3]) << "the held answer was released";
}

} // namespace
