/*
 * Unpacking: the base unpack entry and the per-type unpackers.
 *
 * Everything read here came from a peer and is untrusted: every read stays
 * inside the bytes between the unpack and the pack position, every count is
 * checked against the bytes left before anything is allocated for it, texts
 * must carry their terminating NUL, and nesting is bounded. An unpacker that
 * fails leaves the elements it was asked to fill owning nothing, so that a
 * caller whose count came back 0 has nothing to release.
 */
#include <endian.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_fields.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_records.h"
#include "mca/bfrops/base/bfrops_base_type_table.h"
#include "mca/preg/compress/preg_compress_form.h"
#include "mca/bfrops/bfrops_record_hooks.h"
#include "mca/preg/preg.h"
#include "util/argv.h"

using namespace duva::bfrops;

namespace
{

/* Reads n elements of T, each through conv (inlined: no call per element);
 * without a conversion the run moves with one memcpy. */
template <class T, class Conv = std::nullptr_t>
duva_status_t unpack_fixed(duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                           Conv conv = nullptr)
{
    int32_t n = *num_vals;
    if (n < 0) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    size_t bytes = static_cast<size_t>(n) * sizeof(T);
    if (duva_bfrop_buffer_too_small(buffer, bytes)) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    if constexpr (std::is_same_v<Conv, std::nullptr_t>) {
        if (0 < bytes) {
            memcpy(dest, buffer->unpack_ptr, bytes);
        }
    } else {
        char *out = static_cast<char *>(dest);
        for (size_t off = 0; off < bytes; off += sizeof(T)) {
            T v;
            memcpy(&v, buffer->unpack_ptr + off, sizeof(T));
            v = conv(v);
            memcpy(out + off, &v, sizeof(T));
        }
    }
    buffer->unpack_ptr += bytes;
    return DUVA_SUCCESS;
}

/*
 * Unpacks a run whose sender stated the width it used: a type tag, then the
 * values in that width, converted to the local width (4 or 8 bytes; wider
 * values are cut to their low-order bits).
 */
duva_status_t unpack_width_tagged(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                                  int32_t n, duva_data_type_t local, size_t local_width)
{
    duva_data_type_t t = DUVA_UNDEF;
    duva_status_t rc = duva_bfrop_get_data_type(regtypes, buffer, &t);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (t == local) {
        return unpack_as(regtypes, buffer, dest, n, t);
    }
    const size_t width = fixed_int_width(t);
    if (0 == width) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (n <= 0) {
        return (0 == n) ? DUVA_SUCCESS : DUVA_ERR_UNPACK_FAILURE;
    }
    if (duva_bfrop_buffer_too_small(buffer, static_cast<size_t>(n) * width)) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    void *tmp = calloc_array(static_cast<size_t>(n), width);
    if (nullptr == tmp) {
        return DUVA_ERR_NOMEM;
    }
    rc = unpack_as(regtypes, buffer, tmp, n, t);
    if (DUVA_ERR_UNKNOWN_DATA_TYPE != rc) {
        convert_int_run(tmp, t, dest, local_width, static_cast<size_t>(n));
    }
    free(tmp);
    return rc;
}

/* Reads one text; *out is NULL for an absent text. */
duva_status_t read_string(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, char **out)
{
    *out = nullptr;
    return unpack_as(regtypes, buffer, out, 1, DUVA_STRING);
}

/* Reads a DUVA_SIZE count of elements and checks it against the bytes left. */
duva_status_t read_count(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t *count)
{
    *count = 0;
    DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, count, 1, DUVA_SIZE));
    duva_status_t rc = check_wire_count(buffer, static_cast<uint64_t>(*count));
    if (DUVA_SUCCESS != rc || *count > static_cast<size_t>(INT32_MAX)) {
        *count = 0;
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return DUVA_SUCCESS;
}

/* Reads a byte area of a size already read and checked. */
duva_status_t read_area(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t n,
                        char **area)
{
    *area = nullptr;
    if (0 == n) {
        return DUVA_SUCCESS;
    }
    char *p = static_cast<char *>(duva_malloc(n));
    if (nullptr == p) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = unpack_bytes(regtypes, buffer, p, n);
    if (DUVA_SUCCESS != rc) {
        free(p);
        return rc;
    }
    *area = p;
    return DUVA_SUCCESS;
}

/* Reads a sized byte area into a buffer record (a buffer or a data
 * buffer), which then holds it whole and unread. */
template <class B>
duva_status_t read_buffer_area(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, B *b)
{
    size_t n = 0;
    DUVA_BFROPS_TRY(read_count(regtypes, buffer, &n));
    char *area = nullptr;
    DUVA_BFROPS_TRY(read_area(regtypes, buffer, n, &area));
    if (nullptr != area) {
        const duva_data_buffer_t whole = {area, area + n, area, n, n};
        set_area(*b, whole);
    }
    return DUVA_SUCCESS;
}

/* A run that the records of the older wire versions hold by pointer and
 * size: the size in the base size form and the elements through the base
 * routine `read`, neither through the module's table. On success *out owns
 * the run; on failure nothing is left. */
template <class Elem>
duva_status_t read_old_run(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                           duva_bfrop_unpack_fn_t read, duva_data_type_t type, Elem **out,
                           size_t *size)
{
    int32_t one = 1;
    size_t n = 0;
    DUVA_BFROPS_TRY(duva_bfrops_base_unpack_size(regtypes, buffer, &n, &one, DUVA_SIZE));
    if (DUVA_SUCCESS != check_wire_count(buffer, static_cast<uint64_t>(n))) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    if (0 == n) {
        return DUVA_SUCCESS;
    }
    auto *run = static_cast<Elem *>(calloc_array(n, sizeof(Elem)));
    if (nullptr == run) {
        return DUVA_ERR_NOMEM;
    }
    /* The size was checked against the bytes left, so it fits a run. */
    auto count = static_cast<int32_t>(n);
    duva_status_t rc = read(regtypes, buffer, run, &count, type);
    if (DUVA_SUCCESS != rc) {
        free(run);
        return rc;
    }
    *out = run;
    *size = n;
    return DUVA_SUCCESS;
}

/* Element types whose in-memory storage a data array may be unpacked into. */
bool darray_storable(duva_data_type_t t)
{
    if ((1 <= t && t <= 25) || 27 == t || (30 <= t && t <= 33) || (35 <= t && t <= 38) ||
        (40 <= t && t <= 43) || (45 <= t && t <= 48) || (51 <= t && t <= 55) ||
        (60 <= t && t <= 64)) {
        return true;
    }
    return false;
}

duva_status_t unsupported_payload(duva_data_type_t type)
{
    duva_output(0, "UNPACK-DUVA-VALUE: UNSUPPORTED TYPE %d", static_cast<int>(type));
    return DUVA_ERR_UNKNOWN_DATA_TYPE;
}

/* Floating-point numbers travel as texts; each is parsed with parse into
 * the T at its place (a missing text leaves the place as it is). */
template <class T>
duva_status_t read_number_texts(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                                int32_t n, T (*parse)(const char *, char **))
{
    T *out = static_cast<T *>(dest);
    for (int32_t i = 0; i < n; ++i) {
        char *text = nullptr;
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &text));
        if (nullptr != text) {
            out[i] = parse(text, nullptr);
            free(text);
        }
    }
    return DUVA_SUCCESS;
}

/* A value's datum after its type tag when it is not a scalar of a form
 * known here: records and everything else through the table. */
duva_status_t unpack_other_payload(Fields &fields, UnpackCursor &in, duva_value_t *value)
{
    duva_data_type_t type = value->type;
    if (DUVA_UNDEF == type) {
        return DUVA_SUCCESS;
    }
    NestingGuard guard;
    if (guard.too_deep()) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    duva_pointer_array_t *regtypes = fields.table();
    if (value_holds_pointer(type)) {
        if (nullptr == lookup(regtypes, type)) {
            return DUVA_ERR_UNKNOWN_DATA_TYPE;
        }
        void *rec = new_record(type);
        if (nullptr == rec) {
            return DUVA_ERR_NOMEM;
        }
        duva_status_t rc =
            in.call([&](duva_buffer_t *b) { return unpack_as(regtypes, b, rec, 1, type); });
        if (DUVA_SUCCESS != rc) {
            free(rec);
            return rc;
        }
        value->data.ptr = rec;
        return DUVA_SUCCESS;
    }
    /* Only what fits the value's union may land there: a record that values
     * never hold would overrun it. */
    if (!value_type_travels_inline(type) || nullptr == lookup(regtypes, type)) {
        return unsupported_payload(type);
    }
    duva_status_t rc =
        in.call([&](duva_buffer_t *b) { return unpack_as(regtypes, b, &value->data, 1, type); });
    if (DUVA_ERR_UNKNOWN_DATA_TYPE == rc) {
        return unsupported_payload(type);
    }
    if (DUVA_SUCCESS == rc && DUVA_REGEX == type && nullptr != value->data.bo.bytes) {
        /* The value holds the text as a byte object, whose size the copy of
         * a value needs: a compressed form holds NUL bytes. */
        char *text = value->data.bo.bytes;
        rc = regex_bytes(&value->data.bo, text);
        free(text);
    }
    return rc;
}

/* A value's datum after its type tag: a scalar of a form known here (which
 * holds nothing that nests) inline, everything else out of line. Known is
 * the walk's compile-time forms (see Unpacker), of which a text's length
 * matters here. */
template <class Known = TableForms>
[[gnu::always_inline]] inline duva_status_t unpack_payload(Fields &fields, UnpackCursor &in,
                                                           duva_value_t *value)
{
    const duva_data_type_t type = value->type;
    memset(&value->data, 0, sizeof(value->data));
    const FieldForm form = fields.unpack_form(type);
    if (FieldForm::kString == form) {
        return fields.get_string<Known::text>(in, &value->data.string);
    }
    if (DUVA_UNDEF != type && FieldForm::kTable != form) {
        return fields.get(in, type, form, &value->data);
    }
    return unpack_other_payload(fields, in, value);
}

/* Reads a record's fields as its description lists them, taking the forms
 * Known knows as the forms of their codes (see TableForms): the walk with
 * known forms is taken only where holds() says they are the table's. On
 * failure the caller releases the element, so each field is left
 * releasable. */
template <class Known> class Unpacker
{
  public:
    Unpacker(Fields &fields, UnpackCursor &in) : fields_(fields), in_(in) {}

    /* Whether Known's forms are the table's for every code the record's
     * fields read. */
    template <class T, wire::Clear C, class... F>
    static bool holds(Fields &fields, const wire::Record<T, C, F...> *)
    {
        return (holds(fields, F{}) && ...);
    }

    template <class T, wire::Clear C, class... F>
    [[gnu::always_inline]] duva_status_t record(char *rec, const wire::Record<T, C, F...> *)
    {
        if constexpr (wire::Clear::kWhole == C) {
            clear_whole<T, F...>(rec);
        }
        (start<C>(F{}, rec), ...);
        duva_status_t rc = DUVA_SUCCESS;
        (void) ((DUVA_SUCCESS == (rc = get(F{}, rec))) && ...);
        return rc;
    }

  private:
    template <class V> static V &at(char *rec, size_t off)
    {
        return *reinterpret_cast<V *>(rec + off);
    }

    /* ---- The codes a field reads ---- */

    template <size_t Off, duva_data_type_t Code, wire::Start S>
    static bool holds(Fields &fields, wire::Scalar<Off, Code, S>)
    {
        return fields.holds<Known>({Code}, false);
    }
    template <size_t Off> static bool holds(Fields &fields, wire::Text<Off>)
    {
        return fields.holds<Known>({}, true);
    }
    template <size_t Off, size_t Size, bool O>
    static bool holds(Fields &fields, wire::Fixed<Off, Size, O>)
    {
        return fields.holds<Known>({}, true);
    }
    template <size_t Off, duva_data_type_t CountCode>
    static bool holds(Fields &fields, wire::Argv<Off, CountCode>)
    {
        return fields.holds<Known>({CountCode}, true);
    }
    template <size_t Off, size_t CountOff>
    static bool holds(Fields &fields, wire::Bytes<Off, CountOff>)
    {
        return fields.holds<Known>({DUVA_SIZE}, false);
    }
    template <size_t Off, size_t CountOff, duva_data_type_t E>
    static bool holds(Fields &fields, wire::Array<Off, CountOff, E>)
    {
        return fields.holds<Known>({DUVA_SIZE}, false);
    }
    /* A value's type tag, and the length of a text it may hold. */
    template <size_t Off> static bool holds(Fields &fields, wire::Value<Off>)
    {
        return fields.holds<Known>({DUVA_UINT16}, true);
    }
    template <size_t Off, size_t Size> static bool holds(Fields &, wire::Local<Off, Size>)
    {
        return true;
    }

    /* ---- Before reading: what a field holds until it is read ---- */

    /* Bytes a clear of the whole record leaves as they were. */
    template <class F> static constexpr size_t kept_bytes(F) { return 0; }
    template <size_t Off, size_t Size> static constexpr size_t kept_bytes(wire::Local<Off, Size>)
    {
        return Size;
    }
    template <class F> static void restore(F, char *, const char *) {}
    template <size_t Off, size_t Size>
    static void restore(wire::Local<Off, Size>, char *rec, const char *saved)
    {
        memcpy(rec + Off, saved + Off, Size);
    }
    template <class T, class... F> static void clear_whole(char *rec)
    {
        if constexpr (0 < (kept_bytes(F{}) + ... + 0)) {
            char saved[sizeof(T)];
            memcpy(saved, rec, sizeof(T));
            memset(rec, 0, sizeof(T));
            (restore(F{}, rec, saved), ...);
        } else {
            memset(rec, 0, sizeof(T));
        }
    }

    /* A field of a record cleared field by field starts empty; a scalar may
     * start at its largest value or keep what it held. */
    template <wire::Clear C, size_t Off, duva_data_type_t Code, wire::Start S>
    static void start(wire::Scalar<Off, Code, S>, char *rec)
    {
        constexpr size_t width = type_row(Code).width;
        if constexpr (wire::Start::kMax == S) {
            memset(rec + Off, 0xff, width);
        } else if constexpr (wire::Start::kZero == S && wire::Clear::kFields == C) {
            memset(rec + Off, 0, width);
        }
    }
    template <wire::Clear C, size_t Off, size_t Size, bool O>
    static void start(wire::Fixed<Off, Size, O>, char *rec)
    {
        rec[Off] = '\0';
    }
    /* A value holds nothing until its type is read; the read of its datum
     * clears the datum. */
    template <wire::Clear C, size_t Off> static void start(wire::Value<Off>, char *rec)
    {
        if constexpr (wire::Clear::kFields == C) {
            reinterpret_cast<duva_value_t *>(rec + Off)->type = DUVA_UNDEF;
        }
    }
    /* Owned pointers and their counts start empty. */
    template <wire::Clear C, size_t Off> static void start(wire::Text<Off>, char *rec)
    {
        if constexpr (wire::Clear::kFields == C) {
            at<char *>(rec, Off) = nullptr;
        }
    }
    template <wire::Clear C, size_t Off, duva_data_type_t CountCode>
    static void start(wire::Argv<Off, CountCode>, char *rec)
    {
        if constexpr (wire::Clear::kFields == C) {
            at<char **>(rec, Off) = nullptr;
        }
    }
    template <wire::Clear C, size_t Off, size_t CountOff>
    static void start(wire::Bytes<Off, CountOff>, char *rec)
    {
        empty<C>(rec, Off, CountOff);
    }
    template <wire::Clear C, size_t Off, size_t CountOff, duva_data_type_t E>
    static void start(wire::Array<Off, CountOff, E>, char *rec)
    {
        empty<C>(rec, Off, CountOff);
    }
    template <wire::Clear C, size_t Off, size_t Size>
    static void start(wire::Local<Off, Size>, char *)
    {
    }
    template <wire::Clear C> static void empty(char *rec, size_t off, size_t count_off)
    {
        if constexpr (wire::Clear::kFields == C) {
            at<void *>(rec, off) = nullptr;
            at<size_t>(rec, count_off) = 0;
        }
    }

    /* ---- Reading ---- */

    template <size_t Off, duva_data_type_t Code, wire::Start S>
    duva_status_t get(wire::Scalar<Off, Code, S>, char *rec)
    {
        return fields_.get_as<Known::of(Code)>(in_, Code, rec + Off);
    }
    template <size_t Off> duva_status_t get(wire::Text<Off>, char *rec)
    {
        return fields_.get_string<Known::text>(in_, &at<char *>(rec, Off));
    }
    template <size_t Off, size_t Size, bool Optional>
    duva_status_t get(wire::Fixed<Off, Size, Optional>, char *rec)
    {
        if constexpr (!Optional) {
            return fields_.get_field<Known::text>(in_, rec + Off, Size);
        } else {
            char *text = nullptr;
            DUVA_BFROPS_TRY(fields_.get_string<Known::text>(in_, &text));
            copy_field(rec + Off, Size, text);
            free(text);
            return DUVA_SUCCESS;
        }
    }
    template <size_t Off, duva_data_type_t CountCode>
    duva_status_t get(wire::Argv<Off, CountCode>, char *rec)
    {
        int32_t n = 0;
        DUVA_BFROPS_TRY(fields_.get_as<Known::of(CountCode)>(in_, CountCode, &n));
        DUVA_BFROPS_TRY(in_.check_count(static_cast<int64_t>(n)));
        return read_texts(n, &at<char **>(rec, Off));
    }
    template <size_t Off, size_t CountOff> duva_status_t get(wire::Bytes<Off, CountOff>, char *rec)
    {
        size_t n = 0;
        DUVA_BFROPS_TRY(read_count(&n));
        DUVA_BFROPS_TRY(in_.call([&](duva_buffer_t *b) {
            return read_area(fields_.table(), b, n, &at<char *>(rec, Off));
        }));
        at<size_t>(rec, CountOff) = n;
        return DUVA_SUCCESS;
    }
    template <size_t Off, size_t CountOff, duva_data_type_t E>
    duva_status_t get(wire::Array<Off, CountOff, E>, char *rec)
    {
        size_t n = 0;
        DUVA_BFROPS_TRY(read_count(&n));
        if (0 == n) {
            return DUVA_SUCCESS;
        }
        void *array = calloc_array(n, type_row(E).width);
        if (nullptr == array) {
            return DUVA_ERR_NOMEM;
        }
        if constexpr (DUVA_INFO == E) {
            static_cast<duva_info_t *>(array)[n - 1].flags |= DUVA_INFO_ARRAY_END;
        }
        duva_status_t rc = in_.call([&](duva_buffer_t *b) {
            return unpack_as(fields_.table(), b, array, static_cast<int32_t>(n), E);
        });
        if (DUVA_SUCCESS != rc) {
            free(array);
            return rc;
        }
        at<void *>(rec, Off) = array;
        at<size_t>(rec, CountOff) = n;
        return DUVA_SUCCESS;
    }
    template <size_t Off> duva_status_t get(wire::Value<Off>, char *rec)
    {
        auto *value = reinterpret_cast<duva_value_t *>(rec + Off);
        duva_data_type_t t = DUVA_UNDEF;
        DUVA_BFROPS_TRY(fields_.get_as<Known::of(DUVA_UINT16)>(in_, DUVA_UINT16, &t));
        value->type = t;
        duva_status_t rc = unpack_payload<Known>(fields_, in_, value);
        if (DUVA_SUCCESS != rc) {
            value->type = DUVA_UNDEF;
        }
        return rc;
    }
    template <size_t Off, size_t Size> duva_status_t get(wire::Local<Off, Size>, char *)
    {
        return DUVA_SUCCESS;
    }

    /* A DUVA_SIZE count of elements, checked against the bytes left. */
    duva_status_t read_count(size_t *count)
    {
        DUVA_BFROPS_TRY(fields_.get_as<Known::of(DUVA_SIZE)>(in_, DUVA_SIZE, count));
        if (DUVA_SUCCESS != in_.check_count(static_cast<uint64_t>(*count)) ||
            *count > static_cast<size_t>(INT32_MAX)) {
            *count = 0;
            return DUVA_ERR_UNPACK_FAILURE;
        }
        return DUVA_SUCCESS;
    }

    /* n texts into a new NULL-terminated array. The array ends at its first
     * absent entry, so one in the middle would cut it short and orphan the
     * texts after it: an absent text is an error. */
    duva_status_t read_texts(int32_t n, char ***out)
    {
        if (n <= 0) {
            return DUVA_SUCCESS;
        }
        auto **a = static_cast<char **>(calloc_array(static_cast<size_t>(n) + 1, sizeof(char *)));
        if (nullptr == a) {
            return DUVA_ERR_NOMEM;
        }
        for (int32_t i = 0; i < n; ++i) {
            duva_status_t rc = fields_.get_string<Known::text>(in_, &a[i]);
            if (DUVA_SUCCESS != rc || nullptr == a[i]) {
                release_elements(a, static_cast<size_t>(i), DUVA_STRING);
                free(a);
                return (DUVA_SUCCESS != rc) ? rc : DUVA_ERROR;
            }
        }
        *out = a;
        return DUVA_SUCCESS;
    }

    Fields &fields_;
    UnpackCursor &in_;
};

namespace flex = duva::psquash::flex128;

/*
 * The reader of a run of infos when the table reads them in the flex128
 * forms (the walk with Flex128Forms known), the counterpart of the pack
 * side's InfoWriter. An info whose unread bytes hold at least the most its
 * fixed part can take (a key of up to 63 bytes behind a one-byte length,
 * the flags and the type tag, and the longest integer datum) is read with
 * that one check of the bytes left, when its flags and type tag take one
 * byte each (as every flag and code defined does). A datum is read by one
 * jump on its code's lane: the form the table resolves the code to, asked
 * at the code's first value in the run (Fields resolves each code once per
 * call) and kept in a table of the run's own, so that texts, flags and the
 * flex128 integers are read without a look-up per value; a code of any
 * other form is read through the general path for forms. The position
 * stays in a register between infos and goes back to the cursor when the
 * run ends or an info goes field by field.
 *
 * Anything else goes field by field from the info's first byte, through the
 * walk that reads every other record: an info near the end of the data, a
 * longer key, an absent one, longer flags or type tags, a text cut short or
 * without its terminator, a negative length, an integer the codec's entry
 * must judge, a datum of a form not read here (records, numbers as text,
 * sizes behind a tag). Before it hands an info over, this reader has
 * allocated nothing and written only what the walk writes again from the
 * same bytes before it can fail, so the results, the errors, the buffer's
 * position and the allocations are the walk's.
 */
class InfoReader
{
  public:
    InfoReader(Fields &fields, UnpackCursor &in) : fields_(fields), in_(in)
    {
        lanes_[DUVA_UNDEF] = Lane::kUndef;
    }

    [[gnu::noinline]] duva_status_t run(duva_info_t *infos, int32_t n)
    {
        const char *pos = in_.pos();
        const char *const end = pos + in_.left();
        // An info that starts below this holds kFixed bytes or more.
        const uintptr_t below =
            (in_.left() >= kFixed) ? reinterpret_cast<uintptr_t>(end) - kFixed + 1 : 0;
        for (int32_t i = 0; i < n; ++i) {
            duva_info_t *const info = &infos[i];
            if (!one(*info, pos, below, end)) [[unlikely]] {
                duva_status_t rc = DUVA_ERR_OUT_OF_RESOURCE;
                if (nullptr != failed_at_) {
                    pos = failed_at_;
                } else {
                    sync(pos);
                    rc = by_field(*info);
                    pos = in_.pos();
                }
                if (DUVA_SUCCESS != rc) {
                    sync(pos);
                    release_elements(infos, static_cast<size_t>(i) + 1, DUVA_INFO);
                    return rc;
                }
            }
        }
        sync(pos);
        return DUVA_SUCCESS;
    }

  private:
    /* The longest key, its terminator included, whose length takes one
     * byte (zigzag of 63 is 126). */
    static constexpr size_t kShortKey = 63;
    /* The most bytes the fixed part of an info with such a key takes, an
     * integer datum included. */
    static constexpr size_t kFixed =
        1 + kShortKey + flex::max_size(flex_type(FieldForm::kFlexU32)) +
        flex::max_size(flex_type(FieldForm::kFlexU16)) + flex::kMaxBytes;

    using Data = decltype(duva_value_t::data);

    /* How the run reads the datum of a code: a lane for each form read
     * here, kOther for the forms resolved() reads (and refuses), kAsk while
     * the table has not been asked about the code in this run. */
    enum class Lane : uint8_t {
        kAsk,
        kOther,
        kUndef,
        kText,
        kBool,
        kFlexU16,
        kFlexS16,
        kFlexU32,
        kFlexS32,
        kFlexU64,
        kFlexS64,
    };
    /* A type tag read in one byte is below 0x80. */
    static constexpr size_t kOneByteCodes = 0x80;

    static constexpr Lane lane_of(FieldForm form)
    {
        switch (form) {
        case FieldForm::kString:
            return Lane::kText;
        case FieldForm::kBool:
            return Lane::kBool;
        case FieldForm::kFlexU16:
            return Lane::kFlexU16;
        case FieldForm::kFlexS16:
            return Lane::kFlexS16;
        case FieldForm::kFlexU32:
            return Lane::kFlexU32;
        case FieldForm::kFlexS32:
            return Lane::kFlexS32;
        case FieldForm::kFlexU64:
            return Lane::kFlexU64;
        case FieldForm::kFlexS64:
            return Lane::kFlexS64;
        default:
            return Lane::kOther;
        }
    }

    /* The datum of a code the run meets for the first time, read in the
     * form the table resolves the code to; the code's lane is that form's
     * from now on (Fields resolves each code once per call). */
    [[gnu::noinline]] const uint8_t *first(duva_info_t &info, duva_data_type_t type,
                                           const uint8_t *q, const char *end)
    {
        lanes_[type] = lane_of(fields_.unpack_form(type));
        return resolved(info, type, q, end);
    }

    void sync(const char *pos) { in_.advance(static_cast<size_t>(pos - in_.pos())); }

    [[gnu::noinline]] duva_status_t by_field(duva_info_t &info)
    {
        Unpacker<Flex128Forms> unpacker(fields_, in_);
        return unpacker.record(reinterpret_cast<char *>(&info),
                               static_cast<const wire::Of<DUVA_INFO> *>(nullptr));
    }

    /* The integer of flex128 form F at q, with at least its longest form's
     * bytes there, in 64 bits with the zigzag undone, as Fields::get_one
     * reads it; false, q as it was, for a form the codec's entry must
     * judge. */
    template <FieldForm F>
    [[gnu::always_inline]] static bool flex_value(const uint8_t *&q, uint64_t *v)
    {
        constexpr duva::psquash::IntType t = flex_type(F);
        if (0 == (q[0] & 0x80)) [[likely]] {
            *v = t.is_signed ? flex::unzigzag(q[0]) : q[0];
            ++q;
            return true;
        }
        size_t used = 0;
        if (!flex::decode_long_value(t, q, v, &used)) {
            return false;
        }
        q += used;
        return true;
    }

    /* flex_value() stored in the type's native width at dest. */
    template <FieldForm F>
    [[gnu::always_inline]] static bool take_flex(const uint8_t *&q, void *dest)
    {
        uint64_t v = 0;
        if (!flex_value<F>(q, &v)) {
            return false;
        }
        flex::store(dest, flex_type(F), v);
        return true;
    }

    // A big-endian integer of U's width at q, stored in host order at dest.
    template <typename U> [[gnu::always_inline]] static bool take_be(const uint8_t *&q, void *dest)
    {
        U v;
        memcpy(&v, q, sizeof v);
        if constexpr (2 == sizeof v) {
            v = be16toh(v);
        } else if constexpr (4 == sizeof v) {
            v = be32toh(v);
        } else {
            v = be64toh(v);
        }
        memcpy(dest, &v, sizeof v);
        q += sizeof v;
        return true;
    }

    /* One element of the integer, byte or flag form F at q, with at least
     * its longest form's bytes there. */
    template <FieldForm F> [[gnu::always_inline]] static bool take(const uint8_t *&q, void *dest)
    {
        if constexpr (FieldForm::kBool == F) {
            *static_cast<uint8_t *>(dest) = (0 != q[0]) ? 1 : 0;
            ++q;
            return true;
        } else if constexpr (FieldForm::kByte == F) {
            memcpy(dest, q, 1);
            ++q;
            return true;
        } else if constexpr (FieldForm::kBe16 == F) {
            return take_be<uint16_t>(q, dest);
        } else if constexpr (FieldForm::kBe32 == F) {
            return take_be<uint32_t>(q, dest);
        } else if constexpr (FieldForm::kBe64 == F) {
            return take_be<uint64_t>(q, dest);
        } else {
            return take_flex<F>(q, dest);
        }
    }

    /* The key, the flags and the type tag, which the walk writes too. */
    [[gnu::always_inline]] static void head(duva_info_t &info, const uint8_t *key, size_t klen,
                                            uint32_t flags, duva_data_type_t type)
    {
        Fields::copy_bytes(info.key, reinterpret_cast<const char *>(key), klen);
        info.flags = flags;
        info.value.type = type;
    }

    /* One info at pos; false when it is not read here: it must go field by
     * field, or (failed_at_ set) it failed. */
    [[gnu::always_inline]] bool one(duva_info_t &info, const char *&pos, uintptr_t below,
                                    const char *end)
    {
        if (reinterpret_cast<uintptr_t>(pos) >= below) {
            return false;
        }
        const auto *p = reinterpret_cast<const uint8_t *>(pos);
        // The key's length with its terminator, 1 to 63, in one byte: the
        // zigzag form of a positive length is even. The next info's place
        // waits on this byte: it is shifted whole, as a word, which a byte
        // shift followed by a widening would take one step longer.
        const uint32_t k = p[0];
        const size_t klen = k >> 1;
        if (0 == klen || 0 != (k & 0x81)) {
            return false;
        }
        // The key's terminator, then the flags and the type tag, one byte
        // each (below 0x80 either is its own value), tested in one word.
        uint32_t word;
        memcpy(&word, p + klen, sizeof word);
        if (0 != (le32toh(word) & 0x008080ffU)) {
            return false;
        }
        const uint8_t *key = p + 1;
        const uint8_t *q = key + klen;
        const duva_data_type_t type = q[1];
        head(info, key, klen, q[0], type);
        q += 2;
        // One jump on the code's lane, which the table decides once per
        // code and run; any tag of one byte has an entry.
        switch (lanes_[type]) {
        case Lane::kAsk:
            q = first(info, type, q, end);
            break;
        case Lane::kOther:
            q = resolved(info, type, q, end);
            break;
        case Lane::kUndef:
            memset(&info.value.data, 0, sizeof(Data));
            break;
        case Lane::kText:
            q = text(info, q, end);
            break;
        case Lane::kBool:
            put_word<1>(info, (0 != q[0]) ? 1 : 0);
            ++q;
            break;
        case Lane::kFlexU16:
            q = flex_datum<FieldForm::kFlexU16>(info, q);
            break;
        case Lane::kFlexS16:
            q = flex_datum<FieldForm::kFlexS16>(info, q);
            break;
        case Lane::kFlexU32:
            q = flex_datum<FieldForm::kFlexU32>(info, q);
            break;
        case Lane::kFlexS32:
            q = flex_datum<FieldForm::kFlexS32>(info, q);
            break;
        case Lane::kFlexU64:
            q = flex_datum<FieldForm::kFlexU64>(info, q);
            break;
        case Lane::kFlexS64:
            q = flex_datum<FieldForm::kFlexS64>(info, q);
            break;
        default:
            __builtin_unreachable();
        }
        if (nullptr == q) [[unlikely]] {
            return false;
        }
        pos = reinterpret_cast<const char *>(q);
        return true;
    }

    /* A datum in the form the table resolves its code to. */
    [[gnu::noinline]] const uint8_t *resolved(duva_info_t &info, duva_data_type_t type,
                                              const uint8_t *q, const char *end)
    {
        const FieldForm form = fields_.unpack_form(type);
        if (FieldForm::kString == form) {
            return text(info, q, end);
        }
        const uint8_t *out = nullptr;
        Fields::dispatch(
            form, [&](auto f) __attribute__((always_inline)) {
                if constexpr (FieldForm::kSizeTagged != decltype(f)::value) {
                    out = scalar<decltype(f)::value>(info, q);
                }
                return true;
            });
        return out;
    }

    /* The datum of an integer or flag lane, v (below 2 to the power of 8 *
     * W) in its first W bytes and the rest cleared, as the walk leaves it.
     * Where the low bytes of a word come first, that is the word v and
     * zeros: two stores. */
    template <size_t W> [[gnu::always_inline]] static void put_word(duva_info_t &info, uint64_t v)
    {
        auto *d = reinterpret_cast<char *>(&info.value.data);
        if constexpr (std::endian::little == std::endian::native) {
            memcpy(d, &v, sizeof v);
            memset(d + sizeof v, 0, sizeof(Data) - sizeof v);
        } else {
            memset(d, 0, sizeof(Data));
            memcpy(d, reinterpret_cast<const char *>(&v) + sizeof v - W, W);
        }
    }

    /* The datum of flex128 form F at q, with at least its longest form's
     * bytes there, as Fields::get_one reads it; NULL for a form the codec's
     * entry must judge. */
    template <FieldForm F>
    [[gnu::always_inline]] static const uint8_t *flex_datum(duva_info_t &info, const uint8_t *q)
    {
        constexpr duva::psquash::IntType t = flex_type(F);
        uint64_t v = 0;
        if (!flex_value<F>(q, &v)) {
            return nullptr;
        }
        if constexpr (t.width < 8) {
            v &= (uint64_t{1} << (8 * t.width)) - 1;
        }
        put_word<t.width>(info, v);
        return q;
    }

    /* An integer, byte or flag datum of form F; NULL for a form the walk
     * must read. */
    template <FieldForm F>
    [[gnu::always_inline]] static const uint8_t *scalar(duva_info_t &info, const uint8_t *q)
    {
        // The datum goes straight to the value: built on the stack, it was
        // stored there in its width and loaded back whole, a load the
        // processor cannot take from the pending store and so waits for.
        // Should the form be refused, the walk clears the datum again.
        memset(&info.value.data, 0, sizeof(Data));
        return take<F>(q, &info.value.data) ? q : nullptr;
    }

    /* A text datum, as Fields::get_string and read_text read it. Should its
     * allocation fail, the info is left as the walk leaves it (the value
     * without its type) and failed_at_ past the text's length. */
    [[gnu::always_inline]] const uint8_t *text(duva_info_t &info, const uint8_t *q, const char *end)
    {
        // The length with its terminator: most take one byte, an even one
        // (the zigzag form of a length of 1 to 63), whose value is then
        // found without a trip through memory (and, as the key's length,
        // shifted as a word). An empty text (length 0) goes the long way.
        size_t n = 0;
        const uint32_t b = q[0];
        if (0 == (b & 0x81) && 0 != b) [[likely]] {
            n = b >> 1;
            ++q;
        } else {
            int32_t len = 0;
            if (!take_flex<FieldForm::kFlexS32>(q, &len) || len < 0) {
                return nullptr;
            }
            n = static_cast<size_t>(len);
            if (0 == n) {
                memset(&info.value.data, 0, sizeof(Data));
                return q;
            }
        }
        if (n > static_cast<size_t>(end - reinterpret_cast<const char *>(q)) || 0 != q[n - 1]) {
            return nullptr;
        }
        memset(&info.value.data, 0, sizeof(Data));
        char *s = static_cast<char *>(duva_malloc(n));
        if (nullptr == s) [[unlikely]] {
            info.value.type = DUVA_UNDEF;
            failed_at_ = reinterpret_cast<const char *>(q);
            return nullptr;
        }
        // Only q and n live across the allocation: what the checks above
        // made of them is made again rather than kept.
        asm("" : "+r"(n));
        Fields::copy_bytes(s, reinterpret_cast<const char *>(q), n);
        info.value.data.string = s;
        return q + n;
    }

    Fields &fields_;
    UnpackCursor &in_;
    /* Where the run stopped when an allocation failed: past the length of
     * the text it was for. */
    const char *failed_at_ = nullptr;
    /* Each one-byte code's lane; DUVA_UNDEF's datum is empty whatever the
     * table says. */
    Lane lanes_[kOneByteCodes] = {};
};

/* n records of Code into dest, walked with the forms Known knows; on
 * failure the records read so far and the failed one are released. The
 * cursor is this function's own (and the loop its own, not a call per
 * element), so that its positions stay in registers across the walk. */
template <duva_data_type_t Code, class Known>
duva_status_t unpack_run(Fields &fields, duva_buffer_t *buffer, void *dest, int32_t n)
{
    using R = wire::Of<Code>;
    UnpackCursor in(buffer);
    Unpacker<Known> unpacker(fields, in);
    auto *rec = static_cast<char *>(dest);
    for (int32_t i = 0; i < n; ++i, rec += sizeof(typename R::type)) {
        const duva_status_t rc = unpacker.record(rec, static_cast<const R *>(nullptr));
        if (DUVA_SUCCESS != rc) [[unlikely]] {
            release_elements(dest, static_cast<size_t>(i) + 1, Code);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

/* The per-type entry of a described record: n records into dest, which own
 * nothing when this fails. The walk with the flex128 forms known (for infos,
 * InfoReader) is taken when they are the table's. */
template <duva_data_type_t Code>
duva_status_t unpack_records(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                             int32_t n)
{
    Fields fields(regtypes);
    if (Unpacker<Flex128Forms>::holds(fields, static_cast<const wire::Of<Code> *>(nullptr))) {
        if constexpr (DUVA_INFO == Code) {
            UnpackCursor in(buffer);
            return InfoReader(fields, in).run(static_cast<duva_info_t *>(dest), n);
        }
        return unpack_run<Code, Flex128Forms>(fields, buffer, dest, n);
    }
    return unpack_run<Code, TableForms>(fields, buffer, dest, n);
}

} // namespace

extern "C" {

duva_status_t duva_bfrops_base_unpack(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      void *dest, int32_t *num_vals, duva_data_type_t type) noexcept
{
    if (nullptr == buffer || nullptr == dest || nullptr == num_vals || *num_vals < 0) {
        return DUVA_ERR_BAD_PARAM;
    }
    int32_t available = *num_vals;
    if (0 == available) {
        DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: inadequate space ( %p, %p, %lu, %d )\n",
                          static_cast<void *>(buffer), dest, static_cast<unsigned long>(0),
                          static_cast<int>(type));
        return DUVA_ERR_UNPACK_INADEQUATE_SPACE;
    }
    *num_vals = 0;
    if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
        duva_data_type_t t = DUVA_UNDEF;
        DUVA_BFROPS_TRY(duva_bfrop_get_data_type(regtypes, buffer, &t));
        if (DUVA_INT32 != t) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
    }
    int32_t declared = 0;
    DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &declared, 1, DUVA_INT32));
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: found %d values for %d provided storage", declared,
                      available);
    if (declared < 0) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    int32_t n = declared;
    duva_status_t result = DUVA_SUCCESS;
    if (declared > available) {
        n = available;
        DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: inadequate space ( %p, %p, %lu, %d )\n",
                          static_cast<void *>(buffer), dest, static_cast<unsigned long>(n),
                          static_cast<int>(type));
        result = DUVA_ERR_UNPACK_INADEQUATE_SPACE;
    }
    duva_status_t rc = duva_bfrops_base_unpack_buffer(regtypes, buffer, dest, &n, type);
    if (DUVA_SUCCESS != rc) {
        /* The one report of a failed read: the per-type readers below only
         * pass their status up. The end of the data is how a reader learns
         * that a message is done, and a type mismatch has printed its own
         * line. */
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER != rc && DUVA_ERR_PACK_MISMATCH != rc) {
            DUVA_REPORT(rc);
        }
        return rc;
    }
    *num_vals = n;
    return result;
}

duva_status_t duva_bfrops_base_unpack_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t type) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_unpack_buffer( %p, %p, %lu, %d )\n",
                      static_cast<void *>(buffer), dest, static_cast<unsigned long>(*num_vals),
                      static_cast<int>(type));
    duva_status_t rc;
    if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
        duva_data_type_t t = DUVA_UNDEF;
        rc = duva_bfrop_get_data_type(regtypes, buffer, &t);
        if (DUVA_SUCCESS != rc) {
            *num_vals = 0;
            return rc;
        }
        if (t != type) {
            duva_output(0, "DUVA bfrop:unpack: got type %d when expecting type %d",
                        static_cast<int>(t), static_cast<int>(type));
            *num_vals = 0;
            return DUVA_ERR_PACK_MISMATCH;
        }
    }
    duva_bfrop_type_info_t *info = lookup(regtypes, type);
    if (nullptr == info || nullptr == info->odti_unpack_fn) {
        *num_vals = 0;
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    rc = info->odti_unpack_fn(regtypes, buffer, dest, num_vals, type);
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
    }
    return rc;
}

/* ---- Fixed width ---- */

duva_status_t duva_bfrops_base_unpack_bool(duva_pointer_array_t *, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_bool * %d\n", *num_vals);
    return unpack_fixed<uint8_t>(buffer, dest, num_vals,
                                 [](uint8_t b) -> uint8_t { return (0 != b) ? 1 : 0; });
}

duva_status_t duva_bfrops_base_unpack_byte(duva_pointer_array_t *, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_byte * %d\n", *num_vals);
    return unpack_fixed<uint8_t>(buffer, dest, num_vals);
}

duva_status_t duva_bfrops_base_unpack_int16(duva_pointer_array_t *, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_int16 * %d\n", *num_vals);
    return unpack_fixed<uint16_t>(buffer, dest, num_vals, [](uint16_t v) { return be16toh(v); });
}

duva_status_t duva_bfrops_base_unpack_int32(duva_pointer_array_t *, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_int32 * %d\n", *num_vals);
    return unpack_fixed<uint32_t>(buffer, dest, num_vals, [](uint32_t v) { return be32toh(v); });
}

duva_status_t duva_bfrops_base_unpack_int64(duva_pointer_array_t *, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_int64 * %d\n", *num_vals);
    return unpack_fixed<uint64_t>(buffer, dest, num_vals, [](uint64_t v) { return be64toh(v); });
}

/* ---- Integers that state their width ---- */

duva_status_t duva_bfrops_base_unpack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return unpack_width_tagged(regtypes, buffer, dest, *num_vals, DUVA_INT32, 4);
}

duva_status_t duva_bfrops_base_unpack_pid(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return unpack_width_tagged(regtypes, buffer, dest, *num_vals, DUVA_UINT32, 4);
}

duva_status_t duva_bfrops_base_unpack_size(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals,
                                           duva_data_type_t type) noexcept
{
    if (DUVA_SIZE != type) {
        return DUVA_ERR_BAD_PARAM;
    }
    return unpack_width_tagged(regtypes, buffer, dest, *num_vals, DUVA_UINT64, 8);
}

/* ---- Scalars that delegate to another code ---- */

// clang-format off
duva_status_t duva_bfrops_base_unpack_status(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_INT32); }
duva_status_t duva_bfrops_base_unpack_datatype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_unpack_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_BYTE); }
duva_status_t duva_bfrops_base_unpack_scope(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_range(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_cmd(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_pstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_alloc_directive(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_jobstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_linkstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_info_directives(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT32); }
duva_status_t duva_bfrops_base_unpack_rank(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT32); }
duva_status_t duva_bfrops_base_unpack_iof_channel(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_unpack_locality(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_unpack_stor_access_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_unpack_devtype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_unpack_stor_medium(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_unpack_stor_access(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_unpack_stor_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT64); }
// clang-format on

duva_status_t duva_bfrops_base_unpack_time(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_time * %d\n", *num_vals);
    time_t *out = static_cast<time_t *>(dest);
    for (int32_t i = 0; i < *num_vals; ++i) {
        uint64_t v = 0;
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &v, 1, DUVA_UINT64));
        out[i] = static_cast<time_t>(v);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_unpack_timeval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                              void *dest, int32_t *num_vals,
                                              duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_timeval * %d\n", *num_vals);
    struct timeval *out = static_cast<struct timeval *>(dest);
    for (int32_t i = 0; i < *num_vals; ++i) {
        int64_t v[2] = {0, 0};
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, v, 2, DUVA_INT64));
        out[i].tv_sec = static_cast<time_t>(v[0]);
        out[i].tv_usec = static_cast<suseconds_t>(v[1]);
    }
    return DUVA_SUCCESS;
}

/* One marker byte stands for a whole run of references; the destination is
 * left as it was. */
duva_status_t duva_bfrops_base_unpack_ptr(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *, int32_t *, duva_data_type_t) noexcept
{
    uint8_t foo = 0;
    return unpack_as(regtypes, buffer, &foo, 1, DUVA_UINT8);
}

/* ---- Texts and numbers as text ---- */

duva_status_t duva_bfrops_base_unpack_string(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t) noexcept
{
    char **out = static_cast<char **>(dest);
    return for_each_element(dest, *num_vals, DUVA_STRING, [&](int32_t i) -> duva_status_t {
        out[i] = nullptr;
        int32_t len = 0;
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &len, 1, DUVA_INT32));
        return read_text(buffer, len, &out[i],
                         [&](char *s) { return unpack_as(regtypes, buffer, s, len, DUVA_BYTE); });
    });
}

duva_status_t duva_bfrops_base_unpack_float(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_float * %d\n", *num_vals);
    return read_number_texts<float>(regtypes, buffer, dest, *num_vals, strtof);
}

duva_status_t duva_bfrops_base_unpack_double(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_double * %d\n", *num_vals);
    return read_number_texts<double>(regtypes, buffer, dest, *num_vals, strtod);
}

/* ---- Values ---- */

duva_status_t duva_bfrops_base_unpack_value_payload(duva_pointer_array_t *regtypes,
                                                    duva_buffer_t *buffer,
                                                    duva_value_t *value) noexcept
{
    Fields fields(regtypes);
    UnpackCursor in(buffer);
    return unpack_payload(fields, in, value);
}

// clang-format off
duva_status_t duva_bfrops_base_unpack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_records<DUVA_VALUE>(regtypes, buffer, dest, *num_vals); }
// clang-format on

duva_status_t duva_bfrops_base_unpack_kval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d kvals", *num_vals);
    duva_kval_t *kv = static_cast<duva_kval_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_KVAL, [&](int32_t i) -> duva_status_t {
        DUVA_CONSTRUCT(&kv[i], duva_kval_t);
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &kv[i].key));
        kv[i].value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
        if (nullptr == kv[i].value) {
            return DUVA_ERR_NOMEM;
        }
        return unpack_as(regtypes, buffer, kv[i].value, 1, DUVA_VALUE);
    });
}

/* ---- Described records ---- */

#define DUVA_UNPACK_RECORD(name, code)                                                             \
    duva_status_t duva_bfrops_base_unpack_##name(duva_pointer_array_t *regtypes,                   \
                                                 duva_buffer_t *buffer, void *dest,                \
                                                 int32_t *num_vals, duva_data_type_t) noexcept     \
    {                                                                                              \
        return unpack_records<code>(regtypes, buffer, dest, *num_vals);                            \
    }
DUVA_BFROPS_WIRE_RECORDS(DUVA_UNPACK_RECORD)
#undef DUVA_UNPACK_RECORD

// clang-format off
duva_status_t duva_bfrops_base_unpack_nspace(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_records<DUVA_PROC_NSPACE>(regtypes, buffer, dest, *num_vals); }
duva_status_t duva_bfrops_base_unpack_bo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_records<DUVA_BYTE_OBJECT>(regtypes, buffer, dest, *num_vals); }
// clang-format on

/* ---- Byte areas ---- */

duva_status_t duva_bfrops_base_unpack_buf(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    duva_buffer_t *b = static_cast<duva_buffer_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_BUFFER, [&](int32_t i) -> duva_status_t {
        DUVA_CONSTRUCT(&b[i], duva_buffer_t);
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &b[i].type, 1, DUVA_BYTE));
        return read_buffer_area(regtypes, buffer, &b[i]);
    });
}

duva_status_t duva_bfrops_base_unpack_data_buffer(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer, void *dest,
                                                  int32_t *num_vals, duva_data_type_t) noexcept
{
    duva_data_buffer_t *b = static_cast<duva_data_buffer_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_DATA_BUFFER, [&](int32_t i) -> duva_status_t {
        memset(&b[i], 0, sizeof(b[i]));
        return read_buffer_area(regtypes, buffer, &b[i]);
    });
}

/* ---- Arrays and queries ---- */

duva_status_t duva_bfrops_base_unpack_darray(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d data arrays", *num_vals);
    duva_data_array_t *da = static_cast<duva_data_array_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_DATA_ARRAY, [&](int32_t i) -> duva_status_t {
        memset(&da[i], 0, sizeof(da[i]));
        duva_data_type_t t = DUVA_UNDEF;
        DUVA_BFROPS_TRY(duva_bfrop_get_data_type(regtypes, buffer, &t));
        da[i].type = t;
        size_t n = 0;
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &n, 1, DUVA_SIZE));
        if (0 == n || DUVA_UNDEF == t) {
            // With no element type nothing follows and nothing can be held:
            // a size without an array would invite a walk of a null array.
            da[i].size = 0;
            return DUVA_SUCCESS;
        }
        if (!darray_storable(t)) {
            return DUVA_ERR_NOMEM;
        }
        if (nullptr == lookup(regtypes, t)) {
            return DUVA_ERR_UNKNOWN_DATA_TYPE;
        }
        if (DUVA_SUCCESS != check_darray_count(buffer, t, n)) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        NestingGuard guard;
        if (guard.too_deep()) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        void *array = calloc_array(n, element_size(t));
        if (nullptr == array) {
            return DUVA_ERR_NOMEM;
        }
        if (DUVA_INFO == t) {
            static_cast<duva_info_t *>(array)[n - 1].flags |= DUVA_INFO_ARRAY_END;
        } else if (DUVA_DEVICE_DIST == t) {
            duva_device_distance_t *d = static_cast<duva_device_distance_t *>(array);
            for (size_t j = 0; j < n; ++j) {
                d[j].mindist = UINT16_MAX;
                d[j].maxdist = UINT16_MAX;
            }
        }
        duva_status_t rc = unpack_as(regtypes, buffer, array, static_cast<int32_t>(n), t);
        if (DUVA_SUCCESS != rc) {
            free(array);
            return rc;
        }
        da[i].size = n;
        da[i].array = array;
        return DUVA_SUCCESS;
    });
}

namespace
{

/* True when the unread bytes end before a whole regular expression: no NUL
 * ends a text among them, or a compressed form ("blob:", NUL, ...) states
 * more bytes than are left. */
bool regex_cut_short(const duva_buffer_t *buffer) noexcept
{
    const size_t left = duva_bfrop_buffer_remaining(buffer);
    const char *p = buffer->unpack_ptr;
    if (0 == left || nullptr == memchr(p, '\0', left)) {
        return true;
    }
    static constexpr char kBlob[] = "blob:";
    if (left >= sizeof(kBlob) && 0 == memcmp(p, kBlob, sizeof(kBlob))) {
        size_t offset = 0;
        size_t block = 0;
        return 0 == duva::preg::compressed_form_length(p, left, &offset, &block);
    }
    return false;
}

} // namespace

/* Each regular expression is read by the regular-expression service. */
duva_status_t duva_bfrops_base_unpack_regex(duva_pointer_array_t *, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d regex", *num_vals);
    auto *texts = static_cast<char **>(dest);
    duva_status_t rc = for_each_element(dest, *num_vals, DUVA_REGEX, [&](int32_t i) {
        texts[i] = nullptr;
        duva_status_t status = duva_preg.unpack(buffer, &texts[i]);
        /* When no module takes the text, the service has nothing to say
         * about a form the data ends inside of; that is the end of the data,
         * as for every other type. */
        if ((DUVA_ERR_INIT == status || DUVA_ERR_TAKE_NEXT_OPTION == status) &&
            regex_cut_short(buffer)) {
            status = DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
        }
        return status;
    });
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
    }
    return rc;
}

/* The module that registered the rows of these types (the topology
 * module) reads them, one element at a time, through the same type table. */

} // extern "C"

namespace
{

/* n elements of a type the topology module reads, each cleared and then
 * read by its row's unpack; none are counted on failure. */
template <class T>
duva_status_t unpack_topology_items(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    void *dest, int32_t *num_vals, duva_data_type_t type,
                                    const char *what)
{
    const duva_bfrops_record_hooks_t *hooks = duva_bfrops_base_record_hooks(type);
    if (nullptr == hooks) {
        *num_vals = 0;
        return DUVA_ERR_NOT_SUPPORTED;
    }
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d %s", *num_vals, what);
    auto *items = static_cast<T *>(dest);
    duva_status_t rc = for_each_element(dest, *num_vals, type, [&](int32_t i) -> duva_status_t {
        memset(&items[i], 0, sizeof(items[i]));
        return hooks->unpack(buffer, &items[i], regtypes);
    });
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
    }
    return rc;
}

} // namespace

extern "C" {

duva_status_t duva_bfrops_base_unpack_cpuset(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t) noexcept
{
    return unpack_topology_items<duva_cpuset_t>(regtypes, buffer, dest, num_vals, DUVA_PROC_CPUSET,
                                                "cpuset");
}

duva_status_t duva_bfrops_base_unpack_topology(duva_pointer_array_t *regtypes,
                                               duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                               duva_data_type_t) noexcept
{
    return unpack_topology_items<duva_topology_t>(regtypes, buffer, dest, num_vals, DUVA_TOPO,
                                                  "topology");
}

/* ---- Records of the older wire versions ---- */

duva_status_t duva_bfrops_base_unpack_modex(const char *version, duva_pointer_array_t *regtypes,
                                            duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    (void) version;
    /* Both older modules print the same text here. */
    DUVA_BFROPS_DEBUG(20, "duva20_bfrop_unpack: %d modex", *num_vals);
    duva_modex_data_t *m = static_cast<duva_modex_data_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_MODEX, [&](int32_t i) {
        memset(&m[i], 0, sizeof(m[i]));
        return read_old_run(regtypes, buffer, duva_bfrops_base_unpack_byte, DUVA_UINT8, &m[i].blob,
                            &m[i].size);
    });
}

duva_status_t duva_bfrops_base_unpack_info_array(const char *version,
                                                 duva_pointer_array_t *regtypes,
                                                 duva_buffer_t *buffer, void *dest,
                                                 int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: %d info arrays", version, *num_vals);
    duva_info_array_t *a = static_cast<duva_info_array_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_INFO_ARRAY, [&](int32_t i) {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: init array[%d]", version, i);
        a[i].size = 0;
        a[i].array = nullptr;
        return read_old_run(regtypes, buffer, duva_bfrops_base_unpack_info, DUVA_INFO, &a[i].array,
                            &a[i].size);
    });
}

} // extern "C"
