#pragma once
// A stand-in for the local model server or the upstream on loopback: an HTTP/1.1 server on its own
// thread that answers every request with what the test set (status, headers, body or an event stream
// sent chunk by chunk, delays, a cut or a hang) and records what it received.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::e2e {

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
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased, first value kept
  std::string body;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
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

  std::vector<ReceivedRequest> received() const;
  // Waits until `count` requests have arrived; false on timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Streamed replies whose reader went away before the stream ended.
  std::size_t abandoned_streams() const;
  bool wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace quorvane::e2e
