#include "vzSuppLinkImp.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "vzstk_convert.h"
#include "vzstk_memory.h"

vzSuppLinkImp::vzSuppLinkImp() : vzSuppLinkCallbacks(static_cast<dcfRefCount*>(this)), m_Link(this) {
    const tessarySupplicantPAEStateMachine& pae = m_Link.GetAuth().GetPAEStateMachine();
    m_Config.Size = sizeof(VZSTK_LINK_CONFIG);
    m_Config.AuthPeriod = pae.GetAuthPeriod();
    m_Config.HeldPeriod = pae.GetHeldPeriod();
    m_Config.StartPeriod = pae.GetStartPeriod();
    m_Config.InitialStartDelay = pae.GetInitialStartDelay();
    m_Config.MaxStart = pae.GetMaxStart();
    m_Config.AuthorizeAfterMaxStart = pae.GetAuthorizeAfterMaxStart() ? 1 : 0;
}

void vzSuppLinkImp::CopyInConfig(const VZSTK_LINK_CONFIG& config) {
    std::memcpy(&m_Config, &config, std::min<size_t>(config.Size, sizeof(VZSTK_LINK_CONFIG)));
    m_Config.Size = sizeof(VZSTK_LINK_CONFIG);
}

void vzSuppLinkImp::ApplyConfig() {
    tessarySupplicantPAEStateMachine& pae = m_Link.GetAuth().GetPAEStateMachine();
    pae.SetAuthPeriod(m_Config.AuthPeriod);
    pae.SetHeldPeriod(m_Config.HeldPeriod);
    pae.SetStartPeriod(m_Config.StartPeriod);
    pae.SetInitialStartDelay(m_Config.InitialStartDelay);
    pae.SetMaxStart(m_Config.MaxStart);
    pae.SetAuthorizeAfterMaxStart(m_Config.AuthorizeAfterMaxStart != 0);
}

VZSTK_LINK_CONFIG* vzSuppLinkImp::CopyOutConfig() const {
    void* block = nullptr;
    if (VZSTK_Alloc(sizeof(VZSTK_LINK_CONFIG), &block) != VZSTK_STATUS_SUCCESS || block == nullptr)
        throw std::bad_alloc();
    std::memcpy(block, &m_Config, sizeof(VZSTK_LINK_CONFIG));
    return static_cast<VZSTK_LINK_CONFIG*>(block);
}

void vzSuppLinkImp::DoPmkidCandidateList(const VZSTK_PMKID_CANDIDATE_LIST& list) {
    vzstkPmkidCandidate converted[kVzstkMaxPmkidCandidates];
    const uint32_t count = vzstkConvertPmkidCandidates(list, converted);
    tessarySupplicantKeyRSN::PmkidCandidate records[kVzstkMaxPmkidCandidates] = {};
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(records[i].bssid, converted[i].bssid, sizeof(records[i].bssid));
        records[i].flags = converted[i].flags;
    }
    m_Link.SetPmkidCandidates(count, records);
}
