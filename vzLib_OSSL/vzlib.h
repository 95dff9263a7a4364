// The TLS library's flat interface: opaque handles to counted objects, plain functions,
// integer result codes. The toolkit starts the library and builds identities; the EAP
// methods make one session per authentication from an identity.
//
// Calling order as the daemon uses it:
//   start:     vzlibInitialize, vzlibSeedRandom, vzlibCreateCrypto, vzlibCryptoAddCipherSuite...,
//              vzlibCryptoSetSessionCacheMode, vzlibCryptoApply
//   identity:  vzlibCryptoCreateClientIdentity, vzlibIdentitySetCertificate,
//              vzlibIdentityAddChainCertificate..., vzlibIdentitySetVerifyPeer, vzlibIdentityApply
//   stop:      vzlibIdentityRelease, vzlibCryptoRelease, vzlibCleanup
#pragma once

#include <cstdint>

class vzlibCrypto;
class vzlibIdentity;
class vzlibCert;
class vzlibSession;
class vzlibResumption;

// Result codes shared by every family.
enum vzlibResultCode : int {
    vzlibFailure = -1,  // wrong state, no connection yet, protocol error, refused callback
    vzlibOk = 0,
    vzlibErrBioWrite = 1,           // bytes could not be written into a memory buffer
    vzlibErrNoMemory = 2,           // out of memory
    vzlibErrFile = 3,               // file could not be opened or read
    vzlibErrFormat = 4,             // unsupported format or key-flag value
    vzlibErrPassword = 5,           // wrong password
    vzlibErrPemCert = 6,            // PEM certificate or CA bundle could not be parsed
    vzlibErrDerCert = 7,            // DER certificate could not be parsed
    vzlibErrPemKey = 8,             // PEM private key could not be parsed
    vzlibErrDerKey = 9,             // DER private key could not be parsed
    vzlibErrPemPkcs8 = 10,          // encrypted PKCS#8 (PEM) could not be parsed
    vzlibErrDerPkcs8 = 11,          // encrypted PKCS#8 (DER) could not be parsed
    vzlibErrPkcs12 = 13,            // PKCS#12 structure could not be parsed
    vzlibErrTrustStore = 14,        // CA certificate could not be added to the trust store
    vzlibErrChainCert = 15,         // chain certificate could not be added
    vzlibErrUseCert = 16,           // certificate could not be used as the own certificate
    vzlibErrUseKey = 17,            // private key could not be used
    vzlibErrKeyMismatch = 18,       // key does not match, or PKCS#12 without key or end certificate
    vzlibErrPkcs8Convert = 19,      // decrypted PKCS#8 key could not be converted
    vzlibErrPkcs12Unpack = 20,      // PKCS#12 contents could not be unpacked
    vzlibErrNoPeerCert = 22,        // no peer certificate
    vzlibErrDhGenerate = 23,        // DH parameters could not be generated or checked
    vzlibErrDhNotPrime = 24,        // generated DH prime is not prime
    vzlibErrDhNotSafePrime = 25,    // generated DH prime is not a safe prime
    vzlibErrDhGenerator = 26,       // DH generator unsuitable or not 2 or 5
    vzlibErrContextNoCiphers = 27,  // TLS context could not be created: no ciphers
    vzlibErrContext = 28,           // TLS context could not be created
    vzlibErrConnection = 29,        // TLS connection could not be created
    vzlibErrCipherList = 31,        // the cipher list was rejected
    vzlibErrUnknownEapType = 32,    // unknown EAP method name
    vzlibErrEapTypeEnabled = 33,    // EAP method already enabled
    vzlibErrNoEapType = 34,         // server session has no EAP method enabled
    vzlibErrBufferTooSmall = 36,    // the out length gives the size needed
    vzlibErrDigest = 37,            // unsupported digest
    vzlibErrCertNotYetValid = 64,   // also a PKCS#12 certificate not yet valid
    vzlibErrCertExpired = 65,       // also a PKCS#12 certificate no longer valid
    vzlibErrNoMoreErrors = 70,      // no (further) entry in the error queue
    vzlibErrNotImplemented = 71,
};

// Certificate formats and key flags.
enum : int { vzlibFormatPem = 1, vzlibFormatDer = 2, vzlibFormatPkcs12 = 8 };
enum : int { vzlibKeyPem = 1, vzlibKeyDer = 2, vzlibKeyPkcs8 = 4 };

struct vzlibCertBlob {
    const uint8_t* data;
    uint32_t length;
};

// The short-form signing callback of an identity: digest type (114, MD5-SHA1, for RSA), the
// digest followed by the handshake log, the signature buffer with its capacity and the
// signature length out, then the identity's argument. 0 means signed.
typedef int (*vzlibIdentitySignCallback)(int type, const uint8_t* data, uint32_t length, uint8_t* out,
                                         uint32_t capacity, uint32_t* out_length, void* arg);
// The session's signing callback: its argument, then digest type, key size in bytes, the
// digest, the handshake log, the signature buffer with its capacity and length out. 0 means
// signed; -1 is what the library reports when no callback is set.
typedef int (*vzlibSignCallback)(void* arg, int type, int key_size, const uint8_t* digest,
                                 uint32_t digest_length, const uint8_t* log, uint32_t log_length,
                                 uint8_t* out, uint32_t capacity, uint32_t* out_length);
typedef int (*vzlibVerifyCallback)(void* arg, const vzlibCertBlob* chain, uint32_t count);
typedef int (*vzlibPostVerifyCallback)(void* arg, const vzlibCertBlob* chain, uint32_t count);
typedef void (*vzlibDhProgressCallback)(int p, int n);
// The bytes after the flags of a received Start; 0 continues.
typedef int (*vzlibStartCallback)(void* arg, const uint8_t* bytes, uint32_t length);
// A server's lookup of a session id: 0 continues, with or without a resumption in *out.
typedef int (*vzlibSessionLookupCallback)(void* arg, const uint8_t* id, uint32_t length,
                                          vzlibResumption** out);
typedef int (*vzlibPacOpaqueCallback)(void* arg, const uint8_t* bytes, uint32_t length);

// Library family.
int vzlibInitialize();
int vzlibCleanup();
int vzlibSeedRandom(const void* bytes, int length);
int vzlibGenerateDhPrime(int bits, const uint8_t* generator, uint32_t generator_length,
                         vzlibDhProgressCallback progress, uint8_t* buffer, uint32_t capacity,
                         uint32_t* out_length);
int vzlibCreateCrypto(vzlibCrypto** out);
int vzlibGetFirstErrorText(char* buffer, uint32_t size);
int vzlibGetNextErrorText(char* buffer, uint32_t size);

// Crypto family.
int vzlibCryptoAddRef(vzlibCrypto* crypto);
int vzlibCryptoRelease(vzlibCrypto* crypto);
int vzlibCryptoAddCipherSuite(vzlibCrypto* crypto, uint16_t suite);
int vzlibCryptoAddCaCertificate(vzlibCrypto* crypto, int format, const uint8_t* bytes, uint32_t length);
int vzlibCryptoAddCaCertificateFile(vzlibCrypto* crypto, int format, const char* path);
int vzlibCryptoSetCaFile(vzlibCrypto* crypto, int format, const char* path);
int vzlibCryptoSetDhParameters(vzlibCrypto* crypto, const uint8_t* prime, uint32_t prime_length,
                               const uint8_t* generator, uint32_t generator_length);
int vzlibCryptoResetDhParameters(vzlibCrypto* crypto, int flag);
int vzlibCryptoSetSessionCacheMode(vzlibCrypto* crypto, int mode);
int vzlibCryptoApply(vzlibCrypto* crypto);
int vzlibCryptoCreateClientIdentity(vzlibCrypto* crypto, vzlibIdentity** out);
int vzlibCryptoCreateServerIdentity(vzlibCrypto* crypto, vzlibIdentity** out);

// Identity family.
int vzlibIdentityAddRef(vzlibIdentity* identity);
int vzlibIdentityRelease(vzlibIdentity* identity);
int vzlibIdentitySetVerifyPeer(vzlibIdentity* identity, int flag);
int vzlibIdentitySetCertificate(vzlibIdentity* identity, int format, const uint8_t* bytes, uint32_t length);
int vzlibIdentitySetCertificateFile(vzlibIdentity* identity, int format, const char* path);
int vzlibIdentityAddChainCertificate(vzlibIdentity* identity, int format, const uint8_t* bytes,
                                     uint32_t length);
int vzlibIdentityAddChainCertificateFile(vzlibIdentity* identity, int format, const char* path);
int vzlibIdentitySetCertificateChain(vzlibIdentity* identity, int format, const uint8_t* bytes,
                                     uint32_t length);
int vzlibIdentitySetCertificateChainFile(vzlibIdentity* identity, int format, const char* path);
int vzlibIdentitySetPrivateKey(vzlibIdentity* identity, int key_flags, const uint8_t* bytes, uint32_t length,
                               const char* password, int password_length);
int vzlibIdentitySetPrivateKeyFile(vzlibIdentity* identity, int key_flags, const char* path,
                                   const char* password, int password_length);
int vzlibIdentitySetPkcs12(vzlibIdentity* identity, int format, const uint8_t* bytes, uint32_t length,
                           const char* password, int password_length);
int vzlibIdentitySetPkcs12File(vzlibIdentity* identity, int format, const char* path, const char* password,
                               int password_length);
int vzlibIdentitySetSignCallback(vzlibIdentity* identity, vzlibIdentitySignCallback callback, void* arg);
int vzlibIdentitySetSessionCache(vzlibIdentity* identity, int mode, int timeout, int size);
int vzlibIdentitySetUserName(vzlibIdentity* identity, const char* name);
int vzlibIdentitySetPassword(vzlibIdentity* identity, const uint8_t* bytes, int length);
int vzlibIdentitySetResumptionLifetime(vzlibIdentity* identity, int seconds);
int vzlibIdentityApply(vzlibIdentity* identity);
int vzlibIdentityApplyServer(vzlibIdentity* identity);
int vzlibIdentityCreateSession(vzlibIdentity* identity, vzlibSession** out);

// Session family. Entries that need the TLS connection return -1 before vzlibSessionStart.
int vzlibSessionAddRef(vzlibSession* session);
int vzlibSessionRelease(vzlibSession* session);
int vzlibSessionAllowEapType(vzlibSession* session, const char* name);
int vzlibSessionSetEapTypeNumber(vzlibSession* session, const char* name, int number);
int vzlibSessionSetVersionRange(vzlibSession* session, int minimum, int maximum);
int vzlibSessionGetVersion(vzlibSession* session, int* version);
int vzlibSessionSetMaxMessageSize(vzlibSession* session, uint32_t bytes);
int vzlibSessionSetResumptionLifetime(vzlibSession* session, int seconds);
int vzlibSessionSetDhParameters(vzlibSession* session, const uint8_t* prime, uint32_t prime_length,
                                const uint8_t* generator, uint32_t generator_length);
int vzlibSessionResetDhParameters(vzlibSession* session, int flag);
int vzlibSessionSetVerifyCallback(vzlibSession* session, vzlibVerifyCallback callback, void* arg);
int vzlibSessionSetPostVerifyCallback(vzlibSession* session, vzlibPostVerifyCallback callback, void* arg);
int vzlibSessionSetSignCallback(vzlibSession* session, vzlibSignCallback callback, void* arg);
int vzlibSessionSetStartCallback(vzlibSession* session, vzlibStartCallback callback, void* arg);
int vzlibSessionSetStartData(vzlibSession* session, const uint8_t* bytes, uint32_t length);
int vzlibSessionSetIdentifier(vzlibSession* session, uint8_t identifier);
int vzlibSessionSetSessionLookupCallback(vzlibSession* session, vzlibSessionLookupCallback callback,
                                         void* arg);
int vzlibSessionSetPacOpaqueCallback(vzlibSession* session, vzlibPacOpaqueCallback callback, void* arg);
int vzlibSessionStart(vzlibSession* session);
int vzlibSessionProcessPacket(vzlibSession* session, const uint8_t* packet, uint32_t length);
int vzlibSessionBuildPacket(vzlibSession* session, uint8_t* buffer, uint32_t capacity, uint32_t* out_length);
int vzlibSessionPump(vzlibSession* session);
int vzlibSessionWriteInner(vzlibSession* session, const uint8_t* bytes, uint32_t length);
int vzlibSessionReadInner(vzlibSession* session, uint8_t* buffer, uint32_t capacity, uint32_t* out_length);
int vzlibSessionGetState(vzlibSession* session, int* state);
int vzlibSessionGetLastError(vzlibSession* session, int* code);
int vzlibSessionGetLastAlert(vzlibSession* session, int* alert);
int vzlibSessionIsResumed(vzlibSession* session, int* resumed);
int vzlibSessionGetCipherSuite(vzlibSession* session, uint16_t* suite);
int vzlibSessionGetPeerCertificate(vzlibSession* session, vzlibCert** out);
int vzlibSessionGetPeerSubject(vzlibSession* session, char* buffer, uint32_t capacity, uint32_t* out_length);
int vzlibSessionGetPeerIssuer(vzlibSession* session, char* buffer, uint32_t capacity, uint32_t* out_length);
int vzlibSessionGetPeerUpn(vzlibSession* session, char* buffer, uint32_t capacity, uint32_t* out_length);
int vzlibSessionGetPeerDnsName(vzlibSession* session, char* buffer, uint32_t capacity, uint32_t* out_length);
int vzlibSessionGetPeerCertTypeName(vzlibSession* session, char* buffer, uint32_t capacity,
                                    uint32_t* out_length);
int vzlibSessionGetPeerSerialNumber(vzlibSession* session, char* buffer, uint32_t capacity,
                                    uint32_t* out_length);
int vzlibSessionGetPeerThumbprint(vzlibSession* session, int digest, uint8_t* buffer, uint32_t capacity,
                                  uint32_t* out_length);
int vzlibSessionGetResumption(vzlibSession* session, vzlibResumption** out);
int vzlibSessionSaveResumption(vzlibSession* session);
int vzlibSessionForgetResumption(vzlibSession* session);
int vzlibSessionPrf(vzlibSession* session, const char* label, uint8_t* buffer, uint32_t length);
int vzlibSessionExportKey(vzlibSession* session, const char* label, uint8_t* buffer, uint32_t length);
int vzlibSessionSetPacKey(vzlibSession* session, const uint8_t* bytes, uint32_t length);
int vzlibSessionSetPacOpaque(vzlibSession* session, const uint8_t* bytes, uint32_t length);
// Works without a started session (the session argument is not used).
int vzlibSessionTPrf(vzlibSession* session, const uint8_t* key, uint32_t key_length, const char* label,
                     const uint8_t* seed, uint32_t seed_length, uint8_t* buffer, uint32_t length);
int vzlibSessionGetKeyBlockExtra(vzlibSession* session, uint8_t* buffer, uint32_t length);
int vzlibSessionSetMasterSecret(vzlibSession* session, const uint8_t* server_random,
                                const uint8_t* client_random, const uint8_t* master_secret);

// Resumption handles.
int vzlibResumptionAddRef(vzlibResumption* resumption);
int vzlibResumptionRelease(vzlibResumption* resumption);
int vzlibResumptionGetSessionId(vzlibResumption* resumption, uint8_t* buffer, uint32_t capacity,
                                uint32_t* out_length);

// Certificate handles.
int vzlibCertAddRef(vzlibCert* cert);
int vzlibCertRelease(vzlibCert* cert);
const uint8_t* vzlibCertGetData(vzlibCert* cert);
uint32_t vzlibCertGetLength(vzlibCert* cert);
