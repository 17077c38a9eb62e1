#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <duva_data.h>

#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"
#include "velk/core/state.h"
#include "velk/mca/grpcomm/bmg/grpcomm_bmg.h"

velk_grpcomm_rbcast_cb_t velk_grpcomm_rbcast_cb[VELK_GRPCOMM_BMG_NUM_CB] = {};
velk_list_t velk_grpcomm_bmg_tracker;

namespace
{

// Frees a buffer on every path out of a receive.
struct Buffer {
    duva_data_buffer_t *buf = velk_buffer_new();
    ~Buffer() { velk_buffer_free(buf); }
};

int rbcast(duva_data_buffer_t *buffer)
{
    duva_proc_t peer = velk_process_info.my_name;
    for (uint32_t target :
         velk_grpcomm_bmg_targets(velk_process_info.num_daemons, velk_process_info.my_name.rank)) {
        duva_data_buffer_t *copy = velk_buffer_new();
        duva_status_t drc =
            (nullptr == copy) ? DUVA_ERR_NOMEM : DUVa_Data_copy_payload(copy, buffer);
        if (DUVA_SUCCESS != drc) {
            velk_buffer_free(copy);
            int rc = (DUVA_ERR_NOMEM == drc) ? VELK_ERR_OUT_OF_RESOURCE : VELK_ERROR;
            VELK_ERROR_LOG(rc);
            return rc;
        }
        peer.rank = target;
        int rc = velk_rml_send_buffer_nb(&peer, copy, VELK_RML_TAG_RBCAST, velk_rml_send_callback,
                                         nullptr);
        if (VELK_SUCCESS != rc) {
            VELK_ERROR_LOG(rc);
            velk_buffer_free(copy);
        }
    }
    return VELK_SUCCESS;
}

// A broadcast that cannot be read means the daemons no longer agree on
// what they send each other: the whole system ends.
void fatal(duva_status_t rc, int line)
{
    velk_output(0, "[%s:%d] DUVa Error: %s", "grpcomm_bmg_module.cc", line, DUVa_Error_string(rc));
    velk_state.activate_job_state(nullptr, VELK_JOB_STATE_FORCED_EXIT);
}

void rbcast_recv(int, velk_process_name_t *sender, duva_data_buffer_t *buffer, velk_rml_tag_t,
                 void *)
{
    Buffer forward, work, cbbuf;
    if (nullptr == forward.buf || nullptr == work.buf || nullptr == cbbuf.buf ||
        DUVA_SUCCESS != DUVa_Data_copy_payload(forward.buf, buffer)) {
        return; // nothing to forward with: dropped
    }
    bool compressed = false;
    int32_t cnt = 1;
    duva_status_t rc = DUVa_Data_unpack(nullptr, buffer, &compressed, &cnt, DUVA_BOOL);
    if (DUVA_SUCCESS != rc) {
        return fatal(rc, __LINE__);
    }
    duva_byte_object_t bo = {nullptr, 0};
    cnt = 1;
    rc = DUVa_Data_unpack(nullptr, buffer, &bo, &cnt, DUVA_BYTE_OBJECT);
    if (DUVA_SUCCESS != rc) {
        return fatal(rc, __LINE__);
    }
    if (compressed) {
        uint8_t *plain = nullptr;
        size_t plain_size = 0;
        bool ok = DUVa_Data_decompress(reinterpret_cast<uint8_t *>(bo.bytes), bo.size, &plain,
                                       &plain_size);
        free(bo.bytes);
        bo.bytes = nullptr;
        if (!ok) {
            return fatal(DUVA_ERR_UNPACK_FAILURE, __LINE__);
        }
        bo.bytes = reinterpret_cast<char *>(plain);
        bo.size = plain_size;
    }
    rc = DUVa_Data_load(work.buf, &bo);
    free(bo.bytes); // left empty by a load that took them
    if (DUVA_SUCCESS != rc) {
        return fatal(rc, __LINE__);
    }
    size_t nsig = 0;
    cnt = 1;
    rc = DUVa_Data_unpack(nullptr, work.buf, &nsig, &cnt, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        return fatal(rc, __LINE__);
    }
    // The count comes from the wire: the names are read one at a time, so
    // a count larger than the message ends at the message's end.
    for (size_t i = 0; i < nsig; ++i) {
        duva_proc_t p;
        cnt = 1;
        rc = DUVa_Data_unpack(nullptr, work.buf, &p, &cnt, DUVA_PROC);
        if (DUVA_SUCCESS != rc) {
            return fatal(rc, __LINE__);
        }
    }
    uint32_t tag = 0;
    cnt = 1;
    rc = DUVa_Data_unpack(nullptr, work.buf, &tag, &cnt, DUVA_UINT32);
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_copy_payload(cbbuf.buf, work.buf);
    }
    int cbtype = -1;
    cnt = 1;
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_unpack(nullptr, work.buf, &cbtype, &cnt, DUVA_INT);
    }
    if (DUVA_SUCCESS != rc) {
        return fatal(rc, __LINE__);
    }
    // The type is the sender's word: one we do not know is dropped, not
    // used as an index.
    if (cbtype < 0 || cbtype >= VELK_GRPCOMM_BMG_NUM_CB ||
        nullptr == velk_grpcomm_rbcast_cb[cbtype]) {
        velk_output(
            0, "grpcomm bmg: broadcast from %s names callback type %d, which is %s: dropped",
            velk_util_print_name_args(sender), cbtype,
            (cbtype < 0 || cbtype >= VELK_GRPCOMM_BMG_NUM_CB) ? "out of range" : "not registered");
        return;
    }
    if (0 != velk_grpcomm_rbcast_cb[cbtype](cbbuf.buf)) {
        int frc = rbcast(forward.buf);
        if (VELK_SUCCESS != frc) {
            return fatal(DUVA_ERROR, __LINE__);
        }
    }
}

int bmg_init()
{
    VELK_CONSTRUCT(&velk_grpcomm_bmg_tracker, velk_list_t);
    velk_rml_recv_buffer_nb(&velk_name_wildcard, VELK_RML_TAG_RBCAST, true, rbcast_recv, nullptr);
    return VELK_SUCCESS;
}

void bmg_finalize()
{
    velk_rml_recv_cancel(&velk_name_wildcard, VELK_RML_TAG_RBCAST);
    velk_list_release_items(&velk_grpcomm_bmg_tracker);
    VELK_DESTRUCT(&velk_grpcomm_bmg_tracker);
}

int register_cb_type(velk_grpcomm_rbcast_cb_t callback)
{
    for (int i = 0; i < VELK_GRPCOMM_BMG_NUM_CB - 1; ++i) {
        if (nullptr == velk_grpcomm_rbcast_cb[i]) {
            velk_grpcomm_rbcast_cb[i] = callback;
            return i;
        }
    }
    return VELK_ERR_OUT_OF_RESOURCE;
}

int unregister_cb_type(int type)
{
    if (type < 0 || type >= VELK_GRPCOMM_BMG_NUM_CB) {
        return VELK_ERR_BAD_PARAM;
    }
    velk_grpcomm_rbcast_cb[type] = nullptr;
    return VELK_SUCCESS;
}

} // namespace

velk_grpcomm_base_module_t velk_grpcomm_bmg_module = {
    bmg_init, bmg_finalize, nullptr, nullptr, rbcast, register_cb_type, unregister_cb_type};

std::vector<uint32_t> velk_grpcomm_bmg_targets(uint32_t num_daemons, uint32_t rank)
{
    std::vector<uint32_t> out;
    if (0 == num_daemons) {
        return out;
    }
    const int64_t d = num_daemons;
    const int64_t r = rank;
    const int last = static_cast<int>(log(static_cast<double>(num_daemons)));
    // Every daemon makes the pass of power 1, which reaches its two ring
    // neighbours, so that flooding reaches every daemon: an odd rank counts
    // down from the larger of the overlay's depth and 1, an even rank up
    // from 1.
    const bool odd = (1 == rank % 2);
    const int step = odd ? -1 : 1;
    for (int p = odd ? (last > 1 ? last : 1) : 1; 1 <= p && p <= last + 1; p += step) {
        const int64_t span = (int64_t{1} << p) - 1;
        out.push_back(static_cast<uint32_t>(((d + r + span) % d + d) % d));
        out.push_back(static_cast<uint32_t>(((d + r - span) % d + d) % d));
    }
    return out;
}
