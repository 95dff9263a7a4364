#include "keysmith_associate.h"

#include <algorithm>
#include <cstring>

#include "CTI_WLAN_AdapterAPI.h"
#include "supp_trace.h"

const uint8_t kDisassociationSsid[32] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                         0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                         0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F};

namespace {

constexpr int32_t kRecordIbss = 1;
constexpr int32_t kKeyNone = 0, kKeyPreShared = 1;

uint32_t Authentication(const SuppNetworkRecord& r, bool ibss) {
    const bool psk = r.key_type == kKeyPreShared;
    switch (r.authentication_mode) {
        case 2:
            return 1;
        case 3:
            return psk ? (ibss ? 5 : 4) : 3;
        case 4:
            return psk ? (ibss ? 5 : 7) : 6;
        case -1:
            return 2;
        default:
            return 0;
    }
}

uint32_t Encryption(const SuppNetworkRecord& r) {
    struct Row {
        int32_t record;
        uint32_t driver;
        const char* trace;
    };
    static constexpr Row kRows[] = {{1, 0, "# VZSTK_ENCRYPTION_TYPE_WEP\n"},
                                    {2, 4, "# VZSTK_ENCRYPTION_TYPE_TKIP\n"},
                                    {3, 6, "# VZSTK_ENCRYPTION_TYPE_AES\n"}};
    if (r.key_type == kKeyNone) {
        SUPP_TRACE(NORMAL, SERVICE, "# VZSTK_KEY_TYPE_NONE\n");
        return 1;
    }
    for (const Row& row : kRows) {
        if (row.record == r.encryption) {
            SUPP_TRACE(NORMAL, SERVICE, "%s", row.trace);
            return row.driver;
        }
    }
    return 1;
}

}  // namespace

SuppDriverSettings DriverSettingsOf(const SuppNetworkRecord& r) {
    const bool ibss = r.bss_type == kRecordIbss;
    SuppDriverSettings s{ibss ? 0u : 1u, Authentication(r, ibss), Encryption(r)};
    if (ibss) {
        if (s.authentication == 1) s.authentication = 0;
        if (s.authentication == 3 || s.authentication == 4 || s.authentication == 6 || s.authentication == 7)
            s.authentication = 5;
    }
    if (s.authentication == 0) {
        if (s.encryption == 4 || s.encryption == 6) s.encryption = 0;
    } else if (s.authentication <= 2) {
        if (r.encryption != 0) s.encryption = 0;
    } else if (s.encryption == 0 || s.encryption == 1) {
        s.encryption = 6;
    }
    return s;
}

int Associate(CTI_WLAN_AdapterAPI* adapter, const SuppNetworkRecord& record,
              const SuppPassphraseSink& passphrase) {
    if (adapter == nullptr) return -1;
    const SuppDriverSettings s = DriverSettingsOf(record);
    char ssid[33] = {};
    const uint32_t length = std::min<uint32_t>(record.ssid.GetSize(), 32);
    if (length != 0) std::memcpy(ssid, record.ssid.GetData(), length);
    if ((s.authentication == 4 || s.authentication == 5 || s.authentication == 7) && passphrase)
        passphrase(record.pass_phrase.Get(), length != 0 ? record.ssid.GetData() : nullptr, length);
    SUPP_TRACE(NORMAL, SERVICE, "Associate ssid(%s)\n", ssid);
    adapter->SetBSSType(s.bss_type);
    adapter->SetAuthenticationMode(s.authentication);
    adapter->SetEncryptionTypeRaw(s.encryption);
    if (const WEP_KEY_SLOT* wep = record.WepSlots()) {
        for (size_t i = 0; i < kWepSlots; ++i)
            if (wep[i].present != 0) adapter->AddWEPKey(&wep[i].key);
    }
    return adapter->SetSSID(ssid);
}

int Disassociate(CTI_WLAN_AdapterAPI* adapter) {
    if (adapter == nullptr) return -1;
    SUPP_TRACE(NORMAL, SERVICE, "Disassociate\n");
    char ssid[33] = {};
    std::memcpy(ssid, kDisassociationSsid, sizeof(kDisassociationSsid));
    return adapter->SetSSID(ssid);
}
