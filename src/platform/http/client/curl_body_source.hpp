#pragma once
// The body of a streamed response as a pull-based source. Each pull takes everything the curl
// thread has buffered, or waits until something arrives; taking it lets a paused transfer resume.
// Destroying the source before the end cancels the transfer.

#include <memory>

#include "platform/http/body_source.hpp"
#include "platform/http/client/curl_engine.hpp"
#include "platform/http/client/transfer.hpp"

namespace quorvane::http {

class CurlBodySource final : public BodySource {
 public:
  CurlBodySource(std::shared_ptr<CurlEngine> engine, std::shared_ptr<Transfer> transfer)
      : engine_(std::move(engine)), transfer_(std::move(transfer)) {}
  ~CurlBodySource() override;

  boost::asio::awaitable<BodyPiece> next() override;
  std::optional<BodyPiece> try_next() override;

 private:
  std::shared_ptr<CurlEngine> engine_;
  std::shared_ptr<Transfer> transfer_;
  bool finished_ = false;
};

}  // namespace quorvane::http
