// The toolkit link as the function interface reaches it: one counted object per wireless
// interface, with the 22 operations the link entries call. Each returns 0 when done and -1
// when refused (before Start, or after it for the operations only a new link accepts).
#pragma once

#include <cstdint>

#include "dcf/dcfRefCount.h"
#include "tessarySuppIdentity.h"
#include "tessarySuppNetworkInfo.h"
#include "vzstk_records.h"

class vzSuppLink : public dcfRefCount {
  public:
    virtual int32_t SetCallback(VZSTK_CALLBACK_FUNCTION callback, void* userData) = 0;
    virtual int32_t Start() = 0;
    virtual int32_t SetConfig(const VZSTK_LINK_CONFIG* config) = 0;
    // *out: a toolkit-allocated copy (VZSTK_Free), or NULL.
    virtual int32_t GetConfig(VZSTK_LINK_CONFIG** out) = 0;
    virtual int32_t SetRoamHoldTime(uint32_t milliseconds) = 0;
    virtual int32_t PortDown() = 0;
    virtual int32_t SetNetworkInfo(tessarySuppNetworkInfo* info) = 0;
    virtual int32_t SetIdentity(tessarySuppIdentity* identity) = 0;
    virtual int32_t SetResumptionLifetime(uint32_t seconds) = 0;
    virtual int32_t SetPassphrase(const char* passphrase, const byte* ssid, uint32_t ssidLength) = 0;
    virtual int32_t PortUp() = 0;
    virtual int32_t Reauthenticate() = 0;
    virtual int32_t ReceiveEapol(const byte* frame, uint32_t length) = 0;
    virtual int32_t AuthenticationRequest(const VZSTK_AUTHENTICATION_REQUEST* request) = 0;
    virtual int32_t PmkidCandidateList(const VZSTK_PMKID_CANDIDATE_LIST* list) = 0;
    virtual int32_t ReceivePreauthEapol(const byte* source, const byte* frame, uint32_t length) = 0;
    virtual int32_t HvdpStart(const VZSTK_HVDP_START* start) = 0;
    virtual int32_t SetRsnParameter(int32_t first, int32_t second) = 0;
    virtual int32_t FlushCachedSecurityAssociations() = 0;
    virtual int32_t Stop() = 0;
    // *milliseconds: when the link wants to run again (at most 60000).
    virtual int32_t Process(uint32_t* milliseconds) = 0;
    virtual int32_t Run() = 0;

  protected:
    ~vzSuppLink() override = default;
};
