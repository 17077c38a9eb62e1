// Clean-up registrations carry paths the server later removes with its own
// rights, so it takes only paths its requester's user could reach. The
// suite runs as root, for which every path is reachable: the requester here
// is registered as user 65534, and the paths lie under the scratch
// directory, one of them under a directory only root may search.
#include "duva_attributes.h"
#include "server/server_data_fixture.h"

#include <sys/stat.h>

#include <fstream>

namespace
{

using duva_test::Client;
using duva_test::HostMode;
using duva_test::info_str;
using duva_test::on_progress_thread;

duva_status_t job_control_at_once(const duva_proc_t *, const duva_proc_t[], size_t,
                                  const duva_info_t[], size_t, duva_info_cbfunc_t, void *)
{
    return DUVA_OPERATION_SUCCEEDED;
}

class ServerCleanupRights : public duva_test::ServerDataTest
{
  protected:
    // A JOB CONTROL request for the requester's own namespace with one
    // attribute; the status of its reply.
    duva_status_t job_control(Client &c, duva_info_t attr, uint32_t tag)
    {
        dispatch(c, DUVA_JOB_CONTROL_CMD, tag, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            size_t none = 0;
            pack_ok(peer, buf, &none, 1, DUVA_SIZE);
            size_t one = 1;
            pack_ok(peer, buf, &one, 1, DUVA_SIZE);
            pack_ok(peer, buf, &attr, 1, DUVA_INFO);
        });
        duva_value_destruct(&attr.value);
        auto r = reply(c);
        if (!r.has_value()) {
            ADD_FAILURE() << "no reply";
            return 1;
        }
        EXPECT_EQ(tag, r->first);
        return r->second;
    }
};

TEST_F(ServerCleanupRights, PathsTheRequestersUserCannotReachAreRefused)
{
    if (0 != geteuid()) {
        GTEST_SKIP() << "needs root to make a directory another user cannot search";
    }
    host(HostMode::inline_done);
    on_progress_thread([] { duva_host_server.job_control = job_control_at_once; });
    const std::string base = dir_.path();
    ASSERT_EQ(0, chmod(base.c_str(), 0755));
    const std::string open = base + "/open", closed = base + "/closed";
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    ASSERT_EQ(0, mkdir(closed.c_str(), 0700));
    std::ofstream(open + "/file") << "x";
    std::ofstream(closed + "/file") << "x";

    job("job", 1, 1);
    Client &c = client("job", 0);
    on_progress_thread([&] {
        c.peer->info->uid = 65534;
        c.peer->info->gid = 65534;
    });
    const struct {
        const char *name;
        const char *key;
        std::string path;
        duva_status_t want;
    } cases[] = {
        {"a file in a directory anyone may search", DUVA_REGISTER_CLEANUP, open + "/file",
         DUVA_SUCCESS},
        {"a file in a directory only root may search", DUVA_REGISTER_CLEANUP, closed + "/file",
         DUVA_ERR_NO_PERMISSIONS},
        {"a directory below one only root may search", DUVA_REGISTER_CLEANUP_DIR, closed + "/sub",
         DUVA_ERR_NO_PERMISSIONS},
    };
    uint32_t tag = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.want, job_control(c, info_str(k.key, k.path.c_str()), ++tag));
    }
}

} // namespace
