#include "vzSuppLinkRequestQueue.h"

#include <cstring>

vzSuppLinkRequestQueue::vzSuppLinkRequestQueue(uint32_t capacity)
    : m_slots(new vzSuppLinkRequest[capacity]), m_capacity(capacity) {}

bool vzSuppLinkRequestQueue::Post(const byte* bytes, uint32_t length) {
    return Post(bytes, length, nullptr, 0);
}

bool vzSuppLinkRequestQueue::Post(const byte* first, uint32_t firstLength, const byte* second,
                                  uint32_t secondLength) {
    if (first == nullptr) firstLength = 0;
    if (second == nullptr) secondLength = 0;
    const uint64_t total = uint64_t(firstLength) + secondLength;
    if (total > UINT32_MAX) return false;
    // The copy is made before the lock: a full ring then costs one allocation, never a wait.
    std::unique_ptr<byte[]> copy(new byte[total != 0 ? size_t(total) : 1]);
    if (firstLength != 0) std::memcpy(copy.get(), first, firstLength);
    if (secondLength != 0) std::memcpy(copy.get() + firstLength, second, secondLength);
    os_mutex_guard guard(m_lock);
    if (m_count == m_capacity) return false;
    vzSuppLinkRequest& slot = m_slots[(m_head + m_count) % m_capacity];
    slot.buffer = std::move(copy);
    slot.length = uint32_t(total);
    ++m_count;
    return true;
}

bool vzSuppLinkRequestQueue::Take(std::unique_ptr<byte[]>& buffer, uint32_t& length) {
    os_mutex_guard guard(m_lock);
    if (m_count == 0) return false;
    vzSuppLinkRequest& slot = m_slots[m_head];
    buffer = std::move(slot.buffer);
    length = slot.length;
    slot.length = 0;
    m_head = (m_head + 1) % m_capacity;
    --m_count;
    return true;
}

void vzSuppLinkRequestQueue::Empty() {
    os_mutex_guard guard(m_lock);
    for (; m_count != 0; --m_count, m_head = (m_head + 1) % m_capacity) {
        m_slots[m_head].buffer.reset();
        m_slots[m_head].length = 0;
    }
}

uint32_t vzSuppLinkRequestQueue::GetCount() {
    os_mutex_guard guard(m_lock);
    return m_count;
}
