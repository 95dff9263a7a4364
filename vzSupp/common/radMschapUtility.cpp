// MS-CHAP, MS-CHAPv2 and MPPE computations. Each published function is computed as its RFC
// defines it; the comments name the inputs and limits this system fixes.
#include "radMschapUtility.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include <openssl/crypto.h>

#include "crypto/dcfMD4.h"
#include "crypto/dcfRC4.h"
#include "crypto/dcfSHA1.h"
#include "dcf/dcfEndian.h"
#include "dcf/dcfMonotonicClockAndRandom.h"
#include "encodings/dcfHex.h"
#include "encodings/dcfUtf.h"
#include "radDes.h"
#include "strings/dcfStringHolder.h"
#include "tessaryClientAuthContext.h"

namespace {

constexpr uint32_t kMaxPasswordUnits = 256;
constexpr uint32_t kLmPasswordBytes = 14;

// NT hash of n units, each written low byte first.
void NtHashOfUnits(const wchar* units, uint32_t n, byte hash[16]) {
    dcfSecureFixedArray<byte, 2 * kMaxPasswordUnits> le;
    for (uint32_t i = 0; i < n; ++i) dcfWriteLittleEndian16(le.data + 2 * i, uint16_t(units[i]));
    dcfMD4Digest(hash, le.data, 2 * size_t(n));
}

uint32_t UnitCount(const wchar* units) {
    uint32_t n = 0;
    if (units != nullptr)
        while (n < kMaxPasswordUnits && units[n] != 0) ++n;
    return n;
}

size_t TextLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

void Sha1(byte out[20], std::initializer_list<std::pair<const void*, size_t>> parts) {
    dcfSHA1 sha;
    for (const auto& p : parts) sha.Update(p.first, p.second);
    sha.Final(out);
}

constexpr char kLmMagic[] = "KGS!@#$%";
constexpr char kServerSigningMagic[] = "Magic server to client signing constant";
constexpr char kPadMagic[] = "Pad to make it do more than one iteration";
constexpr char kMasterKeyMagic[] = "This is the MPPE Master Key";
constexpr char kReceiveKeyMagic[] =
    "On the client side, this is the receive key; on the server side, it is the send key.";
constexpr char kSendKeyMagic[] =
    "On the client side, this is the send key; on the server side, it is the receive key.";
static_assert(sizeof kServerSigningMagic - 1 == 39 && sizeof kPadMagic - 1 == 41);
static_assert(sizeof kMasterKeyMagic - 1 == 27 && sizeof kReceiveKeyMagic - 1 == 84 &&
              sizeof kSendKeyMagic - 1 == 84);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A counted text read from its start to its end, never beyond.
class TextReader {
  public:
    TextReader(const char* p, uint32_t n) : m_p(p), m_end(p + (p != nullptr ? n : 0)) {}
    bool AtEnd() const { return m_p == m_end; }
    void SkipBlanks() {
        while (m_p != m_end && IsBlank(*m_p)) ++m_p;
    }
    // A key letter and the equals sign after it.
    bool Key(char& key) {
        if (m_end - m_p < 2 || m_p[1] != '=') return false;
        key = m_p[0];
        m_p += 2;
        return true;
    }
    // Hex digit pairs into at most max bytes, up to the first non-hex character or an
    // incomplete pair.
    void Hex(dcfPrimitiveArray<byte>& out, uint32_t max) {
        // No more pairs than the text holds: the decoder never reads past the end.
        const uint32_t pairs = uint32_t(m_end - m_p) / 2;
        out.SetSize(max < pairs ? max : pairs);
        out.SetSize(uint32_t(dcfHexDecode(out.GetData(), out.GetSize(), m_p, &m_p)));
    }
    // Unsigned decimal digits; saturates instead of wrapping.
    uint32_t Decimal() {
        uint64_t v = 0;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
            v = v * 10 + uint64_t(*m_p++ - '0');
            if (v > UINT32_MAX) v = UINT32_MAX;
        }
        return uint32_t(v);
    }
    // The rest of the text.
    void Rest(dcfDumbStringImp<char>& out) {
        out.Assign(m_p, m_end - m_p);
        m_p = m_end;
    }

  private:
    const char* m_p;
    const char* m_end;
};

}  // namespace

void radMschapUtility::DesExpandKey(const byte in[7], byte out[8]) {
    out[0] = in[0];
    for (int i = 1; i < 7; ++i) out[i] = byte((in[i] >> i) | (in[i - 1] << (8 - i)));
    out[7] = byte(in[6] << 1);
}

void radMschapUtility::DesEncrypt(const byte clear[8], const byte key7[7], byte cipher[8]) {
    dcfSecureFixedArray<byte, 8> key;
    DesExpandKey(key7, key.data);
    radDesEncryptBlock(key.data, clear, cipher);
}

void radMschapUtility::LmPasswordHash(const char* password, byte hash[16]) {
    dcfSecureFixedArray<byte, kLmPasswordBytes + 1> upper;
    for (uint32_t i = 0; i < kLmPasswordBytes && password != nullptr && password[i] != 0; ++i) {
        const char c = password[i];
        upper.data[i] = byte(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    const byte* magic = reinterpret_cast<const byte*>(kLmMagic);
    DesEncrypt(magic, upper.data, hash);
    DesEncrypt(magic, upper.data + 7, hash + 8);
}

void radMschapUtility::NtPasswordHash(const char* utf8, byte hash[16]) {
    // 256 units and the terminator the conversion always writes.
    dcfSecureFixedArray<byte, 2 * (kMaxPasswordUnits + 1)> units;
    wchar* w = reinterpret_cast<wchar*>(units.data);
    dcfUtf8ToUtf16(w, kMaxPasswordUnits + 1, nullptr, utf8 != nullptr ? utf8 : "", -1, nullptr);
    NtPasswordHash(w, hash);
}

void radMschapUtility::PreparePasswordChange(const char* oldPassword, const char* newPassword,
                                             PasswordChange& out) {
    NtPasswordHash(oldPassword, out.oldHash.data);
    NtPasswordHash(newPassword, out.newHash.data);
    dcfUtf8ToUtf16(out.newUnits.data, kMaxPasswordUnits + 1, nullptr,
                   newPassword != nullptr ? newPassword : "", -1, nullptr);
}

bool radMschapUtility::ObtainPasswordChange(tessaryClientAuthContext& context, const char* prompt,
                                            PasswordChange& out) {
    dcfSecureStringHolder oldPassword, newPassword;
    if (!context.PromptPasswordChange(prompt, oldPassword, newPassword)) return false;
    PreparePasswordChange(oldPassword.c_str(), newPassword.c_str(), out);
    return true;
}

void radMschapUtility::NtPasswordHash(const wchar* units, byte hash[16]) {
    NtHashOfUnits(units, UnitCount(units), hash);
}

void radMschapUtility::NtPasswordHash(const wchar_t* chars, uint32_t count, byte hash[16]) {
    if (count > kMaxPasswordUnits) count = kMaxPasswordUnits;
    dcfSecureFixedArray<byte, 2 * kMaxPasswordUnits> units;
    wchar* w = reinterpret_cast<wchar*>(units.data);
    for (uint32_t i = 0; i < count; ++i) w[i] = wchar(uint32_t(chars[i]) & 0xFFFF);
    NtHashOfUnits(w, count, hash);
}

void radMschapUtility::HashNtPasswordHash(const byte* hash, byte out[16]) {
    if (hash != nullptr) dcfMD4Digest(out, hash, 16);
}

void radMschapUtility::ChallengeResponse(const byte challenge[8], const byte* hash, byte response[24]) {
    if (hash == nullptr) {
        std::memset(response, 0, 24);
        return;
    }
    dcfSecureFixedArray<byte, 21> padded;
    std::memcpy(padded.data, hash, 16);
    for (int i = 0; i < 3; ++i) DesEncrypt(challenge, padded.data + 7 * i, response + 8 * i);
}

void radMschapUtility::ChallengeHash(const byte peerChallenge[16], const byte authChallenge[16],
                                     const char* userName, byte challenge[8]) {
    byte digest[20];
    Sha1(digest, {{peerChallenge, 16}, {authChallenge, 16}, {userName, TextLength(userName)}});
    std::memcpy(challenge, digest, 8);
}

void radMschapUtility::GenerateNTResponse(const byte authChallenge[16], const byte peerChallenge[16],
                                          const char* userName, const byte ntHash[16], byte response[24]) {
    byte challenge[8];
    ChallengeHash(peerChallenge, authChallenge, userName, challenge);
    ChallengeResponse(challenge, ntHash, response);
}

void radMschapUtility::GenerateAuthenticatorResponse(const byte passwordHashHash[16],
                                                     const byte ntResponse[24], const byte peerChallenge[16],
                                                     const byte authChallenge[16], const char* userName,
                                                     byte authResponse[20]) {
    byte digest[20], challenge[8];
    Sha1(digest,
         {{passwordHashHash, 16}, {ntResponse, 24}, {kServerSigningMagic, sizeof kServerSigningMagic - 1}});
    ChallengeHash(peerChallenge, authChallenge, userName, challenge);
    Sha1(authResponse, {{digest, 20}, {challenge, 8}, {kPadMagic, sizeof kPadMagic - 1}});
}

void radMschapUtility::FormatAuthenticatorResponse(const byte passwordHashHash[16], const byte ntResponse[24],
                                                   const byte peerChallenge[16], const byte authChallenge[16],
                                                   const char* userName,
                                                   char text[kMsChapAuthResponseTextSize]) {
    static const char kDigits[] = "0123456789ABCDEF";
    byte response[20];
    GenerateAuthenticatorResponse(passwordHashHash, ntResponse, peerChallenge, authChallenge, userName,
                                  response);
    text[0] = 'S';
    text[1] = '=';
    for (int i = 0; i < 20; ++i) {
        text[2 + 2 * i] = kDigits[response[i] >> 4];
        text[3 + 2 * i] = kDigits[response[i] & 15];
    }
}

bool radMschapUtility::CheckAuthenticatorResponse(const byte passwordHashHash[16], const byte ntResponse[24],
                                                  const byte peerChallenge[16], const byte authChallenge[16],
                                                  const char* userName, const byte received[20]) {
    byte expected[20];
    GenerateAuthenticatorResponse(passwordHashHash, ntResponse, peerChallenge, authChallenge, userName,
                                  expected);
    return CRYPTO_memcmp(expected, received, 20) == 0;
}

bool radMschapUtility::CheckAuthenticatorResponseText(const byte passwordHashHash[16],
                                                      const byte ntResponse[24], const byte peerChallenge[16],
                                                      const byte authChallenge[16], const char* userName,
                                                      const char received[kMsChapAuthResponseTextSize]) {
    char expected[kMsChapAuthResponseTextSize];
    FormatAuthenticatorResponse(passwordHashHash, ntResponse, peerChallenge, authChallenge, userName,
                                expected);
    return CRYPTO_memcmp(expected, received, kMsChapAuthResponseTextSize) == 0;
}

void radMschapUtility::GetMasterKey(const byte passwordHashHash[16], const byte ntResponse[24],
                                    byte masterKey[16]) {
    byte digest[20];
    Sha1(digest, {{passwordHashHash, 16}, {ntResponse, 24}, {kMasterKeyMagic, sizeof kMasterKeyMagic - 1}});
    std::memcpy(masterKey, digest, 16);
    dcfSecureZero(digest, sizeof digest);
}

void radMschapUtility::GetAsymmetricStartKey(const byte masterKey[16], byte* key, uint32_t length,
                                             bool isSend, bool isServer) {
    static const byte kPad1[40] = {};
    static const byte kPad2[40] = {0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2,
                                   0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2,
                                   0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2,
                                   0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2};
    if (length > 20) length = 20;
    const char* magic = isSend == isServer ? kReceiveKeyMagic : kSendKeyMagic;
    byte digest[20];
    Sha1(digest, {{masterKey, 16}, {kPad1, 40}, {magic, 84}, {kPad2, 40}});
    std::memcpy(key, digest, length);
    dcfSecureZero(digest, sizeof digest);
}

void radMschapUtility::NewPasswordEncryptedWithOldNtPasswordHash(const wchar* newPassword,
                                                                 const byte oldNtHash[16],
                                                                 byte out[kMsChapPasswordBlockSize]) {
    dcfSecureFixedArray<byte, kMsChapPasswordBlockSize> block;
    const uint32_t n = UnitCount(newPassword);
    const uint32_t filler = 2 * (kMaxPasswordUnits - n);
    if (filler != 0) dcfGetRandomBytes(block.data, filler);
    for (uint32_t i = 0; i < n; ++i)
        dcfWriteLittleEndian16(block.data + filler + 2 * i, uint16_t(newPassword[i]));
    dcfWriteLittleEndian32(block.data + 2 * kMaxPasswordUnits, 2 * n);
    dcfRC4 rc4;
    rc4.SetKey(oldNtHash, 16);
    rc4.Crypt(out, block.data, kMsChapPasswordBlockSize);
}

void radMschapUtility::OldNtPasswordHashEncryptedWithNewNtPasswordHash(const byte oldNtHash[16],
                                                                       const byte newNtHash[16],
                                                                       byte out[16]) {
    DesEncrypt(oldNtHash, newNtHash, out);
    DesEncrypt(oldNtHash + 8, newNtHash + 7, out + 8);
}

void radMschapUtility::BuildMsChapResponse(const byte challenge[8], byte ident, byte flags,
                                           const byte* lmHash, const byte* ntHash,
                                           byte out[kMsChapResponseSize]) {
    out[0] = ident;
    out[1] = flags;
    ChallengeResponse(challenge, lmHash, out + 2);
    ChallengeResponse(challenge, ntHash, out + 26);
}

void radMschapUtility::BuildMsChap2Response(const byte authChallenge[16], byte ident, byte flags,
                                            const char* userName, const byte ntHash[16],
                                            byte out[kMsChap2ResponseSize]) {
    out[0] = ident;
    out[1] = flags;
    dcfGetRandomBytes(out + kMsChap2PeerChallengeOffset, 16);
    std::memset(out + 18, 0, 8);
    GenerateNTResponse(authChallenge, out + kMsChap2PeerChallengeOffset, userName, ntHash,
                       out + kMsChap2NtResponseOffset);
}

bool radMschapUtility::CheckMsChap2Success(const byte* value, uint32_t length, const byte authChallenge[16],
                                           const byte response[kMsChap2ResponseSize], const char* userName,
                                           const byte passwordHashHash[16]) {
    if (value == nullptr || length < 1 + kMsChapAuthResponseTextSize || value[0] != response[0]) return false;
    return CheckAuthenticatorResponseText(passwordHashHash, response + kMsChap2NtResponseOffset,
                                          response + kMsChap2PeerChallengeOffset, authChallenge, userName,
                                          reinterpret_cast<const char*>(value + 1));
}

void radMschapUtility::BuildNtEncPw(byte ident, const wchar* newPassword, const byte oldNtHash[16],
                                    byte out[kMsChapNtEncPwSize]) {
    out[0] = 6;
    out[1] = ident;
    out[2] = out[3] = 0;
    NewPasswordEncryptedWithOldNtPasswordHash(newPassword, oldNtHash, out + 4);
}

void radMschapUtility::BuildMsChap2Cpw(const byte authChallenge[16], byte ident, const char* userName,
                                       const byte oldNtHash[16], const byte newNtHash[16], uint16_t flags,
                                       byte out[kMsChap2CpwSize]) {
    out[0] = 7;
    out[1] = ident;
    OldNtPasswordHashEncryptedWithNewNtPasswordHash(oldNtHash, newNtHash, out + 2);
    dcfGetRandomBytes(out + 18, 16);
    std::memset(out + 34, 0, 8);
    GenerateNTResponse(authChallenge, out + 18, userName, newNtHash, out + 42);
    dcfStoreBigEndian16(out + 66, flags);
}

bool radMschapUtility::ParseSuccessMessage(const char* text, uint32_t length, byte authResponse[20],
                                           dcfDumbStringImp<char>& message) {
    TextReader r(text, length);
    dcfPrimitiveArray<byte> response;
    dcfDumbStringImp<char> said;
    for (;;) {
        r.SkipBlanks();
        if (r.AtEnd()) break;
        char key = 0;
        if (!r.Key(key)) return false;
        if (key == 'M') {
            r.Rest(said);
            break;
        }
        if (key != 'S') return false;
        r.Hex(response, 20);
    }
    if (response.GetSize() != 20) return false;
    std::memcpy(authResponse, response.GetData(), 20);
    message = said;
    return true;
}

bool radMschapUtility::ParseFailureMessage(const char* text, uint32_t length, FailureMessage& out) {
    TextReader r(text, length);
    FailureMessage m;
    for (;;) {
        r.SkipBlanks();
        if (r.AtEnd()) break;
        char key = 0;
        if (!r.Key(key)) return false;
        if (key == 'M') {
            r.Rest(m.message);
            break;
        }
        switch (key) {
            case 'E':
                m.error = r.Decimal();
                break;
            case 'R':
                m.retry = r.Decimal() != 0;
                break;
            case 'V':
                m.version = r.Decimal();
                break;
            case 'C':
                r.Hex(m.challenge, kMsChapMaxFailureChallenge);
                break;
            default:
                return false;
        }
    }
    out = m;
    return true;
}
