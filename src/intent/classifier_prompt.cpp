/*
 * Defines the fixed instruction text given to the local model. It lists the eight category names
 * it may answer with, each with a short description, and the JSON reply shape, with intent,
 * confidence, reasoning and an optional sub_intent. The category names are the ones
 * intent_from_name recognises, and UNKNOWN is not offered.
 */
#include "intent/classifier_prompt.hpp"

namespace quorvane {

// The view refers to a string literal, which has static storage, so it stays valid for the whole
// program.
const std::string_view INTENT_CLASSIFIER_PROMPT =
    "You are an intent classifier for a code assistant.\n"
    "Classify the user's request into one of these categories:\n"
    "\n"
    "- SHELL: File operations, greps, listings, basic scripting (ls, find, grep, cat, etc.)\n"
    "- SIMPLE_CODE: One-liner fixes, syntax questions, regex help, small code changes\n"
    "- DEBUG: Error log analysis, stack trace investigation, debugging help\n"
    "- ARCHITECTURE: Design discussions, refactoring plans, new features, system design\n"
    "- EXPLORATION: \"How does this work?\", \"Find where X is defined\", understanding codebases\n"
    "- REVIEW: Code review, security audit, performance analysis\n"
    "- META: Questions about the AI itself, conversation management\n"
    "- VISION: User references an image, screenshot, or diagram\n"
    "\n"
    "Respond with a JSON object:\n"
    "{\"intent\": \"CATEGORY\", \"confidence\": 0.0-1.0, \"reasoning\": \"brief explanation\", "
    "\"sub_intent\": optional}\n"
    "\n"
    "Only output the JSON, nothing else.";

}  // namespace quorvane
