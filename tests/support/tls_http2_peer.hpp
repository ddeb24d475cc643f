#pragma once
// A stand-in upstream that speaks HTTP/2 over TLS only (ALPN "h2"), as the hosted services do, on
// loopback, on its own thread. Its certificate is made for the run (for 127.0.0.1 and localhost)
// and written to certificate_file(), for the client to trust. It answers with the PeerReply the
// test set, as StandInPeer does: a whole body, an event stream of `chunks` (`chunk_delay` apart,
// then ended or held open with `hang_after_chunks`), or a generated body handed out `write_size`
// bytes at a time, each piece written to the socket before the next is given. `delay_before_headers`,
// `cut_after_chunks` and `repeat_chunks` are not supported. It counts the connections it accepted
// and the streams that their client reset or dropped before their end.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stand_in_peers.hpp"

namespace quorvane::e2e {

class TlsHttp2Peer {
 public:
  TlsHttp2Peer();
  ~TlsHttp2Peer();
  TlsHttp2Peer(const TlsHttp2Peer&) = delete;
  TlsHttp2Peer& operator=(const TlsHttp2Peer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}" followed by `path`.
  std::string url(const std::string& path = "") const;
  // The peer's certificate (PEM), which is its own issuer.
  const std::filesystem::path& certificate_file() const { return certificate_file_; }

  void set_reply(PeerReply reply);
  void set_stream_reply(PeerReply reply);
  void set_replies(std::function<PeerReply(const ReceivedRequest&)> choose);
  // End each reply with an empty DATA frame of its own that carries END_STREAM, as many servers do,
  // rather than setting END_STREAM on the frame with the last bytes.
  void end_streams_apart(bool apart);

  std::size_t connections() const;
  std::vector<ReceivedRequest> received() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t abandoned_streams() const;
  bool wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the request whose body holds `body_part` has had its generated reply sent to its
  // end; nullopt on timeout.
  std::optional<ReceivedRequest> wait_for_sent(std::string_view body_part, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::filesystem::path certificate_file_;
  std::uint16_t port_ = 0;
};

}  // namespace quorvane::e2e
