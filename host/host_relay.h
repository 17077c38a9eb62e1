/*
 * The link between stand-in hosts that act as the nodes of one job. The
 * first node (node 0) listens on a TCP address; every other node connects
 * to it and says hello, and the first node welcomes it with the job's
 * namespace. The first node passes on what one node sends another.
 *
 * Ranks are spread over the nodes in blocks: node i of K runs ranks
 * i*N/K to (i+1)*N/K - 1 of a job of N.
 *
 * What travels:
 *  - fence: each node's server hands its host the node's blob; the host
 *    sends it to every other node the fence's participants live on, and
 *    once it holds every such node's blob it completes the server's fence
 *    with all of them, in node order;
 *  - direct modex: a request for a process of another node goes to that
 *    node with the attributes of the get that asked (its key and
 *    time-out), whose host has its server hold it as a get of one of its
 *    own processes is held (server_dmodex.h) and sends the answer back,
 *    with which the asking host completes the server's request. A request
 *    nobody waits for any more (its requesters have gone, or the asking
 *    node is lost) is withdrawn from the server that holds it;
 *  - a fence's status: each node's blob travels with the status its
 *    server gave its part (a participant of the node left: -52), and a node
 *    whose processes have all ended or finalized says so once and is not
 *    waited for any more; a fence that misses a participant anywhere ends
 *    with -52 on every node, as it would on one;
 *  - events: one this node's server raised beyond the node is raised to
 *    every other node's server, with its source, range and attributes;
 *  - requests the first node answers for all (publish, lookup and
 *    unpublish over one store, and the number of each job a node spawns,
 *    counted over all nodes): another node sends the request to the first
 *    node and completes its server's request with the answer;
 *  - group construct and destruct, connect and disconnect: each node
 *    hands the first node its part once its server gathered its members;
 *    once every node with members has, the first node gives a group its
 *    context identifier and every node the members' endpoint data;
 *  - output: every other node's host prints nothing itself while its link
 *    is up; the whole lines its processes and the host itself write
 *    (host_output.h) go to the first node, which prints them as it prints
 *    its own, so that no line of one node lands inside another's. A
 *    process's lines go with the process, and the first node hands what
 *    the process wrote of them to its own server too (set_output_handler),
 *    so that a tool of the first node's server gets every node's output;
 *    the sending node's server has had it from its own host already. A
 *    node stops reading its processes' output while much of it waits to be
 *    sent, and prints what it still holds itself once the link is gone;
 *  - the end: a node whose job has ended says so and keeps its server up
 *    until every node's job has ended (the first node then tells every
 *    node the worst exit status); a node that ends its job early (a
 *    signal, an abort, its time limit) has the others end theirs too, with
 *    its reason's exit status.
 * A host that is lost (its connection closes before the end) fails the
 * fences, group operations, direct-modex and other requests that need it
 * with -61, at once and from then on.
 *
 * Every completion of the server's requests runs on the relay's own
 * thread.
 */
#ifndef DUVA_HOST_HOST_RELAY_H
#define DUVA_HOST_HOST_RELAY_H

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "duva_server.h"
#include "host_job.h"
#include "host_output.h"
#include "host_wire.h"

namespace duva_host
{

class Relay final : public OutputRoute
{
  public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        unsigned node = 0;   // this node's index
        unsigned nodes = 1;  // how many nodes the job spans
        unsigned nprocs = 1; // processes of the whole job
        bool verbose = false;
        JobStop *stop = nullptr; // asked when another node ends the job
    };
    // The answer to a request sent to the first node: its status and
    // packed data (-61 and nothing when the first node is lost).
    using ReplyFn = std::function<void(duva_status_t status, const std::string &data)>;
    // The first node: answers a request of another node, once, from any
    // thread.
    using Respond = std::function<void(duva_status_t status, std::string data)>;
    using RequestHandler =
        std::function<void(uint32_t op, const std::string &data, Respond respond)>;
    // An event another node's server raised, as that node packed it.
    using EventHandler = std::function<void(const std::string &packed)>;
    // What a process of another node wrote on channel (2: standard output,
    // 4: standard error), for the first node's server.
    using OutputHandler = std::function<void(const std::string &nspace, uint32_t rank, int channel,
                                             std::string_view bytes)>;
    // The end of a group operation: its status, the context identifier
    // given (0: none) and every node's endpoint data.
    using GroupFn =
        std::function<void(duva_status_t status, uint64_t ctxid, const std::string &endpoints)>;

    explicit Relay(Options options);
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    // Stops the thread; call after the server has been finalized.
    ~Relay();

    // The first node: listens on "HOST:PORT" (port 0: any free port);
    // *bound receives the address listened on.
    bool listen(const std::string &addr, std::string *bound, std::string *error);
    // The first node: the namespace its welcome names.
    void set_nspace(const std::string &nspace)
    {
        std::lock_guard<std::mutex> g(mu_);
        nspace_ = nspace;
    }
    // Another node: connects to the first node at addr, trying again until
    // deadline while nobody listens there, and waits for its welcome;
    // *nspace receives the job's namespace.
    bool join(const std::string &addr, Clock::time_point deadline, std::string *nspace,
              std::string *error);
    // Starts the relay's thread, once the server can take requests. Another
    // node's host routes its output to the first node from then on.
    void start();

    // This node's index.
    unsigned node() const { return opt_.node; }
    // The ranks of node i: [first_rank(i), first_rank(i + 1)).
    uint32_t first_rank(unsigned node) const;
    unsigned owner(uint32_t rank) const;

    // The host's fence_nb and direct_modex for the server; the relay owns
    // data from the call on. status is what the server says of its part
    // (a participant of this node left: -52). info are the asking get's
    // attributes, which go with the request.
    duva_status_t fence(const duva_proc_t procs[], size_t nprocs, duva_status_t status, char *data,
                        size_t ndata, duva_modex_cbfunc_t cbfunc, void *cbdata);
    duva_status_t direct_modex(const duva_proc_t *proc, const duva_info_t info[], size_t ninfo,
                               duva_modex_cbfunc_t cbfunc, void *cbdata);
    // Nobody waits for the answers to the direct_modex requests made with
    // cbdata any more: each is completed now (the answer is dropped) and
    // withdrawn from the node it asked. Any thread.
    void direct_modex_abandoned(void *cbdata);

    // A group operation of this node's server, named by key (its kind,
    // name and members), over the members of procs; done runs on the
    // relay's thread. False when a node it needs is lost.
    bool group(const std::string &key, const duva_proc_t procs[], size_t nprocs, bool want_ctxid,
               duva_status_t status, std::string endpoints, GroupFn done);

    // Another node: sends a request to the first node; done runs on the
    // relay's thread with the answer.
    void ask_first(uint32_t op, std::string data, ReplyFn done);
    // The first node: what answers the other nodes' requests (set before
    // start()).
    void set_request_handler(RequestHandler handler) { request_handler_ = std::move(handler); }
    // Raises an event (packed) to every other node's server.
    void send_event(std::string packed);
    // What raises another node's event here (set before start()); runs on
    // the relay's thread.
    void set_event_handler(EventHandler handler) { event_handler_ = std::move(handler); }
    // The first node: what hands the output of another node's processes to
    // its server (set before start()); runs on the relay's thread, or on
    // the thread that stops the relay, once each node's lines are printed.
    // Only the output of the processes a node runs is handed on: its ranks
    // of the job, and the jobs spawned there, which are named after the job.
    void set_output_handler(OutputHandler handler) { output_handler_ = std::move(handler); }

    // The process of rank (of this node) has ended or finalized; once all
    // of this node's have, the others stop waiting for this node in
    // collectives.
    void rank_gone(uint32_t rank);

    // This node's job is being ended early, for a reason whose exit status
    // is status: the others end theirs.
    void job_stopping(int status);
    // This node's job has ended with status: tells the others and waits
    // until every node's job has ended, a node is lost, or deadline.
    // Returns the worst exit status of all (1 for a lost node, the time
    // limit status when deadline passed first).
    int finish(int status, Clock::time_point deadline);
    // Ends the thread (sending what is queued first, for a second at
    // most), fails what is still pending, and prints the output that did
    // not go. Idempotent.
    void stop();

    // The route of another node's output (OutputRoute): queues lines for
    // the first node; false once the link is gone, the lines then being
    // the caller's to print.
    bool send_lines(int fd, std::string_view text, const LineSource *source) override;
    bool backlogged() const override;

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
    struct Round {
        std::vector<std::optional<std::string>> parts; // per node
        std::vector<duva_status_t> status;             // per node, with its part
        std::vector<bool> needed;                      // per node
        duva_modex_cbfunc_t cbfunc = nullptr;          // set by the local call
        void *cbdata = nullptr;
    };
    // A group operation the first node gathers.
    struct GroupRound {
        std::vector<std::optional<std::string>> parts; // per node
        duva_status_t status = DUVA_SUCCESS;           // the first failure of a part
        std::vector<bool> needed;                      // per node
        bool want_ctxid = false;
        GroupFn done; // the first node's own call
    };
    struct Asked {
        unsigned owner = 0;
        duva_modex_cbfunc_t cbfunc = nullptr;
        void *cbdata = nullptr;
        std::string what; // the process asked for
    };
    // A request of another node this node's server answers, owned by
    // served_ until the server does (or until the relay goes, after the
    // server has been finalized).
    struct Served {
        Relay *relay;
        uint16_t asker;
        uint32_t id;
        uint64_t tag; // its name at the server
        std::string what;
    };
    using Action = std::function<void()>;

    // What a descriptor the relay's thread polls is: its wake event, the
    // listening socket, a node's link or a connection that has not said
    // hello; and its index among those.
    struct Polled {
        enum Kind { wake_event, listener, link, unknown } kind;
        size_t index;
        Polled(Kind k, size_t i) : kind(k), index(i) {}
    };

    void run();
    // Steps of run(), under mu_: whether a flush has ended; runs the
    // completions that are ready without the lock (false when none were);
    // the descriptors to poll; what a link's events bring.
    bool flush_done(Clock::time_point until) const;
    bool run_ready(std::unique_lock<std::mutex> &lk);
    void poll_set(bool flushing, std::vector<pollfd> *fds, std::vector<Polled> *who) const;
    void serve_link(size_t idx, short revents, std::vector<Action> *arrived);
    void wake();
    // Under mu_:
    void send(Message m);
    void enqueue(unsigned node, const std::string &frame);
    void handle(unsigned from_link, Message m, std::vector<Action> *actions);
    void deliver(Message m, std::vector<Action> *actions);
    // Steps of deliver for the messages that need more than a few lines.
    void deliver_fence(Message &m, std::vector<Action> *actions);
    void deliver_absent(const Message &m, std::vector<Action> *actions);
    void deliver_group(const Message &m, std::vector<Action> *actions);
    void deliver_grouped(const Message &m, std::vector<Action> *actions);
    void deliver_output(Message &m, std::vector<Action> *actions);
    // Whether the process an output frame names is one its sending node
    // runs.
    bool runs_source(const Message &m) const;
    void check_round(const std::string &key, std::vector<Action> *actions);
    // The first node: adds node's part of a group round and finishes the
    // round when it has every part.
    void group_part(const std::string &key, unsigned node, bool want_ctxid, duva_status_t status,
                    std::string endpoints, std::vector<Action> *actions);
    void check_group(const std::string &key, std::vector<Action> *actions);
    // The nodes the ranks of procs live on (all of them for a whole-job
    // entry); entries of another job need this node only.
    std::vector<bool> nodes_of(const duva_proc_t procs[], size_t nprocs) const;
    void serve_request(const Message &m, std::vector<Action> *actions);
    // Direct modex for another node: its request, and its withdrawal.
    void serve_dmodex(const Message &m, std::vector<Action> *actions);
    void end_served(const Served &s, std::vector<Action> *actions);
    void now_absent();
    void lost(unsigned node, std::vector<Action> *actions);
    void check_all_done();
    void close_link(unsigned node);
    // Another node, under mu_: the output the first node's link did not
    // deliver whole goes back to the front of the queue, to be printed
    // here.
    void reclaim_output();
    // Another node, under mu_: moves queued output to the first node's
    // link, all of it or as long as the link holds little, unless the
    // first node is gone.
    void take_output(bool all);
    // Another node: counts what the first node's link holds towards the
    // output's backlog. Under mu_.
    void count_link();
    // Another node: routes output no longer and prints what waits. Without
    // mu_.
    void print_here();
    void accept_one();
    void read_unknown(size_t i);

    static void served_cbfunc(duva_status_t status, char *data, size_t ndata, void *cbdata);
    void log(const std::string &line) const;

    const Options opt_;
    std::string nspace_;
    int listen_fd_ = -1;
    int wake_ev_ = -1;

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Link> links_;   // by node: node 0 has one per other node, the others one to node 0
    std::vector<State> state_;  // by node, as this node knows it
    std::vector<int> status_;   // exit status of each node's job, once done
    std::vector<Link> unknown_; // first node: connections that have not said hello
    std::map<std::string, Round> rounds_;
    std::map<std::string, uint32_t> next_round_;
    std::map<uint32_t, Asked> asked_;
    uint32_t next_id_ = 1;
    std::map<uint64_t, std::unique_ptr<Served>> served_; // by tag
    std::vector<size_t> served_count_;                   // by asking node
    uint64_t next_tag_ = 1;
    std::vector<bool> absent_;   // by node: joins no collective any more
    std::vector<uint32_t> gone_; // this node's ranks that ended or finalized
    std::map<uint32_t, ReplyFn> waiting_replies_;
    RequestHandler request_handler_;
    EventHandler event_handler_;
    OutputHandler output_handler_;
    std::map<std::string, uint32_t> next_group_; // rounds per key, as this node counts them
    std::map<std::string, GroupFn> group_calls_; // another node: its calls waiting, by key#round
    std::map<std::string, GroupRound> groups_;   // the first node: rounds it gathers
    uint64_t next_ctxid_ = 1;
    std::deque<Action> ready_; // completions for the relay's thread
    bool finished_ = false;
    int worst_ = 0;
    bool stopping_ = false;
    bool finish_sent_ = false;
    // Another node's output for the first node, in the order it came:
    // what the link's queue does not hold yet.
    struct Lines {
        int fd;
        std::string text;
        // The process that wrote them (an empty namespace: the host's own
        // lines), and the output frame's a.
        std::string nspace;
        uint32_t rank = 0;
        uint32_t word = 0;
    };
    std::mutex out_mu_; // after mu_ where both are held
    std::deque<Lines> out_q_;
    // Whether lines are still taken; changed under out_mu_.
    std::atomic<bool> out_open_{true};
    std::atomic<size_t> out_bytes_{0};  // what out_q_ holds
    std::atomic<size_t> link_bytes_{0}; // what the first node's link holds
    std::thread thread_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_H */
