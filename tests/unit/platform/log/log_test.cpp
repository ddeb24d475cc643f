/*
 * With no dispatcher installed, events are dropped; once an Info-level capture dispatcher is
 * installed it keeps formatted info events and filters out debug ones.
 */
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "platform/log/log.hpp"

using namespace quorvane;

TEST(LogFacade, DiscardsUntilInstalledThenDeliversFormattedEvents) {
  log::set_dispatcher(nullptr);
  log::info("quorvane", "dropped {}", 1);
  auto capture = std::make_shared<log::CaptureDispatcher>(log::Level::Info);
  log::set_dispatcher(capture);
  log::info("quorvane::config", "kept {}", 2);
  log::debug("quorvane::config", "filtered {}", 3);
  log::set_dispatcher(nullptr);
  auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "quorvane::config");
  EXPECT_EQ(events[0].message, "kept 2");
}
