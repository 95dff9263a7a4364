// Single-owner holders: dcfAutoPtr deletes the one object it owns, dcfAutoArrayPtr frees
// the array it owns. Ownership moves on assignment; the giving holder keeps its pointer but
// no longer deletes it.
#pragma once

template <class T>
class dcfAutoPtr {
  public:
    explicit dcfAutoPtr(T* p = nullptr) : m_p(p), m_bOwns(p != nullptr) {}
    // Takes the other's object and ownership, as assignment does.
    dcfAutoPtr(dcfAutoPtr& other) : m_p(other.m_p), m_bOwns(other.m_bOwns) { other.m_bOwns = false; }
    dcfAutoPtr(const dcfAutoPtr&) = delete;
    ~dcfAutoPtr() {
        if (m_bOwns && m_p != nullptr) delete m_p;
    }

    dcfAutoPtr& operator=(dcfAutoPtr& other) {
        if (&other == this) return *this;
        if (m_bOwns && m_p != nullptr && m_p != other.m_p) delete m_p;
        m_p = other.m_p;
        m_bOwns = other.m_bOwns;
        other.m_bOwns = false;
        return *this;
    }
    dcfAutoPtr& operator=(const dcfAutoPtr&) = delete;

    // Gives up ownership; the object is the caller's.
    T* release() {
        m_bOwns = false;
        return m_p;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    bool Owns() const { return m_bOwns; }

  private:
    T* m_p;
    bool m_bOwns;
};

template <class T>
class dcfAutoArrayPtr {
  public:
    explicit dcfAutoArrayPtr(T* p = nullptr) : m_bOwns(p != nullptr), m_p(p) {}
    dcfAutoArrayPtr(const dcfAutoArrayPtr&) = delete;
    dcfAutoArrayPtr& operator=(const dcfAutoArrayPtr&) = delete;
    ~dcfAutoArrayPtr() {
        if (m_bOwns && m_p != nullptr) delete[] m_p;
    }

    T* get() const { return m_p; }
    T& operator[](size_t i) const { return m_p[i]; }

  private:
    bool m_bOwns;
    T* m_p;
};
