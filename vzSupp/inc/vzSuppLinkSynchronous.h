// The toolkit link that runs every operation at once on the caller's thread (callbacks are
// issued inside the operation that causes them). Before Start it takes only the callback
// and the pass phrase; after it everything but the callback, Start and Run.
#pragma once

#include <cstdint>

#include "dcf/dcfcom.h"
#include "vzSuppLinkImp.h"

class vzSuppLinkSynchronous : public vzSuppLinkImp {
  public:
    vzSuppLinkSynchronous() = default;

    int32_t SetCallback(VZSTK_CALLBACK_FUNCTION callback, void* userData) override;
    int32_t Start() override;
    int32_t SetConfig(const VZSTK_LINK_CONFIG* config) override;
    int32_t GetConfig(VZSTK_LINK_CONFIG** out) override;
    int32_t SetRoamHoldTime(uint32_t milliseconds) override;
    int32_t PortDown() override;
    int32_t SetNetworkInfo(tessarySuppNetworkInfo* info) override;
    int32_t SetIdentity(tessarySuppIdentity* identity) override;
    int32_t SetResumptionLifetime(uint32_t seconds) override;
    int32_t SetPassphrase(const char* passphrase, const byte* ssid, uint32_t ssidLength) override;
    int32_t PortUp() override;
    int32_t Reauthenticate() override;
    int32_t ReceiveEapol(const byte* frame, uint32_t length) override;
    int32_t AuthenticationRequest(const VZSTK_AUTHENTICATION_REQUEST* request) override;
    int32_t PmkidCandidateList(const VZSTK_PMKID_CANDIDATE_LIST* list) override;
    int32_t ReceivePreauthEapol(const byte* source, const byte* frame, uint32_t length) override;
    int32_t HvdpStart(const VZSTK_HVDP_START* start) override;
    int32_t SetRsnParameter(int32_t first, int32_t second) override;
    int32_t FlushCachedSecurityAssociations() override;
    int32_t Stop() override;
    int32_t Process(uint32_t* milliseconds) override;
    int32_t Run() override { return -1; }

  protected:
    ~vzSuppLinkSynchronous() override = default;

  private:
    dcfComPtr<tessarySuppNetworkInfo> m_Pending;  // handed to the link at the next PortUp
    bool m_bStarted = false;
};
