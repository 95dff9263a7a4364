// `Quib` (EAP type 17, "EAP-QUIB"): a mutual challenge-response over the NT password hash.
// The access point challenges the client; after the EAP Success the client challenges the
// access point and checks its answer; both sides then derive a 16-byte session key. It is
// the one method that wants EAP Success and Response packets too.
#pragma once

#include "radEapDefs.h"
#include "radMschapUtility.h"
#include "tessaryEapClient.h"

// The type data of all four messages: version (1), reserved (1), count, count bytes of data,
// then the sender's name.
class radQuibDefs {
  public:
    static constexpr byte kVersion = 1;
    static constexpr uint32_t kHeaderSize = 3;
    static constexpr uint32_t kChallengeSize = 8;
    static constexpr uint32_t kResponseSize = 24;
};

class tessaryEapClientQuib : public tessaryEapClientBase, public radQuibDefs {
  public:
    enum State : uint32_t {
        kIdle = 0,
        kWaitingForChallenge = 1,
        kWaitingForSuccess = 2,
        kWaitingForResponse = 3,
        kFinished = 4,
    };

    explicit tessaryEapClientQuib(tessaryClientAuthContext* context)
        : tessaryEapClientBase(context, TESSARY_EAP_ID_QUIB) {}
    ~tessaryEapClientQuib() override { dcfSecureZero(&m_key, sizeof m_key); }

    tessaryEapStatus BeginAuthentication() override;
    const char* GetMethodName() override { return "EAP-QUIB"; }
    // Bytes 0-15: MD5 over the 80 bytes of key material; the rest of the buffer untouched.
    bool GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) override;
    void EndAuthentication(bool) override {}
    tessaryEapStatus ProcessRequest(const byte* packet, uint32_t length) override;
    tessaryEapStatus GetResponse(byte* buffer, uint32_t size, uint32_t* length) override {
        return CopyResponse(m_response, buffer, size, length);
    }
    bool HandlesNonRequestPackets() override { return true; }

    State GetState() const { return m_nState; }

  private:
    struct Message {
        byte identifier, type, count;
        const byte* data;
    };
    // A Quib message of the expected EAP code; a status (without prefix) when it is not one.
    static tessaryEapStatus Parse(const byte* packet, uint32_t length, byte expectedCode, Message& m);
    tessaryEapStatus Step(const byte* packet, uint32_t length);
    tessaryEapStatus OnChallenge(const byte* packet, uint32_t length);
    tessaryEapStatus OnOutcome(const byte* packet, uint32_t length);
    tessaryEapStatus OnResponse(const byte* packet, uint32_t length);
    void Build(byte code, byte identifier, const byte* data, byte count);

    State m_nState = kIdle;
    byte m_eapType = 0;
    radEapPacketBuffer m_response;
    // The key material, in the order the session key is computed over.
    struct KeyMaterial {
        byte passwordHashHash[16];
        byte clientChallenge[8];
        byte accessPointResponse[24];
        byte accessPointChallenge[8];
        byte clientResponse[24];
    } m_key = {};
    static_assert(sizeof(KeyMaterial) == 80);
};
