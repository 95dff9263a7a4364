// What the tests of the profile file and of the "Show" dump share: a context record, a
// fixed station MAC address, in-memory files, golden texts and one sample profile of each
// security mode.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cellard_ctx.h"
#include "read_profile.h"
#include "cellard_dal.h"
#include "cellard_services.h"
#include "golden.h"
#include "wlan_records.h"
#include "wlan_strings.h"

namespace profile_test {

inline const uint8_t kTestMac[WLAN_MAC_LEN] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

inline int test_mac(cellard_ctx_t*, uint8_t mac[WLAN_MAC_LEN]) {
    memcpy(mac, kTestMac, WLAN_MAC_LEN);
    return 0;
}

// A station whose MAC address cannot be read (no driver).
inline int no_mac(cellard_ctx_t*, uint8_t*) { return -1; }

// Where the contexts of these tests get the station's MAC address: their services ask
// the source a test put in place for a scope (MacSource); none, the driver's query as in
// the daemon.
using station_mac_source_t = int (*)(cellard_ctx_t* ctx, uint8_t* mac);
inline station_mac_source_t g_mac_source = nullptr;

inline int scoped_mac(cellard_ctx_t* ctx, uint8_t* mac) {
    return g_mac_source != nullptr ? g_mac_source(ctx, mac) : CellardDAL_GetMacAddress(ctx, mac);
}

// The same for the driver's statistics.
using statistics_source_t = int (*)(cellard_ctx_t* ctx, wlan_statistics_t* stats);
inline statistics_source_t g_statistics_source = nullptr;

inline int scoped_statistics(cellard_ctx_t* ctx, wlan_statistics_t* stats) {
    return g_statistics_source != nullptr ? g_statistics_source(ctx, stats)
                                          : CellardDAL_GetStatistics(ctx, stats);
}

// Points the tests' station MAC source at one of their own for the life of the guard.
struct MacSource {
    station_mac_source_t saved = g_mac_source;
    explicit MacSource(station_mac_source_t source = &test_mac) { g_mac_source = source; }
    ~MacSource() { g_mac_source = saved; }
};

// A context record as start-up fills it (factory profiles), on the heap.
struct Ctx {
    std::unique_ptr<cellard_ctx_t> p = std::make_unique<cellard_ctx_t>();
    // The record's own services: the MAC address from the scoped source above.
    cellard_services_t services = *cellard_default_services();
    Ctx() {
        init_cellard_ctx(p.get());
        services.station_mac = &scoped_mac;
        services.statistics = &scoped_statistics;
        p->services = &services;
    }
    ~Ctx() {
        pthread_mutex_unlock(&p->ctx_mutex);
        pthread_mutex_destroy(&p->ctx_mutex);
    }
    cellard_ctx_t* operator->() { return p.get(); }
    cellard_ctx_t* get() { return p.get(); }
};

// An in-memory output file; text() closes it and returns what was written.
class MemFile {
  public:
    MemFile() : file_(open_memstream(&buf_, &len_)) {}
    ~MemFile() {
        if (file_ != nullptr) fclose(file_);
        free(buf_);
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    FILE* get() const { return file_; }
    std::string text() {
        if (file_ != nullptr) fclose(file_);
        file_ = nullptr;
        return std::string(buf_, len_);
    }

  private:
    char* buf_ = nullptr;
    size_t len_ = 0;
    FILE* file_;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using vexa_test::expect_golden;
using vexa_test::golden_path;

// "" when the two profiles are equal byte for byte, else where they first differ.
inline std::string profile_difference(const wlan_profile_t& want, const wlan_profile_t& got) {
    const auto* a = reinterpret_cast<const uint8_t*>(&want);
    const auto* b = reinterpret_cast<const uint8_t*>(&got);
    for (size_t i = 0; i < sizeof(wlan_profile_t); ++i)
        if (a[i] != b[i]) {
            std::ostringstream s;
            s << "first difference at offset " << i << ": want " << int(a[i]) << ", got " << int(b[i]);
            return s.str();
        }
    return "";
}

template <size_t N>
void set_text(char (&field)[N], const char* text) {
    memset(field, 0, N);
    memcpy(field, text, strnlen(text, N - 1));
}

// A profile of the given security mode with every field that mode stores set away from the
// factory values: blanks, markup characters and bytes above 127 in the texts, negative and
// large numbers, a changed channel table. Fields the mode does not store keep their factory
// values.
inline wlan_profile_t sample_profile(int mode, int number) {
    wlan_profile_t p;
    wlanAPI_default_profile(&p, number);
    p.enabled = 1;
    const std::string ssid = std::string(ES_WlanSecurityModeString(mode)) + " net&co";
    set_text(p.ssid, ssid.c_str());
    p.band = WLAN_BAND_AUTO_RSSI;
    p.antennaSelectA = WLAN_ANTENNA_HORIZONTAL;
    p.antennaSelectG = WLAN_ANTENNA_DIVERSITY;
    p.scanMode = WLAN_SCAN_CONTINUOUS;
    p.voicePsp = WLAN_VOICE_PSP_RESERVED1;  // its text holds a blank
    p.tsrs = 1;
    p.uMinimumPHYRate = 3000000000u;  // above the largest int: written negative
    p.uSurplusBandwidthAllowance = 1.5f;
    p.ccaThresholdA = -72;
    p.ccaThresholdG = -65;
    p.exportCredentials = 1;
    p.security_mode = mode;
    p.reg_domain24[13] = 0;                                                  // channel 14 off
    p.reg_domain24[0] = WLAN_CHAN_ALLOWED | WLAN_CHAN_NO_RADAR | 20;         // channel 1 at 20 dBm
    p.reg_domain5[165 - 1] = WLAN_CHAN_ALLOWED | WLAN_CHAN_NO_RADAR | 0x1F;  // channel 165 added
    p.reg_domain5[36 - 1] = 0;                                               // channel 36 off
    switch (mode) {
        case WLAN_SECURITY_OPEN_WEP:
            p.staticKeyStyle = WLAN_KEY_STYLE_HEX;
            p.wepKeyIndex = 1;
            set_text(p.WEPKey[0].WEPKeyMaterial, "0a1B2c3D4e");
            p.WEPKey[1].WEPKeyLength = 128;
            set_text(p.WEPKey[1].WEPKeyMaterial, "00112233445566778899aabbcc");
            p.WEPKey[2].WEPKeyLength = 0;  // unused slots
            p.WEPKey[3].WEPKeyLength = 0;
            break;
        case WLAN_SECURITY_SHARED_KEY:
            p.staticKeyStyle = WLAN_KEY_STYLE_ASCII;
            p.wepKeyIndex = 3;
            set_text(p.WEPKey[0].WEPKeyMaterial, "abcde");
            p.WEPKey[1].WEPKeyLength = 128;
            set_text(p.WEPKey[1].WEPKeyMaterial, "0123456789abc");
            set_text(p.WEPKey[2].WEPKeyMaterial, "x&y<z");
            set_text(p.WEPKey[3].WEPKeyMaterial, "\xff\x01 \x7f\x80");
            break;
        case WLAN_SECURITY_QUIB:
            set_text(p.UserName, "quib user");
            set_text(p.Password, "p@ss w<rd>&\"'");
            break;
        case WLAN_SECURITY_EAP_FAST:
            set_text(p.UserName, "fast\xe9");
            set_text(p.Password, "123456789012345678901234567890123456789012345678901234567890123");  // 63
            break;
        case WLAN_SECURITY_AKM:
            p.staticKeyStyle = WLAN_KEY_STYLE_ASCII;
            set_text(p.passPhrase, "correct horse battery staple");
            break;
        case WLAN_SECURITY_EAP_TLS:
            set_text(p.UserName, "tls");
            set_text(p.userCertFile, "/voice/certs/user cert.pem");
            set_text(p.privateKeys, "/voice/certs/key&1<2>.p12");
            p.certType = WLAN_CERT_UNITTEST;
            break;
        case WLAN_SECURITY_PEAP:
            set_text(p.UserName, "DOMAIN\\peap");
            set_text(p.Password, "pe\tap");
            p.checkPeapServerCert = 1;
            break;
        default:
            break;
    }
    return p;
}

// Golden-file stems of the security modes, in WlanSecurityModeString order.
inline const char* const kModeStems[WLAN_NUM_SECURITY_MODES] = {"open",     "open_wep", "shared_key", "quib",
                                                                "eap_fast", "akm",      "eap_tls",    "peap"};

}  // namespace profile_test
