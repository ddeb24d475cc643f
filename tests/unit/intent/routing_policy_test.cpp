/*
 * Checks decide_route against a table of configs, intents and confidences, asserting both the
 * chosen RoutingDecision and the single debug line it logs under the "quorvane::intent" target.
 * The fixture installs a capturing log dispatcher before each test and removes it afterwards, and
 * each row clears the capture first, so a row sees only the event from its own call. A second test
 * pins the lower snake case text that fmt formatting gives each RoutingDecision value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "intent/routing_policy.hpp"
#include "support/log_capture.hpp"

namespace quorvane {
namespace {

// Quiet NaN used as a confidence or a threshold. Every comparison with NaN is false, so rows using
// it expect the low-confidence branch.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a RoutingConfig. The defaults are empty intent lists, threshold 0.8 and fallback to
// remote on, and every row that calls routing() with no arguments relies on them.
RoutingConfig routing(std::vector<std::string> local = {}, std::vector<std::string> remote = {},
                      float threshold = 0.8f, bool fallback = true) {
  RoutingConfig r;
  r.local_only_intents = std::move(local);
  r.remote_only_intents = std::move(remote);
  r.confidence_threshold = threshold;
  r.uncertain_fallback_to_remote = fallback;
  return r;
}

// One table row: the config, the classifier's intent and confidence going in, and the expected
// decision and exact log message coming out. The name labels the row through SCOPED_TRACE.
struct Case {
  const char* name;
  RoutingConfig routing;
  IntentKind intent;
  float confidence;
  RoutingDecision route;
  const char* log;
};

class RoutingPolicy : public ::testing::Test {
 protected:
  void SetUp() override { log::set_dispatcher(capture_); }
  // Resetting the dispatcher to null keeps later tests from logging into this fixture's capture.
  void TearDown() override { log::set_dispatcher(nullptr); }
  std::shared_ptr<log::CaptureDispatcher> capture_ = std::make_shared<log::CaptureDispatcher>();
};

TEST_F(RoutingPolicy, DecisionTable) {
  using enum IntentKind;
  using R = RoutingDecision;
  // The threshold is inclusive: Shell at exactly 0.8 counts as high confidence, while Debug at
  // 0.75 takes the low branch. Low rows print the confidence as "(0.75)", and 0.0 prints as "(0)".
  // Names in the lists match only at exact length, so " shell" and "SIMPLECODE" fall through to
  // the default rules.
  const std::vector<Case> cases = {
      // Defaults on the keyword classifier's outcomes.
      {"shell", routing(), Shell, 0.8f, R::LocalOnly, "Routing: SHELL -> LOCAL_ONLY (high confidence)"},
      {"meta", routing(), Meta, 0.9f, R::LocalOnly, "Routing: META -> LOCAL_ONLY (high confidence)"},
      {"vision", routing(), Vision, 0.8f, R::LocalThenRemote, "Routing: VISION -> LOCAL_THEN_REMOTE"},
      {"debug low", routing(), Debug, 0.75f, R::RemoteOnly,
       "Routing: DEBUG (0.75) -> REMOTE_ONLY (low confidence fallback)"},
      {"unknown low", routing(), Unknown, 0.3f, R::RemoteOnly,
       "Routing: UNKNOWN (0.3) -> REMOTE_ONLY (low confidence fallback)"},
      {"zero confidence", routing(), Unknown, 0.0f, R::RemoteOnly,
       "Routing: UNKNOWN (0) -> REMOTE_ONLY (low confidence fallback)"},
      // High-confidence rows.
      {"review high", routing(), Review, 1.0f, R::LocalThenRemote, "Routing: REVIEW -> LOCAL_THEN_REMOTE"},
      {"architecture high", routing(), Architecture, 0.95f, R::RemoteOnly, "Routing: ARCHITECTURE -> REMOTE_ONLY"},
      {"exploration above one", routing(), Exploration, 1.5f, R::RemoteOnly, "Routing: EXPLORATION -> REMOTE_ONLY"},
      {"unknown high fallback", routing(), Unknown, 0.9f, R::RemoteOnly,
       "Routing: UNKNOWN -> REMOTE_ONLY (uncertain fallback)"},
      {"unknown high no fallback", routing({}, {}, 0.8f, false), Unknown, 0.9f, R::LocalThenRemote,
       "Routing: UNKNOWN -> LOCAL_THEN_REMOTE"},
      {"low no fallback", routing({}, {}, 0.8f, false), SimpleCode, 0.7f, R::LocalThenRemote,
       "Routing: SIMPLE_CODE (0.7) -> LOCAL_THEN_REMOTE (low confidence)"},
      // NaN on either side goes to the low branch.
      {"nan confidence", routing(), Shell, kNaN, R::RemoteOnly,
       "Routing: SHELL (NaN) -> REMOTE_ONLY (low confidence fallback)"},
      {"nan threshold", routing({}, {}, kNaN), Meta, 1.0f, R::RemoteOnly,
       "Routing: META (1) -> REMOTE_ONLY (low confidence fallback)"},
      // Explicit lists: ASCII case ignored, exact length, local list first.
      {"explicit local lower case", routing({"shell"}), Shell, 0.0f, R::LocalOnly,
       "Routing: SHELL -> LOCAL_ONLY (explicit)"},
      {"explicit local unknown", routing({"unknown"}), Unknown, 0.1f, R::LocalOnly,
       "Routing: UNKNOWN -> LOCAL_ONLY (explicit)"},
      {"in both lists", routing({"Debug"}, {"DEBUG"}), Debug, 0.9f, R::LocalOnly,
       "Routing: DEBUG -> LOCAL_ONLY (explicit)"},
      {"explicit remote", routing({}, {"meta"}), Meta, 0.9f, R::RemoteOnly, "Routing: META -> REMOTE_ONLY (explicit)"},
      {"blank around name", routing({" shell", "shell "}), Shell, 0.8f, R::LocalOnly,
       "Routing: SHELL -> LOCAL_ONLY (high confidence)"},
      {"no underscore spelling", routing({"SIMPLECODE"}), SimpleCode, 0.7f, R::RemoteOnly,
       "Routing: SIMPLE_CODE (0.7) -> REMOTE_ONLY (low confidence fallback)"},
      // Only ASCII letters fold: the Kelvin sign is not k.
      {"non-ascii fold", routing({"\u212Aeta"}), Meta, 0.1f, R::RemoteOnly,
       "Routing: META (0.1) -> REMOTE_ONLY (low confidence fallback)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the capture first means exactly one event is expected per decision.
    capture_->clear();
    // The reasoning "r" and the missing sub-intent are the same filler on every row. Only intent
    // and confidence vary.
    EXPECT_EQ(decide_route(c.routing, IntentClassification{c.intent, c.confidence, "r", std::nullopt}), c.route);
    const auto events = capture_->events();
    // ASSERT ends the row on a wrong count before events[0] is read.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Debug);
    EXPECT_EQ(events[0].target, "quorvane::intent");
    EXPECT_EQ(events[0].message, c.log);
  }
}

// Cached has a formatted name too, though no row of the decision table expects it.
TEST(RouteNames, LowerSnakeCase) {
  EXPECT_EQ(fmt::format("{}", RoutingDecision::LocalOnly), "local_only");
  EXPECT_EQ(fmt::format("{}", RoutingDecision::LocalThenRemote), "local_then_remote");
  EXPECT_EQ(fmt::format("{}", RoutingDecision::RemoteOnly), "remote_only");
  EXPECT_EQ(fmt::format("{}", RoutingDecision::Cached), "cached");
}

}  // namespace
}  // namespace quorvane
