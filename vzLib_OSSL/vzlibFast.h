// EAP-FAST additions to a connection: its mode, the PAC-Key and PAC-Opaque handed over before
// the handshake, the key block extension after it, and the T-PRF of RFC 4851.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

#include "vzlib.h"

constexpr size_t kKeyBlockExtra = 72;

void SSL_set_eap_fast_mode(SSL* s, int on);
int SSL_get_eap_fast_mode(const SSL* s);
void SSL_set_pac_key(SSL* s, const uint8_t* bytes, size_t length);
void SSL_set_pac_opaque(SSL* s, const uint8_t* bytes, size_t length);
void SSL_set_pac_opaque_callback(SSL* s, vzlibPacOpaqueCallback callback, void* arg);
// Copies min(length, 72) bytes of the key block extension (zero until EAP-FAST keys exist).
size_t SSL_get_key_block_extra(const SSL* s, uint8_t* out, size_t length);

// The well-known groups 1, 2, 5 and 14 (generator 2); -1 for any other number.
int ssl_modp_group(int group, const uint8_t** prime, size_t* prime_length, const uint8_t** generator,
                   size_t* generator_length);
// 0 when the bytes are, over exactly that length, the prime of group 2, 5 or 14; else -1.
int ssl_fast_dh_prime_ok(const SSL* s, const uint8_t* prime, size_t length);
// master secret = T-PRF(PAC-Key, "PAC to master secret label hash", server random ‖ client
// random, 48); false without a PAC-Key.
bool ssl_pac_master_secret(const SSL* s, uint8_t master[48]);

// Called by the library's own hooks:
// - every handshake message (the client spots a full handshake where the PAC short path was due);
void vzlibFastOnMessage(SSL* s, int write_p, const uint8_t* msg, size_t length);
// - the verification of the peer's chain: true when it must be refused outright;
bool vzlibFastRefusesCertificate(const SSL* s);
// - the client's check of the server's DH key in EAP-FAST mode;
bool vzlibFastDhAllowed(const SSL* s, const EVP_PKEY* dh);
// - the end of the handshake: the 72 bytes after the key block.
void vzlibFastCaptureKeyBlockExtra(SSL* s, const uint8_t* master, const uint8_t* server_random,
                                   const uint8_t* client_random);

// The 72 bytes that follow a key block of block_length bytes in the key expansion
// PRF(master, "key expansion", server random ‖ client random).
bool vzlibFastKeyBlockExtra(const uint8_t* master, const uint8_t* server_random, const uint8_t* client_random,
                            size_t block_length, uint8_t out[72]);

// T-PRF(key, label, seed, length) with HMAC-SHA1: T1 = HMAC(key, S ‖ len ‖ 1),
// Ti = HMAC(key, Ti-1 ‖ S ‖ len ‖ i), S = label ‖ 0 ‖ seed (the seed alone without label).
bool tls_t_prf(const uint8_t* key, size_t key_length, const char* label, const uint8_t* seed,
               size_t seed_length, uint8_t* out, size_t length);
