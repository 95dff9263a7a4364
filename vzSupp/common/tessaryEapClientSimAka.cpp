// What the EAP-SIM and EAP-AKA clients share: the request header, identity
// selection, the encrypted next identities, fast re-authentication and
// notifications.
#include <cstring>

#include "dcf/dcfEndian.h"
#include "tessaryEapClientSimAka.h"
#include "tessarySimAkaHost.h"

tessaryEapClientSimAkaBase::tessaryEapClientSimAkaBase(tessaryClientInfo* info, tessaryEapStatus methodId,
                                                       const tessarySimAkaHostOps& host,
                                                       radEapSimAkaCryptoBase& crypto)
    : tessaryEapClientBase(info, methodId),
      m_host(host),
      m_crypto(crypto),
      m_identity(info->GetSentIdentity()) {}

bool tessaryEapClientSimAkaBase::GetMasterSessionKey(byte msk[kTessaryMasterSessionKeySize]) {
    if (m_msk.GetSize() != kTessaryMasterSessionKeySize) return false;
    std::memcpy(msk, m_msk.GetData(), kTessaryMasterSessionKeySize);
    return true;
}

tessaryEapStatus tessaryEapClientSimAkaBase::GetResponse(byte* buffer, uint32_t size, uint32_t* length) {
    if (size < m_response.GetSize()) return Fail(TESSARY_EAP_INTERNAL_FAILURE);
    if (m_response.GetSize() != 0) std::memcpy(buffer, m_response.GetData(), m_response.GetSize());
    *length = m_response.GetSize();
    return 0;
}

tessaryEapStatus tessaryEapClientSimAkaBase::ProcessRequest(const byte* packet, uint32_t length) {
    radEapSimParser parser;
    byte code, type, subtype;
    uint16_t declared;
    if (!parser.Attach(packet, length) || !parser.ParseHeader(code, m_nIdentifier, declared, type, subtype))
        return Fail(TESSARY_EAP_PARSE_FAILURE);
    m_nType = type;
    if (code != kCodeRequest) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
    return Dispatch(subtype, parser);
}

// ---- identities
// ----------------------------------------------------------------------

tessaryEapStatus tessaryEapClientSimAkaBase::ReadIdentityAttributes(radEapSimParser& parser, byte* request) {
    *request = 0;
    while (!parser.AtEnd()) {
        if (!parser.Next()) return Fail(TESSARY_EAP_PARSE_FAILURE);
        const byte type = parser.GetType();
        if (IsIdentityRequest(type)) {
            if (*request != 0) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
            *request = type;
        } else if (const tessaryEapStatus s = TakeIdentityMessageAttribute(parser)) {
            return s;
        }
    }
    return 0;
}

tessaryEapStatus tessaryEapClientSimAkaBase::AnswerIdentityRequest(byte request, bool* reauthIdentity) {
    *reauthIdentity = false;
    if (request == 0) {
        // A request without identity request is allowed once, and only before any
        // identity.
        if (m_bReauthIdentityUsed || m_bPseudonymUsed || m_bPermanentIdentityUsed)
            return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
        m_bReauthIdentityUsed = m_bPseudonymUsed = m_bPermanentIdentityUsed = true;
        return 0;
    }
    tessaryClientAuthContext* host = Host();
    tessaryEapStatus status = 0;
    const char* chosen = nullptr;
    if (request == AT_ANY_ID_REQ && !m_bReauthIdentityUsed) {
        chosen = (host->*m_host.reauthIdentity)(&status);
        if (chosen != nullptr && *chosen != '\0') {
            m_bReauthIdentityUsed = true;
            *reauthIdentity = true;
        } else {
            chosen = nullptr;
        }
    }
    if (chosen == nullptr && request != AT_PERMANENT_ID_REQ && !m_bPseudonymUsed) {
        status = 0;
        chosen = (host->*m_host.pseudonym)(&status);
        if (chosen != nullptr && *chosen != '\0')
            m_bPseudonymUsed = true;
        else
            chosen = nullptr;
    }
    if (chosen == nullptr) {
        if (m_bPermanentIdentityUsed) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
        status = 0;
        chosen = (host->*m_host.permanentIdentity)(&status);
        if (chosen == nullptr || *chosen == '\0')
            return Fail(status != 0 ? status : TESSARY_EAP_NO_CREDENTIALS);
        m_bPermanentIdentityUsed = true;
        // The permanent identity went out: the pseudonym stored for it is
        // forgotten.
        m_identity = chosen;
        (host->*m_host.storePseudonym)(nullptr);
    } else {
        m_identity = chosen;
    }
    const char* text = m_identity.Get();
    const uint32_t n = uint32_t(std::strlen(text));
    if (!m_response.AddAttribute(AT_IDENTITY, uint16_t(n), reinterpret_cast<const byte*>(text), n))
        return Fail(TESSARY_EAP_INTERNAL_FAILURE);
    return 0;
}

void tessaryEapClientSimAkaBase::BeginKeyedExchange() {
    const char* text = m_identity.Get() != nullptr ? m_identity.Get() : "";
    m_crypto.SetIdentity(reinterpret_cast<const byte*>(text), uint32_t(std::strlen(text)));
    (Host()->*m_host.storeReauthIdentity)(nullptr);
}

bool tessaryEapClientSimAkaBase::RunAlgorithm(dcfSecureByteArray& result, tessaryEapStatus* hostStatus,
                                              tessaryEapStatus* failure) {
    dcfPrimitiveArray<byte> challenge;
    m_crypto.GetChallenge(challenge);
    *hostStatus = 0;
    if ((Host()->*m_host.runAlgorithm)(challenge.GetData(), challenge.GetSize(), result, hostStatus))
        return true;
    *failure = Fail(*hostStatus != 0 ? *hostStatus : TESSARY_EAP_INTERNAL_FAILURE);
    return false;
}

void tessaryEapClientSimAkaBase::TakeMsk() {
    m_msk.SetSize(kTessaryMasterSessionKeySize);
    m_crypto.GenerateKeyStream(m_msk.GetData(), kTessaryMasterSessionKeySize);
}

void tessaryEapClientSimAkaBase::SaveFullAuthState() {
    dcfSecureByteArray state;
    m_crypto.SetCounter(0);
    m_crypto.SaveReauthState(state);
    (Host()->*m_host.saveReauthState)(state.GetData(), state.GetSize());
}

namespace {

// The next identities of one encrypted part, handed over only once all of it
// was read.
struct NextIdentities {
    dcfSecureByteArray pseudonym, reauthId;
    bool hasPseudonym = false, hasReauthId = false;
};

const char* TextOf(const dcfSecureByteArray& a) { return reinterpret_cast<const char*>(a.GetData()); }

}  // namespace

tessaryEapStatus tessaryEapClientSimAkaBase::TakeNextIdentities(const radEapSimParser& parser) {
    if (!parser.HasEncryptedData()) return 0;
    radEapSimEncrDataParser encrypted;
    if (!parser.DecryptEncryptedData(m_crypto, encrypted)) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
    NextIdentities next;
    while (!encrypted.AtEnd()) {
        if (!encrypted.Next()) return Fail(TESSARY_EAP_PARSE_FAILURE);
        const byte type = encrypted.GetType();
        if (type == AT_NEXT_PSEUDONYM) {
            encrypted.GetIdentityText(next.pseudonym);
            next.hasPseudonym = true;
        } else if (type == AT_NEXT_REAUTH_ID) {
            encrypted.GetIdentityText(next.reauthId);
            next.hasReauthId = true;
        } else if (const tessaryEapStatus s = Unexpected(type)) {
            return s;
        }
    }
    if (next.hasPseudonym) (Host()->*m_host.storePseudonym)(TextOf(next.pseudonym));
    if (next.hasReauthId) (Host()->*m_host.storeReauthIdentity)(TextOf(next.reauthId));
    return 0;
}

tessaryEapStatus tessaryEapClientSimAkaBase::TakeMac(const radEapSimParser& parser, const byte** mac) const {
    if (*mac != nullptr || parser.GetValueLength() != kMacSize) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
    *mac = parser.GetValue();
    return 0;
}

tessaryEapStatus tessaryEapClientSimAkaBase::CompleteChallenge(const radEapSimParser& parser, const byte* mac,
                                                               const byte* extra, uint32_t extraLength) {
    m_crypto.DeriveKeys();
    if (!m_crypto.VerifyMac(parser.GetMessage(), parser.GetMessageSize(), mac, extra, extraLength)) {
        m_crypto.ForgetKeys();
        return Fail(TESSARY_EAP_CLIENT_REJECT);
    }
    if (const tessaryEapStatus s = TakeNextIdentities(parser)) return s;
    SaveFullAuthState();
    TakeMsk();
    return 0;
}

// ---- fast re-authentication
// ----------------------------------------------------------

tessaryEapStatus tessaryEapClientSimAkaBase::HandleReauthentication(radEapSimParser& parser) {
    BeginKeyedExchange();
    const byte* mac = nullptr;
    while (!parser.AtEnd()) {
        if (!parser.Next()) return Fail(TESSARY_EAP_PARSE_FAILURE);
        const byte type = parser.GetType();
        if (type == AT_MAC) {
            if (const tessaryEapStatus s = TakeMac(parser, &mac)) return s;
        } else if (const tessaryEapStatus s = Unexpected(type)) {
            return s;
        }
    }
    if (mac == nullptr || !parser.HasEncryptedData()) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);

    // The state of the last authentication; one of another size is refused like
    // none.
    dcfSecureByteArray state;
    tessaryEapStatus status = 0;
    if (!(Host()->*m_host.reauthState)(state, &status))
        return Fail(status != 0 ? status : TESSARY_EAP_PROTOCOL_FAILURE);
    if (state.GetSize() != radEapSimAkaCryptoBase::kReauthStateSize)
        return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
    m_crypto.LoadReauthState(state.GetData());
    const uint32_t lowest = uint32_t(m_crypto.GetCounter()) + 1;

    if (!m_crypto.VerifyMac(parser.GetMessage(), parser.GetMessageSize(), mac, nullptr, 0)) {
        m_crypto.ForgetKeys();
        return Fail(TESSARY_EAP_CLIENT_REJECT);
    }

    radEapSimEncrDataParser encrypted;
    if (!parser.DecryptEncryptedData(m_crypto, encrypted)) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
    bool hasCounter = false;
    uint16_t counter = 0;
    const byte* nonceS = nullptr;
    dcfSecureByteArray nextReauthId;
    bool hasNextReauthId = false;
    while (!encrypted.AtEnd()) {
        if (!encrypted.Next()) return Fail(TESSARY_EAP_PARSE_FAILURE);
        const byte type = encrypted.GetType();
        if (type == AT_COUNTER) {
            if (hasCounter || encrypted.GetValueLength() != 0 || encrypted.GetShortValue() == 0)
                return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
            hasCounter = true;
            counter = encrypted.GetShortValue();
        } else if (type == AT_NONCE_S) {
            if (nonceS != nullptr || encrypted.GetValueLength() != kNonceSize)
                return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
            nonceS = encrypted.GetValue();
        } else if (type == AT_NEXT_REAUTH_ID) {
            encrypted.GetIdentityText(nextReauthId);
            hasNextReauthId = true;
        } else if (const tessaryEapStatus s = Unexpected(type)) {
            return s;
        }
    }
    if (!hasCounter || nonceS == nullptr) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);

    m_response.SetHeader(kCodeResponse, m_nIdentifier, m_nType, kReauthentication);
    radEapSimPacketBuilder plaintext;
    plaintext.AddAttribute(AT_COUNTER, counter);
    if (counter < lowest) {
        // Not fresh: ask for a full authentication, and ignore the offered
        // identity.
        plaintext.AddAttribute(AT_COUNTER_TOO_SMALL, 0);
        m_response.AddEncryptedData(plaintext, m_crypto);
        m_response.AddMac(m_crypto, nonceS, kNonceSize);
        m_crypto.ForgetKeys();
        return 0;
    }

    // Accepted: the host keeps the counter with the original MK and keys.
    dcfStoreBigEndian16(state.GetData(), counter);
    (Host()->*m_host.saveReauthState)(state.GetData(), state.GetSize());
    if (hasNextReauthId) (Host()->*m_host.storeReauthIdentity)(TextOf(nextReauthId));

    m_crypto.SetCounter(counter);
    m_crypto.DeriveReauthKeys(counter, nonceS);
    TakeMsk();
    SetAuthenticated(true);
    m_response.AddEncryptedData(plaintext, m_crypto);
    m_response.AddMac(m_crypto, nonceS, kNonceSize);
    return 0;
}

// ---- notifications
// -------------------------------------------------------------------

namespace {

// AT_NOTIFICATION as RFC 4186 lays it out (Length 1, the S and P bits and the
// code in the 16-bit value), or a longer attribute whose value 1 announces the
// code at offset 4.
bool ReadNotificationCode(const radEapSimPayloadParser& parser, uint16_t* code) {
    if (parser.GetValueLength() == 0) {
        *code = parser.GetShortValue();
        return true;
    }
    if (parser.GetShortValue() != 1 || parser.GetValueLength() < 2) return false;
    *code = dcfReadBigEndian16(parser.GetValue());
    return true;
}

}  // namespace

tessaryEapStatus tessaryEapClientSimAkaBase::HandleNotification(radEapSimParser& parser) {
    uint16_t code = 0;
    const byte* mac = nullptr;
    while (!parser.AtEnd()) {
        if (!parser.Next()) return Fail(TESSARY_EAP_PARSE_FAILURE);
        const byte type = parser.GetType();
        if (type == AT_NOTIFICATION) {
            if (!ReadNotificationCode(parser, &code)) return Fail(TESSARY_EAP_PARSE_FAILURE);
        } else if (type == AT_MAC) {
            if (const tessaryEapStatus s = TakeMac(parser, &mac)) return s;
        } else if (const tessaryEapStatus s = Unexpected(type)) {
            return s;
        }
    }
    if (parser.HasEncryptedData()) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
    if (m_crypto.HasKeys()) {
        if (mac == nullptr) return Fail(TESSARY_EAP_PROTOCOL_FAILURE);
        if (!m_crypto.VerifyMac(parser.GetMessage(), parser.GetMessageSize(), mac, nullptr, 0))
            return Fail(TESSARY_EAP_CLIENT_REJECT);
    }
    Host()->ReportSimNotification(code);
    m_response.SetHeader(kCodeResponse, m_nIdentifier, m_nType, kNotification);
    if (m_crypto.HasKeys())
        m_response.AddMac(m_crypto, nullptr, 0);
    else
        m_response.SetLength();
    return 0;
}
