// The association a link is to serve: addresses, SSID, the information elements exchanged
// at association and the security settings. The toolkit fills one from the host's network
// information and hands it to the link, which reads it at every port up.
#pragma once

#include <cstdint>
#include <cstring>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfRefCount.h"
#include "strings/dcfStringHolder.h"

enum : int32_t {
    VZ_802_11_ASSOCIATION_TYPE_ADHOC = 1,
    VZ_802_11_ASSOCIATION_TYPE_INFRASTRUCTURE = 2,
    VZ_802_11_AUTHENTICATION_TYPE_NONE = 0,
    VZ_802_11_AUTHENTICATION_TYPE_8021X = 1,
    VZ_802_11_KEY_TYPE_NONE = 0,
    VZ_802_11_KEY_TYPE_PRESHARED = 1,
    VZ_802_11_KEY_TYPE_DYNAMIC = 2,
    VZ_802_11_ENCRYPTION_TYPE_NONE = 0,
    VZ_802_11_ENCRYPTION_TYPE_WEP = 1,
    VZ_802_11_ENCRYPTION_TYPE_TKIP = 2,
    VZ_802_11_ENCRYPTION_TYPE_AES = 3,
    VZ_802_11_AUTHENTICATION_MODE_AUTO = -1,
    VZ_802_11_AUTHENTICATION_MODE_OPEN = 1,
    VZ_802_11_AUTHENTICATION_MODE_SHARED = 2,
    VZ_802_11_AUTHENTICATION_MODE_WPA = 3,
    VZ_802_11_AUTHENTICATION_MODE_RSN = 4,
};

// The record itself. Created empty: texts and arrays empty, addresses zero, numbers 0. The
// builder (the toolkit) writes the fields; the link reads them through the accessors.
class tessaryNetworkInfo {
  public:
    const char* GetPassphrase() const { return m_Passphrase.c_str(); }
    const dcfPrimitiveArray<byte>& GetSsid() const { return m_Ssid; }
    const byte* GetOwnAddress() const { return m_aOwnAddress; }
    const byte* GetBssid() const { return m_aBssid; }
    const dcfPrimitiveArray<byte>& GetAssociationRequestElements() const {
        return m_AssociationRequestElements;
    }
    const dcfPrimitiveArray<byte>& GetApElements() const { return m_ApElements; }
    const dcfPrimitiveArray<byte>& GetAssociationResponseElements() const {
        return m_AssociationResponseElements;
    }
    int32_t GetAssociationType() const { return m_nAssociationType; }
    int32_t GetAuthenticationType() const { return m_nAuthenticationType; }
    int32_t GetKeyType() const { return m_nKeyType; }
    int32_t GetEncryptionType() const { return m_nEncryptionType; }
    int32_t GetAuthenticationMode() const { return m_nAuthenticationMode; }
    bool IsWpaOrRsn() const {
        return m_nAuthenticationMode == VZ_802_11_AUTHENTICATION_MODE_WPA ||
               m_nAuthenticationMode == VZ_802_11_AUTHENTICATION_MODE_RSN;
    }

    dcfSecureStringHolder m_Passphrase;  // wiped when replaced or freed
    dcfPrimitiveArray<byte> m_Ssid;      // at most 32 bytes
    byte m_aOwnAddress[6] = {};          // the station (supplicant address)
    byte m_aBssid[6] = {};               // the access point (authenticator address)
    dcfPrimitiveArray<byte> m_AssociationRequestElements;
    dcfPrimitiveArray<byte> m_ApElements;  // from the beacon or probe response
    dcfPrimitiveArray<byte> m_AssociationResponseElements;
    int32_t m_nAssociationType = 0;
    int32_t m_nAuthenticationType = 0;
    int32_t m_nKeyType = 0;
    int32_t m_nEncryptionType = 0;
    int32_t m_nAuthenticationMode = 0;
};

// The counted form the link holds through a dcfComPtr.
class tessarySuppNetworkInfo : public tessaryNetworkInfo, public dcfRefCount {
  public:
    tessarySuppNetworkInfo() = default;

  protected:
    ~tessarySuppNetworkInfo() override = default;
};
