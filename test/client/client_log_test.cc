// DUVa_Log from a client to a real server in another process: a gateway
// server writes "duva.log.stdout" and "duva.log.stderr" entries as output
// of the client that logged them, in the output format the server was
// started with.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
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

std::string contents(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

duva_info_t text_info(const char *key, const char *text)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    duva_value_load(&i.value, text, DUVA_STRING);
    return i;
}

// The logged line carries the tag of the process that logged it, as that
// process's own output would under "duva.iof.tag".
TEST(ClientLog, AGatewayWritesLoggedTextAsTheClientsTaggedOutput)
{
    ScratchDir dir;
    ServerOptions opt;
    opt.nprocs = 2;
    opt.init_flags = {"duva.srv.gway", DUVA_IOF_TAG_OUTPUT};
    opt.stdout_path = dir.join("server.out");
    TestServer server(dir, opt);
    ASSERT_TRUE(server.up());
    TestClient client(dir, server.uri(), 1, [](ClientReport &rep) {
        rep.v[0] = DUVa_Init(nullptr, nullptr, 0);
        duva_info_t entries[2] = {text_info(DUVA_LOG_STDOUT, "a logged line\n"),
                                  text_info(DUVA_LOG_STDERR, "a logged error\n")};
        rep.v[1] = DUVa_Log(&entries[0], 1, nullptr, 0);
        rep.v[2] = DUVa_Log(&entries[1], 1, nullptr, 0);
        for (duva_info_t &e : entries) {
            duva_value_destruct(&e.value);
        }
        rep.v[3] = DUVa_Finalize(nullptr, 0);
    });
    ClientReport rep;
    ASSERT_TRUE(client.wait(&rep));
    EXPECT_EQ(DUVA_SUCCESS, rep.v[0]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[1]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[2]);
    EXPECT_EQ(DUVA_SUCCESS, rep.v[3]);
    const std::string out = dir.join("server.out");
    ASSERT_TRUE(duva_test::wait_in_dir(
        dir.path(), [&] { return std::string::npos != contents(out).find("a logged line"); },
        20000))
        << contents(out);
    EXPECT_NE(std::string::npos, contents(out).find("[ns,1]<stdout>:a logged line\n"))
        << contents(out);
}

} // namespace
