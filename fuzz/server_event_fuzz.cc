// A client's event request as the message handler of a running server
// receives it: event registration (command 13), deregistration (14) or an
// event the client raises (12). The first byte picks how the host's
// register_events and notify_event answer (at once, later from the host's
// side, or refusing) and, with its top bit, the buffer type; the second
// picks the command; the rest is the request's body. Another client is
// registered for a few codes, so raised events reach it, and the cache
// holds a notification with targets, so registrations replay it. After
// each input the host's late answers are given, the progress thread
// drained, and the registrations and cache the input left are cleared, so
// that every input meets the same server. Whatever the bytes, the server
// must not crash, read beyond them, allocate by a count they cannot hold,
// or leak.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "duva_server.h"
#include "common/duva_strings.h"
#include "event/duva_event.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "runtime/progress_threads.h"
#include "server_fuzz_fixture.h"
#include "server/core/server_records.h"
#include "support/progress_shift.h"

namespace
{

constexpr duva_status_t kListened[] = {-3001, -231, DUVA_PROCESS_SET_DEFINE};

enum class HostMode : uint8_t { now, later, refuse };

HostMode mode = HostMode::now;

// Answers the host owes, given once the handler has returned, as from a
// thread of the host's own.
std::vector<std::function<void()>> owed;

duva_status_t answer(duva_op_cbfunc_t cbfunc, void *cbdata)
{
    switch (mode) {
    case HostMode::now:
        return DUVA_OPERATION_SUCCEEDED;
    case HostMode::later:
        owed.push_back([cbfunc, cbdata] {
            if (nullptr != cbfunc) {
                cbfunc(DUVA_SUCCESS, cbdata);
            }
        });
        return DUVA_SUCCESS;
    case HostMode::refuse:
        break;
    }
    return -5;
}

duva_status_t host_register(duva_status_t *, size_t, const duva_info_t[], size_t,
                            duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer(cbfunc, cbdata);
}

duva_status_t host_notify(duva_status_t, const duva_proc_t *, duva_data_range_t, duva_info_t[],
                          size_t, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return answer(cbfunc, cbdata);
}

duva_server_module_t host_module()
{
    duva_server_module_t host{};
    host.register_events = host_register;
    host.notify_event = host_notify;
    return host;
}

struct Server : ServerFuzzFixture {
    duva_peer_t *peers[2] = {nullptr, nullptr};

    Server() : ServerFuzzFixture("server-event-fuzz", host_module(), 2)
    {
        peers[0] = peer(0);
        peers[1] = peer(1);
        duva_test::on_progress_thread([&] { listen(); });
    }

    // Rank 1 listens for a few codes, so that raised events reach it.
    void listen()
    {
        for (duva_status_t code : kListened) {
            auto *entry = DUVA_NEW(duva_regevents_info_t);
            entry->code = code;
            auto *pr = DUVA_NEW(duva_peer_events_info_t);
            DUVA_RETAIN(peers[1]);
            pr->peer = peers[1];
            duva_list_append(&entry->peers, &pr->super);
            duva_list_append(&duva_server_globals.events, &entry->super);
        }
    }

    // A cached notification for rank 0 alone, so registrations replay it.
    void cache_one()
    {
        duva_proc_t src;
        memset(&src, 0, sizeof(src));
        snprintf(src.nspace, sizeof(src.nspace), "%s", ServerFuzzFixture::kJob);
        src.rank = 1;
        duva_proc_t target = src;
        target.rank = 0;
        duva_info_t range;
        memset(&range, 0, sizeof(range));
        snprintf(range.key, sizeof(range.key), "%s", DUVA_EVENT_CUSTOM_RANGE);
        range.value.type = DUVA_PROC;
        range.value.data.proc = &target;
        (void) duva_server_notify_client_of_event(-3001, &src, DUVA_RANGE_CUSTOM, &range, 1,
                                                  nullptr, nullptr);
    }

    // What one request left behind goes: rank 0's registrations and every
    // cached notification. Progress thread.
    void reset(uint8_t own_type)
    {
        duva_regevents_info_t *entry;
        duva_regevents_info_t *next;
        DUVA_LIST_FOREACH_SAFE(entry, next, &duva_server_globals.events, duva_regevents_info_t)
        {
            duva_peer_events_info_t *pr;
            duva_peer_events_info_t *prnext;
            DUVA_LIST_FOREACH_SAFE(pr, prnext, &entry->peers, duva_peer_events_info_t)
            {
                if (pr->peer == peers[0]) {
                    duva_list_remove_item(&entry->peers, &pr->super);
                    DUVA_RELEASE(pr);
                }
            }
            if (duva_list_is_empty(&entry->peers)) {
                duva_list_remove_item(&duva_server_globals.events, &entry->super);
                DUVA_RELEASE(entry);
            }
        }
        duva_hotel_t *h = &duva_globals.notifications;
        for (int room = 0; room < h->num_rooms; ++room) {
            void *o = nullptr;
            duva_hotel_knock(h, room, &o);
            if (nullptr != o) {
                duva_event_checkout_notification(static_cast<duva_notify_caddy_t *>(o));
            }
        }
        job()->buffer_type = own_type;
    }
};

Server &server()
{
    static Server s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    Server &s = server();
    mode = static_cast<HostMode>((data[0] & 0x7f) % 3);
    const uint8_t cmd = static_cast<uint8_t>(DUVA_NOTIFY_CMD + data[1] % 3);
    duva_test::on_progress_thread([&] { s.cache_one(); });
    const uint8_t own_type = ServerFuzzFixture::feed(s.peers[0], cmd, data, size);
    // Work the request shifted runs before the host's late answers.
    duva_test::drain_progress_thread();
    ServerFuzzFixture::answer(owed);
    // The late answers shifted to the progress thread run before this.
    duva_test::drain_progress_thread();
    ServerFuzzFixture::answer(owed);
    duva_test::on_progress_thread([&] { s.reset(own_type); });
    s.drain();
    return 0;
}
