/*
 * pub_client: a client program the publish tests run under duva_host.
 * Every line it prints goes to standard output as "rank R ...".
 *
 *   pub_client wait    (two ranks) rank 1 asks for "late" with "duva.wait"
 *     before it is published, then fences with rank 0; rank 0 publishes
 *     "late" only after that fence. The server reads rank 1's requests in
 *     order, so the lookup reached the host before the fence did: its
 *     answer can only come from the host holding it until the publish.
 *     Rank 1 prints "lookup STATUS VALUE PUBLISHER-RANK".
 *
 *   pub_client forged  (one rank) sends a PUBLISH request by hand whose
 *     user id claims 4242 and prints "forged STATUS"; the host records the
 *     "duva.euid" it was given.
 *
 *   pub_client foreign (two ranks) rank 0 publishes "mine" (value 5);
 *     after a fence rank 1 tries to unpublish it, and then a key nobody
 *     published ("unpublish NAME STATUS"); after another fence
 *     rank 0 looks "mine" up ("lookup STATUS VALUE").
 *
 *   pub_client abandon RECORD (two ranks) rank 1 looks "timed" up with
 *     "duva.wait" and a "duva.timeout" of one second ("timed STATUS"),
 *     then asks for "once" with "duva.wait" and leaves without waiting for
 *     the answer; its finalize answers the lookup itself, and rank 1 prints
 *     "abandoned STATUS CALLS" after it. Rank 0 waits (at most 30 s) until
 *     the host's record file RECORD says it withdrew that lookup
 *     ("withdrawn 1", or "withdrawn 0" when it never did), then publishes
 *     "once" (value 9) to be read once and looks it up ("once STATUS VALUE").
 *
 *   pub_client leavers DIR (N ranks, at least 2) every rank but the last
 *     leaves with a lookup the host holds, and the last publishes the key
 *     each waited for once it has left, to be read once. Rank R asks, with
 *     "duva.wait", for "gone-R", and for "never" besides when R % 4 is 3
 *     (nobody publishes "never"); all ranks then fence, so that every
 *     lookup reached the host. Rank R leaves as R % 3 says: 0, it sends its
 *     goodbye (FINALIZE) by hand and keeps its connection, so that the
 *     server has the lookup still but may not answer it, until DIR/done
 *     appears; 1, it closes its connection and exits without finalizing;
 *     2, it finalizes. Once it has, it creates DIR/left-R. The last rank
 *     first asks for "two" and "never" with a time-out of one second,
 *     publishes "two" (value 5) to be read once, and prints its answer
 *     ("two-timed STATUS") and a lookup of "two" ("two STATUS VALUE").
 *     Then, for each R, once DIR/left-R appears it publishes "gone-R"
 *     (value 100 + R) to be read once and looks it up with "duva.wait"
 *     and a time-out of 10 s ("round R STATUS VALUE"); at the end it
 *     creates DIR/done.
 *
 *   pub_client nodelost DIR (two ranks, one a node) rank 1 asks for "once"
 *     with "duva.wait", then fences with rank 0, so that the lookup is held
 *     before rank 0 goes on ("asked 0"). Rank 0 makes DIR/fenced, waits (at
 *     most 60 s) for DIR/publish, publishes "once" (value 9) to be read
 *     once ("publish STATUS"), waits (at most 60 s) for DIR/lookup and
 *     looks "once" up ("once STATUS VALUE"). Rank 1 prints "lookup STATUS
 *     VALUE PUBLISHER-RANK" should its answer come.
 *
 *   pub_client edges   (one rank) prints the status of the calls the
 *     library refuses before sending ("edge NAME STATUS"): a publish
 *     without attributes, a lookup without keys, a blocking lookup whose
 *     records all have empty keys; a lookup of a key nobody published,
 *     without "duva.wait"; an unpublish without keys.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "duva.h"
#include "duva_attributes.h"
#include "common/duva_strings.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "support/file_wait.h"
#include "support/progress_shift.h"
#include "support/records.h"

namespace
{

duva_proc_t me;

void say(const std::string &line)
{
    const std::string text = "rank " + std::to_string(me.rank) + " " + line + "\n";
    (void) !write(1, text.data(), text.size());
}

struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    duva_status_t status = 0;
    std::string text;
    void finish(duva_status_t st, std::string t)
    {
        std::lock_guard<std::mutex> g(mu);
        status = st;
        text = std::move(t);
        done = true;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [this] { return done; });
    }
};

void found(duva_status_t status, duva_pdata_t data[], size_t ndata, void *cbdata)
{
    std::string text;
    if (DUVA_SUCCESS == status && 1 == ndata && DUVA_UINT32 == data[0].value.type) {
        text = std::to_string(data[0].value.data.uint32) + " " + std::to_string(data[0].proc.rank);
    }
    static_cast<Waiter *>(cbdata)->finish(status, text);
}

int wait_mode()
{
    if (1 == me.rank) {
        Waiter w;
        char *keys[] = {const_cast<char *>("late"), nullptr};
        duva_info_t wait;
        memset(&wait, 0, sizeof(wait));
        snprintf(wait.key, sizeof(wait.key), "%s", DUVA_WAIT);
        wait.value.type = DUVA_INT;
        wait.value.data.integer = 0;
        const duva_status_t rc = DUVa_Lookup_nb(keys, &wait, 1, found, &w);
        if (DUVA_SUCCESS != rc) {
            say("lookup_nb " + std::to_string(rc));
            return 1;
        }
        say("fence " + std::to_string(DUVa_Fence(nullptr, 0, nullptr, 0)));
        w.wait();
        say("lookup " + std::to_string(w.status) + " " + w.text);
        return 0;
    }
    say("fence " + std::to_string(DUVa_Fence(nullptr, 0, nullptr, 0)));
    duva_info_t info = duva_test::info_u32("late", 77);
    say("publish " + std::to_string(DUVa_Publish(&info, 1)));
    return 0;
}

void op_done(duva_peer_t *peer, duva_ptl_hdr_t *, duva_buffer_t *buf, void *cbdata)
{
    duva_status_t status = DUVA_ERR_UNREACH;
    if (nullptr != buf && 0 < buf->bytes_used) {
        int32_t cnt = 1;
        duva_status_t rc;
        DUVA_BFROPS_UNPACK(rc, peer, buf, &status, &cnt, DUVA_STATUS);
        if (DUVA_SUCCESS != rc) {
            status = rc;
        }
    }
    static_cast<Waiter *>(cbdata)->finish(status, "");
}

// A PUBLISH request made by hand, as a client that lies about its user
// would send it.
int forged_mode()
{
    duva_peer_t *srv = duva_globals.myserver;
    duva_buffer_t *msg = DUVA_NEW(duva_buffer_t);
    uint8_t cmd = DUVA_PUBLISH_CMD;
    uint32_t uid = 4242;
    size_t n = 1;
    duva_info_t info = duva_test::info_u32("forged", 1);
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg, &cmd, 1, DUVA_COMMAND);
    DUVA_BFROPS_PACK(rc, srv, msg, &uid, 1, DUVA_UINT32);
    DUVA_BFROPS_PACK(rc, srv, msg, &n, 1, DUVA_SIZE);
    DUVA_BFROPS_PACK(rc, srv, msg, &info, 1, DUVA_INFO);
    Waiter w;
    DUVA_PTL_SEND_RECV(rc, srv, msg, op_done, &w);
    if (DUVA_SUCCESS != rc) {
        say("forged send " + std::to_string(rc));
        return 1;
    }
    w.wait();
    say("forged " + std::to_string(w.status));
    return 0;
}

// Looks key up (no directives): "STATUS VALUE", VALUE the unsigned 32-bit
// value found, 0 for none or a value of another type.
std::string lookup_u32(const char *key)
{
    duva_pdata_t rec;
    memset(&rec, 0, sizeof(rec));
    snprintf(rec.key, sizeof(rec.key), "%s", key);
    const duva_status_t rc = DUVa_Lookup(&rec, 1, nullptr, 0);
    const std::string text =
        std::to_string(rc) + " " +
        std::to_string(DUVA_UINT32 == rec.value.type ? rec.value.data.uint32 : 0);
    duva_value_destruct(&rec.value);
    return text;
}

int foreign_mode()
{
    if (0 == me.rank) {
        duva_info_t info = duva_test::info_u32("mine", 5);
        say("publish " + std::to_string(DUVa_Publish(&info, 1)));
    }
    (void) DUVa_Fence(nullptr, 0, nullptr, 0);
    if (1 == me.rank) {
        char *theirs[] = {const_cast<char *>("mine"), nullptr};
        say("unpublish theirs " + std::to_string(DUVa_Unpublish(theirs, nullptr, 0)));
        char *missing[] = {const_cast<char *>("nobody"), nullptr};
        say("unpublish missing " + std::to_string(DUVa_Unpublish(missing, nullptr, 0)));
    }
    (void) DUVa_Fence(nullptr, 0, nullptr, 0);
    if (0 == me.rank) {
        say("lookup " + lookup_u32("mine"));
    }
    return 0;
}

// Whether a line of the file at path starts with prefix.
bool has_line(const std::string &path, const std::string &prefix)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (0 == line.compare(0, prefix.size(), prefix)) {
            return true;
        }
    }
    return false;
}

// The answers of the lookup rank 1 leaves behind: the finalize gives it,
// on the progress thread, before it returns.
std::atomic<int> abandoned_calls{0};
std::atomic<duva_status_t> abandoned_status{DUVA_SUCCESS};

void abandoned_answer(duva_status_t status, duva_pdata_t[], size_t, void *)
{
    abandoned_status.store(status);
    abandoned_calls.fetch_add(1);
}

int abandon_mode(const std::string &record)
{
    if (1 == me.rank) {
        Waiter w;
        char *timed[] = {const_cast<char *>("timed"), nullptr};
        duva_info_t wait[2] = {duva_test::info_u32(DUVA_WAIT, 0),
                               duva_test::info_u32(DUVA_TIMEOUT, 1)};
        duva_status_t rc = DUVa_Lookup_nb(timed, wait, 2, found, &w);
        if (DUVA_SUCCESS == rc) {
            w.wait();
            rc = w.status;
        }
        say("timed " + std::to_string(rc));
        char *once[] = {const_cast<char *>("once"), nullptr};
        say("left " + std::to_string(DUVa_Lookup_nb(once, wait, 1, abandoned_answer, nullptr)));
        return 0;
    }
    const std::string withdrawn = "lookup withdrawn " + std::string(me.nspace) + ":1 1";
    const size_t slash = record.rfind('/');
    const std::string dir = (std::string::npos == slash) ? "." : record.substr(0, slash);
    say("withdrawn " + std::to_string(duva_test::wait_in_dir(
                           dir, [&] { return has_line(record, withdrawn); }, 30000)));
    duva_info_t info[2] = {duva_test::info_u32("once", 9),
                           duva_test::info_u32("duva.persist", DUVA_PERSIST_FIRST_READ)};
    say("publish " + std::to_string(DUVa_Publish(info, 2)));
    say("once " + lookup_u32("once"));
    return 0;
}

// The number of processes of the job; 0 when it cannot be read.
uint32_t job_size()
{
    duva_proc_t wild = me;
    wild.rank = DUVA_RANK_WILDCARD;
    duva_value_t *val = nullptr;
    if (DUVA_SUCCESS != DUVa_Get(&wild, "duva.job.size", nullptr, 0, &val)) {
        return 0;
    }
    const uint32_t n = DUVA_UINT32 == val->type ? val->data.uint32 : 0;
    duva_value_destruct(val);
    free(val);
    return n;
}

// Creates the empty file name in dir.
void touch(const std::string &dir, const std::string &name)
{
    std::ofstream(dir + "/" + name).close();
}

bool exists(const std::string &path)
{
    return 0 == access(path.c_str(), F_OK);
}

// Sends FINALIZE by hand and waits for its acknowledgement, without the
// library's own goodbye: the connection stays.
duva_status_t goodbye_by_hand()
{
    duva_peer_t *srv = duva_globals.myserver;
    duva_buffer_t *msg = DUVA_NEW(duva_buffer_t);
    uint8_t cmd = DUVA_FINALIZE_CMD;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, srv, msg, &cmd, 1, DUVA_COMMAND);
    Waiter w;
    DUVA_PTL_SEND_RECV(rc, srv, msg, op_done, &w);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    w.wait();
    return w.status;
}

// The answers of the lookups the leavers leave behind.
void left_answer(duva_status_t, duva_pdata_t[], size_t, void *) {}

int leavers_mode(const std::string &dir)
{
    const uint32_t n = job_size();
    if (n < 2) {
        say("job size " + std::to_string(n));
        return 1;
    }
    const uint32_t last = n - 1;
    const std::string gone = "gone-" + std::to_string(me.rank);
    duva_info_t wait = duva_test::info_u32(DUVA_WAIT, 0);
    if (me.rank < last) {
        char *keys[] = {const_cast<char *>(gone.c_str()), const_cast<char *>("never"), nullptr};
        if (3 != me.rank % 4) {
            keys[1] = nullptr;
        }
        say("left " + std::to_string(DUVa_Lookup_nb(keys, &wait, 1, left_answer, nullptr)));
        (void) DUVa_Fence(nullptr, 0, nullptr, 0);
        const std::string left = "left-" + std::to_string(me.rank);
        switch (me.rank % 3) {
        case 0:
            say("goodbye " + std::to_string(goodbye_by_hand()));
            touch(dir, left);
            (void) duva_test::wait_in_dir(
                dir, [&] { return exists(dir + "/done"); }, 60000);
            _exit(0);
        case 1:
            duva_test::on_progress_thread(
                [] { (void) shutdown(duva_globals.myserver->sd, SHUT_RDWR); });
            touch(dir, left);
            _exit(0);
        default:
            return 0; // main() finalizes and creates the file
        }
    }
    (void) DUVa_Fence(nullptr, 0, nullptr, 0);
    // A lookup of two keys that finds one, read once, and times out: the
    // key stays.
    Waiter timed;
    char *two[] = {const_cast<char *>("two"), const_cast<char *>("never"), nullptr};
    duva_info_t wait_timed[2] = {wait, duva_test::info_u32(DUVA_TIMEOUT, 1)};
    duva_status_t rc = DUVa_Lookup_nb(two, wait_timed, 2, found, &timed);
    duva_info_t once = duva_test::info_u32("duva.persist", DUVA_PERSIST_FIRST_READ);
    duva_info_t pub[2] = {duva_test::info_u32("two", 5), once};
    say("publish two " + std::to_string(DUVa_Publish(pub, 2)));
    if (DUVA_SUCCESS == rc) {
        timed.wait();
        rc = timed.status;
    }
    say("two-timed " + std::to_string(rc));
    say("two " + lookup_u32("two"));
    for (uint32_t r = 0; r < last; ++r) {
        const std::string key = "gone-" + std::to_string(r);
        if (!duva_test::wait_in_dir(
                dir, [&] { return exists(dir + "/left-" + std::to_string(r)); }, 30000)) {
            say("round " + std::to_string(r) + " never left");
            continue;
        }
        pub[0] = duva_test::info_u32(key.c_str(), 100 + r);
        rc = DUVa_Publish(pub, 2);
        if (DUVA_SUCCESS != rc) {
            say("round " + std::to_string(r) + " publish " + std::to_string(rc));
            continue;
        }
        Waiter w;
        char *keys[] = {const_cast<char *>(key.c_str()), nullptr};
        duva_info_t wait_long[2] = {wait, duva_test::info_u32(DUVA_TIMEOUT, 10)};
        rc = DUVa_Lookup_nb(keys, wait_long, 2, found, &w);
        if (DUVA_SUCCESS == rc) {
            w.wait();
        }
        say("round " + std::to_string(r) + " " +
            (DUVA_SUCCESS == rc ? std::to_string(w.status) + " " + w.text : std::to_string(rc)));
    }
    touch(dir, "done");
    return 0;
}

int edges_mode()
{
    say("edge publish-null " + std::to_string(DUVa_Publish(nullptr, 0)));
    say("edge lookup-nb-null " +
        std::to_string(DUVa_Lookup_nb(nullptr, nullptr, 0, found, nullptr)));
    duva_pdata_t empty[2];
    memset(empty, 0, sizeof(empty));
    say("edge lookup-empty-keys " + std::to_string(DUVa_Lookup(empty, 2, nullptr, 0)));
    duva_pdata_t missing;
    memset(&missing, 0, sizeof(missing));
    snprintf(missing.key, sizeof(missing.key), "%s", "nobody");
    say("edge lookup-missing " + std::to_string(DUVa_Lookup(&missing, 1, nullptr, 0)) + " " +
        std::to_string(missing.value.type));
    say("edge unpublish-all " + std::to_string(DUVa_Unpublish(nullptr, nullptr, 0)));
    return 0;
}

} // namespace

int node_lost_mode(const std::string &dir)
{
    if (1 == me.rank) {
        Waiter w;
        char *keys[] = {const_cast<char *>("once"), nullptr};
        duva_info_t wait = duva_test::info_u32(DUVA_WAIT, 0);
        const duva_status_t rc = DUVa_Lookup_nb(keys, &wait, 1, found, &w);
        say("asked " + std::to_string(rc));
        (void) DUVa_Fence(nullptr, 0, nullptr, 0);
        if (DUVA_SUCCESS == rc) {
            w.wait();
            say("lookup " + std::to_string(w.status) + " " + w.text);
        }
        return 0;
    }
    (void) DUVa_Fence(nullptr, 0, nullptr, 0);
    touch(dir, "fenced");
    (void) duva_test::wait_in_dir(
        dir, [&] { return exists(dir + "/publish"); }, 60000);
    duva_info_t info[2] = {duva_test::info_u32("once", 9),
                           duva_test::info_u32("duva.persist", DUVA_PERSIST_FIRST_READ)};
    say("publish " + std::to_string(DUVa_Publish(info, 2)));
    (void) duva_test::wait_in_dir(
        dir, [&] { return exists(dir + "/lookup"); }, 60000);
    say("once " + lookup_u32("once"));
    return 0;
}

int main(int argc, char **argv)
{
    const std::string mode = (1 < argc) ? argv[1] : "";
    duva_status_t rc = DUVa_Init(&me, nullptr, 0);
    if (DUVA_SUCCESS != rc) {
        say("init " + std::to_string(rc));
        return 1;
    }
    int ret = 2;
    if ("wait" == mode) {
        ret = wait_mode();
    } else if ("forged" == mode) {
        ret = forged_mode();
    } else if ("foreign" == mode) {
        ret = foreign_mode();
    } else if ("edges" == mode) {
        ret = edges_mode();
    } else if ("abandon" == mode && 2 < argc) {
        ret = abandon_mode(argv[2]);
    } else if ("leavers" == mode && 2 < argc) {
        ret = leavers_mode(argv[2]);
    } else if ("nodelost" == mode && 2 < argc) {
        ret = node_lost_mode(argv[2]);
    }
    rc = DUVa_Finalize(nullptr, 0);
    if (DUVA_SUCCESS != rc) {
        say("finalize " + std::to_string(rc));
        return 1;
    }
    if ("leavers" == mode && 2 < argc) {
        touch(argv[2], "left-" + std::to_string(me.rank));
    }
    if ("abandon" == mode && 1 == me.rank) {
        say("abandoned " + std::to_string(abandoned_status.load()) + " " +
            std::to_string(abandoned_calls.load()));
    }
    return ret;
}
