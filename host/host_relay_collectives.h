/*
 * The collectives that cross the link between nodes (host_relay_link.h):
 *  - fence: each node's server hands its host the node's blob; the host
 *    sends it to every other node the fence's participants live on, and
 *    once it holds every such node's blob it completes the server's fence
 *    with all of them, in node order. Each blob travels with the status
 *    its server gave its part (a participant of the node left without
 *    finalizing: -52), and a node whose processes have all ended or
 *    finalized says so once (absent), with whether one of them left
 *    without finalizing, and is not waited for any more; a fence that
 *    misses such a participant anywhere ends with -52 on every node, as it
 *    would on one. Every node numbers the fences of one participant set
 *    alike, counting a call that fails, so that the next one is matched
 *    with the others' next one; a part for a round this node has settled
 *    is dropped, and at most kMaxUnjoined parts of one node wait for
 *    rounds this node has not joined;
 *  - group construct and destruct, connect and disconnect: each node hands
 *    the first node its part once its server gathered its members; once
 *    every node with members has, the first node gives a group its context
 *    identifier and every node the members' endpoint data.
 * A lost node fails the rounds that need it with -61, at once and from
 * then on; on another node, the loss of the first node fails every round
 * that needs a node but this one, since every frame passes through it.
 */
#ifndef DUVA_HOST_HOST_RELAY_COLLECTIVES_H
#define DUVA_HOST_HOST_RELAY_COLLECTIVES_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "duva_server.h"
#include "host_relay_link.h"

namespace duva_host
{

class Collectives final : public LinkWork
{
  public:
    // The end of a group operation: its status, the context identifier
    // given (0: none) and every node's endpoint data.
    using GroupFn =
        std::function<void(duva_status_t status, uint64_t ctxid, const std::string &endpoints)>;

    // Attaches to link for the fence, absent, group and grouped frames.
    explicit Collectives(NodeLink &link);

    // The host's fence_nb for the server; the work owns data from the call
    // on. status is what the server says of its part (a participant of
    // this node left: -52).
    duva_status_t fence(const duva_proc_t procs[], size_t nprocs, duva_status_t status, char *data,
                        size_t ndata, duva_modex_cbfunc_t cbfunc, void *cbdata);
    // A group operation of this node's server, named by key (its kind,
    // name and members), over the members of procs; done runs on the
    // link's thread. False when a node it needs is lost.
    bool group(const std::string &key, const duva_proc_t procs[], size_t nprocs, bool want_ctxid,
               duva_status_t status, std::string endpoints, GroupFn done);
    // The process of rank (of this node) has finalized, or ended without
    // (finalized false); once all of this node's have, the others stop
    // waiting for this node in collectives, and a collective that misses
    // one that did not finalize ends with -52.
    void rank_gone(uint32_t rank, bool finalized);

    // Under the link's lock: how many fence rounds this node has not
    // joined hold parts of other nodes.
    size_t unjoined_rounds() const;
    // Parts of one node held for rounds this node has not joined yet: a
    // node runs at most this many fences ahead of another.
    static constexpr size_t kMaxUnjoined = 1024;

    void on_message(Message &m, std::vector<Action> *actions) override;
    void on_node_lost(unsigned node, std::vector<Action> *actions) override;
    void on_stop(std::vector<Action> *pending) override;

  private:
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

    // Under the link's lock:
    // The nodes the ranks of procs live on (all of them for a whole-job
    // entry); entries of another job need this node only.
    std::vector<bool> nodes_of(const duva_proc_t procs[], size_t nprocs) const;
    void check_round(const std::string &key, std::vector<Action> *actions);
    // The first node: adds node's part of a group round and finishes the
    // round when it has every part.
    void group_part(const std::string &round, unsigned node, bool want_ctxid, duva_status_t status,
                    std::string endpoints, std::vector<Action> *actions);
    void check_group(const std::string &round, std::vector<Action> *actions);
    void check_groups(std::vector<Action> *actions);
    // The first node: the rounds waiting with node's part, and how many
    // a node may have waiting (4N + 64, N processes in the job); a round
    // beyond them is refused (-29).
    size_t held_parts(unsigned node) const;
    size_t max_held_parts() const;
    void now_absent();
    // How many rounds this node has not joined hold a part of node.
    size_t unjoined_parts(unsigned node) const;
    // Steps of on_message.
    void deliver_fence(Message &m, std::vector<Action> *actions);
    void deliver_absent(const Message &m, std::vector<Action> *actions);
    void deliver_group(const Message &m, std::vector<Action> *actions);
    void deliver_grouped(const Message &m, std::vector<Action> *actions);

    NodeLink &link_;
    std::map<std::string, Round> rounds_;
    std::map<std::string, uint32_t> next_round_;
    std::vector<bool> absent_;                   // by node: joins no collective any more
    std::vector<bool> absent_failed_;            // by node: a process left without finalizing
    std::vector<uint32_t> gone_;                 // this node's ranks that ended or finalized
    std::map<std::string, uint32_t> next_group_; // rounds per key, as this node counts them
    std::map<std::string, GroupFn> group_calls_; // another node: its calls waiting, by key#round
    std::map<std::string, GroupRound> groups_;   // the first node: rounds it gathers
    uint64_t next_ctxid_ = 1;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_COLLECTIVES_H */
