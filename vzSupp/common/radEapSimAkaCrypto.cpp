// Key derivation of EAP-SIM (RFC 4186 section 7) and EAP-AKA (RFC 4187 section 7), AT_MAC
// and the fast re-authentication state.
#include <cstring>

#include <openssl/crypto.h>

#include "crypto/dcfHMAC.h"
#include "crypto/dcfSHA1.h"
#include "dcf/dcfAssert.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "radEapSimAka.h"

namespace {

// SHA-1 over pieces given in order, the way MK and XKEY' are defined.
struct Piece {
    const void* data;
    size_t length;
};

template <size_t N>
void Sha1Over(byte out[dcfSHA1::kDigestSize], const Piece (&pieces)[N]) {
    dcfSHA1 sha;
    for (const Piece& p : pieces)
        if (p.length != 0) sha.Update(p.data, p.length);
    sha.Final(out);
}

}  // namespace

// ---- radEapSimAkaCryptoBase ----------------------------------------------------------

radEapSimAkaCryptoBase::~radEapSimAkaCryptoBase() {
    dcfSecureZero(m_aMK, sizeof m_aMK);
    dcfSecureZero(m_aKencr, sizeof m_aKencr);
    dcfSecureZero(m_aKaut, sizeof m_aKaut);
}

void radEapSimAkaCryptoBase::SetKeys(const byte* mk, const byte* kEncr, const byte* kAut) {
    std::memcpy(m_aMK, mk, kMkSize);
    std::memcpy(m_aKencr, kEncr, kKeySize);
    std::memcpy(m_aKaut, kAut, kKeySize);
    m_bHasKeys = true;
}

void radEapSimAkaCryptoBase::ForgetKeys() {
    dcfSecureZero(m_aMK, sizeof m_aMK);
    dcfSecureZero(m_aKencr, sizeof m_aKencr);
    dcfSecureZero(m_aKaut, sizeof m_aKaut);
    m_bHasKeys = false;
}

void radEapSimAkaCryptoBase::ComputeMac(byte* out, const byte* message, uint32_t size,
                                        const byte* macPosition, const byte* extra,
                                        uint32_t extraLength) const {
    dcfAssert(m_bHasKeys);
    dcfAssert(macPosition >= message);
    const size_t nMacOffset = size_t(macPosition - message);
    const size_t nEapMessageSize = size;
    dcfAssert(nEapMessageSize >= 16);
    dcfAssert(nMacOffset <= (nEapMessageSize - 16));

    static constexpr byte kZeroMac[radEapSimDefs::kMacSize] = {};
    dcfHmacSha1Context hmac;
    hmac.SetKey(m_aKaut, kKeySize);
    hmac.Init();
    hmac.Update(message, nMacOffset);
    hmac.Update(kZeroMac, sizeof kZeroMac);
    const size_t after = nMacOffset + radEapSimDefs::kMacSize;
    if (after < nEapMessageSize) hmac.Update(message + after, nEapMessageSize - after);
    if (extraLength != 0) hmac.Update(extra, extraLength);
    byte digest[dcfHmacSha1Context::kDigestSize];
    hmac.Final(digest);
    std::memcpy(out, digest, radEapSimDefs::kMacSize);
}

bool radEapSimAkaCryptoBase::VerifyMac(const byte* message, uint32_t size, const byte* macPosition,
                                       const byte* extra, uint32_t extraLength) const {
    byte expected[radEapSimDefs::kMacSize];
    ComputeMac(expected, message, size, macPosition, extra, extraLength);
    return CRYPTO_memcmp(expected, macPosition, sizeof expected) == 0;
}

void radEapSimAkaCryptoBase::SetIdentity(const byte* bytes, uint32_t length) {
    m_identity.Assign(bytes, length);
}

void radEapSimAkaCryptoBase::GenerateKeyStream(byte* out, uint32_t length) {
    dcfAssert(m_bHasKeys);
    m_keyGenerator.Generate(out, length);
}

void radEapSimAkaCryptoBase::SaveReauthState(dcfSecureByteArray& out) const {
    out.SetSize(kReauthStateSize);
    byte* p = out.GetData();
    std::memcpy(p, &m_counter, 2);
    std::memcpy(p + 2, m_aMK, kMkSize);
    std::memcpy(p + 2 + kMkSize, m_aKencr, kKeySize);
    std::memcpy(p + 2 + kMkSize + kKeySize, m_aKaut, kKeySize);
}

void radEapSimAkaCryptoBase::LoadReauthState(const byte* bytes) {
    std::memcpy(&m_counter, bytes, 2);
    SetKeys(bytes + 2, bytes + 2 + kMkSize, bytes + 2 + kMkSize + kKeySize);
}

void radEapSimAkaCryptoBase::DeriveFromMK() {
    m_keyGenerator.Seed(m_aMK, kMkSize);
    m_keyGenerator.Generate(m_aKencr, kKeySize);
    m_keyGenerator.Generate(m_aKaut, kKeySize);
    m_bHasKeys = true;
}

void radEapSimAkaCryptoBase::DeriveReauthFromMK(uint16_t counter, const byte* nonceS) {
    dcfAssert(m_bHasKeys);
    byte counterBytes[2];
    dcfStoreBigEndian16(counterBytes, counter);
    byte xkey[kMkSize];
    Sha1Over(xkey, {{m_identity.GetData(), m_identity.GetSize()},
                    {counterBytes, sizeof counterBytes},
                    {nonceS, kNonceSize},
                    {m_aMK, kMkSize}});
    std::memcpy(m_aMK, xkey, kMkSize);
    dcfSecureZero(xkey, sizeof xkey);
    m_keyGenerator.Seed(m_aMK, kMkSize);
}

// ---- EAP-SIM -------------------------------------------------------------------------

template <unsigned MAXT>
T_radEapSimCrypto<MAXT>::~T_radEapSimCrypto() {
    dcfSecureZero(m_aSres, sizeof m_aSres);
    dcfSecureZero(m_aKc, sizeof m_aKc);
}

template <unsigned MAXT>
void T_radEapSimCrypto<MAXT>::DeriveKeys() {
    // MK = SHA1(Identity | n*Kc | NONCE_MT | Version List | Selected Version)
    Sha1Over(m_aMK, {{m_identity.GetData(), m_identity.GetSize()},
                     {m_aKc, size_t(m_nTriplets) * kKcSize},
                     {m_aNonceMT, kNonceSize},
                     {m_versionList.GetData(), m_versionList.GetSize()},
                     {&m_selectedVersion, 2}});
    DeriveFromMK();
}

template <unsigned MAXT>
void T_radEapSimCrypto<MAXT>::DeriveReauthKeys(uint16_t counter, const byte* nonceS) {
    DeriveReauthFromMK(counter, nonceS);
}

template <unsigned MAXT>
void T_radEapSimCrypto<MAXT>::SimulateAlgorithm(const char* secretText) {
    const size_t n = std::strlen(secretText);
    for (uint32_t i = 0; i < m_nTriplets; ++i) {
        byte d[dcfSHA1::kDigestSize];
        Sha1Over(d, {{m_aRand + i * kRandSize, kRandSize}, {secretText, n}});
        std::memcpy(m_aSres + i * kSresSize, d, kSresSize);
        std::memcpy(m_aKc + i * kKcSize, d + kSresSize, kKcSize);
        dcfSecureZero(d, sizeof d);
    }
}

template <unsigned MAXT>
void T_radEapSimCrypto<MAXT>::GetChallenge(dcfPrimitiveArray<byte>& out) const {
    out.Assign(m_aRand, m_nTriplets * kRandSize);
}

template <unsigned MAXT>
void T_radEapSimCrypto<MAXT>::SetAlgorithmResult(const byte* bytes, uint32_t length, int32_t kind) {
    constexpr uint32_t kTriplet = kSresSize + kKcSize;
    if (kind != kSimTriplets || length != kTriplet * m_nTriplets) return;
    for (uint32_t i = 0; i < m_nTriplets; ++i) {
        std::memcpy(m_aSres + i * kSresSize, bytes + i * kTriplet, kSresSize);
        std::memcpy(m_aKc + i * kKcSize, bytes + i * kTriplet + kSresSize, kKcSize);
    }
}

template <unsigned MAXT>
void T_radEapSimCrypto<MAXT>::SetRands(const byte* rands, uint32_t n) {
    dcfAssertRange(n <= MAXT);
    m_nTriplets = n;
    std::memcpy(m_aRand, rands, size_t(n) * kRandSize);
}

template <unsigned MAXT>
void T_radEapSimCrypto<MAXT>::GenerateNonceMT() {
    dcfGetRandomBytes(m_aNonceMT, kNonceSize);
}

template class T_radEapSimCrypto<3>;

// ---- EAP-AKA -------------------------------------------------------------------------

radEapAkaCrypto::~radEapAkaCrypto() {
    dcfSecureZero(m_aRes, sizeof m_aRes);
    dcfSecureZero(m_aCK, sizeof m_aCK);
    dcfSecureZero(m_aIK, sizeof m_aIK);
    dcfSecureZero(m_aKc, sizeof m_aKc);
    dcfSecureZero(m_aAuts, sizeof m_aAuts);
}

void radEapAkaCrypto::DeriveKeys() {
    // MK = SHA1(Identity | IK | CK)
    Sha1Over(m_aMK, {{m_identity.GetData(), m_identity.GetSize()}, {m_aIK, kIkSize}, {m_aCK, kCkSize}});
    DeriveFromMK();
}

void radEapAkaCrypto::DeriveReauthKeys(uint16_t counter, const byte* nonceS) {
    DeriveReauthFromMK(counter, nonceS);
}

void radEapAkaCrypto::SimulateAlgorithm(const char* secretText) {
    byte d[dcfSHA1::kDigestSize];
    Sha1Over(d, {{m_aRand, kRandSize}, {m_aAutn, kAutnSize}, {secretText, std::strlen(secretText)}});
    byte stream[3 * dcfSHA1::kDigestSize];
    for (int i = 0; i < 3; ++i) std::memcpy(stream + i * dcfSHA1::kDigestSize, d, sizeof d);
    SetAlgorithmResult(stream, kVectorsSize, kAkaVectors);
    dcfSecureZero(d, sizeof d);
    dcfSecureZero(stream, sizeof stream);
}

void radEapAkaCrypto::GetChallenge(dcfPrimitiveArray<byte>& out) const {
    out.Assign(m_aRand, kRandSize);
    out.Append(m_aAutn, kAutnSize);
}

void radEapAkaCrypto::SetAlgorithmResult(const byte* bytes, uint32_t length, int32_t kind) {
    if (kind == kAkaVectors) {
        if (length != kVectorsSize) return;
        std::memcpy(m_aRes, bytes, kResSize);
        std::memcpy(m_aCK, bytes + kResSize, kCkSize);
        std::memcpy(m_aIK, bytes + kResSize + kCkSize, kIkSize);
        std::memcpy(m_aKc, bytes + kResSize + kCkSize + kIkSize, kKcSize);
    } else if (kind != kAkaAutnRejected && length == kAutsSize) {
        std::memcpy(m_aAuts, bytes, kAutsSize);
    }
}

void radEapAkaCrypto::SetRandAutn(const byte* rand, const byte* autn) {
    std::memcpy(m_aRand, rand, kRandSize);
    std::memcpy(m_aAutn, autn, kAutnSize);
}
