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

// T-PRF(key, label, seed, length) with HMAC-SHA1: T1 = HMAC(key, S ‖ len ‖ 1),
// Ti = HMAC(key, Ti-1 ‖ S ‖ len ‖ i), S = label ‖ 0 ‖ seed (the seed alone without label).
bool tls_t_prf(const uint8_t* key, size_t key_length, const char* label, const uint8_t* seed,
               size_t seed_length, uint8_t* out, size_t length);
