// How a YAML text becomes a Config: what each reading accepts, the defaults it leaves, and the
// exact message and position of every kind of failure.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "config/config.hpp"
#include "config/config_reader.hpp"

using namespace quorvane;

namespace {

// Appended to a text to make the first reading refuse it (a section given as ~), so that the
// second reading decides.
constexpr const char* kSecondReading = "\nllm: ~\n";

// A refused text is reported with its message, but a default Config is still returned, so the
// case's check runs and reports its own mismatches; value_or never throws on the error.
Config read_ok(const std::string& text) {
  auto config = read_config(text);
  EXPECT_TRUE(config.has_value()) << text << "\n=> " << config.error().display();
  return config.value_or(Config{});
}

// The "<no error>" sentinel lets refusal cases compare a single string, and it shows up plainly
// when a text was wrongly accepted.
std::string read_error(const std::string& text) {
  auto config = read_config(text);
  if (config) return "<no error>";
  return config.error().display();
}

// One accepted text and a check over the fields it affects; name becomes the test's parameter
// name, so it must be unique and use only letters, digits and underscores.
struct Accepted {
  const char* name;
  std::string yaml;
  std::function<void(const Config&)> check;
};

class AcceptedText : public testing::TestWithParam<Accepted> {};

// Every case goes through read_ok, so a failed read shows the text and message, and the check
// still runs on the defaults.
TEST_P(AcceptedText, Reads) {
  const auto& c = GetParam();
  c.check(read_ok(c.yaml));
}

// The default allowed_commands list, used where a tool-execution section is given without that
// key, to show that per-key defaults fill the other keys.
const std::vector<std::string> kDefaultCommands = {"ls",   "find", "grep", "wc",     "cat",  "head",
                                                   "tail", "git",  "dotnet", "cargo", "npm"};

// Cases are grouped by topic; each group covers both readings where they differ, using
// kSecondReading or a null section to force the second.
INSTANTIATE_TEST_SUITE_P(
    Config, AcceptedText,
    testing::Values(
        // Files without any section are the all-defaults record, whichever reading takes them.
        Accepted{"Empty", "", [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        Accepted{"CommentsOnly", "# nothing\n\n   # here\n", [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        Accepted{"StartMarkerOnly", "---\n", [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        // Tabs are separation white space on lines that hold nothing else or only a comment.
        Accepted{"BlankLinesWithTabs", " \n\t\n\n", [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        Accepted{"TabBeforeComment", "\t# note\n \t # more\n", [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        Accepted{"TabOnlyFirstLine", "\t\r\nserver: {bind: a}\r\n",
                 [](const Config& c) { EXPECT_EQ(c.server.bind, "a"); }},
        Accepted{"TabLinesBetweenAndInsideSections",
                 "server:\n  bind: a\n\t\n  \t# note\n  upstream-timeout-secs: 5\n\t \nllm:\n  model: m\n\t",
                 [](const Config& c) {
                   // Lines holding only tabs, or tabs and a comment, between keys and at the very
                   // end are blank lines and don't end the mapping.
                   EXPECT_EQ(c.server.bind, "a");
                   EXPECT_EQ(c.server.upstream_timeout_secs, 5u);
                   EXPECT_EQ(c.llm.model, "m");
                 }},
        Accepted{"TabLinesBySecondReading", std::string("server:\n  bind: a\n\t\n") + kSecondReading,
                 [](const Config& c) { EXPECT_EQ(c.server.bind, "a"); }},
        // Tabs that belong to a scalar keep their meaning while blank lines elsewhere are read.
        Accepted{"TabsInsideScalarsKept",
                 "\t\nserver:\n  bind: |\n    a\n    \t\n    b\n  upstream-url: \"x\\t\n\t\n    y\"\n\t# end\n",
                 [](const Config& c) {
                   // Inside the literal block, the tab line is content, and the final line break
                   // is kept, giving "a\n\t\nb\n".
                   EXPECT_EQ(c.server.bind, "a\n\t\nb\n");
                   // In the double-quoted scalar the escape becomes a tab. The whitespace-only
                   // line acts as one empty line, which replaces the folded break with a single
                   // "\n", and the indentation before y is stripped.
                   EXPECT_EQ(c.server.upstream_url, "x\t\ny");
                 }},
        Accepted{"TildeOnly", "~\n", [](const Config& c) { EXPECT_EQ(c, Config{}); }},
        Accepted{"EmptySectionsAreKeyDefaults", "server:\nrouting:\n",
                 [](const Config& c) {
                   // A section given with no value takes every key's default, the same as an
                   // absent section.
                   EXPECT_EQ(c.server, ServerConfig{});
                   // SHELL and META are the routing default, kept even though the routing section
                   // is present.
                   EXPECT_EQ(c.routing.fast_local_intents, (std::vector<std::string>{"SHELL", "META"}));
                 }},
        Accepted{"AllDefaultsSpelledOut",
                 "server: {bind: \"127.0.0.1:8080\", upstream-timeout-secs: 120}\n"
                 "llm: {temperature: 0.1, top-p: 0.9, repeat-penalty: 1.1}\n"
                 "cache: {similarity-threshold: 0.92}\nimage-pipeline: {ocr-fallback-threshold: 0.3}\n",
                 [](const Config& c) { EXPECT_EQ(c, Config{}); }},

        // The one key whose section default and per-key default differ.
        Accepted{"ToolExecutionLeftOut", "server: {}\n",
                 [](const Config& c) {
                   // The section is absent, so the section default applies and
                   // require_confirmation_for holds rm.
                   EXPECT_EQ(c.tool_execution.require_confirmation_for, std::vector<std::string>{"rm"});
                 }},
        Accepted{"ToolExecutionWithOnlyEnabled", "tool-execution:\n  enabled: false\n",
                 [](const Config& c) {
                   EXPECT_FALSE(c.tool_execution.enabled);
                   // Once the section is present, this key's own default, an empty list, is used
                   // instead of the section's rm.
                   EXPECT_TRUE(c.tool_execution.require_confirmation_for.empty());
                   // The other keys keep their defaults: the command list, 30 and 65536.
                   EXPECT_EQ(c.tool_execution.allowed_commands, kDefaultCommands);
                   EXPECT_EQ(c.tool_execution.command_timeout_sec, 30u);
                   EXPECT_EQ(c.tool_execution.max_output_bytes, 65536u);
                 }},
        Accepted{"ToolExecutionEmptyValue", "tool-execution:\n",
                 [](const Config& c) { EXPECT_TRUE(c.tool_execution.require_confirmation_for.empty()); }},
        Accepted{"ToolExecutionNullBySecondReading", std::string("tool-execution: null") + kSecondReading,
                 [](const Config& c) {
                   // A null section read by the second reading behaves like an empty one: the
                   // per-key defaults apply.
                   EXPECT_TRUE(c.tool_execution.require_confirmation_for.empty());
                   EXPECT_EQ(c.tool_execution.allowed_commands, kDefaultCommands);
                 }},

        // Keys: exact, case-sensitive, style-blind; unknown keys and their values are skipped.
        Accepted{"QuotedKeysMatch", "'server':\n  \"bind\": \"10.0.0.1:1\"\n",
                 [](const Config& c) { EXPECT_EQ(c.server.bind, "10.0.0.1:1"); }},
        Accepted{"MisspelledKeysAreIgnored",
                 "Server: {bind: x}\n\"server \": {bind: y}\ntool-execution: {command-timeout-secs: 5}\n"
                 "image-pipeline: {max_dimension: 0}\n",
                 [](const Config& c) {
                   // Keys match exactly: "Server", "server " with a space, command-timeout-secs
                   // and max_dimension are all unknown and skipped, so the defaults stay,
                   // including 1024.
                   EXPECT_EQ(c.server.bind, default_bind());
                   EXPECT_EQ(c.tool_execution.command_timeout_sec, 30u);
                   EXPECT_EQ(c.image_pipeline.max_dimension, 1024u);
                 }},
        Accepted{"UnknownValuesAreNotExamined",
                 "extra:\n  a: 1\n  a: 2\n  b: *undefined\n  c: [[[{x: !!int nope}]]]\nserver:\n  port: [1, {a: b}]\n",
                 [](const Config& c) { EXPECT_EQ(c.server, ServerConfig{}); }},
        Accepted{"MergeKeyIgnoredByFirstReading",
                 "base: &base {bind: \"9.9.9.9:9\"}\nserver:\n  <<: *base\n",
                 [](const Config& c) { EXPECT_EQ(c.server.bind, default_bind()); }},
        Accepted{"MergeKeyAppliedBySecondReading",
                 std::string("base: &base {bind: \"9.9.9.9:9\", upstream-url: merged}\n"
                             "server:\n  <<: *base\n  upstream-url: own\n") +
                     kSecondReading,
                 [](const Config& c) {
                   // The merge key is honoured only by the second reading, which the
                   // kSecondReading suffix forces; the first reading skipped it, as the case
                   // before shows.
                   EXPECT_EQ(c.server.bind, "9.9.9.9:9");
                   EXPECT_EQ(c.server.upstream_url, "own");  // a mapping's own keys win
                 }},
        Accepted{"MergeOfAListFirstWins",
                 std::string("a: &a {bind: first}\nb: &b {bind: second, upstream-url: u}\n"
                             "server:\n  <<: [*a, *b]\n") +
                     kSecondReading,
                 [](const Config& c) {
                   // In a list merge, the earlier mapping wins for bind, and upstream-url comes
                   // from the later one because the earlier lacks it.
                   EXPECT_EQ(c.server.bind, "first");
                   EXPECT_EQ(c.server.upstream_url, "u");
                 }},

        // Text: any scalar in the first reading, exactly as written.
        Accepted{"PlainScalarsAsText", "server: {bind: 8080, upstream-url: true}\nllm: {model: 123, endpoint: ~}\n",
                 [](const Config& c) {
                   // The first reading takes any scalar as the text written, even 8080, true and
                   // ~. The second reading refuses a number for a text field, as
                   // TextGivenNumberInSecondReading shows.
                   EXPECT_EQ(c.server.bind, "8080");
                   EXPECT_EQ(c.server.upstream_url, "true");
                   EXPECT_EQ(c.llm.model, "123");
                   EXPECT_EQ(c.llm.endpoint, "~");
                 }},
        Accepted{"EmptyTextValue", "server:\n  bind:\n", [](const Config& c) { EXPECT_EQ(c.server.bind, ""); }},
        Accepted{"BlockScalarText", "llm:\n  model: >-\n    two\n    words\n",
                 [](const Config& c) { EXPECT_EQ(c.llm.model, "two words"); }},

        // Lists.
        Accepted{"EmptyListValues", "routing:\n  fast-local-intents:\nimage-pipeline:\n  allowed-extensions: []\n",
                 [](const Config& c) {
                   // An empty value or [] gives an empty list, not the key's default.
                   EXPECT_TRUE(c.routing.fast_local_intents.empty());
                   EXPECT_TRUE(c.image_pipeline.allowed_extensions.empty());
                 }},
        Accepted{"NullListBySecondReading", std::string("routing:\n  fast-local-intents: ~") + kSecondReading,
                 [](const Config& c) { EXPECT_TRUE(c.routing.fast_local_intents.empty()); }},
        Accepted{"ListKeepsOrderAndDuplicates", "routing:\n  local-only-intents: [shell, 7, shell, 'x y']\n",
                 [](const Config& c) {
                   // Order and duplicates are kept, and the number 7 is taken as text in the first
                   // reading.
                   EXPECT_EQ(c.routing.local_only_intents, (std::vector<std::string>{"shell", "7", "shell", "x y"}));
                   EXPECT_EQ(c.routing.fast_local_intents, (std::vector<std::string>{"SHELL", "META"}));
                 }},

        // Anchors and aliases: a section, a list, a list element or a value.
        Accepted{"Aliases",
                 "anchors:\n  - &intent DEBUG\n  - &list [a, b]\n  - &sect {bind: \"1.2.3.4:5\"}\n"
                 "  - &num 77\nrouting:\n  local-only-intents: [*intent, x]\n  remote-only-intents: *list\n"
                 "server: *sect\nllm: {top-k: *num}\n",
                 [](const Config& c) {
                   // Aliases may stand for a list element, a whole list, a whole section or a
                   // number.
                   EXPECT_EQ(c.routing.local_only_intents, (std::vector<std::string>{"DEBUG", "x"}));
                   EXPECT_EQ(c.routing.remote_only_intents, (std::vector<std::string>{"a", "b"}));
                   EXPECT_EQ(c.server.bind, "1.2.3.4:5");
                   EXPECT_EQ(c.llm.top_k, 77u);
                 }},

        // Integers.
        Accepted{"IntegerForms",
                 "server: {upstream-timeout-secs: 0x78}\nllm: {timeout-secs: +0o17, max-context: 0b101, top-k: 4294967295}\n"
                 "tool-execution: {command-timeout-sec: 0, max-output-bytes: 18446744073709551615}\n"
                 "image-pipeline: {jpeg-quality: 255, vision-caption-max-tokens: 0}\n",
                 [](const Config& c) {
                   // 0x78 is 120, +0o17 is 15 and 0b101 is 5.
                   EXPECT_EQ(c.server.upstream_timeout_secs, 120u);
                   EXPECT_EQ(c.llm.timeout_secs, 15u);
                   EXPECT_EQ(c.llm.max_context, 5u);
                   // 4294967295 is the largest u32, and 18446744073709551615 below is the largest
                   // u64.
                   EXPECT_EQ(c.llm.top_k, 4294967295u);
                   EXPECT_EQ(c.tool_execution.command_timeout_sec, 0u);
                   EXPECT_EQ(c.tool_execution.max_output_bytes, 18446744073709551615u);
                   // 255 is accepted by reading even though validation would later refuse a jpeg
                   // quality over 100; reading checks only that the value fits a u8.
                   EXPECT_EQ(c.image_pipeline.jpeg_quality, 255);
                   EXPECT_EQ(c.image_pipeline.vision_caption_max_tokens, 0u);
                 }},
        Accepted{"StandardTagsOnQuotedNumbersAndBooleans",
                 "server: {upstream-timeout-secs: !!int \"120\", sanitize-tools: !!bool 'yes', bind: !!int 5}\n"
                 "llm: {temperature: !!float \"0.5\", top-k: !custom 9}\n",
                 [](const Config& c) {
                   // A standard int or bool tag makes a quoted scalar read as that type, unlike
                   // the QuotedNumber refusal.
                   EXPECT_EQ(c.server.upstream_timeout_secs, 120u);
                   EXPECT_TRUE(c.server.sanitize_tools);
                   EXPECT_EQ(c.server.bind, "5");  // text fields disregard tags
                   EXPECT_EQ(c.llm.temperature, 0.5f);
                   EXPECT_EQ(c.llm.top_k, 9u);  // a local tag is disregarded
                 }},
        Accepted{"IntegersBySecondReading",
                 std::string("server: {upstream-timeout-secs: -0x0}\nimage-pipeline: {jpeg-quality: !!int '7'}") +
                     kSecondReading,
                 [](const Config& c) {
                   // -0x0 is read as zero by the second reading, and the int tag on quoted '7' is
                   // honoured there too.
                   EXPECT_EQ(c.server.upstream_timeout_secs, 0u);
                   EXPECT_EQ(c.image_pipeline.jpeg_quality, 7);
                 }},

        // Floats.
        Accepted{"FloatForms",
                 "llm: {temperature: 1, top-p: .nan, repeat-penalty: -.Inf}\n"
                 "image-pipeline: {ocr-fallback-threshold: 5.0}\ncache: {similarity-threshold: -1.0}\n"
                 "routing: {confidence-threshold: 2.5e-1}\n",
                 [](const Config& c) {
                   // An integer is accepted for a float field, .nan and -.Inf are read, and values
                   // outside any sensible range such as 5.0 and -1.0 pass reading.
                   EXPECT_EQ(c.llm.temperature, 1.0f);
                   EXPECT_TRUE(std::isnan(c.llm.top_p));
                   EXPECT_EQ(c.llm.repeat_penalty, -INFINITY);
                   EXPECT_EQ(c.image_pipeline.ocr_fallback_threshold, 5.0f);
                   EXPECT_EQ(c.cache.similarity_threshold, -1.0f);
                   EXPECT_EQ(c.routing.confidence_threshold, 0.25f);
                 }},
        Accepted{"FloatNearestSinglePrecision", "llm: {temperature: 0.1000000000000000055511151231257827}\n",
                 [](const Config& c) { EXPECT_EQ(c.llm.temperature, 0.1f); }},
        // Single precision straight from the digits, by both readings: a double on the way would
        // round these halfway cases the other way.
        Accepted{"FloatRoundedOnceFirstReading",
                 "llm: {temperature: 1.0000000596046448, top-p: 340282356779733661637539395458142568447}\n"
                 "routing: {confidence-threshold: !!float 16777217}\n",
                 [](const Config& c) {
                   // 1.0000000596046448 lies just above halfway between 1 and the next float, so
                   // it rounds up. The 39-digit number lies just below halfway between the largest
                   // float and 2^128, so it rounds down to the maximum.
                   EXPECT_EQ(c.llm.temperature, 1.0000001f);
                   EXPECT_EQ(c.llm.top_p, std::numeric_limits<float>::max());
                   // 16777217 is 2^24 + 1, exactly halfway between the floats 2^24 and 2^24 + 2,
                   // so it rounds to even, 2^24.
                   EXPECT_EQ(c.routing.confidence_threshold, 16777216.0f);
                 }},
        Accepted{"FloatRoundedOnceSecondReading",
                 std::string("image-pipeline: {ocr-fallback-threshold: 1.0000000596046448}\n"
                             "cache: {similarity-threshold: 3.40282356779733661637539395458142568447e38}\n"
                             "routing: {confidence-threshold: 1152921573326323713}\n"
                             "text-compression: {x: 1}\nllm: {top-p: 340282356779733661637539395458142568448}") +
                     "\nserver: ~\n",
                 [](const Config& c) {
                   // The server section is given as ~ rather than appending kSecondReading,
                   // because the llm section is needed for top-p.
                   EXPECT_EQ(c.image_pipeline.ocr_fallback_threshold, 1.0000001f);
                   EXPECT_EQ(c.cache.similarity_threshold, std::numeric_limits<float>::max());
                   // Floats near 2^60 are 2^37 apart, so the halfway point is 2^60 + 2^36, and the
                   // extra 1 tips the value up.
                   EXPECT_EQ(c.routing.confidence_threshold, 0x1.000002p60f);  // 2^60 + 2^36 + 1: a double would round it to 2^60
                   // 340282356779733661637539395458142568448 is exactly halfway between the
                   // largest float and 2^128. Ties round to even, which here is 2^128, so the
                   // value overflows to infinity.
                   EXPECT_EQ(c.llm.top_p, INFINITY);
                 }},

        // Booleans.
        Accepted{"BooleanWordsTrue", "server: {sanitize-tools: yes}\ncache: {enabled: ON}\ntext-compression: {include-timestamps: y}\n",
                 [](const Config& c) {
                   // yes, ON and y all read as true in the first reading.
                   EXPECT_TRUE(c.server.sanitize_tools);
                   EXPECT_TRUE(c.cache.enabled);
                   EXPECT_TRUE(c.text_compression.include_timestamps);
                 }},
        Accepted{"BooleanWordsFalse", "server: {sanitize-tools: No}\ncache: {enabled: OFF}\nlogging: {include-request-id: N}\n",
                 [](const Config& c) {
                   // No, OFF and N all read as false.
                   EXPECT_FALSE(c.server.sanitize_tools);
                   EXPECT_FALSE(c.cache.enabled);
                   EXPECT_FALSE(c.logging.include_request_id);
                 }},
        Accepted{"BooleanSecondReadingAnyCase", std::string("server: {sanitize-tools: TrUe}") + kSecondReading,
                 [](const Config& c) { EXPECT_TRUE(c.server.sanitize_tools); }},

        // Optional text.
        Accepted{"LogFileNullWords", "logging:\n  file: NULL\n", [](const Config& c) { EXPECT_FALSE(c.logging.file); }},
        Accepted{"LogFileEmpty", "logging:\n  file:\n", [](const Config& c) { EXPECT_FALSE(c.logging.file); }},
        Accepted{"LogFileQuotedNullIsText", "logging:\n  file: \"null\"\n",
                 [](const Config& c) { EXPECT_EQ(c.logging.file, "null"); }},
        Accepted{"LogFileName", "logging:\n  file: quorvane.log\n",
                 [](const Config& c) { EXPECT_EQ(c.logging.file, "quorvane.log"); }},
        Accepted{"LogFileNullBySecondReading", std::string("logging:\n  file: ~") + kSecondReading,
                 [](const Config& c) { EXPECT_FALSE(c.logging.file); }},

        Accepted{"DirectiveAccepted", "%YAML 1.1\n---\nserver: {bind: a}\n",
                 [](const Config& c) { EXPECT_EQ(c.server.bind, "a"); }},
        // The directive is found after every line break the parser knows.
        Accepted{"DirectiveAfterCr", "%YAML 1.1\r---\rserver: {bind: a}\r",
                 [](const Config& c) { EXPECT_EQ(c.server.bind, "a"); }},
        Accepted{"DirectiveAfterCrLf", "# note\r\n%YAML 1.2\r\n---\r\nserver: {bind: a}\r\n",
                 [](const Config& c) { EXPECT_EQ(c.server.bind, "a"); }},
        Accepted{"DirectiveAfterNel", "# note\xC2\x85%YAML 1.1\xC2\x85---\xC2\x85server: {bind: a}\n",
                 [](const Config& c) { EXPECT_EQ(c.server.bind, "a"); }}),
    [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

// One refused text and the exact display message expected from reading it.
struct Refused {
  const char* name;
  std::string yaml;
  std::string display;
};

class RefusedText : public testing::TestWithParam<Refused> {};

// read_error shows only the final message, which these cases expect to come from the second
// reading.
TEST_P(RefusedText, ReportsTheSecondReadingsError) { EXPECT_EQ(read_error(GetParam().yaml), GetParam().display); }

// Duplicate-key messages carry the mapping's path and both positions. Wrong-type messages carry
// neither. Syntax errors carry the parser's problem and context with their positions.
INSTANTIATE_TEST_SUITE_P(
    Config, RefusedText,
    testing::Values(
        // Repeated keys: the mapping's path, both positions.
        Refused{"RepeatedKeyInSection", "server:\n  bind: a\n  bind: b\n",
                "server: duplicate entry with key \"bind\" (first defined at line 2 column 3) at line 3 column 3"},
        Refused{"RepeatedRootKey", "server: {}\nllm: {}\nserver: {}\n",
                "duplicate entry with key \"server\" (first defined at line 1 column 1) at line 3 column 1"},
        Refused{"RepeatedKeyInListElement", std::string("x:\n  y:\n    - a: 1\n    - a: 1\n      a: 2") + kSecondReading,
                "x.y[1]: duplicate entry with key \"a\" (first defined at line 4 column 7) at line 5 column 7"},
        Refused{"RepeatedUnknownKeyInSection", "llm:\n  extra: 1\n  extra: 2\n",
                "llm: duplicate entry with key \"extra\" (first defined at line 2 column 3) at line 3 column 3"},
        Refused{"RepeatedNullKey", "x:\n  ~: 1\n  ~: 2\nllm: ~\n",
                "x: duplicate entry with null key (first defined at line 2 column 3) at line 3 column 3"},
        Refused{"RepeatedBooleanWordKey", "x: {yes: 1, yes: 2}\nllm: ~\n",
                "x: duplicate entry with key `true` (first defined at line 1 column 5) at line 1 column 13"},
        Refused{"RepeatedNumberKeys", "x: {1: a, 1: b}\nllm: ~\n",
                "x: duplicate entry with key 1 (first defined at line 1 column 5) at line 1 column 11"},
        Refused{"RepeatedFloatKey", "x: {1e1: a, 1e1: b}\nllm: ~\n",
                "x: duplicate entry with key 10.0 (first defined at line 1 column 5) at line 1 column 13"},
        Refused{"RepeatedKeyComparedByText", "x: {'a': 1, \"a\": 2}\nllm: ~\n",
                "x: duplicate entry with key \"a\" (first defined at line 1 column 5) at line 1 column 13"},

        // Wrong kinds, by the second reading, without position or path.
        Refused{"SectionQuotedEmpty", "server: \"\"\n", "invalid type: string \"\", expected struct ServerConfig"},
        Refused{"SectionList", "server: []\n", "invalid type: sequence, expected struct ServerConfig"},
        Refused{"SectionNumber", "cache: 5\n", "invalid type: integer `5`, expected struct CacheConfig"},
        Refused{"RootList", "- server\n", "invalid type: sequence, expected struct Config"},
        Refused{"RootScalar", "hello\n", "invalid type: string \"hello\", expected struct Config"},
        Refused{"KeyNotAString", "server:\n  1: x\nllm: ~\n", "invalid type: integer `1`, expected field identifier"},
        Refused{"KeyIsAList", "? [a]\n: b\n", "invalid type: sequence, expected field identifier"},
        Refused{"BooleanWordOnlyInFirstReading", "server:\n  sanitize-tools: yes\nllm: ~\n",
                "invalid type: string \"yes\", expected a boolean"},
        Refused{"QuotedNumber", "server:\n  upstream-timeout-secs: \"120\"\n",
                "invalid type: string \"120\", expected u64"},
        Refused{"NegativeNumber", "server:\n  upstream-timeout-secs: -1\n",
                "invalid value: integer `-1`, expected u64"},
        Refused{"LeadingZero", "server:\n  upstream-timeout-secs: 0120\n",
                "invalid type: string \"0120\", expected u64"},
        Refused{"FloatForInteger", "text-compression:\n  max-diff-hunks: 1.5\n",
                "invalid type: floating point `1.5`, expected usize"},
        Refused{"DigitSeparators", "server:\n  upstream-timeout-secs: 1_000\n",
                "invalid type: string \"1_000\", expected u64"},
        Refused{"AboveU32", "llm:\n  top-k: 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
        Refused{"AboveU32Dimension", "image-pipeline:\n  max-dimension: 4294967296\n",
                "invalid value: integer `4294967296`, expected u32"},
        Refused{"AboveU8", "image-pipeline:\n  jpeg-quality: 256\n", "invalid value: integer `256`, expected u8"},
        Refused{"AboveU64", "server:\n  upstream-timeout-secs: 18446744073709551616\n",
                "invalid type: floating point `18446744073709551616.0`, expected u64"},
        Refused{"NanWithoutDot", "llm:\n  temperature: nan\n", "invalid type: string \"nan\", expected f32"},
        Refused{"TextGivenNumberInSecondReading", "server:\n  bind: 8080\nllm: ~\n",
                "invalid type: integer `8080`, expected a string"},
        Refused{"TextGivenList", "server:\n  bind: [a]\n", "invalid type: sequence, expected a string"},
        Refused{"ListGivenScalar", "routing:\n  fast-local-intents: SHELL\n",
                "invalid type: string \"SHELL\", expected a sequence"},
        Refused{"ListElementNotAString", "routing:\n  fast-local-intents: [SHELL, 1]\nllm: ~\n",
                "invalid type: integer `1`, expected a string"},
        Refused{"ListElementList", "routing:\n  fast-local-intents: [[SHELL]]\n",
                "invalid type: sequence, expected a string"},
        Refused{"LogFileNumber", "logging:\n  file: 5\nllm: ~\n", "invalid type: integer `5`, expected a string"},
        Refused{"WrongStandardTag", "server:\n  upstream-timeout-secs: !!str 5\n",
                "invalid type: string \"5\", expected u64"},

        // Merge keys.
        Refused{"MergeScalar", std::string("x:\n  <<: 1") + kSecondReading,
                "expected a mapping or list of mappings for merging, but found scalar"},
        Refused{"MergeListOfScalar", std::string("x:\n  <<: [1]") + kSecondReading,
                "expected a mapping for merging, but found scalar"},
        Refused{"MergeListOfList", std::string("x:\n  <<: [[]]") + kSecondReading,
                "expected a mapping for merging, but found sequence"},
        Refused{"MergeTagged", std::string("x:\n  <<: !!map {a: 1}") + kSecondReading,
                "unexpected tagged value in merge"},
        Refused{"MergeRecursive", std::string("x: &x\n  y:\n    <<: *x") + kSecondReading,
                "encountered recursive merge alias"},

        // Structure.
        Refused{"TwoDocuments", "server: {}\n---\nllm: {}\n",
                "deserializing from YAML containing more than one document is not supported"},
        Refused{"UnacceptedDirective", "# first\n%YAML 2.0\n---\nserver: {}\n", "invalid %YAML directive"},
        Refused{"MalformedDirective", "%YAML one\n---\n", "invalid %YAML directive"},
        Refused{"UnacceptedDirectiveAfterCr", "# note\r%YAML 2.0\r---\rserver: {}\r", "invalid %YAML directive"},
        Refused{"UnacceptedDirectiveAfterNel", "# note\xC2\x85%YAML 2.0\xC2\x85---\xC2\x85", "invalid %YAML directive"},
        Refused{"UnacceptedDirectiveAfterLineSeparator", "# note\xE2\x80\xA8%YAML 2.0\n---\n",
                "invalid %YAML directive"},
        Refused{"UnacceptedDirectiveAfterTabBlankLine", "\t\r\n%YAML 1.3\r\n---\r\n", "invalid %YAML directive"},
        Refused{"UndefinedAlias", "server: *nowhere\n", "found undefined alias at line 1 column 9"},

        // Syntax errors: the parser's problem and context with their positions.
        Refused{"MappingValuesNotAllowed", "a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
        Refused{"BadIndentation", "server:\n  bind: a\n bad\n",
                "did not find expected key at line 3 column 2, while parsing a block mapping at line 1 column 1"},
        Refused{"UnterminatedQuote", "key: \"open\n",
                "found unexpected end of stream at line 2 column 1, while scanning a quoted scalar at line 1 column 6"},
        Refused{"SameContextPosition", "\t- a\n",
                "found character that cannot start any token at line 1 column 1, while scanning for the next token"},
        Refused{"ControlCharacter", "a: \"\x01\"\n", "control characters are not allowed at position 4"},

        // A tab that indents a block mapping stays an error where it stands, also when blank lines
        // with tabs come before it.
        Refused{"TabIndentsBlockMapping", "server:\n\tbind: a\n",
                "found character that cannot start any token at line 2 column 1, while scanning for the next token"},
        Refused{"TabIndentsAfterTabBlankLine", "\t\nserver:\n  bind: a\n\t\n\tupstream-timeout-secs: 5\n",
                "found a tab character that violates indentation at line 5 column 1, while scanning a plain scalar at "
                "line 3 column 9"},
        // A tab on a blank line inside a block scalar would change the scalar if read as a blank: it
        // is judged as the parser judges it, with its own position.
        Refused{"TabBlankLineInBlockScalar", "\t\nserver:\n  bind: |+\n    a\n\t\n",
                "found a tab character where an indentation space is expected at line 5 column 1, while scanning a "
                "block scalar at line 3 column 9"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// Each kind of reading error has its own debug shape. Duplicate keys carry line and column fields.
// Type errors carry only the message. Scanner and parser errors carry problem and context with
// positions. Reader errors carry a byte offset.
TEST(ConfigReading, DebugFormsOfReadingErrors) {
  struct Case {
    std::string yaml;
    std::string debug;
  };
  for (const auto& c : std::vector<Case>{
           {"server:\n  bind: a\n  bind: b\n",
            R"x(Error("server: duplicate entry with key \"bind\" (first defined at line 2 column 3)", line: 3, column: 3))x"},
           {"server: []\n", R"x(Error("invalid type: sequence, expected struct ServerConfig"))x"},
           {"a: b: c\n",
            R"x(Error { kind: SCANNER, problem: "mapping values are not allowed in this context", problem_position: line 1 column 5 })x"},
           {"server:\n  bind: a\n bad\n",
            R"x(Error { kind: PARSER, problem: "did not find expected key", problem_position: line 3 column 2, context: "while parsing a block mapping", context_position: line 1 column 1 })x"},
           {"a: \"\x01\"\n", R"x(Error { kind: READER, problem: "control characters are not allowed", problem_offset: 4 })x"},
       }) {
    auto result = read_config(c.yaml);
    ASSERT_FALSE(result) << c.yaml;
    // The debug text is compared whole, so any change to field names or order shows up here.
    EXPECT_EQ(result.error().debug(), c.debug) << c.yaml;
  }
}

TEST(ConfigReading, PositionAtFirstCharacterIsNotDisplayed) {
  auto error = yaml::YamlError::with_message("recursion limit exceeded", yaml::Mark{1, 1, 0});
  // The display leaves the position out, while debug keeps it.
  EXPECT_EQ(error.display(), "recursion limit exceeded");
  EXPECT_EQ(error.debug(), R"x(Error("recursion limit exceeded", line: 1, column: 1))x");
}

// Nesting: 128 open mappings and sequences are allowed, one more is not (second reading only).
TEST(ConfigReading, NestingLimitOfTheTree) {
  // nested(n) is "x: " followed by n opening and n closing brackets.
  auto nested = [](int lists) { return "x: " + std::string(lists, '[') + std::string(lists, ']'); };
  // 127 lists under the root mapping are 128 levels.
  EXPECT_TRUE(read_config(nested(127) + kSecondReading).has_value());
  // 128 lists plus the root mapping make 129 levels. The error points at the 128th bracket, column
  // 3 + 128 = 131, where the level over the limit opens.
  EXPECT_EQ(read_error(nested(128) + kSecondReading), "recursion limit exceeded at line 1 column 131");
  // The first reading does not look into an unknown key's value.
  EXPECT_TRUE(read_config(nested(200)).has_value());
}

}  // namespace
