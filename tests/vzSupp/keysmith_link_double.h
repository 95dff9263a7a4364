// A toolkit link that records what it is told, for the supplicant thread's tests: its
// handle goes where the thread's link goes. Its port down can be made to fail (the entry
// then answers a status with bit 31 set). Calls may come from the supplicant thread while
// the test reads them.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "vzSuppLink.h"

// Turns the link calls into strings in one list that a test can inspect afterwards. Most overrides
// pass their name, sometimes with a number from the arguments, to a shared helper that appends it
// under the mutex; the port-down and network-info overrides lock for themselves because they also
// touch other state. Several setters and the run, process and stop calls answer 0 and leave no
// trace, so a test cannot count them. Readers get copies taken under the same mutex.
class LinkDouble final : public vzSuppLink {
  public:
    struct Info {
        std::vector<uint8_t> bssid, own;
        std::string ssid;
        size_t ap_elements = 0;
    };

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }
    // Empties the call list only; the last network info and any port-down failures still due stay
    // as they are.
    void Clear() {
        std::lock_guard<std::mutex> g(lock_);
        calls_.clear();
    }
    Info LastInfo() {
        std::lock_guard<std::mutex> g(lock_);
        return info_;
    }
    // Sets how many of the next PortDown calls fail, replacing what was left; 0 ends the failures.
    void FailPortDown(int count) {
        std::lock_guard<std::mutex> g(lock_);
        port_down_failures_ = count;
    }
    // The number of calls of this name.
    size_t Count(const std::string& name) {
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        // The whole string must match, so "ReceiveEapol" does not count an entry "ReceiveEapol
        // 99".
        for (const std::string& c : calls_) n += c == name;
        return n;
    }

    int32_t SetCallback(VZSTK_CALLBACK_FUNCTION, void*) override { return 0; }
    int32_t Start() override { return Note("Start"); }
    int32_t SetConfig(const VZSTK_LINK_CONFIG*) override { return 0; }
    int32_t GetConfig(VZSTK_LINK_CONFIG** out) override {
        *out = nullptr;
        return 0;
    }
    int32_t SetRoamHoldTime(uint32_t) override { return 0; }
    int32_t PortDown() override {
        std::lock_guard<std::mutex> g(lock_);
        // Recorded before the throw, so failed attempts count too: after FailPortDown(2), three
        // calls leave three entries and only the third returns 0.
        calls_.push_back("PortDown");
        if (port_down_failures_ > 0) {
            --port_down_failures_;
            throw std::bad_alloc();
        }
        return 0;
    }
    int32_t SetNetworkInfo(tessarySuppNetworkInfo* info) override {
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back("SetNetworkInfo");
        info_.bssid.assign(info->GetBssid(), info->GetBssid() + 6);
        info_.own.assign(info->GetOwnAddress(), info->GetOwnAddress() + 6);
        // The explicit length keeps zero bytes inside the SSID.
        info_.ssid.assign(reinterpret_cast<const char*>(info->GetSsid().GetData()),
                          info->GetSsid().GetSize());
        info_.ap_elements = info->GetApElements().GetSize();
        return 0;
    }
    int32_t SetIdentity(tessarySuppIdentity*) override { return Note("SetIdentity"); }
    int32_t SetResumptionLifetime(uint32_t seconds) override {
        return Note("SetResumptionLifetime " + std::to_string(seconds));
    }
    int32_t SetPassphrase(const char*, const byte*, uint32_t) override { return Note("SetPassphrase"); }
    int32_t PortUp() override { return Note("PortUp"); }
    int32_t Reauthenticate() override { return Note("Reauthenticate"); }
    int32_t ReceiveEapol(const byte*, uint32_t length) override {
        return Note("ReceiveEapol " + std::to_string(length));
    }
    // These read their records whole, as the link does.
    int32_t AuthenticationRequest(const VZSTK_AUTHENTICATION_REQUEST* request) override {
        VZSTK_AUTHENTICATION_REQUEST copy;
        std::memcpy(&copy, request, sizeof(copy));
        return Note("AuthenticationRequest " + std::to_string(copy.Flags));
    }
    int32_t PmkidCandidateList(const VZSTK_PMKID_CANDIDATE_LIST* list) override {
        uint32_t count;
        std::memcpy(&count, &list->NumCandidates, sizeof(count));
        // Sized from the list's own count, so the copy below touches every entry the caller claims
        // to pass; a count of 3 reads three whole candidates.
        std::vector<uint8_t> entries(size_t(count) * sizeof(VZSTK_PMKID_CANDIDATE));
        // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
        if (!entries.empty()) std::memcpy(entries.data(), list->Candidates, entries.size());
        return Note("PmkidCandidateList " + std::to_string(count));
    }
    int32_t ReceivePreauthEapol(const byte*, const byte*, uint32_t length) override {
        return Note("ReceivePreauthEapol " + std::to_string(length));
    }
    int32_t HvdpStart(const VZSTK_HVDP_START* start) override {
        VZSTK_HVDP_START copy;
        std::memcpy(&copy, start, sizeof(copy));
        return Note("HvdpStart");
    }
    int32_t SetRsnParameter(int32_t, int32_t) override { return 0; }
    int32_t FlushCachedSecurityAssociations() override { return Note("Flush"); }
    int32_t Stop() override { return 0; }
    int32_t Process(uint32_t* milliseconds) override {
        *milliseconds = 60000;
        return 0;
    }
    int32_t Run() override { return 0; }

  private:
    // Must not be called with lock_ held, since std::mutex is not recursive. The constant 0 lets
    // overrides return its result directly.
    int32_t Note(std::string call) {
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back(std::move(call));
        return 0;
    }

    // Guards the three fields below.
    std::mutex lock_;
    std::vector<std::string> calls_;
    int port_down_failures_ = 0;
    Info info_;
};
