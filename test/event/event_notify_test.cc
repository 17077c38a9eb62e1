// Reading a notification from the server (tag 0), the events the transport
// holds back for the caching window, and the attribute registration lists.
#include <gtest/gtest.h>

#include "event/duva_attr_registry.h"
#include "common/duva_strings.h"
#include "event/event_fixture.h"
#include "event/event_probe.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "support/gds_env.h"

using namespace duva_test;

namespace
{

// Feeds encoded notifications, right and wrong, into the receiving side and checks what reaches
// handlers or the cache, then covers events raised by the transport and the attribute lists. The
// notification() helper writes a message by hand, so a test can make its entry count disagree with
// its content. NotifyRecvTest sends such messages over a socket pair as the server, while the
// decoder test hands them straight to the unpacking function. Delivery happens on other threads,
// so these tests poll with eventually() before they look at results. AttrTest needs none of this
// machinery and only sets up and releases the global attribute lists.
constexpr duva_status_t kCode = -100;

// The count is a parameter of its own and is written as given, whatever the number of entries. The
// items go out as command, status, source, count and entries, and the reader depends on that
// order.
std::string notification(duva_status_t status, duva_proc_t src, std::vector<duva_info_t> entries,
                         size_t claimed)
{
    Writer w;
    uint8_t cmd = DUVA_NOTIFY_CMD;
    w.put(&cmd, 1, DUVA_COMMAND).put(&status, 1, DUVA_STATUS).put(&src, 1, DUVA_PROC);
    w.put(&claimed, 1, DUVA_SIZE);
    // Without entries the message ends after the count.
    if (!entries.empty()) {
        w.put(entries.data(), static_cast<int32_t>(entries.size()), DUVA_INFO);
    }
    return w.bytes();
}

class NotifyRecvTest : public EventFixture
{
  protected:
    void SetUp() override
    {
        EventFixture::SetUp();
        // The peer is connected and made this process's server before the receive is posted, so
        // the tests can write to the socket as soon as SetUp is done.
        server_ = wire_peer("server-ns", 0, DUVA_PROC_SERVER);
        fd_ = connect_peer(server_, Wire::socketpair);
        set_server(server_);
        post_recv(DUVA_PTL_TAG_NOTIFY, nullptr);
    }

    void post_recv(duva_ptl_tag_t tag, Recorder *)
    {
        duva_status_t rc;
        DUVA_PTL_POST_RECV(rc, tag, duva_client_notify_recv, nullptr);
        ASSERT_EQ(DUVA_SUCCESS, rc);
        // Waits for the progress thread to get through the work queued so far, so that the posted
        // receive is in place before a test writes a message.
        on_progress([] {});
    }

    // Files the probe without a name. The single directive is a local variable, which works
    // because the call blocks until registration is over.
    duva_status_t reg(Probe *p, std::vector<duva_status_t> codes)
    {
        duva_info_t obj{};
        strcpy(obj.key, DUVA_EVENT_RETURN_OBJECT);
        obj.value.type = DUVA_POINTER;
        obj.value.data.ptr = p;
        return DUVa_Register_event_handler(codes.empty() ? nullptr : codes.data(), codes.size(),
                                           &obj, 1, probe_handler, nullptr, nullptr);
    }

    duva_peer_t *server_ = nullptr;
    // The test's own end of the connection: what is written here arrives as if the server had sent
    // it.
    int fd_ = -1;
    Journal journal;
};

TEST_F(NotifyRecvTest, ServerNotificationRunsLocalHandlers)
{
    Probe p{"h", &journal, DUVA_SUCCESS, true};
    // Registered before the message is sent, so the notification finds a handler and does not go
    // to the cache.
    ASSERT_LE(0, reg(&p, {kCode}));
    duva_info_t e = info_str("note", "x");
    std::string body = notification(kCode, make_proc("far", 8), {e}, 1);
    // The header states the true length of the body, so the transport delivers the message whole,
    // and anything wrong inside it is left for the notification reader to find.
    write_all(fd_, wire_header(0, DUVA_PTL_TAG_NOTIFY, static_cast<uint32_t>(body.size())) + body);
    ASSERT_TRUE(eventually([&] { return 1u == journal.size(); }));
    const Call c = journal.calls()[0];
    EXPECT_EQ(kCode, c.status);
    EXPECT_STREQ("far", c.source.nspace);
    EXPECT_EQ(8u, c.source.rank);
    // The entries from the message come first; what is added for the handler follows them.
    EXPECT_EQ("note", c.keys[0]);
}

TEST_F(NotifyRecvTest, UntakenNotificationIsCachedForLaterHandlers)
{
    std::string body = notification(kCode, make_proc("far", 8), {}, 0);
    write_all(fd_, wire_header(0, DUVA_PTL_TAG_NOTIFY, static_cast<uint32_t>(body.size())) + body);
    // The test has to see the event in the cache before it registers. Otherwise the handler might
    // be in place when the message arrives, and the cached path would not be exercised.
    ASSERT_TRUE(eventually([&] { return 1 == cached(); }));
    Probe p{"late", &journal, DUVA_SUCCESS, false};
    ASSERT_LE(0, reg(&p, {kCode}));
    ASSERT_TRUE(eventually([&] { return 1u == journal.size(); }));
    EXPECT_STREQ("far", journal.calls()[0].source.nspace);
    // Delivery to the late handler takes the event out of the cache, so it is not kept for another
    // one.
    EXPECT_EQ(0, cached());
}

TEST_F(NotifyRecvTest, MalformedNotificationReachesHandlersAsItsFailure)
{
    Probe p{"any", &journal, DUVA_SUCCESS, false};
    // Filed without codes, so it receives whatever status the event ends up with, here the
    // decoding error in place of the kCode that was sent.
    ASSERT_LE(0, reg(&p, {}));
    // The count claims far more entries than the message holds.
    std::string body = notification(kCode, make_proc("far", 8), {}, size_t(1) << 60);
    write_all(fd_, wire_header(0, DUVA_PTL_TAG_NOTIFY, static_cast<uint32_t>(body.size())) + body);
    ASSERT_TRUE(eventually([&] { return 1u == journal.size(); }));
    EXPECT_EQ(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER, journal.calls()[0].status);
}

TEST(NotificationDecoderTest, CountIsCheckedAgainstTheBytesLeft)
{
    GdsEnv env;
    duva_peer_t *peer = DUVA_NEW(duva_peer_t);
    // The peer gets a reference of its own to the namespace object, so that releasing the peer
    // leaves the one held by the environment intact.
    DUVA_RETAIN(env.own());
    peer->nptr = env.own();
    duva_info_t e[2] = {info_str("a", "1"), info_bool(DUVA_EVENT_NON_DEFAULT, true)};
    // The claimed field is the count written into the message, and entries is what really follows
    // it. They agree only in the rows that succeed.
    struct Case {
        const char *what;
        std::vector<duva_info_t> entries;
        size_t claimed;
        duva_status_t expect;
    };
    // A plain cast of the count would not be enough. The low 32 bits of 2^40 are all zero, so cut
    // to 32 bits it would pass for a message with no entries. INT32_MAX survives such a cast, so
    // there the count has to be held against the bytes that remain.
    const Case cases[] = {
        {"no entries", {}, 0, DUVA_SUCCESS},
        {"two entries", {e[0], e[1]}, 2, DUVA_SUCCESS},
        {"count far beyond the message",
         {e[0]},
         size_t(1) << 60,
         DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER},
        {"count beyond int32", {}, size_t(1) << 40, DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER},
        // Within int32, so only the bytes left show it cannot be honest.
        {"count under 2^31 with one entry behind it",
         {e[0]},
         static_cast<size_t>(INT32_MAX),
         DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reader rd(notification(kCode, make_proc("s", 1), c.entries, c.claimed));
        // Starts out null so that the failing rows can show that no chain is handed out.
        duva_event_chain_t *chain = nullptr;
        EXPECT_EQ(c.expect, duva_event_unpack_notification(peer, rd.buffer(), &chain));
        if (DUVA_SUCCESS == c.expect) {
            ASSERT_NE(nullptr, chain);
            EXPECT_EQ(c.claimed, chain->ninfo);
            // The chain has room for two entries more than the message brought: two entries give 4
            // slots, none gives 2. ChainTest shows the two additions each handler sees, its name
            // and its object.
            EXPECT_EQ(c.claimed + 2, chain->nallocated);
            EXPECT_EQ(kCode, chain->status);
            // After success the chain belongs to the caller, who has to release it.
            DUVA_RELEASE(chain);
        } else {
            // A failure leaves the caller with nothing to release.
            EXPECT_EQ(nullptr, chain);
        }
    }
    DUVA_RELEASE(peer);
}

/* ---- events the transport held back ---- */

class HeldEventTest : public EventFixture
{
  protected:
    void SetUp() override
    {
        EventFixture::SetUp();
        // Connects the transport's held events to the event code. It comes after the base SetUp
        // because the registry and cache it leads to must exist first.
        duva_event_attach_transport();
    }

    void raise(duva_status_t status)
    {
        duva_proc_t lost = make_proc("lost-ns", 4);
        // The transport call is made on the progress thread. The process is a local variable, and
        // it is still there during the call because on_progress waits for it.
        on_progress([&] {
            ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_raise_cached_event(status, DUVA_RANGE_PROC_LOCAL,
                                                                     &lost, nullptr, 0, 3));
        });
    }
    Journal journal;
};

TEST_F(HeldEventTest, HeldEventReachesHandlersAfterTheWindow)
{
    Probe p{"lost", &journal, DUVA_SUCCESS, true};
    duva_info_t obj{};
    strcpy(obj.key, DUVA_EVENT_RETURN_OBJECT);
    obj.value.type = DUVA_POINTER;
    obj.value.data.ptr = &p;
    duva_status_t code = DUVA_ERR_LOST_CONNECTION;
    // Registered ahead of the event, so that the event finds a handler once it is let go. The call
    // blocks, so the local code and directive may be passed by address.
    ASSERT_LE(0, DUVa_Register_event_handler(&code, 1, &obj, 1, probe_handler, nullptr, nullptr));
    raise(DUVA_ERR_LOST_CONNECTION);
    // The event is held back first, so the handler has not necessarily run when raise() returns.
    ASSERT_TRUE(eventually([&] { return 1u == journal.size(); }));
    EXPECT_EQ(DUVA_ERR_LOST_CONNECTION, journal.calls()[0].status);
    EXPECT_STREQ("lost-ns", journal.calls()[0].source.nspace);
}

// With no handler registered, the event ends up in the same cache as a server notification that
// nobody took.
TEST_F(HeldEventTest, HeldEventNoHandlerTakesIsCached)
{
    raise(DUVA_ERR_LOST_CONNECTION);
    EXPECT_TRUE(eventually([&] { return 1 == cached(); }));
}

/* ---- attribute registration lists ---- */

class AttrTest : public ::testing::Test
{
  protected:
    // The lists are global, so each test fills them anew and releases them, or functions
    // registered by one test would be refused as repeats in the next.
    void SetUp() override { duva_init_registered_attrs(); }
    void TearDown() override { duva_release_registered_attrs(); }

    // Reads the list as it stands and does not trigger a fill, which the test of the deferred
    // client table relies on.
    std::vector<std::string> functions(duva_list_t *list)
    {
        std::vector<std::string> out;
        duva_attribute_trk_t *t;
        DUVA_LIST_FOREACH(t, list, duva_attribute_trk_t)
        {
            out.emplace_back(t->function);
        }
        return out;
    }
};

TEST_F(AttrTest, BuiltInTablesRegisterOnceInOrder)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_register_client_attrs());
    // The second call succeeds but must add nothing: the size below stays 70 and does not become
    // 140.
    ASSERT_EQ(DUVA_SUCCESS, duva_register_client_attrs());
    ASSERT_EQ(DUVA_SUCCESS, duva_register_server_attrs());
    ASSERT_EQ(DUVA_SUCCESS, duva_register_tool_attrs());
    auto client = functions(&duva_client_attrs);
    ASSERT_EQ(70u, client.size());
    EXPECT_EQ("DUVa_Init", client.front());
    EXPECT_EQ("DUVa_Data_copy_payload", client.back());
    EXPECT_EQ(21u, functions(&duva_server_attrs).size());
    EXPECT_EQ(6u, functions(&duva_tool_attrs).size());
    // Attribute counts of the three init functions.
    struct {
        duva_list_t *list;
        size_t n;
    } inits[] = {{&duva_client_attrs, 30}, {&duva_server_attrs, 43}, {&duva_tool_attrs, 44}};
    for (auto &i : inits) {
        // The first row of each built-in table is its init function. The list hands out plain list
        // items, and the cast takes the item back to the tracker it belongs to.
        auto *t = reinterpret_cast<duva_attribute_trk_t *>(duva_list_get_first(i.list));
        size_t n = 0;
        // The attribute array has no stored length and ends with a null pointer, so the entries
        // before it are counted.
        while (nullptr != t->attrs[n]) {
            ++n;
        }
        EXPECT_EQ(i.n, n) << t->function;
    }
}

// A client's start-up leaves its table for the first use of the list: a
// registration into the list is such a use, so the built-in rows come
// first and a function they name is refused as a repeat.
TEST_F(AttrTest, ClientTableLeftForFirstUseIsFilledBeforeARegistrationIntoIt)
{
    // Only notes that the table is due, so the list is still empty on the next line.
    duva_register_client_attrs_on_use();
    EXPECT_TRUE(functions(&duva_client_attrs).empty());
    char builtin[] = "DUVa_Init";
    char extra[] = "client_extra";
    // The refusal shows that the built-in rows were put in before the new name was compared;
    // against an empty list this name would have been accepted.
    EXPECT_EQ(DUVA_ERR_REPEAT_ATTR_REGISTRATION,
              duva_attrs_register_function(DUVA_CLIENT_ATTRIBUTES, builtin, nullptr));
    EXPECT_EQ(DUVA_SUCCESS, duva_attrs_register_function(DUVA_CLIENT_ATTRIBUTES, extra, nullptr));
    const auto client = functions(&duva_client_attrs);
    // The 70 built-in rows plus client_extra. The refused repeat adds nothing, and the new
    // function goes to the tail.
    ASSERT_EQ(71u, client.size());
    EXPECT_EQ("DUVa_Init", client.front());
    EXPECT_EQ("client_extra", client.back());
}

TEST_F(AttrTest, RegistrationErrors)
{
    char fn[] = "host_fn";
    char a0[] = "DUVA_JOB_SIZE";
    // The array ends with a null pointer, as it is passed without a length.
    char *attrs[] = {a0, nullptr};
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_attrs_register_function("duva.nowhere.attrs", fn, attrs));
    EXPECT_EQ(DUVA_SUCCESS, duva_attrs_register_function(DUVA_HOST_ATTRIBUTES, fn, attrs));
    EXPECT_EQ(DUVA_ERR_REPEAT_ATTR_REGISTRATION,
              duva_attrs_register_function(DUVA_HOST_ATTRIBUTES, fn, nullptr));
    auto *t = reinterpret_cast<duva_attribute_trk_t *>(duva_list_get_first(&duva_host_attrs));
    EXPECT_STREQ("DUVA_JOB_SIZE", t->attrs[0]);
    // The list keeps its own copy of the text, so the caller may change or drop its array
    // afterwards. The terminating null is copied as well.
    EXPECT_NE(a0, t->attrs[0]);
    EXPECT_EQ(nullptr, t->attrs[1]);
    // The host's public call needs an initialised library.
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_Register_attributes(fn, attrs));
    {
        // The lock is held only for the change and is released before the public calls that
        // follow.
        duva::SyncLockGuard g(&duva_global_lock);
        duva_globals.init_cntr = 1;
    }
    char other[] = "other_fn";
    // A null attribute array is accepted: the function is registered without attributes.
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Register_attributes(other, nullptr));
    EXPECT_EQ(DUVA_ERR_REPEAT_ATTR_REGISTRATION, DUVa_Register_attributes(other, nullptr));
    {
        duva::SyncLockGuard g(&duva_global_lock);
        // Put back to 0, because the count is global and AttrTest's TearDown does not reset it.
        duva_globals.init_cntr = 0;
    }
    // The internal and the public call fill the same list, in order of registration, and the
    // refused calls have left no entry.
    EXPECT_EQ((std::vector<std::string>{"host_fn", "other_fn"}), functions(&duva_host_attrs));
}

} // namespace
