// Owned copies of narrow texts, each exactly strlen + 1 bytes. dcfSecureStringHolder holds
// passwords: its text is overwritten with zeros before it is freed or replaced.
#pragma once

#include <cstddef>

class dcfStringHolder {
  public:
    dcfStringHolder(const char* psz = nullptr) { Set(psz); }
    dcfStringHolder(const dcfStringHolder& other) : dcfStringHolder(other.m_psz) {}
    ~dcfStringHolder();

    // Frees the old text; NULL leaves the holder empty, otherwise a copy is kept. The new
    // text may be the old one.
    void Set(const char* psz);
    dcfStringHolder& operator=(const char* psz) {
        Set(psz);
        return *this;
    }
    dcfStringHolder& operator=(const dcfStringHolder& other) {
        Set(other.m_psz);
        return *this;
    }

    const char* Get() const { return m_psz; }  // NULL when empty
    const char* c_str() const { return m_psz != nullptr ? m_psz : ""; }
    size_t GetLength() const;

  private:
    char* m_psz = nullptr;
};

class dcfSecureStringHolder {
  public:
    dcfSecureStringHolder(const char* psz = nullptr) { Set(psz); }
    dcfSecureStringHolder(const dcfSecureStringHolder& other) : dcfSecureStringHolder(other.m_psz) {}
    ~dcfSecureStringHolder();

    // As dcfStringHolder::Set; the old text is zeroed before it is freed.
    void Set(const char* psz);
    dcfSecureStringHolder& operator=(const char* psz) {
        Set(psz);
        return *this;
    }
    dcfSecureStringHolder& operator=(const dcfSecureStringHolder& other) {
        Set(other.m_psz);
        return *this;
    }

    const char* Get() const { return m_psz; }
    const char* c_str() const { return m_psz != nullptr ? m_psz : ""; }
    size_t GetLength() const;

  private:
    char* m_psz = nullptr;
};
