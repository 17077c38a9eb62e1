/*
 * Wraps a payload in a self-describing broadcast message and passes it to the selected module. The
 * message is built in two layers: a body with the addressees, tag and payload, then an outer
 * buffer with the compression flag and the body as one byte object. The table velk_grpcomm decides
 * whether a broadcast is possible at all.
 */
#include "velk/core/grpcomm.h"

#include <stdlib.h>
#include <string.h>

#include <duva_data.h>

#include "velk/core/output.h"
#include "velk/core/rml.h"

namespace
{

void sig_construct(velk_grpcomm_signature_t *s)
{
    s->signature = nullptr;
    s->sz = 0;
}

void sig_destruct(velk_grpcomm_signature_t *s)
{
    // The names must come from malloc, because the object releases them with free.
    free(s->signature);
    s->signature = nullptr;
}

int direct_init()
{
    return VELK_SUCCESS;
}

void direct_finalize() {}

// Frees a buffer on every path out of the broadcast entry.
struct BufferGuard {
    // A guard must not be copied, or the buffer would be freed twice.
    duva_data_buffer_t *buf;
    ~BufferGuard() { velk_buffer_free(buf); }
};

} // namespace

VELK_CLASS_INSTANCE(velk_grpcomm_signature_t, velk_object_t, sig_construct, sig_destruct);

velk_grpcomm_base_module_t velk_grpcomm_direct_module = {
    direct_init, direct_finalize, nullptr, nullptr, nullptr, nullptr, nullptr};
// A copy by value, so changing the selection leaves the direct module's table as it is. Its rbcast
// is null, which makes velk_grpcomm_API_rbcast answer VELK_ERR_NOT_FOUND.
velk_grpcomm_base_module_t velk_grpcomm = velk_grpcomm_direct_module;

int velk_grpcomm_API_rbcast(velk_grpcomm_signature_t *sig, velk_rml_tag_t tag,
                            duva_data_buffer_t *payload)
{
    if (nullptr == velk_grpcomm.rbcast) {
        return VELK_ERR_NOT_FOUND;
    }
    BufferGuard body{velk_buffer_new()};
    BufferGuard msg{velk_buffer_new()};
    if (nullptr == body.buf || nullptr == msg.buf) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    size_t n = sig->sz;
    duva_status_t rc = DUVa_Data_pack(nullptr, body.buf, &n, 1, DUVA_SIZE);
    for (size_t i = 0; DUVA_SUCCESS == rc && i < sig->sz; ++i) {
        rc = DUVa_Data_pack(nullptr, body.buf, &sig->signature[i], 1, DUVA_PROC);
    }
    // Widened to a 32-bit variable so that the packed type matches whatever the width of
    // velk_rml_tag_t.
    uint32_t t = tag;
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, body.buf, &t, 1, DUVA_UINT32);
    }
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_copy_payload(body.buf, payload);
    }
    duva_byte_object_t bo = {nullptr, 0};
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_unload(body.buf, &bo);
    }
    if (DUVA_SUCCESS != rc) {
        VELK_DUVA_ERROR_LOG(rc);
        return VELK_ERR_PACK_FAILURE;
    }
    uint8_t *zipped = nullptr;
    size_t zlen = 0;
    bool compressed =
        DUVa_Data_compress(reinterpret_cast<uint8_t *>(bo.bytes), bo.size, &zipped, &zlen);
    // bo owns exactly one allocation from here on, either the plain or the compressed bytes, so
    // the single free below covers both cases.
    if (compressed) {
        free(bo.bytes);
        bo.bytes = reinterpret_cast<char *>(zipped);
        bo.size = zlen;
    }
    rc = DUVa_Data_pack(nullptr, msg.buf, &compressed, 1, DUVA_BOOL);
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, msg.buf, &bo, 1, DUVA_BYTE_OBJECT);
    }
    free(bo.bytes);
    if (DUVA_SUCCESS != rc) {
        VELK_DUVA_ERROR_LOG(rc);
        return VELK_ERR_PACK_FAILURE;
    }
    // The guard frees msg as soon as this returns, so a module that sends later must keep its own
    // copy.
    return velk_grpcomm.rbcast(msg.buf);
}
