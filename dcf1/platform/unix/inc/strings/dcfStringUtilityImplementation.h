// The platform's part of the string helpers: case mapping and number parsing of 16-bit text.
#pragma once

#include <cstdint>

#include "dcf/dcfException.h"
#include "dcf/dcfPrimitiveTypes.h"

// Writes nCount units, each lowered by the platform's wide-character case mapping; no
// terminator.
void dcfBstrToLower(const OLECHAR* bstrConvert, OLECHAR* bstrDestination, uint32_t nCount);

// Skips tab, line feed and space, then reads digits of base 2-16 into 32 unsigned bits
// (wrapping, as the callers expect). *ppEnd, when given, receives the first unit not read.
uint32_t dcfStrToULong(const OLECHAR* pSource, const OLECHAR** ppEnd, int nBase);

// The same with an optional '-'. A magnitude outside the signed 32-bit range is refused with
// dcfRangeException.
int32_t dcfStrToLong(const OLECHAR* pSource, const OLECHAR** ppEnd, int nBase);
