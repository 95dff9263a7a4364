// Hooks of the TLS library's handshake that OpenSSL does not offer as such:
// - a signing callback on a context (short and long form) that makes the client's
//   CertificateVerify signature, with a public-only key standing in for the private key;
// - the handshake log of a connection (every handshake message of the current client
//   handshake, headers included, in the order sent or received);
// - per-connection certificate-verification and post-verification callbacks;
// - the one security policy of every context of the library (TLS 1.0 with its MD5-SHA1 and
//   SHA-1 handshake signatures, keys of at least 1024 bits, anonymous suites only in
//   EAP-FAST mode).
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

#include "vzlib.h"

// Short form: digest type, digest followed by the handshake log, output, capacity, length
// out, argument. Long form: connection, digest type, key size in bytes (0 for DSA), digest,
// handshake log, output, capacity, length out. Both return 0 when they signed.
typedef int (*SSL_sign_callback)(int type, const unsigned char* data, unsigned int length, unsigned char* out,
                                 unsigned int capacity, unsigned int* out_length, void* arg);
typedef int (*SSL_sign_callback_ex)(SSL* s, int type, int key_size, const unsigned char* digest,
                                    unsigned int digest_length, const unsigned char* log,
                                    unsigned int log_length, unsigned char* out, unsigned int capacity,
                                    unsigned int* out_length);
// Returns > 0 to accept the chain set up in the verification context.
typedef int (*SSL_verify_hook)(X509_STORE_CTX* store, void* arg);

// Stores the short-form callback; with a callback, installs the public-only key and returns
// that step's result; with none, returns 1.
int SSL_CTX_set_sign_callback(SSL_CTX* ctx, SSL_sign_callback callback, void* arg);
// Returns 1 and stores nothing when the context has no certificate or a private key of its
// own for it. Otherwise stores the long-form callback and, with one, installs the
// public-only key and returns that step's result.
int SSL_CTX_set_sign_callback_ex(SSL_CTX* ctx, SSL_sign_callback_ex callback);
// Gives the context's certificate a private-key object that carries only its public parts
// (RSA modulus and exponent; DSA p, q, g and public value) and sends every private-key
// operation to the signing callbacks. 1 on success; -1 when the context has no certificate,
// already has a private key, or the key is neither RSA nor DSA.
int ssl_install_public_only_key(SSL_CTX* ctx);
void SSL_set_cert_verify_callback(SSL* s, SSL_verify_hook callback, void* arg);
void SSL_set_post_verify_callback(SSL* s, SSL_verify_hook callback, void* arg);

// Sets up a new context of the library: TLS 1.0 only, the security policy, the
// verification dispatcher and the handshake log. False when OpenSSL refuses a step.
bool vzlibPrepareContext(SSL_CTX* ctx);

// The current handshake log of a connection (empty when none).
void vzlibHandshakeLog(SSL* s, const uint8_t** data, size_t* length);

// The signing callback the library's long-form adapter calls for this connection.
void vzlibConnectionSetSignCallback(SSL* s, vzlibSignCallback callback, void* arg);
// The long-form adapter of the library: calls the connection's vzlibSignCallback, -1 when
// it has none.
int vzlibLongFormSignAdapter(SSL* s, int type, int key_size, const unsigned char* digest,
                             unsigned int digest_length, const unsigned char* log, unsigned int log_length,
                             unsigned char* out, unsigned int capacity, unsigned int* out_length);

// EAP-FAST mode: anonymous suites are allowed on this context or connection.
void vzlibSetFastMode(SSL_CTX* ctx, bool on);
void vzlibSetFastMode(SSL* s, bool on);

// The security policy itself (installed by vzlibPrepareContext); exposed for tests.
int vzlibSecurityCallback(const SSL* s, const SSL_CTX* ctx, int op, int bits, int nid, void* other, void* ex);
