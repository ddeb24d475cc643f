/*
 * Sends one blocking HTTP request through libcurl and gathers the whole reply into an HttpReply.
 * http_call configures an easy handle and registers on_body and on_header as callbacks that both
 * append into the same reply object. It then runs the transfer and fills in the status and
 * protocol version, or, on a transport failure, the error text with status 0. HttpReply::header
 * searches the lower-cased names that on_header stored.
 */
#include "http_call.hpp"

#include <curl/curl.h>

#include <memory>

#include "platform/text/ascii.hpp"

namespace quorvane::e2e {

namespace {

constexpr long kTimeoutMs = 30000;

// Strips spaces and tabs from the front, and also CR and LF from the back, because each header
// line curl passes on still ends in "\r\n".
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

// Returning fewer bytes than were given would make curl abort the transfer, so the full count is
// always reported.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<HttpReply*>(user)->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<HttpReply*>(user);
  std::string_view line(data, size * count);
  // A status line starts the header block of each reply (a redirect or 1xx would add another).
  if (line.starts_with("HTTP/")) {
    reply->headers.clear();
    return size * count;
  }
  // Lines without a colon, such as the blank line that ends the block, are skipped. The value
  // keeps everything after the first colon, so "Host: a:80" is stored as "host" and "a:80".
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    reply->headers.emplace_back(text::ascii_lowered(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return size * count;
}

struct CurlGlobal {
  // Constructed once through the function-local static in http_call, so global initialisation runs
  // before the first handle is created.
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  const std::string wanted = text::ascii_lowered(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

HttpReply http_call(std::string_view method, const std::string& url, std::string_view body,
                    const std::vector<std::pair<std::string, std::string>>& headers, HttpVersion version) {
  static CurlGlobal global;
  HttpReply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  const std::string method_text(method);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // An empty proxy string turns off any proxy taken from the environment.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION,
                   version == HttpVersion::Http2 ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_1_1);
  if (!body.empty()) {
    // curl reads the body from this pointer during curl_easy_perform, so `body` must stay alive
    // until then, which it does as a parameter.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // Without NOBODY, a HEAD sent as a custom request would leave curl waiting for a body that never
  // comes.
  if (method_text == "HEAD") curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method_text.c_str());

  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // curl would add "Expect: 100-continue" to large bodies; the tests want one plain exchange.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, &curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list.get());

  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply);

  const CURLcode result = curl_easy_perform(curl.get());
  if (result != CURLE_OK) {
    reply.error = curl_easy_strerror(result);
    reply.status = 0;
    return reply;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  long used = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_HTTP_VERSION, &used);
  reply.version = used == CURL_HTTP_VERSION_2_0 ? HttpVersion::Http2 : HttpVersion::Http1;
  return reply;
}

}  // namespace quorvane::e2e
