/*
 * Turns requests, events, attributes, records and numbers into byte strings and back through the
 * library's data calls. Each pack function appends its fields to a Packed buffer, and its unpack
 * partner must read them in the same order. A failed step is remembered in the buffer, so callers
 * check the outcome once, at the end. What an unpack allocates belongs to the output structure,
 * whose destructor frees it, also after a read that failed partway.
 */
#include "host_payload.h"

#include <cstdlib>
#include <cstring>

#include "duva_data.h"

namespace duva_host
{

namespace
{

// A buffer of packed data, written or read in order; once a step fails
// the rest do nothing.
class Packed
{
  public:
    // Zeroed so that the destructor frees a null pointer when nothing was ever stored.
    Packed() { memset(&buf_, 0, sizeof(buf_)); }
    explicit Packed(const std::string &bytes) : Packed()
    {
        duva_byte_object_t bo;
        bo.bytes = const_cast<char *>(bytes.data());
        bo.size = bytes.size();
        // Empty input counts as a failure, matching bytes(), which gives an empty string when
        // packing failed.
        ok_ = !bytes.empty() && DUVA_SUCCESS == DUVa_Data_embed(&buf_, &bo);
    }
    Packed(const Packed &) = delete;
    Packed &operator=(const Packed &) = delete;
    ~Packed() { free(buf_.base_ptr); }

    void put(const void *src, size_t n, duva_data_type_t type)
    {
        ok_ = ok_ && DUVA_SUCCESS == DUVa_Data_pack(nullptr, &buf_, const_cast<void *>(src),
                                                    static_cast<int32_t>(n), type);
    }
    void put_count(size_t n) { put(&n, 1, DUVA_SIZE); }
    void get(void *dest, size_t n, duva_data_type_t type)
    {
        // Zero entries leave the state as it is, so an empty list is not an error.
        if (!ok_ || 0 == n) {
            return;
        }
        auto got = static_cast<int32_t>(n);
        // got goes in as the room in dest and comes back as the number read; fewer than n fails
        // the whole read.
        ok_ = DUVA_SUCCESS == DUVa_Data_unpack(nullptr, &buf_, dest, &got, type) &&
              static_cast<size_t>(got) == n;
    }
    // Gives 0 on failure or above the limit, so callers can size a vector from it directly: 65536
    // passes, 65537 gives 0 and marks the buffer failed.
    size_t get_count()
    {
        size_t n = 0;
        get(&n, 1, DUVA_SIZE);
        ok_ = ok_ && n <= kMaxEntries;
        return ok_ ? n : 0;
    }
    bool ok() const { return ok_; }
    std::string bytes()
    {
        duva_byte_object_t bo = {nullptr, 0};
        if (!ok_ || DUVA_SUCCESS != DUVa_Data_unload(&buf_, &bo)) {
            return std::string();
        }
        // Copies the unloaded bytes, because the block the library handed over is freed here.
        std::string out(bo.bytes, bo.size);
        free(bo.bytes);
        return out;
    }

  private:
    duva_data_buffer_t buf_;
    bool ok_ = true;
};

void put_infos(Packed &out, const duva_info_t info[], size_t ninfo)
{
    // A null array counts as no entries whatever ninfo says. The count is written even when it is
    // 0, since the reader expects one.
    const size_t n = (nullptr == info) ? 0 : ninfo;
    out.put_count(n);
    if (0 < n) {
        out.put(info, n, DUVA_INFO);
    }
}

void get_infos(Packed &in, std::vector<duva_info_t> *info)
{
    info->resize(in.get_count());
    if (!info->empty()) {
        // If the read stops partway, entries it never reached stay zeroed, so the destructor does
        // not work on stray pointers.
        memset(info->data(), 0, info->size() * sizeof(duva_info_t));
        in.get(info->data(), info->size(), DUVA_INFO);
    }
}

void destruct(std::vector<duva_info_t> &info)
{
    for (duva_info_t &i : info) {
        duva_value_destruct(&i.value);
    }
}

} // namespace

NodeRequest::~NodeRequest()
{
    for (char *k : keys) {
        // The closing null and any slots left unread are null, which free() ignores.
        free(k);
    }
    destruct(info);
}

NodeEvent::~NodeEvent()
{
    destruct(info);
}

NodeAttributes::~NodeAttributes()
{
    destruct(info);
}

NodeRecords::~NodeRecords()
{
    for (duva_pdata_t &pd : recs) {
        duva_value_destruct(&pd.value);
    }
}

// op itself is not packed: the receiver must learn it separately and pass the same value to
// unpack_request. keys ends at its first null pointer and may itself be null, giving a count of 0.
// Cancel and spawn number requests carry only proc.
std::string pack_request(uint32_t op, const duva_proc_t &proc, char **keys,
                         const duva_info_t info[], size_t ninfo)
{
    Packed out;
    out.put(&proc, 1, DUVA_PROC);
    if (kLookupRequest == op || kUnpublishRequest == op) {
        size_t n = 0;
        while (nullptr != keys && nullptr != keys[n]) {
            ++n;
        }
        out.put_count(n);
        if (0 < n) {
            out.put(keys, n, DUVA_STRING);
        }
    }
    if (kPublishRequest == op || kLookupRequest == op) {
        put_infos(out, info, ninfo);
    }
    return out.bytes();
}

// Expects a newly made out: keys and info are overwritten without freeing earlier contents. An
// unknown op is refused before out is touched; a later failure may leave it partly filled.
bool unpack_request(uint32_t op, const std::string &bytes, NodeRequest *out)
{
    if (kPublishRequest != op && kLookupRequest != op && kUnpublishRequest != op &&
        kCancelRequest != op && kSpawnNumberRequest != op) {
        return false;
    }
    out->op = op;
    Packed in(bytes);
    in.get(&out->proc, 1, DUVA_PROC);
    if (kLookupRequest == op || kUnpublishRequest == op) {
        // One slot more than the count keeps the list null-terminated: two keys give three slots,
        // and a failed count gives just the null.
        out->keys.assign(in.get_count() + 1, nullptr);
        in.get(out->keys.data(), out->keys.size() - 1, DUVA_STRING);
    }
    if (kPublishRequest == op || kLookupRequest == op) {
        get_infos(in, &out->info);
    }
    return in.ok();
}

std::string pack_event(duva_status_t code, const duva_proc_t &source, duva_data_range_t range,
                       const duva_info_t info[], size_t ninfo)
{
    Packed out;
    out.put(&source, 1, DUVA_PROC);
    out.put(&code, 1, DUVA_STATUS);
    // unpack_event reads source, code, range and infos in this order, so a change here needs the
    // same change there.
    out.put(&range, 1, DUVA_DATA_RANGE);
    put_infos(out, info, ninfo);
    return out.bytes();
}

bool unpack_event(const std::string &bytes, NodeEvent *out)
{
    Packed in(bytes);
    in.get(&out->source, 1, DUVA_PROC);
    in.get(&out->code, 1, DUVA_STATUS);
    in.get(&out->range, 1, DUVA_DATA_RANGE);
    get_infos(in, &out->info);
    return in.ok();
}

std::string pack_attributes(const duva_info_t info[], size_t ninfo)
{
    Packed out;
    put_infos(out, info, ninfo);
    return out.bytes();
}

bool unpack_attributes(const std::string &bytes, NodeAttributes *out)
{
    Packed in(bytes);
    get_infos(in, &out->info);
    return in.ok();
}

std::string pack_records(const duva_pdata_t recs[], size_t nrecs)
{
    Packed out;
    const size_t n = (nullptr == recs) ? 0 : nrecs;
    // A lookup that found nothing still packs its 0, which tells it apart from the empty string of
    // a failed packing.
    out.put_count(n);
    if (0 < n) {
        out.put(recs, n, DUVA_PDATA);
    }
    return out.bytes();
}

bool unpack_records(const std::string &bytes, NodeRecords *out)
{
    Packed in(bytes);
    out->recs.resize(in.get_count());
    if (!out->recs.empty()) {
        // Zeroed for the same reason as in get_infos: ~NodeRecords destructs each entry, read or
        // not.
        memset(out->recs.data(), 0, out->recs.size() * sizeof(duva_pdata_t));
        in.get(out->recs.data(), out->recs.size(), DUVA_PDATA);
    }
    return in.ok();
}

std::string pack_number(uint32_t number)
{
    Packed out;
    out.put(&number, 1, DUVA_UINT32);
    return out.bytes();
}

bool unpack_number(const std::string &bytes, uint32_t *out)
{
    Packed in(bytes);
    // With empty bytes the buffer has already failed, so the caller's number stays unchanged.
    in.get(out, 1, DUVA_UINT32);
    return in.ok();
}

} // namespace duva_host
