#include "TI_OAL.h"

#include <memory>
#include <mutex>

#include "CTI_LibLinux.h"

namespace {

// Adapter operations run on several threads at once and each validity check of a handle
// takes and drops a reference, so the count and the instance live under one lock.
struct OalInstance {
    std::mutex lock;
    std::unique_ptr<TI_OAL> instance;
    int references = 0;
};

OalInstance& oal() {
    static OalInstance state;
    return state;
}

}  // namespace

TI_OAL* TI_OAL::GetInstance() {
    OalInstance& s = oal();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.instance) s.instance = std::make_unique<CTI_LibLinux>();
    ++s.references;
    return s.instance.get();
}

void TI_OAL::ReleaseInstance() {
    OalInstance& s = oal();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.references > 0) --s.references;
    if (s.references == 0) s.instance.reset();
}

int TI_OAL::ReferenceCount() {
    OalInstance& s = oal();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.references;
}

TI_OSWrapCriticalSection* TI_OSCreateCriticalSection() { return new CTI_OSCriticalSectionLinux(); }

void TI_OSDestroyCriticalSection(TI_OSWrapCriticalSection*& section) {
    delete section;
    section = nullptr;
}

void TI_OSEnterCriticalSection(TI_OSWrapCriticalSection* section) {
    if (section != nullptr) section->Enter();
}

void TI_OSLeaveCriticalSection(TI_OSWrapCriticalSection* section) {
    if (section != nullptr) section->Leave();
}
