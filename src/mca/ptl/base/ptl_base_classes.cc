/*
 * The transport's records, each described once (see include/duva_record.h).
 */
#include <cstdint>

#include "include/duva_record.h"
#include "mca/ptl/ptl_types.h"

namespace
{

using namespace duva::record;

// A header starts with the tag that matches every tag; the rest is zero.
template <class T> void tag_any_header(T &r)
{
    // Sets the tag alone and relies on the rest of the header being zero already. The send and
    // receive descriptions both apply it.
    r.hdr.tag = DUVA_PTL_TAG_ANY;
}

// The version fields of a peer not heard from yet read 255.255.255.
void unknown_version(duva_pending_connection_t &p)
{
    // All three fields are 8 bits of ones, so an unset version reads 255.255.255 and not 0.0.0.
    p.proc_type.major = UINT8_MAX;
    p.proc_type.minor = UINT8_MAX;
    p.proc_type.release = UINT8_MAX;
}

using SendDesc = Desc<duva_ptl_send_t, duva_list_item_t, Apply<tag_any_header<duva_ptl_send_t>>,
                      Ref<&duva_ptl_send_t::data>>;
using RecvDesc = Desc<duva_ptl_recv_t, duva_list_item_t, Ref<&duva_ptl_recv_t::peer>,
                      Starts<&duva_ptl_recv_t::sd, -1>, Apply<tag_any_header<duva_ptl_recv_t>>,
                      Owned<&duva_ptl_recv_t::data>>;
using PostedDesc = Desc<duva_ptl_posted_recv_t, duva_list_item_t,
                        Starts<&duva_ptl_posted_recv_t::tag, DUVA_PTL_TAG_ANY>,
                        Ref<&duva_ptl_posted_recv_t::peer>>;
using SrDesc =
    Desc<duva_ptl_sr_t, duva_object_t, Ref<&duva_ptl_sr_t::peer>, Ref<&duva_ptl_sr_t::bfr>>;
using QueueDesc =
    Desc<duva_ptl_queue_t, duva_object_t, Ref<&duva_ptl_queue_t::peer>, Ref<&duva_ptl_queue_t::buf>,
         Starts<&duva_ptl_queue_t::tag, DUVA_PTL_TAG_ANY>>;
// The socket is closed last, after the read event on it is deleted.
using PendingDesc =
    Desc<duva_pending_connection_t, duva_object_t, Socket<&duva_pending_connection_t::sd>,
         Event<&duva_pending_connection_t::ev, &duva_pending_connection_t::reading>,
         Starts<&duva_pending_connection_t::rank, DUVA_RANK_UNDEF>,
         Infos<&duva_pending_connection_t::info, &duva_pending_connection_t::ninfo>,
         Ref<&duva_pending_connection_t::peer>, Owned<&duva_pending_connection_t::version>,
         Owned<&duva_pending_connection_t::bfrops>, Owned<&duva_pending_connection_t::psec>,
         Owned<&duva_pending_connection_t::gds>, Owned<&duva_pending_connection_t::cred>,
         Apply<unknown_version>, Owned<&duva_pending_connection_t::msg>>;
using ListenerDesc = Desc<duva_listener_t, duva_list_item_t, Socket<&duva_listener_t::socket>,
                          Owned<&duva_listener_t::varname>, Owned<&duva_listener_t::uri>>;
using ConnectionDesc = Desc<duva_connection_t, duva_list_item_t, Owned<&duva_connection_t::nspace>,
                            Starts<&duva_connection_t::rank, DUVA_RANK_INVALID>,
                            Owned<&duva_connection_t::uri>, Owned<&duva_connection_t::version>>;

} // namespace

extern "C" {

// The base named here has to agree with the one inside the description, here duva_list_item_t in
// both places.
DUVA_RECORD_INSTANCE(duva_ptl_send_t, duva_list_item_t, SendDesc);
// The data of a received message is Owned, while that of a send is a Ref; the two must not be
// exchanged. sd starts at -1 because 0 is a valid descriptor.
DUVA_RECORD_INSTANCE(duva_ptl_recv_t, duva_list_item_t, RecvDesc);
// A posted receive that is given no tag of its own starts with the one that matches every tag.
DUVA_RECORD_INSTANCE(duva_ptl_posted_recv_t, duva_list_item_t, PostedDesc);
DUVA_RECORD_INSTANCE(duva_ptl_sr_t, duva_object_t, SrDesc);
DUVA_RECORD_INSTANCE(duva_ptl_queue_t, duva_object_t, QueueDesc);
// Keep Socket ahead of Event in this description: the socket has to outlive the read event
// registered on it. The rank starts as DUVA_RANK_UNDEF here, whereas a duva_connection_t starts
// with DUVA_RANK_INVALID, so a test for an unset rank must use the constant of its own record.
DUVA_RECORD_INSTANCE(duva_pending_connection_t, duva_object_t, PendingDesc);
// The listener's socket goes through the same Socket entry as that of a pending connection, but
// there is no Event entry beside it, so an event on this socket is not covered by the record.
DUVA_RECORD_INSTANCE(duva_listener_t, duva_list_item_t, ListenerDesc);
DUVA_RECORD_INSTANCE(duva_connection_t, duva_list_item_t, ConnectionDesc);

} // extern "C"
