// A look at the calling thread's OpenSSL error queue that leaves it as it was.
#pragma once

#include <string>
#include <vector>

struct vzlibQueuedError {
    unsigned long code;
    std::string file;
    int line;
};

// Every queued entry, oldest first; the queue keeps them all.
std::vector<vzlibQueuedError> vzlibPeekErrorQueue();
