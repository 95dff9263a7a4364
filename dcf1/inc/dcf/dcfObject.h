// Asking an object for another of its interfaces.
#pragma once

#include "dcf/dcfAssert.h"
#include "dcf/dcfcom.h"

// Asks pInterfaceQueriedFrom for interface Q (Q::kIID) into *ppTargetMustBeNull, which
// must be empty. Every QueryInterface of the system answers DCF_E_NOTIMPL, so the target
// stays NULL; callers cast to the interface they need instead.
template <class Q, class From>
HRESULT dcfQueryInterface(From* pInterfaceQueriedFrom, Q** ppTargetMustBeNull) {
    dcfAssert(pInterfaceQueriedFrom != NULL);
    dcfAssert(*ppTargetMustBeNull == NULL);
    return pInterfaceQueriedFrom->QueryInterface(Q::kIID, reinterpret_cast<void**>(ppTargetMustBeNull));
}
