#include "strings/dcfStringUtility.h"

#include <strings.h>

#include <cstring>

#include "dcf/dcfAssert.h"
#include "dcf/dcfException.h"
#include "pinc/pincUnicodeString.h"

namespace {

bool IsOneOf(OLECHAR c, const OLECHAR* set, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (set[i] == c) return true;
    return false;
}

// Units from nFromZero while IsOneOf(unit) equals wanted.
uint32_t Run(BSTR s, uint32_t nFromZero, const OLECHAR* set, uint32_t nSet, bool wanted) {
    const uint32_t nLength = SysStringLen(s);
    uint32_t i = nFromZero;
    while (i < nLength && IsOneOf(s[i], set, nSet) == wanted) ++i;
    return i - nFromZero;
}

int Lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

uint32_t dcfSubString(BSTR* pbstrTarget, BSTR bstrFrom, uint32_t nFromZero, uint32_t nLength) {
    dcfAssertRange((size_t)::SysStringLen(bstrFrom) >= uint64_t(nFromZero) + nLength);
    dcfAssertRange(pbstrTarget != NULL);
    if (nLength == 0) {
        dcfStringUtility::ReleaseString(pbstrTarget);
        return 0;
    }
    // The copy is taken before the old target goes: the source may be the target.
    BSTR bstrResult = ::SysAllocStringLen(bstrFrom + nFromZero, nLength);
    if (bstrResult == NULL) {
        dcfOutOfMemoryException e("bstrResult != NULL");
        DCF_THROW(e);
    }
    dcfStringUtility::ReleaseString(pbstrTarget);
    *pbstrTarget = bstrResult;
    return nLength;
}

// A start equal to the length is the end of the string, where nothing remains: 0.
uint32_t dcfFindOneOf(BSTR s, uint32_t nFromZero, BSTR delimiters) {
    const uint32_t nLength = SysStringLen(s);
    dcfAssertRange(nFromZero <= nLength);
    return Run(s, nFromZero, delimiters, SysStringLen(delimiters), false);
}

uint32_t dcfFindOneOf(BSTR s, uint32_t nFromZero, const OLECHAR* pDelimiters, uint32_t nDelimiters) {
    const uint32_t nLength = SysStringLen(s);
    dcfAssertRange(nFromZero <= nLength);
    dcfAssertExists(pDelimiters != NULL);
    return Run(s, nFromZero, pDelimiters, nDelimiters, false);
}

uint32_t dcfSpanOf(BSTR s, uint32_t nFromZero, BSTR set) {
    const uint32_t nLength = SysStringLen(s);
    dcfAssertRange(nFromZero <= nLength);
    return Run(s, nFromZero, set, SysStringLen(set), true);
}

uint32_t dcfSpanOf(BSTR s, uint32_t nFromZero, const OLECHAR* pDelimiters, uint32_t nDelimiters) {
    const uint32_t nLength = SysStringLen(s);
    dcfAssertRange(nFromZero <= nLength);
    dcfAssertExists(pDelimiters != NULL);
    return Run(s, nFromZero, pDelimiters, nDelimiters, true);
}

uint32_t dcfBytesToBstr(BSTR* pbstrToBstr, const byte* pFromBytes, uint32_t nSize) {
    if (nSize == 0) {
        dcfStringUtility::ReleaseString(pbstrToBstr);
        return 0;
    }
    dcfAssertExists(pbstrToBstr != NULL);
    dcfAssertRange(pFromBytes != NULL);
    dcfAssertRange(nSize > 0);
    if (SysStringLen(*pbstrToBstr) != nSize || *pbstrToBstr == NULL) {
        SysFreeString(*pbstrToBstr);
        *pbstrToBstr = SysAllocStringLen(nullptr, nSize);
        if (*pbstrToBstr == NULL) {
            dcfOutOfMemoryException e("*pbstrToBstr != NULL");
            DCF_THROW(e);
        }
    }
    for (uint32_t i = 0; i < nSize; ++i) (*pbstrToBstr)[i] = OLECHAR(pFromBytes[i]);
    (*pbstrToBstr)[nSize] = 0;
    return nSize;
}

int dcfStrCmp(const char* szLeft, const char* szRight) {
    dcfAssertRange(szLeft != NULL);
    dcfAssertRange(szRight != NULL);
    return std::strcmp(szLeft, szRight);
}

uint32_t dcfStrLen(const char* szC) {
    dcfAssertExists(szC != NULL);
    return uint32_t(std::strlen(szC));
}

int dcfStrICmp(const char* a, const char* b) {
    return strcasecmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

namespace dcfStringUtility {

bool IsEmpty(const OLECHAR* s) { return s == nullptr || s[0] == 0; }

uint32_t Length(const OLECHAR* s) {
    uint32_t n = 0;
    if (s != nullptr)
        while (s[n] != 0) ++n;
    return n;
}

void ReleaseString(BSTR* pTarget) {
    if (pTarget != nullptr && *pTarget != nullptr) {
        SysFreeString(*pTarget);
        *pTarget = nullptr;
    }
}

}  // namespace dcfStringUtility

uint32_t dcfBstrLength(BSTR s) { return SysStringLen(s); }

int dcfCompareNoCase(const OLECHAR* wide, const char* narrow) {
    if (narrow == nullptr) narrow = "";
    if (dcfStringUtility::IsEmpty(wide)) return narrow[0] != '\0' ? -1 : 0;
    for (size_t i = 0;; ++i) {
        const int w = Lower(wide[i]);
        const int n = Lower(static_cast<unsigned char>(narrow[i]));
        if (w < n) return -1;
        if (w > n) return 1;
        if (w == 0) return 0;
    }
}
