// The host's records turned into the link's own types: the network information of one
// association, the PMKID candidate list, and the UTF-8 copy every text from or to the host
// goes through.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "tessarySuppNetworkInfo.h"
#include "vzstk_records.h"

// The text re-encoded as UTF-8 up to its NUL or its first invalid or overlong sequence,
// always NUL-terminated (NULL gives an empty text). Wiped when freed: answers carry
// passwords.
class vzstkUtf8Copy {
  public:
    explicit vzstkUtf8Copy(const char* text);
    const char* c_str() const { return m_text.GetData(); }
    // Bytes before the NUL.
    uint32_t GetLength() const { return m_length; }
    // The copy, or NULL when it is empty (how the callback records pass empty texts).
    const char* OrNull() const { return m_length != 0 ? c_str() : nullptr; }

  private:
    dcfSecureArray<char> m_text;
    uint32_t m_length = 0;
};

// A new network information (the caller's reference) from the host's record; fields beyond
// the record's Length read as zero. Length 0 is refused: 0x80004005, an error trace, *out
// left NULL.
uint32_t vzstkConvertNetworkInfo(const VZSTK_NETWORK_INFO& record, tessarySuppNetworkInfo** out);

// One candidate as the link takes it: flags bit 0, pre-authentication allowed.
struct vzstkPmkidCandidate {
    byte bssid[6];
    byte flags;
    byte reserved;
};
static_assert(sizeof(vzstkPmkidCandidate) == 8);
constexpr uint32_t kVzstkMaxPmkidCandidates = 16;

// The first min(NumCandidates, 16) entries of the driver's list; returns their count.
uint32_t vzstkConvertPmkidCandidates(const VZSTK_PMKID_CANDIDATE_LIST& list,
                                     vzstkPmkidCandidate (&out)[kVzstkMaxPmkidCandidates]);
