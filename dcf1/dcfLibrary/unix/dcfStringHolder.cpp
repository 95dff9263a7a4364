#include "strings/dcfStringHolder.h"

#include <cstring>

#include "dcf/dcfPrimitiveTypes.h"

namespace {

// An exact copy, or NULL for NULL.
char* Copy(const char* psz) {
    if (psz == nullptr) return nullptr;
    const size_t n = std::strlen(psz) + 1;
    char* p = new char[n];
    std::memcpy(p, psz, n);
    return p;
}

void Wipe(char* p) {
    if (p != nullptr) dcfSecureZero(p, std::strlen(p));
}

}  // namespace

dcfStringHolder::~dcfStringHolder() { delete[] m_psz; }

void dcfStringHolder::Set(const char* psz) {
    char* p = Copy(psz);
    delete[] m_psz;
    m_psz = p;
}

size_t dcfStringHolder::GetLength() const { return m_psz != nullptr ? std::strlen(m_psz) : 0; }

dcfSecureStringHolder::~dcfSecureStringHolder() {
    Wipe(m_psz);
    delete[] m_psz;
}

void dcfSecureStringHolder::Set(const char* psz) {
    char* p = Copy(psz);
    Wipe(m_psz);
    delete[] m_psz;
    m_psz = p;
}

size_t dcfSecureStringHolder::GetLength() const { return m_psz != nullptr ? std::strlen(m_psz) : 0; }
