// "Fill Profile": one local profile edited field by field, the security settings by mode.
// Secrets are asked without echo and never shown; nothing is sent to cellard.
#include <stdio.h>

#include "menu.h"
#include "prompts.h"
#include "wlan_dump.h"

namespace benchmenu {

namespace {

constexpr uint8_t kChannels5[] = {36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                                  116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161};

// A non-zero answer becomes an allowed channel without radar detection at that power.
uint8_t channel_entry(unsigned answer) {
    return answer == 0 ? 0
                       : uint8_t(WLAN_CHAN_ALLOWED | WLAN_CHAN_NO_RADAR | (answer & WLAN_CHAN_POWER_MASK));
}

void edit_channel_table(uint8_t* table, const uint8_t* channels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char prompt[20];
        snprintf(prompt, sizeof prompt, "Channel %d", channels[i]);
        table[channels[i] - 1] = channel_entry(prompt_hex(prompt, table[channels[i] - 1]));
    }
}

void edit_advanced(wlan_profile_t* p) {
    p->uMinimumPHYRate = uint32_t(prompt_int("TSPEC MinimumPHYRate", int(p->uMinimumPHYRate)));
    p->uSurplusBandwidthAllowance =
        prompt_float("TSPEC SurplusBandwidthAllowance", p->uSurplusBandwidthAllowance);
    p->antennaSelectA =
        prompt_int("AntennaSelectA: (0) Vertical, (1) Horizontal, (2) Diversity", p->antennaSelectA);
    p->antennaSelectG =
        prompt_int("AntennaSelectG: (0) Vertical, (1) Horizontal, (2) Diversity", p->antennaSelectG);
    p->ccaThresholdA =
        int8_t(prompt_int("CCA Threshold (1) -50, (2) -60, (3) -70, (4) -80", p->ccaThresholdA));
    p->ccaThresholdG =
        int8_t(prompt_int("CCA Threshold (1) -50, (2) -60, (3) -70, (4) -84", p->ccaThresholdG));
    if (p->band != WLAN_BAND_5) {
        uint8_t channels24[WLAN_NUM_CHANNELS_24];
        for (uint8_t c = 1; c <= WLAN_NUM_CHANNELS_24; ++c) channels24[c - 1] = c;
        edit_channel_table(p->reg_domain24, channels24, WLAN_NUM_CHANNELS_24);
    }
    if (p->band != WLAN_BAND_24) edit_channel_table(p->reg_domain5, kChannels5, sizeof(kChannels5));
}

void edit_wep(wlan_profile_t* p) {
    p->staticKeyStyle = prompt_int("WEP key style 0-HEX 1-ASCII", p->staticKeyStyle);
    p->wepKeyIndex = prompt_int("TxKey 0-3", p->wepKeyIndex);
    for (int k = 0; k < WLAN_NUM_WEP_KEYS; ++k) {
        wlan_wep_key_t& key = p->WEPKey[k];
        printf("WEPKey: %d\n", k);
        key.WEPKeyLength = uint32_t(prompt_int("KeyLength (40 or 128)", int(key.WEPKeyLength)));
        prompt_secret("KeyMaterial (HEX = 10 or 26 chars) or (ASCII = 5 or 13 chars)", key.WEPKeyMaterial,
                      sizeof(key.WEPKeyMaterial));
    }
}

void edit_credentials(wlan_profile_t* p) {
    prompt_string("UserName", p->UserName, p->UserName, sizeof(p->UserName));
    prompt_secret("Password", p->Password, sizeof(p->Password));
    if (p->security_mode == WLAN_SECURITY_AKM) {
        p->staticKeyStyle = prompt_int("WPA-PSK key style 0-HEX 1-ASCII", p->staticKeyStyle);
        prompt_secret("PassPhrase (ASCII = 8-63 chars or HEX = 64 chars)", p->passPhrase,
                      sizeof(p->passPhrase));
    }
    if (p->security_mode == WLAN_SECURITY_PEAP)
        p->checkPeapServerCert =
            uint8_t(prompt_int("Check PEAP Server Certificate?", p->checkPeapServerCert));
}

void edit_tls(wlan_profile_t* p) {
    printf("Certificate type used:\n");
    printf("0 = WLAN_USER_INSTALLED_CERTIFICATE\n");
    printf("1 = WLAN_MANUFACTURING_INSTALLED_CERTIFICATE\n");
    printf("2 = WLAN_DROV_INSTALLED_CERTIFICATE\n");
    printf("3 = WLAN_UNIT_TEST_INSTALLED_CERTIFICATE\n");
    p->certType = prompt_int("Certificate type used:", p->certType);
    prompt_string("UserName", p->UserName, p->UserName, sizeof(p->UserName));
    prompt_secret("Password", p->Password, sizeof(p->Password));
    prompt_string("EAP-TLS Certificate file name (include extension):", p->userCertFile, p->userCertFile,
                  sizeof(p->userCertFile));
    prompt_string("EAP-TLS Private Keys file name (include extension):", p->privateKeys, p->privateKeys,
                  sizeof(p->privateKeys));
}

void edit_security(wlan_profile_t* p) {
    printf("Wlan_security_mode:\n");
    printf("0 = Open-no-WEP\n");
    printf("1 = Open+WEP\n");
    printf("2 = Shared+WEP\n");
    printf("3 = Quib\n");
    printf("4 = EAP-FAST\n");
    printf("5 = Auto(AKM)\n");
    printf("6 = EAP-TLS\n");
    printf("7 = PEAP\n");
    p->security_mode = prompt_int("Wlan_security_mode:", p->security_mode);
    switch (p->security_mode) {
        case WLAN_SECURITY_OPEN:
            printf("Open-no-WEP selected\n");
            break;
        case WLAN_SECURITY_OPEN_WEP:
        case WLAN_SECURITY_SHARED_KEY:
            edit_wep(p);
            break;
        case WLAN_SECURITY_QUIB:
        case WLAN_SECURITY_EAP_FAST:
        case WLAN_SECURITY_AKM:
        case WLAN_SECURITY_PEAP:
            edit_credentials(p);
            break;
        case WLAN_SECURITY_EAP_TLS:
            edit_tls(p);
            break;
        default:
            printf("Invalid Wlan_security_mode\n");
            break;
    }
}

}  // namespace

void fill_profile() {
    printf("WLAN Settings\n");
    const int n = prompt_int("Profile Number", 0);
    if (n < 0 || n >= WLAN_NUM_PROFILES) return;
    wlan_profile_t* p = &g_profiles[n];
    p->enabled = uint8_t(prompt_int("ProfileEnabled", p->enabled));
    char ssid[WLAN_SSID_MAX + 1];
    snprintf(ssid, sizeof ssid, "%.*s", WLAN_SSID_MAX, p->ssid);
    prompt_string("SSID", ssid, p->ssid, sizeof(p->ssid));
    p->band = prompt_int("band 0) 2.4ghz only, 1) 5.0Ghz only, 2) Auto", p->band);
    if (prompt_int("Advance Channel/Power configuration?", 0) != 0) edit_advanced(p);
    p->scanMode = prompt_int("scan mode 0) Auto, 1) Single AP, 2) Continuous", p->scanMode);
    p->voicePsp = prompt_int("voice power save protocol [0-3]", p->voicePsp);
    p->exportCredentials = prompt_int("Export Credentials", p->exportCredentials);
    edit_security(p);
    dump_wlan_profile(stdout, p, 0);
    printf("NOTICE, you must run the \"Set Profile\" option for changes to effect cellard\n");
}

}  // namespace benchmenu
