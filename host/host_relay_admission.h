/*
 * The one gate of the link between nodes (host_relay_link.h). On the first
 * node a connection becomes a node's link only through admit(): once it
 * has said a hello that names the job's size and a node that has not
 * joined yet, and proved that it is one of the job's hosts (host_auth.h):
 * with the job's secret, the first node challenges the hello and takes a
 * second hello that carries the proof; without one, the peer must be a
 * socket of this user on this machine's loopback. Anything else is
 * refused: the peer hears why (when it said anything), the first node
 * reports it with the peer's address, and the connection is closed; no
 * node's state changes. A connection is read no further than a hello's
 * length before it is admitted, has kHelloWait to be, and at most
 * kMaxPending wait at a time (the others wait in the kernel's queue).
 * On another node, join() connects, says the hello, answers a challenge
 * and waits for the welcome.
 *
 * The first node's gate is used on the link's thread under the link's
 * lock, and before the thread starts (listen, join).
 */
#ifndef DUVA_HOST_HOST_RELAY_ADMISSION_H
#define DUVA_HOST_HOST_RELAY_ADMISSION_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_wire.h"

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

    // How long a connection may take to be admitted.
    static constexpr auto kHelloWait = std::chrono::seconds(5);
    // How many connections may wait to be admitted at a time.
    static constexpr size_t kMaxPending = 16;

    // secret: the job's (empty: none, which on the first node admits
    // loopback peers of this user only).
    Admission(unsigned node, unsigned nodes, unsigned nprocs, std::string secret)
        : node_(node), nodes_(nodes), nprocs_(nprocs), secret_(std::move(secret))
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
    // Whether the listening socket is to be polled: fewer than kMaxPending
    // connections wait.
    bool accepting() const { return 0 <= listen_fd_ && pending_.size() < kMaxPending; }
    // Takes a connection the listening socket has.
    void accept_one();
    // Closes the connections whose time to be admitted has passed at now;
    // returns the earliest time one of those left will pass (max() when
    // none waits).
    Clock::time_point expire(Clock::time_point now);
    // Reads pending connection i: its hello admits it for a node for which
    // open is true, with a welcome naming nspace. Otherwise it waits for
    // more, or is refused. Pending connections after i may move.
    std::optional<Admitted> admit(size_t i, const std::function<bool(unsigned node)> &open,
                                  const std::string &nspace);

  private:
    struct Pending {
        int fd = -1;
        std::string in;
        Clock::time_point deadline;
        std::string peer;      // its address, for the report
        std::string challenge; // sent in answer to its first hello (with a secret)
        uint16_t from = 0;     // what that hello claimed
    };
    enum class Verdict { wait, admit, refuse };
    // Steps of admit(): what hello m of pending connection p brings, and
    // the refusal of p with why.
    Verdict on_hello(Pending &p, const Message &m, const std::function<bool(unsigned)> &open,
                     std::string *why);
    void refuse(size_t i, const std::string &why, bool tell);

    const unsigned node_;
    const unsigned nodes_;
    const unsigned nprocs_;
    const std::string secret_;
    int listen_fd_ = -1;
    std::vector<Pending> pending_;
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_ADMISSION_H */
