#include "tessarySupplicantKeyWEP.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "crypto/dcfHMAC.h"
#include "crypto/dcfRC4.h"
#include "supp_trace.h"

namespace {

constexpr uint32_t kKeyLengthOffset = 5, kReplayCounterOffset = 7, kIvOffset = 15, kKeyIndexOffset = 31;
constexpr uint32_t kSignatureOffset = 32, kKeyOffset = 48;

}  // namespace

tessarySupplicantKeyWEP::tessarySupplicantKeyWEP(tessarySupplicantKeyObserver* observer)
    : m_pObserver(observer) {
    m_Rc4Key.SetSize(kIvSize);
    std::memset(m_Rc4Key.GetData(), 0, kIvSize);
}

void tessarySupplicantKeyWEP::SetMasterKeys(const byte* encryptionKey, uint32_t encryptionLength,
                                            const byte* signatureKey, uint32_t signatureLength) {
    SUPP_TRACE(DETAIL, KEYS, "Setting WEP encryption key:\n");
    m_Rc4Key.SetSize(kIvSize);
    m_Rc4Key.Append(encryptionKey, encryptionLength);
    SUPP_TRACE(DETAIL, KEYS, "Setting WEP signature key:\n");
    m_SignatureKey.Assign(signatureKey, signatureLength);
    m_bMasterKeysSet = true;
}

void tessarySupplicantKeyWEP::Reset() {
    m_Rc4Key.SetSize(kIvSize);
    std::memset(m_Rc4Key.GetData(), 0, kIvSize);
    m_SignatureKey.Clear();
    m_WepKey.Clear();
    m_nReplayCounter = 0;
    m_bReplayCounterSet = false;
    m_nKeyIndex = 0;
    m_bUnicastKey = m_bBroadcastKey = m_bMasterKeysSet = false;
}

bool tessarySupplicantKeyWEP::ReceiveKeyFrame(const byte* frame, uint32_t length) {
    if (!m_bMasterKeysSet) m_pObserver->PmkRequired();
    if (!m_bMasterKeysSet) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key message discarded: master keys not available\n");
        return false;
    }
    dcfSecureByteArray key;
    uint32_t index = 0;
    uint64_t counter = 0;
    if (!ParseAndVerify(frame, length, key, index, counter)) {
        SUPP_TRACE(ERROR, KEYS, "EAPOL-Key message discarded: parsing or validation error\n");
        return false;
    }
    // Only an accepted frame moves the replay counter and the key.
    m_WepKey = key;
    m_nKeyIndex = index;
    m_nReplayCounter = counter;
    m_bReplayCounterSet = true;
    if (m_WepKey.GetSize() != 0) {
        m_pObserver->SetDynamicWepKey(m_WepKey.GetData(), m_WepKey.GetSize(), m_nKeyIndex);
        if (m_nKeyIndex & 0x80000000u)
            m_bUnicastKey = true;
        else
            m_bBroadcastKey = true;
    }
    return true;
}

bool tessarySupplicantKeyWEP::ParseAndVerify(const byte* f, uint32_t length, dcfSecureByteArray& key,
                                             uint32_t& keyIndex, uint64_t& replayCounter) {
    const uint32_t encryptionLength = m_Rc4Key.GetSize() - kIvSize;
    if (encryptionLength == 0) return false;
    if (length < kEapolHeaderSize) return false;
    const uint32_t body = dcfReadBigEndian16(f + 2);
    if (body < kMinBodyLength) {
        std::printf("EAPOL message size invalid");
        return false;
    }
    // Everything read lies within the signed part: the header and body length bytes.
    const uint32_t signedLength = body + kEapolHeaderSize;
    if (length < signedLength || f[4] != kDescriptorRc4) return false;

    // HMAC-MD5 over the frame with a zero signature field, compared in constant time.
    dcfHmacMd5Context hmac;
    hmac.SetKey(m_SignatureKey.GetData(), m_SignatureKey.GetSize());
    hmac.Init();
    hmac.Update(f, kSignatureOffset);
    const byte zeros[kSignatureSize] = {};
    hmac.Update(zeros, kSignatureSize);
    hmac.Update(f + kKeyOffset, signedLength - kKeyOffset);
    byte signature[dcfHmacMd5Context::kDigestSize];
    hmac.Final(signature);
    if (CRYPTO_memcmp(signature, f + kSignatureOffset, kSignatureSize) != 0) return false;

    // A validly signed old frame must not bring an old key back; an equal counter is fine
    // (the broadcast and the unicast frame may carry the same one).
    replayCounter = dcfReadBigEndian64(f + kReplayCounterOffset);
    if (m_bReplayCounterSet && replayCounter < m_nReplayCounter) return false;

    const uint32_t keyLength = dcfReadBigEndian16(f + kKeyLengthOffset);
    if (keyLength > kMaxWepKey) return false;
    std::memcpy(m_Rc4Key.GetData(), f + kIvOffset, kIvSize);  // the RC4 key is now IV || encryption key
    if (body == kMinBodyLength) {
        std::printf("Key length = 0: use encryption key as WEP key\n");
        if (keyLength > encryptionLength) return false;
        key.Assign(m_Rc4Key.GetData() + kIvSize, keyLength);
    } else {
        const uint32_t present = signedLength - kKeyOffset;
        if (present < keyLength) {
            std::printf("EAPOL key payload is too small in relation to key size found in header\n");
            return false;
        }
        std::printf("EAPOL key data is %i bytes in length, using %i bytes of it.\n", int(present),
                    int(keyLength));
        key.SetSize(keyLength);
        dcfRC4 rc4;
        rc4.SetKey(m_Rc4Key.GetData(), m_Rc4Key.GetSize());
        rc4.Crypt(key.GetData(), f + kKeyOffset, keyLength);
    }
    keyIndex = (f[kKeyIndexOffset] & 0x7Fu) | ((f[kKeyIndexOffset] & 0x80u) ? 0x80000000u : 0);
    return true;
}
