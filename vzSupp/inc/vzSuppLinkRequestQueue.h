// A bounded ring of byte strings with its own lock: the frames host threads hand to an
// asynchronous link, waiting for its worker. A full ring refuses what is posted.
#pragma once

#include <cstdint>
#include <memory>

#include "dcf/dcfPrimitiveTypes.h"
#include "dcf/os.h"

// One slot: a buffer of exactly the stored bytes, owned by the slot until it is taken.
struct vzSuppLinkRequest {
    std::unique_ptr<byte[]> buffer;
    uint32_t length = 0;
};

class vzSuppLinkRequestQueue {
  public:
    explicit vzSuppLinkRequestQueue(uint32_t capacity = 16);
    vzSuppLinkRequestQueue(const vzSuppLinkRequestQueue&) = delete;
    vzSuppLinkRequestQueue& operator=(const vzSuppLinkRequestQueue&) = delete;

    // A copy of the bytes as the newest entry; false, nothing stored, when full.
    bool Post(const byte* bytes, uint32_t length);
    // Two parts stored as one entry (an address before a frame); false when full.
    bool Post(const byte* first, uint32_t firstLength, const byte* second, uint32_t secondLength);
    // The oldest entry, now the caller's; false when empty.
    bool Take(std::unique_ptr<byte[]>& buffer, uint32_t& length);
    // Frees every entry held.
    void Empty();
    uint32_t GetCount();

  private:
    os_mutex m_lock;
    std::unique_ptr<vzSuppLinkRequest[]> m_slots GUARDED_BY(m_lock);
    const uint32_t m_capacity;
    uint32_t m_head GUARDED_BY(m_lock) = 0;
    uint32_t m_count GUARDED_BY(m_lock) = 0;
};
