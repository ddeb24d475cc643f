#pragma once
// A stand-in for the local model server or the upstream on loopback: an HTTP/1.1 server on its own
// thread that answers every request with what the test set (status, headers, body or an event stream
// sent chunk by chunk, delays, a cut or a hang, or a generated body of a given size) and records what
// it received and, for generated bodies, what it sent.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::e2e {

// SHA-256 in lower-case hex, whole or fed piece by piece: relays are checked by comparing the hash
// of what arrived with the hash of what was sent.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // Ends the hashing; call once.
  std::string hex_digest();

 private:
  void* context_;
};
std::string sha256_hex(std::string_view bytes);

// A reply body made up by the stand-in: `total` bytes, written `write_size` bytes at a time (one
// HTTP chunk each for an event stream), its content drawn from the request's body, so that
// exchanges at the same time each get their own bytes.
struct GeneratedBody {
  std::size_t total = 0;
  std::size_t write_size = 16 * 1024;
  // An event stream of content events that closes with a usage event and "data: [DONE]" (when
  // `total` leaves room for them), or else a chat completion with usage, sent with content-length.
  bool event_stream = true;
  // An event stream written as a server that has it all at hand writes it, in three writes: the
  // head with the first `opening` bytes, the rest as one chunk, the last chunk. 0: in pieces of
  // `write_size`.
  std::size_t opening = 0;
};

struct PeerReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{{"content-type", "application/json"}};
  // A whole body with content-length, unless `chunks` is set.
  std::string body;
  // An event stream: chunked transfer encoding, one HTTP chunk each, `chunk_delay` apart.
  std::vector<std::string> chunks;
  std::chrono::milliseconds delay_before_headers{0};
  std::chrono::milliseconds chunk_delay{0};
  // After the chunks: end the connection without the last chunk, or keep it open, silent.
  bool cut_after_chunks = false;
  bool hang_after_chunks = false;
  // Keep sending `chunks` again and again until the reader goes away.
  bool repeat_chunks = false;
  // In place of `body` and `chunks`.
  std::optional<GeneratedBody> generated;
};

// What the stand-in wrote of a generated reply, once it wrote the whole of it.
struct SentReply {
  std::size_t bytes = 0;
  std::string sha256;
  // The usage its content reported; 0 and 0 when it held no usage event.
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased, first value kept
  std::string body;
  std::string body_sha256;
  std::optional<SentReply> sent;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
};

// The bytes of a generated reply to `request_body` and the usage they report (0 and 0 when they
// hold no usage event). The same request always gets the same bytes.
struct GeneratedContent {
  std::string content;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
};
GeneratedContent generate_content(const GeneratedBody& shape, std::string_view request_body);

// The replies a test set for a stand-in: one for every request, one for streamed requests, or a
// function of each request.
class ReplyBook {
 public:
  void set_reply(PeerReply reply);
  void set_stream_reply(PeerReply reply);
  void set_replies(std::function<PeerReply(const ReceivedRequest&)> choose);
  PeerReply reply_to(const ReceivedRequest& request) const;

 private:
  mutable std::mutex mutex_;
  PeerReply reply_;
  std::optional<PeerReply> stream_reply_;
  std::function<PeerReply(const ReceivedRequest&)> choose_;
};

// What a stand-in accepted, received and sent, written on its thread and read and waited on by the
// test's.
class PeerRecord {
 public:
  void note_connection();
  // The request's index, for mark_sent.
  std::size_t add(ReceivedRequest request);
  void mark_sent(std::size_t index, SentReply sent);
  void note_abandoned();

  std::size_t connections() const;
  std::vector<ReceivedRequest> received() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t abandoned() const;
  bool wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const;
  std::optional<ReceivedRequest> wait_for_sent(std::string_view body_part, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t connections_ = 0;
  std::vector<ReceivedRequest> received_;
  std::size_t abandoned_ = 0;
};

class StandInPeer {
 public:
  StandInPeer();
  ~StandInPeer();
  StandInPeer(const StandInPeer&) = delete;
  StandInPeer& operator=(const StandInPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by `path`.
  std::string url(const std::string& path = "") const;

  // The reply to every following request.
  void set_reply(PeerReply reply);
  // The reply to following requests whose body asks for a stream ("stream":true), for tests that
  // send both kinds; without it those get set_reply's too.
  void set_stream_reply(PeerReply reply);
  // The reply to each following request, chosen by the test; in place of the two above.
  void set_replies(std::function<PeerReply(const ReceivedRequest&)> choose);

  // Connections accepted so far.
  std::size_t connections() const;
  std::vector<ReceivedRequest> received() const;
  // Waits until `count` requests have arrived; false on timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Streamed replies whose reader went away before the stream ended.
  std::size_t abandoned_streams() const;
  bool wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the request whose body holds `body_part` has had its generated reply written in
  // full; nullopt on timeout.
  std::optional<ReceivedRequest> wait_for_sent(std::string_view body_part, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace quorvane::e2e
