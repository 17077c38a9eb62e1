/*
 * Computes SHA-256 and HMAC-SHA-256 by hand and builds on them the proof a joining host sends,
 * next to the reading and making of secrets and the lookup of a loopback peer's owner. A proof
 * runs from hello_proof through hmac_sha256 to two sha256 calls, each of which feeds 64-byte
 * blocks to compress. The owner lookup is separate: it turns both ends of a connection into the
 * kernel's text form and searches the socket tables for them. No state is kept between calls, and
 * failures come back as false, an empty string or an empty optional.
 */
#include "host_auth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace duva_host
{

namespace
{

// Added one per round in compress, by index, so both the values and their order decide every
// digest; hosts that differed here would reject each other's proofs.
constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr size_t kBlock = 64;

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit value.
uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Folds one 64-byte block into the state.
void compress(std::array<uint32_t, 8> &h, const uint8_t *block)
{
    std::array<uint32_t, 64> w{};
    for (size_t i = 0; i < 16; ++i) {
        // The bytes are joined most significant first whatever the machine's byte order, so 01 02
        // 03 04 becomes 0x01020304.
        w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) |
               (uint32_t{block[4 * i + 2]} << 8) | uint32_t{block[4 * i + 3]};
    }
    // The other 48 words are each mixed from four earlier ones: w[16] comes from w[0], w[1], w[9]
    // and w[14]. The sums wrap modulo 2^32, which the algorithm relies on, so the type must stay
    // unsigned and 32 bits wide.
    for (size_t i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (size_t i = 0; i < 64; ++i) {
        const uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = k + s1 + ch + kRound[i] + w[i];
        const uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + maj;
        // The shift runs from the last variable to the first so that each takes its neighbour's
        // old value; e and a come out as the only newly computed ones.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, instead of replacing it, chains this block to all those before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

// Appends the low bytes of v, highest first: 0x0102 in 2 bytes gives 01 02. Bits above that width
// are dropped silently.
void put_be(std::string *out, uint64_t v, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// The text the kernel's socket tables give an address and port: each
// 32-bit word of the address as the machine holds it, in hexadecimal, and
// the port.
std::string table_form(const void *addr, size_t len, uint16_t port)
{
    std::string out;
    char word[16];
    for (size_t at = 0; at < len; at += 4) {
        uint32_t w = 0;
        memcpy(&w, static_cast<const char *>(addr) + at, 4);
        snprintf(word, sizeof(word), "%08X", w);
        out += word;
    }
    snprintf(word, sizeof(word), ":%04X", port);
    return out + word;
}

// An endpoint as both socket tables may list it: the IPv4 form (of an IPv4
// address or an IPv4-mapped IPv6 one) and the IPv6 form; whether it is a
// loopback address.
struct Endpoint {
    // Either form is empty when the address has none, and loopback_peer_uid then skips the table
    // it belongs to.
    std::string v4;
    std::string v6;
    bool loopback = false;
};

std::optional<Endpoint> endpoint_of(const sockaddr_storage &ss)
{
    Endpoint e;
    if (AF_INET == ss.ss_family) {
        const auto &sin = reinterpret_cast<const sockaddr_in &>(ss);
        e.v4 = table_form(&sin.sin_addr, 4, ntohs(sin.sin_port));
        e.loopback = 127 == (ntohl(sin.sin_addr.s_addr) >> 24);
        return e;
    }
    if (AF_INET6 == ss.ss_family) {
        const auto &sin6 = reinterpret_cast<const sockaddr_in6 &>(ss);
        const uint16_t port = ntohs(sin6.sin6_port);
        e.v6 = table_form(&sin6.sin6_addr, 16, port);
        if (IN6_IS_ADDR_V4MAPPED(&sin6.sin6_addr)) {
            // The last four of the sixteen bytes hold the IPv4 address, so a mapped address fills
            // both forms and is judged loopback by its first IPv4 byte.
            e.v4 = table_form(sin6.sin6_addr.s6_addr + 12, 4, port);
            e.loopback = 127 == sin6.sin6_addr.s6_addr[12];
        } else {
            e.loopback = IN6_IS_ADDR_LOOPBACK(&sin6.sin6_addr);
        }
        return e;
    }
    // Any other address family, such as a Unix socket's, has no endpoint here.
    return std::nullopt;
}

// The owner of the socket whose local end is local and remote end remote
// in the socket table at path.
std::optional<uid_t> owner_in(const std::string &path, const std::string &local,
                              const std::string &remote)
{
    std::ifstream table(path);
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        char l[64];
        char r[64];
        unsigned long uid = 0;
        // Starred fields are skipped and not counted, so a full match returns 3: the two ends and
        // the uid. The width 63 leaves room for the final zero in each buffer. A line that does
        // not parse is passed over, and a table that cannot be opened yields no lines and so no
        // owner.
        if (3 == sscanf(line.c_str(), " %*u: %63s %63s %*x %*x:%*x %*x:%*x %*x %lu", l, r, &uid) &&
            local == l && remote == r) {
            return static_cast<uid_t>(uid);
        }
    }
    return std::nullopt;
}

} // namespace

Digest sha256(std::string_view bytes)
{
    std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    size_t whole = bytes.size() - bytes.size() % kBlock;
    for (size_t at = 0; at < whole; at += kBlock) {
        compress(h, reinterpret_cast<const uint8_t *>(bytes.data()) + at);
    }
    // The tail, a 1 bit, zeros, and the length in bits fill one or two
    // more blocks.
    std::string tail(bytes.substr(whole));
    tail.push_back(static_cast<char>(0x80));
    // Padding stops 8 bytes short of a block's end to leave room for the length. A 3-byte tail
    // grows to 4, then 56, then 64 bytes: one block. A 60-byte tail has passed that point at 61,
    // so it grows to 120, then 128: two blocks.
    while (kBlock - 8 != tail.size() % kBlock) {
        tail.push_back('\0');
    }
    put_be(&tail, static_cast<uint64_t>(bytes.size()) * 8, 8);
    for (size_t at = 0; at < tail.size(); at += kBlock) {
        compress(h, reinterpret_cast<const uint8_t *>(tail.data()) + at);
    }
    Digest out{};
    for (size_t i = 0; i < 8; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
        }
    }
    return out;
}

Digest hmac_sha256(std::string_view key, std::string_view message)
{
    std::string k;
    // A key of exactly 64 bytes is used as it is; only a longer one is replaced by its 32-byte
    // digest. Either way it is then filled with zeros to one block.
    if (kBlock < key.size()) {
        const Digest d = sha256(key);
        k.assign(d.begin(), d.end());
    } else {
        k.assign(key);
    }
    k.resize(kBlock, '\0');
    std::string inner(kBlock, '\0');
    std::string outer(kBlock, '\0');
    for (size_t i = 0; i < kBlock; ++i) {
        inner[i] = static_cast<char>(k[i] ^ 0x36);
        outer[i] = static_cast<char>(k[i] ^ 0x5c);
    }
    inner.append(message);
    const Digest in = sha256(inner);
    outer.append(in.begin(), in.end());
    return sha256(outer);
}

bool read_secret(const std::string &path, std::string *secret, std::string *error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = "cannot read the secret file " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    std::string why;
    std::string text;
    // The checks use the open descriptor, not the path, so they concern the very file that is read
    // below.
    if (0 != fstat(fd, &st)) {
        why = std::string("cannot read it: ") + strerror(errno);
    } else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        why = "it is no regular file";
    } else if (st.st_uid != geteuid() || 0 != (st.st_mode & (S_IRWXG | S_IRWXO))) {
        why = "it must belong to this user and be readable by nobody else (mode 0600)";
    } else {
        // The two spare bytes leave room for a line end and for one byte too many. A 4096-byte
        // secret with its line end reads as 4097 bytes and passes once that is removed; 4098 bytes
        // read are still too long after it.
        char buf[kMaxSecret + 2];
        ssize_t got = 0;
        // A pipe may deliver the secret in pieces, so reading goes on until the end, an error or
        // more than kMaxSecret bytes. An interrupted read appends nothing and is tried again.
        while (text.size() <= kMaxSecret && (0 < (got = read(fd, buf, sizeof(buf) - text.size())) ||
                                             (got < 0 && EINTR == errno))) {
            text.append(buf, static_cast<size_t>(std::max<ssize_t>(got, 0)));
        }
        if (got < 0) {
            why = std::string("cannot read it: ") + strerror(errno);
        }
    }
    close(fd);
    if (why.empty()) {
        // Only one line end is removed; any other white space counts as part of the secret.
        if (!text.empty() && '\n' == text.back()) {
            text.pop_back();
        }
        if (text.size() < kMinSecret || kMaxSecret < text.size()) {
            why = "the secret must be " + std::to_string(kMinSecret) + " to " +
                  std::to_string(kMaxSecret) + " bytes long";
        }
    }
    if (!why.empty()) {
        *error = "the secret file " + path + ": " + why;
        return false;
    }
    *secret = std::move(text);
    return true;
}

std::string random_bytes(size_t n)
{
    std::string out(n, '\0');
    size_t have = 0;
    while (have < n) {
        // getrandom may give fewer bytes than asked for, so the rest is requested after those
        // already there. On failure the partial result is discarded, never returned short.
        const ssize_t got = getrandom(out.data() + have, n - have, 0);
        if (got < 0 && EINTR == errno) {
            continue;
        }
        if (got <= 0) {
            return std::string();
        }
        have += static_cast<size_t>(got);
    }
    return out;
}

std::string new_secret()
{
    const std::string raw = random_bytes(32);
    std::string hex;
    for (const char c : raw) {
        char two[3];
        // Without the cast a negative char would be widened with its sign, and 0x80 would print as
        // "ff" once cut to two digits.
        snprintf(two, sizeof(two), "%02x", static_cast<uint8_t>(c));
        hex += two;
    }
    return hex;
}

std::string hello_proof(std::string_view secret, std::string_view challenge, uint16_t from,
                        uint32_t nodes, uint32_t nprocs)
{
    // What the proof covers: the challenge, so that it cannot be used
    // again, and every field the hello claims.
    std::string message = "duva_host hello";
    message.append(challenge);
    // Fixed widths and byte order make both sides hash the same message on any machine: node 1 of
    // 2 nodes and 4 processes adds 00 01, 00 00 00 02, 00 00 00 04. The result is 32 raw bytes and
    // may contain zeros.
    put_be(&message, from, 2);
    put_be(&message, nodes, 4);
    put_be(&message, nprocs, 4);
    const Digest d = hmac_sha256(secret, message);
    return std::string(d.begin(), d.end());
}

bool same_bytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Differences are gathered without leaving the loop early, so the time does not tell where
        // the first one lies. Two empty inputs count as equal.
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    }
    return 0 == diff;
}

std::optional<uid_t> loopback_peer_uid(int fd, const std::string &proc_root)
{
    sockaddr_storage mine;
    sockaddr_storage theirs;
    socklen_t len = sizeof(mine);
    if (0 != getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &len)) {
        return std::nullopt;
    }
    // getsockname has overwritten len with the size of the address it stored, so it is set back to
    // the full buffer.
    len = sizeof(theirs);
    if (0 != getpeername(fd, reinterpret_cast<sockaddr *>(&theirs), &len)) {
        return std::nullopt;
    }
    const std::optional<Endpoint> local = endpoint_of(mine);
    const std::optional<Endpoint> peer = endpoint_of(theirs);
    if (!local || !peer || !peer->loopback) {
        return std::nullopt;
    }
    // The peer's socket is listed with its own end first.
    if (!peer->v4.empty() && !local->v4.empty()) {
        if (auto uid = owner_in(proc_root + "/net/tcp", peer->v4, local->v4)) {
            return uid;
        }
    }
    if (!peer->v6.empty() && !local->v6.empty()) {
        return owner_in(proc_root + "/net/tcp6", peer->v6, local->v6);
    }
    return std::nullopt;
}

} // namespace duva_host
