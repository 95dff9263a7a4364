// The site-survey table in System V shared memory and its one semaphore.
//
// Segment and semaphore set are found by ftok() keys of the command socket's directory. The first
// process that asks creates them (mode 0660, the command socket's group) and the creator
// alone clears the table and sets the semaphore to 1; every later process only attaches.
// The writer never waits long for a reader: it holds the daemon's context mutex.
#include "lib_sitesurvey.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "wlan_log.h"
#include "wlan_platform.h"
#include "wlan_util.h"

extern "C" {
site_mem_t site_mem = {-1,
                       -1,
                       SS_TABLE_SIZE,
                       SS_NUM_SEMAPHORES,
                       reinterpret_cast<void*>(-1),
                       SS_SHM_PROJECT_ID,
                       SS_SEM_PROJECT_ID};
}

namespace {

constexpr int kSemaphore = 0;  // the one semaphore of the set
void* const kNotAttached = reinterpret_cast<void*>(-1);

std::mutex handle_lock;      // the handle's steps, for processes with several threads
bool segment_fresh = false;  // this process created the segment and has not cleared it yet

// semctl's fourth argument, which the caller must declare.
union semun_arg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

std::string key_path() { return wlan_path(SS_KEY_PATH); }

// The group of the command socket, or -1 when it cannot be read.
gid_t socket_group(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return static_cast<gid_t>(-1);
    return st.st_gid;
}

// Gives a segment this process just created the command socket's group.
void set_segment_group(int id, gid_t group) {
    struct shmid_ds ds;
    if (group == static_cast<gid_t>(-1) || shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_perm.gid == group) return;
    ds.shm_perm.gid = group;
    if (shmctl(id, IPC_SET, &ds) != 0)
        WLAN_LOG(LOG_WARNING, "libvexa: cannot give the shared memory group %u, error:%d\n",
                 static_cast<unsigned>(group), errno);
}

void set_semaphore_group(int id, gid_t group) {
    struct semid_ds ds;
    semun_arg arg;
    arg.buf = &ds;
    if (group == static_cast<gid_t>(-1) || semctl(id, 0, IPC_STAT, arg) != 0 || ds.sem_perm.gid == group)
        return;
    ds.sem_perm.gid = group;
    if (semctl(id, 0, IPC_SET, arg) != 0)
        WLAN_LOG(LOG_WARNING, "libvexa: cannot give the semaphores group %u, error:%d\n",
                 static_cast<unsigned>(group), errno);
}

// Step 1: the segment's id. Only an exclusive create counts as creating it.
bool get_segment(const std::string& path) {
    if (site_mem.shmid != -1) return true;
    const key_t key = ftok(path.c_str(), site_mem.shm_project);
    WLAN_DEBUG(SS_DEBUG_MASK, LOG_DEBUG, "libvexa: key is %d\n", static_cast<int>(key));
    if (key == static_cast<key_t>(-1)) {
        WLAN_LOG(LOG_ERR, "libvexa: Failed to obtain memory key for %d, error is %d", site_mem.shm_project,
                 errno);
        return false;
    }
    bool created = true;
    int id = shmget(key, site_mem.size, IPC_CREAT | IPC_EXCL | SS_PERMISSIONS);
    if (id == -1 && errno == EEXIST) {
        created = false;
        id = shmget(key, site_mem.size, SS_PERMISSIONS);
    }
    WLAN_DEBUG(SS_DEBUG_MASK, LOG_DEBUG, "libvexa: shmid is %d\n", id);
    if (id == -1) {
        WLAN_LOG(LOG_ERR, "libvexa: Failed to allocated shared memory of size %d, error:%d\n",
                 static_cast<int>(site_mem.size), errno);
        return false;
    }
    if (created) set_segment_group(id, socket_group(path));
    site_mem.shmid = id;
    segment_fresh = created;
    return true;
}

// Step 2: attach; the creator clears the table at its first attach.
bool attach_segment() {
    if (site_mem.addr != kNotAttached) return true;
    void* addr = shmat(site_mem.shmid, nullptr, 0);
    if (addr == kNotAttached) {
        WLAN_LOG(LOG_ERR, "libvexa: Error while attaching the Shared memory, error:%d\n", errno);
        return false;
    }
    WLAN_DEBUG(SS_DEBUG_MASK, LOG_DEBUG, "libvexa: ptr is %x\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(addr)));
    site_mem.addr = addr;
    if (segment_fresh) memset(addr, 0, site_mem.size);
    segment_fresh = false;
    return true;
}

// A set just created: semaphore i is 1 when i is even, 0 when odd.
void init_semaphores(int id) {
    for (int i = 0; i < site_mem.nsems; ++i) {
        semun_arg arg;
        arg.val = (i % 2 == 0) ? 1 : 0;
        if (semctl(id, i, SETVAL, arg) != 0)
            WLAN_LOG(LOG_ERR, "libvexa: Failed to create semaphores, error:%d\n", errno);
    }
}

// Step 3: the semaphore set; only its creator sets its value, so a process that attaches
// later never frees a semaphore that someone holds.
bool get_semaphores(const std::string& path) {
    if (site_mem.semid != -1) return true;
    const key_t key = ftok(path.c_str(), site_mem.sem_project);
    if (key == static_cast<key_t>(-1)) {
        WLAN_LOG(LOG_ERR, "libvexa: Failed to obtain semaphore key for %d, error is %d", site_mem.sem_project,
                 errno);
        return false;
    }
    int id = semget(key, site_mem.nsems, SS_PERMISSIONS);
    if (id == -1) {
        id = semget(key, site_mem.nsems, IPC_CREAT | IPC_EXCL | SS_PERMISSIONS);
        if (id != -1) {
            set_semaphore_group(id, socket_group(path));
            init_semaphores(id);
        } else if (errno == EEXIST) {  // another process created it in between
            id = semget(key, site_mem.nsems, SS_PERMISSIONS);
        }
    }
    if (id == -1) {
        WLAN_LOG(LOG_ERR, "libvexa: Failed to create semaphores, error:%d\n", errno);
        return false;
    }
    site_mem.semid = id;
    return true;
}

int64_t monotonic_ms() { return wlan::monotonic_ms(); }

// Takes semaphore 0; wait_ms < 0 waits as long as needed. SEM_UNDO: a process that dies
// holding it gives it back.
int take_semaphore(int wait_ms) {
    const int id = site_mem.semid;
    if (id == -1) {
        WLAN_LOG(LOG_ERR, "libvexa: get_wlan_semaphore failed %d  %d\n", kSemaphore, EINVAL);
        return 1;
    }
    WLAN_DEBUG(SS_DEBUG_MASK, LOG_DEBUG, "libvexa: getting semaphore %d", kSemaphore);
    struct sembuf op = {kSemaphore, -1, SEM_UNDO};
    const int64_t deadline = monotonic_ms() + wait_ms;
    for (;;) {
        int rc;
        if (wait_ms < 0) {
            rc = semop(id, &op, 1);
        } else {
            const int64_t left = deadline - monotonic_ms();
            struct timespec t = {static_cast<time_t>(left > 0 ? left / 1000 : 0),
                                 static_cast<long>(left > 0 ? (left % 1000) * 1000000 : 0)};
            rc = semtimedop(id, &op, 1, &t);
        }
        if (rc == 0) break;
        if (errno == EINTR) continue;
        WLAN_LOG(LOG_ERR, "libvexa: get_wlan_semaphore failed %d  %d\n", kSemaphore, errno);
        return 1;
    }
    WLAN_DEBUG(SS_DEBUG_MASK, LOG_DEBUG, "libvexa: got semaphore %d", kSemaphore);
    return 0;
}

int release_semaphore() {
    WLAN_DEBUG(SS_DEBUG_MASK, LOG_DEBUG, "libvexa: release semaphore %d", kSemaphore);
    struct sembuf op = {kSemaphore, 1, SEM_UNDO};
    if (site_mem.semid == -1) errno = EINVAL;
    if (site_mem.semid == -1 || semop(site_mem.semid, &op, 1) != 0) {
        WLAN_LOG(LOG_ERR, "libvexa: release_semaphore failed: %m\n");
        return 1;
    }
    return 0;
}

site_survey_table_t* attached_table() {
    void* addr = site_mem.addr;
    return addr == kNotAttached ? nullptr : static_cast<site_survey_table_t*>(addr);
}

}  // namespace

extern "C" site_survey_table_t* SS_GetSiteSurvey(void) {
    std::lock_guard<std::mutex> guard(handle_lock);
    const std::string path = key_path();
    if (!get_segment(path) || !attach_segment() || !get_semaphores(path)) return nullptr;
    return static_cast<site_survey_table_t*>(site_mem.addr);
}

extern "C" int SS_BeginUpdate(void) { return take_semaphore(SS_WRITER_WAIT_MS); }
extern "C" int SS_EndUpdate(void) { return release_semaphore(); }
extern "C" int wlanAPI_SS_BeginUpdate(void) { return take_semaphore(-1); }
extern "C" int wlanAPI_SS_EndUpdate(void) { return release_semaphore(); }

extern "C" site_survey_entry_t* SS_GetSortedBSSID(site_survey_table_t* table, uint16_t i) {
    if (table == nullptr) return nullptr;
    uint32_t count = table->count;
    if (count > SS_MAX_ENTRIES) count = SS_MAX_ENTRIES;
    if (i >= count) return nullptr;
    const uint16_t n = table->order[i];
    return n < count ? &table->entries[n] : nullptr;
}

extern "C" const site_survey_entry_t* wlanAPI_SS_GetBSSID(uint32_t i) {
    site_survey_table_t* table = attached_table();
    const site_survey_entry_t* e = (table != nullptr && i < SS_MAX_ENTRIES)
                                       ? SS_GetSortedBSSID(table, static_cast<uint16_t>(i))
                                       : nullptr;
    // Stale: missing from the last SS_STALE_SWEEPS sweeps or more.
    if (e == nullptr || uint64_t(e->generation_seen) + SS_STALE_SWEEPS < table->generation) {
        WLAN_DEBUG(SS_DEBUG_MASK, LOG_DEBUG, "%d) End Of List", static_cast<int>(i));
        return nullptr;
    }
    WLAN_DEBUG(SS_DEBUG_MASK, LOG_DEBUG, "%d) %d %.*s %d", static_cast<int>(i), e->ap.channel,
               static_cast<int>(strnlen(e->ap.apName, sizeof e->ap.apName)), e->ap.apName, e->rssi_avg);
    return e;
}

extern "C" const char* wlanAPI_SS_GetSSID(void) {
    site_survey_table_t* table = attached_table();
    return table != nullptr ? table->ssid : nullptr;
}

extern "C" void SS_Done(void) {
    std::lock_guard<std::mutex> guard(handle_lock);
    if (site_mem.shmid != -1 && shmctl(site_mem.shmid, IPC_RMID, nullptr) != 0)
        WLAN_LOG(LOG_ERR, "libvexa: Failed to deallocate shared memory %d", site_mem.shmid);
    if (site_mem.addr != kNotAttached && shmdt(site_mem.addr) != 0)
        WLAN_LOG(LOG_ERR, "libvexa: Failed to detach shared memory %d", site_mem.shmid);
    site_mem.shmid = -1;
    site_mem.semid = -1;
    site_mem.addr = kNotAttached;
    segment_fresh = false;
}

extern "C" void SS_Remove(void) {
    int semid;
    {
        std::lock_guard<std::mutex> guard(handle_lock);
        semid = site_mem.semid;
    }
    SS_Done();
    if (semid != -1 && semctl(semid, 0, IPC_RMID) != 0)
        WLAN_LOG(LOG_ERR, "libvexa: Failed to remove semaphore set %d", semid);
}
