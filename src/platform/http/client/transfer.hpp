#pragma once
// One POST exchange as libcurl runs it, shared between the curl thread and the coroutine that
// waits for it. The curl thread fills in the head and the body through libcurl's callbacks; a
// whole transfer hands back everything at the end, a streamed one hands back the head as soon as
// the final head has arrived and then buffers at most a bounded number of body bytes, pausing the
// transfer until the consumer has pulled them. A pull takes everything buffered at once: libcurl
// hands over a chunked body one HTTP chunk at a time, and passing each of those on by itself would
// cost a write and a thread hop per chunk.
//
// A whole transfer holds at most the settings' reply limit of body: a reply that announces more, or
// sends more, is stopped at once and fails as a body that could not be read.
//
// libcurl's callbacks never let an exception through: a callback that fails (for want of memory)
// stops the transfer, which then ends with that failure.
//
// Threading: the easy handle and the head being parsed belong to the curl thread once the
// transfer is submitted; everything the consumer touches sits behind the mutex.

#include <curl/curl.h>

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http/body_source.hpp"
#include "platform/http/client/client_error.hpp"
#include "platform/http/client/client_response.hpp"
#include "platform/http/client/client_settings.hpp"
#include "platform/http/header_list.hpp"
#include "platform/http/client/pending_completion.hpp"
#include "platform/http/client/proxy_environment.hpp"
#include "platform/http/client/response_head.hpp"

namespace quorvane::http {

class Transfer {
 public:
  enum class Mode { Whole, Streamed };
  using WholeResult = std::expected<ClientResponse, ClientError>;
  using HeadResult = std::expected<ResponseHead, ClientError>;

  // Takes over `easy`, a fresh or reset handle (null: there was no memory for one).
  static std::expected<std::shared_ptr<Transfer>, ClientError> create(Mode mode, std::string url, std::string body,
                                                                      const HeaderList& extra_headers,
                                                                      const ClientSettings& settings,
                                                                      const ProxyEnvironment& proxies, CURL* easy);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  const std::string& url() const { return url_; }

  // Consumer side. Arm before the transfer is submitted.
  void await_whole(PendingCompletion<WholeResult>::Callback handler);
  void await_head(PendingCompletion<HeadResult>::Callback handler);
  // Signals that something can be pulled; carries nothing itself.
  struct Arrived {};

  // Everything buffered, joined into one piece of at most the stream buffer size (or one larger
  // chunk), or else the end, if either is ready. Sets `resume` when the curl thread must be asked
  // to resume the paused transfer.
  std::optional<BodyPiece> try_pull(bool& resume);
  // Completes once something can be pulled (at once if it already can); the consumer then pulls,
  // so that it takes whatever has arrived by the time it runs.
  void await_arrival(PendingCompletion<Arrived>::Callback handler, bool& resume);

  // Curl thread only.
  void finish(CURLcode code);   // libcurl reported the transfer done (handle already removed)
  void fail(ClientError error);  // the transfer was taken off before its end
  void fail_for_want_of_memory();  // libcurl gave up on it after one of the engine's callbacks failed
  void prepare_resume();         // called right before unpausing
  void release_easy();           // frees the handle; nothing may touch it afterwards
  CURL* detach_easy();           // hands the handle over for reuse; nothing here touches it afterwards

 private:
  // Why a callback stopped the transfer.
  enum class Stop { None, TooLong, NoMemory };

  Transfer(Mode mode, std::string url, std::string body, std::size_t stream_limit, std::size_t whole_limit);

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static int on_prereq(void* self, char*, char*, int, int) noexcept;
  static int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void*) noexcept;

  std::optional<BodyPiece> try_pull_locked(bool& resume);
  bool can_pull_locked() const { return !chunks_.empty() || end_.has_value(); }
  // False when the head announces a body past the limit.
  bool header_line(std::string_view line);
  std::size_t body_bytes(const char* data, std::size_t size);
  ClientError error_for(CURLcode code) const;
  ClientError stop_error() const;
  // libcurl ends an exchange whose peer closed in the middle of the head without an error, once
  // any of the head has arrived; such a reply was never received.
  bool head_cut_off() const { return !status_seen_ || head_open_; }
  ClientError cut_off_head_error() const;
  void end_stream_locked(std::expected<void, ClientError> end);
  void deliver_head_locked();

  const Mode mode_;
  const std::string url_;
  const std::string body_;  // libcurl sends straight from here
  const std::size_t stream_limit_;
  const std::size_t whole_limit_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // Curl thread only.
  ResponseHead building_;
  bool head_complete_ = false;
  bool status_seen_ = false;
  bool head_open_ = false;  // a status line arrived, its blank line not yet
  bool connected_ = false;
  Stop stopped_ = Stop::None;
  std::string whole_body_;

  std::mutex mutex_;
  PendingCompletion<WholeResult> whole_waiter_;
  PendingCompletion<HeadResult> head_waiter_;
  PendingCompletion<Arrived> arrival_waiter_;
  bool head_delivered_ = false;
  bool head_failed_ = false;
  // Chunks that arrive while earlier ones wait are appended to the last entry while it has room,
  // so that a run of small chunks does not cost an allocation each.
  std::deque<std::string> chunks_;
  std::size_t buffered_ = 0;
  bool paused_ = false;
  bool resume_requested_ = false;
  std::optional<std::expected<void, ClientError>> end_;
};

}  // namespace quorvane::http
