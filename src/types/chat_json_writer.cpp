// Writing the chat-completion records: compact, keys in declaration order, absent optional keys
// left out.

#include "platform/json/json_writer.hpp"
#include "types/chat_json.hpp"

namespace quorvane {
namespace {

using json::write_string;

// Appends its argument verbatim. Callers pass the leading comma, the quoted key and the colon as
// one literal, so only the first key of an object may come without a comma.
void write_key(std::string& out, std::string_view comma_and_key) { out.append(comma_and_key); }

// Plain text becomes a JSON string and none becomes null. A parts list becomes an array, e.g.
// [text "hi", image "u"] gives
// [{"type":"text","text":"hi"},{"type":"image_url","image_url":{"url":"u"}}].
void write_content(std::string& out, const MessageContent& content) {
  if (const auto* plain = content.plain_if()) {
    write_string(out, *plain);
    return;
  }
  const auto* parts = content.parts_if();
  if (!parts) {
    out += "null";
    return;
  }
  out.push_back('[');
  bool first = true;
  for (const auto& part : *parts) {
    if (!first) out.push_back(',');
    first = false;
    if (const auto* text = part.text_if()) {
      out += R"({"type":"text","text":)";
      write_string(out, *text);
      out.push_back('}');
    } else {
      // ContentPart's variant has only the Text and ImageUrl alternatives, so a part that is not
      // text is taken to be an image.
      const ImageUrl& image = *part.image_if();
      out += R"({"type":"image_url","image_url":{"url":)";
      write_string(out, image.url);
      // "detail" is left out when unset rather than written as null.
      if (image.detail) {
        write_key(out, R"(,"detail":)");
        write_string(out, *image.detail);
      }
      // Closes the image_url object and then the part object.
      out += "}}";
    }
  }
  out.push_back(']');
}

// The arguments go out as a JSON string holding the model's text, not as a parsed object.
void write_tool_call(std::string& out, const ToolCall& call) {
  out += R"({"id":)";
  write_string(out, call.id);
  write_key(out, R"(,"type":)");
  write_string(out, call.type);
  write_key(out, R"(,"function":{"name":)");
  write_string(out, call.function.name);
  write_key(out, R"(,"arguments":)");
  write_string(out, call.function.arguments);
  out += "}}";
}

// Description is always written, even when empty. Parameters may be any JSON value, null included,
// and are written as that value.
void write_tool(std::string& out, const Tool& tool) {
  out += R"({"type":)";
  write_string(out, tool.type);
  write_key(out, R"(,"function":{"name":)");
  write_string(out, tool.function.name);
  write_key(out, R"(,"description":)");
  write_string(out, tool.function.description);
  write_key(out, R"(,"parameters":)");
  json::write_value(out, tool.function.parameters);
  out += "}}";
}

// The mode form is written as a bare JSON string. The object form is written with type and
// function name only.
void write_tool_choice(std::string& out, const ToolChoice& choice) {
  if (choice.is_mode()) {
    write_string(out, choice.mode());
    return;
  }
  out += R"({"type":)";
  write_string(out, choice.object().type);
  write_key(out, R"(,"function":{"name":)");
  write_string(out, choice.object().function.name);
  out += "}}";
}

// A comma goes before every item except the first; an empty vector gives [].
template <class T, class Write>
void write_list(std::string& out, const std::vector<T>& items, Write&& write_one) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write_one(out, item);
  }
  out.push_back(']');
}

}  // namespace

// Role and content are always present, content being null for none. The optional keys follow in
// the fixed order name, tool_call_id, tool_calls, and absent ones are omitted.
void write_chat_message(const ChatMessage& message, std::string& out) {
  out += R"({"role":")";
  // role_name yields the bare word, so the surrounding literals supply its quotes.
  out += role_name(message.role);
  out += R"(","content":)";
  write_content(out, message.content);
  if (message.name) {
    write_key(out, R"(,"name":)");
    write_string(out, *message.name);
  }
  if (message.tool_call_id) {
    write_key(out, R"(,"tool_call_id":)");
    write_string(out, *message.tool_call_id);
  }
  if (message.tool_calls) {
    write_key(out, R"(,"tool_calls":)");
    write_list(out, *message.tool_calls, write_tool_call);
  }
  out.push_back('}');
}

std::string write_chat_message(const ChatMessage& message) {
  std::string out;
  write_chat_message(message, out);
  return out;
}

// Model and messages are always written. Each optional member is written only when present, in
// declaration order.
void write_chat_request(const ChatCompletionRequest& request, std::string& out) {
  out += R"({"model":)";
  write_string(out, request.model);
  write_key(out, R"(,"messages":)");
  write_list(out, request.messages, [](std::string& o, const ChatMessage& m) { write_chat_message(m, o); });
  if (request.temperature) {
    write_key(out, R"(,"temperature":)");
    json::write_f32(out, *request.temperature);
  }
  if (request.top_p) {
    write_key(out, R"(,"top_p":)");
    json::write_f32(out, *request.top_p);
  }
  if (request.max_tokens) {
    write_key(out, R"(,"max_tokens":)");
    json::write_u64(out, *request.max_tokens);
  }
  if (request.stream) {
    write_key(out, R"(,"stream":)");
    // The if tests presence; this tests the held value, so a stream set to false still writes
    // ,"stream":false.
    out += *request.stream ? "true" : "false";
  }
  if (request.stream_options) {
    write_key(out, R"(,"stream_options":{"include_usage":)");
    // The literal carries the closing brace of the stream_options object.
    out += request.stream_options->include_usage ? "true}" : "false}";
  }
  if (request.tools) {
    write_key(out, R"(,"tools":)");
    write_list(out, *request.tools, write_tool);
  }
  if (request.tool_choice) {
    write_key(out, R"(,"tool_choice":)");
    write_tool_choice(out, *request.tool_choice);
  }
  if (request.stop) {
    write_key(out, R"(,"stop":)");
    write_list(out, *request.stop, [](std::string& o, const std::string& s) { write_string(o, s); });
  }
  out.push_back('}');
}

std::string write_chat_request(const ChatCompletionRequest& request) {
  std::string out;
  // A first allocation for the common case; longer output still grows the string as needed.
  out.reserve(256);
  write_chat_request(request, out);
  return out;
}

}  // namespace quorvane
