#include "host_relay_requests.h"

namespace duva_host
{

NodeRequests::NodeRequests(NodeLink &link) : link_(link)
{
    link_.attach(this, {MsgType::request, MsgType::reply});
}

void NodeRequests::ask_first(uint32_t op, std::string data, ReplyFn done)
{
    auto lk = link_.lock();
    if (link_.gone(0) || link_.stopping()) {
        link_.post([done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, std::string()); });
        return;
    }
    const uint32_t id = next_id_++;
    waiting_replies_[id] = std::move(done);
    Message m;
    m.type = MsgType::request;
    m.from = static_cast<uint16_t>(link_.node());
    m.to = 0;
    m.a = id;
    m.b = op;
    m.data = std::move(data);
    link_.send(std::move(m));
}

void NodeRequests::serve(const Message &m, std::vector<Action> *actions)
{
    if (0 != link_.node() || !request_handler_) {
        return;
    }
    const uint16_t asker = m.from;
    const uint32_t id = m.a;
    Respond respond = [this, asker, id](duva_status_t status, std::string data) {
        Message rep;
        rep.type = MsgType::reply;
        rep.from = 0;
        rep.to = asker;
        rep.a = id;
        rep.b = static_cast<uint32_t>(status);
        rep.data = std::move(data);
        auto lk = link_.lock();
        link_.send(std::move(rep));
    };
    actions->push_back([this, op = m.b, data = m.data, respond = std::move(respond)] {
        request_handler_(op, data, respond);
    });
}

// ---- The link's hooks ----

void NodeRequests::on_message(Message &m, std::vector<Action> *actions)
{
    if (MsgType::request == m.type) {
        serve(m, actions);
        return;
    }
    auto it = waiting_replies_.find(m.a);
    if (MsgType::reply != m.type || waiting_replies_.end() == it || 0 != m.from) {
        return;
    }
    ReplyFn done = std::move(it->second);
    waiting_replies_.erase(it);
    actions->push_back([done = std::move(done), status = static_cast<duva_status_t>(m.b),
                        data = std::move(m.data)] { done(status, data); });
}

void NodeRequests::on_node_lost(unsigned node, std::vector<Action> *actions)
{
    if (0 != node) {
        return;
    }
    // What waits for the first node's answer has none coming.
    for (auto &[id, done] : waiting_replies_) {
        actions->push_back(
            [done = std::move(done)] { done(DUVA_ERR_LOST_CONNECTION, std::string()); });
    }
    waiting_replies_.clear();
}

void NodeRequests::on_stop(std::vector<Action> *pending)
{
    // No answer comes any more, as when the first node is lost.
    on_node_lost(0, pending);
}

} // namespace duva_host
