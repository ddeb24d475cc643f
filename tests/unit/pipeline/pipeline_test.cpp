/*
 * Tests Pipeline::process end to end, with a TestServer answering the chat-completions calls the
 * pipeline makes to its local model. Each test sets what that server replies, runs process on a
 * conversation through run_async, and checks the classification, route, planned commands, prepared
 * messages, image decisions and the lines logged under the pipeline target. make_pipeline points
 * the config at the server and sets a two-item listing limit, and three-line messages then come
 * back truncated to two lines. Before log lines are compared, the completion time is replaced with
 * N.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/local_model.hpp"
#include "pipeline/pipeline.hpp"

namespace quorvane {
namespace {

using testing::completion_reply;
using testing::LogCapture;
using testing::run_async;
using testing::TestRequest;
using testing::TestServer;

// Target of the pipeline's own stage and completion lines; logs.of filters on it.
constexpr std::string_view kPipeline = "quorvane::pipeline";

// Only role and content are set; the three trailing optionals stay empty, so equality with
// pipeline output also checks that those stay unset.
ChatMessage msg(Role role, MessageContent content) {
  return ChatMessage{role, std::move(content), std::nullopt, std::nullopt, std::nullopt};
}

std::string lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Endpoint, timeout and listing limit always override the passed config. The route test expects
// "showing first 2", which matches the limit of 2 set here. A failed create throws with the
// error's display text, so a bad config stops the test at once.
Pipeline make_pipeline(std::string endpoint, Config config = {}) {
  config.llm.endpoint = std::move(endpoint);
  config.llm.timeout_secs = 10;
  config.text_compression.max_files_in_listing = 2;
  auto pipeline = Pipeline::create(std::move(config));
  if (!pipeline) throw std::runtime_error(pipeline.error().display());
  return std::move(*pipeline);
}

// Keeps only the message text, in capture order, and drops level and target.
std::vector<std::string> messages_of(const std::vector<log::CapturedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.message);
  return out;
}

// The completion line with its milliseconds made comparable.
std::string without_millis(std::string line) {
  // Only the digits at the start are masked. For example, "Pipeline completed in 37ms,
  // intent=META, route=local_only" becomes "Pipeline completed in Nms, intent=META,
  // route=local_only".
  return std::regex_replace(line, std::regex("^Pipeline completed in [0-9]+ms"), "Pipeline completed in Nms");
}

// A conversation with a long user message, a long assistant message and a parts-list user message.
std::vector<ChatMessage> conversation(std::string last_user) {
  // The last user message is a parts list with an image part. Routes other than local only return
  // it as plain text holding just last_user. The image part never yields an entry in
  // result->images, because no references are passed.
  return {msg(Role::System, lines(3)), msg(Role::User, lines(3)), msg(Role::Assistant, lines(3)),
          msg(Role::User, MessageContent(std::vector<ContentPart>{ContentPart::text(std::move(last_user)),
                                                                  ContentPart::image(ImageUrl{"u", std::nullopt})}))};
}

// verdict is the completion content the server returns. The remaining fields are the expected
// classification, route and planned commands.
struct RouteCase {
  const char* name;
  std::string verdict;  // the local model's answer
  std::string last_user;
  IntentKind intent;
  RoutingDecision route;
  std::vector<PlannedCommand> planned;
};

// Only program and arguments are set; the last two fields stay nullopt and false.
const PlannedCommand kLsSrc{"ls", {"-la", "src"}, std::nullopt, false};
const PlannedCommand kFind{"find", {".", "-type", "f"}, std::nullopt, false};

// The low-confidence case wraps the JSON in a code fence and uses confidence 0.5. The intent SHELL
// is still parsed, but the route falls to remote only.
TEST(Pipeline, EachRouteWithItsPreparedMessages) {
  const std::vector<RouteCase> cases = {
      {"local only with planned commands", R"({"intent":"SHELL","confidence":0.95,"reasoning":"ls"})",
       "list src and count the files", IntentKind::Shell, RoutingDecision::LocalOnly, {kLsSrc, kFind}},
      {"local only without commands", R"({"intent":"META","confidence":0.9})", "list src please", IntentKind::Meta,
       RoutingDecision::LocalOnly, {}},
      {"local then remote", R"({"intent":"DEBUG","confidence":0.9})", "list src", IntentKind::Debug,
       RoutingDecision::LocalThenRemote, {}},
      {"remote only", R"({"intent":"ARCHITECTURE","confidence":0.9})", "list src", IntentKind::Architecture,
       RoutingDecision::RemoteOnly, {}},
      {"low confidence", "```json\n{\"intent\":\"SHELL\",\"confidence\":0.5}\n```", "list src", IntentKind::Shell,
       RoutingDecision::RemoteOnly, {}},
  };
  std::string verdict;
  // verdict is captured by reference, so one server and one pipeline serve every case, and each
  // case only reassigns what the next reply carries.
  TestServer server([&](const TestRequest&) { return completion_reply(verdict); });
  const Pipeline pipeline = make_pipeline(server.url("/v1/chat/completions"));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    verdict = c.verdict;
    // A fresh capture per case keeps each case's log lines apart.
    LogCapture logs;
    const auto request = conversation(c.last_user);
    // The empty braces and nullopt mean no image references and no tools.
    auto result = run_async([&] { return pipeline.process(PipelineRequest{request, {}, std::nullopt}); });
    ASSERT_TRUE(result.has_value()) << result.error().display();

    EXPECT_EQ(result->classification.intent, c.intent);
    EXPECT_EQ(result->route, c.route);
    // is_local holds exactly when the route is LocalOnly.
    EXPECT_EQ(result->is_local, c.route == RoutingDecision::LocalOnly);
    EXPECT_EQ(result->planned_commands, c.planned);
    EXPECT_TRUE(result->images.empty());

    std::vector<std::string> expected_lines = {"Stage 1: Intent Classification"};
    if (c.route == RoutingDecision::LocalOnly) {
      // Local only skips the Stage 2-4 line and returns the messages as given.
      EXPECT_EQ(result->messages, request);  // unchanged, the parts list included
    } else {
      expected_lines.push_back("Stage 2-4: Context Compression & Prompt Engineering");
      // The other routes keep the count and leave system and assistant messages alone, although
      // the assistant message also has three lines. The first user message is truncated to two
      // lines under a header. The parts-list user message is reduced to its text.
      ASSERT_EQ(result->messages.size(), request.size());
      EXPECT_EQ(result->messages[0], request[0]);
      EXPECT_EQ(result->messages[1], msg(Role::User, "[Output truncated: 3 lines -> showing first 2]\nline 1\nline 2\n"));
      EXPECT_EQ(result->messages[2], request[2]);
      EXPECT_EQ(result->messages[3], msg(Role::User, c.last_user));
    }
    // Depends on fmt formatters for IntentKind and RoutingDecision printing the same names the
    // pipeline logs.
    expected_lines.push_back(fmt::format("Pipeline completed in Nms, intent={}, route={}", c.intent, c.route));

    auto lines_logged = messages_of(logs.of(kPipeline));
    // Only the last line carries a time, so only it is masked.
    if (!lines_logged.empty()) lines_logged.back() = without_millis(lines_logged.back());
    EXPECT_EQ(lines_logged, expected_lines);
    for (const auto& e : logs.of(kPipeline)) EXPECT_EQ(e.level, log::Level::Info);
    // The intent target gets exactly one routing line per call.
    EXPECT_EQ(logs.of("quorvane::intent").size(), 1u);  // the routing line
  }
  // One model request per case: each process call asks the model exactly once.
  EXPECT_EQ(server.requests().size(), cases.size());
}

TEST(Pipeline, FallsBackToKeywordsWhenTheLocalModelIsDown) {
  // Nothing listens at the refused URL, so the model call fails to connect and the keyword
  // classifier decides.
  const Pipeline pipeline = make_pipeline(testing::refused_url());
  LogCapture logs;
  const std::vector<ChatMessage> request = {msg(Role::User, "grep the logs and list src")};

  auto result = run_async([&] { return pipeline.process(PipelineRequest{request, {}, std::nullopt}); });
  ASSERT_TRUE(result.has_value());
  // The keyword fallback gives SHELL at 0.8. That is enough for local only, and it plans only ls
  // -la src, although the message also mentions grep.
  EXPECT_EQ(result->classification,
            (IntentClassification{IntentKind::Shell, 0.8f, "Matched shell-related keywords", std::nullopt}));
  EXPECT_EQ(result->route, RoutingDecision::LocalOnly);
  EXPECT_EQ(result->planned_commands, std::vector<PlannedCommand>{kLsSrc});
  EXPECT_EQ(result->messages, request);

  // Each stage's line comes before its work: Stage 1, the failed call, the fallback, the route.
  std::vector<std::string> order;
  // Target plus the first 20 characters of each line, in emission order across the three targets,
  // so the checks below pin the order as well as the text.
  for (const auto& e : logs.sink->events())
    if (e.target == "quorvane::pipeline" || e.target == "quorvane::llm" || e.target == "quorvane::intent")
      order.push_back(e.target + " " + e.message.substr(0, 20));
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], "quorvane::pipeline Stage 1: Intent Clas");
  EXPECT_EQ(order[1], "quorvane::llm LLM request error: c");
  EXPECT_EQ(order[2], "quorvane::pipeline LLM classification f");
  EXPECT_EQ(order[3], "quorvane::intent Routing: SHELL -> LO");
  EXPECT_EQ(order[4], "quorvane::pipeline Pipeline completed i");

  const auto llm = logs.of("quorvane::llm");
  ASSERT_EQ(llm.size(), 1u);
  EXPECT_EQ(llm[0].level, log::Level::Error);
  EXPECT_TRUE(llm[0].message.starts_with("LLM request error: could not connect to ")) << llm[0].message;
  const auto lines_logged = logs.of(kPipeline);
  ASSERT_EQ(lines_logged.size(), 3u);
  EXPECT_EQ(lines_logged[1].level, log::Level::Warn);
  // The warning embeds the llm line's text after its "LLM request error: " prefix, wrapped as an
  // HTTP request error. Both lines must describe the same failure in the same words.
  EXPECT_EQ(lines_logged[1].message, "LLM classification failed: HTTP request error: " +
                                         llm[0].message.substr(std::string_view("LLM request error: ").size()) +
                                         ", falling back to fast classifier");
  EXPECT_EQ(without_millis(lines_logged[2].message), "Pipeline completed in Nms, intent=SHELL, route=local_only");
}

TEST(Pipeline, CompletionTimeIncludesTheWaitForTheModel) {
  const std::string body = testing::completion_body(R"({"intent":"META","confidence":0.9})");
  TestServer slow([&](const TestRequest&) {
    // The reply is built by hand with a Content-Length equal to the body size, and it is held back
    // by 300 ms.
    return testing::TestReply{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body},
                              std::chrono::milliseconds(300)};
  });
  const Pipeline pipeline = make_pipeline(slow.url());
  LogCapture logs;
  auto result = run_async([&] { return pipeline.process(PipelineRequest{{msg(Role::User, "who are you")}, {}, {}}); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->route, RoutingDecision::LocalOnly);
  const auto lines_logged = logs.of(kPipeline);
  ASSERT_FALSE(lines_logged.empty());
  std::smatch millis;
  ASSERT_TRUE(std::regex_search(lines_logged.back().message, millis, std::regex("^Pipeline completed in ([0-9]+)ms, ")));
  // A time of at least 300 ms shows the clock starts before the model call and stops after its
  // reply.
  EXPECT_GE(std::stoi(millis[1].str()), 300);
  EXPECT_TRUE(lines_logged.back().message.ends_with(", intent=META, route=local_only"));
}

TEST(Pipeline, NoUserMessageIsUnknownWithoutAskingTheModel) {
  TestServer server([](const TestRequest&) { return completion_reply("{}"); });
  const Pipeline pipeline = make_pipeline(server.url());
  LogCapture logs;
  // There is no user message. Five-line system and assistant texts come back untouched, even on
  // the remote route.
  const std::vector<ChatMessage> request = {msg(Role::System, lines(5)), msg(Role::Assistant, lines(5))};

  auto result = run_async([&] { return pipeline.process(PipelineRequest{request, {}, std::nullopt}); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->classification,
            (IntentClassification{IntentKind::Unknown, 0.0f, "No user message found", std::nullopt}));
  EXPECT_EQ(result->route, RoutingDecision::RemoteOnly);
  EXPECT_EQ(result->messages, request);
  // With no user message, no request reaches the model. The intent logs the fallback routing at
  // Debug level, not Info, and the Stage 2-4 line is still written.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(logs.sink->contains(log::Level::Info, "Stage 2-4: Context Compression & Prompt Engineering"));
  EXPECT_TRUE(logs.sink->contains(log::Level::Debug, "Routing: UNKNOWN (0) -> REMOTE_ONLY (low confidence fallback)"));
}

TEST(Pipeline, ImageDecisions) {
  TestServer server([](const TestRequest&) { return completion_reply(R"({"intent":"VISION","confidence":0.9})"); });
  // "LOGO" and "IMG" are upper case in these paths and are still classed as decorative. The chart
  // with detail "high" is kept.
  const std::vector<ImageUrl> references = {
      {"https://cdn.example.com/Brand/LOGO.png", std::nullopt},
      {"https://example.com/Charts/Q1.PNG", "high"},
      {"C:\\site\\IMG\\photo.jpg", std::nullopt},
  };
  const ProcessedImage logo_dropped{references[0].url, "Decorative image (logo/icon/favicon)", std::nullopt,
                                    std::nullopt, std::nullopt, ImageAction::Drop};
  // A kept image carries its own URL again as the fifth field, and the reason text is fixed.
  const auto kept = [](const std::string& url) {
    return ProcessedImage{url, "Image passed relevance check, using compressed format", std::nullopt, std::nullopt,
                          url, ImageAction::Keep};
  };
  const ProcessedImage img_dropped{references[2].url, "Decorative image (logo/icon/favicon)", std::nullopt,
                                   std::nullopt, std::nullopt, ImageAction::Drop};

  struct Case {
    const char* name;
    bool enabled;
    bool drop_decorative;
    std::vector<ProcessedImage> expected;
  };
  const std::vector<Case> cases = {
      {"stage on", true, true, {logo_dropped, kept(references[1].url), img_dropped}},
      {"decorative kept when not dropping", true, false,
       {kept(references[0].url), kept(references[1].url), kept(references[2].url)}},
      {"stage off", false, true, {}},
  };
  // Each case builds its own pipeline because the image config differs. The server is shared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.image_pipeline.enabled = c.enabled;
    config.image_pipeline.drop_decorative = c.drop_decorative;
    const Pipeline pipeline = make_pipeline(server.url(), std::move(config));
    LogCapture logs;
    PipelineRequest request{{msg(Role::User, "what is in this picture?")}, references, std::nullopt};
    // request is moved into the call; it is used only once per case.
    auto result = run_async([&] { return pipeline.process(std::move(request)); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->images, c.expected);
    // The Stage 5-8 line appears only when the stage is enabled, and it counts all three
    // references, dropped ones included.
    EXPECT_EQ(logs.sink->contains(log::Level::Info, "Stage 5-8: Image Processing (3 images)"), c.enabled);
    // The image stage comes after the message stage and before the completion line.
    const auto lines_logged = logs.of(kPipeline);
    ASSERT_FALSE(lines_logged.empty());
    EXPECT_TRUE(lines_logged.back().message.starts_with("Pipeline completed in "));
  }

  // With no references the stage logs nothing even when it is on.
  const Pipeline pipeline = make_pipeline(server.url());
  LogCapture logs;
  auto result = run_async([&] {
    return pipeline.process(PipelineRequest{{msg(Role::User, "hi")}, {}, std::nullopt});
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->images.empty());
  for (const auto& e : logs.of(kPipeline)) EXPECT_FALSE(e.message.starts_with("Stage 5-8"));
}

TEST(Pipeline, ToolsInTheRequestChangeNothing) {
  // The server always answers SHELL, so both calls below see the same verdict.
  TestServer server([](const TestRequest&) { return completion_reply(R"({"intent":"SHELL","confidence":0.9})"); });
  const Pipeline pipeline = make_pipeline(server.url());
  const std::vector<ChatMessage> messages = {msg(Role::User, "list src")};
  std::vector<Tool> tools = {Tool{"function", ToolFunction{"run", "runs things", nlohmann::json::object()}}};

  // The two runs differ only in the tools field. Every compared field must then match.
  auto without = run_async([&] { return pipeline.process(PipelineRequest{messages, {}, std::nullopt}); });
  auto with = run_async([&] { return pipeline.process(PipelineRequest{messages, {}, tools}); });
  ASSERT_TRUE(without.has_value());
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(with->classification, without->classification);
  EXPECT_EQ(with->messages, without->messages);
  EXPECT_EQ(with->planned_commands, without->planned_commands);
  EXPECT_EQ(with->route, without->route);
}

}  // namespace
}  // namespace quorvane
