// Inputs the fuzz targets found to break a reader, each with the outcome it must have. Under the
// sanitizer build a relapse is reported as the memory error it was; the expected texts also catch a
// wrong path.

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json_value.hpp"
#include "types/chat_body_reader.hpp"

namespace quorvane {
namespace {

std::string nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string index_steps(int depth) {
  std::string steps;
  for (int i = 0; i < depth; ++i) steps += "[0]";
  return steps;
}

enum class Reader { JsonValuePath, ChatBodyRejection };

struct Case {
  const char* name;
  Reader reader;
  std::string input;
  // The failure's path (JsonValuePath) or the rejection's text (ChatBodyRejection, status 400).
  std::string expected;
};

// A key the reader had to decode (it holds an escape) and that is short enough to be stored inline
// in its path step, followed by nesting deeper than the path's first allocation: growing the path
// moved the step's characters and left its view of them dangling, so the failure's path was read
// from freed memory.
const Case kCases[] = {
    {"decoded key, arrays below it", Reader::JsonValuePath, R"({"a\u0041":)" + nested(20, "x") + "}",
     "aA" + index_steps(20)},
    {"decoded key, object and arrays below it", Reader::JsonValuePath, R"({"k\n":{"b":)" + nested(17, "1,") + "}}",
     "k\n.b" + index_steps(16)},
    {"decoded key inside tool_choice", Reader::ChatBodyRejection,
     R"({"model":"m","messages":[],"tool_choice":{"f\u006Fo":)" + nested(18, "x") + "}}",
     "Failed to parse the request body as JSON: tool_choice.foo" + index_steps(18) +
         ": expected value at line 1 column 72"},
};

TEST(FuzzRegressions, FoundInputsHaveTheirOutcome) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    switch (c.reader) {
      case Reader::JsonValuePath: {
        auto value = json::parse_json_value(c.input);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().path, c.expected);
        break;
      }
      case Reader::ChatBodyRejection: {
        auto request = read_chat_request_body(c.input);
        ASSERT_FALSE(request.has_value());
        EXPECT_EQ(request.error().status, 400);
        EXPECT_EQ(request.error().text, c.expected);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
