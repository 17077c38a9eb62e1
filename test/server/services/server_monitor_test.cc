// Monitors a client asks its server for, through the server's request
// dispatch: a client connected over one end of a socket pair (the test
// reads its replies from the other) asks for a heartbeat and a file
// monitor; when the client is deregistered or its connection is lost, its
// monitors end and hold the client's record no longer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "duva_attributes.h"
#include "common/duva_strings.h"
#include "duva_server.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/core/server_message.h"
#include "server/core/server_records.h"
#include "support/child_io.h"
#include "support/progress_shift.h"
#include "support/scratch_dir.h"

namespace
{

using duva_test::on_progress_thread;

class ServerMonitorTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
        duva_info_t job;
        memset(&job, 0, sizeof(job));
        snprintf(job.key, sizeof(job.key), "%s", "duva.job.size");
        job.value.type = DUVA_UINT32;
        job.value.data.uint32 = 1;
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                  DUVa_server_register_nspace("job", 1, &job, 1, nullptr, nullptr));
        duva_proc_t p0 = {"job", 0};
        ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                  DUVa_server_register_client(&p0, getuid(), getgid(), nullptr, nullptr, nullptr));
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        far_ = sv[1];
        on_progress_thread([&] {
            duva_namespace_t *ns = nullptr;
            duva_namespace_t *n;
            DUVA_LIST_FOREACH(n, &duva_globals.nspaces, duva_namespace_t)
            {
                if (nullptr != n->nspace && 0 == strcmp(n->nspace, "job")) {
                    ns = n;
                }
            }
            ASSERT_NE(nullptr, ns);
            // The wire version a connecting client would have settled.
            ns->bfrops = duva_globals.mypeer->nptr->bfrops;
            ns->buffer_type = duva_globals.mypeer->nptr->buffer_type;
            peer_ = DUVA_NEW(duva_peer_t);
            DUVA_RETAIN(ns);
            peer_->nptr = ns;
            peer_->info = DUVA_NEW(duva_rank_info_t);
            peer_->info->pname.nspace = strdup("job");
            peer_->info->pname.rank = 0;
            peer_->proc_type.type = DUVA_PROC_CLIENT;
            peer_->proc_type.major = 5;
            peer_->sd = sv[0];
            ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_start_peer(peer_));
            // Known to the server as its registered client of rank 0.
            DUVA_RETAIN(peer_);
            peer_->index = duva_pointer_array_add(&duva_server_globals.clients, peer_);
            duva_rank_info_t *ri;
            DUVA_LIST_FOREACH(ri, &ns->ranks, duva_rank_info_t)
            {
                ri->peerid = peer_->index;
            }
        });
        ASSERT_LE(0, peer_->index);
    }

    void TearDown() override
    {
        if (nullptr != peer_) {
            on_progress_thread([&] {
                duva_ptl_base_lost_connection(peer_);
                DUVA_RELEASE(peer_);
            });
        }
        if (0 <= far_) {
            close(far_);
        }
        (void) DUVa_server_finalize();
    }

    // Hands a monitor request (command 19) to the dispatch and returns the
    // status the server answered with (1 when no answer came).
    duva_status_t monitor(const duva_info_t &what, const duva_info_t dirs[], size_t ndirs)
    {
        on_progress_thread([&] {
            duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
            buf->type = peer_->nptr->buffer_type;
            duva_status_t rc;
            uint8_t cmd = DUVA_MONITOR_CMD;
            duva_status_t error = DUVA_MONITOR_HEARTBEAT_ALERT;
            size_t n = ndirs;
            DUVA_BFROPS_PACK(rc, peer_, buf, &cmd, 1, DUVA_COMMAND);
            DUVA_BFROPS_PACK(rc, peer_, buf, &what, 1, DUVA_INFO);
            DUVA_BFROPS_PACK(rc, peer_, buf, &error, 1, DUVA_STATUS);
            DUVA_BFROPS_PACK(rc, peer_, buf, &n, 1, DUVA_SIZE);
            DUVA_BFROPS_PACK(rc, peer_, buf, dirs, static_cast<int32_t>(ndirs), DUVA_INFO);
            ASSERT_EQ(DUVA_SUCCESS, rc);
            duva_ptl_hdr_t hdr{};
            hdr.tag = ++tag_;
            duva_server_message_handler(peer_, &hdr, buf, nullptr);
            DUVA_RELEASE(buf);
        });
        uint32_t h[4];
        if (!duva_test::read_all(far_, reinterpret_cast<char *>(h), sizeof(h), 5000)) {
            return 1;
        }
        std::string payload(ntohl(h[2]), '\0');
        if (!payload.empty() && !duva_test::read_all(far_, payload.data(), payload.size(), 5000)) {
            return 1;
        }
        duva_status_t st = 1;
        on_progress_thread([&] {
            duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
            buf->type = peer_->nptr->buffer_type;
            char *bytes = static_cast<char *>(malloc(payload.size() + 1));
            memcpy(bytes, payload.data(), payload.size());
            buf->base_ptr = bytes;
            buf->unpack_ptr = bytes;
            buf->pack_ptr = bytes + payload.size();
            buf->bytes_used = payload.size();
            buf->bytes_allocated = payload.size() + 1;
            int32_t cnt = 1;
            duva_status_t rc;
            DUVA_BFROPS_UNPACK(rc, peer_, buf, &st, &cnt, DUVA_STATUS);
            EXPECT_EQ(DUVA_SUCCESS, rc);
            DUVA_RELEASE(buf);
        });
        return st;
    }

    void watch_then_leave(bool deregister);

    int32_t references()
    {
        int32_t n = 0;
        on_progress_thread([&] { n = peer_->super.obj_reference_count; });
        return n;
    }

    duva_test::ScratchDir dir_;
    duva_peer_t *peer_ = nullptr;
    int far_ = -1;
    uint32_t tag_ = 0;
};

duva_info_t uint_info(const char *key, uint32_t v)
{
    duva_info_t i;
    memset(&i, 0, sizeof(i));
    snprintf(i.key, sizeof(i.key), "%s", key);
    i.value.type = DUVA_UINT32;
    i.value.data.uint32 = v;
    return i;
}

// Asks for a heartbeat and a file monitor, then leaves: by deregistration
// or by losing its connection. Neither monitor remains: none would raise
// an alert about a process that has gone, and none keeps the client's
// record.
void ServerMonitorTest::watch_then_leave(bool deregister)
{
    // Long intervals: no check runs while the test looks.
    duva_info_t beat;
    memset(&beat, 0, sizeof(beat));
    snprintf(beat.key, sizeof(beat.key), "%s", DUVA_MONITOR_HEARTBEAT);
    const duva_info_t every = uint_info(DUVA_MONITOR_HEARTBEAT_TIME, 3600);
    duva_info_t file;
    memset(&file, 0, sizeof(file));
    snprintf(file.key, sizeof(file.key), "%s", DUVA_MONITOR_FILE);
    const std::string path = dir_.path() + "/watched";
    duva_value_load(&file.value, path.c_str(), DUVA_STRING);
    duva_info_t fdirs[2];
    memset(fdirs, 0, sizeof(fdirs));
    snprintf(fdirs[0].key, sizeof(fdirs[0].key), "%s", DUVA_MONITOR_FILE_SIZE);
    fdirs[1] = uint_info(DUVA_MONITOR_FILE_CHECK_TIME, 3600);

    const int32_t before = references();
    EXPECT_EQ(DUVA_SUCCESS, monitor(beat, &every, 1));
    EXPECT_EQ(DUVA_SUCCESS, monitor(file, fdirs, 2));
    duva_value_destruct(&file.value);
    duva_test::drain_progress_thread();
    ASSERT_EQ(before + 2, references()) << "each monitor holds the client";

    if (deregister) {
        struct Done {
            duva_sync_lock_t lock;
            duva_status_t status = 1;
        } done;
        duva_sync_lock_construct(&done.lock);
        duva_proc_t p0 = {"job", 0};
        DUVa_server_deregister_client(
            &p0,
            [](duva_status_t st, void *cb) {
                auto *d = static_cast<Done *>(cb);
                d->status = st;
                duva_sync_lock_wakeup(&d->lock);
            },
            &done);
        duva_sync_lock_wait(&done.lock);
        duva_sync_lock_destruct(&done.lock);
        EXPECT_EQ(DUVA_SUCCESS, done.status);
    } else {
        close(far_);
        far_ = -1;
    }
    // The loss is seen on the progress thread, and the stop travels to the
    // sensors through it.
    duva_test::drain_progress_thread();
    duva_test::drain_progress_thread();
    // The client array's reference went with the connection; the monitors'
    // went with them.
    EXPECT_EQ(before - 1, references());
}

TEST_F(ServerMonitorTest, ADeregisteredClientsMonitorsEnd)
{
    watch_then_leave(true);
}

TEST_F(ServerMonitorTest, ALostClientsMonitorsEnd)
{
    watch_then_leave(false);
}

} // namespace
