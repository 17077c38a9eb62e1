/*
 * The data calls over a started runtime: packing for the own process, for a
 * client of a server, for a process's server and for a namespace known only
 * through "duva.bfrops.mod"; unpacking back to the end of the data; the
 * byte movers; copy, print and compression; and what the calls answer
 * outside initialisation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "duva.h"

#include "client/duva_data_internal.h"
#include "client/own_process.h"
#include "include/duva_client_globals.h"
#include "mca/bfrops/v3/bfrops_v3.h"
#include "server/core/server_records.h"

using duva_test::OwnProcess;

namespace
{

// The struct is zeroed first, so the bytes after the name are defined as well, and snprintf cuts
// an overlong name instead of running past nspace.
duva_proc_t proc(const char *ns, duva_rank_t rank)
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    snprintf(p.nspace, sizeof(p.nspace), "%s", ns);
    p.rank = rank;
    return p;
}

// Everything written so far, whatever has been read: the range runs from base_ptr over bytes_used
// and ignores unpack_ptr. A buffer without an area gives an empty vector, so no null pointer is
// used as a range.
std::vector<unsigned char> bytes(const duva_data_buffer_t &b)
{
    if (nullptr == b.base_ptr) {
        return {};
    }
    return {b.base_ptr, b.base_ptr + b.bytes_used};
}

// Clearing the struct after the free leaves no pointer into the freed area, so the same variable
// counts as an empty buffer again and can be packed into from the start.
void release(duva_data_buffer_t *b)
{
    free(b->base_ptr);
    memset(b, 0, sizeof(*b));
}

// A data buffer holding the given bytes, none of them read.
duva_data_buffer_t filled(const std::vector<unsigned char> &v)
{
    duva_data_buffer_t b = {};
    // The area comes from malloc because it changes hands: release() frees it with free, and an
    // unload passes it on to a byte object that the test then frees.
    auto *area = static_cast<char *>(malloc(v.size()));
    memcpy(area, v.data(), v.size());
    b.base_ptr = area;
    b.unpack_ptr = area;
    // Writing would go on behind the last byte and reading starts at the first. With 4 bytes,
    // unpack_ptr is at offset 0, pack_ptr at offset 4, and bytes_used is 4.
    b.pack_ptr = area + v.size();
    b.bytes_allocated = v.size();
    b.bytes_used = v.size();
    return b;
}

// What a fetch of "duva.bfrops.mod" answers, and what it was asked.
struct Fetch {
    // The state is static because get() is installed as a plain function pointer and has no object
    // to reach it through. SetUp() resets answer and calls before each test; asked and key keep
    // their last values until the next fetch.
    static inline const char *answer = nullptr; // none: not found
    static inline int calls = 0;
    static inline duva_proc_t asked = {};
    static inline std::string key;

    // Stands in for duva_data_get while a DataCalls test runs. It records the request before it
    // decides on the answer, so a fetch that finds nothing is counted too.
    static duva_status_t get(const duva_proc_t *p, const char *k, const duva_info_t[], size_t,
                             duva_value_t **val)
    {
        ++calls;
        asked = *p;
        key = k;
        *val = nullptr;
        if (nullptr == answer) {
            return DUVA_ERR_NOT_FOUND;
        }
        *val = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
        // The value is made anew on the heap for each fetch and carries the module name as a
        // string, such as "v3".
        duva_value_load(*val, answer, DUVA_STRING);
        return DUVA_SUCCESS;
    }
};

// Puts Fetch::get in place of the runtime's fetch for the length of one test, so a test decides
// through Fetch::answer what is known of a foreign namespace and sees through Fetch::calls whether
// it was asked for at all.
class DataCalls : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The old function has to be saved before the next line overwrites it; TearDown() puts it
        // back, so later tests outside this fixture don't fetch through Fetch::get.
        saved_ = duva_data_get;
        duva_data_get = Fetch::get;
        Fetch::answer = nullptr;
        Fetch::calls = 0;
    }
    void TearDown() override { duva_data_get = saved_; }

    // A peer of namespace ns speaking module in buffer type type.
    static duva_peer_t *peer(const char *ns, duva_bfrops_module_t *module, uint8_t type)
    {
        // The caller gets the peer with a namespace object of its own. It must be entered where
        // the runtime looks, as myserver or in the clients table, before a data call can find it.
        auto *p = DUVA_NEW(duva_peer_t);
        p->nptr = DUVA_NEW(duva_namespace_t);
        p->nptr->nspace = strdup(ns);
        p->nptr->bfrops = module;
        p->nptr->buffer_type = type;
        return p;
    }

    // The bytes of a uint32 packed by module in the own buffer type.
    static std::vector<unsigned char> packed_by(duva_bfrops_module_t *module, uint32_t v)
    {
        duva_buffer_t b;
        DUVA_CONSTRUCT(&b, duva_buffer_t);
        // The type is set before packing so that the bytes can be compared one for one with what
        // the data calls write for a peer of the same buffer type.
        b.type = OwnProcess::own()->buffer_type;
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function that
        // returns a vector can't do.
        EXPECT_EQ(DUVA_SUCCESS, module->pack(&b, &v, 1, DUVA_UINT32));
        // The bytes are copied out before the destruct below, which ends the buffer's hold on
        // them.
        std::vector<unsigned char> out(b.base_ptr, b.base_ptr + b.bytes_used);
        DUVA_DESTRUCT(&b);
        return out;
    }

    // As a member it is built before SetUp() and destroyed after TearDown(), so the own process
    // exists for the whole time the fetch is replaced.
    OwnProcess me;
    duva_data_get_fn_t saved_ = nullptr;
};

// Runs the same round trip without a target and with a target in the own namespace. Fetch::answer
// is null throughout, so a target that needed a fetch to be resolved would fail with not found.
TEST_F(DataCalls, PackThenUnpackGivesTheDataBackThenReadsPastTheEnd)
{
    const duva_proc_t own_rank = proc("self", 3);
    std::vector<unsigned char> forms;
    // The cast gives both list entries one type; a bare nullptr next to a pointer would keep the
    // list's type from being deduced.
    for (const duva_proc_t *target : {static_cast<const duva_proc_t *>(nullptr), &own_rank}) {
        SCOPED_TRACE(nullptr == target ? "no target" : "own namespace");
        duva_data_buffer_t buf = {};
        uint32_t nums[3] = {7, 70000, 0xFFFFFFFFu};
        const char *text = "hello";
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(target, &buf, nums, 3, DUVA_UINT32));
        // For DUVA_STRING the pack takes the address of the char pointer, not the text itself, and
        // the unpack below likewise fills a char pointer, which the test then frees.
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(target, &buf, &text, 1, DUVA_STRING));
        EXPECT_EQ(buf.base_ptr, buf.unpack_ptr) << "nothing read yet";
        EXPECT_EQ(buf.base_ptr + buf.bytes_used, buf.pack_ptr);
        // The first round keeps its bytes and the second is held against them.
        if (forms.empty()) {
            forms = bytes(buf);
        } else {
            EXPECT_EQ(forms, bytes(buf)) << "both use the own module and buffer type";
        }

        uint32_t back[3] = {};
        // The count goes in as the room in the target array and comes back as the number of values
        // unpacked, so it is set again before each unpack.
        int32_t n = 3;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(target, &buf, back, &n, DUVA_UINT32));
        EXPECT_EQ(3, n);
        EXPECT_EQ(7u, back[0]);
        EXPECT_EQ(70000u, back[1]);
        EXPECT_EQ(0xFFFFFFFFu, back[2]);
        char *s = nullptr;
        n = 1;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(target, &buf, &s, &n, DUVA_STRING));
        EXPECT_STREQ("hello", s);
        free(s);
        // The three numbers and the string have been read, so unpack_ptr is at the end and one
        // more value has nothing to come from.
        n = 1;
        EXPECT_EQ(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER,
                  DUVa_Data_unpack(target, &buf, back, &n, DUVA_UINT32));
        release(&buf);
    }
}

// A pack that fails part-way, after the count or some of the values were
// written, takes back what it wrote: a buffer that held data holds just
// that, still read as far as it was and readable to its end; one that had
// no area has none.
TEST_F(DataCalls, AFailedPackLeavesTheBufferAsItWas)
{
    // The second of each run holds a value of a type no wire version has.
    constexpr duva_data_type_t kNoSuchType = 250;
    duva_info_t infos[3] = {};
    for (duva_info_t &i : infos) {
        snprintf(i.key, sizeof(i.key), "%s", "k");
        i.value.type = DUVA_UINT32;
        i.value.data.uint32 = 1;
    }
    // The bad value sits in the middle: the first info can be written before the failure, so there
    // is something to take back.
    infos[1].value.type = kNoSuchType;
    duva_value_t values[2] = {};
    values[0].type = DUVA_UINT32;
    values[0].data.uint32 = 1;
    values[1].type = kNoSuchType;
    uint32_t number = 1;
    const struct {
        const char *name;
        void *src;
        int32_t n;
        duva_data_type_t type;
    } packs[] = {
        {"the second of three infos", infos, 3, DUVA_INFO},
        {"the second of two values", values, 2, DUVA_VALUE},
        {"a type no version has, after its count", &number, 1, kNoSuchType},
    };
    for (const auto &p : packs) {
        // Three states of the buffer for each failing pack: -1 has no area, 0 holds a number and a
        // string both unread, and 1 has the number read, which leaves unpack_ptr inside the data.
        for (const int read_before : {-1, 0, 1}) { // -1: an empty buffer
            SCOPED_TRACE(std::string(p.name) +
                         ", items read before: " + std::to_string(read_before));
            duva_data_buffer_t buf = {};
            uint32_t first = 7;
            const char *second = "kept";
            if (0 <= read_before) {
                ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(nullptr, &buf, &first, 1, DUVA_UINT32));
                ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(nullptr, &buf, &second, 1, DUVA_STRING));
            }
            uint32_t got = 0;
            int32_t n = 1;
            if (1 == read_before) {
                ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, &buf, &got, &n, DUVA_UINT32));
            }
            const std::vector<unsigned char> held = bytes(buf);
            // Kept as an offset and not as a pointer, so the comparison after the failed pack
            // holds even if the area has moved.
            const size_t read = static_cast<size_t>(buf.unpack_ptr - buf.base_ptr);

            // Takes in whatever the failing pack prints. The capture must be ended in each round,
            // since gtest allows only one at a time.
            testing::internal::CaptureStderr();
            EXPECT_NE(DUVA_SUCCESS, DUVa_Data_pack(nullptr, &buf, p.src, p.n, p.type));
            testing::internal::GetCapturedStderr();
            if (read_before < 0) {
                EXPECT_EQ(nullptr, buf.base_ptr);
                EXPECT_EQ(0u, buf.bytes_used);
                EXPECT_EQ(0u, buf.bytes_allocated);
                // There is no area here, so there is nothing to read back and nothing to release.
                continue;
            }
            EXPECT_EQ(held, bytes(buf));
            // The write position has to come back along with the count; if it stayed behind the
            // removed bytes, the next pack would leave a gap.
            EXPECT_EQ(buf.base_ptr + buf.bytes_used, buf.pack_ptr);
            EXPECT_EQ(read, static_cast<size_t>(buf.unpack_ptr - buf.base_ptr));
            // With nothing read before, the number is read only now. With one item read before,
            // got still has the 7 from the read ahead of the failed pack.
            if (0 == read_before) {
                n = 1;
                ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, &buf, &got, &n, DUVA_UINT32));
            }
            EXPECT_EQ(7u, got);
            char *text = nullptr;
            n = 1;
            ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, &buf, &text, &n, DUVA_STRING));
            EXPECT_STREQ("kept", text);
            free(text);
            // The end comes right after the string: no count or value of the failed pack can be
            // read as data.
            n = 1;
            EXPECT_EQ(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER,
                      DUVa_Data_unpack(nullptr, &buf, &got, &n, DUVA_UINT32));
            release(&buf);
        }
    }
}

TEST_F(DataCalls, UnknownNamespaceIsNotFoundAndLeavesTheBufferAlone)
{
    duva_data_buffer_t buf = filled({1, 2, 3, 4});
    // Moves the read position off the start, so a call that reset it would show up in the
    // comparison below.
    buf.unpack_ptr += 1;
    // A copy of the struct alone, not of the area. The memcmp calls therefore compare pointers and
    // counts, and would notice a replaced area or a moved position.
    const duva_data_buffer_t before = buf;
    const duva_proc_t stranger = proc("stranger", 5);
    uint32_t v = 9;
    int32_t n = 1;
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, DUVa_Data_unpack(&stranger, &buf, &v, &n, DUVA_UINT32));
    EXPECT_EQ(0, memcmp(&before, &buf, sizeof(buf)));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, DUVa_Data_pack(&stranger, &buf, &v, 1, DUVA_UINT32));
    EXPECT_EQ(0, memcmp(&before, &buf, sizeof(buf)));
    // One fetch for the unpack and one for the pack: the first failure is not remembered for the
    // second call.
    EXPECT_EQ(2, Fetch::calls);
    EXPECT_STREQ("stranger", Fetch::asked.nspace);
    // The target has rank 5, but the question is put for the whole namespace, as all its ranks
    // share one module.
    EXPECT_EQ(DUVA_RANK_WILDCARD, Fetch::asked.rank);
    EXPECT_EQ("duva.bfrops.mod", Fetch::key);

    // Now the fetch succeeds and the lookup of the module by name fails, which gives the same
    // status by another route.
    Fetch::answer = "v99";
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, DUVa_Data_pack(&stranger, &buf, &v, 1, DUVA_UINT32))
        << "no module of that name";
    EXPECT_EQ(0, memcmp(&before, &buf, sizeof(buf)));
    release(&buf);
}

TEST_F(DataCalls, ForeignNamespaceIsPackedInItsAnnouncedWireVersion)
{
    // The own module must not be v3, and the two forms must differ; otherwise the test would also
    // pass if the target were ignored and the own module used.
    ASSERT_NE(&duva_bfrops_duva3_module, OwnProcess::own()->bfrops);
    const auto v3_form = packed_by(&duva_bfrops_duva3_module, 5);
    ASSERT_NE(packed_by(OwnProcess::own()->bfrops, 5), v3_form) << "the forms must differ";

    Fetch::answer = "v3";
    const duva_proc_t far = proc("far", 2);
    duva_data_buffer_t buf = {};
    uint32_t v = 5;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(&far, &buf, &v, 1, DUVA_UINT32));
    EXPECT_EQ(v3_form, bytes(buf));
    uint32_t back = 0;
    int32_t n = 1;
    // The unpack names the same target, so it reads the v3 bytes with the v3 module. The value
    // comes back as 5 only if both directions choose alike.
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(&far, &buf, &back, &n, DUVA_UINT32));
    EXPECT_EQ(5u, back);
    release(&buf);
}

TEST_F(DataCalls, BufferTypesMustAgree)
{
    duva_peer_t *srv = peer("srv", &duva_bfrops_duva3_module, DUVA_BFROP_BUFFER_FULLY_DESC);
    // Entered as the server's peer, it is found without a fetch, which the count of 0 fetches
    // below confirms.
    duva_globals.myserver = srv;
    // The mismatch has to be real: if the own type were fully described too, both calls below
    // would have nothing to refuse.
    ASSERT_NE(DUVA_BFROP_BUFFER_FULLY_DESC, OwnProcess::own()->buffer_type);
    const duva_proc_t s = proc("srv", 0);
    duva_data_buffer_t buf = filled(packed_by(&duva_bfrops_duva3_module, 1));
    const duva_data_buffer_t before = buf;
    uint32_t v = 0;
    int32_t n = 1;
    // The same disagreement has a status of its own in each direction, and in both the buffer
    // struct stays as it was.
    EXPECT_EQ(DUVA_ERR_PACK_MISMATCH, DUVa_Data_pack(&s, &buf, &v, 1, DUVA_UINT32));
    EXPECT_EQ(0, memcmp(&before, &buf, sizeof(buf)));
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, DUVa_Data_unpack(&s, &buf, &v, &n, DUVA_UINT32));
    EXPECT_EQ(0, memcmp(&before, &buf, sizeof(buf)));
    EXPECT_EQ(0, Fetch::calls) << "the server peer was found";

    // Only the peer's buffer type changes; the same bytes and the same peer now go through, so the
    // type alone caused the refusals above.
    srv->nptr->buffer_type = OwnProcess::own()->buffer_type;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(&s, &buf, &v, &n, DUVA_UINT32));
    EXPECT_EQ(1u, v) << "read in the server's v3 form";
    release(&buf);
    // The global is cleared before the peer is released, so it doesn't point at a released object
    // when the fixture is torn down.
    duva_globals.myserver = nullptr;
    DUVA_RELEASE(srv);
}

TEST_F(DataCalls, ServerUsesItsClientsAndKeepsMadePeersOutOfTheirTable)
{
    // The own process takes the server's role, and the server's globals are constructed before the
    // clients table in them is used.
    duva_globals.mypeer->proc_type.type = DUVA_PROC_SERVER;
    duva_server_globals_construct();
    duva_peer_t *cli = peer("cli", &duva_bfrops_duva3_module, OwnProcess::own()->buffer_type);
    // The add gives the index of the slot, so 0 is a success and a negative result means that the
    // peer was not entered.
    ASSERT_LE(0, duva_pointer_array_add(&duva_server_globals.clients, cli));
    const auto v3_form = packed_by(&duva_bfrops_duva3_module, 5);

    const duva_proc_t c = proc("cli", 1);
    duva_data_buffer_t buf = {};
    uint32_t v = 5;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(&c, &buf, &v, 1, DUVA_UINT32));
    EXPECT_EQ(v3_form, bytes(buf));
    EXPECT_EQ(0, Fetch::calls);
    // Empties buf for the pack below. Without this the second value would be appended and the
    // bytes would no longer equal a single packed 5.
    release(&buf);

    Fetch::answer = "v3";
    const duva_proc_t far = proc("far", 0);
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(&far, &buf, &v, 1, DUVA_UINT32));
    EXPECT_EQ(v3_form, bytes(buf));
    release(&buf);
    int used = 0;
    // The size of the array counts its slots, free ones included, so only the slots with an entry
    // are counted.
    for (int i = 0; i < duva_server_globals.clients.size; ++i) {
        used += (nullptr != duva_pointer_array_get_item(&duva_server_globals.clients, i)) ? 1 : 0;
    }
    EXPECT_EQ(1, used) << "a peer without a connection is no client";
    duva_server_globals_destruct();
}

TEST_F(DataCalls, UnloadHandsOverTheUnreadBytes)
{
    {
        SCOPED_TRACE("4 of 10 read");
        duva_data_buffer_t buf = filled({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        buf.unpack_ptr += 4;
        duva_byte_object_t bo = {reinterpret_cast<char *>(&buf), 99}; // overwritten
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unload(&buf, &bo));
        ASSERT_EQ(6u, bo.size);
        // The escapes are octal: \10 is 8 and \11 is 9, so the six expected bytes are 4 to 9,
        // those behind the read position.
        EXPECT_EQ(0, memcmp("\4\5\6\7\10\11", bo.bytes, 6));
        EXPECT_EQ(nullptr, buf.base_ptr);
        EXPECT_EQ(0u, buf.bytes_used);
        // The bytes can be freed through this pointer, so it is the start of an allocation and not
        // an address four bytes into the old area.
        free(bo.bytes);
    }
    {
        SCOPED_TRACE("all read");
        duva_data_buffer_t buf = filled({1, 2});
        // The read position is now at the end, so 0 bytes remain and the byte object comes back
        // null instead of pointing at an empty area.
        buf.unpack_ptr += 2;
        duva_byte_object_t bo;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unload(&buf, &bo));
        EXPECT_EQ(nullptr, bo.bytes);
        EXPECT_EQ(0u, bo.size);
        EXPECT_EQ(nullptr, buf.base_ptr);
    }
    {
        SCOPED_TRACE("nothing read");
        duva_data_buffer_t buf = filled({1, 2, 3});
        // Remembered beforehand because the unload clears base_ptr, and the test wants to know
        // whether the very same area is handed on.
        char *area = buf.base_ptr;
        duva_byte_object_t bo;
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unload(&buf, &bo));
        EXPECT_EQ(area, bo.bytes) << "the area itself";
        EXPECT_EQ(3u, bo.size);
        EXPECT_EQ(nullptr, buf.base_ptr);
        free(bo.bytes);
    }
    {
        SCOPED_TRACE("empty");
        duva_data_buffer_t buf = {};
        // Starts with a pointer and a size that must not survive: an empty buffer still has to
        // overwrite both.
        duva_byte_object_t bo = {reinterpret_cast<char *>(&buf), 5};
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unload(&buf, &bo));
        EXPECT_EQ(nullptr, bo.bytes);
        EXPECT_EQ(0u, bo.size);
    }
    duva_data_buffer_t buf = {};
    duva_byte_object_t bo;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, DUVa_Data_unload(nullptr, &bo));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, DUVa_Data_unload(&buf, nullptr));
}

TEST_F(DataCalls, LoadTakesTheBytesAndEmbedCopiesThem)
{
    // Packed data unloaded into a byte object and loaded into another
    // buffer reads back; load empties the byte object.
    duva_data_buffer_t packed = {};
    uint32_t w[2] = {21, 22};
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(nullptr, &packed, &w[0], 1, DUVA_UINT32));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(nullptr, &packed, &w[1], 1, DUVA_UINT32));
    duva_byte_object_t bo;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unload(&packed, &bo));
    const std::vector<unsigned char> wire(bo.bytes, bo.bytes + bo.size);
    // Load clears the byte object, so the address is noted here to show that the buffer took the
    // area itself over and not a copy.
    char *mem = bo.bytes;
    duva_data_buffer_t buf = filled({9, 9}); // replaced by the load
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_load(&buf, &bo));
    EXPECT_EQ(nullptr, bo.bytes);
    EXPECT_EQ(0u, bo.size);
    EXPECT_EQ(mem, buf.base_ptr);
    EXPECT_EQ(wire, bytes(buf));
    uint32_t got = 0;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, &buf, &got, &n, DUVA_UINT32));
    EXPECT_EQ(21u, got) << "loaded bytes are read from the first";
    duva_byte_object_t out;
    // After one read only the bytes of 22 are unread, so the unload passes on just those, and the
    // load into the same buffer makes 22 the first value.
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unload(&buf, &out));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_load(&buf, &out));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, &buf, &got, &n, DUVA_UINT32));
    EXPECT_EQ(22u, got) << "the unread rest travelled";
    release(&buf);

    // Embed: the buffer gets its own copy; the caller's object is unchanged.
    char keep[] = "xyz";
    // The bytes are in an array on the stack, which could never be freed as a buffer's area, so
    // the embed has to copy. Size 3 leaves out the terminating null.
    duva_byte_object_t mine = {keep, 3};
    buf = filled({1});
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_embed(&buf, &mine));
    EXPECT_EQ(keep, mine.bytes);
    EXPECT_EQ(3u, mine.size);
    ASSERT_NE(keep, buf.base_ptr);
    EXPECT_EQ(std::vector<unsigned char>({'x', 'y', 'z'}), bytes(buf));
    EXPECT_EQ(buf.base_ptr, buf.unpack_ptr);

    // No payload empties the buffer.
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_load(&buf, nullptr));
    EXPECT_EQ(nullptr, buf.base_ptr);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, DUVa_Data_load(nullptr, &mine));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, DUVa_Data_embed(nullptr, &mine));
}

// The target holds 11 and the source 12 and 13, of which 12 has been read. After the copy the
// target reads 11 and then 13; the 12 doesn't travel.
TEST_F(DataCalls, CopyPayloadAppendsTheUnreadBytes)
{
    duva_data_buffer_t dst = {};
    uint32_t v = 11;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(nullptr, &dst, &v, 1, DUVA_UINT32));
    duva_data_buffer_t src = {};
    uint32_t w[2] = {12, 13};
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(nullptr, &src, &w[0], 1, DUVA_UINT32));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_pack(nullptr, &src, &w[1], 1, DUVA_UINT32));
    uint32_t first = 0;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, &src, &first, &n, DUVA_UINT32));
    const duva_data_buffer_t src_before = src;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_copy_payload(&dst, &src));
    EXPECT_EQ(0, memcmp(&src_before, &src, sizeof(src))) << "the source is not changed";
    uint32_t back[2] = {};
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, &dst, &back[0], &n, DUVA_UINT32));
    n = 2;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unpack(nullptr, &dst, &back[1], &n, DUVA_UINT32));
    // The call above asked for two values, and the count comes back as the one that was there.
    EXPECT_EQ(1, n);
    EXPECT_EQ(11u, back[0]);
    EXPECT_EQ(13u, back[1]);
    release(&dst);
    release(&src);
}

TEST_F(DataCalls, CopyAndPrintUseTheOwnModule)
{
    const char *text = "some text";
    void *copy = nullptr;
    // For a string the copy takes the char pointer itself, where the pack takes the address of
    // one. The result is a separate string that the test frees.
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_copy(&copy, const_cast<char *>(text), DUVA_STRING));
    EXPECT_STREQ(text, static_cast<char *>(copy));
    EXPECT_NE(static_cast<const void *>(text), copy);
    free(copy);
    uint32_t v = 42;
    char *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_print(&out, "PRE", &v, DUVA_UINT32));
    ASSERT_NE(nullptr, out);
    // The layout of the printed text is left open: the value must occur somewhere and the prefix
    // must stand at the very start.
    EXPECT_NE(std::string::npos, std::string(out).find("42")) << out;
    EXPECT_EQ(0u, std::string(out).find("PRE")) << out;
    free(out);
}

TEST_F(DataCalls, CompressAndDecompress)
{
    // A long run of one byte compresses well, so a result that is not smaller than the input means
    // that nothing was compressed.
    std::vector<uint8_t> in(20000, 'a');
    uint8_t *z = nullptr;
    size_t nz = 0;
    ASSERT_TRUE(DUVa_Data_compress(in.data(), in.size(), &z, &nz));
    EXPECT_LT(nz, in.size());
    uint8_t *back = nullptr;
    size_t nback = 0;
    ASSERT_TRUE(DUVa_Data_decompress(z, nz, &back, &nback));
    ASSERT_EQ(in.size(), nback);
    EXPECT_EQ(0, memcmp(in.data(), back, nback));
    free(back);
    free(z);
    // These two calls answer with a bool and not a status, so a null input is reported as false
    // even though its length is 10.
    EXPECT_FALSE(DUVa_Data_compress(nullptr, 10, &z, &nz));
    EXPECT_FALSE(DUVa_Data_decompress(nullptr, 10, &back, &nback));
}

// Every call that needs the own peer answers -31 outside initialisation;
// load and unload keep working. Run both with the runtime torn down
// entirely and with it up but the init count at 0.
void expect_uninitialised_answers()
{
    duva_data_buffer_t buf = {};
    duva_data_buffer_t other = {};
    uint32_t v = 1;
    int32_t n = 1;
    void *copy = nullptr;
    char *text = nullptr;
    char mem[] = "ab";
    duva_byte_object_t bo = {mem, 2};
    const duva_proc_t far = proc("far", 0);
    // The calls run in order while this array is filled, before the first check. They share buf,
    // so a write by one of them would still show in the null checks after the loop.
    struct Case {
        const char *name;
        duva_status_t rc;
    } cases[] = {
        {"pack", DUVa_Data_pack(nullptr, &buf, &v, 1, DUVA_UINT32)},
        {"pack for", DUVa_Data_pack(&far, &buf, &v, 1, DUVA_UINT32)},
        {"unpack", DUVa_Data_unpack(nullptr, &buf, &v, &n, DUVA_UINT32)},
        {"copy", DUVa_Data_copy(&copy, &v, DUVA_UINT32)},
        {"print", DUVa_Data_print(&text, "", &v, DUVA_UINT32)},
        {"copy_payload", DUVa_Data_copy_payload(&buf, &other)},
        {"embed", DUVa_Data_embed(&buf, &bo)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DUVA_ERR_INIT, c.rc);
    }
    EXPECT_EQ(nullptr, buf.base_ptr);
    EXPECT_EQ(nullptr, copy);
    EXPECT_EQ(nullptr, text);

    // This area comes from the heap, unlike mem above, because load takes it over. The unload
    // gives back the same pointer, and the test frees it once at the end.
    auto *heap = static_cast<char *>(malloc(2));
    memcpy(heap, "ab", 2);
    duva_byte_object_t in = {heap, 2};
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_load(&buf, &in));
    duva_byte_object_t out;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_Data_unload(&buf, &out));
    EXPECT_EQ(heap, out.bytes);
    EXPECT_EQ(2u, out.size);
    free(out.bytes);
}

// A plain TEST and not the DataCalls fixture, whose OwnProcess member would bring the runtime up.
TEST(DataCallsOutsideInit, WithoutRuntime)
{
    expect_uninitialised_answers();
}

TEST(DataCallsOutsideInit, RuntimeUpButNotInitialised)
{
    OwnProcess me;
    // The own process exists in this test, so the refusals come from the init state and not from a
    // missing peer.
    OwnProcess::set_initialized(false);
    expect_uninitialised_answers();
}

} // namespace
