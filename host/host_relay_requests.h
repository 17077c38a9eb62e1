/*
 * The requests the first node answers for all, across the link between
 * nodes (host_relay_link.h): publish, lookup and unpublish over one store,
 * and the number of each job a node spawns, counted over all nodes
 * (host_nodes.cc packs and serves them). Another node sends the request
 * to the first node and completes its server's request with the answer;
 * the first node's loss fails what waits for an answer with -61, at once
 * and from then on.
 *
 * An answer that took keys to be read once for another node's requester
 * is not final until that node says where it went: the first node keeps
 * what puts the keys back until the node says the answer reached its
 * requester or was given back (frame received), and puts them back when
 * the node is lost first.
 */
#ifndef DUVA_HOST_HOST_RELAY_REQUESTS_H
#define DUVA_HOST_HOST_RELAY_REQUESTS_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "duva_server.h"
#include "host_relay_link.h"

namespace duva_host
{

class NodeRequests final : public LinkWork
{
  public:
    // The answer to a request sent to the first node: its status and
    // packed data (-61 and nothing when the first node is lost), and the
    // request's id, which names it in settle_on_first.
    using ReplyFn = std::function<void(duva_status_t status, const std::string &data, uint32_t id)>;
    // The first node: answers a request of another node, once, from any
    // thread. undo, when given, puts back what the answer took: it runs
    // should the asking node be lost before it says the answer settled.
    using Respond = std::function<void(duva_status_t status, std::string data, Action undo)>;
    using RequestHandler =
        std::function<void(uint32_t op, const std::string &data, Respond respond)>;

    // Attaches to link for the request, reply and received frames.
    explicit NodeRequests(NodeLink &link);
    NodeRequests(const NodeRequests &) = delete;
    NodeRequests &operator=(const NodeRequests &) = delete;
    // Takes the server's word on settled lookups away again.
    ~NodeRequests();

    // Has the server tell this work where the answers to its lookups that
    // took keys to be read once went (lookup_settled); once the server can
    // take requests.
    void start();

    // Another node: sends a request to the first node; done runs on the
    // link's thread with the answer.
    void ask_first(uint32_t op, std::string data, ReplyFn done);
    // Another node: the answer to request id, handed to the server's
    // lookup with cbdata, took keys to be read once: the first node hears
    // where it went once the server says (lookup_settled). Before the
    // server is handed the answer.
    void settle_on_first(void *cbdata, uint32_t id);
    // The server has decided where the answer to its lookup cbdata went.
    // Any thread.
    void lookup_settled(void *cbdata, bool reached);
    // The first node: what answers the other nodes' requests (set before
    // the link starts).
    void set_request_handler(RequestHandler handler) { request_handler_ = std::move(handler); }

    void on_message(Message &m, std::vector<Action> *actions) override;
    void on_node_lost(unsigned node, std::vector<Action> *actions) override;
    void on_stop(std::vector<Action> *pending) override;

  private:
    // The first node, under the link's lock: another node's request.
    void serve(const Message &m, std::vector<Action> *actions);
    // The first node: undo, which puts back what the answer to request id
    // of node took, said once done.
    Action put_back(uint16_t node, uint32_t id, Action undo);

    NodeLink &link_;
    RequestHandler request_handler_;
    std::map<uint32_t, ReplyFn> waiting_replies_;
    uint32_t next_id_ = 1;
    // Another node: the server's lookups whose answers took keys, and the
    // id of the request that asked for each.
    std::map<void *, uint32_t> settling_;
    // The first node: what puts back the keys each answer took, by asking
    // node and request id, until that node says where the answer went.
    std::map<std::pair<uint16_t, uint32_t>, Action> kept_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_REQUESTS_H */
