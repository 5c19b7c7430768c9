// The user command line: counting, splitting and the "-pref" option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorvik/UserCommandLine.h"

namespace {

using Args = std::vector<std::string>;

TEST(UserCommandLine, CountAndSplit) {
  struct Case {
    const char* text;
    Args args;  // after the program name
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"a\tb", {"a", "b"}},
      {"  a   b  ", {"a", "b"}},
      {"\"x\ty\" z", {"x y", "z"}},  // tabs become blanks, inside quotes too
      {"\"open ended", {"open ended"}},
      {"\"\" a", {"", "a"}},
      {"\"a\"b", {"a", "b"}},  // the closing quote is consumed and ends the argument
      {"a\"b c\"", {"a\"b", "c\""}},  // a quote inside an argument is an ordinary byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UserCommandLineCountArgs(c.text), static_cast<int32_t>(c.args.size()));
    int32_t argc = -1;
    char** argv = nullptr;
    ASSERT_EQ(UserCommandLineSplit(c.text, "prog", &argc, &argv), kNoError);
    ASSERT_EQ(argc, static_cast<int32_t>(c.args.size()) + 1);
    EXPECT_STREQ(argv[0], "prog");
    Args got(argv + 1, argv + argc);
    EXPECT_EQ(got, c.args);
    UserCommandLineFree(argv);
  }
}

TEST(UserCommandLine, TokenizeSplitsInPlace) {
  char text[] = "one\t\"two three\"  four";
  char* argv[3] = {};
  EXPECT_EQ(UserCommandLineTokenize(text, argv), 3);
  EXPECT_STREQ(argv[0], "one");
  EXPECT_STREQ(argv[1], "two three");
  EXPECT_STREQ(argv[2], "four");
  EXPECT_EQ(argv[0], text);
  char walk[] = "a b";
  EXPECT_EQ(UserCommandLineTokenize(walk, nullptr), 2);
}

TEST(UserCommandLine, NullTextIsRefused) {
  EXPECT_EQ(UserCommandLineCountArgs(nullptr), 0);
  EXPECT_EQ(UserCommandLineTokenize(nullptr, nullptr), 0);
  int32_t argc = 7;
  char** argv = reinterpret_cast<char**>(&argc);
  EXPECT_EQ(UserCommandLineSplit(nullptr, "prog", &argc, &argv), kBadArgument);
  EXPECT_EQ(argc, 0);
  EXPECT_EQ(argv, nullptr);
  EXPECT_EQ(UserCommandLineSplit("a", "prog", nullptr, &argv), kBadArgument);
  EXPECT_EQ(UserCommandLineSplit("a", "prog", &argc, nullptr), kBadArgument);
  UserCommandLineFree(nullptr);
}

// Restores the saved arguments and the override after each test.
class FindPref : public ::testing::Test {
 protected:
  void TearDown() override {
    UserCommandLineSetArgs(0, nullptr);
    UserCommandLineSetPrefOverride(nullptr);
  }
  // Saves the arguments of a command line split the way a program does.
  void Save(const char* text) {
    ASSERT_EQ(UserCommandLineSplit(text, "prog", &m_argc, &m_argv), kNoError);
    UserCommandLineSetArgs(m_argc, m_argv);
  }
  ~FindPref() override { UserCommandLineFree(m_argv); }
  int32_t m_argc = 0;
  char** m_argv = nullptr;
};

TEST_F(FindPref, ScansUpToTheDoubleDash) {
  struct Case {
    const char* text;
    const char* pref;  // null: none
  } cases[] = {
      {"-pref x -pref y -- -pref z", "y"},
      {"-pref x -pref", "x"},  // a last "-pref" without a value keeps the earlier one
      {"-pref", nullptr},
      {"a b", nullptr},
      {"-- -pref z", nullptr},
      {"-PREF x", nullptr},  // case-sensitive
      {"-pref \"my prefs.ini\"", "my prefs.ini"},
      {"-pref -- x", "--"},  // the value is taken as it stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UserCommandLineFree(m_argv);
    m_argv = nullptr;
    Save(c.text);
    const char* pref = UserCommandLineFindPref();
    if (c.pref) {
      ASSERT_NE(pref, nullptr);
      EXPECT_STREQ(pref, c.pref);
    } else {
      EXPECT_EQ(pref, nullptr);
    }
  }
}

TEST_F(FindPref, OverrideWinsAndNoArgumentsGiveNull) {
  EXPECT_EQ(UserCommandLineFindPref(), nullptr);
  Save("-pref x");
  UserCommandLineSetPrefOverride("forced.ini");
  EXPECT_STREQ(UserCommandLineFindPref(), "forced.ini");
  UserCommandLineSetPrefOverride(nullptr);
  EXPECT_STREQ(UserCommandLineFindPref(), "x");
}

}  // namespace
