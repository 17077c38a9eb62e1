/*
 * Events across the link between nodes (host_relay_link.h): one this
 * node's server raised beyond the node is raised to every other node's
 * server, with its source, range and attributes (host_nodes.cc packs and
 * raises them).
 */
#ifndef DUVA_HOST_HOST_RELAY_EVENTS_H
#define DUVA_HOST_HOST_RELAY_EVENTS_H

#include <functional>
#include <string>
#include <vector>

#include "host_relay_link.h"

namespace duva_host
{

class NodeEvents final : public LinkWork
{
  public:
    // An event another node's server raised, as that node packed it.
    using EventHandler = std::function<void(const std::string &packed)>;

    // Attaches to link for the event frames.
    explicit NodeEvents(NodeLink &link);

    // Raises an event (packed) to every other node's server.
    void send_event(std::string packed);
    // What raises another node's event here (set before the link starts);
    // runs on the link's thread.
    void set_event_handler(EventHandler handler) { event_handler_ = std::move(handler); }

    void on_message(Message &m, std::vector<Action> *actions) override;
    // Nothing waits on another node for an event.
    void on_node_lost(unsigned, std::vector<Action> *) override {}
    void on_stop(std::vector<Action> *) override {}

  private:
    NodeLink &link_;
    EventHandler event_handler_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_EVENTS_H */
