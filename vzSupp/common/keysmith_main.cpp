// keysmith, the supplicant daemon: prepares the process, opens the configuration socket
// and the driver-event channel, registers the configuration handler and then only waits
// for the stop flag; configuration and driver events are handled on the adapter's event
// thread.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "TI_IPC_Api.h"
#include "TI_IPC_Supplicant.h"
#include "TI_IPC_Transport.h"
#include "keysmith_config.h"
#include "keysmith_handover.h"
#include "keysmith_supplicant.h"
#include "keysmith_trace.h"
#include "wlan_platform.h"

namespace {

constexpr rlim_t kCoreLimit = 0x100000;
constexpr useconds_t kIdleMicroseconds = 1000000;
constexpr useconds_t kStopPollMicroseconds = 10000;
constexpr int kStopPolls = 500;               // the supplicant's own shutdown gets 5 seconds
constexpr int kExitUnsafeRadioDirectory = 1;  // TIWLAN_SIM names another's or a shared directory

// The console for writing, as fopen(path, "w") opens it but created with mode 0600; a
// stand-in left by an earlier run with a wider mode is narrowed (a device keeps its own).
FILE* OpenConsole(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) fchmod(fd, 0600);
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const rlimit core{kCoreLimit, kCoreLimit};
    setrlimit(RLIMIT_CORE, &core);  // a failure is ignored

    // Under WLAN_ROOT the console is a stand-in file that receives the whole trace (SSIDs,
    // addresses): it is made for the owner alone.
    const std::string console_path = wlan_path("/dev/console");
    FILE* console = OpenConsole(console_path);
    if (console != nullptr) {
        const int hfile = fileno(console);
        if (dup2(hfile, 1) < 0)
            std::fprintf(console, "dup2(hfile, 1) failed: %d(%s)\n", errno, strerror(errno));
        if (dup2(hfile, 2) < 0)
            std::fprintf(console, "dup2(hfile, 2) failed: %d(%s)\n", errno, strerror(errno));
    } else {
        std::fprintf(stderr, "/dev/console open failed: %d(%s)\n", errno, strerror(errno));
    }

    int output = -1;
    if (argc == 2) {
        output = open(argv[1], O_WRONLY | O_CLOEXEC);
        if (output < 0) {
            std::perror(argv[1]);
            if (console != nullptr) std::fclose(console);
            return 0;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        if (dup2(output, 1) < 0 || dup2(output, 2) < 0)
            std::fprintf(stderr, "redirection to %s failed: %d(%s)\n", argv[1], errno, strerror(errno));
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    TISMgrTraceFromEnvironment();

    // The adapter's transport refuses a simulated radio's directory that is not this
    // process's own (TI_IPC_Transport.h): keysmith stops before any socket is made, as
    // cellard does.
    if (const char* why = ipc_TransportRefusal()) {
        std::printf("%s\n", why);
        return kExitUnsafeRadioDirectory;
    }

    if (config_ipc_server_init() != 0) {
        std::printf("\nCan't initialize configure socket\n");
        return -1;
    }
    TISMgrSetSupplicant(&ServiceSupplicant());
    if (ipc_Init() != 0) std::printf("---main(): ERROR IPC init\n");
    const config_ipc_params_t params{0, ConfigMessageHandler, 0};
    if (ipc_RegisterConfigMessages(&params, sizeof(params)) != 0)
        std::printf("---main(): ERROR registration CONFIG Messages\n");

    SuppHandOver& handover = SupplicantHandOver();
    while (handover.g_bStopSupplicant.load() != 1) usleep(kIdleMicroseconds);
    // The stop message is still releasing the supplicant, the adapter and the password on the
    // event thread; the process ends only after it has done so.
    for (int i = 0; i < kStopPolls && (SuppThreadRunning() || TISMgrInitialised()); ++i)
        usleep(kStopPollMicroseconds);
    // The event thread runs until the process ends: no datagram or driver event may reach
    // the manager or the hand-over area while the exit destroys them.
    ipc_StopEvents();

    if (console != nullptr) std::fclose(console);
    if (output > 0) close(output);
    return 0;
}
