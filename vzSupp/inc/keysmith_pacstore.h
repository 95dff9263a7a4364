// The EAP-FAST PAC store: at most 30 PACs, most recently used first, mirrored whole to the
// PAC file after every change. File layout, little-endian: records of {uint16 type 1,
// uint16 length of the field TLVs that follow} and field TLVs {uint16 type, uint16 length,
// value}: 1 identity (no NUL, absent without one), 2 A-ID, 3 PAC, 4 expiration, 5 last
// result, 6 incomplete attempts (4 bytes each). The file is written to a temporary file of
// mode 0600, synced and renamed over the old one, so a failed write leaves it whole.
//
// Only the supplicant thread uses the store; it has no lock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "keysmith_buffer.h"
#include "strings/dcfStringHolder.h"

inline constexpr const char kPacFilePath[] = "/voice/eap-fast-pacs";
inline constexpr size_t kPacQueueLimit = 30;
inline constexpr size_t kPacImageLimit = 15000;
inline constexpr size_t kPacIdentityMax = 99;  // characters kept of a stored identity

struct PACDATA {
    dcfStringHolder pszIdentity;  // null matches any identity on lookup
    SuppBuffer pA_ID;
    SuppBuffer pPAC;
    int32_t tExpiration = 0;
    int32_t nAuthResult = 0;
    int32_t nIncompleteAttempts = 0;
};

class PacStore {
  public:
    // An empty path: the built-in PAC file under WLAN_ROOT, looked up at each use.
    explicit PacStore(std::string path = {}) : path_(std::move(path)) {}

    // The lookup; a hit becomes the head. The file is rewritten when the queue changed.
    PACDATA* FindCachedPac(const char* identity, const SuppBuffer& a_id);
    // Stores a new PAC for (identity, A-ID), replacing an existing one, and rewrites the file.
    void CachePac(const char* identity, const SuppBuffer& a_id, const SuppBuffer& pac, int32_t expiration);
    // Removes the PAC and rewrites the file when the queue changed.
    void FreePacData(const PACDATA* pac);

    // The lookup alone (reading the file first when the queue is empty); null for no match.
    PACDATA* FindInQueue(const char* identity, const SuppBuffer& a_id);
    // 0, or -1 when the element could not be had (the PAC is then dropped).
    int Insert(std::unique_ptr<PACDATA> pac, bool at_head);
    // Removes the first element with exactly this identity (null only null) and A-ID.
    void Delete(const char* identity, const SuppBuffer& a_id);
    // Appends the file's PACs to the queue; -1 for a missing, empty or unreadable file.
    int ReadFile();
    // Writes the queue (as much as fits 15000 bytes); 0, or -1 leaving the queue changed.
    int WriteFile();
    // The file image of the queue, as WriteFile writes it.
    std::string Image() const;

    size_t Count() const { return queue_.size(); }
    bool Changed() const { return changed_; }
    const std::list<std::unique_ptr<PACDATA>>& Queue() const { return queue_; }
    std::string Path() const;

  private:
    std::string path_;
    std::list<std::unique_ptr<PACDATA>> queue_;
    bool changed_ = false;
};

// The process's store, on the built-in file.
PacStore& ServicePacStore();
PACDATA* FindCachedPac(const char* identity, const SuppBuffer& a_id);
void CachePac(const char* identity, const SuppBuffer& a_id, const SuppBuffer& pac, int32_t expiration);
void FreePacData(const PACDATA* pac);
