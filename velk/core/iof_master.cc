/*
 * Receives forwarded output and flow control from the daemons and sends standard input the other
 * way. Initializing the module posts a receive whose callback decodes each message, updates the
 * held flag and appends a record to the log; finalizing cancels that receive. The log and the flag
 * are process-wide state. Sending does not look at the flag, so honouring it is up to the caller.
 */
#include "velk/core/iof_master.h"

#include <cstring>

#include <duva_data.h>

#include "velk/core/output.h"
#include "velk/core/records.h"
#include "velk/core/rml.h"

std::vector<velk_iof_master_record_t> velk_iof_master_log;
bool velk_iof_master_held = false;

namespace
{

void master_recv(int, velk_process_name_t *sender, duva_data_buffer_t *buffer, velk_rml_tag_t,
                 void *)
{
    velk_iof_master_record_t record;
    const int rc = velk_iof_master_decode(buffer, &record);
    // A message that cannot be decoded is dropped whole: neither the log nor the held flag
    // changes.
    if (VELK_SUCCESS != rc) {
        VELK_DUVA_ERROR_LOG(rc);
        return;
    }
    record.sender = *sender;
    if (VELK_IOF_XON == record.stream) {
        velk_iof_master_held = false;
    } else if (VELK_IOF_XOFF == record.stream) {
        velk_iof_master_held = true;
    }
    // Flow-control messages are logged too, with an empty source and no bytes.
    velk_iof_master_log.push_back(std::move(record));
}

int master_init()
{
    // State is reset before the receive is posted, so that messages of the new run are not wiped.
    // Finalizing leaves the log in place for reading.
    velk_iof_master_log.clear();
    velk_iof_master_held = false;
    velk_rml_recv_buffer_nb(&velk_name_wildcard, VELK_RML_TAG_IOF, true, master_recv, nullptr);
    return VELK_SUCCESS;
}

int master_finalize()
{
    velk_rml_recv_cancel(&velk_name_wildcard, VELK_RML_TAG_IOF);
    return VELK_SUCCESS;
}

} // namespace

velk_iof_base_module_t velk_iof_master_module = {master_init, nullptr, nullptr,        nullptr,
                                                 nullptr,     nullptr, master_finalize};

// Fills all of the record but sender, which the caller knows from the transport. On failure the
// record may be partly filled and should not be used.
int velk_iof_master_decode(duva_data_buffer_t *buffer, velk_iof_master_record_t *record)
{
    int32_t count = 1;
    velk_iof_tag_t stream = 0;
    duva_status_t rc = DUVa_Data_unpack(nullptr, buffer, &stream, &count, DUVA_UINT16);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    record->stream = stream;
    // Cleared before the early return, so a reused record does not show an earlier message's
    // source or bytes.
    memset(&record->source, 0, sizeof(record->source));
    record->bytes.clear();
    if (VELK_IOF_XON == stream || VELK_IOF_XOFF == stream) {
        return VELK_SUCCESS;
    }
    count = 1;
    if (DUVA_SUCCESS !=
        (rc = DUVa_Data_unpack(nullptr, buffer, &record->source, &count, DUVA_PROC))) {
        return rc;
    }
    int32_t n = 0;
    // count is both input and output of the unpack call, so it is set anew before each one.
    count = 1;
    if (DUVA_SUCCESS != (rc = DUVa_Data_unpack(nullptr, buffer, &n, &count, DUVA_INT32))) {
        return rc;
    }
    // Must come before the bytes are unpacked, since n then becomes the limit for writing into the
    // fixed array.
    if (n < 1 || n > VELK_IOF_BASE_MSG_MAX) {
        return VELK_ERR_BAD_PARAM;
    }
    char data[VELK_IOF_BASE_MSG_MAX];
    count = n;
    if (DUVA_SUCCESS != (rc = DUVa_Data_unpack(nullptr, buffer, data, &count, DUVA_BYTE))) {
        return rc;
    }
    // Fewer bytes than announced, such as 7 for an n of 10, make the message malformed.
    if (count != n) {
        return VELK_ERR_BAD_PARAM;
    }
    record->bytes.assign(data, static_cast<size_t>(n));
    return VELK_SUCCESS;
}

int velk_iof_master_send_stdin(velk_vpid_t daemon, const velk_process_name_t *target,
                               const unsigned char *data, int numbytes)
{
    if (numbytes < 0 || numbytes > VELK_IOF_BASE_MSG_MAX) {
        return VELK_ERR_BAD_PARAM;
    }
    duva_data_buffer_t *buf = velk_buffer_new();
    if (nullptr == buf) {
        return VELK_ERR_OUT_OF_RESOURCE;
    }
    velk_iof_tag_t stream = VELK_IOF_STDIN;
    velk_process_name_t to = *target;
    duva_status_t rc = DUVa_Data_pack(nullptr, buf, &stream, 1, DUVA_UINT16);
    if (DUVA_SUCCESS == rc) {
        rc = DUVa_Data_pack(nullptr, buf, &to, 1, DUVA_PROC);
    }
    if (DUVA_SUCCESS == rc) {
        // No byte count is packed ahead of the data, unlike in the forwarded output that
        // velk_iof_master_decode reads.
        rc = DUVa_Data_pack(nullptr, buf, const_cast<unsigned char *>(data), numbytes, DUVA_BYTE);
    }
    if (DUVA_SUCCESS != rc) {
        velk_buffer_free(buf);
        return rc;
    }
    velk_process_name_t peer;
    memset(&peer, 0, sizeof(peer));
    // The daemon is addressed in this process's own namespace; the caller supplies only its rank.
    snprintf(peer.nspace, sizeof(peer.nspace), "%s", velk_process_info.my_name.nspace);
    peer.rank = daemon;
    const int sent =
        velk_rml_send_buffer_nb(&peer, buf, VELK_RML_TAG_DAEMON, velk_rml_send_callback, nullptr);
    // A refused send leaves the buffer with this function. After an accepted one it belongs to the
    // send and must not be touched here.
    if (sent < 0) {
        velk_buffer_free(buf);
    }
    return sent < 0 ? sent : VELK_SUCCESS;
}
