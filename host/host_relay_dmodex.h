/*
 * Direct modex across the link between nodes (host_relay_link.h): a
 * request for a process of another node goes to that node with the
 * attributes of the get that asked (its key and time-out), whose host has
 * its server hold it as a get of one of its own processes is held
 * (server_dmodex.h) and sends the answer back, with which the asking host
 * completes the server's request. A request nobody waits for any more (its
 * requesters have gone, or the asking node is lost) is withdrawn from the
 * server that holds it. A node holds at most 4N + 64 requests (N processes
 * in the job) of one process of another node at a time, and of one node at
 * most that many for each process the node runs and one more: a request
 * beyond either bound is still answered when the data it asks for is
 * there, and otherwise refused -29, so that one process's waiting requests
 * never refuse another's. A lost node fails the requests asked of it with
 * -61, at once and from then on.
 */
#ifndef DUVA_HOST_HOST_RELAY_DMODEX_H
#define DUVA_HOST_HOST_RELAY_DMODEX_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "duva_server.h"
#include "host_relay_link.h"

namespace duva_host
{

class DirectModex final : public LinkWork
{
  public:
    // Attaches to link for the dmodex_req, dmodex_rep and dmodex_end
    // frames.
    explicit DirectModex(NodeLink &link);
    DirectModex(const DirectModex &) = delete;
    DirectModex &operator=(const DirectModex &) = delete;
    // Takes the server's word on abandoned requests away again.
    ~DirectModex();

    // Has the server tell this work of the requests nobody waits for
    // (direct_modex_abandoned); once the server can take requests.
    void start();

    // The host's direct_modex for the server: info are the asking get's
    // attributes, which go with the request. DUVA_ERR_NOT_FOUND when no
    // other node runs the process.
    duva_status_t direct_modex(const duva_proc_t *proc, const duva_info_t info[], size_t ninfo,
                               duva_modex_cbfunc_t cbfunc, void *cbdata);
    // Nobody waits for the answers to the direct_modex requests made with
    // cbdata any more: each is completed now (the answer is dropped) and
    // withdrawn from the node it asked. Any thread.
    void direct_modex_abandoned(void *cbdata);

    void on_message(Message &m, std::vector<Action> *actions) override;
    void on_node_lost(unsigned node, std::vector<Action> *actions) override;
    void on_stop(std::vector<Action> *pending) override;

  private:
    struct Asked {
        unsigned owner = 0;
        duva_modex_cbfunc_t cbfunc = nullptr;
        void *cbdata = nullptr;
        std::string what; // the process asked for
    };
    // A request of another node this node's server answers, owned by
    // served_ until the server does (or until the work goes, after the
    // server has been finalized).
    struct Served {
        DirectModex *work;
        uint16_t asker;
        uint32_t id;
        uint64_t tag; // its name at the server
        std::string what;
        std::string requester; // the process that asked ("": not named)
        bool counted;          // counts against the bounds (it may be held)
    };
    // The process of an asking node a held request counts against.
    using Requester = std::pair<uint16_t, std::string>;

    // Under the link's lock: another node's request, and its withdrawal.
    void serve(const Message &m, std::vector<Action> *actions);
    void end_served(const Served &s, std::vector<Action> *actions);
    static void served_cbfunc(duva_status_t status, char *data, size_t ndata, void *cbdata);

    NodeLink &link_;
    std::map<uint32_t, Asked> asked_;
    uint32_t next_id_ = 1;
    std::map<uint64_t, std::unique_ptr<Served>> served_; // by tag
    std::vector<size_t> served_count_;                   // that may be held, by asking node
    std::map<Requester, size_t> held_by_; // that may be held, by requester that has any
    uint64_t next_tag_ = 1;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_DMODEX_H */
