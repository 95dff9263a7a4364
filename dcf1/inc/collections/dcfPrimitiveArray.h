// Growable arrays of primitive elements: every buffer of the supplicant (keys, frames,
// certificates, digests, nonces, EAP type lists, UTF-16 password text).
//
// dcfPrimitiveArrayBase<T> holds {data, size, capacity}; on its own it is either empty or a
// view of foreign elements (Attach/Detach) and never frees anything. dcfPrimitiveArray<T>
// owns its block and does not initialise new elements. The wiping arrays dcfSecureByteArray
// and dcfSecureWideArray overwrite every element with zeros before it is dropped or its
// block is given up, so that secrets do not linger in freed memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dcf/dcfException.h"
#include "dcf/dcfPrimitiveTypes.h"

namespace dcfArrayDetail {

// The capacity a reservation of n elements takes from capacity cap: exactly n for the first
// block, otherwise cap doubled until it holds n. A capacity that 32 bits cannot hold is
// refused rather than left to wrap round to a smaller block.
inline uint32_t GrowCapacity(uint32_t cap, uint32_t n) {
    if (cap == 0) return n;
    while (cap < n) {
        if (cap > UINT32_MAX / 2) {
            dcfRangeException e("array capacity beyond 32 bits refused");
            DCF_THROW(e);
        }
        cap *= 2;
    }
    return cap;
}

// size + count, refused when it does not fit the 32-bit size.
inline uint32_t GrownSize(uint32_t size, uint32_t count) {
    if (count > UINT32_MAX - size) {
        dcfRangeException e("array size beyond 32 bits refused");
        DCF_THROW(e);
    }
    return size + count;
}

// True when p lies inside the n elements that start at block.
template <class T>
bool Inside(const T* p, const T* block, uint32_t n) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = reinterpret_cast<uintptr_t>(block);
    return block != nullptr && a >= b && a < b + uintptr_t(n) * sizeof(T);
}

}  // namespace dcfArrayDetail

// Element hooks: the construct hook runs over new elements when an array grows, the
// clean-up hook over elements before they are dropped or their block is freed.
template <class T>
struct dcfPlainElementHooks {
    static void Construct(T*, uint32_t) {}
    static void Cleanup(T*, uint32_t) {}
};
template <class T>
struct dcfWipingElementHooks {
    static void Construct(T*, uint32_t) {}
    static void Cleanup(T* p, uint32_t n) { dcfSecureZero(p, size_t(n) * sizeof(T)); }
};

template <class T>
class dcfPrimitiveArrayBase {
    static_assert(std::is_trivially_copyable_v<T>, "primitive arrays copy their elements as bytes");

  public:
    dcfPrimitiveArrayBase() = default;
    // A view of count foreign elements: nothing is copied and nothing will be freed.
    dcfPrimitiveArrayBase(T* p, uint32_t count) { Attach(p, count); }
    dcfPrimitiveArrayBase(const dcfPrimitiveArrayBase&) = delete;
    dcfPrimitiveArrayBase& operator=(const dcfPrimitiveArrayBase&) = delete;

    uint32_t GetSize() const { return m_nSize; }
    uint32_t GetCapacity() const { return m_nCapacity; }
    T* GetData() { return m_pData; }
    const T* GetData() const { return m_pData; }
    // No bounds check: the caller guarantees i is inside the array.
    T* ElementAt(uint32_t i) { return m_pData + i; }
    const T* ElementAt(uint32_t i) const { return m_pData + i; }

    // Makes this array a view of count foreign elements; a block it owned is not freed.
    void Attach(T* p, uint32_t count) {
        m_pData = p;
        m_nSize = m_nCapacity = count;
    }
    // Forgets a view; nothing is freed.
    void Detach() {
        m_pData = nullptr;
        m_nSize = m_nCapacity = 0;
    }

    // A view owns nothing, so the base frees nothing: the owning arrays free their blocks.
    ~dcfPrimitiveArrayBase() = default;

  protected:
    // A block of cap elements holding a copy of the used ones. It is taken before anything
    // changes, so a failure leaves the array as it was.
    T* CopyToNewBlock(uint32_t cap) const {
        T* p = new T[cap];
        if (m_nSize != 0) std::memcpy(p, m_pData, size_t(m_nSize) * sizeof(T));
        return p;
    }

    // Gives up the current block, after its clean-up hook, for p, a block of cap elements.
    template <class H>
    void ReplaceBlock(T* p, uint32_t cap) {
        if (m_pData != nullptr) {
            H::Cleanup(m_pData, m_nSize);
            delete[] m_pData;
        }
        m_pData = p;
        m_nCapacity = cap;
    }

    template <class H>
    void ReserveWith(uint32_t n) {
        if (m_nCapacity >= n) return;
        const uint32_t cap = dcfArrayDetail::GrowCapacity(m_nCapacity, n);
        ReplaceBlock<H>(CopyToNewBlock(cap), cap);
    }

    template <class H>
    void SetSizeWith(uint32_t n) {
        if (n > m_nSize) {
            ReserveWith<H>(n);
            H::Construct(m_pData + m_nSize, n - m_nSize);
        } else {
            H::Cleanup(m_pData + n, m_nSize - n);
        }
        m_nSize = n;
    }

    template <class H>
    void FreeWith() {
        if (m_pData != nullptr) {
            H::Cleanup(m_pData, m_nSize);
            delete[] m_pData;
        }
        m_pData = nullptr;
        m_nSize = m_nCapacity = 0;
    }

    template <class H>
    void AssignWith(const T* p, uint32_t count) {
        if (count != 0 && dcfArrayDetail::Inside(p, m_pData, m_nSize)) {
            // The source is this array's own data: emptying first would drop (or wipe) it.
            // Move it to the front, then drop what lies behind it.
            if (count > m_nCapacity - uint32_t(p - m_pData)) count = m_nCapacity - uint32_t(p - m_pData);
            std::memmove(m_pData, p, size_t(count) * sizeof(T));
            if (count < m_nSize) H::Cleanup(m_pData + count, m_nSize - count);
            m_nSize = count;
            return;
        }
        SetSizeWith<H>(0);
        ReserveWith<H>(count);
        if (count != 0) std::memcpy(m_pData, p, size_t(count) * sizeof(T));
        m_nSize = count;
    }

    template <class H>
    void AppendWith(const T* p, uint32_t count) {
        if (count == 0) return;
        const uint32_t n = dcfArrayDetail::GrownSize(m_nSize, count);
        if (n <= m_nCapacity) {
            // The source may be this array's own elements, hence memmove.
            std::memmove(m_pData + m_nSize, p, size_t(count) * sizeof(T));
        } else {
            // The source may lie in the block being replaced: it is copied into the new block
            // before the old one is given up.
            const uint32_t cap = dcfArrayDetail::GrowCapacity(m_nCapacity, n);
            T* block = CopyToNewBlock(cap);
            std::memcpy(block + m_nSize, p, size_t(count) * sizeof(T));
            ReplaceBlock<H>(block, cap);
        }
        m_nSize = n;
    }

    T* m_pData = nullptr;
    uint32_t m_nSize = 0;
    uint32_t m_nCapacity = 0;
};

template <class T>
class dcfPrimitiveArray : public dcfPrimitiveArrayBase<T> {
    using Base = dcfPrimitiveArrayBase<T>;
    using Hooks = dcfPlainElementHooks<T>;

  public:
    dcfPrimitiveArray() = default;
    dcfPrimitiveArray(const T* p, uint32_t count) { Assign(p, count); }
    dcfPrimitiveArray(const dcfPrimitiveArray& other) : Base() { Assign(other.GetData(), other.GetSize()); }
    ~dcfPrimitiveArray() { Free(); }

    void Free() { this->template FreeWith<Hooks>(); }
    void Reserve(uint32_t n) { this->template ReserveWith<Hooks>(n); }
    void SetSize(uint32_t n) { this->template SetSizeWith<Hooks>(n); }
    // Byte arrays only: as SetSize, with the new bytes set to fill.
    void SetSize(uint32_t n, byte fill) requires std::is_same_v<T, byte> {
        const uint32_t old = this->m_nSize;
        SetSize(n);
        if (n > old) std::memset(this->m_pData + old, fill, n - old);
    }
    void Assign(const T* p, uint32_t count) { this->template AssignWith<Hooks>(p, count); }
    void Append(const T* p, uint32_t count) { this->template AppendWith<Hooks>(p, count); }
    void Append(const Base& other) { Append(other.GetData(), other.GetSize()); }
    void Add(const T& element) { Append(&element, 1); }

    dcfPrimitiveArray& operator=(const Base& other) {
        Assign(other.GetData(), other.GetSize());
        return *this;
    }
    dcfPrimitiveArray& operator=(const dcfPrimitiveArray& other) {
        Assign(other.GetData(), other.GetSize());
        return *this;
    }

    bool operator==(const dcfPrimitiveArray& other) const { return *this == static_cast<const Base&>(other); }
    bool operator==(const Base& other) const {
        if (this->m_nSize != other.GetSize()) return false;
        return this->m_nSize == 0 ||
               std::memcmp(this->m_pData, other.GetData(), size_t(this->m_nSize) * sizeof(T)) == 0;
    }
    // Byte order in which a proper prefix sorts first and the empty array comes first.
    bool operator<(const dcfPrimitiveArray& other) const requires std::is_same_v<T, byte> {
        return *this < static_cast<const Base&>(other);
    }
    bool operator<(const Base& other) const requires std::is_same_v<T, byte> {
        const uint32_t n = this->m_nSize, m = other.GetSize();
        if (m == 0) return false;
        if (n == 0) return true;
        if (n < m) return std::memcmp(this->m_pData, other.GetData(), n) <= 0;
        return std::memcmp(this->m_pData, other.GetData(), m) < 0;
    }

    bool Contains(const T& value) const {
        for (uint32_t i = 0; i < this->m_nSize; ++i)
            if (this->m_pData[i] == value) return true;
        return false;
    }
    // Keeps, in their order, only the elements the other array contains.
    void Intersect(const dcfPrimitiveArray& other) { Keep(other, true); }
    // Keeps, in their order, only the elements the other array does not contain.
    void Exclude(const dcfPrimitiveArray& other) { Keep(other, false); }

  private:
    void Keep(const dcfPrimitiveArray& other, bool contained) {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < this->m_nSize; ++i)
            if (other.Contains(this->m_pData[i]) == contained) this->m_pData[kept++] = this->m_pData[i];
        SetSize(kept);
    }
};

// An array whose clean-up hook writes zeros: bytes dropped by shrinking, the used elements
// of a block replaced on growth and the used elements at destruction are overwritten
// before they are given up.
template <class T>
class dcfSecureArray : public dcfPrimitiveArrayBase<T> {
    using Base = dcfPrimitiveArrayBase<T>;
    using Hooks = dcfWipingElementHooks<T>;

  public:
    dcfSecureArray() = default;
    dcfSecureArray(const T* p, uint32_t count) { Assign(p, count); }
    dcfSecureArray(const dcfSecureArray& other) : Base() { Assign(other.GetData(), other.GetSize()); }
    ~dcfSecureArray() { this->template FreeWith<Hooks>(); }

    void Reserve(uint32_t n) { this->template ReserveWith<Hooks>(n); }
    void SetSize(uint32_t n) { this->template SetSizeWith<Hooks>(n); }
    void Assign(const T* p, uint32_t count) { this->template AssignWith<Hooks>(p, count); }
    void Assign(const Base& other) { Assign(other.GetData(), other.GetSize()); }
    void Append(const T* p, uint32_t count) { this->template AppendWith<Hooks>(p, count); }
    void Clear() { SetSize(0); }

    dcfSecureArray& operator=(const Base& other) {
        Assign(other);
        return *this;
    }
    dcfSecureArray& operator=(const dcfSecureArray& other) {
        Assign(other);
        return *this;
    }

  private:
    // A view would hand foreign memory to the wiping and freeing above.
    using Base::Attach;
    using Base::Detach;
};

// Bytes of keys, passwords and session secrets.
class dcfSecureByteArray : public dcfSecureArray<byte> {
  public:
    using dcfSecureArray<byte>::dcfSecureArray;
    using dcfSecureArray<byte>::operator=;
};

// A password as 32-bit wide text for the NT-hash computation.
static_assert(sizeof(wchar_t) == 4, "wide characters are 32 bits on every build");
class dcfSecureWideArray : public dcfSecureArray<wchar_t> {
  public:
    using dcfSecureArray<wchar_t>::dcfSecureArray;
    using dcfSecureArray<wchar_t>::operator=;
};
