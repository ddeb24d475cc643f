// The plain-text view of a message content.

#include "types/message_text.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quorvane {
namespace {

// Builds an image part whose detail defaults to absent, and it stays absent through lowercasing.
ContentPart image(const char* url, std::optional<std::string> detail = std::nullopt) {
  return ContentPart::image(ImageUrl{url, std::move(detail)});
}

// Image parts are skipped and text parts are joined with a single line feed. So two empty text
// parts give one line feed, and a list of only images gives the empty string, the same as content
// that is none.
TEST(MessageText, TextContentJoinsTextPartsWithLineFeeds) {
  struct Case {
    MessageContent content;
    const char* text;
  } cases[] = {
      {MessageContent(""), ""},
      {MessageContent("plain"), "plain"},
      {MessageContent(std::vector<ContentPart>{}), ""},
      {MessageContent({ContentPart::text("a"), image("u"), ContentPart::text("b")}), "a\nb"},
      {MessageContent({ContentPart::text(""), ContentPart::text("")}), "\n"},
      {MessageContent({ContentPart::text("only")}), "only"},
      {MessageContent({image("u"), image("v")}), ""},
      {MessageContent::none(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_content(c.content), c.text);
    EXPECT_EQ(c.content.display(), c.text);
  }
  // collect_text_parts keeps only the texts, in order, without joining them.
  EXPECT_EQ(collect_text_parts({ContentPart::text("a"), image("u"), ContentPart::text("b")}),
            (std::vector<std::string>{"a", "b"}));
}

// The search runs over the joined text. So b, line feed, c matches across two text parts while bc
// does not. An empty needle matches any content, none included. Case must match exactly unless the
// content is lowered first.
TEST(MessageText, ContainsIsExactOnThePlainText) {
  const MessageContent parts({ContentPart::text("ab"), image("u"), ContentPart::text("cd")});
  EXPECT_TRUE(text_contains(parts, "b\nc"));
  EXPECT_FALSE(text_contains(parts, "bc"));
  EXPECT_TRUE(text_contains(MessageContent(""), ""));
  EXPECT_TRUE(text_contains(parts, ""));
  const MessageContent shouting("LS please");
  EXPECT_FALSE(text_contains(shouting, "ls"));
  EXPECT_TRUE(text_contains(to_lowercase_content(shouting), "ls"));
  EXPECT_TRUE(text_contains(MessageContent::none(), ""));
  EXPECT_FALSE(text_contains(MessageContent::none(), "a"));
}

// Only text is lowered; image parts, url and detail alike, compare equal to the originals.
TEST(MessageText, LowerCasedCopyKeepsFormAndImages) {
  const MessageContent parts({ContentPart::text("HeLLo \xce\x9f\xce\xa3"), image("HTTP://X/IMG.PNG"),
                              image("HTTP://Y", "HIGH")});
  const MessageContent lowered = to_lowercase_content(parts);
  ASSERT_FALSE(lowered.is_plain());
  ASSERT_EQ(lowered.parts().size(), 3u);
  EXPECT_EQ(*lowered.parts()[0].text_if(), "hello \xce\xbf\xcf\x82");
  EXPECT_EQ(lowered.parts()[1], parts.parts()[1]);
  EXPECT_FALSE(lowered.parts()[1].image_if()->detail.has_value());
  EXPECT_EQ(lowered.parts()[2], parts.parts()[2]);

  // Lowering may lengthen the text in bytes: here two bytes become three, so the result is not a
  // byte-for-byte map of its input.
  const MessageContent plain = to_lowercase_content(MessageContent("\xc4\xb0stanbul"));
  ASSERT_TRUE(plain.is_plain());
  EXPECT_EQ(plain.plain(), "i\xcc\x87stanbul");

  EXPECT_TRUE(to_lowercase_content(MessageContent::none()).is_none());
}

}  // namespace
}  // namespace quorvane
