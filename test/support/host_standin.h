/*
 * A stand-in for the host's collective operations (fence_nb, connect,
 * disconnect) of the operations table. In each mode it records every call:
 *   absent - the slots are empty;
 *   refuse - returns the refusal status and calls nothing back;
 *   inline - returns -157: done at once, no callback;
 *   later  - returns 0 and calls the callback once, from its own thread.
 */
#ifndef DUVA_TEST_SUPPORT_HOST_STANDIN_H
#define DUVA_TEST_SUPPORT_HOST_STANDIN_H

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duva_server.h"

namespace duva_test
{

enum class HostMode { absent, refuse, inline_done, later };

const char *host_mode_name(HostMode mode);

struct HostCall {
    std::string op;
    size_t nprocs;
    std::string data;           // fence data handed over
    duva_status_t local_status; // "duva.loc.col.st" of the call's info
};

class HostStandin
{
  public:
    // Installs the stand-in's table into the library in the given mode.
    explicit HostStandin(HostMode mode, duva_status_t refusal = -5);
    ~HostStandin(); // joins callback threads and empties the table
    std::vector<HostCall> calls();

  private:
    static duva_status_t fence_nb(const duva_proc_t procs[], size_t nprocs,
                                  const duva_info_t info[], size_t ninfo, char *data, size_t ndata,
                                  duva_modex_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t connect(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                                 size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t disconnect(const duva_proc_t procs[], size_t nprocs,
                                    const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc,
                                    void *cbdata);
    duva_status_t answer(const char *op, size_t nprocs, const duva_info_t info[], size_t ninfo,
                         std::string data, std::function<void()> callback);

    HostMode mode_;
    duva_status_t refusal_;
    std::mutex mu_;
    std::vector<HostCall> calls_;
    std::vector<std::thread> threads_;
};

} // namespace duva_test

#endif /* DUVA_TEST_SUPPORT_HOST_STANDIN_H */
