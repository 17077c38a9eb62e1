/*
 * What links the stand-in hosts that act as the nodes of one job: the
 * link itself (host_relay_link.h), through whose one gate every node joins
 * (host_relay_admission.h), and beside it the work that crosses it, each
 * in a room of its own and each told by the link of a lost node:
 *  - the collectives: fence, group construct and destruct, connect and
 *    disconnect (host_relay_collectives.h);
 *  - direct modex (host_relay_dmodex.h);
 *  - the requests the first node answers for all: publish, lookup,
 *    unpublish and the numbers of spawned jobs (host_relay_requests.h);
 *  - events raised beyond a node (host_relay_events.h);
 *  - every other node's output, which the first node prints
 *    (host_relay_output.h).
 * Every completion of the server's requests runs on the link's thread.
 */
#ifndef DUVA_HOST_HOST_RELAY_H
#define DUVA_HOST_HOST_RELAY_H

#include "host_relay_collectives.h"
#include "host_relay_dmodex.h"
#include "host_relay_events.h"
#include "host_relay_link.h"
#include "host_relay_output.h"
#include "host_relay_requests.h"

namespace duva_host
{

struct Relay {
    explicit Relay(NodeLink::Options options)
        : link(options), collectives(link), dmodex(link), requests(link), events(link), output(link)
    {
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    // Stops the link before the work it calls goes; call after the server
    // has been finalized.
    ~Relay() { link.stop(); }

    // Starts the link's thread and routes what the server and the host
    // hand over to it, once the server can take requests.
    void start()
    {
        output.start();
        dmodex.start();
        requests.start();
        link.start();
    }

    NodeLink link;
    Collectives collectives;
    DirectModex dmodex;
    NodeRequests requests;
    NodeEvents events;
    NodeOutput output;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_H */
