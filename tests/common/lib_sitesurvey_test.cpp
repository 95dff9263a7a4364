#include "lib_sitesurvey.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "temp_root.h"

namespace fs = std::filesystem;

namespace {

// The command socket's directory under root, whose inode makes the table's keys.
void make_key_file(const fs::path& root) {
    vexa_test::make_key_file(root, SS_SHM_PROJECT_ID, SS_SEM_PROJECT_ID);
}

const site_mem_t kFreshHandle = {-1,
                                 -1,
                                 SS_TABLE_SIZE,
                                 SS_NUM_SEMAPHORES,
                                 reinterpret_cast<void*>(-1),
                                 SS_SHM_PROJECT_ID,
                                 SS_SEM_PROJECT_ID};

// A process's first look at the table: forgets (without removing) what this process had.
void forget_handle() {
    if (site_mem.addr != reinterpret_cast<void*>(-1)) shmdt(site_mem.addr);
    site_mem = kFreshHandle;
}

int semaphore_value(int semid) { return semctl(semid, 0, GETVAL); }

// Runs body in a child process and returns its exit status (body's result), or -1 when it
// did not exit normally. The child never returns into the test framework.
template <typename F>
int in_child(F body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A root of its own with the command socket's file, which the keys are made from. Removes
// the segment and the semaphore set afterwards: they would outlive the test otherwise.
class SiteSurveyMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ss-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        make_key_file(root_);
        setenv("WLAN_ROOT", root_.c_str(), 1);
        forget_handle();
    }
    void TearDown() override {
        if (site_mem.semid != -1) semctl(site_mem.semid, 0, IPC_RMID);
        SS_Done();
        site_mem = kFreshHandle;
        unsetenv("WLAN_ROOT");
        fs::remove_all(root_);
    }
    fs::path root_;
};

TEST_F(SiteSurveyMemory, CreatorClearsOnceAndSetsUpGroupOnlyObjects) {
    EXPECT_EQ(SS_BeginUpdate(), 1) << "no semaphore set yet";
    EXPECT_EQ(SS_EndUpdate(), 1);

    site_survey_table_t* t = SS_GetSiteSurvey();
    ASSERT_NE(t, nullptr);
    const std::vector<uint8_t> zero(SS_TABLE_SIZE, 0);
    EXPECT_EQ(std::memcmp(t, zero.data(), SS_TABLE_SIZE), 0);
    EXPECT_EQ(semaphore_value(site_mem.semid), 1);

    struct stat st;
    ASSERT_EQ(stat((root_ / "tmp/wlan_ipc_cmd").c_str(), &st), 0);
    struct shmid_ds shm;
    ASSERT_EQ(shmctl(site_mem.shmid, IPC_STAT, &shm), 0);
    EXPECT_EQ(shm.shm_perm.mode & 0777, 0660u);
    EXPECT_EQ(shm.shm_perm.gid, st.st_gid);
    EXPECT_EQ(shm.shm_segsz, size_t(SS_TABLE_SIZE));
    struct semid_ds sem;
    union {
        int val;
        struct semid_ds* buf;
    } arg;
    arg.buf = &sem;
    ASSERT_EQ(semctl(site_mem.semid, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(sem.sem_perm.mode & 0777, 0660u);

    // A second call in the same process neither clears nor creates anything.
    t->generation = 42;
    const int shmid = site_mem.shmid, semid = site_mem.semid;
    EXPECT_EQ(SS_GetSiteSurvey(), t);
    EXPECT_EQ(t->generation, 42u);
    EXPECT_EQ(site_mem.shmid, shmid);
    EXPECT_EQ(site_mem.semid, semid);

    EXPECT_EQ(SS_BeginUpdate(), 0);
    EXPECT_EQ(semaphore_value(semid), 0);
    EXPECT_EQ(SS_EndUpdate(), 0);
    EXPECT_EQ(semaphore_value(semid), 1);
}

// A reader that attaches while the writer holds the semaphore mid-survey: it neither clears
// the table nor resets the semaphore; the writer's timed take fails instead of blocking.
TEST_F(SiteSurveyMemory, LaterProcessOnlyAttaches) {
    site_survey_table_t* t = SS_GetSiteSurvey();
    ASSERT_NE(t, nullptr);
    t->generation = 7;
    t->count = 1;
    std::strcpy(t->ssid, "survey");
    ASSERT_EQ(SS_BeginUpdate(), 0);  // the writer is in the middle of an update

    const int status = in_child([] {
        forget_handle();
        site_survey_table_t* c = SS_GetSiteSurvey();
        if (c == nullptr) return 10;
        if (c->generation != 7 || c->count != 1 || std::strcmp(c->ssid, "survey") != 0) return 11;
        if (semaphore_value(site_mem.semid) != 0) return 12;
        const auto start = std::chrono::steady_clock::now();
        if (SS_BeginUpdate() != 1) return 13;  // held by the parent: gives up
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited < std::chrono::milliseconds(SS_WRITER_WAIT_MS / 2) || waited > std::chrono::seconds(5))
            return 14;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t->generation, 7u);
    EXPECT_EQ(semaphore_value(site_mem.semid), 0) << "still the parent's";
    EXPECT_EQ(SS_EndUpdate(), 0);
}

// Every sweep the writer rewrites the whole table under the semaphore; a reader process
// that copies it out under the semaphore never sees a half-written sweep.
TEST_F(SiteSurveyMemory, ReaderCopiesConsistentTablesUnderSemaphore) {
    site_survey_table_t* t = SS_GetSiteSurvey();
    ASSERT_NE(t, nullptr);
    int go[2];
    ASSERT_EQ(pipe(go), 0);

    const pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        forget_handle();
        site_survey_table_t* c = SS_GetSiteSurvey();
        char b;
        if (c == nullptr || read(go[0], &b, 1) != 1) _exit(10);
        auto copy = std::make_unique<site_survey_table_t>();
        uint32_t last = 0;
        int changes = 0;
        for (int n = 0; n < 400; ++n) {
            if (wlanAPI_SS_BeginUpdate() != 0) _exit(11);
            std::memcpy(copy.get(), c, sizeof *copy);
            if (wlanAPI_SS_EndUpdate() != 0) _exit(12);
            for (uint32_t i = 0; i < copy->count; ++i)
                if (copy->entries[i].generation_seen != copy->generation) _exit(13);
            if (copy->generation != last) ++changes;
            last = copy->generation;
        }
        _exit(changes > 1 ? 0 : 14);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int skipped = 0;
    int status = 0;
    for (uint32_t g = 1; waitpid(pid, &status, WNOHANG) == 0; ++g) {
        if (SS_BeginUpdate() != 0) {
            ++skipped;
            continue;
        }
        t->generation = g;
        t->count = SS_MAX_ENTRIES;
        for (auto& e : t->entries) e.generation_seen = g;
        ASSERT_EQ(SS_EndUpdate(), 0);
    }
    close(go[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(skipped, 0);
}

struct SortedCase {
    const char* what;
    uint32_t count;
    uint16_t order_at_i;
    uint32_t generation_seen;
    uint32_t i;
    bool found;
};

TEST_F(SiteSurveyMemory, ReadersBoundCheckAndSkipStaleEntries) {
    EXPECT_EQ(wlanAPI_SS_GetBSSID(0), nullptr) << "not attached";
    EXPECT_EQ(wlanAPI_SS_GetSSID(), nullptr);
    site_survey_table_t* t = SS_GetSiteSurvey();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(wlanAPI_SS_GetSSID(), t->ssid);

    const SortedCase cases[] = {
        {"fresh: seen 3 sweeps ago", 4, 2, 7, 1, true},
        {"stale: seen 4 sweeps ago", 4, 2, 6, 1, false},
        {"seen this sweep", 4, 3, 10, 3, true},
        {"i == count", 4, 0, 10, 4, false},
        {"order names an entry not in use", 4, 5, 10, 1, false},
        {"order beyond the table", 4, 0xFFFF, 10, 1, false},
        {"count beyond the table is cut to 256", 70000, 255, 10, 255, true},
        {"index beyond the table", 70000, 0, 10, 256, false},
        {"index past 16 bits", 4, 1, 10, 65537, false},
    };
    for (const auto& c : cases) {
        std::memset(t, 0, sizeof *t);
        t->generation = 10;
        t->count = c.count;
        if (c.i < SS_MAX_ENTRIES) t->order[c.i] = c.order_at_i;
        for (auto& e : t->entries) e.generation_seen = c.generation_seen;
        const site_survey_entry_t* e = wlanAPI_SS_GetBSSID(c.i);
        if (c.found) {
            EXPECT_EQ(e, &t->entries[c.order_at_i]) << c.what;
            EXPECT_EQ(SS_GetSortedBSSID(t, static_cast<uint16_t>(c.i)), e) << c.what;
        } else {
            EXPECT_EQ(e, nullptr) << c.what;
        }
    }
    EXPECT_EQ(SS_GetSortedBSSID(nullptr, 0), nullptr);
}

// A reader killed while it holds the semaphore gives it back (SEM_UNDO): the writer that
// had to skip an update while it was held takes it again, and its next update lands.
TEST_F(SiteSurveyMemory, ReaderKilledHoldingTheSemaphoreGivesItBack) {
    site_survey_table_t* table = SS_GetSiteSurvey();
    ASSERT_NE(table, nullptr);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        close(ready[0]);
        forget_handle();
        const bool held = SS_GetSiteSurvey() != nullptr && wlanAPI_SS_BeginUpdate() == 0;
        const char c = held ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        for (;;) pause();  // holds the semaphore until killed
    }
    ASSERT_GT(reader, 0);
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y') << "the reader could not take the semaphore";
    EXPECT_EQ(SS_BeginUpdate(), 1) << "taken while the reader holds it";
    EXPECT_EQ(semaphore_value(site_mem.semid), 0);

    ASSERT_EQ(kill(reader, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_EQ(semaphore_value(site_mem.semid), 1) << "the kernel gave the semaphore back";
    ASSERT_EQ(SS_BeginUpdate(), 0);
    table->generation = 77;
    EXPECT_EQ(SS_EndUpdate(), 0);
    EXPECT_EQ(semaphore_value(site_mem.semid), 1);
    // A reader that comes now sees the update.
    EXPECT_EQ(in_child([] {
                  forget_handle();
                  site_survey_table_t* t = SS_GetSiteSurvey();
                  if (t == nullptr || wlanAPI_SS_BeginUpdate() != 0) return 1;
                  const uint32_t generation = t->generation;
                  wlanAPI_SS_EndUpdate();
                  return generation == 77 ? 0 : 2;
              }),
              0);
}

TEST_F(SiteSurveyMemory, DoneRemovesSegmentAndForgetsIds) {
    ASSERT_NE(SS_GetSiteSurvey(), nullptr);
    const int shmid = site_mem.shmid, semid = site_mem.semid;
    SS_Done();
    EXPECT_EQ(site_mem.shmid, -1);
    EXPECT_EQ(site_mem.semid, -1);
    EXPECT_EQ(site_mem.addr, reinterpret_cast<void*>(-1));
    struct shmid_ds shm;
    EXPECT_NE(shmctl(shmid, IPC_STAT, &shm), 0) << "segment removed";
    EXPECT_EQ(semaphore_value(semid), 1) << "the semaphore set stays";
    semctl(semid, 0, IPC_RMID);

    // Without the command socket's directory there is no key and no table.
    fs::remove_all(root_ / "tmp");
    EXPECT_EQ(SS_GetSiteSurvey(), nullptr);
}

}  // namespace
