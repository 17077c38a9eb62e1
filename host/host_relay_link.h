/*
 * The link between stand-in hosts that act as the nodes of one job. The
 * first node (node 0) listens on a TCP address; every other node connects
 * to it and is admitted through the link's one gate
 * (host_relay_admission.h). The first node passes on what one node sends
 * another, and takes a node's word only for that node itself.
 *
 * Ranks are spread over the nodes in blocks: node i of K runs ranks
 * i*N/K to (i+1)*N/K - 1 of a job of N.
 *
 * The link carries frames (host_wire.h) and knows each node's state. The
 * work that crosses it (host_relay.h names each) attaches to it as a
 * LinkWork: the link hands each frame to the work that owns its type, and
 * tells every work once of each lost node and of its own stop. Another
 * node's output to the first node comes from a queue of its own, which the
 * link takes from as a LinkFeed.
 *
 * The link keeps the job's end itself: a node whose job has ended says so
 * and keeps its server up until every node's job has ended (the first
 * node then tells every node the worst exit status); a node that ends its
 * job early (a signal, an abort, its time limit) has the others end
 * theirs too, with its reason's exit status. A host that is lost (its
 * connection closes before the end, or sends a corrupt frame) stays lost:
 * the first node tells the other nodes, and another node that loses the
 * first has lost every node, which it reached through the first.
 *
 * Threading: the link's own thread polls the sockets. What the link and
 * its works hold is guarded by the link's one lock (lock()); completions
 * (Action) run on the link's thread without it, since the server's
 * callbacks may call back into the works.
 */
#ifndef DUVA_HOST_HOST_RELAY_LINK_H
#define DUVA_HOST_HOST_RELAY_LINK_H

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "duva_server.h"
#include "host_job.h"
#include "host_relay_admission.h"
#include "host_wire.h"

namespace duva_host
{

// A completion the link's thread runs without the link's lock.
using Action = std::function<void()>;

// Work that crosses the link. Each call comes under the link's lock; what
// it completes goes to *actions (or *pending), run without the lock.
class LinkWork
{
  public:
    // A frame of a type the work attached for, from node m.from (one of the
    // job's, and the sender itself).
    virtual void on_message(Message &m, std::vector<Action> *actions) = 0;
    // node's host is lost, for good: what needs it fails now, and what it
    // asked of this node nobody waits for. On a node other than the first,
    // the first node's loss is every node's: node 0 stands for all.
    virtual void on_node_lost(unsigned node, std::vector<Action> *actions) = 0;
    // The link has stopped: nothing more arrives, and each request still
    // pending is completed once, into *pending.
    virtual void on_stop(std::vector<Action> *pending) = 0;

  protected:
    ~LinkWork() = default;
};

// A queue of frames for the first node beside the link's own (another
// node's output), taken from as the link has room, so that other frames do
// not wait long behind it.
class LinkFeed
{
  public:
    // Under the link's lock: appends waiting frames to out, the link's queue
    // to the first node: all of them, or as long as out holds little.
    virtual void fill(std::string *out, bool all) = 0;
    // Under the link's lock: whole frames of the feed's that the first node
    // did not get whole (the link closed or stopped); they wait again, in
    // front of the rest.
    virtual void take_back(std::string_view frames) = 0;
    // Under the link's lock: whether frames wait to be sent.
    virtual bool waiting() const = 0;
    // Without the lock: the link takes no more frames (the first node is
    // lost, every node's job has ended, or the link stopped).
    virtual void closed() = 0;

  protected:
    ~LinkFeed() = default;
};

class NodeLink
{
  public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        unsigned node = 0;   // this node's index
        unsigned nodes = 1;  // how many nodes the job spans
        unsigned nprocs = 1; // processes of the whole job
        bool verbose = false;
        JobStop *stop = nullptr; // asked when another node ends the job
        // The job's secret, which every node proves it holds when it joins
        // (host_auth.h); empty: none.
        std::string secret;
    };
    // How finish() waits for the other nodes.
    struct FinishWait {
        Clock::time_point deadline; // their last moment
        // This node's job was ended early: its status stands when the
        // others are late.
        bool ended_early = false;
        // Not -1: waiting ends once this descriptor is readable (a signal
        // to the host, say).
        int cut_fd = -1;
    };

    explicit NodeLink(Options options);
    NodeLink(const NodeLink &) = delete;
    NodeLink &operator=(const NodeLink &) = delete;
    // Stops the thread; call after the server has been finalized.
    ~NodeLink();

    // The first node: listens on "HOST:PORT" (port 0: any free port);
    // *bound receives the address listened on.
    bool listen(const std::string &addr, std::string *bound, std::string *error);
    // The first node: the namespace its welcome names.
    void set_nspace(const std::string &nspace);
    // Another node: connects to the first node at addr, trying again until
    // deadline while nobody listens there, and waits for its welcome;
    // *nspace receives the job's namespace.
    bool join(const std::string &addr, Clock::time_point deadline, std::string *nspace,
              std::string *error);
    // Hands each frame of types to work, and tells work of lost nodes and
    // of the link's stop; before start(). work outlives the link's thread.
    void attach(LinkWork *work, std::initializer_list<MsgType> types);
    // The queue of this node's output for the first node, which only
    // another node takes from; before start().
    void set_feed(LinkFeed *feed) { feed_ = feed; }
    // Starts the link's thread, once the server can take requests.
    void start();

    unsigned node() const { return opt_.node; }
    unsigned nodes() const { return opt_.nodes; }
    unsigned nprocs() const { return opt_.nprocs; }
    // The ranks of node i: [first_rank(i), first_rank(i + 1)).
    uint32_t first_rank(unsigned node) const;
    unsigned owner(uint32_t rank) const;

    // This node's job is being ended early, for a reason whose exit status
    // is status: the others end theirs.
    void job_stopping(int status);
    // This node's job has ended with status: tells the others and waits
    // until every node's job has ended, a node is lost, wait.deadline, or
    // wait.cut_fd is readable (*cut is then set, and status returned).
    // Returns the worst exit status of all (1 for a lost node; when the
    // deadline passed first, the time limit status unless the job was
    // ended early).
    int finish(int status, const FinishWait &wait, bool *cut = nullptr);
    // Ends the thread (sending what is queued first, for a second at
    // most), has every work complete what is still pending, and closes
    // the feed. Idempotent.
    void stop();

    // For the works. The link's lock, which the calls below need.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mu_); }
    // Has the link's thread look at the sockets and the feed again. Any
    // thread, with or without the lock.
    void wake();
    // What the link to the first node holds, for the feed's backlog. Any
    // thread, without the lock.
    size_t queued_to_first() const { return link_bytes_.load(); }
    // Under lock():
    const std::string &nspace() const { return nspace_; }
    bool gone(unsigned node) const { return State::gone == state_[node]; }
    bool stopping() const { return stopping_; }
    // Sends m towards m.to (kEveryNode: every other node); another node
    // sends everything to the first node, which passes it on.
    void send(Message m);
    // Runs a on the link's thread, without the lock.
    void post(Action a);
    void post(std::vector<Action> actions);
    // A line of the host's report when it runs verbose.
    void log(const std::string &line) const;

  private:
    enum class State { waiting, up, done, gone };
    struct Link {
        int fd = -1;
        std::string in;
        // Whole frames waiting to be sent; sent bytes of the first have
        // gone already. A frame leaves once all of it has gone, so that
        // what did not reach the peer whole can still be read here.
        std::string out;
        size_t sent = 0;
    };
    // What a descriptor the link's thread polls is: its wake event, the
    // listening socket, a node's link or a connection the gate has not
    // admitted yet; and its index among those.
    struct Polled {
        enum Kind { wake_event, listener, link, unknown, cut } kind;
        size_t index;
        Polled(Kind k, size_t i) : kind(k), index(i) {}
    };

    void run();
    // Steps of run(), under mu_: whether a flush has ended; runs the
    // completions that are ready without the lock (false when none were);
    // the descriptors to poll; what a link's events bring; a connection
    // the gate may admit.
    bool flush_done(Clock::time_point until) const;
    bool run_ready(std::unique_lock<std::mutex> &lk);
    void poll_set(bool flushing, std::vector<pollfd> *fds, std::vector<Polled> *who) const;
    void serve_link(size_t idx, short revents, std::vector<Action> *arrived);
    // Handles the whole frames link idx holds; false when one is corrupt.
    bool take_frames(size_t idx, std::vector<Action> *arrived);
    void admit(size_t i, std::vector<Action> *arrived);
    // Under mu_:
    void enqueue(unsigned node, const std::string &frame);
    void handle(unsigned from_link, Message m, std::vector<Action> *actions);
    void deliver(Message m, std::vector<Action> *actions);
    void lost(unsigned node, std::vector<Action> *actions);
    void check_all_done();
    void close_link(unsigned node);
    // Another node: moves the feed's frames to the first node's link, all
    // of them or as much as the feed gives, unless the first node is gone.
    void feed_link(bool all);
    // Another node: the feed's frames the first node's link did not
    // deliver whole go back to the feed.
    void reclaim_feed();
    // Another node: counts what the first node's link holds.
    void count_link();

    const Options opt_;
    std::string nspace_;
    int wake_ev_ = -1;
    Admission gate_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Link> links_;  // by node: node 0 has one per other node, the others one to node 0
    std::vector<State> state_; // by node, as this node knows it
    std::vector<int> status_;  // exit status of each node's job, once done
    std::vector<LinkWork *> works_;
    std::array<LinkWork *, static_cast<size_t>(kLastMsgType) + 1> owners_{}; // by type
    LinkFeed *feed_ = nullptr;
    std::deque<Action> ready_; // completions for the link's thread
    bool finished_ = false;
    int worst_ = 0;
    bool stopping_ = false;
    bool finish_sent_ = false;
    int cut_fd_ = -1;                   // polled while finish() waits
    bool cut_ = false;                  // cut_fd_ became readable
    std::atomic<size_t> link_bytes_{0}; // what the first node's link holds
    std::thread thread_;
};

// For the works: the text that names p in the link's log lines.
std::string proc_text(const duva_proc_t &p);
// For the works: completes a server request with status and a copy of
// bytes (DUVA_ERR_NOMEM when no copy can be made).
void complete_modex(duva_modex_cbfunc_t cbfunc, void *cbdata, duva_status_t status,
                    const std::string &bytes);

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_LINK_H */
