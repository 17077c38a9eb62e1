/*
 * Device-distance requests (command 32) a started client sends by hand, and
 * a server that holds each one carrying a topology until the test lets it
 * go. The topology is the fixture of two packages with devices near each,
 * which is also the server's own.
 */
#ifndef DUVA_TEST_SERVER_DEVICE_DISTANCES_REQUEST_H
#define DUVA_TEST_SERVER_DEVICE_DISTANCES_REQUEST_H

#include <hwloc.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "server/core/server_ops.h"

namespace duva_test
{

inline std::string distances_fixture_path()
{
    return std::string(DUVA_TEST_SOURCE_DIR) + "/test/hwloc/fixtures/two_packages.xml";
}

inline std::string distances_fixture_text()
{
    std::ifstream in(distances_fixture_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In a started client: a device-distance request carrying the topology xml
// describes (its devices included), for a process bound to cpus 0-1 and
// without directives, sent without waiting; cb gets the answer. With xml
// empty the request carries no topology, as the library's own request does
// when the caller has none.
inline duva_status_t ask_distances(const std::string &xml, duva_ptl_cbfunc_t cb, void *cbdata)
{
    hwloc_topology_t t = nullptr;
    if (!xml.empty() &&
        (0 != hwloc_topology_init(&t) ||
         0 != hwloc_topology_set_xmlbuffer(t, xml.c_str(), static_cast<int>(xml.size() + 1)) ||
         0 != hwloc_topology_set_io_types_filter(t, HWLOC_TYPE_FILTER_KEEP_IMPORTANT) ||
         0 != hwloc_topology_load(t))) {
        return 1;
    }
    duva_topology_t topo{nullptr == t ? nullptr : const_cast<char *>("hwloc"), t};
    duva_cpuset_t cpus{const_cast<char *>("hwloc"), hwloc_bitmap_alloc()};
    hwloc_bitmap_set_range(static_cast<hwloc_bitmap_t>(cpus.bitmap), 0, 1);
    duva_peer_t *srv = duva_globals.myserver;
    duva_buffer_t *msg = DUVA_NEW(duva_buffer_t);
    msg->type = srv->nptr->buffer_type;
    uint8_t cmd = DUVA_DEVICE_DIST_CMD;
    size_t ninfo = 0;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg, &cmd, 1, DUVA_COMMAND);
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg, &topo, 1, DUVA_TOPO);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg, &cpus, 1, DUVA_PROC_CPUSET);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, srv, msg, &ninfo, 1, DUVA_SIZE);
    }
    hwloc_bitmap_free(static_cast<hwloc_bitmap_t>(cpus.bitmap));
    if (nullptr != t) {
        hwloc_topology_destroy(t);
    }
    if (DUVA_SUCCESS == rc) {
        DUVA_PTL_SEND_RECV(rc, srv, msg, cb, cbdata);
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_RELEASE(msg);
    }
    return rc;
}

// In the server process: the read end of the fifo the test lets requests
// go through.
inline int devdist_release_fd = -1;

// Each request that carries a topology waits on the device-distance thread,
// before anything of it is read, for one byte from the fifo, so that what is
// in flight stays there until the test lets it go.
inline void hold_each_distances_request()
{
    pollfd pfd{devdist_release_fd, POLLIN, 0};
    char c;
    if (1 == poll(&pfd, 1, 60000)) {
        (void) !read(devdist_release_fd, &c, 1);
    }
}

// In the server process, before it serves: makes the fifo and holds each
// request carrying a topology on it (exits 2 when the fifo cannot be made).
inline void hold_distances_requests(const std::string &fifo)
{
    if (0 != mkfifo(fifo.c_str(), 0600) ||
        0 > (devdist_release_fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC))) {
        _exit(2);
    }
    duva_server_device_dists_seam = hold_each_distances_request;
}

} // namespace duva_test

#endif
