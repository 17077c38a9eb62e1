/*
 * The requests the first node answers for all, across the link between
 * nodes (host_relay_link.h): publish, lookup and unpublish over one store,
 * and the number of each job a node spawns, counted over all nodes
 * (host_nodes.cc packs and serves them). Another node sends the request
 * to the first node and completes its server's request with the answer;
 * the first node's loss fails what waits for an answer with -61, at once
 * and from then on.
 */
#ifndef DUVA_HOST_HOST_RELAY_REQUESTS_H
#define DUVA_HOST_HOST_RELAY_REQUESTS_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "duva_server.h"
#include "host_relay_link.h"

namespace duva_host
{

class NodeRequests final : public LinkWork
{
  public:
    // The answer to a request sent to the first node: its status and
    // packed data (-61 and nothing when the first node is lost).
    using ReplyFn = std::function<void(duva_status_t status, const std::string &data)>;
    // The first node: answers a request of another node, once, from any
    // thread.
    using Respond = std::function<void(duva_status_t status, std::string data)>;
    using RequestHandler =
        std::function<void(uint32_t op, const std::string &data, Respond respond)>;

    // Attaches to link for the request and reply frames.
    explicit NodeRequests(NodeLink &link);

    // Another node: sends a request to the first node; done runs on the
    // link's thread with the answer.
    void ask_first(uint32_t op, std::string data, ReplyFn done);
    // The first node: what answers the other nodes' requests (set before
    // the link starts).
    void set_request_handler(RequestHandler handler) { request_handler_ = std::move(handler); }

    void on_message(Message &m, std::vector<Action> *actions) override;
    void on_node_lost(unsigned node, std::vector<Action> *actions) override;
    void on_stop(std::vector<Action> *pending) override;

  private:
    // The first node, under the link's lock: another node's request.
    void serve(const Message &m, std::vector<Action> *actions);

    NodeLink &link_;
    RequestHandler request_handler_;
    std::map<uint32_t, ReplyFn> waiting_replies_;
    uint32_t next_id_ = 1;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_REQUESTS_H */
