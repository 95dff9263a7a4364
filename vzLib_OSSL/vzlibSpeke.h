// The SPEKE suites' computations: the groups and identity methods a context offers, the
// "speke" hello block, identity protection, the key pair over a password-derived generator,
// the public value check, the shared secret and its verifier.
//
// The suites themselves (0x8001-0x8003) are not negotiated: OpenSSL 3 cannot add cipher
// suites, key exchanges, raw bytes after the compression methods or handshake messages
// 128-133, and nothing in this system offers them. The suite table keeps their numbers with
// no OpenSSL name, so a list of only them is refused at Apply; the per-connection entries
// report -1, since no connection carries SPEKE state.
#pragma once

#include <openssl/bn.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// What one side offers (client) or accepts (server).
struct vzlibSpekeConfig {
    static constexpr size_t kMaxGroups = 8;
    static constexpr size_t kMaxMethods = 2;
    std::vector<uint32_t> groups;  // well-known group numbers (1, 2, 5, 14), in order
    std::vector<uint8_t> methods;  // 0 identity in clear, 1 protected

    int AddGroup(int group);    // -1 when full or not a well-known group
    int AddMethod(int method);  // -1 when full or above 1
};

int ssl_ctx_add_speke_group(SSL_CTX* ctx, int group);
int ssl_ctx_add_speke_identity_method(SSL_CTX* ctx, int method);
const vzlibSpekeConfig* vzlibSpekeConfigOf(const SSL_CTX* ctx);

// The client's block after the compression methods: 05 "speke", 2-byte length, per group
// 01 and the number as 4 bytes, then the method count and the methods.
std::vector<uint8_t> vzlibSpekeWriteBlock(const vzlibSpekeConfig& config);

// What the server takes from a block: the first accepted group and method.
struct vzlibSpekeChoice {
    bool present = false;  // a "speke" block was there
    int group = -1;
    int method = -1;
    int alert = 0;  // 50 decode_error, 40 handshake_failure; 0 when usable or absent
};
vzlibSpekeChoice vzlibSpekeReadBlock(const uint8_t* p, size_t n, const vzlibSpekeConfig& accept);

// K = PRF(DH secret, "id key expansion", client random ‖ server random, 40).
bool vzlibSpekeIdentityKey(const uint8_t* secret, size_t secret_length, const uint8_t client_random[32],
                           const uint8_t server_random[32], uint8_t key[40]);
// The protected identity: (identity ‖ zeros ‖ count, a multiple of 32 bytes) ‖ MAC, XORed
// with the "id encrypt" stream. Empty on failure.
std::vector<uint8_t> vzlibSpekeProtectIdentity(const uint8_t key[40], const uint8_t client_random[32],
                                               const uint8_t server_random[32],
                                               const std::vector<uint8_t>& identity);
// The server's side: false (handshake_failure) when the length, the MAC or the pad count
// does not hold.
bool vzlibSpekeRecoverIdentity(const uint8_t key[40], const uint8_t client_random[32],
                               const uint8_t server_random[32], const std::vector<uint8_t>& block,
                               std::vector<uint8_t>& identity);

// 1 < y < p - 1.
bool vzlibSpekePublicValueOk(const BIGNUM* y, const BIGNUM* p);

// x below 2^192 (lowest bit cleared when asked, as for identity protection) and the public
// value g^(2x) mod p. The caller owns both.
bool vzlibSpekeKeyPair(const BIGNUM* p, const BIGNUM* g, bool clear_low_bit, BIGNUM** x, BIGNUM** pub);

// secret = peer^x mod p as big-endian bytes; verifier = HMAC-SHA1(secret, client public
// value bytes). False when the peer value fails the check or a computation fails.
bool vzlibSpekeSecretAndVerifier(const BIGNUM* peer, const BIGNUM* x, const BIGNUM* p,
                                 const BIGNUM* client_public, std::vector<uint8_t>& secret,
                                 uint8_t verifier[20]);

// The per-connection entries: no connection carries SPEKE state.
int SSL_set_speke_identity(SSL* s, const uint8_t* bytes, size_t length);
int SSL_get_speke_identity(SSL* s, uint8_t* out, size_t capacity, size_t* out_length);
int SSL_set_speke_password_generator(SSL* s, const uint8_t* bytes, size_t length);
int SSL_set_speke_public_value(SSL* s, const uint8_t* bytes, size_t length);
int SSL_set_speke_shared_secret(SSL* s, const uint8_t* bytes, size_t length);
