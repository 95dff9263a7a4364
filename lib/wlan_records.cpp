// The factory profile: what cellard starts its four current and four pending profiles
// with, and what a client gets from wlanAPI_default_profile.
#include "wlan_records.h"

#include <cstring>

namespace {

// The 5 GHz channels the factory table opens: UNII-1/2 (36-64), the 100-140 band and
// UNII-3 up to 161; 165 and everything between 64 and 100 stay closed.
constexpr int kFactoryChannels5[] = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                                     116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161};

}  // namespace

extern "C" int wlanAPI_default_profile(wlan_profile_t* profile, int number) {
    if (profile == nullptr) return 10;  // "Profile number or contents are invalid"
    std::memset(profile, 0, sizeof *profile);
    profile->number = number;
    profile->band = WLAN_BAND_AUTO_PREFER_5;
    profile->antennaSelectA = WLAN_ANTENNA_DIVERSITY;
    profile->antennaSelectG = WLAN_ANTENNA_VERTICAL;
    profile->scanMode = WLAN_SCAN_AUTO;
    profile->voicePsp = WLAN_VOICE_PSP_UAPSD_PSPOLL;
    profile->uMinimumPHYRate = WLAN_FACTORY_MIN_PHY_RATE;
    profile->uSurplusBandwidthAllowance = WLAN_FACTORY_SURPLUS_BW;
    profile->exportCredentials = 0;
    profile->security_mode = WLAN_SECURITY_OPEN;
    for (uint32_t k = 0; k < WLAN_NUM_WEP_KEYS; ++k) {
        profile->WEPKey[k].WEPKeyIndex = k;
        profile->WEPKey[k].WEPKeyLength = WLAN_FACTORY_WEP_KEY_BITS;
    }
    std::memset(profile->reg_domain24, WLAN_FACTORY_CHANNEL, sizeof profile->reg_domain24);
    for (int ch : kFactoryChannels5) profile->reg_domain5[ch - 1] = WLAN_FACTORY_CHANNEL;
    if (number == 0) {
        std::strncpy(profile->ssid, WLAN_FACTORY_SSID, WLAN_SSID_MAX);
        profile->enabled = 1;
    }
    return 0;
}

extern "C" uint32_t TranslateWEPKeyLength(uint32_t length) {
    switch (length) {
        case 5:
        case 40:
            return 5;
        case 13:
        case 128:
            return 13;
        default:
            return 0;
    }
}
