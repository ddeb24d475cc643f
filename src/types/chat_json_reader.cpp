// Reading the chat-completion records. Each reader takes the value at the cursor; failures are
// recorded in the reader (see platform/json/json_record_reader.hpp) and the readers return false.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_record_reader.hpp"
#include "types/chat_json.hpp"

namespace quorvane {
namespace {

using json::JsonRecordReader;
using json::optional_key;
using json::RecordShape;

// The data-error texts given when a content or tool_choice value fits none of its forms;
// read_message raises the first one for a refused null content too.
constexpr std::string_view kContentMismatch = "data did not match any variant of untagged enum MessageContent";
constexpr std::string_view kToolChoiceMismatch = "data did not match any variant of untagged enum ToolChoice";

// Plain names are required keys, optional_key ones may be absent. read_record hands its callback
// the index of the key in this list, which the readers' switch cases follow, so reordering a shape
// means reordering its reader's cases.
constexpr RecordShape kRequestShape("ChatCompletionRequest",
                                    {"model", "messages", optional_key("temperature"), optional_key("top_p"),
                                     optional_key("max_tokens"), optional_key("stream"),
                                     optional_key("stream_options"), optional_key("tools"),
                                     optional_key("tool_choice"), optional_key("stop")});
// `content` is required of every message but one kind, which read_message tells.
constexpr RecordShape kMessageShape("ChatMessage", {"role", optional_key("content"), optional_key("name"),
                                                    optional_key("tool_call_id"), optional_key("tool_calls")});
constexpr RecordShape kStreamOptionsShape("StreamOptions", {"include_usage"});
constexpr RecordShape kToolShape("Tool", {"type", "function"});
// parameters is required like the other two and is taken below as any JSON value.
constexpr RecordShape kToolFunctionShape("ToolFunction", {"name", "description", "parameters"});
constexpr RecordShape kToolCallShape("ToolCall", {"id", "type", "function"});
constexpr RecordShape kToolCallFunctionShape("ToolCallFunction", {"name", "arguments"});
constexpr RecordShape kResponseShape("ChatCompletionResponse",
                                     {"id", "object", "created", "model", "choices", "usage"});
constexpr RecordShape kChoiceShape("ChatCompletionChoice", {"index", "message", "finish_reason"});
// All three counts are required; total_tokens is read as given, not checked against the other two.
constexpr RecordShape kUsageShape("Usage", {"prompt_tokens", "completion_tokens", "total_tokens"});

// In the order of `Role`.
constexpr json::UnitVariants kRoles({"system", "user", "assistant", "tool"});
// Guards the casts in read_role and role_name: each name's index in kRoles must equal its Role
// value.
static_assert(kRoles.name(static_cast<std::size_t>(Role::Tool)) == "tool");

// An optional key: null (or absent) leaves it empty; anything else is read by `read`.
template <class T, class Read>
bool read_optional(JsonRecordReader& r, std::optional<T>& out, Read&& read) {
  // read_null_if_present consumes a null and reports it; any other value is left for read.
  bool was_null = false;
  if (!r.read_null_if_present(was_null)) return false;
  if (was_null) {
    out.reset();
    return true;
  }
  // The value is built before it is read, so a failed read leaves it partly filled; the whole
  // document read fails with it.
  out.emplace();
  return read(*out);
}

bool read_optional_string(JsonRecordReader& r, std::optional<std::string>& out) {
  return read_optional(r, out, [&](std::string& s) { return r.read_string(s); });
}

template <class T, class ReadOne>
bool read_list(JsonRecordReader& r, std::vector<T>& out, ReadOne&& read_one) {
  // Each element is appended default-built, then read in place; read_seq's index is not needed.
  return r.read_seq([&](std::size_t) {
    out.emplace_back();
    return read_one(out.back());
  });
}

// ---------------------------------------------------------------- role

bool read_role(JsonRecordReader& r, Role& out) {
  // read_unit_variant gives the matched name's index in kRoles, which the static_assert ties to
  // Role.
  std::size_t index = 0;
  if (!r.read_unit_variant(kRoles, index)) return false;
  out = static_cast<Role>(index);
  return true;
}

// ---------------------------------------------------------------- untagged choices
//
// A content or a tool choice is first taken whole (every nested value read, checked and counted
// towards the nesting limit, as for any read value) and only then matched against its forms. The
// try_ readers below do both in one pass: they never fail for a mismatch, they clear `valid` and
// go on reading, so a syntax failure anywhere in the value still wins over the mismatch.

bool try_string(JsonRecordReader& r, std::string& out, bool& valid) {
  // A value of any other kind is still read whole by scan_value, so a syntax error inside it is
  // reported instead of the mismatch.
  if (r.peek() == '"') return r.read_string(out);
  valid = false;
  return r.scan_value();
}

bool try_optional_string(JsonRecordReader& r, std::optional<std::string>& out, bool& valid) {
  bool was_null = false;
  if (!r.read_null_if_present(was_null)) return false;
  if (was_null) {
    out.reset();
    return true;
  }
  out.emplace();
  return try_string(r, *out, valid);
}

// An object needs exactly one url and at most one detail, other keys skipped; an array must be
// exactly [url, detail], so ["u"] fits neither form and ["u", null] fits.
bool try_image_url(JsonRecordReader& r, ImageUrl& out, bool& valid) {
  const int c = r.peek();
  if (c == '{') {
    int url_count = 0;
    int detail_count = 0;
    const bool ok = r.read_object([&](std::string_view key) {
      if (key == "url") {
        ++url_count;
        return try_string(r, out.url, valid);
      }
      if (key == "detail") {
        ++detail_count;
        return try_optional_string(r, out.detail, valid);
      }
      return r.scan_value();
    });
    // Duplicates are read in full and only then flagged: two url keys give url_count 2 and a
    // mismatch.
    if (url_count != 1 || detail_count > 1) valid = false;
    return ok;
  }
  if (c == '[') {
    std::size_t count = 0;
    const bool ok = r.read_array([&](std::size_t i) {
      count = i + 1;
      if (i == 0) return try_string(r, out.url, valid);
      if (i == 1) return try_optional_string(r, out.detail, valid);
      valid = false;
      return r.scan_value();
    });
    // count is the last index plus one, so an empty array leaves 0 and is refused like a
    // one-element one.
    if (count != 2) valid = false;
    return ok;
  }
  valid = false;
  return r.scan_value();
}

enum class PartKind { Invalid, Text, Image };

// A part's "type": "text" or 0, "image_url" or 1.
bool try_part_kind(JsonRecordReader& r, PartKind& kind) {
  // A kind that is neither name nor 0 or 1 stays Invalid yet returns true: only syntax errors fail
  // here.
  const int c = r.peek();
  kind = PartKind::Invalid;
  if (c == '"') {
    std::string_view name;
    if (!r.read_string_view(name)) return false;
    if (name == "text") kind = PartKind::Text;
    if (name == "image_url") kind = PartKind::Image;
    return true;
  }
  if (json::starts_number(c)) {
    json::Number number;
    if (!r.read_number(number)) return false;
    // Only an unsigned 0 or 1 counts; a number of another kind, such as a fraction, stays Invalid.
    if (number.kind == json::Number::Kind::Unsigned && number.u == 0) kind = PartKind::Text;
    if (number.kind == json::Number::Kind::Unsigned && number.u == 1) kind = PartKind::Image;
    return true;
  }
  return r.scan_value();
}

// Text and image are read into separate locals with their own validity flags, and the type picks
// the one kept at the end, so the object's keys may come in any order.
bool try_content_part(JsonRecordReader& r, ContentPart& out, bool& valid) {
  PartKind kind = PartKind::Invalid;
  std::string text;
  ImageUrl image;
  bool text_valid = true;
  bool image_valid = true;
  const int c = r.peek();
  bool ok;
  if (c == '{') {
    int type_count = 0;
    int text_count = 0;
    int image_count = 0;
    ok = r.read_object([&](std::string_view key) {
      if (key == "type") {
        ++type_count;
        return try_part_kind(r, kind);
      }
      if (key == "text") {
        ++text_count;
        return try_string(r, text, text_valid);
      }
      if (key == "image_url") {
        ++image_count;
        return try_image_url(r, image, image_valid);
      }
      return r.scan_value();
    });
    // One type and one of the key it names are needed; the other key may be absent or broken, so
    // {"type":"text","text":"hi","image_url":5} still gives a text part.
    if (type_count != 1) kind = PartKind::Invalid;
    if (text_count != 1) text_valid = false;
    if (image_count != 1) image_valid = false;
  } else if (c == '[') {
    std::size_t count = 0;
    ok = r.read_array([&](std::size_t i) {
      count = i + 1;
      if (i == 0) return try_part_kind(r, kind);
      // The second element is read by the kind read first: ["text","hi"] is a text part,
      // ["image_url",["u",null]] an image part.
      if (i == 1 && kind == PartKind::Text) return try_string(r, text, text_valid);
      if (i == 1 && kind == PartKind::Image) return try_image_url(r, image, image_valid);
      kind = PartKind::Invalid;
      return r.scan_value();
    });
    // Exactly two elements; a third has already set kind Invalid.
    if (count != 2) kind = PartKind::Invalid;
  } else {
    ok = r.scan_value();
  }
  // Only a syntax failure returns false; a part that fits no form clears valid and returns true so
  // the array reads on.
  if (!ok) return false;
  if (kind == PartKind::Text && text_valid) {
    out.value.emplace<ContentPart::Text>(ContentPart::Text{std::move(text)});
  } else if (kind == PartKind::Image && image_valid) {
    out.value.emplace<ContentPart::ImageUrl>(ContentPart::ImageUrl{std::move(image)});
  } else {
    valid = false;
  }
  return true;
}

bool read_content(JsonRecordReader& r, MessageContent& out) {
  const int c = r.peek();
  // A string is the plain form; any value other than an array is scanned whole and then refused
  // with the mismatch text.
  if (c == '"') return r.read_string(out.value.emplace<MessageContent::Plain>());
  if (c == '[') {
    auto& parts = out.value.emplace<MessageContent::Parts>();
    bool valid = true;
    const bool ok = r.read_array([&](std::size_t) {
      // After the first unfit part the rest are only scanned, so the whole value is still checked
      // and a later syntax error wins.
      if (!valid) return r.scan_value();
      parts.emplace_back();
      return try_content_part(r, parts.back(), valid);
    });
    if (!ok) return false;
    // An unfit part falls through to the mismatch below, with parts left partly filled.
    if (valid) return true;
  } else if (!r.scan_value()) {
    return false;
  }
  return r.fail_data(std::string(kContentMismatch));
}

// The function is an object with exactly one name, or a one-element array [name].
bool try_tool_choice_function(JsonRecordReader& r, ToolChoiceFunction& out, bool& valid) {
  const int c = r.peek();
  if (c == '{') {
    int name_count = 0;
    const bool ok = r.read_object([&](std::string_view key) {
      if (key == "name") {
        ++name_count;
        return try_string(r, out.name, valid);
      }
      return r.scan_value();
    });
    if (name_count != 1) valid = false;
    return ok;
  }
  if (c == '[') {
    std::size_t count = 0;
    const bool ok = r.read_array([&](std::size_t i) {
      count = i + 1;
      if (i == 0) return try_string(r, out.name, valid);
      valid = false;
      return r.scan_value();
    });
    if (count != 1) valid = false;
    return ok;
  }
  valid = false;
  return r.scan_value();
}

bool read_tool_choice(JsonRecordReader& r, ToolChoice& out) {
  if (r.peek() == '"') return r.read_string(out.value.emplace<ToolChoice::Mode>());
  // The object form is set up before its form is known and filled as read; a mismatch refuses it
  // whole at the end.
  auto& object = out.value.emplace<ToolChoice::Object>();
  bool valid = true;
  const int c = r.peek();
  bool ok;
  if (c == '{') {
    int type_count = 0;
    int function_count = 0;
    ok = r.read_object([&](std::string_view key) {
      if (key == "type") {
        ++type_count;
        return try_string(r, object.type, valid);
      }
      if (key == "function") {
        ++function_count;
        return try_tool_choice_function(r, object.function, valid);
      }
      return r.scan_value();
    });
    // type and function must each appear exactly once: {"type":"function"} alone is a mismatch.
    if (type_count != 1 || function_count != 1) valid = false;
  } else if (c == '[') {
    std::size_t count = 0;
    ok = r.read_array([&](std::size_t i) {
      count = i + 1;
      if (i == 0) return try_string(r, object.type, valid);
      if (i == 1) return try_tool_choice_function(r, object.function, valid);
      valid = false;
      return r.scan_value();
    });
    // The array form is exactly [type, function].
    if (count != 2) valid = false;
  } else {
    valid = false;
    ok = r.scan_value();
  }
  if (!ok) return false;
  // Unlike the try_ readers, this turns a mismatch into a data error, and only after the whole
  // value was read without a syntax failure.
  if (!valid) return r.fail_data(std::string(kToolChoiceMismatch));
  return true;
}

// ---------------------------------------------------------------- records

bool read_tool_call_function(JsonRecordReader& r, ToolCallFunction& out) {
  return r.read_record(kToolCallFunctionShape, [&](int i) {
    // Index 0 is name and 1 arguments, as listed in kToolCallFunctionShape.
    return r.read_string(i == 0 ? out.name : out.arguments);
  });
}

bool read_tool_call(JsonRecordReader& r, ToolCall& out) {
  return r.read_record(kToolCallShape, [&](int i) {
    switch (i) {
      case 0: return r.read_string(out.id);
      case 1: return r.read_string(out.type);
      default: return read_tool_call_function(r, out.function);
    }
  });
}

bool read_tool_function(JsonRecordReader& r, ToolFunction& out) {
  return r.read_record(kToolFunctionShape, [&](int i) {
    switch (i) {
      case 0: return r.read_string(out.name);
      case 1: return r.read_string(out.description);
      default: return r.read_value(out.parameters);
    }
  });
}

bool read_tool(JsonRecordReader& r, Tool& out) {
  return r.read_record(kToolShape, [&](int i) {
    return i == 0 ? r.read_string(out.type) : read_tool_function(r, out.function);
  });
}

bool read_stream_options(JsonRecordReader& r, StreamOptions& out) {
  return r.read_record(kStreamOptionsShape, [&](int) { return r.read_bool(out.include_usage); });
}

// An assistant message that carries tool calls may give its content as null or leave it out, as the
// API's own answers do; every other message is refused for it as before. Role and tool calls may
// follow the content, so a null content is held as the failure it was and decided at the message's
// end. A later failure inside the message gives way to it, as it came first in the text, unless the
// message has shown by then that it may go without content.
bool read_message(JsonRecordReader& r, ChatMessage& out) {
  // The content key's index in kMessageShape, given again when the held failure is raised.
  constexpr int kContent = 1;
  // Whether the message is in array form is passed to hold_failure when a null content is held.
  const bool array_form = r.peek() == '[';
  bool content_given = false;
  std::optional<JsonRecordReader::HeldFailure> null_content;
  // A tool call counts once it has been read whole.
  bool carries_call = false;
  const bool ok = r.read_record(kMessageShape, [&](int i) {
    switch (i) {
      case 0: return read_role(r, out.role);
      case kContent: {
        content_given = true;
        bool was_null = false;
        if (!r.read_null_if_present(was_null)) return false;
        if (!was_null) return read_content(r, out.content);
        out.content = MessageContent::none();
        // A null content is not failed at once: the failure is held and decided after the message,
        // as role and tool_calls may come later in the text.
        null_content = r.hold_failure(array_form);
        return true;
      }
      case 2: return read_optional_string(r, out.name);
      case 3: return read_optional_string(r, out.tool_call_id);
      default:
        return read_optional(r, out.tool_calls, [&](std::vector<ToolCall>& calls) {
          return read_list(r, calls, [&](ToolCall& call) {
            if (!read_tool_call(r, call)) return false;
            // Set only after a call read whole, so a call that fails halfway excuses no null
            // content.
            carries_call = true;
            return true;
          });
        });
    }
  });
  // Only an assistant with at least one complete tool call may lack content; an empty tool_calls
  // array, or the same message with role user, does not qualify.
  const bool may_go_without_content = out.role == Role::Assistant && carries_call;
  // The held failure is raised before ok is checked, so it wins over a later failure in the
  // message, which came after it in the text.
  if (null_content && !may_go_without_content) {
    return r.raise_held(*null_content, std::string(kContentMismatch), kMessageShape, kContent);
  }
  if (!ok) return false;
  if (!content_given) {
    // An absent content is refused too unless the message may go without it, in which case it
    // becomes none like a null one.
    if (!may_go_without_content) return r.fail_data_here("missing field `content`");
    out.content = MessageContent::none();
  }
  return true;
}

bool read_request(JsonRecordReader& r, ChatCompletionRequest& out) {
  // The case numbers follow kRequestShape's key order; the default is index 9, stop.
  return r.read_record(kRequestShape, [&](int i) {
    switch (i) {
      case 0: return r.read_string(out.model);
      case 1: return read_list(r, out.messages, [&](ChatMessage& m) { return read_message(r, m); });
      case 2: return read_optional(r, out.temperature, [&](float& v) { return r.read_f32(v); });
      case 3: return read_optional(r, out.top_p, [&](float& v) { return r.read_f32(v); });
      case 4: return read_optional(r, out.max_tokens, [&](std::uint32_t& v) { return r.read_u32(v); });
      case 5: return read_optional(r, out.stream, [&](bool& v) { return r.read_bool(v); });
      case 6: return read_optional(r, out.stream_options, [&](StreamOptions& v) { return read_stream_options(r, v); });
      case 7:
        return read_optional(r, out.tools, [&](std::vector<Tool>& tools) {
          return read_list(r, tools, [&](Tool& tool) { return read_tool(r, tool); });
        });
      case 8: return read_optional(r, out.tool_choice, [&](ToolChoice& v) { return read_tool_choice(r, v); });
      default:
        return read_optional(r, out.stop, [&](std::vector<std::string>& stop) {
          return read_list(r, stop, [&](std::string& s) { return r.read_string(s); });
        });
    }
  });
}

bool read_usage(JsonRecordReader& r, Usage& out) {
  return r.read_record(kUsageShape, [&](int i) {
    switch (i) {
      case 0: return r.read_u32(out.prompt_tokens);
      case 1: return r.read_u32(out.completion_tokens);
      default: return r.read_u32(out.total_tokens);
    }
  });
}

bool read_choice(JsonRecordReader& r, ChatCompletionChoice& out) {
  return r.read_record(kChoiceShape, [&](int i) {
    switch (i) {
      case 0: return r.read_u32(out.index);
      case 1: return read_message(r, out.message);
      default: return r.read_string(out.finish_reason);
    }
  });
}

bool read_response(JsonRecordReader& r, ChatCompletionResponse& out) {
  return r.read_record(kResponseShape, [&](int i) {
    switch (i) {
      case 0: return r.read_string(out.id);
      case 1: return r.read_string(out.object);
      // created is read as u64, unlike the u32 counts elsewhere in the response.
      case 2: return r.read_u64(out.created);
      case 3: return r.read_string(out.model);
      case 4: return read_list(r, out.choices, [&](ChatCompletionChoice& c) { return read_choice(r, c); });
      default: return read_usage(r, out.usage);
    }
  });
}

}  // namespace

std::string_view role_name(Role role) {
  const auto index = static_cast<std::size_t>(role);
  // A Role value outside kRoles, which a cast could produce, is named user.
  return index < kRoles.count() ? kRoles.name(index) : "user";
}

std::expected<ChatCompletionRequest, json::JsonError> read_chat_request(std::string_view body) {
  JsonRecordReader reader(body);
  ChatCompletionRequest request;
  // Unlike the two readers below, no expect_end follows, and a failure drops the partly read
  // request for the error the reader recorded.
  if (!read_request(reader, request)) return std::unexpected(reader.take_error());
  return request;
}

std::expected<ChatMessage, json::JsonError> read_chat_message(std::string_view document) {
  JsonRecordReader reader(document);
  ChatMessage message;
  // A read failure and trailing content both end in the one error the reader recorded.
  if (!read_message(reader, message) || !reader.expect_end()) return std::unexpected(reader.take_error());
  return message;
}

std::expected<ChatCompletionResponse, json::JsonError> read_chat_response(std::string_view document) {
  JsonRecordReader reader(document);
  ChatCompletionResponse response;
  if (!read_response(reader, response) || !reader.expect_end()) return std::unexpected(reader.take_error());
  return response;
}

}  // namespace quorvane
