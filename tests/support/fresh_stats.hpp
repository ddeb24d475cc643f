#pragma once
// The "/stats" body of a proxy that has served nothing yet, whose upstream is
// "https://up.example/v1", whose local model is at "http://127.0.0.1:9/v1/chat/completions", and
// whose image pipeline is off.

#include <string_view>

namespace quorvane::testing {

inline constexpr std::string_view kFreshStats =
    R"({"image_pipeline_enabled":false,)"
    R"("llm":{"input_tokens":0,"output_tokens":0,"requests":0,"stream_input_tokens":0,)"
    R"("stream_output_tokens":0,"stream_requests":0,"total_tokens":0},)"
    R"("local":{"input_tokens_estimated":0,"requests":0},)"
    R"("local_llm":"http://127.0.0.1:9/v1/chat/completions","per_model":{},)"
    R"("remote":{"bypass_requests":0,"input_tokens":0,"output_tokens":0,"requests":0,)"
    R"("stream_input_tokens":0,"stream_mid_errors":0,"stream_output_tokens":0,)"
    R"("stream_requests":0,"total_input_tokens":0,"total_output_tokens":0,"total_tokens":0},)"
    R"("requests_processed":0,"tool_execution_enabled":true,"upstream":"https://up.example/v1"})";

}  // namespace quorvane::testing
