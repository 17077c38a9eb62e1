/*
 * Field access for the record packers: one record field of a scalar code at
 * a time, written or read without a call through the type table where the
 * table's entry for the code is one of the base routines whose form is known
 * here (the fixed-width big-endian integers, the squash integers under the
 * flex128 codec, bytes, flags, texts and sizes).
 *
 * The records of an info array are mostly small integers and short texts;
 * going through the table for each of them costs a lookup and two or three
 * indirect calls per field, which dominates. A Fields object resolves, per
 * code and once per run of records, which routine the table holds, and
 * writes the same bytes inline. A read that meets anything unusual (a short
 * buffer, an over-long form, a width tag other than the usual one) leaves the
 * buffer as it was and goes through the table's entry, so errors and their
 * reports are exactly the entry's.
 *
 * The run works on a cursor over the buffer (PackCursor, UnpackCursor): the
 * position and the end of the room or of the data, kept in registers while
 * the fields are written or read. The buffer itself is brought up to date
 * before anything else sees it (a call through the table, a growth) and when
 * the cursor goes away, so what the buffer holds after a run, a failed one
 * included, is what the per-field writes and reads leave.
 *
 * C++ only; not part of the C interface.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_FIELDS_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_FIELDS_H

#ifndef __cplusplus
#error "bfrops_base_fields.h is C++ only"
#endif

#include <endian.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "include/duva_status.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/psquash/flex128/psquash_flex128_form.h"
#include "mca/psquash/psquash.h"

namespace duva::bfrops
{

/* Room for n more bytes at the pack position, as duva_bfrop_buffer_extend,
 * except that the room a reallocation adds is not cleared: for PackCursor,
 * which clears what it leaves unwritten before the buffer is seen. */
char *extend_unzeroed(duva_buffer_t *buffer, size_t n) noexcept;

/* What the two cursors share: the buffer, brought up to date (commit) before
 * anything else sees it, and read again (load) after. */
template <class Self> class BufferCursor
{
  public:
    BufferCursor(const BufferCursor &) = delete;
    BufferCursor &operator=(const BufferCursor &) = delete;

    /* fn(buffer) on the buffer brought up to date; the cursor then takes
     * the buffer's position again. */
    template <class Fn> duva_status_t call(Fn fn)
    {
        self().commit();
        duva_status_t rc = fn(buffer_);
        self().load();
        return rc;
    }

  protected:
    explicit BufferCursor(duva_buffer_t *buffer) : buffer_(buffer) {}
    ~BufferCursor() = default;
    Self &self() { return static_cast<Self &>(*this); }

    duva_buffer_t *buffer_;
};

/* The pack position of a buffer and the end of its room. */
class PackCursor : public BufferCursor<PackCursor>
{
  public:
    explicit PackCursor(duva_buffer_t *buffer) noexcept : BufferCursor(buffer) { load(); }
    ~PackCursor() { commit(); }

    /* Room for n more bytes at the position (the buffer grows when it
     * must), or NULL when it cannot grow. */
    [[gnu::always_inline]] char *room(size_t n)
    {
        return (static_cast<size_t>(end_ - pos_) >= n) ? pos_ : grow(n);
    }
    /* Bytes free at the position without growing. */
    size_t free_room() const { return static_cast<size_t>(end_ - pos_); }
    char *pos() const { return pos_; }
    void advance(size_t n) { pos_ += n; }

    /* A run of `records` records starts at the position; record_done()
     * after each. A growth inside the run makes room for the rest of it at
     * the size per record so far, so that a long run grows a few times
     * rather than at every threshold step. */
    void begin_run(size_t records)
    {
        run_start_ = written();
        run_records_ = records;
        run_left_ = records;
    }
    void record_done() { --run_left_; }

  private:
    friend class BufferCursor<PackCursor>;
    void load()
    {
        pos_ = buffer_->pack_ptr;
        end_ = pos_ + (buffer_->bytes_allocated - buffer_->bytes_used);
    }
    /* The buffer takes the position; the room a growth added and nothing
     * wrote is cleared, so that all past the position reads as zero again. */
    void commit()
    {
        sync();
        if (nullptr != dirty_end_) {
            memset(pos_, 0, static_cast<size_t>(dirty_end_ - pos_));
            dirty_end_ = nullptr;
        }
    }
    void sync()
    {
        buffer_->bytes_used += static_cast<size_t>(pos_ - buffer_->pack_ptr);
        buffer_->pack_ptr = pos_;
    }
    /* The buffer's bytes used, this cursor's writes included. */
    size_t written() const
    {
        return buffer_->bytes_used + static_cast<size_t>(pos_ - buffer_->pack_ptr);
    }
    char *grow(size_t n);
    /* The room to ask for when n bytes do not fit: n, or the rest of the
     * run's likely size when that is more. */
    size_t growth(size_t n) const;

    char *pos_;
    char *end_;
    /* While set, the room from the position up to here may hold bytes a
     * growth left as they came (not cleared: the walk writes most of it). */
    char *dirty_end_ = nullptr;
    size_t run_start_ = 0;
    size_t run_records_ = 0;
    size_t run_left_ = 0;
};

/* The unpack position of a buffer and the end of its data. */
class UnpackCursor : public BufferCursor<UnpackCursor>
{
  public:
    explicit UnpackCursor(duva_buffer_t *buffer) noexcept : BufferCursor(buffer) { load(); }
    ~UnpackCursor() { commit(); }

    /* Bytes left to read, 0 when the positions are inconsistent. */
    size_t left() const { return static_cast<size_t>(end_ - pos_); }
    const char *pos() const { return pos_; }
    void advance(size_t n) { pos_ += n; }
    /* Back to a position taken with pos(). */
    void rewind(const char *mark) { pos_ = mark; }

    /* A count read from the wire, checked against the bytes left before
     * anything is allocated for it (as check_wire_count). */
    DUVA_NODISCARD duva_status_t check_count(uint64_t count) const
    {
        return (count > left()) ? DUVA_ERR_UNPACK_FAILURE : DUVA_SUCCESS;
    }
    DUVA_NODISCARD duva_status_t check_count(int64_t count) const
    {
        return (count < 0) ? DUVA_ERR_UNPACK_FAILURE : check_count(static_cast<uint64_t>(count));
    }

  private:
    friend class BufferCursor<UnpackCursor>;
    void load()
    {
        pos_ = buffer_->unpack_ptr;
        end_ = buffer_->pack_ptr;
        if (nullptr == pos_ || pos_ > end_) {
            end_ = pos_;
        }
    }
    void commit() { buffer_->unpack_ptr = const_cast<char *>(pos_); }

    const char *pos_;
    const char *end_;
};

/* How a table entry writes or reads one element. */
enum class FieldForm : uint8_t {
    kUnresolved,
    kTable, // through the entry
    kBool,  // one byte, 0 or 1
    kByte,  // one byte as it is
    kBe16,  // big-endian, 2, 4 or 8 bytes
    kBe32,
    kBe64,
    kFlexU16, // the squash entry under the flex128 codec, per width and sign
    kFlexS16,
    kFlexU32,
    kFlexS32,
    kFlexU64,
    kFlexS64,
    kString,     // DUVA_INT32 length with the NUL, then the bytes
    kSizeTagged, // a DUVA_UINT16 width tag, then the DUVA_UINT64
};

/* The integer a flex128 form encodes. */
constexpr psquash::IntType flex_type(FieldForm f)
{
    switch (f) {
    case FieldForm::kFlexU16:
        return {2, false};
    case FieldForm::kFlexS16:
        return {2, true};
    case FieldForm::kFlexU32:
        return {4, false};
    case FieldForm::kFlexS32:
        return {4, true};
    case FieldForm::kFlexU64:
        return {8, false};
    default:
        return {8, true};
    }
}

/* The flex128 form of an integer code the codec encodes; kTable for the
 * others. */
constexpr FieldForm flex_form(duva_data_type_t code)
{
    psquash::IntType t{};
    if (!psquash::int_type(code, &t)) {
        return FieldForm::kTable;
    }
    switch (t.width) {
    case 2:
        return t.is_signed ? FieldForm::kFlexS16 : FieldForm::kFlexU16;
    case 4:
        return t.is_signed ? FieldForm::kFlexS32 : FieldForm::kFlexU32;
    default:
        return t.is_signed ? FieldForm::kFlexS64 : FieldForm::kFlexU64;
    }
}

/*
 * The forms a run of reads takes as known at compile time, so that a field
 * of such a form costs no branch on it. A run reads with them only when the
 * table's resolved forms are the same ones (Fields::holds, asked once per
 * run); a code given kUnresolved is read in the form resolved for it.
 *
 * TableForms knows none. Flex128Forms knows the forms of the base routines
 * under the flex128 codec: its integers, the codes read as one of them
 * (directives and ranks as a DUVA_UINT32, type tags as a DUVA_UINT16, sizes
 * as a DUVA_UINT64), flags, and the DUVA_INT32 length of a text.
 */
struct TableForms {
    static constexpr FieldForm of(duva_data_type_t) { return FieldForm::kUnresolved; }
    static constexpr FieldForm text = FieldForm::kUnresolved;
};

struct Flex128Forms {
    static constexpr FieldForm of(duva_data_type_t code)
    {
        switch (code) {
        case DUVA_INFO_DIRECTIVES:
        case DUVA_PROC_RANK:
            return FieldForm::kFlexU32;
        case DUVA_DATA_TYPE:
            return FieldForm::kFlexU16;
        case DUVA_BOOL:
            return FieldForm::kBool;
        case DUVA_INT:
        case DUVA_UINT:
            // Read behind a width tag, through the table.
            return FieldForm::kUnresolved;
        default:
            return (FieldForm::kTable == flex_form(code)) ? FieldForm::kUnresolved
                                                          : flex_form(code);
        }
    }
    static constexpr FieldForm text = FieldForm::kFlexS32;
};

class Fields
{
  public:
    explicit Fields(duva_pointer_array_t *regtypes) noexcept;
    Fields(const Fields &) = delete;
    Fields &operator=(const Fields &) = delete;

    duva_pointer_array_t *table() const { return table_; }

    /* ---- Writing ---- */

    /* One element of code at src, as the table's entry writes it. Inlined
     * at each call site, so that the branch on the form is predicted per
     * field. */
    [[gnu::always_inline]] duva_status_t put(PackCursor &out, duva_data_type_t code,
                                             const void *src)
    {
        const FieldForm form = packing(code);
        if (put_inline(out, form, src)) {
            return DUVA_SUCCESS;
        }
        if (FieldForm::kString == form) {
            return put_string(out, *static_cast<const char *const *>(src));
        }
        return put_other(out, code, form, src);
    }

    /* A type tag, through the DUVA_UINT16 entry. */
    [[gnu::always_inline]] duva_status_t put_type(PackCursor &out, duva_data_type_t type)
    {
        return put(out, DUVA_UINT16, &type);
    }

    /* A text that may be NULL, as the DUVA_STRING entry writes it. */
    [[gnu::always_inline]] duva_status_t put_string(PackCursor &out, const char *s)
    {
        const FieldForm lf = text_length_form(true);
        if (nullptr != s && FieldForm::kTable != lf) {
            // The length counts the terminator, which travels too.
            const size_t n = strlen(s) + 1;
            char *dst = (n <= static_cast<size_t>(INT32_MAX)) ? out.room(n + kLengthRoom) : nullptr;
            if (nullptr != dst) {
                const size_t p = put_length(lf, dst, n);
                memcpy(dst + p, s, n);
                out.advance(p + n);
                return DUVA_SUCCESS;
            }
        }
        return put_string_slow(out, s);
    }

    /* The text of a fixed field of Size bytes, which may lack its
     * terminator, as the DUVA_STRING entry writes it. */
    template <size_t Size>
    [[gnu::always_inline]] duva_status_t put_field(PackCursor &out, const char *field)
    {
        const FieldForm lf = text_length_form(true);
        if (FieldForm::kTable != lf) {
            const size_t n = field_length<Size>(field);
            char *dst = out.room(n + 1 + kLengthRoom);
            if (nullptr != dst) {
                const size_t p = put_length(lf, dst, n + 1);
                memcpy(dst + p, field, n);
                dst[p + n] = '\0';
                out.advance(p + n + 1);
                return DUVA_SUCCESS;
            }
        }
        return put_field_slow(out, field, Size);
    }

    /* ---- Writing into room reserved beforehand ----
     *
     * A record whose every field can tell its largest form before anything
     * is written takes the room for all of them at once and is then written
     * without a check per field. The writers below may store a whole word at
     * the last place they write, zero past their form (the room past the
     * position reads as zero): the room reserved has kWordSlack bytes more
     * than the forms need. */

    static constexpr size_t kWordSlack = 8;

    /* The most bytes a text of n bytes (its terminator included) takes. */
    static constexpr size_t most_text_bytes(size_t n) { return kMaxLength + n; }

    /* One element of form F at src, as put writes it; returns the bytes
     * written. */
    template <FieldForm F>
    [[gnu::always_inline]] static size_t put_unchecked(char *dst, const void *src)
    {
        if constexpr (FieldForm::kBool == F) {
            *dst = (0 != *static_cast<const uint8_t *>(src)) ? 1 : 0;
            return 1;
        } else if constexpr (FieldForm::kByte == F) {
            memcpy(dst, src, 1);
            return 1;
        } else if constexpr (FieldForm::kBe16 <= F && F <= FieldForm::kBe64) {
            BeInt<F> v;
            memcpy(&v, src, sizeof(v));
            v = swap_be(v);
            memcpy(dst, &v, sizeof(v));
            return sizeof(v);
        } else {
            static_assert(FieldForm::kFlexU16 <= F && F <= FieldForm::kFlexS64);
            return psquash::flex128::encode_word(flex_type(F), src,
                                                 reinterpret_cast<uint8_t *>(dst));
        }
    }

    /* One element of an integer, byte or flag form, the form known only
     * at run time; returns the bytes written. */
    [[gnu::always_inline]] static size_t put_unchecked(FieldForm form, char *dst, const void *src)
    {
        size_t used = 0;
        dispatch(
            form, [&](auto f) __attribute__((always_inline)) {
                if constexpr (FieldForm::kSizeTagged == decltype(f)::value) {
                    return false;
                } else {
                    used = put_unchecked<decltype(f)::value>(dst, src);
                    return true;
                }
            });
        return used;
    }

    /* A text of n bytes (its terminator included, n <= INT32_MAX), or an
     * absent one (s NULL, n 0), as put_string writes it under the flex128
     * length; returns the end. */
    [[gnu::always_inline]] static char *put_text_unchecked(char *dst, const char *s, size_t n)
    {
        const auto len = static_cast<int32_t>(n);
        const size_t p = psquash::flex128::encode_word(flex_type(FieldForm::kFlexS32), &len,
                                                       reinterpret_cast<uint8_t *>(dst));
        copy_bytes(dst + p, s, n);
        return dst + p + n;
    }

    /* The text of a fixed field of Size bytes as put_field writes it under
     * the flex128 length, into room for most_text_bytes(Size) bytes (and the
     * slack); returns the end. The field is read and copied in one pass, a
     * word at a time, behind a one-byte length; a longer length (a text of
     * 63 bytes or more) then moves it. */
    template <size_t Size>
    [[gnu::always_inline]] static char *put_field_unchecked(char *dst, const char *field)
    {
        size_t n;
        if constexpr (0 == Size % 8) {
            n = scan_field<Size, true>(dst + 1, field);
        } else {
            n = field_length<Size>(field) + 1;
            memcpy(dst + 1, field, n - 1);
            dst[n] = '\0';
        }
        const auto len = static_cast<int32_t>(n);
        uint8_t form[8];
        const size_t p = psquash::flex128::encode_word(flex_type(FieldForm::kFlexS32), &len, form);
        if (1 != p) [[unlikely]] {
            memmove(dst + p, dst + 1, n);
            memcpy(dst, form, p);
        } else {
            dst[0] = static_cast<char>(form[0]);
        }
        return dst + p + n;
    }

    /* The bytes before the terminator of a text in a fixed field of Size
     * bytes, at most Size - 1 (the field may lack its terminator); read a
     * word at a time, within the field. */
    template <size_t Size> [[gnu::always_inline]] static size_t field_length(const char *field)
    {
        if constexpr (0 == Size % 8) {
            return scan_field<Size, false>(nullptr, field) - 1;
        } else {
            return strnlen(field, Size - 1);
        }
    }

    /* ---- Reading ---- */

    /* One element of code into dest, as the table's entry reads it. */
    [[gnu::always_inline]] duva_status_t get(UnpackCursor &in, duva_data_type_t code, void *dest)
    {
        return get(in, code, unpacking(code), dest);
    }

    /* The same, form being unpack_form(code). */
    [[gnu::always_inline]] duva_status_t get(UnpackCursor &in, duva_data_type_t code,
                                             FieldForm form, void *dest)
    {
        if (try_get(in, form, dest)) {
            return DUVA_SUCCESS;
        }
        if (FieldForm::kString == form) {
            return get_string(in, static_cast<char **>(dest));
        }
        return get_entry(in, code, dest);
    }

    /* The same, F being unpack_form(code) as the caller knows it (or
     * kUnresolved when it does not). */
    template <FieldForm F>
    [[gnu::always_inline]] duva_status_t get_as(UnpackCursor &in, duva_data_type_t code, void *dest)
    {
        if constexpr (FieldForm::kUnresolved == F) {
            return get(in, code, dest);
        } else {
            static_assert(FieldForm::kString != F && FieldForm::kTable != F);
            if (get_one<F>(in, dest)) {
                return DUVA_SUCCESS;
            }
            return get_entry(in, code, dest);
        }
    }

    [[gnu::always_inline]] duva_status_t get_type(UnpackCursor &in, duva_data_type_t *type)
    {
        return get(in, DUVA_UINT16, type);
    }

    /* A text as the DUVA_STRING entry reads it (NULL for an absent one).
     * LF is the form of its length when the caller knows it (see
     * get_length). */
    template <FieldForm LF = FieldForm::kUnresolved>
    [[gnu::always_inline]] duva_status_t get_string(UnpackCursor &in, char **out)
    {
        *out = nullptr;
        int32_t len = 0;
        if (get_length<LF>(in, &len)) {
            return read_text(in, len, out);
        }
        return get_string_slow(in, out);
    }

    /* A text into a fixed field of size bytes, cut to fit; an absent text is
     * an error (-1). The text is copied into the field straight from the
     * buffer, once its terminator is seen. */
    template <FieldForm LF = FieldForm::kUnresolved>
    [[gnu::always_inline]] duva_status_t get_field(UnpackCursor &in, char *field, size_t size)
    {
        const char *mark = in.pos();
        int32_t len = 0;
        if (get_length<LF>(in, &len)) {
            const auto n = static_cast<size_t>(len);
            if (0 < len && n <= size && n <= in.left() && '\0' == in.pos()[n - 1]) {
                // The whole text fits, terminator and all.
                copy_bytes(field, in.pos(), n);
                in.advance(n);
                return DUVA_SUCCESS;
            }
            in.rewind(mark);
        }
        return get_field_slow(in, field, size);
    }

    /* Whether the forms Known takes as known are the table's, for reading
     * or (writing set) for writing: for each of codes, and for a text's
     * length when texts is set. */
    template <class Known>
    bool holds(std::initializer_list<duva_data_type_t> codes, bool texts, bool writing = false)
    {
        for (duva_data_type_t code : codes) {
            const FieldForm f = Known::of(code);
            if (FieldForm::kUnresolved != f && (writing ? packing(code) : unpacking(code)) != f) {
                return false;
            }
        }
        return !texts || FieldForm::kUnresolved == Known::text ||
               text_length_form(writing) == Known::text;
    }

    /* The form the table's entry for code writes / reads. */
    FieldForm pack_form(duva_data_type_t code) { return packing(code); }
    FieldForm unpack_form(duva_data_type_t code) { return unpacking(code); }

    /* memcpy of n bytes, inline for the short texts of records: two moves,
     * overlapping when n is not a power of two. The length of a longer run
     * is hidden from the compiler, which would otherwise copy it inline with
     * a string instruction that costs more than the call. */
    [[gnu::always_inline]] static void copy_bytes(char *dst, const char *src, size_t n)
    {
        if (n >= 16) {
            if (n > 32) {
                asm("" : "+r"(n));
                memcpy(dst, src, n);
                return;
            }
            memcpy(dst, src, 16);
            memcpy(dst + n - 16, src + n - 16, 16);
        } else if (n >= 8) {
            memcpy(dst, src, 8);
            memcpy(dst + n - 8, src + n - 8, 8);
        } else if (n >= 4) {
            memcpy(dst, src, 4);
            memcpy(dst + n - 4, src + n - 4, 4);
        } else if (n > 0) {
            dst[0] = src[0];
            dst[n / 2] = src[n / 2];
            dst[n - 1] = src[n - 1];
        }
    }

  private:
    /* The longest DUVA_INT32 length of a text. */
    static constexpr size_t kMaxLength = 5;
    /* The room a text's length is written with: a whole word, of which the
     * text then covers the bytes past the length. */
    static constexpr size_t kLengthRoom = 8;
    static_assert(kLengthRoom >= kMaxLength);

    [[gnu::always_inline]] FieldForm packing(duva_data_type_t code)
    {
        if (code > DUVA_DATA_TYPE_MAX) {
            return FieldForm::kTable;
        }
        if (FieldForm::kUnresolved == pack_forms_[code]) [[unlikely]] {
            pack_forms_[code] = resolve(code, true);
        }
        return pack_forms_[code];
    }
    [[gnu::always_inline]] FieldForm unpacking(duva_data_type_t code)
    {
        if (code > DUVA_DATA_TYPE_MAX) {
            return FieldForm::kTable;
        }
        if (FieldForm::kUnresolved == unpack_forms_[code]) [[unlikely]] {
            unpack_forms_[code] = resolve(code, false);
        }
        return unpack_forms_[code];
    }

    FieldForm resolve(duva_data_type_t code, bool packing) const;

    /* The form of a text's length when texts take the DUVA_STRING form and
     * their length one of the two usual ones (flex128 or big-endian);
     * kTable otherwise. */
    [[gnu::always_inline]] FieldForm text_length_form(bool packing)
    {
        FieldForm &f = packing ? pack_text_ : unpack_text_;
        if (FieldForm::kUnresolved == f) [[unlikely]] {
            f = resolve_text(packing);
        }
        return f;
    }
    FieldForm resolve_text(bool packing);

    /* Writes a text's length n in the form lf (kFlexS32 or kBe32) to dst,
     * which has kLengthRoom bytes of room; returns the bytes written. */
    static size_t put_length(FieldForm lf, char *dst, size_t n)
    {
        if (FieldForm::kBe32 == lf) {
            const uint32_t v = htobe32(static_cast<uint32_t>(n));
            memcpy(dst, &v, 4);
            return 4;
        }
        const auto len = static_cast<int32_t>(n);
        return psquash::flex128::encode_word(flex_type(FieldForm::kFlexS32), &len,
                                             reinterpret_cast<uint8_t *>(dst));
    }

  public:
    /* Runs fn(Form<F>{}) for the form F at hand, among the forms written
     * or read inline; false for the others. One switch serves both ways. */
    template <FieldForm F> using Form = std::integral_constant<FieldForm, F>;
    template <class Fn> [[gnu::always_inline]] static bool dispatch(FieldForm form, Fn &&fn)
    {
        switch (form) {
        case FieldForm::kBool:
            return fn(Form<FieldForm::kBool>{});
        case FieldForm::kByte:
            return fn(Form<FieldForm::kByte>{});
        case FieldForm::kBe16:
            return fn(Form<FieldForm::kBe16>{});
        case FieldForm::kBe32:
            return fn(Form<FieldForm::kBe32>{});
        case FieldForm::kBe64:
            return fn(Form<FieldForm::kBe64>{});
        case FieldForm::kFlexU16:
            return fn(Form<FieldForm::kFlexU16>{});
        case FieldForm::kFlexS16:
            return fn(Form<FieldForm::kFlexS16>{});
        case FieldForm::kFlexU32:
            return fn(Form<FieldForm::kFlexU32>{});
        case FieldForm::kFlexS32:
            return fn(Form<FieldForm::kFlexS32>{});
        case FieldForm::kFlexU64:
            return fn(Form<FieldForm::kFlexU64>{});
        case FieldForm::kFlexS64:
            return fn(Form<FieldForm::kFlexS64>{});
        case FieldForm::kSizeTagged:
            return fn(Form<FieldForm::kSizeTagged>{});
        default:
            return false;
        }
    }

  private:
    /* The in-memory integer of a big-endian form. */
    template <FieldForm F>
    using BeInt = std::conditional_t<FieldForm::kBe16 == F, uint16_t,
                                     std::conditional_t<FieldForm::kBe32 == F, uint32_t, uint64_t>>;

    static uint16_t swap_be(uint16_t v) { return htobe16(v); }
    static uint32_t swap_be(uint32_t v) { return htobe32(v); }
    static uint64_t swap_be(uint64_t v) { return htobe64(v); }

    /* Writes one element of an integer, byte or flag form when the buffer
     * has or can make room; false for the other forms and when it cannot
     * grow (the caller then goes through the entry, which reports). */
    [[gnu::always_inline]] static bool put_inline(PackCursor &out, FieldForm form, const void *src)
    {
        return dispatch(
            form, [&](auto f) __attribute__((always_inline)) {
                return put_one<decltype(f)::value>(out, src);
            });
    }

    template <FieldForm F>
    [[gnu::always_inline]] static bool put_one(PackCursor &out, const void *src)
    {
        if constexpr (FieldForm::kBool == F) {
            const uint8_t b = (0 != *static_cast<const uint8_t *>(src)) ? 1 : 0;
            return put_bytes(out, &b, 1);
        } else if constexpr (FieldForm::kByte == F) {
            return put_bytes(out, src, 1);
        } else if constexpr (FieldForm::kBe16 <= F && F <= FieldForm::kBe64) {
            BeInt<F> v;
            memcpy(&v, src, sizeof(v));
            v = swap_be(v);
            return put_bytes(out, &v, sizeof(v));
        } else if constexpr (FieldForm::kFlexU16 <= F && F <= FieldForm::kFlexS64) {
            constexpr psquash::IntType t = flex_type(F);
            auto *dst = reinterpret_cast<uint8_t *>(out.room(psquash::flex128::max_size(t)));
            if (nullptr == dst) {
                return false;
            }
            // With a word of room the form is written as one.
            out.advance((out.free_room() >= 8) ? psquash::flex128::encode_word(t, src, dst)
                                               : psquash::flex128::encode(t, src, dst));
            return true;
        } else {
            // A size behind its tag is written out of line.
            return false;
        }
    }

    [[gnu::always_inline]] static bool put_bytes(PackCursor &out, const void *bytes, size_t n)
    {
        char *dst = out.room(n);
        if (nullptr == dst) {
            return false;
        }
        memcpy(dst, bytes, n);
        out.advance(n);
        return true;
    }

#if defined(__SSE2__)
    /* The chunk v of a fixed field that holds its terminator (the lowest bit
     * set in zeros): stored at out with Copy, the bytes from the terminator
     * on cleared; returns the bytes up to the terminator, included. */
    template <bool Copy>
    [[gnu::always_inline]] static size_t end_chunk(char *out, __m128i v, unsigned zeros)
    {
        const auto k = static_cast<size_t>(__builtin_ctz(zeros));
        if constexpr (Copy) {
            // Sixteen bytes of kKeep from 16 - k on: k bytes set, then clear.
            static constexpr unsigned char kKeep[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                        0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                        0xff, 0xff, 0xff, 0xff};
            const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kKeep + 16 - k));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_and_si128(v, keep));
        }
        return k + 1;
    }
#endif

    /* The length of the text in a fixed field of Size bytes (a multiple of
     * a word), its terminator included: the first NUL, or the field's last
     * byte, which ends the text whether it holds a NUL or not. With Copy the
     * field is stored at out too, up to the terminator and zero past it, in
     * whole chunks (16 bytes, or a word without SSE2). */
    template <size_t Size, bool Copy>
    [[gnu::always_inline]] static size_t scan_field(char *out, const char *field)
    {
        // Without Copy out is null, and even an offset from it that is never
        // used is undefined: positions in out are taken only with Copy.
        const auto out_at = [out](size_t i) -> char * {
            if constexpr (Copy) {
                return out + i;
            } else {
                (void) i;
                (void) out;
                return nullptr;
            }
        };
#if defined(__SSE2__)
        if constexpr (0 == Size % 16) {
            const __m128i zero = _mm_setzero_si128();
            size_t i = 0;
            for (; i < Size - 16; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(field + i));
                const auto zeros =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
                if (0 != zeros) {
                    return end_chunk<Copy>(out_at(i), v, zeros) + i;
                }
                if constexpr (Copy) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out_at(i)), v);
                }
            }
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(field + i));
            const auto zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
            return end_chunk<Copy>(out_at(i), v, zeros | 0x8000) + i;
        }
#endif
        static_assert(0 == Size % 8 && 8 <= Size);
        constexpr uint64_t kOnes = 0x0101010101010101ULL;
        constexpr uint64_t kHighs = 0x8080808080808080ULL;
        for (size_t i = 0;; i += 8) {
            uint64_t w;
            memcpy(&w, field + i, 8);
            w = le64toh(w);
            if (Size - 8 == i) {
                w &= 0x00ffffffffffffffULL;
            }
            // The high bit of each zero byte (and perhaps of bytes past the
            // first one, which do not matter) is set.
            const uint64_t zeros = (w - kOnes) & ~w & kHighs;
            if (0 != zeros) {
                const auto k = static_cast<size_t>(__builtin_ctzll(zeros)) / 8;
                if constexpr (Copy) {
                    w = htole64(w & ((uint64_t{1} << (8 * k)) - 1));
                    memcpy(out_at(i), &w, 8);
                }
                return i + k + 1;
            }
            if constexpr (Copy) {
                w = htole64(w);
                memcpy(out_at(i), &w, 8);
            }
        }
    }

    /* The forms written out of line: sizes behind a tag and the table's
     * entry. */
    DUVA_NODISCARD duva_status_t put_other(PackCursor &out, duva_data_type_t code, FieldForm form,
                                           const void *src);
    DUVA_NODISCARD duva_status_t put_string_slow(PackCursor &out, const char *s);
    DUVA_NODISCARD duva_status_t put_field_slow(PackCursor &out, const char *field, size_t size);
    DUVA_NODISCARD duva_status_t get_field_slow(UnpackCursor &in, char *field, size_t size);

    /* One element through the table's entry. */
    DUVA_NODISCARD duva_status_t get_entry(UnpackCursor &in, duva_data_type_t code, void *dest);
    DUVA_NODISCARD duva_status_t get_string_slow(UnpackCursor &in, char **out);

    /* A text's DUVA_INT32 length, when texts take the DUVA_STRING form and
     * the length is a regular one of the form LF (kUnresolved: the form
     * resolved for the table, which the caller then does not know); false,
     * with the buffer as it was, otherwise. */
    template <FieldForm LF> [[gnu::always_inline]] bool get_length(UnpackCursor &in, int32_t *len)
    {
        if constexpr (FieldForm::kUnresolved == LF) {
            const FieldForm lf = text_length_form(false);
            return FieldForm::kTable != lf && try_get(in, lf, len);
        } else {
            return get_one<LF>(in, len);
        }
    }

    /* The bytes of a text whose length len (its terminator included) has
     * been read, as read_text: checked against the bytes left, moved into a
     * new allocation, and refused without their terminator. */
    [[gnu::always_inline]] static duva_status_t read_text(UnpackCursor &in, int32_t len, char **out)
    {
        if (0 == len) {
            return DUVA_SUCCESS;
        }
        DUVA_BFROPS_TRY(in.check_count(static_cast<int64_t>(len)));
        const auto n = static_cast<size_t>(len);
        char *s = static_cast<char *>(duva_malloc(n));
        if (nullptr == s) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        // The terminator is looked for in the buffer, not in the copy, which
        // the check then need not wait for.
        const char *text = in.pos();
        in.advance(n);
        if ('\0' != text[n - 1]) {
            free(s);
            return DUVA_ERR_UNPACK_FAILURE;
        }
        copy_bytes(s, text, n);
        *out = s;
        return DUVA_SUCCESS;
    }

    /* Reads one element of a form known here when the buffer holds a
     * regular one; false, with the buffer untouched, otherwise. */
    [[gnu::always_inline]] bool try_get(UnpackCursor &in, FieldForm form, void *dest)
    {
        return dispatch(
            form, [&](auto f) __attribute__((always_inline)) {
                return get_one<decltype(f)::value>(in, dest);
            });
    }

    template <FieldForm F> [[gnu::always_inline]] bool get_one(UnpackCursor &in, void *dest)
    {
        if constexpr (FieldForm::kBool == F) {
            if (in.left() < 1) {
                return false;
            }
            *static_cast<uint8_t *>(dest) = (0 != *in.pos()) ? 1 : 0;
            in.advance(1);
            return true;
        } else if constexpr (FieldForm::kByte == F) {
            return get_bytes(in, dest, 1);
        } else if constexpr (FieldForm::kBe16 <= F && F <= FieldForm::kBe64) {
            BeInt<F> v;
            if (!get_bytes(in, &v, sizeof(v))) {
                return false;
            }
            v = swap_be(v);
            memcpy(dest, &v, sizeof(v));
            return true;
        } else if constexpr (FieldForm::kFlexU16 <= F && F <= FieldForm::kFlexS64) {
            namespace flex = psquash::flex128;
            constexpr psquash::IntType t = flex_type(F);
            const auto *p = reinterpret_cast<const uint8_t *>(in.pos());
            const size_t left = in.left();
            size_t used = 1;
            if (0 < left && 0 == (p[0] & 0x80)) {
                // Most of the integers of a record take one byte.
                flex::store(dest, t, t.is_signed ? flex::unzigzag(p[0]) : p[0]);
            } else if (left >= flex::max_size(t)) {
                if (!flex::decode_long(t, p, dest, &used)) {
                    return false;
                }
            } else if (0 == left || flex::Decoded::kOk != flex::decode(t, p, left, dest, &used) ||
                       used > flex::max_size(t)) {
                return false;
            }
            in.advance(used);
            return true;
        } else {
            return try_get_tagged(in, dest);
        }
    }

    [[gnu::always_inline]] static bool get_bytes(UnpackCursor &in, void *dest, size_t n)
    {
        if (in.left() < n) {
            return false;
        }
        memcpy(dest, in.pos(), n);
        in.advance(n);
        return true;
    }

    /* A size behind its width tag, when the tag is the usual one. */
    bool try_get_tagged(UnpackCursor &in, void *dest);

    duva_pointer_array_t *table_;
    bool flex128_;
    FieldForm pack_text_ = FieldForm::kUnresolved;
    FieldForm unpack_text_ = FieldForm::kUnresolved;
    FieldForm pack_forms_[DUVA_DATA_TYPE_MAX + 1] = {};
    FieldForm unpack_forms_[DUVA_DATA_TYPE_MAX + 1] = {};
};

} // namespace duva::bfrops

#endif
