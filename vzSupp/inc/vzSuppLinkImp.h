// What every toolkit link shares: the owned supplicant link, the host callback (through the
// observer side), and a private copy of the 802.1X parameters. The concrete links decide
// when each operation may run; the plain operations here run it unchecked.
#pragma once

#include <cstdint>
#include <cstring>

#include "tessarySuppLink.h"
#include "vzSuppLink.h"
#include "vzSuppLinkCallbacks.h"
#include "vzstk_records.h"

class vzSuppLinkImp : public vzSuppLink, public vzSuppLinkCallbacks {
  public:
    vzSuppLinkImp();

    // For tests and the concrete links.
    tessarySuppLink& GetSuppLink() { return m_Link; }

  protected:
    ~vzSuppLinkImp() override = default;

    // The configuration: min(Size, 28) bytes of the caller's record over the copy (Size stays
    // 28), the copy written into the PAE, and a toolkit-allocated copy for the host.
    void CopyInConfig(const VZSTK_LINK_CONFIG& config);
    void ApplyConfig();
    // Throws std::bad_alloc when the toolkit allocator has no memory left.
    VZSTK_LINK_CONFIG* CopyOutConfig() const;

    void DoStart() { m_Link.Start(); }
    void DoStop() { m_Link.Stop(); }
    void DoPortUp(tessarySuppNetworkInfo* info) {
        m_Link.SetNetworkInfo(info);
        m_Link.PortUp();
    }
    void DoPortDown() { m_Link.PortDown(); }
    void DoSetRoamHoldTime(uint32_t milliseconds) { m_Link.SetRoamHoldTime(milliseconds); }
    void DoSetIdentity(tessarySuppIdentity* identity) { m_Link.SetIdentity(identity); }
    void DoSetResumptionLifetime(uint32_t seconds) { m_Link.SetResumptionLifetime(seconds); }
    void DoSetPassphrase(const char* passphrase, const byte* ssid, uint32_t ssidLength) {
        m_Link.SetPassphrase(passphrase, ssid, ssidLength);
    }
    void DoReauthenticate() { m_Link.Reauthenticate(); }
    void DoReceiveEapol(const byte* frame, uint32_t length) { m_Link.ReceiveEapol(frame, length); }
    void DoAuthenticationStatus(uint32_t flags) { m_Link.ReceiveAuthenticationStatus(flags); }
    void DoPmkidCandidateList(const VZSTK_PMKID_CANDIDATE_LIST& list);
    void DoReceivePreauthEapol(const byte* source, const byte* frame, uint32_t length) {
        m_Link.ReceivePreauthEapol(source, frame, length);
    }
    void DoHvdpStart(const VZSTK_HVDP_START& start) { m_Link.StartHvdp(start.TimeStamp, start.Bssid); }
    void DoSetRsnParameter(int32_t first, int32_t second) { m_Link.SetRsnParameter(first, second); }
    void DoFlushCachedSecurityAssociations() { m_Link.FlushSecurityAssociations(); }
    uint32_t DoProcess() { return m_Link.Process(); }

    // Whether a driver's authentication request is for the access point of the pending
    // association; never with no request or no association pending.
    static bool IsForPendingAccessPoint(const VZSTK_AUTHENTICATION_REQUEST* request,
                                        const tessarySuppNetworkInfo* pending) {
        return request != nullptr && pending != nullptr &&
               std::memcmp(request->Bssid, pending->GetBssid(), sizeof(request->Bssid)) == 0;
    }

  private:
    VZSTK_LINK_CONFIG m_Config{};
    tessarySuppLink m_Link;
};
