/*
 * How the hosts of one job know each other (host_relay_admission.h uses
 * it): a secret every host of the job holds proves a joining host's hello
 * without crossing the wire. The first node sends the joining host a
 * random challenge; the host answers with a keyed hash (HMAC-SHA-256) of
 * the challenge and of what its hello claims, under the secret.
 *
 * Where no secret is given, the first node admits only a host whose
 * connection comes over loopback from a socket of its own user: the
 * kernel's table of TCP sockets names each socket's owner.
 */
#ifndef DUVA_HOST_HOST_AUTH_H
#define DUVA_HOST_HOST_AUTH_H

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duva_host
{

using Digest = std::array<uint8_t, 32>;

// SHA-256 of bytes (FIPS 180-4).
Digest sha256(std::string_view bytes);
// HMAC-SHA-256 of message under key (RFC 2104).
Digest hmac_sha256(std::string_view key, std::string_view message);

// The shortest secret a host takes: shorter ones are too easy to guess.
constexpr size_t kMinSecret = 16;
// The longest secret file a host reads.
constexpr size_t kMaxSecret = 4096;

// Reads the job's secret from the file at path: it must belong to this
// process's user and be readable and writable by nobody else (a regular
// file of mode 0600 or 0400, or a pipe), and hold kMinSecret to kMaxSecret
// bytes (a line end at its end is not part of it). False with *error set
// otherwise.
bool read_secret(const std::string &path, std::string *secret, std::string *error);

// n bytes from the kernel's random source; empty when it gives none.
std::string random_bytes(size_t n);
// A new secret for a job: 32 random bytes, as 64 hexadecimal digits;
// empty when the kernel gives no random bytes.
std::string new_secret();

// The proof a joining host sends for its hello (node `from` of a job of
// `nodes` nodes and `nprocs` processes) to the first node's challenge.
std::string hello_proof(std::string_view secret, std::string_view challenge, uint16_t from,
                        uint32_t nodes, uint32_t nprocs);
// Whether a and b are equal, in a time that depends on their lengths only.
bool same_bytes(std::string_view a, std::string_view b);

// The user owning the other end of the TCP connection fd when that end is
// on this machine's loopback (127.0.0.0/8, ::1), as the kernel's socket
// tables under proc_root ("/proc" but in tests) say; none when the peer
// is elsewhere or not found.
std::optional<uid_t> loopback_peer_uid(int fd, const std::string &proc_root = "/proc");

} // namespace duva_host

#endif /* DUVA_HOST_HOST_AUTH_H */
