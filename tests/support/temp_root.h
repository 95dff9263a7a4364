// A WLAN_ROOT of a test's own and the small file helpers the process tests share.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>

namespace vexa_test {

// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::string& path);

// Writes text as the whole content of a file.
void spit(const std::string& path, const std::string& text);

// A directory /tmp/<prefix>.XXXXXX with the folders the daemon uses (or the ones given),
// removed with everything in it afterwards.
struct TempRoot {
    std::string dir;
    explicit TempRoot(const std::string& prefix = "vexa_test",
                      std::initializer_list<const char*> subdirs = {"tmp", "etc", "voice", "var/log",
                                                                    "var/run"});
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    std::string operator/(const char* rel) const { return dir + rel; }
    std::string cmd() const;    // the command socket's file
    std::string event() const;  // the event socket's file
    // The sample country table as voice/country_table, replacing one already there.
    void copy_country_table() const;
};

// Makes <root>/tmp, the directory whose inode keys the site-survey table, for the given
// project ids, with the command socket's file in it. Keys of two directories can
// coincide (ftok keeps 16 bits of the inode), so a directory whose keys are taken, by a
// test running beside this one or left over, is set aside for a fresh one.
void make_key_file(const std::string& root, int shm_project_id, int sem_project_id);

// Makes a FIFO at `fifo` (nothing ever writes to it) and runs `use`, which reads the file
// at that path; true when `use` returned within `limit`. A `use` that waits in opening the
// FIFO is set free by opening the FIFO's writing end, so a test of it fails instead of
// hanging.
bool returns_despite_fifo(const std::string& fifo, const std::function<void()>& use,
                          std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace vexa_test
