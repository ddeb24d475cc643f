// Reading a 1 MiB chat request into the typed records and writing it back, against nlohmann's
// parse and simdjson's DOM parse of the same bytes. bench/json_ratios.py runs this binary and
// turns the times of one run into ratios; the goal is our read at least 3x as fast as nlohmann's
// parse and no more than 3x slower than simdjson's.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "types/chat_json.hpp"

namespace {

using namespace quorvane;

// Pieces of message text as they appear on the wire, escapes included: plain prose, code with
// quotes, backslashes and line feeds, raw UTF-8 in several scripts, and \u escapes for BMP and
// astral characters.
constexpr std::string_view kTextPieces[] = {
    "Please refactor the session handling so that idle connections are closed after the timeout. ",
    "fn main() {\\n    let path = \\\"C:\\\\\\\\work\\\\\\\\repo\\\";\\n    println!(\\\"{}\\\", path);\\n}\\n",
    "Привет, как дела у команды? Всё работает как надо. ",
    "東京の天気は晴れです。明日は雨が降るでしょう。",
    "caf\\u00e9 na\\u00efve r\\u00e9sum\\u00e9 \\u4e2d\\u6587 \\ud83d\\ude80 \\ud83d\\ude42 ",
    "Grüße aus Köln und Straße; Καλημέρα σε όλους. ",
    "\\tindented line with a tab\\r\\n and a Windows line end, then \\\"quoted\\\" words. ",
    "The test failed with: assertion `left == right` failed\\n  left: 3\\n right: 4\\n",
    "🙂🚀 mixed emoji and text 한국어 문장도 여기에 있습니다. ",
};

std::string message_text(std::size_t target, std::size_t seed) {
  std::string text;
  for (std::size_t i = seed; text.size() < target; ++i) text += kTextPieces[i % std::size(kTextPieces)];
  return text;
}

// A tool whose schema nests objects, arrays, enums and numbers several levels deep.
constexpr std::string_view kTool = R"({"type":"function","function":{"name":"apply_patch","description":"Applies a patch to the working tree.\nReturns the files changed.","parameters":{"type":"object","properties":{"files":{"type":"array","items":{"type":"object","properties":{"path":{"type":"string","description":"Path relative to the repository root"},"hunks":{"type":"array","items":{"type":"object","properties":{"start":{"type":"integer","minimum":1},"length":{"type":"integer","minimum":0,"maximum":100000},"lines":{"type":"array","items":{"type":"object","properties":{"op":{"type":"string","enum":["add","remove","keep"]},"text":{"type":"string"}},"required":["op","text"]}}},"required":["start","lines"]}},"mode":{"type":"string","enum":["100644","100755","120000"]}},"required":["path","hunks"]}},"dry_run":{"type":"boolean","default":false},"threshold":{"type":"number","default":0.75,"exclusiveMaximum":1.0e0},"options":{"type":"object","additionalProperties":{"anyOf":[{"type":"string"},{"type":"null"},{"type":"array","items":{"type":"number"}}]}}},"required":["files"]}}})";

// About 1 MiB: a system message, then users and assistants taking turns, some content as a list
// of parts, some assistant turns with tool calls and the tool's answer after them.
std::string make_request(std::size_t target) {
  std::string body = R"({"model":"gpt-4o-mini","messages":[)";
  body += R"({"role":"system","content":")" + message_text(2000, 0) + "\"}";
  for (std::size_t i = 0; body.size() < target; ++i) {
    body += ',';
    const std::size_t length = 600 + (i * 977) % 3400;
    switch (i % 5) {
      case 0:
      case 2:
        body += R"({"role":"user","content":")" + message_text(length, i) + "\"}";
        break;
      case 1:
        body += R"({"role":"assistant","content":")" + message_text(length, i + 3) + "\"}";
        break;
      case 3:
        body += R"({"role":"user","content":[{"type":"text","text":")" + message_text(length / 2, i) +
                R"("},{"type":"text","text":")" + message_text(length / 2, i + 1) + "\"}]}";
        break;
      default:
        body += R"({"role":"assistant","content":"","tool_calls":[{"id":"call_)" + std::to_string(i) +
                R"(","type":"function","function":{"name":"apply_patch","arguments":"{\"files\":[{\"path\":\"src/main.rs\",\"hunks\":[{\"start\":)" +
                std::to_string(i) + R"(,\"lines\":[{\"op\":\"add\",\"text\":\"let x = \\\"\u00e9\\\";\"}]}]}]}"}}]},)";
        body += R"({"role":"tool","content":")" + message_text(length / 4, i) + R"(","tool_call_id":"call_)" +
                std::to_string(i) + "\"}";
        break;
    }
  }
  body += R"(],"temperature":0.7,"top_p":0.95,"max_tokens":4096,"stream":false,"tools":[)";
  body += kTool;
  body += R"(],"tool_choice":"auto","stop":["\n\nUser:","<|end|>"]})";
  return body;
}

const std::string& request_bytes() {
  static const std::string bytes = [] {
    std::string b = make_request(1 << 20);
    // Every side must accept the same bytes, or the comparison means nothing.
    auto ours = read_chat_request(b);
    if (!ours) {
      std::fprintf(stderr, "our reader rejected the input: %s\n", ours.error().message.c_str());
      std::abort();
    }
    const auto again = read_chat_request(write_chat_request(*ours));
    if (!again || *again != *ours) {
      std::fprintf(stderr, "the written request does not read back the same\n");
      std::abort();
    }
    if (nlohmann::json::parse(b, nullptr, false).is_discarded()) {
      std::fprintf(stderr, "nlohmann rejected the input\n");
      std::abort();
    }
    simdjson::dom::parser parser;
    if (parser.parse(simdjson::padded_string(b)).error()) {
      std::fprintf(stderr, "simdjson rejected the input\n");
      std::abort();
    }
    return b;
  }();
  return bytes;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request_bytes().size()));
}

void BM_JsonReadChatRequest(benchmark::State& state) {
  const std::string& bytes = request_bytes();
  for (auto _ : state) {
    auto request = read_chat_request(bytes);
    benchmark::DoNotOptimize(request);
  }
  set_bytes(state);
}
BENCHMARK(BM_JsonReadChatRequest)->Unit(benchmark::kMicrosecond);

void BM_JsonWriteChatRequest(benchmark::State& state) {
  const auto request = *read_chat_request(request_bytes());
  for (auto _ : state) {
    std::string out = write_chat_request(request);
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state);
}
BENCHMARK(BM_JsonWriteChatRequest)->Unit(benchmark::kMicrosecond);

void BM_JsonReadWriteChatRequest(benchmark::State& state) {
  const std::string& bytes = request_bytes();
  for (auto _ : state) {
    auto request = read_chat_request(bytes);
    std::string out = write_chat_request(*request);
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state);
}
BENCHMARK(BM_JsonReadWriteChatRequest)->Unit(benchmark::kMicrosecond);

void BM_JsonNlohmannParse(benchmark::State& state) {
  const std::string& bytes = request_bytes();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state);
}
BENCHMARK(BM_JsonNlohmannParse)->Unit(benchmark::kMicrosecond);

// The parser is reused and the input padded once, as simdjson is meant to be used.
void BM_JsonSimdjsonDomParse(benchmark::State& state) {
  const simdjson::padded_string padded(request_bytes());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto element = parser.parse(padded);
    benchmark::DoNotOptimize(element);
  }
  set_bytes(state);
}
BENCHMARK(BM_JsonSimdjsonDomParse)->Unit(benchmark::kMicrosecond);

}  // namespace
