// Programming the driver for the network record in force, in the driver's scales, and
// making it leave the current network.
#pragma once

#include <cstdint>
#include <functional>

#include "keysmith_handover.h"

class CTI_WLAN_AdapterAPI;

// The record's settings on the driver's scales: BSS type 0 IBSS, 1 infrastructure;
// authentication 0 open, 1 shared, 2 automatic, 3 WPA, 4 WPA-PSK, 5 WPA without AP,
// 6 WPA2, 7 WPA2-PSK; encryption 0 WEP, 1 none, 4 TKIP, 6 AES.
struct SuppDriverSettings {
    uint32_t bss_type;
    uint32_t authentication;
    uint32_t encryption;
};
SuppDriverSettings DriverSettingsOf(const SuppNetworkRecord& record);

// Hands the pass phrase and the SSID to the link, which derives the pre-shared key.
using SuppPassphraseSink = std::function<void(const char* pass_phrase, const uint8_t* ssid, uint32_t length)>;

// Programs BSS type, authentication, encryption and the WEP slots, then joins the SSID;
// the result of setting the SSID (-1 failure). With a pre-shared key the pass phrase goes
// to the link first.
int Associate(CTI_WLAN_AdapterAPI* adapter, const SuppNetworkRecord& record,
              const SuppPassphraseSink& passphrase);
// Joins an SSID no network advertises, so that the driver leaves the current one.
int Disassociate(CTI_WLAN_AdapterAPI* adapter);

// 32 fixed bytes, none zero (the adapter measures the SSID as text), none printable.
extern const uint8_t kDisassociationSsid[32];
