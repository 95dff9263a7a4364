// The RADIUS attribute numbers (RFC 2865, RFC 2548) and the AVP flags the tunnelled
// methods speak; a base of their inner clients.
#pragma once

#include <cstdint>

#include "radDiameterFormatter.h"

// The RADIUS attribute numbers the inner clients speak.
class radRadiusDefs {
  public:
    static constexpr uint32_t kVendorMicrosoft = 311;
    // Standard attributes (vendor 0).
    static constexpr uint32_t kUserName = 1;
    static constexpr uint32_t kUserPassword = 2;
    static constexpr uint32_t kChapPassword = 3;
    static constexpr uint32_t kReplyMessage = 18;
    static constexpr uint32_t kChapChallenge = 60;
    static constexpr uint32_t kPrompt = 76;
    static constexpr uint32_t kEapMessage = 79;
    // Microsoft attributes (vendor 311, RFC 2548).
    static constexpr uint32_t kMsChapResponse = 1;
    static constexpr uint32_t kMsChapError = 2;
    static constexpr uint32_t kMsChapNtEncPw = 6;
    static constexpr uint32_t kMsChapDomain = 10;
    static constexpr uint32_t kMsChapChallenge = 11;
    static constexpr uint32_t kMsChap2Response = 25;
    static constexpr uint32_t kMsChap2Success = 26;
    static constexpr uint32_t kMsChap2Cpw = 27;

    static constexpr uint32_t M = radDiameterFormatter::kFlagMandatory;
    static constexpr uint32_t VM = radDiameterFormatter::kFlagVendor | radDiameterFormatter::kFlagMandatory;
};
