/* The client calls work from a C program linked only with libvexa: a child process plays
 * the daemon's command socket for one Initialize and one "Get Profile" exchange. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wlan_applib.h"
#include "wlan_ipc.h"

static int failures;

#define CHECK(cond)                                                           \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                       \
        }                                                                     \
    } while (0)

static int read_request(int fd, wlan_ipc_message_t* msg) {
    memset(msg, 0, sizeof(*msg));
    return (int)read(fd, msg, sizeof(*msg));
}

/* The child: answers Initialize with 0 and "Get Profile" with 10 and a marked record. */
static int serve(int listener) {
    wlan_ipc_message_t msg;
    wlan_ipc_reply_t reply;
    int conn = accept(listener, NULL, NULL);
    if (conn < 0) return 1;
    if (read_request(conn, &msg) != 68 || msg.header != 0x01000044u ||
        strcmp(msg.payload.name, "c-client") != 0)
        return 2;
    memset(&reply, 0, sizeof(reply));
    if (write(conn, &reply, 8) != 8) return 3;
    if (read_request(conn, &msg) != 8 || wlan_ipc_header_command(msg.header) != WLAN_CMD_GET_PROFILE)
        return 4;
    reply.command = WLAN_CMD_GET_PROFILE;
    reply.result = WLAN_ERR_INVALID_PROFILE;
    reply.payload.profile.number = msg.payload.value;
    strcpy(reply.payload.profile.ssid, "from-c");
    if (write(conn, &reply, sizeof(reply)) != (ssize_t)sizeof(reply)) return 5;
    close(conn);
    return 0;
}

int main(void) {
    char root[] = "/tmp/applib-c-XXXXXX";
    char path[128];
    struct sockaddr_un addr;
    wlan_profile_t profile;
    wlan_event_callbacks_t callbacks;
    int listener, status = -1, event_fd = 0;
    pid_t child;

    if (mkdtemp(root) == NULL) return 1;
    setenv("WLAN_ROOT", root, 1);
    snprintf(path, sizeof(path), "%s/tmp", root);
    mkdir(path, 0755);

    CHECK(wlanAPI_init("c-client") == ENOENT); /* nobody there yet */
    wlanAPI_deinit();

    snprintf(path, sizeof(path), "%s%s", root, WLAN_IPC_CMD_PATH);
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(addr.sun_path)) return 1;
    memcpy(addr.sun_path, path, strlen(path));
    if (listener < 0 || bind(listener, (struct sockaddr*)&addr, sizeof(addr)) != 0 ||
        listen(listener, 1) != 0)
        return 1;
    child = fork();
    if (child == 0) _exit(serve(listener));

    CHECK(wlanAPI_init("c-client") == 0);
    memset(&profile, 0, sizeof(profile));
    CHECK(wlanAPI_get_profile(&profile, 7) == WLAN_ERR_INVALID_PROFILE);
    CHECK(profile.number == 7 && strcmp(profile.ssid, "from-c") == 0); /* copied whatever the result */
    memset(&callbacks, 0, sizeof(callbacks));
    CHECK(wlanAPI_SubscribeEvents(&callbacks, &event_fd) == ENOENT && event_fd == -1); /* no event socket */
    CHECK(wlanAPI_StartEventThread() == WLAN_ERR_EVENT_SOCKET_CLOSED);
    CHECK(wlanAPI_deinit() == 0);

    waitpid(child, &status, 0);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(listener);
    unlink(path);
    snprintf(path, sizeof(path), "%s/tmp", root);
    rmdir(path);
    rmdir(root);
    return failures == 0 ? 0 : 1;
}
