// The adapter's view of the operating system: a process-wide, counted OS layer
// (TI_OAL, implemented for Linux by CTI_LibLinux) and the critical section that guards
// the adapter registry (TI_OSWrapCriticalSection).
#pragma once

#include <pthread.h>

#include <cstddef>

class TI_OAL {
  public:
    virtual ~TI_OAL() = default;

    // Writes the text as it stands (it is never used as a format), no line end added.
    virtual void PrintText(const char* text) = 0;
    // 0 when `size` bytes at `address` may be read, non-zero when not.
    virtual int CheckMemory(const void* address, size_t size) = 0;
    virtual pthread_t GetThreadId() = 0;
    // Starts routine(argument) on a detached thread; 0, or -1 when it cannot be started.
    virtual int StartThread(void* (*routine)(void*), void* argument) = 0;

    // The process-wide instance, created by the first call; every call adds one reference.
    static TI_OAL* GetInstance();
    // Drops one reference; the last one destroys the instance. Safe from any thread.
    static void ReleaseInstance();
    // The current reference count (for diagnostics and tests).
    static int ReferenceCount();
};

class TI_OSWrapCriticalSection {
  public:
    virtual ~TI_OSWrapCriticalSection() = default;
    virtual void Enter() = 0;
    virtual void Leave() = 0;
};

TI_OSWrapCriticalSection* TI_OSCreateCriticalSection();
// Deletes the section and clears the caller's pointer; nothing for a null pointer.
void TI_OSDestroyCriticalSection(TI_OSWrapCriticalSection*& section);
// Each does nothing for a null pointer.
void TI_OSEnterCriticalSection(TI_OSWrapCriticalSection* section);
void TI_OSLeaveCriticalSection(TI_OSWrapCriticalSection* section);
