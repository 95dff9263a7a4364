// The password computations of MS-CHAP (RFC 2433), MS-CHAPv2 (RFC 2759), its password
// change, the MS-CHAP RADIUS attributes (RFC 2548) and the MPPE keys (RFC 3079). All of
// them are stateless: the class has no data and serves as a base of the methods that use
// it. Working copies of passwords live in fixed local buffers that are zeroed before return.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "strings/dcfDumbString.h"

class tessaryClientAuthContext;

// Sizes of the blocks built here.
constexpr uint32_t kMsChapResponseSize = 50;   // MS-CHAP-Response
constexpr uint32_t kMsChap2ResponseSize = 50;  // MS-CHAP2-Response
constexpr uint32_t kMsChapPasswordBlockSize = 516;
constexpr uint32_t kMsChapNtEncPwSize = 520;          // MS-CHAP-NT-Enc-PW
constexpr uint32_t kMsChap2CpwSize = 68;              // MS-CHAP2-CPW
constexpr uint32_t kMsChapAuthResponseTextSize = 42;  // "S=" and 40 hex digits
constexpr uint32_t kMsChapMaxFailureChallenge = 128;

// Offsets inside an MS-CHAP2-Response block.
constexpr uint32_t kMsChap2PeerChallengeOffset = 2;
constexpr uint32_t kMsChap2NtResponseOffset = 26;

class radMschapUtility {
  public:
    // 56 key bits spread over 8 bytes; the lowest bit of each is left as it falls.
    static void DesExpandKey(const byte key7[7], byte key8[8]);
    static void DesEncrypt(const byte clear[8], const byte key7[7], byte cipher[8]);

    // At most the first 14 bytes, ASCII letters upper-cased.
    static void LmPasswordHash(const char* password, byte hash[16]);
    // MD4 over at most 256 UTF-16LE units: from UTF-8 text (up to an invalid sequence), from
    // 16-bit units ended by a zero unit, or from 32-bit characters of which only the low 16
    // bits are taken (no surrogate pairs).
    static void NtPasswordHash(const char* utf8, byte hash[16]);
    static void NtPasswordHash(const wchar* units, byte hash[16]);
    static void NtPasswordHash(const wchar_t* chars, uint32_t count, byte hash[16]);
    // A NULL hash leaves the output untouched.
    static void HashNtPasswordHash(const byte* hash, byte out[16]);

    // A NULL hash gives 24 zero bytes.
    static void ChallengeResponse(const byte challenge[8], const byte* hash, byte response[24]);
    // The user name's bytes as given: the caller decides about a domain prefix.
    static void ChallengeHash(const byte peerChallenge[16], const byte authChallenge[16],
                              const char* userName, byte challenge[8]);
    static void GenerateNTResponse(const byte authChallenge[16], const byte peerChallenge[16],
                                   const char* userName, const byte ntHash[16], byte response[24]);
    static void GenerateAuthenticatorResponse(const byte passwordHashHash[16], const byte ntResponse[24],
                                              const byte peerChallenge[16], const byte authChallenge[16],
                                              const char* userName, byte authResponse[20]);
    // 42 characters "S=" and 40 upper-case hex digits, no terminator.
    static void FormatAuthenticatorResponse(const byte passwordHashHash[16], const byte ntResponse[24],
                                            const byte peerChallenge[16], const byte authChallenge[16],
                                            const char* userName, char text[kMsChapAuthResponseTextSize]);
    static bool CheckAuthenticatorResponse(const byte passwordHashHash[16], const byte ntResponse[24],
                                           const byte peerChallenge[16], const byte authChallenge[16],
                                           const char* userName, const byte received[20]);
    static bool CheckAuthenticatorResponseText(const byte passwordHashHash[16], const byte ntResponse[24],
                                               const byte peerChallenge[16], const byte authChallenge[16],
                                               const char* userName,
                                               const char received[kMsChapAuthResponseTextSize]);

    static void GetMasterKey(const byte passwordHashHash[16], const byte ntResponse[24], byte masterKey[16]);
    // length is clipped to 20.
    static void GetAsymmetricStartKey(const byte masterKey[16], byte* key, uint32_t length, bool isSend,
                                      bool isServer);

    // The 516-byte password block of the new password (at most 256 units, random filler
    // before them), RC4-encrypted under the old NT hash.
    static void NewPasswordEncryptedWithOldNtPasswordHash(const wchar* newPassword, const byte oldNtHash[16],
                                                          byte out[kMsChapPasswordBlockSize]);
    static void OldNtPasswordHashEncryptedWithNewNtPasswordHash(const byte oldNtHash[16],
                                                                const byte newNtHash[16], byte out[16]);

    // RFC 2548 blocks. NULL hashes give zero responses.
    static void BuildMsChapResponse(const byte challenge[8], byte ident, byte flags, const byte* lmHash,
                                    const byte* ntHash, byte out[kMsChapResponseSize]);
    static void BuildMsChap2Response(const byte authChallenge[16], byte ident, byte flags,
                                     const char* userName, const byte ntHash[16],
                                     byte out[kMsChap2ResponseSize]);
    // value: the Ident byte and the 42 characters received (length counts both).
    static bool CheckMsChap2Success(const byte* value, uint32_t length, const byte authChallenge[16],
                                    const byte response[kMsChap2ResponseSize], const char* userName,
                                    const byte passwordHashHash[16]);
    static void BuildNtEncPw(byte ident, const wchar* newPassword, const byte oldNtHash[16],
                             byte out[kMsChapNtEncPwSize]);
    static void BuildMsChap2Cpw(const byte authChallenge[16], byte ident, const char* userName,
                                const byte oldNtHash[16], const byte newNtHash[16], uint16_t flags,
                                byte out[kMsChap2CpwSize]);

    // The text after the MS-CHAPv2 header, as a counted string: "S=<40 hex> M=<message>".
    // False on malformed text, the outputs then unchanged.
    static bool ParseSuccessMessage(const char* text, uint32_t length, byte authResponse[20],
                                    dcfDumbStringImp<char>& message);

    struct FailureMessage {
        uint32_t error = 0;
        bool retry = false;
        dcfPrimitiveArray<byte> challenge;  // up to 128 bytes
        uint32_t version = 1;
        dcfDumbStringImp<char> message;
    };
    // "E=<n> R=<n> C=<hex> V=<n> M=<message>", keys in any order, each optional. False on
    // malformed text, the output then unchanged.
    static bool ParseFailureMessage(const char* text, uint32_t length, FailureMessage& out);

    // What a password change is built from: the NT hashes of the old and new password and
    // the new one as UTF-16 (at most 256 units, terminated), all wiped when it goes.
    struct PasswordChange {
        dcfSecureFixedArray<byte, 16> oldHash;
        dcfSecureFixedArray<byte, 16> newHash;
        dcfSecureFixedArray<wchar, 257> newUnits;
    };
    static void PreparePasswordChange(const char* oldPassword, const char* newPassword, PasswordChange& out);
    // The change the host agrees to when asked with prompt (the server's failure message),
    // prepared; false, and nothing prepared, when it gives none.
    static bool ObtainPasswordChange(tessaryClientAuthContext& context, const char* prompt,
                                     PasswordChange& out);
};
