#pragma once
// Classification by the local model: the instruction it is given, and the reading of its verdict,
// whose JSON text is cut out of whatever the model wrote around it, read as a generic value, and
// its members taken leniently.

#include <expected>
#include <string_view>

#include "error/proxy_error.hpp"
#include "intent/intent.hpp"

namespace quorvane {

// The instruction the local model gets before the user's request.
extern const std::string_view INTENT_CLASSIFIER_PROMPT;

// The JSON text inside the answer: a ```json fence, else the outermost braces, else the outermost
// brackets, else the trimmed answer. A closing brace or bracket that lies only before the opening
// one does not count as a pair, and the next rule is tried.
std::string_view cut_json_text(std::string_view answer);

// Fails with the Intent variant when the cut text is not one JSON value.
std::expected<IntentClassification, ProxyError> parse_llm_classification(std::string_view answer);

}  // namespace quorvane
