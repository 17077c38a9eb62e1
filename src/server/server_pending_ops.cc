/*
 * Request handlers whose work this library does not do yet: each answers
 * -47 (DUVA_ERR_NOT_SUPPORTED), which the message handler returns to the
 * requester at once.
 */
#include "server/server_ops.h"
