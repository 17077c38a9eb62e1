/*
 * Packing: the base pack entry and the per-type packers that fix the wire
 * encoding of every data type.
 *
 * A record is written by walking its description (bfrops_base_records.h)
 * with the Packer policy. Its integers, texts and nested records are written
 * as the type table it was given writes them, so that a module's own integer
 * rules apply inside records too; Fields writes the forms it knows inline.
 */
#include <endian.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>
#include <type_traits>

#include "mca/bfrops/base/bfrops_base_fields.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_records.h"
#include "mca/bfrops/bfrops_record_hooks.h"
#include "mca/preg/preg.h"
#include "util/argv.h"

using namespace duva::bfrops;

namespace
{

void advance(duva_buffer_t *buffer, size_t bytes)
{
    buffer->pack_ptr += bytes;
    buffer->bytes_used += bytes;
}

/* Writes n elements of T, each through conv (inlined: no call per element);
 * without a conversion the run moves with one memcpy. */
template <class T, class Conv = std::nullptr_t>
duva_status_t pack_fixed(duva_buffer_t *buffer, const void *src, int32_t n, Conv conv = nullptr)
{
    if (n <= 0) {
        return (0 == n) ? DUVA_SUCCESS : DUVA_ERR_BAD_PARAM;
    }
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    // The room a growth adds is cleared past the run only: the run itself
    // is written at once.
    const size_t allocated = buffer->bytes_allocated;
    char *dst = extend_unzeroed(buffer, bytes);
    if (nullptr == dst) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    if (allocated != buffer->bytes_allocated) {
        memset(dst + bytes, 0, buffer->bytes_allocated - buffer->bytes_used - bytes);
    }
    if constexpr (std::is_same_v<Conv, std::nullptr_t>) {
        memcpy(dst, src, bytes);
    } else {
        const char *in = static_cast<const char *>(src);
        for (size_t off = 0; off < bytes; off += sizeof(T)) {
            T v;
            memcpy(&v, in + off, sizeof(T));
            v = conv(v);
            memcpy(dst + off, &v, sizeof(T));
        }
    }
    advance(buffer, bytes);
    return DUVA_SUCCESS;
}

/* Writes the width tag and then the run through the entry of that code. */
duva_status_t pack_width_tagged(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                const void *src, int32_t n, duva_data_type_t width_code)
{
    DUVA_BFROPS_TRY(duva_bfrop_store_data_type(regtypes, buffer, width_code));
    return pack_as(regtypes, buffer, src, n, width_code);
}

/* Runs fn on each of the n elements of T at src, up to the first failure. */
template <class T, class Fn> duva_status_t each_of(const void *src, int32_t n, Fn fn)
{
    const T *e = static_cast<const T *>(src);
    for (int32_t i = 0; i < n; ++i) {
        DUVA_BFROPS_TRY(fn(e[i]));
    }
    return DUVA_SUCCESS;
}

/* Counts that travel as a signed 32-bit run length. */
duva_status_t checked_run(size_t n, int32_t *run)
{
    if (n > static_cast<size_t>(INT32_MAX)) {
        return DUVA_ERR_BAD_PARAM;
    }
    *run = static_cast<int32_t>(n);
    return DUVA_SUCCESS;
}

duva_status_t unsupported_value_type(duva_data_type_t type, duva_status_t rc)
{
    duva_output(0, "PACK-DUVA-VALUE[%s:%d]: UNSUPPORTED TYPE %d", DUVA_OUTPUT_SOURCE_UNIT, __LINE__,
                static_cast<int>(type));
    return rc;
}

/* A value's datum after its type tag when it is not a scalar of a form
 * known here: records and everything else through the table. */
duva_status_t pack_other_payload(Fields &fields, PackCursor &out, const duva_value_t *value)
{
    duva_data_type_t type = value->type;
    if (DUVA_UNDEF == type) {
        return DUVA_SUCCESS;
    }
    duva_pointer_array_t *regtypes = fields.table();
    if (value_holds_pointer(type)) {
        /* A record that is not there has no encoding. */
        if (nullptr == value->data.ptr) {
            return DUVA_ERR_BAD_PARAM;
        }
        return out.call(
            [&](duva_buffer_t *b) { return pack_as(regtypes, b, value->data.ptr, 1, type); });
    }
    if (!value_type_travels_inline(type) || nullptr == lookup(regtypes, type)) {
        return unsupported_value_type(type, DUVA_ERROR);
    }
    duva_status_t rc =
        out.call([&](duva_buffer_t *b) { return pack_as(regtypes, b, &value->data, 1, type); });
    if (DUVA_ERR_UNKNOWN_DATA_TYPE == rc) {
        return unsupported_value_type(type, DUVA_ERROR);
    }
    return rc;
}

/* A value's datum after its type tag: a scalar of a form known here inline,
 * everything else out of line. */
[[gnu::always_inline]] inline duva_status_t pack_payload(Fields &fields, PackCursor &out,
                                                         const duva_value_t *value)
{
    const duva_data_type_t type = value->type;
    if (DUVA_UNDEF != type && FieldForm::kTable != fields.pack_form(type)) {
        return fields.put(out, type, &value->data);
    }
    return pack_other_payload(fields, out, value);
}

/* One scalar field through Fields, out of line: only the records written in
 * bulk (infos) take the inline form, so that the code of every other record
 * stays small and the inline writers stay inline where they count. */
[[gnu::noinline]] duva_status_t put_scalar(Fields &fields, PackCursor &out, duva_data_type_t code,
                                           const void *src)
{
    return fields.put(out, code, src);
}

/* The most bytes an element of a form written inline takes, 0 for the
 * other forms (texts, tagged sizes, the table's entries). */
constexpr size_t most_bytes(FieldForm f)
{
    switch (f) {
    case FieldForm::kBool:
    case FieldForm::kByte:
        return 1;
    case FieldForm::kBe16:
        return 2;
    case FieldForm::kBe32:
        return 4;
    case FieldForm::kBe64:
        return 8;
    case FieldForm::kFlexU16:
    case FieldForm::kFlexS16:
    case FieldForm::kFlexU32:
    case FieldForm::kFlexS32:
    case FieldForm::kFlexU64:
    case FieldForm::kFlexS64:
        return duva::psquash::flex128::max_size(flex_type(f));
    default:
        return 0;
    }
}

/* The most bytes an element of any form most_bytes() sizes takes. */
constexpr size_t kMostInline = duva::psquash::flex128::kMaxBytes;

/* True for the forms most_bytes() sizes, with one test of a bit. */
constexpr bool sized(FieldForm f)
{
    constexpr uint32_t kSized = [] {
        uint32_t bits = 0;
        for (unsigned i = 0; i <= static_cast<unsigned>(FieldForm::kSizeTagged); ++i) {
            bits |= (0 != most_bytes(static_cast<FieldForm>(i))) ? (uint32_t{1} << i) : 0;
        }
        return bits;
    }();
    return 0 != ((kSized >> static_cast<unsigned>(f)) & 1);
}

/* The form the usual table writes a scalar code in under the flex128 codec
 * (the forms a run of reads takes as known, Flex128Forms); kTable for the
 * codes without one. A walk that takes these forms as known is chosen only
 * where the table resolves to them. */
constexpr FieldForm flex128_form(duva_data_type_t code)
{
    const FieldForm f = Flex128Forms::of(code);
    return (FieldForm::kUnresolved == f) ? FieldForm::kTable : f;
}

/* The form of type tags under the flex128 codec. */
constexpr FieldForm kFlexTag = flex_form(DUVA_UINT16);

template <class V> V field_at(const char *rec, size_t off)
{
    return *reinterpret_cast<const V *>(rec + off);
}

/*
 * A field written into room reserved for its whole record, with type tags
 * and text lengths in their flex128 forms: measure() adds the most bytes the
 * field can take to need, or answers false when it cannot tell them before
 * writing (the record is then written field by field); write() writes the
 * field at dst, unchecked, and returns the end.
 */
template <class F> struct Reserved {
    [[gnu::always_inline]] bool measure(Fields &, const char *, size_t &) { return false; }
    [[gnu::always_inline]] char *write(const char *, char *dst) const { return dst; }
};

template <size_t Off, duva_data_type_t Code, wire::Start S>
struct Reserved<wire::Scalar<Off, Code, S>> {
    static constexpr FieldForm kForm = flex128_form(Code);
    [[gnu::always_inline]] bool measure(Fields &, const char *, size_t &need)
    {
        need += most_bytes(kForm);
        return FieldForm::kTable != kForm;
    }
    [[gnu::always_inline]] char *write(const char *rec, char *dst) const
    {
        if constexpr (FieldForm::kTable == kForm) {
            return dst;
        } else {
            return dst + Fields::put_unchecked<kForm>(dst, rec + Off);
        }
    }
};

/* A text's length is found once, when its room is measured. */
template <size_t Off> struct Reserved<wire::Text<Off>> {
    size_t n = 0; // with the terminator; 0 for an absent text
    [[gnu::always_inline]] bool measure(Fields &, const char *rec, size_t &need)
    {
        const char *s = field_at<const char *>(rec, Off);
        n = (nullptr == s) ? 0 : strlen(s) + 1;
        need += Fields::most_text_bytes(n);
        return n <= static_cast<size_t>(INT32_MAX);
    }
    [[gnu::always_inline]] char *write(const char *rec, char *dst) const
    {
        return Fields::put_text_unchecked(dst, field_at<const char *>(rec, Off), n);
    }
};

/* A fixed field takes at most its size: it is read only while written. */
template <size_t Off, size_t Size, bool O> struct Reserved<wire::Fixed<Off, Size, O>> {
    [[gnu::always_inline]] bool measure(Fields &, const char *, size_t &need)
    {
        need += Fields::most_text_bytes(Size);
        return true;
    }
    [[gnu::always_inline]] char *write(const char *rec, char *dst) const
    {
        return Fields::put_field_unchecked<Size>(dst, rec + Off);
    }
};

/* A value's datum of a form written inline; the others (records, sizes
 * behind a tag, the table's entries) make the record go field by field. */
template <size_t Off> struct Reserved<wire::Value<Off>> {
    FieldForm form = FieldForm::kTable;
    size_t n = 0; // a text datum's bytes, as for Text

    static const duva_value_t *value(const char *rec)
    {
        return reinterpret_cast<const duva_value_t *>(rec + Off);
    }
    /* The datum's room is that of the largest scalar form unless it is a
     * text: one test per value rather than a branch per form. */
    [[gnu::always_inline]] bool measure(Fields &fields, const char *rec, size_t &need)
    {
        const duva_value_t *v = value(rec);
        // No datum (DUVA_UNDEF): a form none of the writers writes.
        form = (DUVA_UNDEF == v->type) ? FieldForm::kUnresolved : fields.pack_form(v->type);
        if (FieldForm::kString == form) [[unlikely]] {
            n = (nullptr == v->data.string) ? 0 : strlen(v->data.string) + 1;
            need += most_bytes(kFlexTag) + Fields::most_text_bytes(n);
            return n <= static_cast<size_t>(INT32_MAX);
        }
        need += most_bytes(kFlexTag) + kMostInline;
        return sized(form) || FieldForm::kUnresolved == form;
    }
    [[gnu::always_inline]] char *write(const char *rec, char *dst) const
    {
        const duva_value_t *v = value(rec);
        dst += Fields::put_unchecked<kFlexTag>(dst, &v->type);
        if (FieldForm::kString == form) {
            return Fields::put_text_unchecked(dst, v->data.string, n);
        }
        return dst + Fields::put_unchecked(form, dst, &v->data);
    }
};

template <size_t Off, size_t Size> struct Reserved<wire::Local<Off, Size>> {
    [[gnu::always_inline]] bool measure(Fields &, const char *, size_t &) { return true; }
    [[gnu::always_inline]] char *write(const char *, char *dst) const { return dst; }
};

/* True when the table writes the field's codes in the flex128 forms the
 * reserving walk writes them in (only scalar fields are written so; the
 * others are sized by Reserved or make the record go field by field). */
template <class F> bool takes_flex128(Fields &, F)
{
    return true;
}
template <size_t Off, duva_data_type_t Code, wire::Start S>
bool takes_flex128(Fields &fields, wire::Scalar<Off, Code, S>)
{
    return fields.holds<Flex128Forms>({Code}, false, true);
}
/* True when the table writes the record's tags, text lengths and scalar
 * fields in the flex128 forms the reserving walk writes. */
template <class T, wire::Clear C, class... F>
bool record_takes_flex128(Fields &fields, const wire::Record<T, C, F...> *)
{
    return fields.holds<Flex128Forms>({DUVA_UINT16}, true, true) &&
           (takes_flex128(fields, F{}) && ...);
}

/* Writes a record's fields as its description lists them; Bulk for a record
 * written in bulk, Reserving for a walk that first tries each record into
 * room reserved for it whole (see Reserved). */
template <bool Bulk, bool Reserving = false> class Packer
{
  public:
    Packer(Fields &fields, PackCursor &out) : fields_(fields), out_(out) {}

    /* One element: its counted fields are checked before any of its bytes
     * are written, then each field in wire order. */
    template <class T, wire::Clear C, class... F>
    [[gnu::always_inline]] duva_status_t record(const char *rec, const wire::Record<T, C, F...> *)
    {
        duva_status_t rc = DUVA_SUCCESS;
        (void) ((DUVA_SUCCESS == (rc = check(F{}, rec))) && ...);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if constexpr (Reserving) {
            if (put_reserved<F...>(rec, std::index_sequence_for<F...>{})) {
                return DUVA_SUCCESS;
            }
        }
        (void) ((DUVA_SUCCESS == (rc = put(F{}, rec))) && ...);
        return rc;
    }

  private:
    template <class V> static V at(const char *rec, size_t off) { return field_at<V>(rec, off); }

    /* The record into room for its largest form, when every field can tell
     * its own beforehand and the room can be had; false, with nothing
     * written, otherwise. */
    template <class... F, size_t... I>
    [[gnu::always_inline]] bool put_reserved(const char *rec, std::index_sequence<I...>)
    {
        std::tuple<Reserved<F>...> plan;
        size_t need = Fields::kWordSlack;
        if (!(std::get<I>(plan).measure(fields_, rec, need) && ...)) {
            return false;
        }
        if (out_.free_room() < need && nullptr == out_.room(need)) {
            return false;
        }
        char *dst = out_.pos();
        char *const start = dst;
        ((dst = std::get<I>(plan).write(rec, dst)), ...);
        out_.advance(static_cast<size_t>(dst - start));
        return true;
    }

    template <class F> static duva_status_t check(F, const char *) { return DUVA_SUCCESS; }
    template <size_t Off, size_t CountOff>
    static duva_status_t check(wire::Bytes<Off, CountOff>, const char *rec)
    {
        const bool missing = 0 < at<size_t>(rec, CountOff) && nullptr == at<const void *>(rec, Off);
        return missing ? DUVA_ERR_BAD_PARAM : DUVA_SUCCESS;
    }
    /* An array's count travels as a signed 32-bit run length. */
    template <size_t Off, size_t CountOff, duva_data_type_t E>
    static duva_status_t check(wire::Array<Off, CountOff, E>, const char *rec)
    {
        const size_t n = at<size_t>(rec, CountOff);
        const bool missing = 0 < n && nullptr == at<const void *>(rec, Off);
        return (missing || n > static_cast<size_t>(INT32_MAX)) ? DUVA_ERR_BAD_PARAM : DUVA_SUCCESS;
    }

    template <size_t Off, duva_data_type_t Code, wire::Start S>
    duva_status_t put(wire::Scalar<Off, Code, S>, const char *rec)
    {
        if constexpr (Bulk) {
            return fields_.put(out_, Code, rec + Off);
        } else {
            return put_scalar(fields_, out_, Code, rec + Off);
        }
    }
    template <size_t Off> duva_status_t put(wire::Text<Off>, const char *rec)
    {
        return fields_.put_string(out_, at<const char *>(rec, Off));
    }
    template <size_t Off, size_t Size, bool O>
    duva_status_t put(wire::Fixed<Off, Size, O>, const char *rec)
    {
        return fields_.template put_field<Size>(out_, rec + Off);
    }
    template <size_t Off, duva_data_type_t CountCode>
    duva_status_t put(wire::Argv<Off, CountCode>, const char *rec)
    {
        char **argv = at<char **>(rec, Off);
        int32_t n = duva_argv_count(argv);
        DUVA_BFROPS_TRY(fields_.put(out_, CountCode, &n));
        for (int32_t i = 0; i < n; ++i) {
            DUVA_BFROPS_TRY(fields_.put_string(out_, argv[i]));
        }
        return DUVA_SUCCESS;
    }
    template <size_t Off, size_t CountOff>
    duva_status_t put(wire::Bytes<Off, CountOff>, const char *rec)
    {
        DUVA_BFROPS_TRY(fields_.put(out_, DUVA_SIZE, rec + CountOff));
        return out_.call([&](duva_buffer_t *b) {
            return pack_bytes(fields_.table(), b, at<const void *>(rec, Off),
                              at<size_t>(rec, CountOff));
        });
    }
    template <size_t Off, size_t CountOff, duva_data_type_t E>
    duva_status_t put(wire::Array<Off, CountOff, E>, const char *rec)
    {
        DUVA_BFROPS_TRY(fields_.put(out_, DUVA_SIZE, rec + CountOff));
        const auto n = static_cast<int32_t>(at<size_t>(rec, CountOff));
        if (n <= 0) {
            return DUVA_SUCCESS;
        }
        return out_.call([&](duva_buffer_t *b) {
            return pack_as(fields_.table(), b, at<const void *>(rec, Off), n, E);
        });
    }
    template <size_t Off> duva_status_t put(wire::Value<Off>, const char *rec)
    {
        const auto *value = reinterpret_cast<const duva_value_t *>(rec + Off);
        DUVA_BFROPS_TRY(fields_.put_type(out_, value->type));
        return pack_payload(fields_, out_, value);
    }
    template <size_t Off, size_t Size> duva_status_t put(wire::Local<Off, Size>, const char *)
    {
        return DUVA_SUCCESS;
    }

    Fields &fields_;
    PackCursor &out_;
};

/* n records of R from src with packer P. */
template <class P, class R>
duva_status_t walk(Fields &fields, PackCursor &out, const void *src, int32_t n)
{
    P packer(fields, out);
    out.begin_run((n > 0) ? static_cast<size_t>(n) : 0);
    const char *rec = static_cast<const char *>(src);
    for (int32_t i = 0; i < n; ++i, rec += sizeof(typename R::type)) {
        DUVA_BFROPS_TRY(packer.record(rec, static_cast<const R *>(nullptr)));
        out.record_done();
    }
    return DUVA_SUCCESS;
}

/*
 * n infos from src when the table writes them in the flex128 forms: the
 * reserving walk with one branch on the value's form per info. Each form
 * has its own copy of the writer, so the form is looked at once and the
 * room taken is the most that form's info can need. The position stays in
 * a register between infos and goes back to the cursor only when the room
 * runs out. An info whose room cannot be had, or whose value is not of a
 * form written inline, goes field by field as the other walks write it.
 */
class InfoWriter
{
  public:
    InfoWriter(Fields &fields, PackCursor &out) : fields_(fields), out_(out) {}

    duva_status_t run(const duva_info_t *infos, int32_t n)
    {
        out_.begin_run((n > 0) ? static_cast<size_t>(n) : 0);
        char *pos = out_.pos();
        char *end = pos + out_.free_room();
        for (int32_t i = 0; i < n; ++i) {
            if (!one(infos[i], pos, end)) [[unlikely]] {
                sync(pos);
                DUVA_BFROPS_TRY(by_field(infos[i]));
                pos = out_.pos();
                end = pos + out_.free_room();
            }
            out_.record_done();
        }
        sync(pos);
        return DUVA_SUCCESS;
    }

  private:
    using Key = decltype(duva_info_t::key);
    static constexpr FieldForm kFlagsForm = flex128_form(DUVA_INFO_DIRECTIVES);
    /* The most bytes an info takes before its value's datum, with the
     * slack of the writers (put_key stores a chunk of zeros past a key). */
    static constexpr size_t kHead = 16 + Fields::kWordSlack + Fields::most_text_bytes(sizeof(Key)) +
                                    most_bytes(kFlagsForm) + most_bytes(kFlexTag);

    /* What kinds_ holds for a type: 0 until its form is looked up, then
     * 1 + the form its datum takes (kUnresolved for DUVA_UNDEF, which has
     * none). */
    static constexpr uint8_t kind(FieldForm f)
    {
        return static_cast<uint8_t>(1 + static_cast<unsigned>(f));
    }

    void sync(char *pos) { out_.advance(static_cast<size_t>(pos - out_.pos())); }

    [[gnu::noinline]] uint8_t resolve(duva_data_type_t type)
    {
        const FieldForm form =
            (DUVA_UNDEF == type) ? FieldForm::kUnresolved : fields_.pack_form(type);
        kinds_[type] = kind(form);
        return kinds_[type];
    }

    /* One info at pos; false, with nothing written, when it must go field
     * by field. */
    [[gnu::always_inline]] bool one(const duva_info_t &info, char *&pos, char *&end)
    {
        const duva_data_type_t type = info.value.type;
        if (type > DUVA_DATA_TYPE_MAX) {
            return false;
        }
        uint8_t k = kinds_[type];
        if (0 == k) [[unlikely]] {
            k = resolve(type);
        }
        switch (k) {
        case kind(FieldForm::kUnresolved):
            return put<FieldForm::kUnresolved>(info, pos, end);
        case kind(FieldForm::kString):
            return put<FieldForm::kString>(info, pos, end);
        case kind(FieldForm::kBool):
            return put<FieldForm::kBool>(info, pos, end);
        case kind(FieldForm::kByte):
            return put<FieldForm::kByte>(info, pos, end);
        case kind(FieldForm::kBe16):
            return put<FieldForm::kBe16>(info, pos, end);
        case kind(FieldForm::kBe32):
            return put<FieldForm::kBe32>(info, pos, end);
        case kind(FieldForm::kBe64):
            return put<FieldForm::kBe64>(info, pos, end);
        case kind(FieldForm::kFlexU16):
            return put<FieldForm::kFlexU16>(info, pos, end);
        case kind(FieldForm::kFlexS16):
            return put<FieldForm::kFlexS16>(info, pos, end);
        case kind(FieldForm::kFlexU32):
            return put<FieldForm::kFlexU32>(info, pos, end);
        case kind(FieldForm::kFlexS32):
            return put<FieldForm::kFlexS32>(info, pos, end);
        case kind(FieldForm::kFlexU64):
            return put<FieldForm::kFlexU64>(info, pos, end);
        case kind(FieldForm::kFlexS64):
            return put<FieldForm::kFlexS64>(info, pos, end);
        default:
            return false;
        }
    }

    /* One info whose value's datum takes form F (kUnresolved: none). */
    template <FieldForm F>
    [[gnu::always_inline]] bool put(const duva_info_t &info, char *&pos, char *&end)
    {
        size_t n = 0; // a text datum's bytes, with the terminator
        size_t need = kHead;
        if constexpr (FieldForm::kString == F) {
            const char *s = info.value.data.string;
            n = (nullptr == s) ? 0 : strlen(s) + 1;
            if (n > static_cast<size_t>(INT32_MAX)) {
                return false;
            }
            need += Fields::most_text_bytes(n);
        } else {
            need += most_bytes(F);
        }
        if (static_cast<size_t>(end - pos) < need) [[unlikely]] {
            sync(pos);
            char *room = out_.room(need);
            pos = out_.pos();
            end = pos + out_.free_room();
            if (nullptr == room) {
                return false;
            }
        }
        char *dst = put_key(pos, info.key);
        dst += Fields::put_unchecked<kFlagsForm>(dst, &info.flags);
        dst += Fields::put_unchecked<kFlexTag>(dst, &info.value.type);
        if constexpr (FieldForm::kString == F) {
            dst = Fields::put_text_unchecked(dst, info.value.data.string, n);
        } else if constexpr (FieldForm::kUnresolved != F) {
            dst += Fields::put_unchecked<F>(dst, &info.value.data);
        }
        pos = dst;
        return true;
    }

    /* The key as Fields::put_field_unchecked writes it; a key of fewer than
     * 32 bytes is read and stored in two chunks, a chunk of zeros then
     * stored over what followed its terminator (up to 16 bytes past the
     * text). Returns the end. */
    [[gnu::always_inline]] static char *put_key(char *dst, const char *key)
    {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
        const auto zeros =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) |
            (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << 16);
        if (0 != zeros) [[likely]] {
            // The text's bytes with its terminator: at most 32, so the
            // length takes one byte.
            const auto len = static_cast<int32_t>(__builtin_ctz(zeros) + 1);
            const size_t p = duva::psquash::flex128::encode_word(
                flex_type(FieldForm::kFlexS32), &len, reinterpret_cast<uint8_t *>(dst));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + p), a);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + p + 16), b);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + p + len - 1), zero);
            return dst + p + len;
        }
#endif
        return Fields::put_field_unchecked<sizeof(Key)>(dst, key);
    }

    [[gnu::noinline]] duva_status_t by_field(const duva_info_t &info)
    {
        Packer<true> packer(fields_, out_);
        return packer.record(reinterpret_cast<const char *>(&info),
                             static_cast<const wire::Of<DUVA_INFO> *>(nullptr));
    }

    Fields &fields_;
    PackCursor &out_;
    uint8_t kinds_[DUVA_DATA_TYPE_MAX + 1] = {};
};

/* The per-type entry of a described record: n records from src. Records
 * written in bulk take the reserving walk when the table writes them in the
 * flex128 forms. */
template <duva_data_type_t Code>
duva_status_t pack_records(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src,
                           int32_t n)
{
    using R = wire::Of<Code>;
    constexpr bool kBulk = wire::Clear::kFields == R::clear;
    Fields fields(regtypes);
    PackCursor out(buffer);
    if constexpr (kBulk) {
        if (record_takes_flex128(fields, static_cast<const R *>(nullptr))) {
            if constexpr (DUVA_INFO == Code) {
                return InfoWriter(fields, out).run(static_cast<const duva_info_t *>(src), n);
            }
            return walk<Packer<true, true>, R>(fields, out, src, n);
        }
    }
    return walk<Packer<kBulk>, R>(fields, out, src, n);
}

} // namespace

extern "C" {

duva_status_t duva_bfrops_base_pack(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    const void *src, int32_t num_vals,
                                    duva_data_type_t type) noexcept
{
    if (nullptr == buffer || nullptr == src || num_vals < 0) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
        DUVA_BFROPS_TRY(duva_bfrop_store_data_type(regtypes, buffer, DUVA_INT32));
    }
    duva_status_t rc = pack_as(regtypes, buffer, &num_vals, 1, DUVA_INT32);
    if (DUVA_SUCCESS == rc) {
        rc = duva_bfrops_base_pack_buffer(regtypes, buffer, src, num_vals, type);
    }
    /* The one report of a failed write: the per-type writers only pass
     * their status up. */
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
    }
    return rc;
}

duva_status_t duva_bfrops_base_pack_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t type) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_buffer( %p, %p, %lu, %d )\n",
                      static_cast<void *>(buffer), src, static_cast<unsigned long>(num_vals),
                      static_cast<int>(type));
    if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
        DUVA_BFROPS_TRY(duva_bfrop_store_data_type(regtypes, buffer, type));
    }
    return pack_as(regtypes, buffer, src, num_vals, type);
}

/* ---- Fixed width ---- */

duva_status_t duva_bfrops_base_pack_bool(duva_pointer_array_t *, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_bool * %d\n", num_vals);
    return pack_fixed<uint8_t>(buffer, src, num_vals,
                               [](uint8_t b) -> uint8_t { return (0 != b) ? 1 : 0; });
}

duva_status_t duva_bfrops_base_pack_byte(duva_pointer_array_t *, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_byte * %d\n", num_vals);
    return pack_fixed<uint8_t>(buffer, src, num_vals);
}

duva_status_t duva_bfrops_base_pack_int16(duva_pointer_array_t *, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_int16 * %d\n", num_vals);
    return pack_fixed<uint16_t>(buffer, src, num_vals, [](uint16_t v) { return htobe16(v); });
}

duva_status_t duva_bfrops_base_pack_int32(duva_pointer_array_t *, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_int32 * %d\n", num_vals);
    return pack_fixed<uint32_t>(buffer, src, num_vals, [](uint32_t v) { return htobe32(v); });
}

duva_status_t duva_bfrops_base_pack_int64(duva_pointer_array_t *, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_int64 * %d\n", num_vals);
    return pack_fixed<uint64_t>(buffer, src, num_vals, [](uint64_t v) { return htobe64(v); });
}

/* ---- Integers that state their width ---- */

duva_status_t duva_bfrops_base_pack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, int32_t num_vals,
                                        duva_data_type_t) noexcept
{
    return pack_width_tagged(regtypes, buffer, src, num_vals, DUVA_INT32);
}

duva_status_t duva_bfrops_base_pack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    return pack_width_tagged(regtypes, buffer, src, num_vals, DUVA_UINT64);
}

duva_status_t duva_bfrops_base_pack_pid(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, int32_t num_vals,
                                        duva_data_type_t) noexcept
{
    return pack_width_tagged(regtypes, buffer, src, num_vals, DUVA_UINT32);
}

/* ---- Scalars that delegate to another code ---- */

// clang-format off
duva_status_t duva_bfrops_base_pack_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_BYTE); }
duva_status_t duva_bfrops_base_pack_datatype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_pack_scope(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_range(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_cmd(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_pstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_alloc_directive(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_jobstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_linkstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_info_directives(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT32); }
duva_status_t duva_bfrops_base_pack_rank(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT32); }
duva_status_t duva_bfrops_base_pack_iof_channel(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_pack_locality(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_pack_stor_access_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_pack_devtype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_pack_stor_medium(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_pack_stor_access(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_pack_stor_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT64); }
// clang-format on

duva_status_t duva_bfrops_base_pack_status(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t) noexcept
{
    return each_of<duva_status_t>(src, num_vals, [&](const duva_status_t &s) {
        return pack_as(regtypes, buffer, &s, 1, DUVA_INT32);
    });
}

duva_status_t duva_bfrops_base_pack_time(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t) noexcept
{
    return each_of<time_t>(src, num_vals, [&](const time_t &t) {
        auto v = static_cast<uint64_t>(t);
        return pack_as(regtypes, buffer, &v, 1, DUVA_UINT64);
    });
}

duva_status_t duva_bfrops_base_pack_timeval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            const void *src, int32_t num_vals,
                                            duva_data_type_t) noexcept
{
    return each_of<struct timeval>(src, num_vals, [&](const struct timeval &tv) {
        int64_t v[2] = {static_cast<int64_t>(tv.tv_sec), static_cast<int64_t>(tv.tv_usec)};
        return pack_as(regtypes, buffer, v, 2, DUVA_INT64);
    });
}

/* A reference never travels: one marker byte stands for the whole run. */
duva_status_t duva_bfrops_base_pack_ptr(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *, int32_t, duva_data_type_t) noexcept
{
    uint8_t foo = 1;
    return pack_as(regtypes, buffer, &foo, 1, DUVA_UINT8);
}

/* ---- Texts and numbers as text ---- */

duva_status_t duva_bfrops_base_pack_string(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t) noexcept
{
    return each_of<const char *>(src, num_vals, [&](const char *s) -> duva_status_t {
        int32_t len = 0;
        if (nullptr != s) {
            DUVA_BFROPS_TRY(checked_run(strlen(s) + 1, &len));
        }
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &len, 1, DUVA_INT32));
        return (0 < len) ? pack_as(regtypes, buffer, s, len, DUVA_BYTE) : DUVA_SUCCESS;
    });
}

/* A run of floating-point numbers of type T, each as its text. */
extern "C++" {
template <class T>
static duva_status_t pack_number_texts(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals) noexcept
{
    return each_of<T>(src, num_vals, [&](const T &v) -> duva_status_t {
        char *text = nullptr;
        if (0 > asprintf(&text, "%f", static_cast<double>(v))) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        duva_status_t rc = pack_string(regtypes, buffer, text);
        free(text);
        return rc;
    });
}
} // extern "C++"

duva_status_t duva_bfrops_base_pack_float(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    return pack_number_texts<float>(regtypes, buffer, src, num_vals);
}

duva_status_t duva_bfrops_base_pack_double(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t) noexcept
{
    return pack_number_texts<double>(regtypes, buffer, src, num_vals);
}

/* ---- Values ---- */

duva_status_t duva_bfrops_base_pack_value_payload(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer,
                                                  const duva_value_t *value) noexcept
{
    Fields fields(regtypes);
    PackCursor out(buffer);
    return pack_payload(fields, out, value);
}

// clang-format off
duva_status_t duva_bfrops_base_pack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_records<DUVA_VALUE>(regtypes, buffer, src, num_vals); }
// clang-format on

duva_status_t duva_bfrops_base_pack_kval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t) noexcept
{
    return each_of<duva_kval_t>(src, num_vals, [&](const duva_kval_t &kv) -> duva_status_t {
        if (nullptr == kv.value) {
            return DUVA_ERR_BAD_PARAM;
        }
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, kv.key));
        return pack_as(regtypes, buffer, kv.value, 1, DUVA_VALUE);
    });
}

/* ---- Described records ---- */

#define DUVA_PACK_RECORD(name, code)                                                               \
    duva_status_t duva_bfrops_base_pack_##name(duva_pointer_array_t *regtypes,                     \
                                               duva_buffer_t *buffer, const void *src,             \
                                               int32_t num_vals, duva_data_type_t) noexcept        \
    {                                                                                              \
        return pack_records<code>(regtypes, buffer, src, num_vals);                                \
    }
DUVA_BFROPS_WIRE_RECORDS(DUVA_PACK_RECORD)
#undef DUVA_PACK_RECORD

// clang-format off
duva_status_t duva_bfrops_base_pack_proc_nspace(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_records<DUVA_PROC_NSPACE>(regtypes, buffer, src, num_vals); }
duva_status_t duva_bfrops_base_pack_bo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_records<DUVA_BYTE_OBJECT>(regtypes, buffer, src, num_vals); }
// clang-format on

/* ---- Byte areas ---- */

static duva_status_t pack_sized_bytes(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *bytes, size_t size) noexcept
{
    if (0 < size && nullptr == bytes) {
        return DUVA_ERR_BAD_PARAM;
    }
    DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &size, 1, DUVA_SIZE));
    return pack_bytes(regtypes, buffer, bytes, size);
}

duva_status_t duva_bfrops_base_pack_buf(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, int32_t num_vals,
                                        duva_data_type_t) noexcept
{
    return each_of<duva_buffer_t>(src, num_vals, [&](const duva_buffer_t &b) -> duva_status_t {
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &b.type, 1, DUVA_BYTE));
        return pack_sized_bytes(regtypes, buffer, b.base_ptr, b.bytes_used);
    });
}

duva_status_t duva_bfrops_base_pack_data_buffer(duva_pointer_array_t *regtypes,
                                                duva_buffer_t *buffer, const void *src,
                                                int32_t num_vals, duva_data_type_t) noexcept
{
    return each_of<duva_data_buffer_t>(src, num_vals, [&](const duva_data_buffer_t &b) {
        return pack_sized_bytes(regtypes, buffer, b.base_ptr, b.bytes_used);
    });
}

/* ---- Arrays and queries ---- */

duva_status_t duva_bfrops_base_pack_darray(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t) noexcept
{
    return each_of<duva_data_array_t>(
        src, num_vals, [&](const duva_data_array_t &da) -> duva_status_t {
            DUVA_BFROPS_TRY(duva_bfrop_store_data_type(regtypes, buffer, da.type));
            DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &da.size, 1, DUVA_SIZE));
            if (0 == da.size || DUVA_UNDEF == da.type) {
                return DUVA_SUCCESS;
            }
            if (nullptr == lookup(regtypes, da.type)) {
                return unsupported_value_type(da.type, DUVA_ERR_UNKNOWN_DATA_TYPE);
            }
            int32_t n;
            DUVA_BFROPS_TRY(checked_run(da.size, &n));
            if (nullptr == da.array) {
                return DUVA_ERR_BAD_PARAM;
            }
            duva_status_t rc = pack_as(regtypes, buffer, da.array, n, da.type);
            return (DUVA_ERR_UNKNOWN_DATA_TYPE == rc) ? unsupported_value_type(da.type, rc) : rc;
        });
}

/* Regular expressions are written by the regular-expression service in the
 * form of the module that recognises each text. */
duva_status_t duva_bfrops_base_pack_regex(duva_pointer_array_t *, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    return each_of<const char *>(src, num_vals,
                                 [&](const char *text) { return duva_preg.pack(buffer, text); });
}

/* Processor sets and topologies are written by the module that registered
 * their rows (the topology module), one element at a time, through the same
 * type table. */

duva_status_t duva_bfrops_base_pack_cpuset(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t) noexcept
{
    const duva_bfrops_record_hooks_t *hooks = duva_bfrops_base_record_hooks(DUVA_PROC_CPUSET);
    if (nullptr == hooks) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return each_of<duva_cpuset_t>(
        src, num_vals, [&](const duva_cpuset_t &c) { return hooks->pack(buffer, &c, regtypes); });
}

duva_status_t duva_bfrops_base_pack_topology(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             const void *src, int32_t num_vals,
                                             duva_data_type_t) noexcept
{
    const duva_bfrops_record_hooks_t *hooks = duva_bfrops_base_record_hooks(DUVA_TOPO);
    if (nullptr == hooks) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    return each_of<duva_topology_t>(
        src, num_vals, [&](const duva_topology_t &t) { return hooks->pack(buffer, &t, regtypes); });
}

} // extern "C"
