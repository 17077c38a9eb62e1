/*
 * Security credentials from the host: a client or tool asks its server for
 * a credential, or for the validation of one; the server hands both to its
 * host's get_credential and validate_credential operations.
 *
 * -31 before initialisation; -25 when the process is not connected to a
 * server or the connection was lost before the answer; -47 when the host
 * does not offer the operation.
 *
 * Plain C; usable from C and C++.
 */
#ifndef DUVA_CREDENTIALS_H
#define DUVA_CREDENTIALS_H

#include <stddef.h>

#include <duva_common.h>
#include <duva_server.h>
#include <duva_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Asks for a credential with the directives in info. On 0, *credential
 * holds new bytes the caller frees (free on credential->bytes). */
DUVA_EXPORT duva_status_t DUVa_Get_credential(const duva_info_t info[], size_t ninfo,
                                              duva_byte_object_t *credential) DUVA_NOEXCEPT;
/* The same without waiting: 0 when cbfunc will be called once on the
 * progress thread with the status, the credential and the host's entries
 * (all lent for the call); otherwise the failure, and cbfunc is not
 * called. */
DUVA_EXPORT duva_status_t DUVa_Get_credential_nb(const duva_info_t info[], size_t ninfo,
                                                 duva_credential_cbfunc_t cbfunc,
                                                 void *cbdata) DUVA_NOEXCEPT;

/* Asks whether cred (its bytes may be none) is valid. The status is the
 * host's verdict; *results (may be NULL when results is NULL) becomes a
 * new array of *nresults entries the caller releases: duva_value_destruct
 * on each value, then free. */
DUVA_EXPORT duva_status_t DUVa_Validate_credential(const duva_byte_object_t *cred,
                                                   const duva_info_t info[], size_t ninfo,
                                                   duva_info_t **results,
                                                   size_t *nresults) DUVA_NOEXCEPT;
/* The same without waiting, as DUVa_Get_credential_nb. */
DUVA_EXPORT duva_status_t DUVa_Validate_credential_nb(const duva_byte_object_t *cred,
                                                      const duva_info_t info[], size_t ninfo,
                                                      duva_validation_cbfunc_t cbfunc,
                                                      void *cbdata) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CREDENTIALS_H */
