// One session's TLS connection: an SSL object on a BIO pair, driven by a pump, with the
// bridges from OpenSSL's callbacks to the session's callbacks, the first failure and fatal
// alert, and the key material of the finished handshake.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <ctime>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfRefCount.h"
#include "vzlib.h"

class vzlibTlsContext;
class vzlibSession;

// What the connection hands to its session.
class vzlibTlsSessionObserver {
  public:
    virtual void OnTlsOutput(const uint8_t* bytes, uint32_t length) = 0;
    virtual void OnInnerData(const uint8_t* bytes, uint32_t length) = 0;

  protected:
    ~vzlibTlsSessionObserver() = default;
};

// A counted holder of one OpenSSL TLS session.
class vzlibResumption : public dcfRefCount {
  public:
    explicit vzlibResumption(SSL_SESSION* s = nullptr) : m_pSession(s), m_bHolds(s != nullptr) {}
    ~vzlibResumption() override { SSL_SESSION_free(m_pSession); }

    SSL_SESSION* m_pSession;
    bool m_bHolds;
};

// The clock of resumption stamps and lifetimes: time(), unless a test set its own.
time_t vzlibNow();
void vzlibTestSetTime(time_t now);
void vzlibTestReleaseTime();

enum vzlibConnectionState : int { kConnIdle = 0, kConnHandshake = 1, kConnData = 2, kConnClosed = 3 };

class vzlibTlsConnection {
  public:
    static constexpr uint32_t kKeyMaterial = 112;  // master secret 48, server random 32, client random 32

    vzlibTlsConnection(vzlibTlsContext* context, vzlibTlsSessionObserver* observer);
    ~vzlibTlsConnection();
    vzlibTlsConnection(const vzlibTlsConnection&) = delete;
    vzlibTlsConnection& operator=(const vzlibTlsConnection&) = delete;

    // Makes the SSL object and its BIO pair (Start step 4); a result code.
    int Open();
    int Pump();
    // Writes incoming TLS bytes into the pair, pumping when it is full.
    int Input(const uint8_t* bytes, uint32_t length);
    // Hands every pending TLS output byte to the observer.
    void CollectOutput();
    int WriteInner(const uint8_t* bytes, uint32_t length);

    // Sets the DH parameters of a server connection from bytes (or none).
    void SetDh(EVP_PKEY* dh);

    int m_nState = kConnIdle;
    SSL* m_pSsl = nullptr;
    bool m_bServer = false;
    BIO* m_pNetwork = nullptr;
    dcfSecureByteArray m_keyMaterial;  // kKeyMaterial bytes, zero until the handshake ends
    int m_nResumptionLifetime = 0;
    vzlibVerifyCallback m_pfnVerify = nullptr;
    void* m_pVerifyArg = nullptr;
    vzlibPostVerifyCallback m_pfnPostVerify = nullptr;
    void* m_pPostVerifyArg = nullptr;
    vzlibPacOpaqueCallback m_pfnPacOpaque = nullptr;
    void* m_pPacOpaqueArg = nullptr;
    vzlibSession* m_pLookupSession = nullptr;  // the session whose lookup callback serves this server
    vzlibSignCallback m_pfnSign = nullptr;
    void* m_pSignArg = nullptr;
    vzlibTlsContext* m_pContext;
    vzlibTlsSessionObserver* m_pObserver;
    EVP_PKEY* m_pDh = nullptr;
    int m_nLastSslError = 0;
    int m_nFirstFailure = 0;
    int m_nFirstAlert = 0;
    int m_nForcedFailure = 0;  // a failure this system names itself, kept in place of OpenSSL's
    // An alert OpenSSL sends in place of the one this system sends (0: none).
    uint8_t m_nAlertFrom = 0;
    uint8_t m_nAlertTo = 0;

    // The hooks of verification on the SSL, after the callbacks changed.
    void InstallVerifyHooks();
    // Records a fatal alert from the info callback.
    void RecordAlert(bool written, int value);
    // The connection an SSL belongs to.
    static vzlibTlsConnection* Of(const SSL* s);

  private:
    int Classify(int rc);
    bool CaptureKeys();
};

// The resumption cache of a client identity and its queries.
int vzlibConnectionSave(vzlibTlsConnection* c, vzlibTlsContext* ctx);
int vzlibConnectionForget(vzlibTlsConnection* c, vzlibTlsContext* ctx);
