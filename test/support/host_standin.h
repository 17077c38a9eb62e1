/*
 * A stand-in for the host's operations table: the collective operations
 * (fence_nb, connect, disconnect) and the connection operations
 * (client_connected, client_connected2, tool_connected). It answers in the
 * modes of the stand-in host program (host/host_ops.h) and records every
 * call:
 *   absent - the slots are empty;
 *   refuse - returns the refusal status and calls nothing back
 *            (tool_connected, which returns nothing, answers the refusal
 *            through its callback at once);
 *   inline - returns -157: done at once, no callback (tool_connected
 *            answers through its callback before it returns);
 *   later  - returns 0 and calls the callback once, from its own thread.
 * A tool is given the identity it declared, or the one set with
 * tool_identity() when it declared none.
 */
#ifndef DUVA_TEST_SUPPORT_HOST_STANDIN_H
#define DUVA_TEST_SUPPORT_HOST_STANDIN_H

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duva_server.h"
#include "host_ops.h"

namespace duva_test
{

using HostMode = duva_host::OpsMode;

const char *host_mode_name(HostMode mode);

struct HostCall {
    std::string op;
    size_t nprocs;
    std::string data;           // fence data handed over
    duva_status_t local_status; // "duva.loc.col.st" of the call's info
    duva_proc_t proc{};         // the client of a client_connected call
    // The call's attributes, each value printed ("1000", "ns", ...).
    std::map<std::string, std::string> info;
    std::thread::id thread; // the thread the library called from
};

class HostStandin
{
  public:
    // Installs the stand-in's table into the library in the given mode.
    explicit HostStandin(HostMode mode, duva_status_t refusal = -5);
    ~HostStandin(); // joins callback threads and empties the table
    std::vector<HostCall> calls();
    // The calls of one operation.
    std::vector<HostCall> calls(const std::string &op);

    // Empties the client_connected2 slot, so the library falls back to
    // client_connected.
    void without_client_connected2();
    // Fills the event slots too (unless absent): register_events (recorded
    // with its codes as info "codes", "-231,-100") and notify_event
    // (recorded with the source as proc and info "code" and "range" beside
    // the event's own entries).
    void with_event_ops();
    // Fills the forwarding slots too (unless absent): iof_pull (recorded
    // with the processes' count, info "channels" beside the directives) and
    // push_stdin (recorded with the source as proc, the targets' count, the
    // data handed over, and info "data" "none" when there was none).
    void with_iof_ops();
    // The identity given to a tool that declared none.
    void tool_identity(const char *nspace, duva_rank_t rank);
    // In the later mode: fence_nb completes with these bytes (the data it
    // was handed when echo is set, else nothing), and direct_modex with
    // dmodex_data.
    void fence_reply(bool echo, std::string extra = std::string());
    void dmodex_data(std::string bytes);
    // Returns once every callback posted to the host's thread before the
    // call has run: an empty task is queued behind them and waited for.
    void drain();
    // The host's thread runs nothing posted after hold() until release()
    // (the destructor releases it too): the later mode's answers wait.
    void hold();
    void release();

  private:
    static duva_status_t fence_nb(const duva_proc_t procs[], size_t nprocs,
                                  const duva_info_t info[], size_t ninfo, char *data, size_t ndata,
                                  duva_modex_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t direct_modex(const duva_proc_t *proc, const duva_info_t info[],
                                      size_t ninfo, duva_modex_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t abort(const duva_proc_t *proc, void *server_object, int status,
                               const char msg[], duva_proc_t procs[], size_t nprocs,
                               duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t connect(const duva_proc_t procs[], size_t nprocs, const duva_info_t info[],
                                 size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t disconnect(const duva_proc_t procs[], size_t nprocs,
                                    const duva_info_t info[], size_t ninfo, duva_op_cbfunc_t cbfunc,
                                    void *cbdata);
    static duva_status_t client_connected(const duva_proc_t *proc, void *server_object,
                                          duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t client_connected2(const duva_proc_t *proc, void *server_object,
                                           duva_info_t info[], size_t ninfo,
                                           duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t register_events(duva_status_t *codes, size_t ncodes,
                                         const duva_info_t info[], size_t ninfo,
                                         duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t notify_event(duva_status_t code, const duva_proc_t *source,
                                      duva_data_range_t range, duva_info_t info[], size_t ninfo,
                                      duva_op_cbfunc_t cbfunc, void *cbdata);
    static duva_status_t iof_pull(const duva_proc_t procs[], size_t nprocs,
                                  const duva_info_t directives[], size_t ndirs,
                                  duva_iof_channel_t channels, duva_op_cbfunc_t cbfunc,
                                  void *cbdata);
    static duva_status_t push_stdin(const duva_proc_t *source, const duva_proc_t targets[],
                                    size_t ntargets, const duva_info_t directives[], size_t ndirs,
                                    const duva_byte_object_t *bo, duva_op_cbfunc_t cbfunc,
                                    void *cbdata);
    static void tool_connected(duva_info_t *info, size_t ninfo,
                               duva_tool_connection_cbfunc_t cbfunc, void *cbdata);
    duva_status_t answer(HostCall call, const duva_info_t info[], size_t ninfo,
                         std::function<void()> callback);
    void install();

    HostMode mode_;
    duva_status_t refusal_;
    duva_server_module_t table_{};
    std::mutex mu_;
    std::vector<HostCall> calls_;
    duva_proc_t tool_id_{};
    bool fence_echo_ = false;
    std::string fence_extra_;
    std::string dmodex_data_;
    std::mutex gate_mu_;
    std::condition_variable gate_cv_;
    bool held_ = false;
    // Last: stopped first, so that pending callbacks run while the rest is
    // still there.
    duva_host::Completer completer_;
};

} // namespace duva_test

#endif /* DUVA_TEST_SUPPORT_HOST_STANDIN_H */
