// Helpers over counted strings, 16-bit text and narrow strings.
#pragma once

#include <cstdint>

#include "dcf/dcfException.h"
#include "dcf/dcfPrimitiveTypes.h"
#include "strings/dcfStringUtilityImplementation.h"

// Replaces *pbstrTarget with a copy of nLength units of bstrFrom from nFromZero (NULL for
// nLength 0); returns nLength. The range must lie inside bstrFrom. The source may be the
// target itself.
uint32_t dcfSubString(BSTR* pbstrTarget, BSTR bstrFrom, uint32_t nFromZero, uint32_t nLength);

// Units from nFromZero up to the first unit that equals a delimiter (the rest of the string
// when none does); 0 when nFromZero equals the length.
uint32_t dcfFindOneOf(BSTR s, uint32_t nFromZero, BSTR delimiters);
uint32_t dcfFindOneOf(BSTR s, uint32_t nFromZero, const OLECHAR* pDelimiters, uint32_t nDelimiters);
// Units from nFromZero that all equal some unit of the set; 0 when nFromZero equals the length.
uint32_t dcfSpanOf(BSTR s, uint32_t nFromZero, BSTR set);
uint32_t dcfSpanOf(BSTR s, uint32_t nFromZero, const OLECHAR* pDelimiters, uint32_t nDelimiters);

// Every byte widened into one unit of *pbstrToBstr; returns nSize (0: the target is freed).
uint32_t dcfBytesToBstr(BSTR* pbstrToBstr, const byte* pFromBytes, uint32_t nSize);

int dcfStrCmp(const char* szLeft, const char* szRight);
uint32_t dcfStrLen(const char* szC);
// Case-insensitive compare of two narrow strings; NULL reads as the empty text.
int dcfStrICmp(const char* a, const char* b);

namespace dcfStringUtility {
// True for NULL or a first unit 0.
bool IsEmpty(const OLECHAR* s);
// Units before the first 0 unit; 0 for NULL.
uint32_t Length(const OLECHAR* s);
// Frees a non-NULL *pTarget and sets it NULL.
void ReleaseString(BSTR* pTarget);
}  // namespace dcfStringUtility

uint32_t dcfBstrLength(BSTR s);

// 16-bit text against a narrow string, folding only 'A'-'Z' on both sides: -1, 0 or 1.
int dcfCompareNoCase(const OLECHAR* wide, const char* narrow);
