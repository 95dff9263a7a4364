#include "dcf/dcfMonotonicClockAndRandom.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <unistd.h>

#include "crypto/dcfHashWipe.h"
#include "crypto/dcfMD5.h"
#include "dcf/dcfStartup.h"

namespace {

// The clock is built after the global lock, and deleted after the random source, by
// this holder (a function-local static, so the order holds whichever unit asks first).
struct ClockHolder {
    ClockHolder() {
        (void)os_global_mutex();
        clock = std::make_unique<dcfMonotonicClock>();
        dcfStartupRecord(dcfStartupStep::Clock);
    }
    std::unique_ptr<dcfMonotonicClock> clock;
};

dcfMonotonicClock& TheClock() {
    static ClockHolder holder;
    return *holder.clock;
}

dcfRandomSource& TheRandomSource() {
    (void)TheClock();  // the seeding reads the clock: it must exist first
    static dcfRandomSource source;
    return source;
}

// Builds all three before main, even when no unit asks for them during start-up.
[[maybe_unused]] const bool g_built_before_main = (TheRandomSource(), true);

// Reads until n bytes arrived; false on an error or an early end.
template <class ReadFn>
bool ReadFully(uint8_t* out, size_t n, ReadFn read_some) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read_some(out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

struct UniqueFd {
    int fd;
    ~UniqueFd() {
        if (fd >= 0) close(fd);
    }
};

// Fills out with n bytes of the kernel's random pool. The stream's own inputs (clock,
// addresses, a busy-wait count) are guessable; these are not.
bool ReadOsRandom(uint8_t* out, size_t n) {
    if (ReadFully(out, n, [](uint8_t* p, size_t k) { return getrandom(p, k, 0); })) return true;
    // Kernels without getrandom: the device gives the same pool. A device node, so it is
    // not moved under the test root.
    UniqueFd dev{open("/dev/urandom", O_RDONLY | O_CLOEXEC)};
    if (dev.fd < 0) return false;
    return ReadFully(out, n, [&dev](uint8_t* p, size_t k) { return read(dev.fd, p, k); });
}

template <class T>
void Feed(dcfMD5& md5, const T& value) {
    md5.Update(&value, sizeof(value));
}

}  // namespace

// ---- clock

uint32_t dcfMonotonicClock::GetMilliseconds() {
    struct timespec ts;
    if (dcfPosix().clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        dcfUnsupportedPlatformException e("POSIX clock_gettime(CLOCK_REALTIME) method failed");
        DCF_THROW(e);
    }
    // 32-bit arithmetic on purpose: the value wraps every 2^32 ms (about 49.7 days).
    uint32_t raw = static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
    return Advance(raw);
}

uint32_t dcfMonotonicClock::Advance(uint32_t raw) {
    os_mutex_guard guard(m_lock);
    // A step back of less than 2^31 ms is hidden; the 32-bit wrap (near 2^32 to near 0)
    // has a negative signed difference and passes through as forward movement.
    if (m_last > raw && static_cast<int32_t>(m_last - raw) >= 0) m_offset += m_last - raw;
    m_last = raw;
    return raw + m_offset;
}

namespace {
// The test clock: set flag and value in one word, so readers on any thread see both at once.
std::atomic<uint64_t> g_test_clock{0};
constexpr uint64_t kTestClockSet = uint64_t{1} << 32;
}  // namespace

void dcfTestClockSet(uint32_t ms) { g_test_clock.store(kTestClockSet | ms); }

void dcfTestClockAdvance(int32_t delta_ms) {
    uint64_t v = g_test_clock.load();
    while (!g_test_clock.compare_exchange_weak(
        v,
        kTestClockSet | static_cast<uint32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(delta_ms)))) {
    }
}

void dcfTestClockRelease() { g_test_clock.store(0); }

bool dcfTestClockRead(uint32_t* ms) {
    const uint64_t v = g_test_clock.load();
    if ((v & kTestClockSet) == 0) return false;
    *ms = static_cast<uint32_t>(v);
    return true;
}

uint32_t dcfGetMonotonicMilliseconds() {
    uint32_t ms;
    if (dcfTestClockRead(&ms)) return ms;
    return TheClock().GetMilliseconds();
}

// ---- random source

dcfRandomSource::dcfRandomSource() {
    uint8_t digest[dcfMD5::kDigestSize];
    if (dcfRandomSourceStartSeed != nullptr)
        dcfRandomSourceStartSeed(digest);
    else
        CollectSeed(this, digest);
    m_stream.Seed(digest, sizeof(digest));
    dcfHashWipe(digest, sizeof(digest));
    dcfStartupRecord(dcfStartupStep::RandomSource);
}

void dcfRandomSource::CollectSeed(const dcfRandomSource* self, uint8_t digest[16]) {
    dcfMD5 md5;
    Feed(md5, dcfGetMonotonicMilliseconds());

    // How many calls of time() still see the same second: a busy wait of up to a second.
    const time_t t0 = time(nullptr);
    uint32_t count = 0;
    while (time(nullptr) == t0) ++count;
    Feed(md5, t0);
    Feed(md5, count);

    uint8_t local[32];
    memset(local, 0, sizeof(local));
    const uint8_t* local_address = local;
    Feed(md5, local_address);
    md5.Update(local, sizeof(local));

    Feed(md5, self);

    // Heap addresses, in allocation order; freed once the digest is taken.
    std::unique_ptr<uint32_t> blocks[4];
    for (auto& block : blocks) {
        block = std::make_unique<uint32_t>(0);
        const uint32_t* address = block.get();
        Feed(md5, address);
    }

    uint8_t os_bytes[32];
    if (!ReadOsRandom(os_bytes, sizeof(os_bytes))) {
        // Nonces and keys come from this stream; without the kernel's bytes they would
        // be guessable, so the process does not start.
        dcfUnsupportedPlatformException e("no random bytes from the operating system for the random source");
        DCF_THROW(e);
    }
    md5.Update(os_bytes, sizeof(os_bytes));
    dcfHashWipe(os_bytes, sizeof(os_bytes));
    md5.Final(digest);
}

void dcfRandomSource::GetBytes(void* buffer, uint32_t n) {
    os_mutex_guard guard(m_lock);
    auto* out = static_cast<uint8_t*>(buffer);
    while (n > 0 && !m_queued.empty()) {
        *out++ = m_queued.front();
        m_queued.pop_front();
        --n;
    }
    if (n > 0) m_stream.Read(out, n);
}

void dcfRandomSource::Queue(const void* bytes, size_t length) {
    os_mutex_guard guard(m_lock);
    const auto* p = static_cast<const uint8_t*>(bytes);
    m_queued.insert(m_queued.end(), p, p + length);
}

void dcfRandomSource::Reseed(const void* seed, size_t length) {
    os_mutex_guard guard(m_lock);
    m_stream.Seed(seed, length);
}

void dcfGetRandomBytes(void* buffer, uint32_t n) { TheRandomSource().GetBytes(buffer, n); }

void dcfSeedRandomSourceForTest(const void* seed, size_t length) { TheRandomSource().Reseed(seed, length); }

void dcfQueueRandomBytesForTest(const void* bytes, size_t length) { TheRandomSource().Queue(bytes, length); }
