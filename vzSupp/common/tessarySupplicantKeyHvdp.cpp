// Fast hand-off inside the pairwise key handlers' base: the base keys of a full handshake,
// the signed request element of each hand-off and the response element that brings its
// PTK and group key.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "crypto/dcfHMAC.h"
#include "crypto/dcfRC4.h"
#include "dcfAESWrap.h"
#include "supp_trace.h"
#include "tessarySupplicantKeyRsnWpaBase.h"

namespace {

// Request element: ID, length 24, OUI and type, time stamp, RN, MIC.
constexpr uint32_t kRequestSize = 26;
constexpr uint32_t kRequestTimestamp = 6, kRequestRn = 14, kRequestMic = 18;
// Response element: RN, key ids, group RSC, group key length, MIC, group key.
constexpr uint32_t kResponseMinSize = 30;
constexpr uint32_t kResponseRn = 6, kResponsePairwiseKeyId = 10, kResponseGroupKeyId = 11;
constexpr uint32_t kResponseRsc = 12, kResponseGroupKeyLength = 20, kResponseMic = 22, kResponseGroupKey = 30;
constexpr uint32_t kHvdpMicSize = 8;
// The driver's key record holds 32 bytes.
constexpr uint32_t kMaxInstalledKey = 32;

uint32_t ReadLe32(const byte* p) { return dcfReadLittleEndian<4>(p); }

// The signed data of a MIC: its pieces in one block.
struct Piece {
    const byte* p;
    uint32_t n;
};
void Concatenate(std::initializer_list<Piece> pieces, dcfPrimitiveArray<byte>& out) {
    uint32_t total = 0;
    for (const Piece& x : pieces) total += x.n;
    out.SetSize(total);
    uint32_t at = 0;
    for (const Piece& x : pieces) {
        if (x.n != 0) std::memcpy(out.GetData() + at, x.p, x.n);
        at += x.n;
    }
}

}  // namespace

void tessarySupplicantKeyRsnWpaBase::DeriveHvdpBaseKeys() {
    byte data[6 + 6 + kNonceSize + kNonceSize];
    std::memcpy(data, m_aAuthenticatorAddress, 6);
    std::memcpy(data + 6, m_aSupplicantAddress, 6);
    std::memcpy(data + 12, m_aSNonce, kNonceSize);
    std::memcpy(data + 12 + kNonceSize, m_aANonce, kNonceSize);
    dcfSecureByteArray keys;
    keys.SetSize(48);
    Prf(m_Pmk.GetData(), m_Pmk.GetSize(), "Fast-Roam Generate Base Key", data, sizeof data, keys.GetData(),
        48);
    m_Hvdp.krk.Assign(keys.GetData(), 16);
    m_Hvdp.btk.Assign(keys.GetData() + 16, 32);
}

void tessarySupplicantKeyRsnWpaBase::DeriveHvdpPtk(const byte* btk, uint32_t rn, const byte* bssid, byte* out,
                                                   uint32_t length) {
    byte data[4 + 6];
    dcfWriteLittleEndian32(data, rn);
    std::memcpy(data + 4, bssid, 6);
    Prf(btk, 32, nullptr, data, sizeof data, out, length);
}

void tessarySupplicantKeyRsnWpaBase::HvdpMic(const byte* key, const byte* data, uint32_t length,
                                             byte mic[kHvdpMicSize]) const {
    byte digest[dcfHmacSha1Context::kDigestSize];
    if (m_nKind == kKindRsn) {
        dcfHmacSha1Context hmac;
        dcfHmacSha1(hmac, key, kKckSize, data, length, digest);
    } else {
        dcfHmacMd5Context hmac;
        dcfHmacMd5(hmac, key, kKckSize, data, length, digest);
    }
    std::memcpy(mic, digest, kHvdpMicSize);
    dcfSecureZero(digest, sizeof digest);
}

void tessarySupplicantKeyRsnWpaBase::StartHvdp(const byte* ts, const byte* b) {
    SUPP_TRACE(DETAIL, KEYS,
               "Received HVDP Start (ts=%02X%02X%02X%02X%02X%02X%02X%02X, bssid=%02X%02X%02X%02X%02X%02X)\n",
               ts[0], ts[1], ts[2], ts[3], ts[4], ts[5], ts[6], ts[7], b[0], b[1], b[2], b[3], b[4], b[5]);
    if (m_Hvdp.state == HVDP_STATE_COMPLETE) {
        SUPP_TRACE(NORMAL, KEYS, "state is HVDP_STATE_COMPLETE\n");
    } else if (m_Hvdp.state == HVDP_STATE_FAST_HANDOFF) {
        SUPP_TRACE(NORMAL, KEYS, "state is HVDP_STATE_FAST_HANDOFF\n");
    } else {
        SUPP_TRACE(NORMAL, KEYS, "state is HVDP_STATE_NONE\n");
        SUPP_TRACE(NORMAL, KEYS, "HVDP Request: first-time association\n");
        m_Hvdp.state = HVDP_STATE_NONE;
        m_pObserver->HvdpRequest(0, nullptr, 0);
        return;
    }
    ++m_Hvdp.requestNumber;
    byte element[kRequestSize] = {vz80211Defs::kElementYrt, kRequestSize - 2, 0x00, 0x40, 0x96, 0x00};
    std::memcpy(element + kRequestTimestamp, ts, 8);
    dcfWriteLittleEndian32(element + kRequestRn, m_Hvdp.requestNumber);
    // MIC over SPA || BSSID || own element of the full handshake || time stamp || RN.
    dcfPrimitiveArray<byte> signed_;
    Concatenate({{m_aSupplicantAddress, 6},
                 {b, 6},
                 {m_Hvdp.savedElement.GetData(), m_Hvdp.savedElement.GetSize()},
                 {element + kRequestTimestamp, 12}},
                signed_);
    HvdpMic(m_Hvdp.krk.GetData(), signed_.GetData(), signed_.GetSize(), element + kRequestMic);
    SUPP_TRACE(NORMAL, KEYS, "HVDP Request: fast handoff\n");
    m_Hvdp.state = HVDP_STATE_FAST_HANDOFF;
    m_pObserver->HvdpRequest(1, element, kRequestSize);
}

bool tessarySupplicantKeyRsnWpaBase::ProcessReassociationIes(const byte* elements, uint32_t length) {
    if (!m_bHvdpAkm) {
        m_Hvdp.state = HVDP_STATE_NONE;
        return false;
    }
    const vz80211InformationElementParser parsed(elements, length);
    const auto& response = parsed.GetHvdpRequest();
    const bool wasHandoff = m_Hvdp.state == HVDP_STATE_FAST_HANDOFF;
    if (!response.IsPresent()) {
        if (wasHandoff) SUPP_TRACE(WARNING, KEYS, "HVDP response element not found\n");
        m_Hvdp.state = HVDP_STATE_NONE;
        return false;
    }
    if (ProcessHvdpResponse(response.GetRawData(), response.GetRawSize())) {
        m_Hvdp.state = HVDP_STATE_COMPLETE;
        return true;
    }
    if (wasHandoff) {
        SUPP_TRACE(ERROR, KEYS, "HVDP Result: fast handoff failed\n");
        m_pObserver->HvdpResult(1);
    } else {
        m_pObserver->KeyHandshakeFailed(6);
    }
    m_Hvdp.state = HVDP_STATE_NONE;
    return false;
}

// Accepts a response element whole or not at all: the group key is decrypted and checked
// before the new PTK replaces the old one and success is reported.
bool tessarySupplicantKeyRsnWpaBase::ProcessHvdpResponse(const byte* e, uint32_t length) {
    SUPP_TRACE_DATA(DETAIL, KEYS, e, length, "HVDP Reassociation Response IE:\n");
    if (length < kResponseMinSize) {
        SUPP_TRACE(ERROR, KEYS, "HVDP response element too short\n");
        return false;
    }
    if (m_Hvdp.state == HVDP_STATE_NONE) {
        // A reassociation the driver built its own request element for.
        const auto& request = m_SupplicantIe->GetHvdpRequest();
        if (!request.IsPresent()) return false;
        if (request.GetRawSize() < kRequestSize) {
            SUPP_TRACE(ERROR, KEYS, "HVDP Reassociation Request not valid\n");
            return false;
        }
        m_Hvdp.requestNumber = ReadLe32(request.GetRawData() + kRequestRn);
    } else if (m_Hvdp.state != HVDP_STATE_FAST_HANDOFF) {
        SUPP_TRACE(ERROR, KEYS, "HVDP Reassociation Response not expected\n");
        return false;
    }
    const dcfSecureByteArray& own = SupplicantIeBytes();
    if (!(m_Hvdp.savedElement == static_cast<const dcfPrimitiveArrayBase<byte>&>(own))) {
        SUPP_TRACE(ERROR, KEYS, "HVDP failure due to supplicant IE mismatch\n");
        return false;
    }
    const uint32_t groupKeyField = dcfReadLittleEndian<2>(e + kResponseGroupKeyLength);
    if (length < groupKeyField + kResponseMinSize) {
        SUPP_TRACE(ERROR, KEYS, "HVDP Reassociation Response not long enough for group key\n");
        return false;
    }
    const uint32_t rn = ReadLe32(e + kResponseRn);
    if (rn == 0 || rn != m_Hvdp.requestNumber) {
        SUPP_TRACE(ERROR, KEYS, "HVDP Reassociation Response contains invalid RN\n");
        return false;
    }
    dcfSecureByteArray newPtk;
    newPtk.SetSize(64);
    DeriveHvdpPtk(m_Hvdp.btk.GetData(), m_Hvdp.requestNumber, m_aAuthenticatorAddress, newPtk.GetData(), 64);
    dcfPrimitiveArray<byte> signed_;
    Concatenate({{m_aSupplicantAddress, 6},
                 {AuthenticatorIeBytes().GetData(), AuthenticatorIeBytes().GetSize()},
                 {e + kResponseRn, kResponseMic - kResponseRn},
                 {e + kResponseGroupKey, groupKeyField}},
                signed_);
    byte mic[kHvdpMicSize];
    HvdpMic(newPtk.GetData(), signed_.GetData(), signed_.GetSize(), mic);
    if (CRYPTO_memcmp(mic, e + kResponseMic, kHvdpMicSize) != 0) {
        SUPP_TRACE(ERROR, KEYS, "HVDP Reassociation Response contains invalid MIC)\n");
        return false;
    }
    if (m_Hvdp.savedKeyLength > kMaxInstalledKey) {
        SUPP_TRACE(ERROR, KEYS, "HVDP software failure (invalid saved key length - %d)\n",
                   int(m_Hvdp.savedKeyLength));
        return false;
    }
    const uint32_t pairwise = PairwiseCipher();
    const uint32_t method = pairwise == (m_nKind == kKindRsn ? 0x000FAC04u : 0x0050F204u) ? 2 : 1;
    const uint32_t groupKeyLength =
        method == 2 ? (groupKeyField >= 8 ? groupKeyField - 8 : 0) : groupKeyField;
    dcfSecureByteArray groupKey;
    if (!HVDP_TransformGroupKey(method, e + kResponseGroupKey, groupKeyLength, rn, newPtk, groupKey))
        return false;
    if (groupKey.GetSize() > kMaxInstalledKey) {
        SUPP_TRACE(ERROR, KEYS, "HVDP group key longer than %u bytes\n", unsigned(kMaxInstalledKey));
        return false;
    }
    m_Ptk = newPtk;
    SUPP_TRACE(NORMAL, KEYS, "HVDP Result: fast handoff successful\n");
    m_pObserver->HvdpResult(0);
    m_pObserver->SetWpaKey(pairwise, m_Ptk.GetData() + kTkOffset, m_Hvdp.savedKeyLength,
                           e[kResponsePairwiseKeyId] | 0xE0000000u, m_aAuthenticatorAddress, 0, 0);
    // Remembered as the installed group key: the next group message with it installs nothing.
    InstallGroupKey(e[kResponseGroupKeyId], groupKey.GetData(), groupKey.GetSize(),
                    e[kResponseGroupKeyId] | kKeyIndexRscValid, dcfReadLittleEndian64(e + kResponseRsc));
    return true;
}

bool tessarySupplicantKeyRsnWpaBase::HVDP_TransformGroupKey(uint32_t method, const byte* in, uint32_t length,
                                                            uint32_t rn, const dcfSecureByteArray& ptk,
                                                            dcfSecureByteArray& out) {
    const byte* kek = ptk.GetData() + kKckSize;
    if (method == 1) {
        byte key[4 + kKekSize];
        dcfWriteLittleEndian32(key, rn);
        std::memcpy(key + 4, kek, kKekSize);
        out.SetSize(length);
        Rc4DecryptSkip256(key, sizeof key, in, out.GetData(), length);
        dcfSecureZero(key, sizeof key);
        return true;
    }
    if (length < 16) {
        SUPP_TRACE(ERROR, KEYS, "HVDP_TransformGroupKey: nSize incorrect!\n");
        return false;
    }
    dcfAESWrap aes;
    aes.SetKey(kek, kKekSize);
    out.SetSize(length & ~7u);
    if (!aes.Unwrap(out.GetData(), length & ~7u, in, nullptr)) {
        out.Clear();
        SUPP_TRACE(ERROR, KEYS, "HVDP_TransformGroupKey: wrap.Decrypt incorrect!\n");
        return false;
    }
    return true;
}
