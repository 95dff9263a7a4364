/*
 * Gives tests a throwaway folder under /tmp that is removed with its TempRoot, along with helpers
 * to read and write files, find unused IPC keys and detect code that blocks on a FIFO.
 * make_key_file() works on the same tmp/wlan_ipc_cmd path that cmd() returns for a root.
 */
#include "temp_root.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vexa_test {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, just like an empty one.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces earlier content; the temporary stream closes within the statement, so the text can be
// read back at once.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TempRoot::TempRoot(const std::string& prefix, std::initializer_list<const char*> subdirs) {
    std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
    // Throwing here means that a constructed TempRoot has its folder.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp " + tmpl);
    dir = tmpl;
    for (const char* d : subdirs) fs::create_directories(dir + "/" + d);
}

TempRoot::~TempRoot() {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

std::string TempRoot::cmd() const { return dir + "/tmp/wlan_ipc_cmd"; }

std::string TempRoot::event() const { return dir + "/tmp/wlan_ipc_event"; }

void TempRoot::copy_country_table() const {
    fs::create_directories(dir + "/voice");
    fs::copy_file(std::string(VEXA_SOURCE_DIR) + "/tests/golden/country_table.sample",
                  dir + "/voice/country_table", fs::copy_options::overwrite_existing);
}

void make_key_file(const std::string& root, int shm_project_id, int sem_project_id) {
    const fs::path base(root);
    const fs::path dir = base / "tmp";
    for (int attempt = 0; attempt < 50; ++attempt) {
        fs::create_directories(dir);
        std::ofstream(dir / "wlan_ipc_cmd").put('x');
        // ftok() derives the keys from the folder's inode, not from the file inside it.
        const key_t shm_key = ftok(dir.c_str(), shm_project_id);
        const key_t sem_key = ftok(dir.c_str(), sem_project_id);
        if (shmget(shm_key, 0, 0) == -1 && errno == ENOENT && semget(sem_key, 0, 0) == -1 && errno == ENOENT)
            return;
        // Renaming keeps the inode in use, so the next folder gets another one and with it other
        // keys; deleting could hand the same inode back.
        fs::rename(dir, base / ("tmp-taken-" + std::to_string(attempt)));
    }
}

bool returns_despite_fifo(const std::string& fifo, const std::function<void()>& use,
                          std::chrono::milliseconds limit) {
    if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo);
    std::future<void> done = std::async(std::launch::async, use);
    if (done.wait_for(limit) == std::future_status::ready) {
        done.get();
        return true;
    }
    // The reader waits in open(): a writer that comes and goes lets it read an empty file.
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // Without a reader, a non-blocking open for writing fails at once, so the loop keeps
        // polling.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
    }
    // Rethrows what use threw, as the early return does.
    done.get();
    return false;
}

}  // namespace vexa_test
