// What every entry of the toolkit's C interface shares: the object behind a handle, and a
// body run so that nothing thrown below passes the interface.
#pragma once

#include <cstdint>
#include <new>

#include "dcf/dcfException.h"
#include "dcf/dcfRefCount.h"
#include "vzstk.h"

// The object a handle stands for (handles are the objects' reference-counted bases).
template <class T>
T* vzstkObjectOf(VZSTK_HANDLE handle) {
    return static_cast<T*>(static_cast<dcfRefCount*>(handle));
}

// Runs an entry's body: its status, or the general failure when anything was thrown.
template <class F>
uint32_t vzstkGuarded(F&& body) noexcept {
    try {
        return body();
    } catch (const dcfException&) {
    } catch (const std::bad_alloc&) {
    } catch (...) {
    }
    return VZSTK_STATUS_GENERAL_FAILURE;
}
