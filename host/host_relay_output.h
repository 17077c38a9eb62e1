/*
 * Output across the link between nodes (host_relay_link.h): every other
 * node's host prints nothing itself while its link is up; the whole lines
 * its processes and the host itself write (host_output.h) go to the first
 * node, which prints them as it prints its own, so that no line of one
 * node lands inside another's. A process's lines go with the process, and
 * the first node hands what the process wrote of them to its own server
 * too (set_output_handler), so that a tool of the first node's server gets
 * every node's output; the sending node's server has had it from its own
 * host already. A node stops reading its processes' output while much of
 * it waits to be sent, and prints what it still holds itself once the
 * link takes no more.
 */
#ifndef DUVA_HOST_HOST_RELAY_OUTPUT_H
#define DUVA_HOST_HOST_RELAY_OUTPUT_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host_output.h"
#include "host_relay_link.h"

namespace duva_host
{

class NodeOutput final : public LinkWork, public LinkFeed, public OutputRoute
{
  public:
    // What a process of another node wrote on channel (2: standard output,
    // 4: standard error), for the first node's server.
    using OutputHandler = std::function<void(const std::string &nspace, uint32_t rank, int channel,
                                             std::string_view bytes)>;

    // Attaches to link for the output frames, and feeds another node's
    // link.
    explicit NodeOutput(NodeLink &link);

    // Another node: routes the host's output to the first node from now
    // on; once the link can take frames.
    void start();
    // The first node: what hands the output of another node's processes to
    // its server (set before the link starts); runs on the link's thread,
    // or on the thread that stops the link, once each node's lines are
    // printed. Only the output of the processes a node runs is handed on:
    // its ranks of the job, and the jobs spawned there, which are named
    // after the job.
    void set_output_handler(OutputHandler handler) { output_handler_ = std::move(handler); }

    // The route of another node's output (OutputRoute): queues lines for
    // the first node; false once the link takes no more, the lines then
    // being the caller's to print.
    bool send_lines(int fd, std::string_view text, const LineSource *source) override;
    bool backlogged() const override;

    // The first node: another node's lines.
    void on_message(Message &m, std::vector<Action> *actions) override;
    // The feed closes when the first node is lost, which the link tells it.
    void on_node_lost(unsigned, std::vector<Action> *) override {}
    void on_stop(std::vector<Action> *) override {}

    void fill(std::string *out, bool all) override;
    void take_back(std::string_view frames) override;
    bool waiting() const override;
    // Routes output no longer and prints what waits.
    void closed() override;

  private:
    // Whether the process an output frame names is one its sending node
    // runs. Under the link's lock.
    bool runs_source(const Message &m) const;

    NodeLink &link_;
    OutputHandler output_handler_;
    // Another node's output for the first node, in the order it came:
    // what the link's queue does not hold yet.
    struct Lines {
        int fd;
        std::string text;
        // The process that wrote them (an empty namespace: the host's own
        // lines), and the output frame's a.
        std::string nspace;
        uint32_t rank = 0;
        uint32_t word = 0;
    };
    std::mutex out_mu_; // after the link's lock where both are held
    std::deque<Lines> out_q_;
    // Whether lines are still taken; changed under out_mu_.
    std::atomic<bool> out_open_{true};
    std::atomic<size_t> out_bytes_{0}; // what out_q_ holds
};

} // namespace duva_host

#endif /* DUVA_HOST_HOST_RELAY_OUTPUT_H */
