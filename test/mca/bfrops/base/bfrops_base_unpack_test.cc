/*
 * Reading runs of infos: where the table reads integers and text lengths in
 * the flex128 forms, a run of infos is read info by info with one check of
 * the bytes left, and everything unusual goes field by field. Whichever way
 * an info goes, the run reads as the field-by-field walk reads it: the same
 * infos, the same status and count, the buffer left at the same place, for
 * every form of key, flags and value, for damaged and cut-short input, and
 * when an allocation fails.
 *
 * The walk is made to read the same bytes by giving the table another entry
 * for the flags, one that reads them as the usual entry does but is not the
 * base routine: the forms the fast reader needs then no longer hold. The
 * infos read are compared field by field (every byte of the key, the flags,
 * the type and the datum, a text by its bytes) and packed again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mca/bfrops/bfrops_test_util.h"
#include "util/alloc_seam.h"

namespace
{

using duva_test::Buffer;
using duva_test::ModuleScope;
using duva_test::scalar;
using duva_test::text;

duva_status_t flags_through_another_entry(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals,
                                          duva_data_type_t type) noexcept
{
    return duva_bfrops_base_unpack_info_directives(regtypes, buffer, dest, num_vals, type);
}

/* While alive, the table reads code through another entry. */
class OtherEntry
{
  public:
    OtherEntry(duva_pointer_array_t *types, duva_data_type_t code, duva_bfrop_unpack_fn_t entry)
        : row_(duva_bfrops_base_lookup(types, code))
    {
        saved_ = row_->odti_unpack_fn;
        row_->odti_unpack_fn = entry;
    }
    ~OtherEntry() { row_->odti_unpack_fn = saved_; }
    OtherEntry(const OtherEntry &) = delete;
    OtherEntry &operator=(const OtherEntry &) = delete;

  private:
    duva_bfrop_type_info_t *row_;
    duva_bfrop_unpack_fn_t saved_;
};

/* The entry a code usually has, and the width of its elements, for
 * changed_entry. */
duva_bfrop_unpack_fn_t usual_entry = nullptr;
size_t usual_width = 0;

/* Reads as usual_entry does, then changes what it read (a text's first
 * byte, a flag's truth, an integer's lowest byte), so that a value read
 * without this entry shows. */
duva_status_t changed_entry(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                            int32_t *num_vals, duva_data_type_t type) noexcept
{
    const duva_status_t rc = usual_entry(regtypes, buffer, dest, num_vals, type);
    for (int32_t i = 0; DUVA_SUCCESS == rc && i < *num_vals; ++i) {
        const auto at = static_cast<size_t>(i);
        if (DUVA_STRING == type) {
            char *s = static_cast<char **>(dest)[at];
            if (nullptr != s && '\0' != s[0]) {
                s[0] = static_cast<char>(s[0] ^ 1);
            }
        } else if (DUVA_BOOL == type) {
            bool &b = static_cast<bool *>(dest)[at];
            b = !b;
        } else {
            static_cast<uint8_t *>(dest)[at * usual_width] ^= 1;
        }
    }
    return rc;
}

/* What one read of a run of infos gave. */
struct Read {
    duva_status_t rc = DUVA_SUCCESS;
    int32_t count = 0;
    size_t unread = 0;
    std::vector<uint8_t> repacked;  // the infos read, packed again
    std::vector<std::string> infos; // each info read, field by field (image())
};

/* Every byte of an info's key, its flags and type, and its datum: a text's
 * bytes, the value's whole union for a code that holds no pointer (so that
 * a byte of it written otherwise shows), nothing more for the others, whose
 * records the repacked bytes compare. */
std::string image(const duva_info_t &info)
{
    std::string out(info.key, sizeof(info.key));
    out.append(reinterpret_cast<const char *>(&info.flags), sizeof(info.flags));
    out.append(reinterpret_cast<const char *>(&info.value.type), sizeof(info.value.type));
    switch (info.value.type) {
    case DUVA_STRING:
        out += (nullptr == info.value.data.string) ? std::string("(absent)")
                                                   : "text " + std::string(info.value.data.string);
        break;
    case DUVA_UNDEF:
    case DUVA_BOOL:
    case DUVA_BYTE:
    case DUVA_INT8:
    case DUVA_INT16:
    case DUVA_INT32:
    case DUVA_INT64:
    case DUVA_INT:
    case DUVA_UINT8:
    case DUVA_UINT16:
    case DUVA_UINT32:
    case DUVA_UINT64:
    case DUVA_UINT:
    case DUVA_SIZE:
    case DUVA_PID:
    case DUVA_STATUS:
    case DUVA_DATA_TYPE:
    case DUVA_PROC_RANK:
    case DUVA_FLOAT:
        out.append(reinterpret_cast<const char *>(&info.value.data), sizeof(info.value.data));
        break;
    default:
        break;
    }
    return out;
}

class BfropsInfoRuns : public ::testing::TestWithParam<std::string>
{
  protected:
    BfropsInfoRuns() : scope_(GetParam()) {}

    /* Reads up to n infos from bytes; with walk, field by field. With
     * fail_nth, that allocation of the read fails. */
    Read read(const std::vector<uint8_t> &bytes, int32_t n, bool walk, long fail_nth = 0)
    {
        Buffer buf(DUVA_BFROP_BUFFER_NON_DESC, bytes);
        std::vector<duva_info_t> infos(static_cast<size_t>(n));
        memset(infos.data(), 0, infos.size() * sizeof(duva_info_t));
        // The key field and the datum start out as neither way writes them
        // (the type stays DUVA_UNDEF, so that an info left unread releases
        // nothing): a byte of either that one way leaves as it was and the
        // other writes shows in image().
        for (duva_info_t &info : infos) {
            memset(info.key, 0xa5, sizeof(info.key));
            memset(&info.value.data, 0xa5, sizeof(info.value.data));
        }
        Read r;
        r.count = n;
        {
            // The flags through another entry send every info field by
            // field.
            std::unique_ptr<OtherEntry> through;
            if (walk) {
                through = std::make_unique<OtherEntry>(scope_.types(), DUVA_INFO_DIRECTIVES,
                                                       flags_through_another_entry);
            }
            duva_alloc_seam_fail_nth(fail_nth);
            r.rc = duva_bfrops_base_unpack(scope_.types(), buf.get(), infos.data(), &r.count,
                                           DUVA_INFO);
            duva_alloc_seam_fail_nth(0);
        }
        r.unread = buf.unread();
        if (DUVA_SUCCESS == r.rc) {
            for (int32_t i = 0; i < r.count; ++i) {
                r.infos.push_back(image(infos[static_cast<size_t>(i)]));
            }
            Buffer again;
            EXPECT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack(scope_.types(), again.get(), infos.data(),
                                                          r.count, DUVA_INFO));
            r.repacked = again.bytes();
        }
        for (duva_info_t &info : infos) {
            duva_value_destruct(&info.value);
        }
        return r;
    }

    /* Reads bytes both ways and expects the same outcome. */
    void expect_same(const std::vector<uint8_t> &bytes, int32_t n, long fail_nth = 0)
    {
        const Read fast = read(bytes, n, false, fail_nth);
        const Read walk = read(bytes, n, true, fail_nth);
        EXPECT_EQ(walk.rc, fast.rc);
        EXPECT_EQ(walk.count, fast.count);
        EXPECT_EQ(walk.unread, fast.unread);
        EXPECT_EQ(walk.repacked, fast.repacked);
        EXPECT_EQ(walk.infos, fast.infos);
    }

    ModuleScope scope_;
};

/* The infos of a run with every form of value, keys of lengths at the edges
 * of the one-byte length (a key of 62 bytes and its terminator take one, 63
 * take two) and flags at the edges of theirs; with long, the long key and
 * text too. */
std::vector<duva_info_t> infos_of_every_form(bool with_long)
{
    static duva_proc_t proc{"nspace.of.a.proc", 7};
    static const std::string long_text(3000, 't');
    static const std::string text62(62, 'x');
    static const std::string text63(63, 'y');
    std::vector<std::function<void(duva_value_t &)>> values = {
        [](duva_value_t &v) { v.type = DUVA_UNDEF; },
        scalar<bool>(DUVA_BOOL, true),
        scalar<uint8_t>(DUVA_BYTE, 0xff),
        scalar<int8_t>(DUVA_INT8, -128),
        scalar<int16_t>(DUVA_INT16, INT16_MIN),
        scalar<uint16_t>(DUVA_UINT16, 0x80),
        scalar<int32_t>(DUVA_INT32, -64),
        scalar<int32_t>(DUVA_INT32, 63),
        scalar<int>(DUVA_INT, -300),
        scalar<uint32_t>(DUVA_UINT32, UINT32_MAX),
        scalar<uint32_t>(DUVA_UINT32, 0x7f),
        scalar<int64_t>(DUVA_INT64, INT64_MIN),
        scalar<uint64_t>(DUVA_UINT64, uint64_t{1} << 56),
        scalar<uint64_t>(DUVA_UINT64, UINT64_MAX),
        scalar<size_t>(DUVA_SIZE, size_t{1} << 40),
        scalar<pid_t>(DUVA_PID, 4242),
        scalar<duva_status_t>(DUVA_STATUS, -5),
        scalar<duva_data_type_t>(DUVA_DATA_TYPE, 300),
        scalar<duva_rank_t>(DUVA_PROC_RANK, 0xfffffffe),
        scalar<float>(DUVA_FLOAT, 1.5f),
        text(nullptr),
        text(""),
        text("node-0042.cluster.example.org"),
        text(text62.c_str()),
        text(text63.c_str()),
        [](duva_value_t &v) {
            v.type = DUVA_PROC;
            v.data.proc = &proc;
        },
    };
    if (with_long) {
        values.push_back(text(long_text.c_str()));
    }
    std::vector<size_t> key_lens = {0, 1, 15, 16, 17, 31, 32, 33, 61, 62, 63};
    if (with_long) {
        key_lens.push_back(64);
        key_lens.push_back(DUVA_MAX_KEYLEN);
    }
    const uint32_t kFlags[] = {0, 0x7f, 0x80, UINT32_MAX};
    std::vector<duva_info_t> infos;
    for (size_t i = 0; i < 2 * values.size(); ++i) {
        duva_info_t info;
        memset(&info, 0, sizeof(info));
        const size_t klen = key_lens[i % key_lens.size()];
        memset(info.key, 'a' + static_cast<int>(i % 26), klen);
        info.flags = kFlags[i % std::size(kFlags)];
        values[i % values.size()](info.value);
        infos.push_back(info);
    }
    return infos;
}

std::vector<uint8_t> packed(ModuleScope &scope, const std::vector<duva_info_t> &infos)
{
    Buffer buf;
    EXPECT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack(scope.types(), buf.get(), infos.data(),
                                                  static_cast<int32_t>(infos.size()), DUVA_INFO));
    return buf.bytes();
}

// Every form reads back as it was packed, the same whichever way it is
// read, with data after the run left unread; a count above the run's
// stops at the end of the data as the walk does.
TEST_P(BfropsInfoRuns, InfosOfEveryFormReadAsTheFieldByFieldWalkReadsThem)
{
    const auto infos = infos_of_every_form(true);
    const auto n = static_cast<int32_t>(infos.size());
    std::vector<uint8_t> bytes = packed(scope_, infos);
    const Read fast = read(bytes, n, false);
    ASSERT_EQ(DUVA_SUCCESS, fast.rc);
    EXPECT_EQ(n, fast.count);
    EXPECT_EQ(0u, fast.unread);
    EXPECT_EQ(bytes, fast.repacked);
    expect_same(bytes, n);

    // Bytes after the run are not the run's.
    std::vector<uint8_t> more = bytes;
    more.insert(more.end(), 100, 0x02);
    const Read followed = read(more, n, false);
    EXPECT_EQ(DUVA_SUCCESS, followed.rc);
    EXPECT_EQ(100u, followed.unread);
    expect_same(more, n);

    // The count says more infos than the bytes hold.
    std::vector<uint8_t> short_count = bytes;
    short_count[0] = static_cast<uint8_t>(short_count[0] + 2);
    expect_same(short_count, n + 1);
}

// A run cut at every byte, and each byte of it replaced by values that
// change the forms (a long or negative length, a missing terminator, a type
// tag of two bytes or of no type, an integer too wide): the reader fails,
// or reads, exactly as the walk does.
TEST_P(BfropsInfoRuns, DamagedRunsReadAsTheFieldByFieldWalkReadsThem)
{
    const auto infos = infos_of_every_form(false);
    const auto n = static_cast<int32_t>(infos.size());
    const std::vector<uint8_t> bytes = packed(scope_, infos);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        expect_same(
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut)), n);
        if (HasFailure()) {
            return;
        }
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        const uint8_t b = bytes[at];
        const uint8_t with[] = {
            0x00, 0x01, 0x7f, 0x80, 0xff, static_cast<uint8_t>(b ^ 1), static_cast<uint8_t>(b + 2)};
        for (uint8_t v : with) {
            SCOPED_TRACE("byte " + std::to_string(at) + " made " + std::to_string(v));
            std::vector<uint8_t> damaged = bytes;
            damaged[at] = v;
            expect_same(damaged, n);
            if (HasFailure()) {
                return;
            }
        }
    }
}

// A value's code whose entry in the table is another routine is read
// through that entry, whichever way its info goes: the reader takes the
// form of a code it knows only once the table is seen to hold the usual
// routine for it. (The codes of an info's own fields, the type tag and a
// text's length, are not among these: another entry for one of them sends
// the whole run field by field.)
TEST_P(BfropsInfoRuns, AValueCodeWithAnotherEntryIsReadThroughIt)
{
    struct Case {
        duva_data_type_t code;
        size_t width;
    };
    const Case cases[] = {{DUVA_STRING, 0}, {DUVA_BOOL, 1},   {DUVA_SIZE, 8},  {DUVA_INT16, 2},
                          {DUVA_INT64, 8},  {DUVA_UINT32, 4}, {DUVA_UINT64, 8}};
    const auto infos = infos_of_every_form(true);
    const auto n = static_cast<int32_t>(infos.size());
    const std::vector<uint8_t> bytes = packed(scope_, infos);
    const Read usual = read(bytes, n, false);
    ASSERT_EQ(DUVA_SUCCESS, usual.rc);
    for (const Case &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        usual_entry = duva_bfrops_base_lookup(scope_.types(), c.code)->odti_unpack_fn;
        usual_width = c.width;
        OtherEntry changed(scope_.types(), c.code, changed_entry);
        const Read fast = read(bytes, n, false);
        EXPECT_EQ(DUVA_SUCCESS, fast.rc);
        EXPECT_NE(usual.infos, fast.infos) << "the code's values were read without its entry";
        expect_same(bytes, n);
    }
}

// Each allocation a read makes failing in turn: the reader fails where the
// walk fails, with the same status, and leaves the buffer where it does.
TEST_P(BfropsInfoRuns, AFailedAllocationEndsTheRunAsInTheWalk)
{
    const auto infos = infos_of_every_form(true);
    const auto n = static_cast<int32_t>(infos.size());
    const std::vector<uint8_t> bytes = packed(scope_, infos);
    duva_alloc_seam_watch_start(0);
    (void) read(bytes, n, false);
    const size_t calls = duva_alloc_seam_watch_end().calls;
    ASSERT_LT(10u, calls);
    for (size_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        const Read fast = read(bytes, n, false, static_cast<long>(k));
        const Read walk = read(bytes, n, true, static_cast<long>(k));
        EXPECT_EQ(walk.rc, fast.rc);
        EXPECT_EQ(walk.count, fast.count);
        EXPECT_EQ(walk.unread, fast.unread);
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, BfropsInfoRuns, ::testing::Values("v4", "v41"));

} // namespace
