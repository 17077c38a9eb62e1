/*
 * The stand-in host's standard output and error, shared by every job it
 * runs (its own and the spawned ones, each forwarded on a thread of its
 * own) and by its own messages, so that what reaches them comes in whole
 * lines.
 *
 * Writers hand in whole lines only (a process's stream is made whole lines
 * before it comes here, see host_job.h), and each batch is written in one
 * go under a lock both sinks share: nothing another writer hands in lands
 * inside a line, also when standard output and error are one pipe (2>&1).
 * The host's own messages go through report() for the same reason. A host that serves a node other
 * than the first prints nothing itself while its link to the first node is up: its sinks hand their
 * lines to a route (OutputRoute), which sends them to the first node's
 * host, where they are printed as whole as here. A process's lines go with
 * the process that wrote them (LineSource), so that the first node's host
 * can hand what the process wrote to its own server too.
 */
#ifndef DUVA_HOST_HOST_OUTPUT_H
#define DUVA_HOST_HOST_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duva_host
{

// The process whose lines a batch holds, and how they were printed: each
// line begins with a tag of tag_len bytes, and host_ended says that the
// last line's end is the host's (the process wrote none there: its stream
// ended, or the line reached the longest held).
struct LineSource {
    std::string_view nspace;
    uint32_t rank = 0;
    size_t tag_len = 0;
    bool host_ended = false;
};

// Where the lines of a host that does not print them itself go.
class OutputRoute
{
  public:
    // Takes whole lines of the host's descriptor fd (1 or 2) over, never
    // waiting for them to be sent; source names the process that wrote
    // them (null for the host's own lines). False when it takes nothing
    // any more (the lines are then printed here). Any thread.
    virtual bool send_lines(int fd, std::string_view text, const LineSource *source) = 0;
    // Whether so much waits to be sent that the writers had better not
    // read more output for now. Any thread, without a lock.
    virtual bool backlogged() const = 0;

  protected:
    ~OutputRoute() = default;
};

class OutputSink
{
  public:
    // The sink of the host's descriptor fd: 1 (standard output) or 2
    // (standard error); any other is taken for 2.
    static OutputSink &of(int fd);

    // Whole lines (text ends with a newline), printed in one go or handed
    // to the route; source names the process that wrote them, null for the
    // host's own.
    void lines(std::string_view text, const LineSource *source = nullptr);
    // Whether writers had better not read more output for now: the route
    // has a backlog.
    bool busy() const;

    // Hands what both sinks get to route from now on; nullptr: printed
    // here again. Once it returns, no call of lines() reaches a route it
    // replaced. busy() may still ask a replaced route whether it is
    // backlogged: a route lives as long as the host's writers.
    static void route(OutputRoute *route);
    // Ends routing as route(nullptr) does, and prints first what the route
    // hands back (take: lines of each descriptor, oldest first), all under
    // the sinks' lock: a line handed in meanwhile comes out after them.
    // take runs once, under that lock.
    using Pending = std::vector<std::pair<int, std::string>>;
    static void take_back(const std::function<Pending()> &take);

  private:
    explicit OutputSink(int fd) : fd_(fd) {}
    // Under lock().
    void put(std::string_view text);
    // The lock both sinks write under: the two descriptors may be one
    // pipe, into which a write may be split among other writers'.
    static std::mutex &lock();

    const int fd_;
    bool broken_ = false; // the descriptor failed: output is dropped; under lock()
    static std::atomic<OutputRoute *> route_;
};

// Prints "duva_host: " and line as one line of the host's standard error,
// never inside a line of a process's output.
void report(const std::string &line);

} // namespace duva_host

#endif /* DUVA_HOST_HOST_OUTPUT_H */
