// The texts and masks a shape derives from its key list, for counts the chat records do not have.

#include "platform/json/json_record_shape.hpp"

#include <gtest/gtest.h>

namespace quorvane::json {
namespace {

// All shapes are constexpr, so every check below is a static_assert decided at compile time;
// SUCCEED only gives each test a runtime body.
constexpr RecordShape kOne("One", {"a"});
constexpr RecordShape kTwelve("Twelve", {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10",
                                          optional_key("k11")});
constexpr RecordShape kAllOptional("Loose", {optional_key("x"), optional_key("y")});
constexpr UnitVariants kColours({"red", "green", "blue"});

// The array text counts every key, optional ones included, and uses "element" only for a count of
// one.
TEST(JsonRecordShape, TextsNameTheTypeAndCountTheKeys) {
  static_assert(kOne.expected() == "struct One");
  static_assert(kOne.array_expected() == "struct One with 1 element");
  static_assert(kTwelve.expected() == "struct Twelve");
  static_assert(kTwelve.array_expected() == "struct Twelve with 12 elements");
  static_assert(kAllOptional.array_expected() == "struct Loose with 2 elements");
  static_assert(kColours.expected() == "one of `red`, `green`, `blue`");
  SUCCEED();
}

TEST(JsonRecordShape, RequiredKeysAreThoseNotMarkedOptional) {
  static_assert(kOne.required_mask() == 0b1);
  // Bit i stands for key i; with k0 through k10 required and k11 optional, bits 0 to 10 are set.
  static_assert(kTwelve.required_mask() == 0b0111'1111'1111);
  static_assert(kAllOptional.required_mask() == 0);
  SUCCEED();
}

TEST(JsonRecordShape, FindsKeysAndVariantsByExactName) {
  // find answers a key's index in the list, or -1 when no key has exactly that name.
  static_assert(kTwelve.find("k10") == 10 && kTwelve.find("k1") == 1);
  // The match is case-sensitive, and an empty name is never found.
  static_assert(kTwelve.find("K1") == -1 && kTwelve.find("") == -1);
  static_assert(kColours.find("blue") == 2 && kColours.find("Blue") == -1);
  SUCCEED();
}

}  // namespace
}  // namespace quorvane::json
