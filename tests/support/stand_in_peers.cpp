#include "stand_in_peers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <random>
#include <stdexcept>

#include "platform/text/ascii.hpp"

namespace quorvane::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// The OpenSSL digest context is kept as an untyped pointer and cast at each use; construction
// throws when it cannot be made or initialised.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

// Finishes the digest and writes each byte as two lowercase hex digits, high nibble first: byte
// 0xa7 gives "a7", so a 32-byte SHA-256 gives 64 characters.
std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// One-shot form for a body that is all at hand.
std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

namespace {

// Letters and digits from `random`: text that needs no JSON escaping, and in which a lost or
// repeated piece shows.
void append_text(std::string& out, std::size_t count, std::mt19937_64& random) {
  // Exactly 64 characters, so any 6 bits pick one.
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  while (count > 0) {
    std::uint64_t bits = random();
    // Each 64-bit draw gives 10 characters from 60 of its bits: a count of 25 takes three draws,
    // giving 10, 10 and 5.
    for (int i = 0; i < 10 && count > 0; ++i, --count, bits >>= 6) out += kAlphabet[bits & 63];
  }
}

}  // namespace

GeneratedContent generate_content(const GeneratedBody& shape, std::string_view request_body) {
  // FNV-1a of the request: its own content for each exchange, the same for the same request.
  std::uint64_t seed = 14695981039346656037ull;
  for (unsigned char c : request_body) seed = (seed ^ c) * 1099511628211ull;
  std::mt19937_64 random(seed);
  GeneratedContent out;
  // Token counts fall in 1..5000 and come first from the generator, so they depend only on the
  // request body, not on the shape.
  out.prompt_tokens = 1 + random() % 5000;
  out.completion_tokens = 1 + random() % 5000;
  const std::string usage = R"("usage":{"prompt_tokens":)" + std::to_string(out.prompt_tokens) +
                            R"(,"completion_tokens":)" + std::to_string(out.completion_tokens) +
                            R"(,"total_tokens":)" + std::to_string(out.prompt_tokens + out.completion_tokens) + "}";
  out.content.reserve(shape.total);

  if (!shape.event_stream) {
    const std::string head =
        R"({"id":"generated","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":")";
    const std::string tail = R"("},"finish_reason":"stop"}],)" + usage + "}";
    // A total too small for the JSON frame gives plain text of exactly that length with zero token
    // counts; otherwise head, filler and tail also add up to exactly shape.total.
    if (shape.total < head.size() + tail.size()) {
      out.prompt_tokens = out.completion_tokens = 0;
      append_text(out.content, shape.total, random);
      return out;
    }
    out.content = head;
    append_text(out.content, shape.total - head.size() - tail.size(), random);
    out.content += tail;
    return out;
  }

  const std::string event_head = R"(data: {"choices":[{"index":0,"delta":{"content":")";
  const std::string event_tail = "\"}}]}\n\n";
  const std::string closing = "data: {\"choices\":[]," + usage + "}\n\ndata: [DONE]\n\n";
  const std::size_t framing = event_head.size() + event_tail.size();
  constexpr std::size_t kEventText = 3000;
  // Same fallback as above when even the closing events do not fit; in every case the streamed
  // content is exactly shape.total bytes.
  if (shape.total < closing.size()) {
    out.prompt_tokens = out.completion_tokens = 0;
    append_text(out.content, shape.total, random);
    return out;
  }
  // Each content event costs its text plus the framing F. With F = 56 and room 3200, the first
  // event takes 3000 (3200 > 3000 + 112), leaving 144, and the next takes 144 - 56 = 88, leaving
  // 0.
  std::size_t room = shape.total - closing.size();
  while (room > 0) {
    if (room > framing) {
      // The last content event takes what is left, unless that would leave too little for one more.
      const std::size_t text = room > kEventText + 2 * framing ? kEventText : room - framing;
      out.content += event_head;
      append_text(out.content, text, random);
      out.content += event_tail;
      room -= text + framing;
    } else {
      // Too little for an event: a comment line (or one empty line), which readers skip.
      if (room > 1) {
        out.content += ':';
        append_text(out.content, room - 2, random);
      }
      out.content += '\n';
      room = 0;
    }
  }
  out.content += closing;
  return out;
}

void ReplyBook::set_reply(PeerReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

void ReplyBook::set_stream_reply(PeerReply reply) {
  std::lock_guard lock(mutex_);
  stream_reply_ = std::move(reply);
}

void ReplyBook::set_replies(std::function<PeerReply(const ReceivedRequest&)> choose) {
  std::lock_guard lock(mutex_);
  choose_ = std::move(choose);
}

// A chooser overrides both fixed replies. Otherwise the stream reply is used when the body holds
// the literal "stream":true with no space and one was set. The reply is returned as a copy, so a
// serving coroutine keeps a fixed answer even if the test changes replies meanwhile.
PeerReply ReplyBook::reply_to(const ReceivedRequest& request) const {
  std::lock_guard lock(mutex_);
  if (choose_) return choose_(request);
  const bool streamed = request.body.find("\"stream\":true") != std::string::npos;
  return streamed && stream_reply_ ? *stream_reply_ : reply_;
}

// Every mutation notifies changed_ under the lock, so each wait_for_* predicate is checked again.
void PeerRecord::note_connection() {
  std::lock_guard lock(mutex_);
  ++connections_;
  changed_.notify_all();
}

// The index returned is the one mark_sent later uses to attach the sent reply to this request.
std::size_t PeerRecord::add(ReceivedRequest request) {
  std::lock_guard lock(mutex_);
  received_.push_back(std::move(request));
  changed_.notify_all();
  return received_.size() - 1;
}

void PeerRecord::mark_sent(std::size_t index, SentReply sent) {
  std::lock_guard lock(mutex_);
  received_[index].sent = std::move(sent);
  changed_.notify_all();
}

void PeerRecord::note_abandoned() {
  std::lock_guard lock(mutex_);
  ++abandoned_;
  changed_.notify_all();
}

std::size_t PeerRecord::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Returns a copy, so the caller reads it without holding the lock.
std::vector<ReceivedRequest> PeerRecord::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// False when the timeout passes with fewer than `count` requests.
bool PeerRecord::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::size_t PeerRecord::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

bool PeerRecord::wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return abandoned_ >= count; });
}

// Gives the first request whose reply was fully sent and whose body contains `body_part`, or
// std::nullopt on timeout.
std::optional<ReceivedRequest> PeerRecord::wait_for_sent(std::string_view body_part,
                                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::optional<ReceivedRequest> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& request : received_)
      if (request.sent && request.body.find(body_part) != std::string::npos) {
        found = request;
        return true;
      }
    return false;
  });
  return found;
}

// Shared between StandInPeer and its thread's lambda, so it outlives neither.
struct StandInPeer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  ReplyBook replies;
  PeerRecord record;

  asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    // A zero or negative delay returns without suspending; a timer error such as cancellation is
    // ignored.
    if (delay.count() <= 0) co_return;
    asio::steady_timer timer(io, delay);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // The buffer lives across requests so bytes already read past one request feed the next; a
    // fresh parser is made per request because a Beast parser handles one message.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      // Any read failure, the client's close included, ends the connection without recording
      // anything.
      if (ec) co_return;
      auto& request = parser.get();
      ReceivedRequest arrived{std::string(request.method_string()), std::string(request.target()), {}, request.body(),
                             sha256_hex(request.body()), std::nullopt};
      for (const auto& field : request) {
        // Names are lowercased so lookups do not depend on the client's casing.
        arrived.headers.emplace(text::ascii_lowered(field.name_string()), std::string(field.value()));
      }
      const PeerReply answer = replies.reply_to(arrived);
      // The request is recorded before the delay, so a test waiting for requests sees it while the
      // headers are still held back.
      const std::size_t index = record.add(std::move(arrived));
      co_await pause(answer.delay_before_headers);

      if (answer.generated) {
        // A generated reply that could not be written in full counts as abandoned.
        if (!co_await send_generated(socket, answer, request.body(), index)) co_return record.note_abandoned();
        if (!request.keep_alive()) co_return;
        continue;
      }

      // Without chunks the reply is whole, with Content-Length set by prepare_payload; a failed
      // write here ends the connection without counting as abandoned.
      if (answer.chunks.empty()) {
        http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
        for (const auto& [name, value] : answer.headers) response.set(name, value);
        response.body() = answer.body;
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !request.keep_alive()) co_return;
        continue;
      }

      http::response<http::empty_body> head{static_cast<http::status>(answer.status), 11};
      for (const auto& [name, value] : answer.headers) head.set(name, value);
      head.chunked(true);
      http::response_serializer<http::empty_body> serializer{head};
      co_await http::async_write_header(socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return record.note_abandoned();
      // With repeat_chunks the chunks cycle without end, until a failed write marks the stream
      // abandoned.
      do {
        for (const auto& chunk : answer.chunks) {
          co_await pause(answer.chunk_delay);
          co_await asio::async_write(socket, http::make_chunk(asio::buffer(chunk)),
                                     asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return record.note_abandoned();
        }
      } while (answer.repeat_chunks);
      if (answer.cut_after_chunks) {
        // Closes with no last chunk, so the reader sees a chunked body that stops short; this is
        // not counted as abandoned.
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
        co_return;
      }
      if (answer.hang_after_chunks) {
        // Silent until the reader gives up; a read then sees the close.
        char byte;
        co_await socket.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
        co_return record.note_abandoned();
      }
      // The last chunk ends the body before the next request is read on this connection.
      co_await asio::async_write(socket, http::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return record.note_abandoned();
    }
  }

  // Writes a generated body in pieces of its write size; false when the reader went away first.
  asio::awaitable<bool> send_generated(tcp::socket& socket, const PeerReply& answer, std::string_view request_body,
                                       std::size_t index) {
    const GeneratedBody& shape = *answer.generated;
    const GeneratedContent body = generate_content(shape, request_body);
    // At least 1, so a write size of 0 cannot stall the loop below.
    const std::size_t step = std::max<std::size_t>(1, shape.write_size);
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);

    http::response<http::empty_body> head{static_cast<http::status>(answer.status), 11};
    for (const auto& [name, value] : answer.headers) head.set(name, value);
    // A streamed body is chunked; any other is sent with the Content-Length of the whole content.
    if (shape.event_stream)
      head.chunked(true);
    else
      head.content_length(body.content.size());
    if (shape.event_stream && shape.opening > 0) {
      // As a server that has the whole reply at hand writes it: the head with the first piece,
      // then the rest of the body as one chunk, then the last chunk.
      const std::string_view content = body.content;
      // An empty piece yields nothing, since a zero-size chunk would end the body early. Content
      // of 10 bytes with opening 4 gives "4\r\n" and 4 bytes, then "6\r\n" and 6 bytes, then
      // "0\r\n\r\n".
      const auto chunk = [](std::string_view piece) {
        std::ostringstream framed;
        if (!piece.empty()) framed << std::hex << piece.size() << "\r\n" << piece << "\r\n";
        return framed.str();
      };
      std::ostringstream opening;
      opening << head.base() << chunk(content.substr(0, shape.opening));
      // std::min keeps the start within the content when opening is larger than the content,
      // leaving the middle piece empty.
      for (const std::string& piece : {opening.str(), chunk(content.substr(std::min(shape.opening, content.size()))),
                                       std::string("0\r\n\r\n")}) {
        co_await asio::async_write(socket, asio::buffer(piece), token);
        if (ec) co_return false;
      }
      // Recorded only after the last byte is written, so wait_for_sent finds complete replies
      // only.
      record.mark_sent(index, SentReply{body.content.size(), sha256_hex(body.content), body.prompt_tokens,
                                        body.completion_tokens});
      co_return true;
    }
    http::response_serializer<http::empty_body> serializer{head};
    co_await http::async_write_header(socket, serializer, token);
    if (ec) co_return false;
    // 10000 bytes with a write size of 4096 go out as 4096, 4096 and 1808; each streamed piece
    // becomes its own chunk.
    for (std::size_t offset = 0; offset < body.content.size(); offset += step) {
      const auto piece = asio::buffer(body.content.data() + offset, std::min(step, body.content.size() - offset));
      if (shape.event_stream)
        co_await asio::async_write(socket, http::make_chunk(piece), token);
      else
        co_await asio::async_write(socket, piece, token);
      if (ec) co_return false;
    }
    if (shape.event_stream) co_await asio::async_write(socket, http::make_chunk_last(), token);
    // For a plain body ec still holds the last piece's result, which was already checked.
    if (ec) co_return false;

    record.mark_sent(index, SentReply{body.content.size(), sha256_hex(body.content), body.prompt_tokens,
                                      body.completion_tokens});
    co_return true;
  }

  // Ends on an accept error, such as when the context stops. Every connection gets its own
  // coroutine on the same io_context, so all of them take turns on the one peer thread.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // As real servers do: what it writes goes out at once, so any wait a client sees is the proxy's.
      socket.set_option(tcp::no_delay(true), ec);
      record.note_connection();
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// Port 0 lets the system pick a free loopback port, which is read back before the thread starts.
// The lambda holds its own shared_ptr to Impl.
StandInPeer::StandInPeer() : impl_(std::make_shared<Impl>()) {
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

StandInPeer::~StandInPeer() {
  // Stopping makes run() return; joining before impl_ is released keeps the thread from touching
  // freed state.
  impl_->io.stop();
  impl_->thread.join();
}

std::string StandInPeer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// These forward to the book and record, whose mutex lets a test call them while the peer thread
// serves.
void StandInPeer::set_reply(PeerReply reply) { impl_->replies.set_reply(std::move(reply)); }

void StandInPeer::set_stream_reply(PeerReply reply) { impl_->replies.set_stream_reply(std::move(reply)); }

void StandInPeer::set_replies(std::function<PeerReply(const ReceivedRequest&)> choose) {
  impl_->replies.set_replies(std::move(choose));
}

std::size_t StandInPeer::connections() const { return impl_->record.connections(); }

std::vector<ReceivedRequest> StandInPeer::received() const { return impl_->record.received(); }

bool StandInPeer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->record.wait_for_requests(count, timeout);
}

std::size_t StandInPeer::abandoned_streams() const { return impl_->record.abandoned(); }

bool StandInPeer::wait_for_abandoned(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->record.wait_for_abandoned(count, timeout);
}

std::optional<ReceivedRequest> StandInPeer::wait_for_sent(std::string_view body_part,
                                                          std::chrono::milliseconds timeout) const {
  return impl_->record.wait_for_sent(body_part, timeout);
}

}  // namespace quorvane::e2e
