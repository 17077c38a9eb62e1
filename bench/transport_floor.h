// The floor under a job's gets: N processes, each on its own connection to
// one single-threaded server, each sending N-1 requests and waiting for each
// reply before the next, with a get's sizes on the wire and nothing else
// done on either side. No library, no progress thread, no encoding: what is
// left is what the kernel and the scheduler charge for the round trips, so
// a job's gets divided by this figure, measured beside them, tell how much
// the library adds on this machine at this size.
#ifndef DUVA_BENCH_TRANSPORT_FLOOR_H
#define DUVA_BENCH_TRANSPORT_FLOOR_H

namespace duva_bench
{

enum class FloorTransport {
    kTcp,        // a TCP connection over 127.0.0.1 per process, as the library's clients use
    kSocketPair, // one end of a socketpair handed to each process at its start
};

// The N-1 round trips of the median process in microseconds, each process
// timing its own from a common start; negative when the run failed (a
// message on standard error says why). With handoff each process makes its
// round trips through a thread of its own, as a client with a progress
// thread does: the caller wakes that thread, which writes the request, is
// woken by the reply and wakes the caller. The processes are forked from
// this one and killed should it end first; a run that takes more than
// limit_s seconds fails.
double transport_floor_us(unsigned n, FloorTransport transport, bool handoff, unsigned limit_s);

} // namespace duva_bench

#endif /* DUVA_BENCH_TRANSPORT_FLOOR_H */
