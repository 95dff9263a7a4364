// One owned descriptor, closed on release.
#pragma once

#include <unistd.h>

#include <utility>

class TI_UniqueFd {
  public:
    TI_UniqueFd() = default;
    explicit TI_UniqueFd(int fd) : fd_(fd) {}
    TI_UniqueFd(TI_UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TI_UniqueFd& operator=(TI_UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    TI_UniqueFd(const TI_UniqueFd&) = delete;
    TI_UniqueFd& operator=(const TI_UniqueFd&) = delete;
    ~TI_UniqueFd() { reset(); }

    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};
