#include <gtest/gtest.h>

#include "platform/log/filter.hpp"

using namespace quorvane;
using log::Filter;
using log::Level;

namespace {

struct Event {
  Level level;
  const char* target;
  bool passes;
};

struct FilterCase {
  const char* text;
  bool parses;
  std::vector<Event> events;
};

}  // namespace

TEST(LogFilter, DecidesEventsByMostSpecificDirective) {
  const std::vector<FilterCase> cases = {
      {"info", true, {{Level::Info, "quorvane", true}, {Level::Debug, "quorvane", false}, {Level::Error, "hyper", true}}},
      {"DEBUG", true, {{Level::Debug, "quorvane::server", true}, {Level::Trace, "quorvane::server", false}}},
      {"4", true, {{Level::Debug, "quorvane", true}, {Level::Trace, "quorvane", false}}},
      {"0", true, {{Level::Error, "quorvane", false}}},
      {"off", true, {{Level::Error, "quorvane", false}}},
      // A target directive sets no level for other targets.
      {"quorvane::server=debug", true,
       {{Level::Debug, "quorvane::server", true},
        {Level::Debug, "quorvane::server::relay", true},
        {Level::Error, "quorvane", false},
        {Level::Info, "quorvane::pipeline", false},
        {Level::Trace, "quorvane::server", false}}},
      // Most specific target wins, either order.
      {"warn,quorvane::server=trace", true,
       {{Level::Trace, "quorvane::server", true}, {Level::Info, "quorvane", false}, {Level::Warn, "quorvane", true}}},
      {"quorvane::server=off,quorvane=debug", true,
       {{Level::Error, "quorvane::server", false}, {Level::Debug, "quorvane::llm", true}}},
      // Same target twice: the later directive replaces the earlier.
      {"quorvane=debug,quorvane=error", true, {{Level::Warn, "quorvane", false}, {Level::Error, "quorvane", true}}},
      // Targets match by prefix and case-sensitively; levels in any case or as digits.
      {"quorv=Trace", true, {{Level::Trace, "quorvane::x", true}, {Level::Trace, "Quorvane", false}}},
      {"quorvane=2", true, {{Level::Warn, "quorvane", true}, {Level::Info, "quorvane", false}}},
      // A plain word that is no level is a target with every level: it hides everything else.
      {"verbose", true, {{Level::Trace, "verbose", true}, {Level::Error, "quorvane", false}}},
      {"_x,-y,:z,7up", true, {{Level::Trace, "_x", true}, {Level::Trace, "-y", true}, {Level::Trace, ":z", true}, {Level::Trace, "7up", true}}},
      // Span directives parse but match no event outside a span.
      {"[request]=debug", true, {{Level::Error, "quorvane", false}}},
      {"quorvane[request{id=1}]=debug,error", true, {{Level::Debug, "quorvane", false}, {Level::Error, "quorvane", true}}},
      // Empty text, or only commas: no directive, nothing passes.
      {"", true, {{Level::Error, "quorvane", false}}},
      {",,", true, {{Level::Error, "quorvane", false}}},
      {"info,,quorvane=debug,", true, {{Level::Debug, "quorvane", true}}},
      // Anything that does not parse turns the whole text into "info".
      {"quorvane=verbose", false, {{Level::Info, "quorvane", true}, {Level::Debug, "quorvane", false}}},
      {".quorvane", false, {{Level::Info, "x", true}}},
      {"debug, quorvane=trace", false, {{Level::Debug, "quorvane", false}}},
      {"quorvane=", false, {{Level::Info, "quorvane", true}}},
      {"a=info=debug", false, {{Level::Info, "quorvane", true}}},
      {"quorvane[unclosed=debug", false, {{Level::Info, "quorvane", true}}},
      {"quorvane[span]x=debug", false, {{Level::Info, "quorvane", true}}},
      {"=debug", false, {{Level::Info, "quorvane", true}}},
      // A target begins with a letter or digit of any script, "_", ":" or "-"; not with a symbol,
      // another kind of number, a space or ill-formed UTF-8.
      {"\u00e9t\u00e9=debug,\u0416=trace,\u0663x", true,
       {{Level::Debug, "\u00e9t\u00e9", true}, {Level::Trace, "\u0416::x", true}, {Level::Trace, "\u0663x", true},
        {Level::Error, "quorvane", false}}},
      {"\u20ac=debug", false, {{Level::Info, "quorvane", true}}},
      {"\u2192x", false, {{Level::Info, "quorvane", true}}},
      {"\U0001F600", false, {{Level::Info, "quorvane", true}}},
      {"\u00b2=debug", false, {{Level::Info, "quorvane", true}}},
      {"\u00a0quorvane=debug", false, {{Level::Info, "quorvane", true}}},
      {"\xff=debug", false, {{Level::Info, "quorvane", true}}},
      {"\xc3=debug", false, {{Level::Info, "quorvane", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Filter::parse(c.text).has_value(), c.parses);
    const auto filter = Filter::parse_or_info(c.text);
    for (const auto& e : c.events) {
      SCOPED_TRACE(e.target);
      EXPECT_EQ(filter.enabled(e.level, e.target), e.passes) << log::level_name(e.level);
    }
  }
}

TEST(LogFilter, MaxLevelIsTheMostVerboseAllowed) {
  EXPECT_EQ(Filter::parse_or_info("warn,quorvane=debug").max_level(), 4);
  EXPECT_EQ(Filter::parse_or_info("").max_level(), 0);
  EXPECT_EQ(Filter::parse_or_info("[span]=trace,error").max_level(), 1);
}
