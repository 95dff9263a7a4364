#pragma once

#include <new>

// Process-wide state that the adapter's event thread reads. That thread runs until the
// process ends and is never joined, so its state must outlive the exit handlers: it is
// built in place on first use and never destroyed.
template <class T>
T& ti_immortal() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = ::new (storage) T();
    return *object;
}
