// The EAP peer layer above one method: it receives every EAP packet of an authentication
// (except the Request/Identity, which its owner answers), answers Notifications, refuses
// types the configuration does not allow with a Nak proposing the next allowed one, creates
// the method for an accepted type through the owner's factory, drives it and keeps the
// final status. The link layer's EAP session and the inner EAP clients of the tunnelled
// methods derive from it. One sequencer serves one authentication.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dcf/dcfAutoPtr.h"
#include "radEapDefs.h"
#include "strings/dcfDumbString.h"
#include "tessaryEapClient.h"
#include "tessaryEapStatus.h"

class tessaryClientInfo;
struct tessaryEapTypeSet;

class tessaryEapClientSequencer : public radEapDefs {
  public:
    enum State : uint32_t { kNoMethod = 0, kRunning = 1, kSucceeded = 2, kFinished = 3 };

    // Neither is owned: the allowed types (in order of preference, with the password flag
    // handed to the factory) and the owner, whose factory and observer are used.
    tessaryEapClientSequencer(tessaryEapTypeSet* allowedTypes, tessaryClientInfo* owner);
    virtual ~tessaryEapClientSequencer();
    tessaryEapClientSequencer(const tessaryEapClientSequencer&) = delete;
    tessaryEapClientSequencer& operator=(const tessaryEapClientSequencer&) = delete;

    // A new method client for the type, or NULL; by default the owner's factory.
    virtual tessaryEapClient* CreateMethod(byte type);

    // 0 while the exchange goes on (a response of *outLength bytes may have been written;
    // 0 means none); otherwise the final status. A NULL packet finishes the exchange.
    tessaryEapStatus ProcessEapPacket(const byte* packet, uint32_t length, byte* out, uint32_t size,
                                      uint32_t* outLength);
    // 0 on success, else the final status.
    tessaryEapStatus Finish();
    tessaryEapStatus CheckAuthenticated();
    // Finishes, then the final status (never 0).
    tessaryEapStatus GetAuthResult();
    const char* GetMethodNames() const { return m_methodNames.GetString(); }
    bool GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]);
    bool HandlesNonRequestPackets();
    // The method's TLS cipher suite; -1 without a method or an answer.
    int32_t GetCipherSuite();
    void EndAuthentication(bool keep);
    void AbortAuthentication();
    bool RestartAfterFailure();

    State GetState() const { return m_nState; }
    // The final status once the exchange is finished, else 0.
    tessaryEapStatus GetFinalStatus() const { return m_nState == kFinished ? m_nAuthResult : 0; }
    // The EAP type of the current method (0 when none).
    byte GetCurrentType() const { return m_nState == kNoMethod ? 0 : m_nCurrentType; }

  protected:
    // A code without method byte gets the sequencer's; ends the exchange with it.
    tessaryEapStatus SetFinalStatus(tessaryEapStatus code);
    tessaryEapClient* Method() const { return m_method.Get(); }

  private:
    tessaryEapStatus ProcessRequestHeader(byte identifier, byte type, const byte* data, uint32_t dataLength,
                                          byte* out, uint32_t size, uint32_t* outLength, bool* answered);
    tessaryEapStatus Answer(const byte* packet, uint32_t n, byte* out, uint32_t size, uint32_t* outLength);
    void ReplaceMethod(tessaryEapClient* method);

    State m_nState = kNoMethod;
    tessaryEapStatus m_nAuthResult = 0;
    tessaryEapTypeSet* m_pAllowedTypes;
    tessaryClientInfo* m_pOwner;
    uint32_t m_nNakCursor = 0;  // never reset
    byte m_nCurrentType = 0;
    dcfDumbStringImp<char> m_methodNames;
    dcfAutoPtr<tessaryEapClient> m_method;
};
