// Linux implementation of the adapter's OS layer.
#pragma once

#include <mutex>

#include "TI_OAL.h"

class CTI_LibLinux : public TI_OAL {
  public:
    void PrintText(const char* text) override;
    // Every block counts as readable: the adapter's own checks (null pointers, zero
    // sizes) are the only ones made.
    int CheckMemory(const void* address, size_t size) override;
    pthread_t GetThreadId() override;
    int StartThread(void* (*routine)(void*), void* argument) override;
};

// The registry's critical section. It takes a real lock: nothing relies on its being
// empty, and it keeps the registry sound should two threads ever open adapters at once.
class CTI_OSCriticalSectionLinux : public TI_OSWrapCriticalSection {
  public:
    void Enter() override { lock_.lock(); }
    void Leave() override { lock_.unlock(); }

  private:
    std::mutex lock_;
};
