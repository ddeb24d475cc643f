/*
 * Runs one POST over one libcurl easy handle and reports its outcome. create checks the caller's
 * headers, sets every option and points libcurl's callbacks at the Transfer. libcurl then calls
 * on_header and on_write on the curl thread: header_line builds the head and body_bytes either
 * collects a whole body up to whole_limit_ or queues chunks for a streamed body. finish or fail
 * completes the waiter for the mode in use. In streamed mode, consumers drain the queue through
 * try_pull and await_arrival. libcurl is paused when buffered_ reaches stream_limit_, and a resume
 * is asked for once half of it is drained. mutex_ guards everything the curl thread and a consumer
 * share: the chunk queue, buffered_, the pause flags, end_ and the waiters.
 */
#include "platform/http/client/transfer.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <system_error>
#include <utility>

#include "platform/http/c_callback.hpp"
#include "platform/log/log.hpp"

namespace quorvane::http {

namespace {

constexpr std::string_view curl_log_target = "libcurl";
// Room a new buffered entry is given for the chunks that follow it.
constexpr std::size_t kEntryBytes = 16 * 1024;

// Strips spaces and tabs at the front, plus spaces, tabs, CR and LF at the back, so "
// text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Only printable ASCII without space, ':' or ';' is allowed; ':' would split the line, and a
// trailing ';' is how an empty value is sent.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ':' && c != ';';
  });
}

bool valid_header_value(std::string_view value) {
  // The explicit length keeps the NUL inside the set of bytes searched; CR or LF would let a value
  // start a new header line.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

long clamp_ms(std::chrono::milliseconds value) {
  // libcurl takes a long. Only positive limits reach this point, because create rejects zero and
  // negative ones first.
  return static_cast<long>(std::min<std::chrono::milliseconds::rep>(value.count(), LONG_MAX));
}

}  // namespace

Transfer::Transfer(Mode mode, std::string url, std::string body, std::size_t stream_limit, std::size_t whole_limit)
    : mode_(mode),
      url_(std::move(url)),
      body_(std::move(body)),
      stream_limit_(std::max<std::size_t>(stream_limit, 1)),
      whole_limit_(whole_limit) {}

Transfer::~Transfer() {
  // The easy handle is cleaned up before the header list it points at is freed.
  release_easy();
  curl_slist_free_all(headers_);
}

void Transfer::release_easy() {
  if (easy_) curl_easy_cleanup(easy_);
  easy_ = nullptr;
}

// The caller takes over the handle, so the destructor will not free it.
CURL* Transfer::detach_easy() { return std::exchange(easy_, nullptr); }

std::expected<std::shared_ptr<Transfer>, ClientError> Transfer::create(Mode mode, std::string url, std::string body,
                                                                      const HeaderList& extra_headers,
                                                                      const ClientSettings& settings,
                                                                      const ProxyEnvironment& proxies, CURL* easy) {
  const auto zero_limit = [&](const std::optional<std::chrono::milliseconds>& limit) {
    return limit && limit->count() <= 0;
  };
  // Rejected before a Transfer exists, so the easy handle is freed here. The error is a Connect
  // failure when the connect limit is zero, otherwise a Request failure, and it is marked as a
  // timeout.
  if (zero_limit(settings.total_timeout) || zero_limit(settings.connect_timeout)) {
    if (easy) curl_easy_cleanup(easy);
    return std::unexpected(ClientError(zero_limit(settings.connect_timeout) ? ClientError::Kind::Connect
                                                                             : ClientError::Kind::Request,
                                       true, url, {"the time limit is zero"}));
  }

  std::shared_ptr<Transfer> t(new Transfer(mode, std::move(url), std::move(body), settings.stream_buffer_bytes,
                                           settings.whole_reply_limit));
  // From here on, every early return destroys t, which frees the handle.
  t->easy_ = easy;  // freed with the transfer from here on
  bool has_accept = false, has_content_type = false;
  // All headers are checked before any is added; one bad name or value fails the whole call with
  // the header's name.
  for (const auto& header : extra_headers) {
    if (!valid_header_name(header.name) || !valid_header_value(header.value))
      return std::unexpected(ClientError::build(t->url_, "invalid header " + header.name));
    // A caller's own Accept or Content-Type replaces the default one.
    has_accept |= equals_ignoring_ascii_case(header.name, "accept");
    has_content_type |= equals_ignoring_ascii_case(header.name, "content-type");
  }
  // When an append fails, curl_slist_append returns null and leaves the old list intact, so the
  // list is kept and still freed by the destructor.
  const auto add_header = [&](const std::string& line) {
    auto* list = curl_slist_append(t->headers_, line.c_str());
    if (list) t->headers_ = list;
    return list != nullptr;
  };
  bool ok = true;
  if (!has_accept) ok &= add_header("Accept: */*");
  if (!has_content_type) ok &= add_header("Content-Type: application/json");
  // An empty "Expect:" makes libcurl leave that header out.
  ok &= add_header("Expect:");  // no 100-continue round trip for large bodies
  // An empty value is written as "Name;", which libcurl sends as a header with no value; "Name:"
  // would instead remove that header.
  for (const auto& header : extra_headers)
    ok &= add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);

  // A null easy handle from the engine is reported the same way as a failed append.
  if (!ok || !t->easy_) return std::unexpected(ClientError::build(t->url_, "out of memory"));

  CURL* e = t->easy_;
  curl_easy_setopt(e, CURLOPT_URL, t->url_.c_str());
  // Both the first request and every redirect are limited to http and https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so body_ must stay unchanged for as long as the handle runs;
  // the explicit size below also lets the body contain NUL bytes.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body_.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body_.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers_);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // HTTP/2 only over TLS, negotiated by ALPN; plain http stays HTTP/1.1.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // An empty proxy string makes libcurl use no proxy, even if its own environment lookup would
  // find one.
  curl_easy_setopt(e, CURLOPT_PROXY, proxies.proxy_for(t->url_).c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, proxies.no_proxy().c_str());
  // A proxy's CONNECT response is kept out of the header callback, so header_line sees only the
  // peer's heads.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // libcurl's default, said here because a request body written in pieces must not wait for the
  // peer's delayed acknowledgement.
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  if (settings.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file->c_str());
  // libcurl writes its failure text here, and error_for prefers it to the generic text for the
  // code.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer_);
  if (settings.total_timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, clamp_ms(*settings.total_timeout));
  if (settings.connect_timeout) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(*settings.connect_timeout));
  if (settings.pool_idle_timeout)
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(std::max<std::int64_t>(settings.pool_idle_timeout->count(), 1)));
  if (settings.tcp_keepalive) {
    // The same value, at least 1, serves as both the idle time and the probe interval.
    const auto seconds = static_cast<long>(std::max<std::int64_t>(settings.tcp_keepalive->count(), 1));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, seconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, seconds);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  // Each callback gets the raw Transfer pointer, so the Transfer must stay alive while libcurl can
  // still run this handle.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  // The prereq callback marks when a connection exists, which error_for uses to tell connect
  // failures from later ones.
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
  // Verbose output is switched on only when a trace sink for "libcurl" exists, so it costs nothing
  // otherwise.
  if (log::sink_for(log::Level::Trace, curl_log_target)) {
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Transfer::on_debug);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  }
  return t;
}

void Transfer::await_whole(PendingCompletion<WholeResult>::Callback handler) {
  // Arming happens under the same mutex under which the curl thread completes, so arming and
  // completing cannot race.
  std::lock_guard lock(mutex_);
  whole_waiter_.arm(std::move(handler));
}

void Transfer::await_head(PendingCompletion<HeadResult>::Callback handler) {
  std::lock_guard lock(mutex_);
  head_waiter_.arm(std::move(handler));
}

std::optional<BodyPiece> Transfer::try_pull(bool& resume) {
  std::lock_guard lock(mutex_);
  return try_pull_locked(resume);
}

std::optional<BodyPiece> Transfer::try_pull_locked(bool& resume) {
  // resume is true only for the one pull that brings buffered_ down to half the limit while
  // paused; the caller must then unpause the transfer.
  resume = false;
  if (!chunks_.empty()) {
    std::string batch = std::move(chunks_.front());
    chunks_.pop_front();
    buffered_ -= batch.size();
    // Following chunks are merged while the batch stays within stream_limit_. With a limit of 64K
    // and a queue of 10K, 16K, 16K and 30K, the batch is 42K and the 30K stays queued. The first
    // chunk is always taken whole.
    if (!chunks_.empty()) {
      std::size_t total = batch.size();
      std::size_t count = 0;
      for (const auto& chunk : chunks_) {
        if (total + chunk.size() > stream_limit_) break;
        total += chunk.size();
        ++count;
      }
      if (count > 0) {
        batch.reserve(total);
        for (; count > 0; --count) {
          batch.append(chunks_.front());
          buffered_ -= chunks_.front().size();
          chunks_.pop_front();
        }
      }
    }
    // Resuming only at half the limit avoids pausing again after every write. With a limit of 64K,
    // 30K left buffered asks for a resume and 40K does not.
    if (paused_ && !resume_requested_ && buffered_ <= stream_limit_ / 2) resume = resume_requested_ = true;
    return BodyPiece(std::move(batch));
  }
  // The end is reported only once the queue is empty, so every byte comes before the end marker or
  // the error.
  if (end_) {
    if (*end_) return BodyPiece(std::nullopt);
    return BodyPiece(std::unexpected(std::make_unique<ClientError>(std::move(end_->error()))));
  }
  return std::nullopt;
}

void Transfer::await_arrival(PendingCompletion<Arrived>::Callback handler, bool& resume) {
  std::lock_guard lock(mutex_);
  resume = false;
  arrival_waiter_.arm(std::move(handler));
  // The check runs after arming, under the lock, so data that arrived after a failed try_pull
  // still wakes the waiter.
  if (can_pull_locked()) {
    arrival_waiter_.complete(Arrived{});
    return;
  }
  // While paused, libcurl hands over nothing, so a waiter with nothing to pull would wait for good
  // unless the caller resumes the transfer.
  if (paused_ && !resume_requested_) resume = resume_requested_ = true;
}

void Transfer::prepare_resume() {
  // Clearing both flags before unpausing lets a write that pauses again set paused_ afresh and be
  // resumed later.
  std::lock_guard lock(mutex_);
  paused_ = false;
  resume_requested_ = false;
}

// A header callback fails by taking fewer bytes than it was given, a write callback by
// CURL_WRITEFUNC_ERROR; either way libcurl ends the transfer with CURLE_WRITE_ERROR.
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto& transfer = *static_cast<Transfer*>(self);
  return guard_c_callback(
      [&]() noexcept -> std::size_t {
        // The fallback path records NoMemory, so finish reports the out-of-memory failure rather
        // than libcurl's write error.
        transfer.stopped_ = Stop::NoMemory;
        return 0;
      },
      [&]() -> std::size_t {
        if (transfer.header_line(std::string_view(data, size * count))) return size * count;
        // header_line refuses only a Content-Length above whole_limit_, so TooLong becomes
        // reply_too_long.
        transfer.stopped_ = Stop::TooLong;
        return 0;
      });
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto& transfer = *static_cast<Transfer*>(self);
  return guard_c_callback(
      [&]() noexcept -> std::size_t {
        transfer.stopped_ = Stop::NoMemory;
        return CURL_WRITEFUNC_ERROR;
      },
      [&] { return transfer.body_bytes(data, size * count); });
}

int Transfer::on_prereq(void* self, char*, char*, int, int) noexcept {
  static_cast<Transfer*>(self)->connected_ = true;
  return CURL_PREREQFUNC_OK;
}

int Transfer::on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void*) noexcept {
  // Only libcurl's own remarks: headers and data may carry credentials. A remark that cannot be
  // logged is dropped; libcurl ignores what this returns.
  return guard_c_callback(0, [&] {
    // Only CURLINFO_TEXT is logged, with its line ending trimmed.
    if (type == CURLINFO_TEXT) log::trace(curl_log_target, "{}", trim(std::string_view(data, size)));
    return 0;
  });
}

bool Transfer::header_line(std::string_view line) {
  // Once the final head is complete, later header lines are trailers and are ignored.
  if (head_complete_) return true;  // trailers
  if (line.starts_with("HTTP/")) {
    status_seen_ = head_open_ = true;
    // Each status line starts a new head, so interim and redirect heads never mix with the final
    // one.
    building_ = ResponseHead{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto rest = line.substr(space + 1);
      int status = 0;
      // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; "HTTP/2 200 " gives
      // reason "". If no number parses, the status stays 0 and the whole rest becomes the reason.
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
      if (ec == std::errc()) building_.status = status;
      rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
      building_.reason = std::string(trim(rest));
    }
    return true;
  }
  if (line == "\r\n" || line == "\n") {
    head_open_ = false;
    const int status_class = building_.status / 100;
    // A 1xx head such as 100 gives a class of 1 and is skipped, since another head follows.
    if (status_class == 1) return true;  // interim response; the real one follows
    if (status_class == 3) {
      const auto location = building_.header("location");
      // Only a 3xx with a non-empty Location is skipped; a 3xx without one is the final response.
      if (location && !location->empty()) return true;  // libcurl follows it (or fails past the limit)
    }
    head_complete_ = true;
    if (mode_ == Mode::Whole) {
      if (const auto length = building_.header("content-length")) {
        std::size_t n = 0;
        const auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
        if (ec == std::errc() && p == length->data() + length->size()) {
          // With a 1 MiB limit, "content-length: 5000000" fails before any body byte; a value with
          // trailing junk is ignored and leaves only the per-write check.
          if (n > whole_limit_) return false;  // not worth reading a byte of
          whole_body_.reserve(n);
        }
      }
    } else {
      std::lock_guard lock(mutex_);
      // In streamed mode the head goes to its waiter as soon as the blank line ends it, before any
      // body byte.
      deliver_head_locked();
    }
    return true;
  }
  const auto colon = line.find(':');
  // Lines without a colon, or starting with one, are skipped rather than failing the transfer.
  if (colon == std::string_view::npos || colon == 0) return true;
  building_.headers.add(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  return true;
}

std::size_t Transfer::body_bytes(const char* data, std::size_t size) {
  if (size == 0) return 0;
  if (mode_ == Mode::Whole) {
    // whole_body_ never holds more than whole_limit_, so the subtraction cannot wrap. With a limit
    // of 100, 90 bytes held and a write of 20, 20 > 10 stops the transfer.
    if (size > whole_limit_ - whole_body_.size()) {
      stopped_ = Stop::TooLong;
      return CURL_WRITEFUNC_ERROR;
    }
    // A body past a MiB gets room for the whole limit at once: pages not yet written are never
    // touched, so it costs what it holds, and it is not copied again from each buffer into one
    // twice its size, which near the limit would hold twice the limit.
    constexpr std::size_t kGrowToLimitPast = 1024 * 1024;
    const std::size_t needed = whole_body_.size() + size;
    // For example, with a 64 MiB limit, a full 1 MiB buffer that gets 16 KiB more reserves the 64
    // MiB once instead of growing step by step.
    if (needed > whole_body_.capacity() && needed > kGrowToLimitPast) whole_body_.reserve(whole_limit_);
    whole_body_.append(data, size);
    return size;
  }
  std::lock_guard lock(mutex_);
  // Body bytes that arrive before the head was handed over deliver it first, so the consumer never
  // sees data before the head.
  if (!head_delivered_) {
    head_complete_ = true;
    deliver_head_locked();
  }
  // The check comes before the append, so buffered_ may pass the limit by one write: with a limit
  // of 64K, 60K buffered takes a 16K write (76K), and the next write pauses.
  if (buffered_ >= stream_limit_) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // libcurl hands the same bytes again once resumed
  }
  if (chunks_.empty()) {
    // The consumer keeps up (a paced stream): the piece is handed on before the next one comes,
    // so it takes just its own size. Room for more is kept only once chunks queue up.
    chunks_.emplace_back(data, size);
  } else {
    if (chunks_.back().capacity() - chunks_.back().size() < size) {
      // Room for the chunks that usually follow, so that appending them neither reallocates nor
      // copies again.
      chunks_.emplace_back().reserve(std::max(size, std::min(kEntryBytes, stream_limit_)));
    }
    chunks_.back().append(data, size);
  }
  buffered_ += size;
  // Wakes a consumer waiting in await_arrival; this does nothing when no one is waiting.
  arrival_waiter_.complete(Arrived{});
  return size;
}

void Transfer::deliver_head_locked() {
  // A head goes out at most once, and never after its failure was reported in its place.
  if (head_delivered_ || head_failed_) return;
  // Falls back on libcurl's response code when no status line was parsed.
  if (building_.status == 0 && easy_) {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    building_.status = static_cast<int>(code);
  }
  // Marked only once handed over: a hand-over that failed leaves the failure to deliver.
  head_waiter_.complete(HeadResult(std::move(building_)));
  head_delivered_ = true;
}

void Transfer::end_stream_locked(std::expected<void, ClientError> end) {
  // A failure before the head reaches only the head waiter; end_ stays unset, because the caller
  // gets no body source for a failed head.
  if (!head_delivered_) {
    if (end) {
      deliver_head_locked();
    } else {
      head_failed_ = true;
      head_waiter_.complete(HeadResult(std::unexpected(std::move(end.error()))));
      return;
    }
  }
  // Only the first end counts; later ones are dropped.
  if (end_) return;
  end_ = std::move(end);
  arrival_waiter_.complete(Arrived{});
}

void Transfer::finish(CURLcode code) {
  std::optional<ClientError> error;
  // Checked in this order: a stop set by the callbacks explains the write error libcurl reports,
  // so it wins over the code.
  if (stopped_ != Stop::None) error = stop_error();
  // libcurl takes a length header of a cut head at its word and reports the body as short.
  else if ((code == CURLE_OK || code == CURLE_PARTIAL_FILE) && head_cut_off()) error = cut_off_head_error();
  else if (code != CURLE_OK) error = error_for(code);
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Streamed) {
    if (error) end_stream_locked(std::unexpected(std::move(*error)));
    else end_stream_locked({});
    return;
  }
  if (error) {
    whole_waiter_.complete(WholeResult(std::unexpected(std::move(*error))));
    return;
  }
  // Falls back on libcurl's response code when no status line was parsed.
  if (building_.status == 0) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    building_.status = static_cast<int>(status);
  }
  whole_waiter_.complete(WholeResult(ClientResponse{std::move(building_), std::move(whole_body_)}));
}

void Transfer::fail(ClientError error) {
  // Ends a transfer for a reason outside libcurl's run, through the same waiters as finish.
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::Streamed) end_stream_locked(std::unexpected(std::move(error)));
  else whole_waiter_.complete(WholeResult(std::unexpected(std::move(error))));
}

void Transfer::fail_for_want_of_memory() {
  stopped_ = Stop::NoMemory;
  fail(stop_error());
}

ClientError Transfer::cut_off_head_error() const {
  // Like libcurl's own "Empty reply from server", but some of the head did arrive.
  return ClientError(ClientError::Kind::Request, false, url_,
                     {"connection closed before the response head was complete"});
}

ClientError Transfer::stop_error() const {
  // Out of memory counts as a Body failure once the head is complete, and as a Request failure
  // before that.
  if (stopped_ == Stop::TooLong) return ClientError::reply_too_long(url_, whole_limit_);
  return ClientError(head_complete_ ? ClientError::Kind::Body : ClientError::Kind::Request, false, url_,
                     {"out of memory while receiving the response"});
}

ClientError Transfer::error_for(CURLcode code) const {
  std::vector<std::string> causes;
  // libcurl's own error text is preferred; the generic text for the code is used only when the
  // buffer is empty.
  causes.emplace_back(error_buffer_[0] != '\0' ? std::string(trim(error_buffer_)) : curl_easy_strerror(code));
  long os_errno = 0;
  if (easy_ && curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0)
    causes.push_back(std::error_code(static_cast<int>(os_errno), std::system_category()).message());

  using Kind = ClientError::Kind;
  const Kind after_connect = head_complete_ ? Kind::Body : Kind::Request;
  bool timeout = false;
  Kind kind = after_connect;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      timeout = true;
      // A timeout before the prereq callback ran is a Connect failure; after it, the kind depends
      // on whether the head was complete.
      kind = connected_ ? after_connect : Kind::Connect;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      kind = Kind::Connect;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      kind = Kind::Build;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      kind = Kind::Redirect;
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      kind = Kind::Decode;
      break;
    case CURLE_SEND_ERROR:
      // A send failure is Connect before a connection, RequestBody while the request is going out,
      // and Body once the head is complete.
      kind = !connected_ ? Kind::Connect : head_complete_ ? Kind::Body : Kind::RequestBody;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      // Receive and protocol failures count as Connect only if no connection was ever made.
      kind = connected_ ? after_connect : Kind::Connect;
      break;
    default:
      break;
  }
  return ClientError(kind, timeout, url_, std::move(causes));
}

}  // namespace quorvane::http
