/*
 * Identifies a peer by its user and group ids. create_cred builds the credential, and
 * validate_cred obtains the ids, from the kernel for a V1 peer or from the credential for a V2
 * peer, and compares them with those registered in peer->info. Ids taken from a credential are
 * first held against the owner of the peer's socket by verify_claim. Both directions consult the
 * credential-type directives before they succeed.
 */
#include "mca/psec/native/psec_native.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "mca/bfrops/bfrops_types.h"
#include "mca/psec/base/base.h"
#include "mca/psec/native/psec_native_sockowner.h"
#include "util/argv.h"
#include "util/output.h"

namespace
{

int out()
{
    return duva_psec_base_framework.framework_output;
}

// Whether every "duva.sec.ctype" directive that scan looks at allows
// "native". With first_only, only the first such directive counts.
bool ctype_allows_native(const duva_info_t directives[], size_t ndirs, bool first_only)
{
    // A null array, or one without this key, raises no objection, so native is allowed.
    for (size_t n = 0; n < ndirs && nullptr != directives; ++n) {
        if (0 != strncmp(directives[n].key, DUVA_CRED_TYPE, DUVA_MAX_KEYLEN)) {
            continue;
        }
        bool found = false;
        // A value that is not a string, or is a null one, names no type and therefore counts as a
        // refusal.
        if (DUVA_STRING == directives[n].value.type && nullptr != directives[n].value.data.string) {
            char **types = duva_argv_split(directives[n].value.data.string, ',');
            for (int i = 0; nullptr != types && nullptr != types[i] && !found; ++i) {
                found = (0 == strcmp(types[i], "native"));
            }
            duva_argv_free(types);
        }
        if (!found) {
            return false;
        }
        // Given the values "native" and then "other", a first_only scan ends here with true, while
        // a full scan goes on and refuses at the second.
        if (first_only) {
            return true;
        }
    }
    return true;
}

// A new info array of n entries, or nullptr.
duva_info_t *new_info(size_t n)
{
    // calloc zeroes the entries, so whatever load_info does not set stays zero.
    return static_cast<duva_info_t *>(calloc(n, sizeof(duva_info_t)));
}

void load_info(duva_info_t *info, const char *key, const void *data, duva_data_type_t type)
{
    strncpy(info->key, key, DUVA_MAX_KEYLEN);
    duva_value_load(&info->value, data, type);
}

duva_status_t native_init(void)
{
    duva_output_verbose(2, out(), "psec: native init");
    return DUVA_SUCCESS;
}

void native_finalize(void)
{
    duva_output_verbose(2, out(), "psec: native finalize");
}

// Builds the credential for the peer's protocol. For V1 it stays empty, because validate_cred asks
// the kernel instead; for V2 it holds the effective uid and gid. On success the caller receives
// the allocated bytes and, if it passed info, a one-entry array; ninfo must be given whenever info
// is.
duva_status_t create_cred(duva_peer_t *peer, const duva_info_t directives[], size_t ndirs,
                          duva_info_t **info, size_t *ninfo, duva_byte_object_t *cred)
{
    // Cleared before the first check, so that every early return leaves an empty credential.
    cred->bytes = nullptr;
    cred->size = 0;
    if (!ctype_allows_native(directives, ndirs, true)) {
        DUVA_ERROR_LOG(DUVA_ERR_NOT_SUPPORTED);
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (DUVA_PROTOCOL_V2 == peer->protocol) {
        auto *bytes = static_cast<char *>(malloc(DUVA_PSEC_NATIVE_CRED_SIZE));
        if (nullptr == bytes) {
            return DUVA_ERR_NOMEM;
        }
        const uint32_t ids[2] = {static_cast<uint32_t>(geteuid()),
                                 static_cast<uint32_t>(getegid())};
        // The layout is two 32-bit values in host byte order, uid first; validate_cred copies them
        // back the same way, so both must change together.
        memcpy(bytes, ids, sizeof(ids));
        cred->bytes = bytes;
        cred->size = DUVA_PSEC_NATIVE_CRED_SIZE;
    } else if (DUVA_PROTOCOL_V1 != peer->protocol) {
        DUVA_ERROR_LOG(DUVA_ERR_NOT_SUPPORTED);
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (nullptr != info) {
        duva_info_t *described = new_info(1);
        // The V2 bytes already exist here, so they are released and the credential is made empty
        // again before failing.
        if (nullptr == described) {
            free(cred->bytes);
            cred->bytes = nullptr;
            cred->size = 0;
            return DUVA_ERR_NOMEM;
        }
        load_info(&described[0], DUVA_CRED_TYPE, "native", DUVA_STRING);
        *info = described;
        *ninfo = 1;
    }
    return DUVA_SUCCESS;
}

// Whether user uid belongs to group gid, as its primary group or one of its
// supplementary groups.
bool user_in_group(uid_t uid, gid_t gid) noexcept
try {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when it has no limit to give; 16384 bytes is then the first size
    // tried.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw, *found = nullptr;
    int rc;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats. The
    // strings in pw point into buf, which must therefore stay alive and unchanged while pw.pw_name
    // is used below.
    while (ERANGE == (rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found))) {
        buf.resize(buf.size() * 2);
    }
    // An unknown user is reported as 0 with found left null, so both have to be tested.
    if (0 != rc || nullptr == found) {
        return false;
    }
    if (pw.pw_gid == gid) {
        return true;
    }
    std::vector<gid_t> groups(32);
    int ngroups = static_cast<int>(groups.size());
    // When the array is too small, getgrouplist answers -1 and stores the number needed: for 40
    // groups the first try with 32 fails, and the next has room for 41.
    while (-1 == getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &ngroups)) {
        groups.resize(static_cast<size_t>(ngroups) + 1);
        ngroups = static_cast<int>(groups.size());
    }
    for (int i = 0; i < ngroups; ++i) {
        if (groups[static_cast<size_t>(i)] == gid) {
            return true;
        }
    }
    return false;
} catch (const std::bad_alloc &) {
    // Running out of memory counts as not being a member, so the claim is refused; the exception
    // must not leave a noexcept function.
    return false;
}

// Checks a TCP peer's claimed ids against the kernel's owner of its end of
// the connection. The claim is the peer's word only; without this check any
// local user could pass as any other.
duva_status_t verify_claim(int sd, uid_t claimed_uid, gid_t claimed_gid)
{
    uid_t owner;
    duva_status_t rc = duva_psec_native_peer_owner(sd, &owner);
    if (DUVA_SUCCESS != rc) {
        // The setting matters only when the owner cannot be determined. An owner that is known and
        // differs is refused below whatever the setting says.
        if (duva_psec_native_allow_unverified) {
            duva_output_verbose(2, out(),
                                "psec: socket owner of peer on socket %d unknown; accepting its "
                                "claim as allowed",
                                sd);
            return DUVA_SUCCESS;
        }
        duva_output_verbose(2, out(), "psec: cannot verify the owner of peer on socket %d: %s", sd,
                            DUVa_Error_string(rc));
        return DUVA_ERR_INVALID_CRED;
    }
    if (owner != claimed_uid) {
        duva_output_verbose(2, out(),
                            "psec: socket cred claims uid %u but the socket is owned by %u",
                            static_cast<unsigned>(claimed_uid), static_cast<unsigned>(owner));
        return DUVA_ERR_INVALID_CRED;
    }
    // The lookup yields a uid only, so the gid is judged by whether that user belongs to the
    // claimed group.
    if (!user_in_group(owner, claimed_gid)) {
        duva_output_verbose(2, out(), "psec: socket cred claims gid %u that uid %u does not hold",
                            static_cast<unsigned>(claimed_gid), static_cast<unsigned>(owner));
        return DUVA_ERR_INVALID_CRED;
    }
    return DUVA_SUCCESS;
}

// Works in order: obtain the ids, check the directives, verify a V2 claim, compare with the
// registered ids, and only then describe the result. *info and *ninfo are written on success
// alone, and the three-entry array passes to the caller.
duva_status_t validate_cred(duva_peer_t *peer, const duva_info_t directives[], size_t ndirs,
                            duva_info_t **info, size_t *ninfo, const duva_byte_object_t *cred)
{
    duva_output_verbose(2, out(), "psec: native validate_cred %s",
                        nullptr == cred ? "NULL" : "NON-NULL");
    uid_t euid;
    gid_t egid;
    if (DUVA_PROTOCOL_V1 == peer->protocol) {
        duva_output_verbose(2, out(),
                            "psec:native checking getsockopt on socket %d for peer credentials",
                            peer->sd);
        struct ucred ucred;
        socklen_t len = sizeof(ucred);
        // The kernel supplies the ids for the other end of the socket, so cred is not consulted
        // for a V1 peer.
        if (0 > getsockopt(peer->sd, SOL_SOCKET, SO_PEERCRED, &ucred, &len)) {
            duva_output_verbose(2, out(), "psec: getsockopt SO_PEERCRED failed: %s",
                                strerror(errno));
            return DUVA_ERR_INVALID_CRED;
        }
        euid = ucred.uid;
        egid = ucred.gid;
    } else if (DUVA_PROTOCOL_V2 == peer->protocol) {
        // The size has to be checked before the memcpy below reads two ids from the bytes. A
        // longer credential is accepted and its remainder ignored.
        if (nullptr == cred || nullptr == cred->bytes || cred->size < DUVA_PSEC_NATIVE_CRED_SIZE) {
            return DUVA_ERR_INVALID_CRED;
        }
        uint32_t ids[2];
        memcpy(ids, cred->bytes, sizeof(ids));
        euid = static_cast<uid_t>(ids[0]);
        egid = static_cast<gid_t>(ids[1]);
    } else {
        // A peer whose protocol was never set proves nothing; taking its ids
        // as -1 would let a registration of -1 through.
        return DUVA_ERR_INVALID_CRED;
    }
    // Unlike create_cred, this scans all the type directives, and one that leaves out "native" is
    // enough to refuse.
    if (!ctype_allows_native(directives, ndirs, false)) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    if (DUVA_PROTOCOL_V2 == peer->protocol) {
        duva_status_t rc = verify_claim(peer->sd, euid, egid);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    if (nullptr == peer->info) {
        // Nothing registered to compare with.
        duva_output_verbose(2, out(), "psec: socket cred contains invalid uid %u",
                            static_cast<unsigned>(euid));
        return DUVA_ERR_INVALID_CRED;
    }
    if (euid != peer->info->uid) {
        duva_output_verbose(2, out(), "psec: socket cred contains invalid uid %u",
                            static_cast<unsigned>(euid));
        return DUVA_ERR_INVALID_CRED;
    }
    // Membership is not enough here: if gid 1000 is registered, a peer showing gid 100 is refused
    // even when its user belongs to both groups.
    if (egid != peer->info->gid) {
        duva_output_verbose(2, out(), "psec: socket cred contains invalid gid %u",
                            static_cast<unsigned>(egid));
        return DUVA_ERR_INVALID_CRED;
    }
    if (nullptr != info) {
        duva_info_t *described = new_info(3);
        if (nullptr == described) {
            return DUVA_ERR_NOMEM;
        }
        // Copies of exactly 32 bits, since the values are loaded through pointers as DUVA_UINT32.
        const uint32_t u = static_cast<uint32_t>(euid), g = static_cast<uint32_t>(egid);
        load_info(&described[0], DUVA_CRED_TYPE, "native", DUVA_STRING);
        load_info(&described[1], DUVA_USERID, &u, DUVA_UINT32);
        load_info(&described[2], DUVA_GRPID, &g, DUVA_UINT32);
        *info = described;
        *ninfo = 3;
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

// constinit requires the record to be initialised at compile time, so it is complete before any
// dynamic initialisation runs.
constinit duva_psec_module_t duva_native_module = duva::psec::validating_module(
    "native", native_init, native_finalize, create_cred, validate_cred);

} // extern "C"
