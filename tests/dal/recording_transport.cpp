#include "recording_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "TI_IPC_Api.h"

void RecordingTransport::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
    script_.clear();
}

std::vector<RecordedRequest> RecordingTransport::Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void RecordingTransport::Script(std::vector<DriverAnswer> answers) {
    std::lock_guard<std::mutex> guard(lock_);
    script_ = std::move(answers);
}

int RecordingTransport::EventOpens() {
    std::lock_guard<std::mutex> guard(lock_);
    return event_opens_;
}

void RecordingTransport::SendEvent(const Bytes& message) {
    ASSERT_EQ(::send(injector_fd_, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
}

bool RecordingTransport::OpenRequestSocket() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    return true;
}

void RecordingTransport::CloseRequestSocket() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = false;
}

bool RecordingTransport::HasRequestSocket() {
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

int RecordingTransport::Ioctl(unsigned long number, ti_ioctl_request_t& block, void* buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    RecordedRequest r{number, block, buffer != nullptr, {}};
    if ((block.flags & kIoctlFlagInput) != 0) {
        const uint8_t* in = buffer != nullptr ? static_cast<const uint8_t*>(buffer)
                                              : reinterpret_cast<const uint8_t*>(&block.data);
        if (buffer != nullptr || block.length <= sizeof(block.data)) r.input.assign(in, in + block.length);
    }
    requests_.push_back(r);

    DriverAnswer a;
    if (!script_.empty()) {
        a = script_.front();
        script_.erase(script_.begin());
    }
    if (a.result != 0 || (block.flags & kIoctlFlagOutput) == 0) return a.result;
    if (a.bytes.empty() && !a.length) {
        for (size_t i = 0; i < block.length; ++i) a.bytes.push_back(AnswerByte(i));
    }
    const uint32_t capacity = block.length;
    const size_t n = std::min<size_t>(a.bytes.size(), capacity);
    if (n > 0 && capacity <= sizeof(block.data))
        std::memcpy(&block.data, a.bytes.data(), n);
    else if (n > 0 && buffer != nullptr)
        std::memcpy(buffer, a.bytes.data(), n);
    block.length = a.length.value_or(static_cast<uint32_t>(a.bytes.size()));
    return 0;
}

int RecordingTransport::OpenEventSocket() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    ++event_opens_;
    event_fd_ = sv[0];
    injector_fd_ = sv[1];
    return event_fd_;
}

ssize_t RecordingTransport::ReceiveEvent(uint8_t* buffer, size_t capacity) {
    ssize_t n = ::recv(event_fd_, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
    if (n == 0) return kEventClosed;
    return n < 0 ? n : std::min<ssize_t>(n, static_cast<ssize_t>(capacity));
}

namespace {

std::string& root_path() {
    static std::string root;
    return root;
}

// The adapter takes one transport per process. The tests of the connection manager's
// driver layer (cellard_*_test.cpp) start the simulated radio and claim the process for it
// through TIWLAN_SIM; every other test of this program runs over the recording transport.
// A run of only the former (ctest runs each test in a process of its own) leaves the
// transport to them; any other run installs the recording one and claims TIWLAN_SIM, so
// that the former skip.
bool RecordingTransportWanted() {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const ::testing::TestInfo& test = *suite.GetTestInfo(j);
            if (test.should_run() &&
                std::filesystem::path(test.file()).filename().string().rfind("cellard_", 0) != 0)
                return true;
        }
    }
    return false;
}

class DalEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!RecordingTransportWanted()) return;
        char tmpl[] = "/tmp/dal-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_path() = tmpl;
        std::filesystem::create_directories(root_path() + "/var/run");
        ::setenv("WLAN_ROOT", tmpl, 1);
        ::setenv("TIWLAN_SIM", "recording-transport", 1);  // no directory: only the claim
        Driver();
        ASSERT_EQ(ipc_Init(), 0);
    }
    void TearDown() override {
        if (root_path().empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(root_path(), ec);
    }
};

[[maybe_unused]] const bool registered = (::testing::AddGlobalTestEnvironment(new DalEnvironment), true);

}  // namespace

RecordingTransport& Driver() {
    static RecordingTransport* transport = [] {
        auto* t = new RecordingTransport;  // lives as long as the event thread
        ipc_SetTransport(t);
        return t;
    }();
    return *transport;
}

const char* TestRoot() { return root_path().c_str(); }
