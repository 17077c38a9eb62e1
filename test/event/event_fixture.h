/*
 * A process with its event machinery running, for the event tests: the
 * transport fixture's progress thread and peers, plus the handler
 * registry, a notification cache bound to the progress thread, the init
 * count raised and a wire-version module for every peer, so that requests
 * and notifications cross real sockets in their real encoding.
 */
#ifndef DUVA_TEST_EVENT_EVENT_FIXTURE_H
#define DUVA_TEST_EVENT_EVENT_FIXTURE_H

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event/duva_event.h"
#include "event/event_probe.h"
#include "include/duva_client_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/psquash/flex128/psquash_flex128.h"
#include "mca/ptl/base/ptl_fixture.h"
#include "runtime/duva_rte.h"
#include "server/core/server_host.h"
#include "support/preg_modules.h"

namespace duva_test
{

// Builds and takes down the global state that the event code works on, and gives the tests helpers
// to inspect that state and to encode or decode messages. SetUp opens the encoding module and
// constructs the registry before the base fixture starts, then adds the cache, which needs the
// running event base. TearDown goes the other way: it drains foreign threads and the progress
// thread, pauses the latter and only then destroys what they used. Reader and Writer wrap one
// buffer each around the same encoding module, and the small builders at the end make directives
// and process names that borrow the pointers they are given.
class EventFixture : public PtlFixture
{
  protected:
    void SetUp() override
    {
        // The module is a process-wide global, so it is installed only when an earlier test has
        // not done so.
        if (nullptr == duva_psquash.name) {
            duva_psquash = duva_flex128_module;
        }
        activate_preg_modules();
        ASSERT_EQ(DUVA_SUCCESS, mca_bfrops_v41_component.base.duva_mca_open_component());
        ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_duva41_module.init());
        DUVA_CONSTRUCT(&duva_globals.events, duva_events_t);
        DUVA_CONSTRUCT(&duva_globals.nspaces, duva_list_t);
        PtlFixture::SetUp();
        duva_globals.mypeer->nptr->bfrops = &duva_bfrops_duva41_module;
        DUVA_CONSTRUCT(&duva_globals.notifications, duva_hotel_t);
        // The cache takes evbase_, which comes from the transport fixture, so this cannot move
        // above the base SetUp. The size comes from the virtual rooms(), which lets a derived
        // fixture choose it.
        ASSERT_EQ(DUVA_SUCCESS, duva_hotel_init(&duva_globals.notifications, rooms(), evbase_, 120,
                                                duva_runtime_evict_notification));
        duva_globals.connected = false;
        duva::SyncLockGuard g(&duva_global_lock);
        // Public calls check this count; at 0 they answer DUVA_ERR_INIT.
        duva_globals.init_cntr = 1;
    }

    void TearDown() override
    {
        {
            // The guard has its own block so that the lock is free again before the joins below; a
            // thread that needed it could otherwise never finish.
            duva::SyncLockGuard g(&duva_global_lock);
            duva_globals.init_cntr = 0;
        }
        // Let handlers still completing from other threads land first.
        for (std::thread &t : threads_) {
            t.join();
        }
        // Joining lets the handlers' completions be posted, and the empty on_progress call waits
        // until the progress thread has got through them. Those completions can start further
        // handlers, so the pair is run a second time.
        join_probe_threads();
        on_progress([] {});
        join_probe_threads();
        on_progress([] {});
        // From here on no work runs on the progress thread, so the globals below can be destroyed
        // without it using them.
        duva_progress_thread_pause(nullptr);
        duva_server_host_install(nullptr);
        DUVA_DESTRUCT(&duva_globals.events);
        for (int room = 0; room < duva_globals.notifications.num_rooms; ++room) {
            void *occupant = nullptr;
            // Checkout hands the occupant back with its reference, which must be dropped here. An
            // empty room leaves the pointer null.
            duva_hotel_checkout_and_return_occupant(&duva_globals.notifications, room, &occupant);
            if (nullptr != occupant) {
                DUVA_RELEASE(occupant);
            }
        }
        DUVA_DESTRUCT(&duva_globals.notifications);
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(&duva_globals.nspaces))) {
            DUVA_RELEASE(item);
        }
        DUVA_DESTRUCT(&duva_globals.nspaces);
        PtlFixture::TearDown();
        duva_bfrops_duva41_module.finalize();
        mca_bfrops_v41_component.base.duva_mca_close_component();
    }

    virtual int rooms() const { return 8; }

    // A peer that shares the encoding module used by Reader and Writer, so that a test can build
    // or read the bytes exchanged with it.
    duva_peer_t *wire_peer(const char *nspace, duva_rank_t rank, uint32_t type)
    {
        duva_peer_t *p = new_peer(nspace, rank, type);
        p->nptr->bfrops = &duva_bfrops_duva41_module;
        p->proc_type.major = 5;
        return p;
    }

    // Replaces the whole type value of this process and does not add to it, so a test must pass
    // all the flags it wants.
    void set_type(uint32_t type) { duva_globals.mypeer->proc_type.type = type; }

    // Something another thread does while the test runs; joined at the end.
    void later(std::function<void()> fn) { threads_.emplace_back(std::move(fn)); }

    // Rooms of the cache in use.
    int cached()
    {
        int n = 0;
        on_progress([&] {
            for (int r = 0; r < duva_globals.notifications.num_rooms; ++r) {
                if (nullptr != duva_globals.notifications.rooms[r].occupant) {
                    ++n;
                }
            }
        });
        return n;
    }

    // Joined in TearDown before any global goes away. A std::thread that is destroyed while still
    // joinable ends the program.
    std::vector<std::thread> threads_;
};

// A payload read back with the wire-version module.
class Reader
{
  public:
    explicit Reader(const std::string &payload)
    {
        buf_ = DUVA_NEW(duva_buffer_t);
        buf_->type = DUVA_BFROP_BUFFER_NON_DESC;
        if (!payload.empty()) {
            // The payload is copied into malloc memory that belongs to the buffer, so the string
            // passed in may go away. Reading starts at the front and the pack pointer stands at
            // the end: 12 bytes give 12 used and 12 allocated.
            buf_->base_ptr = static_cast<char *>(malloc(payload.size()));
            memcpy(buf_->base_ptr, payload.data(), payload.size());
            buf_->unpack_ptr = buf_->base_ptr;
            buf_->pack_ptr = buf_->base_ptr + payload.size();
            buf_->bytes_allocated = buf_->bytes_used = payload.size();
        }
    }
    ~Reader() { DUVA_RELEASE(buf_); }
    // Copying would leave two objects that release the same buffer.
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // The C++ type must fit the data type code, as the unpack call writes straight into v. After a
    // failure the value means nothing, so callers look at rc(), which covers the latest read only.
    template <typename T> T get(duva_data_type_t type)
    {
        T v{};
        int32_t n = 1;
        rc_ = duva_bfrops_duva41_module.unpack(buf_, &v, &n, type);
        return v;
    }
    // Reads status codes until the payload is used up.
    std::vector<duva_status_t> rest_statuses()
    {
        std::vector<duva_status_t> out;
        while (buf_->unpack_ptr < buf_->base_ptr + buf_->bytes_used) {
            duva_status_t s = get<duva_status_t>(DUVA_STATUS);
            // Stops at the first failed read, which keeps its value out of the result and prevents
            // a loop when the read position no longer advances.
            if (DUVA_SUCCESS != rc_) {
                break;
            }
            out.push_back(s);
        }
        return out;
    }
    bool at_end() const
    {
        return nullptr == buf_->base_ptr || buf_->unpack_ptr == buf_->base_ptr + buf_->bytes_used;
    }
    // The buffer still belongs to the Reader and is valid only as long as the Reader is.
    duva_buffer_t *buffer() { return buf_; }
    duva_status_t rc() const { return rc_; }

  private:
    duva_buffer_t *buf_;
    duva_status_t rc_ = DUVA_SUCCESS;
};

// A payload packed with the wire-version module.
class Writer
{
  public:
    Writer()
    {
        buf_ = DUVA_NEW(duva_buffer_t);
        buf_->type = DUVA_BFROP_BUFFER_NON_DESC;
    }
    ~Writer() { DUVA_RELEASE(buf_); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    // A failed pack is recorded as a test failure but does not stop the chain of calls, so later
    // items are still packed.
    template <typename T> Writer &put(const T *v, int32_t n, duva_data_type_t type)
    {
        EXPECT_EQ(DUVA_SUCCESS, duva_bfrops_duva41_module.pack(buf_, v, n, type));
        return *this;
    }
    std::string bytes() const
    {
        // Nothing packed means a null base pointer, from which a std::string must not be built.
        // The result is a copy and outlives the Writer.
        return (nullptr == buf_->base_ptr) ? std::string()
                                           : std::string(buf_->base_ptr, buf_->bytes_used);
    }

  private:
    duva_buffer_t *buf_;
};

// True when fd has bytes to read within ms.
inline bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    // The call returns 0 on timeout and -1 on error, and both count as not readable.
    return 1 == poll(&p, 1, ms);
}

inline duva_info_t info_bool(const char *key, bool v)
{
    duva_info_t i{};
    strncpy(i.key, key, DUVA_MAX_KEYLEN);
    i.value.type = DUVA_BOOL;
    i.value.data.flag = v;
    return i;
}

// Keeps the caller's pointer without copying, so the text must live as long as the entry is used,
// and the entry must not be freed as if it owned the text.
inline duva_info_t info_str(const char *key, const char *v)
{
    duva_info_t i{};
    strncpy(i.key, key, DUVA_MAX_KEYLEN);
    i.value.type = DUVA_STRING;
    i.value.data.string = const_cast<char *>(v);
    return i;
}

// Points at the caller's process, which must stay alive while the entry is in use; later changes
// to it show through.
inline duva_info_t info_proc(const char *key, duva_proc_t *p)
{
    duva_info_t i{};
    strncpy(i.key, key, DUVA_MAX_KEYLEN);
    i.value.type = DUVA_PROC;
    i.value.data.proc = p;
    return i;
}

inline duva_info_t info_range(duva_data_range_t r)
{
    duva_info_t i{};
    strncpy(i.key, DUVA_RANGE, DUVA_MAX_KEYLEN);
    i.value.type = DUVA_DATA_RANGE;
    i.value.data.range = r;
    return i;
}

inline duva_proc_t make_proc(const char *ns, duva_rank_t rank)
{
    duva_proc_t p{};
    strncpy(p.nspace, ns, DUVA_MAX_NSLEN);
    p.rank = rank;
    return p;
}

} // namespace duva_test

#endif /* DUVA_TEST_EVENT_EVENT_FIXTURE_H */
