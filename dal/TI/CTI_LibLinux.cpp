#include "CTI_LibLinux.h"

#include <cstdio>

void CTI_LibLinux::PrintText(const char* text) {
    if (text != nullptr) std::fputs(text, stderr);
}

int CTI_LibLinux::CheckMemory(const void*, size_t) { return 0; }

pthread_t CTI_LibLinux::GetThreadId() { return pthread_self(); }

int CTI_LibLinux::StartThread(void* (*routine)(void*), void* argument) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, routine, argument);
    pthread_attr_destroy(&attr);
    if (rc != 0) return -1;
    // Never joined: let the system reclaim the thread when it ends.
    pthread_detach(thread);
    return 0;
}
