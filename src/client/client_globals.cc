/*
 * Defines the client's shared record, which starts without a server peer.
 */
#include "client/client_globals.h"

extern "C" {

duva_client_globals_t duva_client_globals = {nullptr};

} // extern "C"
