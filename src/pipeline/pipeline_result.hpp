#pragma once
// What a successful pipeline run gives back, with the two kinds of proposal in it: local commands
// and decisions on image references. Nothing in it is acted on here: no command is run, no image
// fetched or decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "intent/intent.hpp"
#include "intent/routing_policy.hpp"
#include "types/chat_request.hpp"

namespace quorvane {

// A local command proposed for a request the proxy may answer itself. The server only counts them.
struct PlannedCommand {
  std::string command;  // the program name, "ls" or "find"
  std::vector<std::string> args;
  std::optional<std::string> working_dir;  // never set: commands would run where the proxy runs
  bool needs_confirmation = false;  // never set

  bool operator==(const PlannedCommand&) const = default;
};

// Only these two codes are ever set; the gaps are left for stages that would transform images.
enum class ImageAction : std::uint8_t {
  Keep = 2,
  Drop = 4,
};

// The decision on one image reference, which rests on the reference text alone.
struct ProcessedImage {
  std::string source;  // the reference exactly as given
  std::string reason;
  std::optional<std::string> extracted_text;  // never set (no recognition is run)
  std::optional<std::string> caption;  // never set (no captioning is run)
  std::optional<std::string> kept_ref;  // the reference when kept, absent when dropped
  ImageAction action = ImageAction::Keep;

  bool operator==(const ProcessedImage&) const = default;
};

struct PipelineResult {
  IntentClassification classification;  // the one routing used
  std::vector<ChatMessage> messages;  // prepared for the route
  std::vector<ProcessedImage> images;  // one per reference, empty when the image stage did not run
  std::vector<PlannedCommand> planned_commands;  // empty unless the route is local_only
  bool is_local = false;  // route == LocalOnly
  RoutingDecision route = RoutingDecision::RemoteOnly;
};

}  // namespace quorvane
