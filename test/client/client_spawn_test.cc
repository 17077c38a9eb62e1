// A client's spawn through its server, against a real server in another
// process whose host answers from a thread of its own: the answer names
// the new job, and the output of the new job that the server held before
// the answer reaches the client when it asked for that channel, each piece
// from its source, and nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "client/client_server.h"
#include "duva.h"

using duva_test::ClientReport;
using duva_test::ScratchDir;
using duva_test::ServerOptions;
using duva_test::TestClient;
using duva_test::TestServer;

namespace
{

TEST(ClientSpawn, TheAnswerNamesTheJobAndCachedOutputOfTheAskedChannelComesFirst)
{
    const struct {
        const char *what;
        const char *fwd; // the directive the spawn carries; none when null
        const char *out; // what the client wrote on its standard output
        const char *err; // and on its standard error
    } cases[] = {
        // Only the new job's standard output, each piece with its source;
        // its standard error and the other job's output stay with the
        // server.
        {"standard output asked for", DUVA_FWD_STDOUT,
         "[spawned,0]<stdout>:zero\n[spawned,1]<stdout>:one\n", ""},
        {"standard error asked for", DUVA_FWD_STDERR, "", "[spawned,0]<stderr>:zero on stderr\n"},
        // A client that asks for nothing gets nothing.
        {"nothing asked for", nullptr, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ServerOptions opt;
        opt.nprocs = 1;
        opt.spawn_after_output = true;
        TestServer server(dir, opt);
        ASSERT_TRUE(server.up());
        const std::string out = dir.join("client.out");
        const std::string err = dir.join("client.err");
        const char *fwd = c.fwd;
        TestClient client(dir, server.uri(), 0, [&out, &err, fwd](ClientReport &rep) {
            // What the library writes of forwarded output goes to files.
            for (const auto &[path, target] : {std::pair{&out, 1}, std::pair{&err, 2}}) {
                const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                (void) dup2(fd, target);
                close(fd);
            }
            duva_info_t tag = duva_test::flag_info(DUVA_IOF_TAG_OUTPUT);
            duva_proc_t me;
            rep.v[0] = DUVa_Init(&me, &tag, 1);
            char *argv[] = {const_cast<char *>("prog"), nullptr};
            duva_app_t app;
            memset(&app, 0, sizeof(app));
            app.cmd = const_cast<char *>("/bin/prog");
            app.argv = argv;
            app.maxprocs = 2;
            duva_info_t directive = duva_test::flag_info(nullptr == fwd ? DUVA_NOHUP : fwd);
            duva_nspace_t ns;
            rep.v[1] = DUVa_Spawn(&directive, 1, &app, 1, ns);
            snprintf(rep.text, sizeof(rep.text), "%s", ns);
            // The server answers the finalize after all it sent before:
            // the output has come once it returns.
            rep.v[2] = DUVa_Finalize(nullptr, 0);
        });
        ClientReport rep;
        ASSERT_TRUE(client.wait(&rep));
        EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
        EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
        EXPECT_STREQ("spawned", rep.text);
        EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
        EXPECT_EQ(c.out, duva_test::read_file(out));
        EXPECT_EQ(c.err, duva_test::read_file(err));
    }
}

} // namespace
