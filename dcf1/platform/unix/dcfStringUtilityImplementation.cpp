/*
 * Lowers 16-bit text unit by unit and reads numbers in bases 2 to 16 from it. Both number readers
 * share one digit loop that wraps at 32 bits and can tell whether it did. The unsigned reader
 * ignores that, while the signed one takes the sign itself and throws when the magnitude does not
 * fit.
 */
#include "strings/dcfStringUtilityImplementation.h"

#include <cwctype>

#include "dcf/dcfAssert.h"
#include "dcf/dcfException.h"

namespace {

bool IsBlank(OLECHAR c) { return c == u'\t' || c == u'\n' || c == u' '; }

// The digit's value, or -1; letters count only in bases above 10.
int DigitValue(OLECHAR c, int nBase) {
    int v = -1;
    if (c >= u'0' && c <= u'9') {
        v = c - u'0';
    } else if (nBase > 10) {
        if (c >= u'a' && c <= u'f') v = 10 + (c - u'a');
        if (c >= u'A' && c <= u'F') v = 10 + (c - u'A');
    }
    // A digit too large for the base ends the number: in base 8, "19" reads as 1 and stops at the
    // 9.
    return v < nBase ? v : -1;
}

// Skips blanks and reads digits into 32 bits; *overflow tells whether the value wrapped.
uint32_t Parse(const OLECHAR* p, const OLECHAR** ppEnd, int nBase, bool* overflow) {
    while (IsBlank(*p)) ++p;
    uint64_t exact = 0;
    uint32_t value = 0;
    for (int d; (d = DigitValue(*p, nBase)) >= 0; ++p) {
        value = value * uint32_t(nBase) + uint32_t(d);
        // Growth stops once past 32 bits, so exact itself cannot wrap: hex "100000000" leaves
        // value 0 but exact 0x100000000.
        if (exact <= UINT32_MAX) exact = exact * uint64_t(nBase) + uint64_t(d);
    }
    if (ppEnd != nullptr) *ppEnd = p;
    if (overflow != nullptr) *overflow = exact > UINT32_MAX;
    return value;
}

[[noreturn]] void Refuse() {
    dcfRangeException e("number outside the signed 32-bit range");
    DCF_THROW(e);
}

}  // namespace

void dcfBstrToLower(const OLECHAR* bstrConvert, OLECHAR* bstrDestination, uint32_t nCount) {
    dcfAssertRange(bstrConvert != NULL);
    dcfAssertRange(bstrDestination != NULL);
    dcfAssertRange(nCount > 0);
    for (uint32_t i = 0; i < nCount; ++i) {
        const wint_t lowered = std::towlower(wint_t(bstrConvert[i]));
        // A mapping too wide for one unit keeps the original unit.
        bstrDestination[i] = lowered <= 0xFFFF ? OLECHAR(lowered) : bstrConvert[i];
    }
}

uint32_t dcfStrToULong(const OLECHAR* pSource, const OLECHAR** ppEnd, int nBase) {
    dcfAssertRange(pSource != NULL);
    dcfAssertRange((1 < nBase) && (nBase < 17));
    return Parse(pSource, ppEnd, nBase, nullptr);
}

int32_t dcfStrToLong(const OLECHAR* pSource, const OLECHAR** ppEnd, int nBase) {
    dcfAssertRange(pSource != NULL);
    dcfAssertRange((1 < nBase) && (nBase < 17));
    const OLECHAR* p = pSource;
    while (IsBlank(*p)) ++p;
    bool overflow = false;
    if (*p == u'-') {
        // Parse skips blanks again, so "- 5" reads as -5.
        const uint32_t nValue = Parse(p + 1, ppEnd, nBase, &overflow);
        // nValue <= (ULONG_MAX >> 1) + 1, and it must not have wrapped on the way.
        if (overflow || nValue > 0x80000000u) Refuse();
        // Subtracting unsigned turns 0x80000000 into -2147483648 without signed overflow.
        return int32_t(uint32_t(0) - nValue);
    }
    const uint32_t nValue = Parse(p, ppEnd, nBase, &overflow);
    if (overflow || nValue > 0x7FFFFFFFu) Refuse();
    return int32_t(nValue);
}
