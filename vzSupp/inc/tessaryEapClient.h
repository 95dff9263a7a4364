// The interface of every EAP method client, and the base that gives its defaults.
//
// Calling order: construct (the client information's factory) -> SetParent (inner methods
// only) -> BeginAuthentication -> for each request: ProcessRequest, then GetResponse when
// it returned 0 -> CheckAuthenticated / GetAuthResult -> GetMasterSessionKey,
// GetTlsSessionAttribute -> EndAuthentication -> destroy. No operation throws: every
// failure is a status word.
#pragma once

#include <cstdint>

#include "dcf/dcfPrimitiveTypes.h"
#include "radEapDefs.h"
#include "tessaryEapStatus.h"

class tessaryClientAuthContext;

constexpr uint32_t kTessaryMasterSessionKeySize = 64;

class tessaryEapClient {
  public:
    virtual ~tessaryEapClient() = default;

    // Called once, right after creation; nonzero ends the authentication with that status.
    virtual tessaryEapStatus BeginAuthentication() = 0;
    // 0 once the method has authenticated; the 0x4000 class while it runs.
    virtual tessaryEapStatus CheckAuthenticated() = 0;
    // The final status: class 0x1000 on success, else the error.
    virtual tessaryEapStatus GetAuthResult() = 0;
    // Display name; the text belongs to the method.
    virtual const char* GetMethodName() = 0;
    // Writes exactly 64 bytes; false for a method without keys.
    virtual bool GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) = 0;
    // TLS-based methods only: keying material of any length under a label.
    virtual bool ExportKeyingMaterial(const char* label, byte* out, uint32_t length) = 0;
    // The negotiated TLS cipher suite number.
    virtual bool GetTlsSessionAttribute(uint16_t* value) = 0;
    // TLS-based methods keep (keep = true) or drop their session for resumption.
    virtual void EndAuthentication(bool keep) = 0;
    // Called just before the link layer discards the session.
    virtual void AbortAuthentication() = 0;
    // The whole EAP packet, from its code byte.
    virtual tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) = 0;
    // Copies the pending response (a whole EAP packet); length 0 when there is none.
    virtual tessaryEapStatus GetResponse(byte* buffer, uint32_t size, uint32_t* length) = 0;
    // True when the method also wants Success, Failure and Response packets.
    virtual bool HandlesNonRequestPackets() = 0;
    virtual bool GeneratesKeys() = 0;
    // The tunnelling method, when this object serves as an inner method.
    virtual void SetParent(tessaryEapClient* parent) = 0;
    // Asked when an EAP-Failure follows an authenticated method: true restarts instead.
    virtual bool RestartAfterFailure() = 0;
};

class tessaryEapClientBase : public tessaryEapClient {
  public:
    // methodId is already shifted into bits 24-31 (TESSARY_EAP_ID_TLS for EAP-TLS).
    tessaryEapClientBase(tessaryClientAuthContext* context, tessaryEapStatus methodId)
        : m_pAuthContext(context), m_nMethodId(methodId) {}

    tessaryEapStatus CheckAuthenticated() override {
        return m_bAuthenticated ? 0 : MakeStatus(TESSARY_EAP_INCOMPLETE);
    }
    tessaryEapStatus GetAuthResult() override {
        return m_bAuthenticated ? TESSARY_EAP_SUCCESS : MakeStatus(TESSARY_EAP_INCOMPLETE);
    }
    bool ExportKeyingMaterial(const char*, byte*, uint32_t) override { return false; }
    bool GetTlsSessionAttribute(uint16_t*) override { return false; }
    void AbortAuthentication() override {}
    bool HandlesNonRequestPackets() override { return false; }
    bool GeneratesKeys() override { return true; }
    void SetParent(tessaryEapClient* parent) override { m_pParent = parent; }
    bool RestartAfterFailure() override { return false; }

    // A code without a method id gets this method's; one that carries an id (from an inner
    // component) keeps it.
    tessaryEapStatus MakeStatus(tessaryEapStatus code) const {
        return (code & kTessaryEapIdMask) == 0 ? code | m_nMethodId : code;
    }
    void SetAuthenticated(bool on) { m_bAuthenticated = on; }

  protected:
    // The response step every method shares: copy the finished packet when the caller's
    // buffer holds it, else the 0x7000 class with this method's id and nothing copied.
    tessaryEapStatus CopyResponse(const radEapPacketBuffer& packet, byte* buffer, uint32_t size,
                                  uint32_t* length) const;

    // A Request to this method: its identifier, type and type data.
    struct Request {
        byte identifier = 0;
        byte type = 0;
        const byte* data = nullptr;
        uint32_t dataLength = 0;
    };
    // Reads a Request: the 0x5000 class for a malformed packet, the 0x8000 class for one
    // that is no Request.
    tessaryEapStatus ParseRequest(const byte* packet, uint32_t length, Request& out) const;

    tessaryClientAuthContext* m_pAuthContext;  // not owned
    tessaryEapStatus m_nMethodId;
    bool m_bAuthenticated = false;
    tessaryEapClient* m_pParent = nullptr;
};

// A method that answers each Request with one Response and derives no keys (MD5, GTC): the
// response packet and the keyless defaults.
class tessaryEapClientKeyless : public tessaryEapClientBase {
  public:
    using tessaryEapClientBase::tessaryEapClientBase;

    tessaryEapStatus BeginAuthentication() override { return 0; }
    bool GetMasterSessionKey(byte*) override { return false; }
    void EndAuthentication(bool) override {}
    tessaryEapStatus GetResponse(byte* buffer, uint32_t size, uint32_t* length) override {
        return CopyResponse(m_response, buffer, size, length);
    }
    bool GeneratesKeys() override { return false; }

  protected:
    radEapPacketBuffer m_response;  // may hold a password in clear: wiped when dropped
};
