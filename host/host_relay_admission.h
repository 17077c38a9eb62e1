/*
 * The one gate of the link between nodes (host_relay_link.h). On the first
 * node a connection becomes a node's link only through admit(): once it
 * has said a hello that names the job's size and a node that has not
 * joined yet. Anything else is refused: the peer hears why (when it said
 * anything), the first node reports it, and the connection is closed. On
 * another node, join() connects, says the hello and waits for the welcome.
 *
 * The first node's gate is used on the link's thread under the link's
 * lock, and before the thread starts (listen, join).
 */
#ifndef DUVA_HOST_HOST_RELAY_ADMISSION_H
#define DUVA_HOST_HOST_RELAY_ADMISSION_H

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace duva_host
{

class Admission
{
  public:
    using Clock = std::chrono::steady_clock;

    // A connection admitted as node's link: its descriptor (the link's
    // from now on), what it sent after its hello, and the welcome to send
    // it before anything else.
    struct Admitted {
        unsigned node = 0;
        int fd = -1;
        std::string in;
        std::string welcome;
    };
    // The first node's link as another node joined it: its descriptor (the
    // caller's), what came after the welcome, and the job's namespace.
    struct Joined {
        int fd = -1;
        std::string in;
        std::string nspace;
    };

    Admission(unsigned node, unsigned nodes, unsigned nprocs)
        : node_(node), nodes_(nodes), nprocs_(nprocs)
    {
    }
    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;
    // Closes the listening socket and the connections not admitted.
    ~Admission();

    // The first node: listens on "HOST:PORT" (port 0: any free port);
    // *bound receives the address listened on.
    bool listen(const std::string &addr, std::string *bound, std::string *error);
    // Another node: connects to the first node at addr, trying again until
    // deadline while nobody listens there, says hello and waits for the
    // welcome.
    bool join(const std::string &addr, Clock::time_point deadline, Joined *joined,
              std::string *error);

    // The first node: the listening socket (-1: none), and the connections
    // that have not been admitted yet.
    int listen_fd() const { return listen_fd_; }
    size_t pending() const { return pending_.size(); }
    int pending_fd(size_t i) const { return pending_[i].fd; }
    // Takes a connection the listening socket has.
    void accept_one();
    // Reads pending connection i: its hello admits it for a node for which
    // open is true, with a welcome naming nspace. Otherwise it waits for
    // more, or is refused. Pending connections after i may move.
    std::optional<Admitted> admit(size_t i, const std::function<bool(unsigned node)> &open,
                                  const std::string &nspace);

  private:
    struct Pending {
        int fd = -1;
        std::string in;
    };

    const unsigned node_;
    const unsigned nodes_;
    const unsigned nprocs_;
    int listen_fd_ = -1;
    std::vector<Pending> pending_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_ADMISSION_H */
