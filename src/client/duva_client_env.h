/*
 * The variables a launcher sets for the processes it starts, as the client
 * checks them: a value the client cannot take is refused with a message
 * naming the variable and the value, never read as something else (a rank
 * "abc" read as 0 would give two processes one rank).
 */
#ifndef DUVA_CLIENT_DUVA_CLIENT_ENV_H
#define DUVA_CLIENT_DUVA_CLIENT_ENV_H

#include <stddef.h>

#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Checks every launcher variable that is set (DUVA_NAMESPACE, DUVA_RANK,
 * DUVA_VERSION, DUVA_BFROP_BUFFER_TYPE). 0 when all are well formed; else
 * shows "bad-launcher-variable" for the first that is not and returns
 * DUVA_ERR_BAD_PARAM. DUVA_NAMESPACE without DUVA_RANK shows
 * "missing-launcher-variable" and returns DUVA_ERR_DATA_VALUE_NOT_FOUND. */
DUVA_NODISCARD duva_status_t duva_client_check_launcher_env(void) DUVA_NOEXCEPT;

/* Says on standard error ("server-unreached") that this process, which a
 * launcher started (DUVA_NAMESPACE is set), could not reach its server,
 * naming what was tried for the info given to DUVa_Init; or, when the
 * server answered and the wire versions the launcher says it offers lack
 * this process's, that it refused the connection for that
 * ("server-lacks-version"). Either says that DUVa_Init returns -25 and the
 * process goes on as a singleton. Nothing when DUVA_NAMESPACE is unset: a
 * process started by hand runs as a singleton without a word. Call it
 * right after the failed connect, whose answer it reads. */
void duva_client_report_unreached(const duva_info_t info[], size_t ninfo) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLIENT_DUVA_CLIENT_ENV_H */
