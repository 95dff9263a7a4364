// EAP-FAST keys: the T-PRF over HMAC-SHA1 and the compound key chain.
#include "radEapFastKeys.h"

#include <cstring>

#include "crypto/dcfHMAC.h"

namespace {

constexpr uint32_t kBlockSize = 20;   // SHA-1
constexpr uint32_t kMaxBlocks = 255;  // the counter is one byte
constexpr char kInnerMethodsLabel[] = "Inner Methods Compound Keys";
constexpr char kSessionKeyLabel[] = "Session Key Generating Function";

}  // namespace

bool radEapFastTPrf(const byte* key, uint32_t keyLength, const char* label, const byte* seed,
                    uint32_t seedLength, byte* out, uint32_t outLength) {
    if (outLength == 0) return true;
    if (out == nullptr || (key == nullptr && keyLength != 0) || (seed == nullptr && seedLength != 0))
        return false;
    if ((outLength + kBlockSize - 1) / kBlockSize > kMaxBlocks) return false;

    dcfHmacSha1Context hmac;
    hmac.SetKey(key, keyLength);
    const byte lengthBytes[2] = {byte(outLength >> 8), byte(outLength)};
    byte block[kBlockSize] = {};
    uint32_t written = 0;
    for (byte counter = 1; written < outLength; ++counter) {
        hmac.Init();
        if (counter > 1) hmac.Update(block, kBlockSize);
        if (label != nullptr) hmac.Update(label, std::strlen(label) + 1);  // with its zero byte
        if (seedLength != 0) hmac.Update(seed, seedLength);
        hmac.Update(lengthBytes, 2);
        hmac.Update(&counter, 1);
        hmac.Final(block);
        const uint32_t n = outLength - written < kBlockSize ? outLength - written : kBlockSize;
        std::memcpy(out + written, block, n);
        written += n;
    }
    dcfSecureZero(block, sizeof block);
    return true;
}

void radEapFastCompoundKeys::SetSessionKeySeed(const byte seed[kSimckSize]) {
    Clear();
    std::memcpy(m_area, seed, kSimckSize);
}

void radEapFastCompoundKeys::Update(const byte* innerKey) {
    byte zeros[kInnerKeySize] = {};
    byte imck[kAreaSize];
    radEapFastTPrf(m_area, kSimckSize, kInnerMethodsLabel, innerKey != nullptr ? innerKey : zeros,
                   kInnerKeySize, imck, kAreaSize);
    std::memcpy(m_area, imck, kAreaSize);
    dcfSecureZero(imck, sizeof imck);
}

void radEapFastCompoundKeys::GetMasterSessionKey(byte msk[kMasterSessionKeySize]) const {
    radEapFastTPrf(m_area, kSimckSize, kSessionKeyLabel, nullptr, 0, msk, kMasterSessionKeySize);
}
