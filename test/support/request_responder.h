/*
 * TEMPORARY: a stand-in for the server's commit, fence and get handlers,
 * which answer -47 until they are built. A test server hands a received
 * request to it before the real message handler; it answers commands 2, 3
 * and 4 with the reply layouts the client reads and leaves every other
 * command to the server:
 *   commit (2): status 0;
 *   fence (3):  the status the test chose;
 *   get (4):    status 0 and one data blob for the process asked for,
 *               holding the key asked for with the text value
 *               "<key>@<rank>" (no key: the key "any").
 * Remove it once the server's own handlers answer these requests.
 */
#ifndef DUVA_TEST_SUPPORT_REQUEST_RESPONDER_H
#define DUVA_TEST_SUPPORT_REQUEST_RESPONDER_H

#include "duva_common.h"
#include "include/duva_globals.h"
#include "mca/ptl/ptl_types.h"

namespace duva_test
{

// True when it answered the request (progress thread of the server).
bool respond_in_place_of_server(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                                duva_status_t fence_status);

} // namespace duva_test

#endif /* DUVA_TEST_SUPPORT_REQUEST_RESPONDER_H */
