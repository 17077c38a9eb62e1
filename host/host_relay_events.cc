/*
 * Queues outgoing events under the link's lock and defers incoming ones to actions run without it.
 */
#include "host_relay_events.h"

namespace duva_host
{

NodeEvents::NodeEvents(NodeLink &link) : link_(link)
{
    link_.attach(this, {MsgType::event});
}

void NodeEvents::send_event(std::string packed)
{
    auto lk = link_.lock();
    Message m;
    m.type = MsgType::event;
    // Node 0 drops a frame whose from differs from its link's node.
    m.from = static_cast<uint16_t>(link_.node());
    m.to = kEveryNode;
    m.data = std::move(packed);
    link_.send(std::move(m));
}

void NodeEvents::on_message(Message &m, std::vector<Action> *actions)
{
    if (event_handler_) {
        // The action owns the bytes, since m is gone before it runs.
        actions->push_back([this, data = std::move(m.data)] { event_handler_(data); });
    }
}

} // namespace duva_host
