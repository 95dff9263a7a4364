// EAP-FAST keys: the compound key chain over the TLS engine's T-PRF.
#include "radEapFastKeys.h"

#include <cstring>

namespace {

constexpr char kInnerMethodsLabel[] = "Inner Methods Compound Keys";
constexpr char kSessionKeyLabel[] = "Session Key Generating Function";

}  // namespace

void radEapFastCompoundKeys::SetSessionKeySeed(const byte seed[kSimckSize]) {
    Clear();
    std::memcpy(m_area, seed, kSimckSize);
}

bool radEapFastCompoundKeys::Update(vzlibSession* session, const byte* innerKey) {
    const byte zeros[kInnerKeySize] = {};
    byte imck[kAreaSize];
    const bool ok =
        vzlibSessionTPrf(session, m_area, kSimckSize, kInnerMethodsLabel,
                         innerKey != nullptr ? innerKey : zeros, kInnerKeySize, imck, kAreaSize) == vzlibOk;
    if (ok) std::memcpy(m_area, imck, kAreaSize);
    dcfSecureZero(imck, sizeof imck);
    return ok;
}

bool radEapFastCompoundKeys::GetMasterSessionKey(vzlibSession* session,
                                                 byte msk[kMasterSessionKeySize]) const {
    return vzlibSessionTPrf(session, m_area, kSimckSize, kSessionKeyLabel, nullptr, 0, msk,
                            kMasterSessionKeySize) == vzlibOk;
}
