// The daemon's side of the client protocol, over real sockets: the request framing, the
// dispatcher, the client limits, subscriptions with the current picture, the event
// senders and their failure counters, and clients that stop reading or die mid-request.
#include "cellard_ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cellard_cmd.h"
#include "cellard_ctx.h"
#include "cellard_services.h"
#include "cellard_process.h"
#include "fd_listener.h"
#include "fd_server.h"
#include "wlan_ipc.h"
#include "hex.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexa_test::Bytes;
using vexa_test::read_n;
using vexa_test::send_all;

// ---- raw client side ----------------------------------------------------------------

struct Fd {
    // A value below 0 means no descriptor is held; the destructor and reset() then close nothing.
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    // The swap hands the old descriptor to the source object. Assigning from a temporary therefore
    // closes the old connection at the end of that statement.
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    // Closes at once instead of at the end of the scope, which lets a test play a client that goes
    // away. Storing -1 keeps the destructor from closing the same number again, which could by
    // then belong to another connection.
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// A missing reply fails the test instead of hanging it.
Fd connect_to(const std::string& path) { return Fd(vexa_test::connect_unix(path, 2)); }

// Copies in host byte order without a bounds check, so the caller must have sized b to at least at
// + 4 bytes.
void put32(Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// A request of the given code and payload; its length field is the real length unless
// told otherwise.
Bytes request(int code, const Bytes& payload = {}, int length_field = -1) {
    Bytes b(4 + payload.size());
    // Any value from 0 upwards replaces the real length, so 0 can itself be sent as a wrong
    // length; only a negative value selects the size of the buffer, for example 4 + 64 = 68 for a
    // name request.
    uint32_t len = length_field >= 0 ? uint32_t(length_field) : uint32_t(b.size());
    put32(b, 0, wlan_ipc_header(uint32_t(code), len));
    std::copy(payload.begin(), payload.end(), b.begin() + 4);
    return b;
}

// The protocol's own request of a code: the payload is zero, of the table's length.
Bytes table_request(int code) { return request(code, Bytes(wlan_ipc_commands[code].request_len - 4u, 0)); }

// The name field has a fixed size: a shorter name is padded with zeros, while a name that fills or
// exceeds the field is cut and goes out without a terminator.
Bytes name_request(const std::string& name) {
    Bytes p(WLAN_IPC_NAME_SIZE, 0);
    memcpy(p.data(), name.data(), std::min(name.size(), p.size()));
    return request(WLAN_CMD_INITIALIZE_IPC, p);
}

Bytes subscription(uint32_t mask, const std::string& name) {
    // Three parts make up the message: the header word at offset 0, the mask at 4 and the
    // zero-padded name at 8.
    Bytes b(sizeof(wlan_subscribe_message_t), 0);
    put32(b, 0, WLAN_IPC_SUBSCRIBE_HEADER);
    put32(b, 4, mask);
    memcpy(b.data() + 8, name.data(), std::min(name.size(), size_t(WLAN_IPC_NAME_SIZE)));
    return b;
}

struct Reply {
    // Both stay -1 when fewer than 8 bytes arrive, so a check for result 0 or for a command code
    // fails instead of passing on a missing reply.
    int32_t command = -1, result = -1;
    Bytes payload;
};

// `length` must be the full size of the expected reply, the two leading words included. Bytes
// beyond it stay in the stream and would be taken for the start of the next reply.
Reply read_reply(int fd, size_t length = WLAN_IPC_REPLY_HEADER_SIZE) {
    Bytes b = read_n(fd, length);
    Reply r;
    if (b.size() < 8) return r;
    memcpy(&r.command, b.data(), 4);
    memcpy(&r.result, b.data() + 4, 4);
    r.payload.assign(b.begin() + 8, b.end());
    return r;
}

// True when nothing arrives within the wait (and the stream is still open).
bool quiet(int fd, std::chrono::milliseconds wait = 50ms) {
    struct pollfd p = {fd, POLLIN, 0};
    // Only a timeout gives 0. A closed connection makes the descriptor readable, so it counts as
    // not quiet, as does a poll error.
    return poll(&p, 1, int(wait.count())) == 0;
}

// True when the daemon closed the connection (after any bytes still queued).
bool closed_by_peer(int fd) {
    uint8_t b[WLAN_IPC_MAX_REPLY];
    for (;;) {
        // Queued bytes are read and dropped until the stream ends. A reset also counts as closed,
        // since that is what a peer leaves behind when it closes with unread input; another error,
        // such as a receive timeout, means the connection was not seen to close.
        ssize_t r = recv(fd, b, sizeof(b), 0);
        if (r == 0) return true;
        if (r < 0) return errno == ECONNRESET;
    }
}

// The whole record is compared, padding and unused union bytes included, which is why expected
// events have to start from zero_event().
Bytes event_bytes(const wlan_ipc_event_t& ev) {
    const auto* p = reinterpret_cast<const uint8_t*>(&ev);
    return Bytes(p, p + sizeof(ev));
}

wlan_ipc_event_t zero_event(int type) {
    wlan_ipc_event_t ev;
    // memset clears the padding and the complete union, not just its first member; leftover stack
    // bytes there would make byte comparisons fail at random.
    memset(&ev, 0, sizeof(ev));
    ev.type = type;
    return ev;
}

// Polls because the daemon handles closes and subscriptions on its own thread, some time after the
// client's call has returned. The predicate runs repeatedly, so it must be free of lasting
// effects.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 2000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last try after the deadline catches a condition that became true during the final sleep,
    // or while this thread was not scheduled.
    return pred();
}

// ---- the daemon side: the command loop on its own thread ---------------------------

std::atomic<bool> g_stop_loop{false};

// Holds the loop between two waits while a test writes, so that the next wait finds all
// of it at once.
struct ParkingGate {
    // The mutex guards both flags, and the one condition variable serves both directions: the loop
    // announces `parked`, the test announces that `wanted` is over.
    std::mutex m;
    std::condition_variable cv;
    bool wanted = false, parked = false;
} g_gate;

// Installed as the server's awake callback. Returning 1 ends the loop and 0 lets it go on to serve
// what the wait found. The stop flag is tested first, so that a stopping server does not park.
int loop_awake(fd_server_t*) {
    if (g_stop_loop) return 1;
    std::unique_lock<std::mutex> l(g_gate.m);
    if (!g_gate.wanted) return 0;
    g_gate.parked = true;
    g_gate.cv.notify_all();
    // Waiting releases the gate's mutex, which while_parked() needs in order to see `parked` and
    // later to clear `wanted`.
    g_gate.cv.wait(l, [] { return !g_gate.wanted; });
    g_gate.parked = false;
    // The stop flag is read again because it may have changed while the loop was parked.
    return g_stop_loop ? 1 : 0;
}

// Runs a complete daemon side inside the test process, with its own context, services and socket
// directory. The stop flag and the gate are globals shared by all instances, so only one server
// may be alive at a time; tests that need several create them one after another.
class IpcServer {
  public:
    // `adjust` changes the server's own services before the loop starts.
    explicit IpcServer(void (*adjust)(cellard_services_t&) = nullptr) {
        // The services are copied, so a change made by `adjust` ends with this server and the
        // defaults stay as they are for the next test.
        services_ = *cellard_default_services();
        if (adjust != nullptr) adjust(services_);
        char tmpl[] = "/tmp/cellard_ipc_test.XXXXXX";
        // mkdtemp replaces the X's in the template and creates the directory, which gives each
        // server socket paths of its own.
        dir_ = mkdtemp(tmpl);
        cmd_path_ = dir_ + "/wlan_ipc_cmd";
        event_path_ = dir_ + "/wlan_ipc_event";
        init_cellard_ctx(ctx_.get());  // returns with ctx_mutex held
        ctx_->services = &services_;
        fd_server_init(&ctx_->cmd_server, 30, &ctx_->ctx_mutex);
        fd_server_set_name(ctx_->cmd_server, "CMD SERVER");
        fd_server_set_server_data(ctx_->cmd_server, ctx_.get());
        fd_server_set_awake_callback(ctx_->cmd_server, &loop_awake);
        // The listener keeps a pointer into cmd_path_, so the string must not be changed once this
        // line has run; the same holds for event_path_ below.
        cmd_ = {cmd_path_.c_str(), &AllocateClient, &CmdPending, ctx_.get(), &ReleaseClient, 0660, gid_t(-1)};
        event_ = {event_path_.c_str(),
                  &AllocateEventClient,
                  &EventCmdPending,
                  ctx_.get(),
                  &ReleaseEventClient,
                  0660,
                  gid_t(-1)};
        cmdHand_open(ctx_->cmd_server, &cmd_);
        cmdHand_open(ctx_->cmd_server, &event_);
        // Released here because the loop thread takes the mutex itself: a pthread mutex has to be
        // unlocked by the thread that locked it.
        pthread_mutex_unlock(&ctx_->ctx_mutex);
        // The destructor of an earlier server left the flag true. It must be cleared before the
        // thread starts, or the new loop would end at its first wakeup.
        g_stop_loop = false;
        loop_ = std::thread([this] {
            // fd_server() is entered with the context locked. The server was given this same mutex
            // and lets go of it while it waits; otherwise locked() could never get in from the
            // test's thread.
            pthread_mutex_lock(&ctx_->ctx_mutex);
            fd_server(ctx_->cmd_server);
            pthread_mutex_unlock(&ctx_->ctx_mutex);
        });
    }
    ~IpcServer() {
        // The order matters: the flag is set before the wakeup, so the callback that the wakeup
        // triggers sees it. The server is closed and the mutex destroyed only after the join, when
        // no other thread can be using them.
        g_stop_loop = true;
        wakeup_server(ctx_->cmd_server);
        loop_.join();
        fd_server_close(ctx_->cmd_server);
        pthread_mutex_destroy(&ctx_->ctx_mutex);
        // The error_code overload reports failure through `ec` instead of throwing, as an
        // exception must not leave a destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs f on the context with its mutex held, as every thread of the daemon does.
    template <typename F>
    auto locked(F f) {
        pthread_mutex_lock(&ctx_->ctx_mutex);
        struct Unlock {
            pthread_mutex_t* m;
            ~Unlock() { pthread_mutex_unlock(m); }
        } u{&ctx_->ctx_mutex};
        return f(ctx_.get());
    }

    // Runs `write` while the loop is parked after a wait (not holding the context).
    template <typename F>
    void while_parked(F write) {
        {
            std::unique_lock<std::mutex> l(g_gate.m);
            // `wanted` is set before the wakeup, so the callback run by that wakeup finds it. The
            // wait then gives up the gate's mutex until loop_awake() has reported itself parked.
            g_gate.wanted = true;
            wakeup_server(ctx_->cmd_server);
            g_gate.cv.wait(l, [] { return g_gate.parked; });
        }
        // Runs with neither the gate's mutex nor the context held. It may connect and send, since
        // the kernel queues both, but it must not wait for an answer: the loop cannot give one
        // until it is released below.
        write();
        std::lock_guard<std::mutex> l(g_gate.m);
        g_gate.wanted = false;
        g_gate.cv.notify_all();
    }

    // Waits for the reply to command 0, so on return the client has its slot and its name. Clients
    // made one after another thus take their slots in a known order.
    Fd command_client(const std::string& name) {
        Fd c = connect_to(cmd_path_);
        send_all(c.fd, name_request(name));
        Reply r = read_reply(c.fd);
        EXPECT_EQ(r.result, 0) << name;
        return c;
    }
    // Returns as soon as the request is written. A test that depends on the subscription must call
    // subscribed() or read a first event before it goes on.
    Fd subscriber(uint32_t mask, const std::string& name) {
        Fd c = connect_to(event_path_);
        send_all(c.fd, subscription(mask, name));
        return c;
    }
    // Waits until the subscription of `name` is stored.
    bool subscribed(const std::string& name) {
        return eventually([&] {
            return locked([&](cellard_ctx_t* ctx) {
                for (const event_client_t& e : ctx->event_client)
                    if (e.in_use && name == e.name) return true;
                return false;
            });
        });
    }
    // The count includes the two built-in clients, so a server without connections gives 2.
    int command_clients_in_use() {
        return locked([](cellard_ctx_t* ctx) {
            int n = 0;
            for (const cmd_client_t& c : ctx->cmd_client) n += c.in_use ? 1 : 0;
            return n;
        });
    }

    const std::string& cmd_path() const { return cmd_path_; }
    const std::string& event_path() const { return event_path_; }

  private:
    // The context points at this copy, so it has to live until the loop has been joined.
    cellard_services_t services_{};
    std::string dir_, cmd_path_, event_path_;
    std::unique_ptr<cellard_ctx_t> ctx_ = std::make_unique<cellard_ctx_t>();
    // The server gets the addresses of these two, so they are members rather than locals of the
    // constructor.
    fd_listener_t cmd_{}, event_{};
    std::thread loop_;
};

// ---- framing ----------------------------------------------------------------------------

struct Framed {
    // The header word as received, the number of bytes the reader kept, and its verdict on the
    // length. For a bad length just the 4 header bytes are kept.
    uint32_t header;
    uint32_t have;
    bool bad;
};

// Feeds the stream in pieces of at most `chunk` bytes, as a socket may deliver it.
std::vector<Framed> frame(const Bytes& stream, size_t chunk) {
    ipc_frame_reader_t r;
    ipc_frame_reset(&r);
    std::vector<Framed> out;
    size_t at = 0;
    while (at < stream.size()) {
        size_t want = 0;
        uint8_t* space = ipc_frame_space(&r, &want);
        // The reader's own limit is what separates requests: with two requests of 8 and 4 bytes
        // and a chunk of 5000, the copy must stop after 8, or the second would be swallowed by the
        // first.
        size_t n = std::min({want, chunk, stream.size() - at});
        memcpy(space, stream.data() + at, n);
        at += n;
        // False means that the request is still incomplete, or that an oversized one is still
        // being skipped, so the next piece is fed to the same reader.
        if (!ipc_frame_commit(&r, n)) continue;
        uint32_t h;
        memcpy(&h, r.buf, 4);
        // Nothing of an earlier or later request may sit past the current one.
        for (size_t i = r.have; i < sizeof(r.buf); ++i)
            if (r.buf[i] != 0) ADD_FAILURE() << "byte " << i << " past the request";
        // The results are copied out before the reset, which prepares the same buffer for the next
        // request.
        out.push_back({h, r.have, ipc_frame_bad_length(&r)});
        ipc_frame_reset(&r);
    }
    // A request left incomplete at the end of the stream adds no entry, so the caller notices it
    // by the count.
    return out;
}

using vexa_test::Concat;

TEST(IpcFraming, TakesExactlyOneRequestAtATimeWhateverThePieces) {
    // 4 + 1996 = 2000 bytes, above the largest accepted request of 1188. The non-zero filler would
    // show up as a false header or a stale byte if part of it were not skipped.
    Bytes oversized = request(WLAN_CMD_PROFILE, Bytes(2000 - 4, 0xEE));
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<Framed> expect;
    };
    // Each expectation lists header, bytes kept and verdict. A name request is 4 + 64 = 68 bytes.
    // A length field of 2 or 0 consumes just the 4 header bytes, so the next request is read from
    // the byte right after them.
    const Case cases[] = {
        {"one request", name_request("a"), {{wlan_ipc_header(0, 68), 68, false}}},
        {"two requests in one write",
         Concat({table_request(WLAN_CMD_GLOBAL_WLAN_DISABLE), table_request(WLAN_CMD_START_SITE_SURVEY)}),
         {{wlan_ipc_header(2, 8), 8, false}, {wlan_ipc_header(9, 4), 4, false}}},
        {"length below a header",
         Concat({request(7, {}, 2), table_request(9)}),
         {{wlan_ipc_header(7, 2), 4, true}, {wlan_ipc_header(9, 4), 4, false}}},
        {"length 0", request(7, {}, 0), {{wlan_ipc_header(7, 0), 4, true}}},
        {"oversized request is skipped whole",
         Concat({oversized, table_request(9)}),
         {{wlan_ipc_header(4, 2000), 4, true}, {wlan_ipc_header(9, 4), 4, false}}},
        {"largest request",
         request(WLAN_CMD_PROFILE, Bytes(1184, 1)),
         {{wlan_ipc_header(4, 1188), 1188, false}}},
        {"a shorter request after a longer one leaves no stale bytes",
         Concat({request(WLAN_CMD_PROFILE, Bytes(1184, 1)), table_request(9)}),
         {{wlan_ipc_header(4, 1188), 1188, false}, {wlan_ipc_header(9, 4), 4, false}}},
    };
    for (const Case& c : cases) {
        // Pieces of 1, 3 and 7 bytes split headers and payloads at shifting places. 5000 is more
        // than the longest stream, 2004 bytes, so there only the reader's own limit decides how
        // much is taken.
        for (size_t chunk : {size_t(1), size_t(3), size_t(7), size_t(5000)}) {
            std::vector<Framed> got = frame(c.stream, chunk);
            // The count must match before the loop indexes the expectations.
            ASSERT_EQ(got.size(), c.expect.size()) << c.what << " chunk " << chunk;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].header, c.expect[i].header) << c.what << " #" << i << " chunk " << chunk;
                EXPECT_EQ(got[i].have, c.expect[i].have) << c.what << " #" << i << " chunk " << chunk;
                EXPECT_EQ(got[i].bad, c.expect[i].bad) << c.what << " #" << i << " chunk " << chunk;
            }
        }
    }
}

// ---- the dispatcher with the real table ------------------------------------------------

TEST(IpcCommands, ProtocolLevelAnswers) {
    IpcServer s;
    Fd c = s.command_client("tester");
    struct Case {
        const char* what;
        Bytes req;
        int32_t command, result;
    };
    // All cases share one connection, so each also shows that the refusal before it left the
    // stream in step. The wrong length is 4 + 8 = 12 bytes where the command takes 68.
    const Case cases[] = {
        {"code above 38", request(39), 39, WLAN_ERR_UNSUPPORTED_COMMAND},
        {"highest code", request(255), 255, WLAN_ERR_UNSUPPORTED_COMMAND},
        {"subscription on the command socket", subscription(1, "x"), 5, WLAN_ERR_UNSUPPORTED_COMMAND},
        {"illegal command", table_request(WLAN_CMD_ILLEGAL_COMMAND), 38, WLAN_ERR_UNSUPPORTED_COMMAND},
        {"length that does not fit the command", request(WLAN_CMD_INITIALIZE_IPC, Bytes(8, 'n')), 0,
         WLAN_ERR_UNSUPPORTED_COMMAND},
        {"initialize again", name_request("again"), 0, 0},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(send_all(c.fd, k.req)) << k.what;
        Reply r = read_reply(c.fd);
        EXPECT_EQ(r.command, k.command) << k.what;
        EXPECT_EQ(r.result, k.result) << k.what;
        EXPECT_TRUE(quiet(c.fd, 5ms)) << k.what << ": more than one 8-byte reply";
    }
    // Command 1 is never answered: the next reply belongs to the next request.
    ASSERT_TRUE(send_all(c.fd, Concat({table_request(WLAN_CMD_DEINITIALIZE_IPC), request(39)})));
    Reply r = read_reply(c.fd);
    EXPECT_EQ(r.command, 39);
}

TEST(IpcCommands, NameIsCutAtItsFieldAndBuiltinClientsStay) {
    IpcServer s;
    Fd c = connect_to(s.cmd_path());
    Bytes full(WLAN_IPC_NAME_SIZE, 'N');  // no terminator in the field
    ASSERT_TRUE(send_all(c.fd, request(WLAN_CMD_INITIALIZE_IPC, full)));
    EXPECT_EQ(read_reply(c.fd).result, 0);
    s.locked([](cellard_ctx_t* ctx) {
        EXPECT_STREQ(ctx->cmd_client[0].name, "CLI");
        EXPECT_STREQ(ctx->cmd_client[1].name, "Call State Behavior");
        // A built-in client occupies a slot without a socket, hence -1. Slots 0 and 1 are theirs,
        // so the first connection lands in slot 2.
        EXPECT_EQ(ctx->cmd_client[0].fd, -1);
        // 64 letters were sent and 63 are stored: the last place goes to the terminator.
        EXPECT_EQ(std::string(ctx->cmd_client[2].name), std::string(63, 'N'));
    });
}

// ---- the dispatcher's rules, with handlers of the test's own ---------------------------

int stub_data_with_error(cellard_request_t* r) {
    // Fills 4 bytes of the payload and leaves the rest alone, so the test can check that the
    // remainder reaches the client as zeros.
    memset(r->reply->payload.bytes, 0xAB, 4);
    return WLAN_ERR_NOT_ASSOCIATED;
}
int stub_no_reply(cellard_request_t*) { return CELLARD_NO_REPLY; }
int stub_length(cellard_request_t* r) { return int(r->length); }
// strlen relies on the dispatcher to end the text inside the field. With "ABCD" sent and no
// terminator, the result is 3.
int stub_country_length(cellard_request_t* r) { return int(strlen(r->msg->payload.country)); }
int stub_value(cellard_request_t* r) { return r->msg->payload.value; }

// Gives each known command its real row with the handler replaced, so lengths and reply rules
// remain those of the table. The rows are static because the caller keeps using the returned
// pointer after this function ends.
const cellard_command_t* stub_lookup(int code) {
    static cellard_command_t rows[WLAN_IPC_NUM_COMMANDS];
    const cellard_command_t* real = cellard_command(code);
    // Codes without a real row leave here, before the code is used as an index.
    if (real == nullptr) return nullptr;
    cellard_command_t& row = rows[code];
    row = *real;
    row.handler = nullptr;
    // Command 0 keeps its real handler because command_client() needs a successful registration.
    if (code == WLAN_CMD_INITIALIZE_IPC) row.handler = real->handler;
    if (code == WLAN_CMD_GET_WLAN_STATISTICS) row.handler = &stub_data_with_error;
    if (code == WLAN_CMD_GLOBAL_WLAN_DISABLE) row.handler = &stub_no_reply;
    if (code == WLAN_CMD_SET_REGULATORY_DOMAIN) row.handler = &stub_length;
    if (code == WLAN_CMD_SHOW_REGULATORY) row.handler = &stub_country_length;
    if (code == WLAN_CMD_CRASH) row.handler = &stub_value;
    // These two get a handler on purpose: if the dispatcher called it, the result would be the
    // payload's value instead of the refusal.
    if (code == WLAN_CMD_ILLEGAL_COMMAND || code == WLAN_CMD_SUBSCRIBE_EVENTS) row.handler = &stub_value;
    return &row;
}

TEST(IpcDispatch, RepliesFollowTheTableRow) {
    IpcServer s([](cellard_services_t& v) { v.command = &stub_lookup; });
    Fd c = s.command_client("tester");
    struct Case {
        const char* what;
        Bytes req;
        size_t reply_len;  // 0: no reply
        int32_t result;
    };
    Bytes value7 = {7, 0, 0, 0};
    // Reply lengths include the 8-byte head: 368 is 8 + 360 and 36 is 8 + 28. The result 12 is the
    // whole request as the handler sees it, 4 header bytes plus 8 of payload.
    const Case cases[] = {
        {"data reply has its full length with a non-zero result", table_request(WLAN_CMD_GET_WLAN_STATISTICS),
         368, WLAN_ERR_NOT_ASSOCIATED},
        {"handler asks for no reply", table_request(WLAN_CMD_GLOBAL_WLAN_DISABLE), 0, 0},
        {"handler sees the request's length", table_request(WLAN_CMD_SET_REGULATORY_DOMAIN), 8, 12},
        {"country text ends inside its field", request(WLAN_CMD_SHOW_REGULATORY, {'A', 'B', 'C', 'D'}), 36,
         3},
        {"row without a handler", table_request(WLAN_CMD_START_SITE_SURVEY), 8, WLAN_ERR_UNSUPPORTED_COMMAND},
        {"row without a reply", request(WLAN_CMD_CRASH), 0, 0},
        {"wrong length is refused before the handler, in 8 bytes", request(WLAN_CMD_GET_PROFILE, Bytes(8, 0)),
         8, WLAN_ERR_UNSUPPORTED_COMMAND},
        {"38 is refused whatever its row", table_request(WLAN_CMD_ILLEGAL_COMMAND), 8,
         WLAN_ERR_UNSUPPORTED_COMMAND},
        {"5 is refused whatever its row", subscription(1, "x"), 8, WLAN_ERR_UNSUPPORTED_COMMAND},
        {"oversized request", request(WLAN_CMD_PROFILE, Bytes(3000, 1)), 8, WLAN_ERR_UNSUPPORTED_COMMAND},
    };
    for (const Case& k : cases) {
        const int32_t code = k.req[2];  // bits 16-23 of the little-endian header
        // A marker request after each case shows whether the case itself was answered.
        ASSERT_TRUE(send_all(c.fd, Concat({k.req, request(39)}))) << k.what;
        if (k.reply_len != 0) {
            // Reads exactly the expected length; a longer reply would leave bytes behind that
            // spoil the marker read below.
            Reply r = read_reply(c.fd, k.reply_len);
            EXPECT_EQ(r.command, code) << k.what;
            EXPECT_EQ(r.result, k.result) << k.what;
            ASSERT_EQ(r.payload.size(), k.reply_len - 8) << k.what;
            if (code == WLAN_CMD_GET_WLAN_STATISTICS) {
                // The handler's 4 bytes are followed by 356 zeros, so nothing of an earlier reply
                // may show in the rest.
                Bytes expect(360, 0);
                memset(expect.data(), 0xAB, 4);
                EXPECT_EQ(r.payload, expect) << k.what;
            }
        }
        // With no reply expected, the marker's answer must be the first thing in the stream. Code
        // 39 in the right place also proves that the reply before it was neither too long nor too
        // short.
        Reply marker = read_reply(c.fd);
        EXPECT_EQ(marker.command, 39) << k.what;
        EXPECT_EQ(marker.result, WLAN_ERR_UNSUPPORTED_COMMAND) << k.what;
    }
}

// ---- slots ------------------------------------------------------------------------------

TEST(IpcClients, CommandSlotsLeaveTwoForTheBuiltinClients) {
    IpcServer s;
    // Holds the connections open; a client that went out of scope would give its slot back.
    std::vector<Fd> clients;
    for (int i = 0; i < CELLARD_NUM_CMD_CLIENTS - 2; ++i)
        clients.push_back(s.command_client("c" + std::to_string(i)));
    // 18 connections and the 2 built-in clients fill all 20 slots.
    EXPECT_EQ(s.command_clients_in_use(), CELLARD_NUM_CMD_CLIENTS);
    // The 19th connection: result 4 for its command 0, then the end of the stream.
    Fd extra = connect_to(s.cmd_path());
    ASSERT_TRUE(send_all(extra.fd, name_request("one too many")));
    Reply r = read_reply(extra.fd);
    EXPECT_EQ(r.command, 0);
    EXPECT_EQ(r.result, WLAN_ERR_TOO_MANY_CLIENTS);
    EXPECT_TRUE(closed_by_peer(extra.fd));
    // A slot freed by a closing client is taken by the next one.
    clients.front().reset();
    // The daemon learns of the close on its own thread, so the free slot has to be waited for
    // before the next client connects.
    ASSERT_TRUE(eventually([&] { return s.command_clients_in_use() == CELLARD_NUM_CMD_CLIENTS - 1; }));
    Fd next = s.command_client("next");
    EXPECT_EQ(s.command_clients_in_use(), CELLARD_NUM_CMD_CLIENTS);
}

TEST(IpcClients, ClosingClientDropsOutOfThePowerDecision) {
    IpcServer s;
    Fd c = s.command_client("active one");
    s.locked([](cellard_ctx_t* ctx) {
        // Slot 2 belongs to the client just connected. Its mode 6 becomes the mode of the whole
        // context and must fall back to 0 once the client is gone.
        ASSERT_EQ(set_client_power_mode(ctx, &ctx->cmd_client[2], 6), 0);
        EXPECT_EQ(ctx->power_mode, 6);
    });
    c.reset();
    EXPECT_TRUE(
        eventually([&] { return s.locked([](cellard_ctx_t* ctx) { return ctx->power_mode == 0; }); }));
    EXPECT_EQ(s.command_clients_in_use(), 2);
}

TEST(IpcClients, EventSlotsHoldTwentyAndTheTwentyFirstIsClosed) {
    IpcServer s;
    std::vector<Fd> subs;
    for (int i = 0; i < CELLARD_NUM_EVENT_CLIENTS; ++i) {
        subs.push_back(s.subscriber(WLAN_EVENT_MASK(WLAN_EVENT_STATE_CHANGED), "s" + std::to_string(i)));
        // Reading the first event proves that this subscriber has its slot before the next one
        // connects. It also empties the stream, so the read at the end gets the broadcast and not
        // the opening picture.
        ASSERT_EQ(read_n(subs.back().fd, WLAN_IPC_EVENT_SIZE).size(), size_t(WLAN_IPC_EVENT_SIZE)) << i;
    }
    Fd extra = s.subscriber(WLAN_EVENT_MASK_ALL, "one too many");
    EXPECT_TRUE(closed_by_peer(extra.fd));
    s.locked([](cellard_ctx_t* ctx) { send_state_changed_event(ctx, 3); });
    wlan_ipc_event_t expect = zero_event(WLAN_EVENT_STATE_CHANGED);
    expect.u.state = 3;
    // The refused connection must not have cost any of the twenty their place: each one still gets
    // the same record.
    for (const Fd& f : subs) EXPECT_EQ(read_n(f.fd, WLAN_IPC_EVENT_SIZE), event_bytes(expect));
}

// A request that stops halfway holds up nobody; one whose client dies is forgotten.
TEST(IpcClients, HalfRequestsDoNotStopTheServer) {
    IpcServer s;
    Fd other = s.command_client("other");
    Bytes whole = name_request("slow");
    struct Case {
        const char* what;
        size_t sent;  // bytes of `whole` before the pause
        bool dies;
    };
    for (const Case k : {Case{"header only", 4, false}, Case{"part of the header", 2, false},
                         Case{"dies after the header", 4, true}, Case{"dies mid-payload", 30, true}}) {
        Fd slow = connect_to(s.cmd_path());
        // Sends just the first k.sent bytes; 30 of them are the header and 26 bytes of the name.
        ASSERT_EQ(send(slow.fd, whole.data(), k.sent, 0), ssize_t(k.sent)) << k.what;
        ASSERT_TRUE(send_all(other.fd, request(39))) << k.what;
        // An answer here, while the other request is still incomplete, shows that the loop does
        // not block on a partial read.
        EXPECT_EQ(read_reply(other.fd).command, 39) << k.what;
        if (k.dies) {
            slow.reset();
            // The two built-in clients and `other` remain, which makes 3.
            EXPECT_TRUE(eventually([&] { return s.command_clients_in_use() == 3; })) << k.what;
            continue;
        }
        // The rest of the bytes must join those already kept, whether the break fell inside the
        // header or right after it.
        ASSERT_TRUE(send_all(slow.fd, Bytes(whole.begin() + long(k.sent), whole.end()))) << k.what;
        EXPECT_EQ(read_reply(slow.fd).result, 0) << k.what;
    }
}

// ---- subscriptions and events ---------------------------------------------------------

void connected_state(cellard_ctx_t* ctx, wlan_auth_status_t* auth_out) {
    ctx->last_state = CELLARD_STATE_CONNECTED;
    ctx->last_profile = 2;
    memset(&ctx->auth_status, 0x5A, sizeof(ctx->auth_status));
    // Points into the context itself, so the status stays valid for later subscribers after this
    // function has returned.
    ctx->last_auth_status = &ctx->auth_status;
    *auth_out = ctx->auth_status;
    // Bars and colour get different values, so two swapped fields would show in the comparison.
    ctx->last_bars = 4;
    ctx->last_bar_colour = 1;
    ctx->last_dpm_request = 9;
    ctx->last_call_admission = 1;
    memset(ctx->current_ap, 0x33, sizeof(*ctx->current_ap));
}

TEST(IpcEvents, CurrentPictureInOrderFilteredByMask) {
    IpcServer s;
    wlan_auth_status_t auth;
    wlan_ap_info_t ap;
    // The state is set before anyone subscribes, so the events read below can come only from the
    // opening picture and not from a broadcast.
    s.locked([&](cellard_ctx_t* ctx) {
        connected_state(ctx, &auth);
        ap = *ctx->current_ap;
    });
    wlan_ipc_event_t state = zero_event(WLAN_EVENT_STATE_CHANGED),
                     profile = zero_event(WLAN_EVENT_PROFILE_SELECTED),
                     signal = zero_event(WLAN_EVENT_SIGNAL_STRENGTH), dpm = zero_event(WLAN_EVENT_DPM_STATE),
                     roam = zero_event(WLAN_EVENT_ROAM), admission = zero_event(WLAN_EVENT_CALL_ADMISSION);
    state.u.state = CELLARD_STATE_CONNECTED;
    profile.u.profile_selected.profile = 2;
    profile.u.profile_selected.status = auth;
    signal.u.signal.bars = 4;
    signal.u.signal.color = 1;
    dpm.u.dpm = 9;
    roam.u.roam_ap = ap;
    admission.u.admission = 1;
    struct Case {
        const char* what;
        uint32_t mask, call;
        std::vector<wlan_ipc_event_t> expect;
    };
    // The picture has a fixed order that does not follow the type numbers. Mask 0x41 has bits 0
    // and 6 set, which selects profile selected (type 0) and DPM (type 6). The admission is
    // included only while a call is on.
    const Case cases[] = {
        {"all types, no call", WLAN_EVENT_MASK_ALL, 0, {state, profile, signal, dpm, roam}},
        {"all types during a call", WLAN_EVENT_MASK_ALL, 1, {state, profile, signal, dpm, roam, admission}},
        {"mask 0x41", 0x41, 1, {profile, dpm}},
        {"roam only", WLAN_EVENT_MASK(WLAN_EVENT_ROAM), 1, {roam}},
    };
    int n = 0;
    for (const Case& k : cases) {
        // Set before the subscription is sent, because the picture is built when the daemon takes
        // the subscription.
        s.locked([&](cellard_ctx_t* ctx) { ctx->call_rtp_status = k.call; });
        std::string name = "sub" + std::to_string(n++);
        Fd sub = s.subscriber(k.mask, name);
        for (size_t i = 0; i < k.expect.size(); ++i)
            EXPECT_EQ(read_n(sub.fd, WLAN_IPC_EVENT_SIZE), event_bytes(k.expect[i])) << k.what << " #" << i;
        EXPECT_TRUE(quiet(sub.fd)) << k.what;
    }
}

TEST(IpcEvents, MaskZeroStaysSubscribedButReceivesNothing) {
    IpcServer s;
    Fd silent = s.subscriber(0, "silent");
    ASSERT_TRUE(s.subscribed("silent"));
    Fd loud = s.subscriber(WLAN_EVENT_MASK(WLAN_EVENT_DPM_STATE), "loud");
    // This is the opening picture. Taking it here makes the next record on this connection the
    // broadcast.
    ASSERT_EQ(read_n(loud.fd, WLAN_IPC_EVENT_SIZE).size(), size_t(WLAN_IPC_EVENT_SIZE));
    s.locked([](cellard_ctx_t* ctx) { send_dpm_request_event(ctx, 1); });
    EXPECT_EQ(read_n(loud.fd, WLAN_IPC_EVENT_SIZE).size(), size_t(WLAN_IPC_EVENT_SIZE));
    // `loud` already has its event, so the broadcast is finished and the silence is not just a
    // matter of timing.
    EXPECT_TRUE(quiet(silent.fd));
    // A new subscription on the same connection replaces the mask and brings the picture.
    ASSERT_TRUE(send_all(silent.fd, subscription(WLAN_EVENT_MASK(WLAN_EVENT_DPM_STATE), "renamed")));
    wlan_ipc_event_t dpm = zero_event(WLAN_EVENT_DPM_STATE);
    // The value 1 comes from the broadcast above: the sender remembered it, and the new picture
    // repeats it.
    dpm.u.dpm = 1;
    EXPECT_EQ(read_n(silent.fd, WLAN_IPC_EVENT_SIZE), event_bytes(dpm));
    EXPECT_TRUE(s.subscribed("renamed"));
}

// The radio may answer a bandwidth request at once: the admission is broadcast while the
// request is handled.
int admit_at_once(cellard_request_t* r) {
    // Broadcast from inside the handler, so the event is written before the dispatcher sends the
    // reply. The test below relies on this order.
    send_call_admission_event(r->ctx, 1);
    return 0;
}

const cellard_command_t* admitting_lookup(int code) {
    static cellard_command_t row;
    const cellard_command_t* real = cellard_command(code);
    // Other commands keep their real rows, among them the registration that command_client() uses.
    if (code != WLAN_CMD_SET_CALL_BANDWIDTH) return real;
    row = *real;
    row.handler = &admit_at_once;
    return &row;
}

// A client subscribes (or changes its subscription) and at once sends a command whose
// event the subscription decides on. The loop is parked while both are written, so that
// one wait finds them together and the command connection, the older one, is served first.
TEST(IpcEvents, SubscriptionQueuedBeforeACommandIsTakenFirst) {
    const uint32_t admission = WLAN_EVENT_MASK(WLAN_EVENT_CALL_ADMISSION);
    struct Case {
        const char* what;
        bool earlier;  // a subscription with `before` is in force already
        uint32_t before, after;
    };
    const Case cases[] = {
        {"new connection and its first subscription", false, 0, admission},
        {"subscription widened", true, 0, admission},
        {"subscription narrowed", true, admission, 0},
    };
    for (const Case& k : cases) {
        // A new server for each case starts without earlier subscriptions. The command client
        // connects first, which makes its connection the older one.
        IpcServer s([](cellard_services_t& v) { v.command = &admitting_lookup; });
        Fd cmd = s.command_client("voice");
        Fd sub;
        if (k.earlier) {
            sub = s.subscriber(k.before, "voice");
            ASSERT_TRUE(s.subscribed("voice")) << k.what;
        }
        // An ASSERT that fails in here leaves only the lambda, so the loop is still released
        // afterwards.
        s.while_parked([&] {
            if (k.earlier)
                ASSERT_TRUE(send_all(sub.fd, subscription(k.after, "voice"))) << k.what;
            else
                sub = s.subscriber(k.after, "voice");
            ASSERT_TRUE(send_all(cmd.fd, table_request(WLAN_CMD_SET_CALL_BANDWIDTH))) << k.what;
        });
        // Reading the reply first makes the checks below exact: an event, if there is one, is
        // already queued, so a wait of 0 ms is enough.
        EXPECT_EQ(read_reply(cmd.fd).result, 0) << k.what;
        // The event, when sent, went out before the reply.
        wlan_ipc_event_t expect = zero_event(WLAN_EVENT_CALL_ADMISSION);
        expect.u.admission = 1;
        if (k.after & admission) {
            const bool arrived = !quiet(sub.fd, 0ms);
            EXPECT_TRUE(arrived) << k.what;
            // Reading only what has arrived spares a failed case the wait for the receive timeout.
            if (arrived) {
                EXPECT_EQ(read_n(sub.fd, WLAN_IPC_EVENT_SIZE), event_bytes(expect)) << k.what;
            }
        }
        // In the narrowed case this is the actual check that nothing came; in the others it rules
        // out a second copy of the event.
        EXPECT_TRUE(quiet(sub.fd, 0ms)) << k.what;
    }
}

TEST(IpcEvents, EachSenderWritesItsRecordAndRemembersItsValue) {
    IpcServer s;
    Fd sub = s.subscriber(WLAN_EVENT_MASK_ALL, "all");
    ASSERT_TRUE(s.subscribed("all"));
    // State, profile, signal and DPM; there is no roam record without a connection. They must be
    // drained, or the first case would read one of them.
    read_n(sub.fd, 4 * WLAN_IPC_EVENT_SIZE);  // the picture of a daemon that is not connected
    ASSERT_TRUE(quiet(sub.fd));
    wlan_auth_status_t auth;
    memset(&auth, 0x77, sizeof(auth));
    wlan_ap_info_t ap;
    memset(&ap, 0x21, sizeof(ap));
    // The roam and connection-fail senders take no AP argument and read it from the context, so it
    // is planted there first.
    s.locked([&](cellard_ctx_t* ctx) { *ctx->current_ap = ap; });

    struct Case {
        const char* what;
        // `send` and `remembered` run under one lock, so the loop cannot change the context
        // between them; `fill` builds the record that the subscriber must receive.
        std::function<void(cellard_ctx_t*)> send;
        std::function<void(wlan_ipc_event_t&)> fill;
        std::function<bool(cellard_ctx_t*)> remembered;
    };
    // The type numbers are written out, so the values on the wire are checked apart from their
    // constants. The first case shows that the sender keeps the caller's pointer to the status and
    // not a copy: the status must outlive its use by the context.
    const Case cases[] = {
        {"profile selected with status", [&](cellard_ctx_t* c) { send_profile_selected_event(c, 1, &auth); },
         [&](wlan_ipc_event_t& e) {
             e.type = 0;
             e.u.profile_selected.profile = 1;
             e.u.profile_selected.status = auth;
         },
         [&](cellard_ctx_t* c) {
             return c->last_profile == 1 && c->active_profile == 1 && c->last_auth_status == &auth;
         }},
        {"profile selected, none", [](cellard_ctx_t* c) { send_profile_selected_event(c, -1, nullptr); },
         [](wlan_ipc_event_t& e) {
             e.type = 0;
             e.u.profile_selected.profile = -1;
         },
         [](cellard_ctx_t* c) { return c->last_profile == -1 && c->last_auth_status == nullptr; }},
        {"signal strength", [](cellard_ctx_t* c) { send_signal_strength_event(c, 3, 2); },
         [](wlan_ipc_event_t& e) {
             e.type = 1;
             e.u.signal.bars = 3;
             e.u.signal.color = 2;
         },
         [](cellard_ctx_t* c) { return c->last_bars == 3 && c->last_bar_colour == 2; }},
        {"state changed", [](cellard_ctx_t* c) { send_state_changed_event(c, 1); },
         [](wlan_ipc_event_t& e) {
             e.type = 2;
             e.u.state = 1;
         },
         [](cellard_ctx_t* c) { return c->last_state == 1; }},
        {"call admission keeps the low byte", [](cellard_ctx_t* c) { send_call_admission_event(c, 0x101); },
         [](wlan_ipc_event_t& e) {
             e.type = 3;
             // The event carries the full value 0x101, while the context remembers only its low
             // byte, 1.
             e.u.admission = 0x101;
         },
         [](cellard_ctx_t* c) { return c->last_call_admission == 1; }},
        {"roam carries the AP at offset 4", [](cellard_ctx_t* c) { send_roam_event(c); },
         [&](wlan_ipc_event_t& e) {
             e.type = 5;
             e.u.roam_ap = ap;
         },
         [](cellard_ctx_t*) { return true; }},
        {"DPM request", [](cellard_ctx_t* c) { send_dpm_request_event(c, 2); },
         [](wlan_ipc_event_t& e) {
             e.type = 6;
             e.u.dpm = 2;
         },
         [](cellard_ctx_t* c) { return c->last_dpm_request == 2; }},
        {"connection fail carries AP, profile and flag",
         [](cellard_ctx_t* c) {
             c->active_profile = 2;
             send_conn_failed_event(c, WLAN_FAIL_REGULATORY);
         },
         [&](wlan_ipc_event_t& e) {
             e.type = 4;
             e.u.connection_fail.reason = WLAN_FAIL_REGULATORY;
             e.u.connection_fail.ap = ap;
             e.u.connection_fail.profile = 2;
             // One regulatory failure already reaches its threshold of 1, so the first event has
             // the flag set.
             e.u.connection_fail.excessiveFailures = 1;
         },
         [](cellard_ctx_t* c) { return c->last_fail_reason == WLAN_FAIL_REGULATORY; }},
    };
    for (const Case& k : cases) {
        s.locked([&](cellard_ctx_t* ctx) {
            k.send(ctx);
            EXPECT_TRUE(k.remembered(ctx)) << k.what;
        });
        wlan_ipc_event_t expect = zero_event(0);
        k.fill(expect);
        EXPECT_EQ(read_n(sub.fd, WLAN_IPC_EVENT_SIZE), event_bytes(expect)) << k.what;
    }
    // The context outlives `auth`, as the server is destroyed after it, so no pointer to it may
    // stay behind.
    s.locked([](cellard_ctx_t* ctx) { ctx->last_auth_status = nullptr; });  // auth leaves scope
}

TEST(IpcEvents, FailureCountersFlagExcessiveFailures) {
    IpcServer s;
    struct Case {
        const char* what;
        int profile, reason;
        std::vector<int> flags;  // of consecutive failures
        unsigned count_after;    // failure_count afterwards
    };
    // Reaching the threshold sets the flag and starts the count again. With threshold 2, the first
    // failure counts 1 (flag 0), the second reaches 2 (flag 1, back to 0) and the third counts 1
    // again (flag 0), which leaves 1. With threshold 1 the count is 0 after each failure.
    const Case cases[] = {
        {"regulatory, threshold 1", 2, WLAN_FAIL_REGULATORY, {1, 1}, 0},
        {"security, threshold 2", 1, WLAN_FAIL_SECURITY, {0, 1, 0}, 1},
        {"authentication, threshold 3", 0, WLAN_FAIL_AUTHENTICATION, {0, 0, 1, 0}, 1},
        {"no active profile counts nothing", -1, WLAN_FAIL_CONNECT, {0, 0}, 0},
        {"reason out of range counts nothing", 3, 6, {0}, 0},
    };
    for (const Case& k : cases) {
        // The case's text serves as the client's name, so it must stay below the 64-byte field, or
        // subscribed() would look for a name that was cut.
        Fd sub = s.subscriber(WLAN_EVENT_MASK(WLAN_EVENT_CONNECTION_FAIL), k.what);
        ASSERT_TRUE(s.subscribed(k.what));
        for (size_t i = 0; i < k.flags.size(); ++i) {
            s.locked([&](cellard_ctx_t* ctx) {
                ctx->active_profile = k.profile;
                send_conn_failed_event(ctx, k.reason);
            });
            Bytes ev = read_n(sub.fd, WLAN_IPC_EVENT_SIZE);
            // Must hold before the fixed offsets below are read.
            ASSERT_EQ(ev.size(), size_t(WLAN_IPC_EVENT_SIZE)) << k.what;
            int32_t profile, flag;
            // Profile and flag are taken from fixed offsets in the raw record, 288 and 292, which
            // also pins their place in the wire layout.
            memcpy(&profile, ev.data() + 288, 4);
            memcpy(&flag, ev.data() + 292, 4);
            EXPECT_EQ(profile, k.profile) << k.what << " #" << i;
            EXPECT_EQ(flag, k.flags[i]) << k.what << " #" << i;
        }
        s.locked([&](cellard_ctx_t* ctx) {
            // Profile -1 and reason 6 have no counter, so they must not be used as an index.
            if (k.profile >= 0 && k.reason >= 0 && k.reason < CELLARD_NUM_FAIL_REASONS) {
                EXPECT_EQ(ctx->failure_count[k.profile][k.reason], k.count_after) << k.what;
            }
            // Clears the counters so that a case does not depend on the failures of the one before
            // it.
            for (int p = 0; p < CELLARD_NUM_PROFILES; ++p)
                for (int r = 0; r < CELLARD_NUM_FAIL_REASONS; ++r) ctx->failure_count[p][r] = 0;
        });
    }
}

// ---- clients that stop reading --------------------------------------------------------

TEST(IpcClients, EventClientThatStopsReadingIsDroppedWithoutBlocking) {
    IpcServer s;
    // The two masks do not overlap: the flood of signal events goes to `stuck` alone, and `reader`
    // does not have to drain it.
    Fd stuck = s.subscriber(WLAN_EVENT_MASK(WLAN_EVENT_SIGNAL_STRENGTH), "stuck");
    Fd reader = s.subscriber(WLAN_EVENT_MASK(WLAN_EVENT_STATE_CHANGED), "reader");
    ASSERT_TRUE(s.subscribed("stuck"));
    ASSERT_TRUE(s.subscribed("reader"));
    read_n(reader.fd, WLAN_IPC_EVENT_SIZE);
    // Far more than any socket buffer holds; each broadcast returns at once.
    bool dropped = false;
    // The upper bound ends the test with a failure if the client is never dropped.
    for (int i = 0; i < 100000 && !dropped; ++i)
        dropped = s.locked([](cellard_ctx_t* ctx) {
            // The slot is looked up under the same lock as the broadcast. The socket of `stuck` is
            // never read, so its buffer fills until the daemon gives the client up.
            send_signal_strength_event(ctx, 1, 0);
            for (const event_client_t& e : ctx->event_client)
                if (e.in_use && std::string(e.name) == "stuck") return false;
            return true;
        });
    EXPECT_TRUE(dropped);
    s.locked([](cellard_ctx_t* ctx) { send_state_changed_event(ctx, 2); });
    Bytes ev = read_n(reader.fd, WLAN_IPC_EVENT_SIZE);
    ASSERT_EQ(ev.size(), size_t(WLAN_IPC_EVENT_SIZE));
    // The state starts at offset 4, after the type, and its low byte comes first on a
    // little-endian machine.
    EXPECT_EQ(ev[4], 2);
    // The dropped client sees the end of its stream after what was queued for it.
    EXPECT_TRUE(closed_by_peer(stuck.fd));
}

TEST(IpcClients, CommandClientThatStopsReadingIsDropped) {
    IpcServer s;
    Fd other = s.command_client("other");
    Fd stuck = s.command_client("stuck");
    // Many requests in one write, and not one reply read: the replies fill the socket.
    Bytes many;
    // 4000 requests of 4 bytes make 16000 bytes, and would draw 32000 bytes of replies at 8 bytes
    // each.
    for (int i = 0; i < 4000; ++i) many = Concat({many, request(39)});
    // Without this the send below could block for good once the daemon stops taking requests from
    // this client.
    fcntl(stuck.fd, F_SETFL, O_NONBLOCK);
    // MSG_NOSIGNAL turns a connection closed during the send into an error instead of a SIGPIPE
    // that would kill the test process. The result is not checked: a partial write is possible,
    // and the slot count below decides.
    send(stuck.fd, many.data(), many.size(), MSG_NOSIGNAL);
    // Before the drop 4 slots are in use; the 3 that remain are the two built-in clients and
    // `other`.
    EXPECT_TRUE(eventually([&] { return s.command_clients_in_use() == 3; }));
    ASSERT_TRUE(send_all(other.fd, request(39)));
    EXPECT_EQ(read_reply(other.fd).command, 39);
}

}  // namespace
