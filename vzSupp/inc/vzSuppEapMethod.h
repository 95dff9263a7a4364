// The EAP-method plug-in: one EAP method client run by a host on its own, outside any link.
// The plug-in is the method's client information; every question the method asks that the
// plug-in offers to the host becomes one request record handed to the host's callback, which
// answers into the record before it returns. Strings and blocks the host puts into a record
// are allocated with malloc; the plug-in takes them over and frees them (wiped first).
#pragma once

#include <cstdint>
#include <memory>

#include "dcf/dcfcom.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClient.h"
#include "tessarySuppContext.h"
#include "vzstk_records.h"

extern "C" {

enum : uint32_t {
    VZSTK_EAPPLUGIN_REQ_STATUS = 1,
    VZSTK_EAPPLUGIN_REQ_PASSWORD = 2,
    VZSTK_EAPPLUGIN_REQ_CREDENTIALS = 3,
    VZSTK_EAPPLUGIN_REQ_RESPONSE = 4,
    VZSTK_EAPPLUGIN_REQ_SERVER_CERTIFICATE = 5,
    VZSTK_EAPPLUGIN_REQ_PRIVATE_KEY = 6,
};

// The header of every request; the payload follows by kind.
typedef struct VZSTK_EAPPLUGIN_REQUEST {
    uint32_t Size;
    uint32_t Kind;
    VZSTK_HANDLE Plugin;
    void* Reserved;
} VZSTK_EAPPLUGIN_REQUEST;

typedef struct VZSTK_EAPPLUGIN_STATUS_REQUEST {
    VZSTK_EAPPLUGIN_REQUEST Header;
    uint32_t Status;
} VZSTK_EAPPLUGIN_STATUS_REQUEST;

typedef struct VZSTK_EAPPLUGIN_PASSWORD_REQUEST {
    VZSTK_EAPPLUGIN_REQUEST Header;
    char* Password;  // answer (malloc)
} VZSTK_EAPPLUGIN_PASSWORD_REQUEST;

typedef struct VZSTK_EAPPLUGIN_CREDENTIALS_REQUEST {
    VZSTK_EAPPLUGIN_REQUEST Header;
    const char* Prompt;
    char* UserName;  // answer (malloc)
    char* Password;  // answer (malloc)
} VZSTK_EAPPLUGIN_CREDENTIALS_REQUEST;

typedef struct VZSTK_EAPPLUGIN_RESPONSE_REQUEST {
    VZSTK_EAPPLUGIN_REQUEST Header;
    const char* Challenge;
    uint8_t* Response;  // answer (malloc)
    uint32_t ResponseLength;
} VZSTK_EAPPLUGIN_RESPONSE_REQUEST;

typedef struct VZSTK_EAPPLUGIN_SERVER_CERTIFICATE_REQUEST {
    VZSTK_EAPPLUGIN_REQUEST Header;
    VZSTK_HANDLE CertificateList;
    uint32_t Decision;  // answer: 0 trusted; preset to 8, not trusted
} VZSTK_EAPPLUGIN_SERVER_CERTIFICATE_REQUEST;

typedef struct VZSTK_EAPPLUGIN_PRIVATE_KEY_REQUEST {
    VZSTK_EAPPLUGIN_REQUEST Header;
    uint32_t Operation;  // 1 RSA signing over an MD5+SHA-1 digest, 2 DSA
    uint8_t Thumbprint[20];
    const uint8_t* Data1;
    uint32_t Data1Length;
    const uint8_t* Data2;
    uint32_t Data2Length;
    uint32_t Reserved;
    uint32_t Failed;  // answer
    uint8_t* Result;  // answer (malloc)
    uint32_t ResultLength;
} VZSTK_EAPPLUGIN_PRIVATE_KEY_REQUEST;

typedef void (*VZSTK_EAPPLUGIN_CALLBACK)(void* userData, VZSTK_EAPPLUGIN_REQUEST* request,
                                         VZSTK_HANDLE plugin);

uint32_t VZSTK_EAPPLUGIN_Create(VZSTK_HANDLE context, int32_t eapType, VZSTK_HANDLE* plugin);
uint32_t VZSTK_EAPPLUGIN_SetCallback(VZSTK_HANDLE plugin, VZSTK_EAPPLUGIN_CALLBACK callback, void* userData);
uint32_t VZSTK_EAPPLUGIN_SetIdentity(VZSTK_HANDLE plugin, VZSTK_HANDLE identity);
uint32_t VZSTK_EAPPLUGIN_SetResumptionLifetime(VZSTK_HANDLE plugin, int32_t seconds);
// 0x80004005 when the credentials could not be loaded, no method exists for the type or it
// did not start.
uint32_t VZSTK_EAPPLUGIN_Begin(VZSTK_HANDLE plugin);
uint32_t VZSTK_EAPPLUGIN_Poll(VZSTK_HANDLE plugin, int32_t unused);
uint32_t VZSTK_EAPPLUGIN_ProcessRequest(VZSTK_HANDLE plugin, const uint8_t* packet, uint32_t length);
uint32_t VZSTK_EAPPLUGIN_GetResponse(VZSTK_HANDLE plugin, uint8_t* buffer, uint32_t size, uint32_t* length);
uint32_t VZSTK_EAPPLUGIN_GetResult(VZSTK_HANDLE plugin, int32_t unused);
// A toolkit-allocated copy of the 64-byte key; 0x80004005 without a method or a key.
uint32_t VZSTK_EAPPLUGIN_GetMasterSessionKey(VZSTK_HANDLE plugin, VZSTK_BUFFER* key);
uint32_t VZSTK_EAPPLUGIN_EndSuccess(VZSTK_HANDLE plugin);
uint32_t VZSTK_EAPPLUGIN_EndFailure(VZSTK_HANDLE plugin);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(VZSTK_EAPPLUGIN_STATUS_REQUEST) == 20 && sizeof(VZSTK_EAPPLUGIN_PASSWORD_REQUEST) == 20);
static_assert(sizeof(VZSTK_EAPPLUGIN_CREDENTIALS_REQUEST) == 28 &&
              offsetof(VZSTK_EAPPLUGIN_CREDENTIALS_REQUEST, Password) == 24);
static_assert(sizeof(VZSTK_EAPPLUGIN_RESPONSE_REQUEST) == 28 &&
              offsetof(VZSTK_EAPPLUGIN_RESPONSE_REQUEST, ResponseLength) == 24);
static_assert(sizeof(VZSTK_EAPPLUGIN_SERVER_CERTIFICATE_REQUEST) == 24);
static_assert(sizeof(VZSTK_EAPPLUGIN_PRIVATE_KEY_REQUEST) == 72 &&
              offsetof(VZSTK_EAPPLUGIN_PRIVATE_KEY_REQUEST, Data1) == 40 &&
              offsetof(VZSTK_EAPPLUGIN_PRIVATE_KEY_REQUEST, Data2Length) == 52 &&
              offsetof(VZSTK_EAPPLUGIN_PRIVATE_KEY_REQUEST, Failed) == 60 &&
              offsetof(VZSTK_EAPPLUGIN_PRIVATE_KEY_REQUEST, ResultLength) == 68);
#endif

// The method side: the client information for one EAP type and the client it drives.
class tessarySuppEapMethod : public tessaryClientInfo, public tessaryClientInfoObserver {
  public:
    virtual void SetHostCallback(VZSTK_EAPPLUGIN_CALLBACK callback, void* userData) = 0;
    virtual void ReportStatus(uint32_t status) = 0;

    // The host-facing operations behind the entries.
    uint32_t Begin();
    void Poll();
    void ProcessRequest(const byte* packet, uint32_t length);
    void GetResponse(byte* buffer, uint32_t size, uint32_t* length);
    void GetResult();
    uint32_t GetMasterSessionKey(VZSTK_BUFFER* key);
    void End(bool keep);

    bool QueryKeyPassword(const byte[20], char*, uint32_t) override { return false; }

  protected:
    tessarySuppEapMethod(tessarySuppContext* context, int32_t eapType);
    ~tessarySuppEapMethod() override;

    tessarySuppContext* GetParent() const { return m_parent; }

  private:
    dcfComPtr<tessarySuppContext> m_parent;
    std::unique_ptr<tessaryEapClient> m_client;
    int32_t m_eapType;
};

// The plug-in a host creates: the host callback and the questions it is offered.
class vzSuppEapMethod final : public tessarySuppEapMethod {
  public:
    static vzSuppEapMethod* Create(tessarySuppContext* context, int32_t eapType);

    void SetHostCallback(VZSTK_EAPPLUGIN_CALLBACK callback, void* userData) override {
        m_callback = callback;
        m_userData = userData;
    }
    void ReportStatus(uint32_t status) override;

    void OnNotification(const byte*, uint32_t) override {}
    void SendEapResponse(const byte*, uint32_t) override {}
    bool QueryPassword(char* buffer, uint32_t size) override;
    bool QueryTokenResponse(const char* challenge, uint32_t length, dcfSecureByteArray& response) override;
    bool QueryTokenCode(dcfSecureByteArray&, tessaryClientInfo*) override { return false; }
    bool QueryPasswordChange(const char* prompt, char* userName, uint32_t userSize, char* password,
                             uint32_t passwordSize) override;
    void OnObserverEvent6(uint32_t) override {}
    void OnSimNotification(uint16_t) override {}
    int32_t VerifyServerCertificate(const vzlibCertBlob* chain, uint32_t count) override;
    bool PrivateKeyOperation(int32_t algorithm, int32_t keySize, const byte thumbprint[20],
                             const byte* digest, uint32_t digestLength, const byte* handshake,
                             uint32_t handshakeLength, byte* out, uint32_t capacity,
                             uint32_t* outLength) override;
    void OnMethodSuccess() override {}
    bool QuerySimIdentity(byte, int32_t, dcfSecureStringHolder&, uint32_t*) override { return false; }
    bool RunSimAlgorithmRequest(byte, const byte*, uint32_t, dcfSecureByteArray&, uint32_t*) override {
        return false;
    }
    bool QuerySimReauthState(byte, dcfSecureByteArray&, uint32_t*) override { return false; }
    void StoreSimIdentity(byte, int32_t, const char*) override {}
    void StoreSimReauthState(byte, const byte*, uint32_t) override {}
    bool QueryUserName(dcfStringHolder&) override { return false; }
    bool QueryWidePassword(dcfSecureWideArray&) override { return false; }
    void StorePac(const char*, const char*, const byte*, uint32_t, const byte*, uint32_t, uint32_t) override {
    }
    bool FindPac(const char*, const char*, const byte*, uint32_t, dcfSecureByteArray&) override {
        return false;
    }
    void ReportPacResult(uint32_t, const char*, const char*, const byte*, uint32_t, const byte*,
                         uint32_t) override {}

  private:
    using tessarySuppEapMethod::tessarySuppEapMethod;
    ~vzSuppEapMethod() override = default;

    // Writes the handle and hands the request to the host, when there is one.
    void Deliver(VZSTK_EAPPLUGIN_REQUEST& request);

    VZSTK_EAPPLUGIN_CALLBACK m_callback = nullptr;
    void* m_userData = nullptr;
};
