#include "support/host_standin.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#include "server/server_host.h"
#include "server/server_records.h"

namespace duva_test
{

namespace
{
HostStandin *current = nullptr;
}

const char *host_mode_name(HostMode mode)
{
    switch (mode) {
    case HostMode::absent:
        return "absent";
    case HostMode::refuse:
        return "refuse";
    case HostMode::inline_done:
        return "inline";
    case HostMode::later:
        return "later";
    }
    return "?";
}

HostStandin::HostStandin(HostMode mode, duva_status_t refusal) : mode_(mode), refusal_(refusal)
{
    current = this;
    duva_server_module_t table{};
    if (HostMode::absent != mode) {
        table.fence_nb = fence_nb;
        table.connect = connect;
        table.disconnect = disconnect;
    }
    duva_server_host_install(&table);
}

HostStandin::~HostStandin()
{
    for (std::thread &t : threads_) {
        t.join();
    }
    duva_server_host_install(nullptr);
    current = nullptr;
}

std::vector<HostCall> HostStandin::calls()
{
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
}

duva_status_t HostStandin::answer(const char *op, size_t nprocs, const duva_info_t info[],
                                  size_t ninfo, std::string data, std::function<void()> callback)
{
    duva_status_t local = 0;
    for (size_t n = 0; n < ninfo; ++n) {
        if (0 == strcmp(info[n].key, DUVA_LOCAL_COLLECTIVE_STATUS)) {
            local = info[n].value.data.status;
        }
    }
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back({op, nprocs, std::move(data), local});
    switch (mode_) {
    case HostMode::refuse:
        return refusal_;
    case HostMode::inline_done:
        return DUVA_OPERATION_SUCCEEDED;
    case HostMode::later:
        threads_.emplace_back([callback] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            callback();
        });
        return DUVA_SUCCESS;
    case HostMode::absent:
        break;
    }
    return DUVA_ERR_NOT_SUPPORTED;
}

duva_status_t HostStandin::fence_nb(const duva_proc_t[], size_t nprocs, const duva_info_t info[],
                                    size_t ninfo, char *data, size_t ndata,
                                    duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    // The bytes are the host's now.
    std::string bytes = (nullptr == data) ? std::string() : std::string(data, ndata);
    free(data);
    return current->answer("fence_nb", nprocs, info, ninfo, bytes, [cbfunc, cbdata] {
        cbfunc(DUVA_SUCCESS, nullptr, 0, cbdata, nullptr, nullptr);
    });
}

duva_status_t HostStandin::connect(const duva_proc_t[], size_t nprocs, const duva_info_t info[],
                                   size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return current->answer("connect", nprocs, info, ninfo, {},
                           [cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

duva_status_t HostStandin::disconnect(const duva_proc_t[], size_t nprocs, const duva_info_t info[],
                                      size_t ninfo, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return current->answer("disconnect", nprocs, info, ninfo, {},
                           [cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
}

} // namespace duva_test
