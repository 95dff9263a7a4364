// A RADIUS client for EAP: one Access-Request at a time, carrying the EAP-Message in
// 253-byte attributes with a Message-Authenticator and the State the server gave last;
// replies are taken only when both authenticators check. On Access-Accept the MPPE keys
// are decrypted.
//
// The client owns a non-blocking UDP socket connected to the server. A poll loop watches
// fd(), calls receive() when it is readable and on_timer() at next_timeout(); a test that
// just wants the answer calls exchange(), which does the same with its own poll.
#pragma once

#include "sim_bytes.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tisim {

namespace radius {
inline constexpr uint8_t kAccessRequest = 1;
inline constexpr uint8_t kAccessAccept = 2;
inline constexpr uint8_t kAccessReject = 3;
inline constexpr uint8_t kAccessChallenge = 11;

inline constexpr uint8_t kUserName = 1;
inline constexpr uint8_t kState = 24;
inline constexpr uint8_t kVendorSpecific = 26;
inline constexpr uint8_t kEapMessage = 79;
inline constexpr uint8_t kMessageAuthenticator = 80;

inline constexpr uint32_t kMicrosoftVendor = 311;
inline constexpr uint8_t kMppeSendKey = 16;
inline constexpr uint8_t kMppeRecvKey = 17;

inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kMaxPacket = 4096;
inline constexpr size_t kMaxAttributeValue = 253;
}  // namespace radius

using Authenticator = std::array<uint8_t, 16>;

// What one Access-Request carries; the caller keeps the bytes alive while it is built.
struct RadiusRequest {
    std::string_view user;
    ByteView eap;    // one EAP packet
    ByteView state;  // the State of the last Access-Challenge; empty for the first request
};

enum class RadiusCode { kAccept, kReject, kChallenge };

struct RadiusReply {
    RadiusCode code = RadiusCode::kReject;
    Bytes eap;    // the EAP-Message attributes joined; empty when there were none
    Bytes state;  // to be echoed in the next request
    // Access-Accept only, empty when the server sent none.
    SecureBytes recv_key;
    SecureBytes send_key;
};

// The Access-Request with the given identifier and Request Authenticator. It may carry a
// password in clear (EAP-GTC), hence the wiping buffer.
SecureBytes build_access_request(uint8_t id, const Authenticator& request_auth, ByteView secret,
                                 const RadiusRequest& request);

// A reply to the request (id, request_auth), when it is a well-formed Access-Accept,
// -Reject or -Challenge whose Response Authenticator and Message-Authenticator check
// (a reply carrying EAP must have the latter). Otherwise nullopt and, in why, the reason.
std::optional<RadiusReply> parse_reply(ByteView packet, uint8_t id, const Authenticator& request_auth,
                                       ByteView secret, std::string* why = nullptr);

// The key in an MS-MPPE-Send-Key or -Recv-Key value (salt and encrypted string), or
// nullopt when the value is malformed.
std::optional<SecureBytes> decrypt_mppe_key(ByteView value, const Authenticator& request_auth,
                                            ByteView secret);

struct RadiusClientOptions {
    std::string host = "127.0.0.1";  // IPv4 address
    uint16_t port = 1812;
    SecureBytes secret;
    unsigned attempts = 4;       // sendings of one request, the first included
    uint64_t timeout_ms = 1000;  // between two sendings
    // Fills the Request Authenticators; RAND_bytes unless a test sets it.
    std::function<void(uint8_t*, size_t)> random;
};

class RadiusClient {
  public:
    explicit RadiusClient(RadiusClientOptions options);
    ~RadiusClient();
    RadiusClient(const RadiusClient&) = delete;
    RadiusClient& operator=(const RadiusClient&) = delete;

    bool open(std::string* err);
    int fd() const { return fd_; }

    // Sends a new request (new identifier and authenticator); one still waiting is given
    // up. False when the datagram could not be sent (it is still retried by on_timer).
    bool send(const RadiusRequest& request, uint64_t now_ms);
    bool pending() const { return pending_; }
    // Reads what waits on the socket; the reply to the outstanding request once one
    // checks. Datagrams that do not check are dropped and counted.
    std::optional<RadiusReply> receive();
    // When on_timer is next due; nullopt with nothing outstanding.
    std::optional<uint64_t> next_timeout() const;
    enum class Timer { kNothing, kResent, kGaveUp };
    // Sends the request again when it is due, or gives it up after the last attempt.
    Timer on_timer(uint64_t now_ms);

    // Blocking form for tests: the reply, or nullopt (with the reason) once every
    // attempt went unanswered.
    std::optional<RadiusReply> exchange(const RadiusRequest& request, std::string* err);

    uint64_t dropped() const { return dropped_; }
    unsigned sendings() const { return sendings_; }  // of the outstanding request

  private:
    bool transmit();

    RadiusClientOptions opt_;
    int fd_ = -1;
    bool pending_ = false;
    uint8_t id_ = 0;
    Authenticator auth_{};
    SecureBytes packet_;
    unsigned sendings_ = 0;
    uint64_t due_ms_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace tisim
