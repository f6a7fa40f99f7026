// A Result asked for a value it does not hold ends the process, naming the error.
#include <gtest/gtest.h>

#include "base/result.h"
#include "base/runtime.h"

namespace nolu {
namespace {

struct StepError {
  int step = 0;
  std::string text;
};

struct Opaque {};

TEST(Result, ValueAndErrorOfWhatItHolds) {
  Result<std::string> text = std::string("kept");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "kept");
  EXPECT_EQ(*text, "kept");
  EXPECT_EQ(text->size(), 4u);
  Result<std::string> failed = err("gone");
  EXPECT_EQ(failed.error(), "gone");
  EXPECT_EQ(failed.value_or("fallback"), "fallback");
}

// An error that knows more than a text: made from a text, never turned back into one.
struct KindedError {
  KindedError() = default;
  explicit KindedError(std::string t) : text(std::move(t)) {}
  std::string text;
  bool special = false;
};

TEST(Result, ATextResultTurnsIntoOneWhoseErrorIsMadeFromText) {
  Result<int, KindedError> widened = Result<int>(7);
  ASSERT_TRUE(widened.ok());
  EXPECT_EQ(*widened, 7);
  Result<int, KindedError> failed = Result<int>(err("short read"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "short read");
  EXPECT_FALSE(failed.error().special);
  Result<void, KindedError> status = Status(err("disk full"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "disk full");
  Result<void, KindedError> fine = Status();
  EXPECT_TRUE(fine.ok());
  static_assert(!std::is_convertible_v<Result<int, KindedError>, Result<int>>,
                "an error with more than a text must not be flattened into one silently");
  static_assert(!std::is_convertible_v<Result<void, KindedError>, Status>);
}

TEST(ResultDeathTest, ValueOfAnErrorAbortsWithTheErrorsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string prefix = "called value\\(\\) on an error Result: ";
  Result<int> failed = err("disk gone");
  EXPECT_DEATH((void)failed.value(), prefix + "disk gone");
  EXPECT_DEATH((void)*failed, prefix + "disk gone");
  // Value and error of the same type: the error is still told apart.
  Result<std::string> text = err("no such row");
  EXPECT_DEATH((void)std::move(text).value(), prefix + "no such row");
  Result<int, rt::JoinError> joined = Err{rt::JoinError{"task panicked with message boom"}};
  EXPECT_DEATH((void)joined.value(), prefix + "task panicked with message boom");
  Result<int, StepError> step = Err{StepError{2, "failed to init media_queue"}};
  EXPECT_DEATH((void)step.value(), prefix + "failed to init media_queue");
  Result<int, Opaque> opaque = Err{Opaque{}};
  EXPECT_DEATH((void)opaque.value(), prefix + "an error without a text");
}

}  // namespace
}  // namespace nolu
