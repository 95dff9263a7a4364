// Parsing of certificates and keys for identities and trust stores.
#pragma once

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <cstdint>

// Adds one trusted certificate to a store: from a file (3 when it cannot be opened) or
// from bytes (2/1 when the memory buffer cannot be made or written); 1 PEM (6), 2 DER (7),
// else 4; 14 when the store refuses it.
int vzlibAddTrustedFile(X509_STORE* store, int format, const char* path);
int vzlibAddTrustedBytes(X509_STORE* store, int format, const uint8_t* bytes, uint32_t length);
