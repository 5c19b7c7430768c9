// QXExcept's fields and message, and the folding of caught exceptions.
#include "zorvik/QXExcept.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "TestSupport.h"

namespace {

// The id under which GetExceptionInCatch reports an exception it cannot convert; the last test
// reads only reports with this id.
constexpr uint32_t kNotConvertedId = 0xb3d38fa6;

}  // namespace

TEST(QXExcept, LongPathKeepsItsLastCharacters) {
  const char* path = "source/zorvik/deeply/nested/PathRef.cpp";  // 39 + the leading one
  std::string forty = std::string("/") + path;
  ASSERT_EQ(forty.size(), 40u);
  QXExcept e(7, "x", forty.c_str(), 12);
  // The file field keeps the last 31 characters, so a 40-character path loses its first 9 (40 -
  // 31), and what() shows the same cut text.
  EXPECT_EQ(std::string(e.GetFile()), forty.substr(9));
  EXPECT_EQ(std::string(e.GetFile()).size(), 31u);
  EXPECT_EQ(std::string(e.what()), "QXExcept. Err=7, File=" + forty.substr(9) + ", Line=12, Detail='x'");
  EXPECT_EQ(e.GetError(), 7);
  EXPECT_EQ(e.GetLine(), 12);
  EXPECT_STREQ(e.GetDetail(), "x");
}

TEST(QXExcept, FileFieldBoundaries) {
  struct Case {
    size_t length;
    size_t kept;
  } cases[] = {{0, 0}, {30, 30}, {31, 31}, {32, 31}, {200, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string path;
    // Filling the path with a repeating a..z makes the cut position visible as a different first
    // letter.
    for (size_t i = 0; i < c.length; ++i) path += static_cast<char>('a' + i % 26);
    QXExcept e(1, nullptr, path.c_str(), 0);
    // For length 0, kept is 0 and substr(0) gives the empty string, matching an empty file field.
    EXPECT_EQ(std::string(e.GetFile()), path.substr(c.length - c.kept));
  }
}

TEST(QXExcept, NullTextsAreEmptyAndLongOnesAreCut) {
  // A null detail and a null file both become empty strings, and a negative line passes through
  // unchanged into what().
  QXExcept empty(3, nullptr, nullptr, -5);
  EXPECT_STREQ(empty.GetDetail(), "");
  EXPECT_STREQ(empty.GetFile(), "");
  EXPECT_STREQ(empty.what(), "QXExcept. Err=3, File=, Line=-5, Detail=''");

  std::string detail(200, 'd');
  QXExcept cut(-1, detail.c_str(), "f.cpp", 1);
  // The detail keeps its first 127 characters, unlike the file field, which keeps its tail.
  EXPECT_EQ(std::string(cut.GetDetail()), detail.substr(0, 127));
  EXPECT_EQ(std::string(cut.what()), "QXExcept. Err=-1, File=f.cpp, Line=1, Detail='" + detail.substr(0, 127) + "'");
}

TEST(QXExcept, RecordsTheChainOfItsMaker) {
  QXExcept e(1, "chain", __FILE__, __LINE__);
  const StackChain& chain = e.GetStackChain();
  ASSERT_GE(chain.GetCount(), 2);
  std::unique_ptr<StackDecoder> decoder(chain.FrameDecoder());
  decoder->SetSymbolMode(2);
  std::unique_ptr<StackFrameList> frames(decoder->DecodeFrames());
  ASSERT_GE(frames->GetCount(), 2);
  // The constructor records its own frame first, then the thrower.
  EXPECT_NE(std::string(frames->GetFrame(0).text).find("QXExcept::QXExcept("), std::string::npos)
      << frames->GetFrame(0).text;
  EXPECT_STREQ(frames->GetFrame(1).text, "zorvik_tests QXExcept_RecordsTheChainOfItsMaker_Test::TestBody()");
}

TEST(QXExcept, CopyCopiesEveryField) {
  QXExcept e(9, "detail", "file.cpp", 77);
  QXExcept copy = e;
  EXPECT_EQ(copy.GetError(), 9);
  EXPECT_STREQ(copy.GetDetail(), "detail");
  EXPECT_STREQ(copy.GetFile(), "file.cpp");
  EXPECT_EQ(copy.GetLine(), 77);
  EXPECT_STREQ(copy.what(), e.what());
  ASSERT_EQ(copy.GetStackChain().GetCount(), e.GetStackChain().GetCount());
  // Frames are compared across the whole capacity, not just the count, so unused slots must match
  // as well.
  for (int32_t i = 0; i < e.GetStackChain().GetCapacity(); ++i)
    EXPECT_EQ(copy.GetStackChain().GetFrames()[i], e.GetStackChain().GetFrames()[i]);
}

namespace {

template <class Thrower>
QXExcept Convert(Thrower thrower) {
  try {
    thrower();
  } catch (...) {
    return GetExceptionInCatch_FileAndLine("caller.cpp", 321);
  }
  return QXExcept(-1, "nothing thrown", nullptr, 0);
}

}  // namespace

// std::bad_alloc maps to code 2, while std::bad_cast and other std::exception types map to 42.
// runtime_error and out_of_range share the generic detail text.
TEST(GetExceptionInCatch, ConvertsStandardExceptions) {
  struct Case {
    const char* name;
    void (*thrower)();
    ZvErr code;
    const char* detail;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, 2, "converted from std::bad_alloc"},
      {"bad_cast", [] { throw std::bad_cast(); }, 42, "converted from std::bad_cast"},
      {"runtime_error", [] { throw std::runtime_error("boom"); }, 42, "converted from std::exception"},
      {"out_of_range", [] { throw std::out_of_range("far"); }, 42, "converted from std::exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QXExcept e = Convert(c.thrower);
    EXPECT_EQ(e.GetError(), c.code);
    EXPECT_STREQ(e.GetDetail(), c.detail);
    EXPECT_STREQ(e.GetFile(), "caller.cpp");
    EXPECT_EQ(e.GetLine(), 321);
  }
}

TEST(GetExceptionInCatch, QXExceptComesBackAsItWas) {
  // A thrown QXExcept keeps its own code, detail, file and line, and the caller.cpp/321 passed by
  // Convert does not replace them.
  QXExcept e = Convert([] { throw QXExcept(74, "bad index", "PathRef.cpp", 2570); });
  EXPECT_EQ(e.GetError(), 74);
  EXPECT_STREQ(e.GetDetail(), "bad index");
  EXPECT_STREQ(e.GetFile(), "PathRef.cpp");
  EXPECT_EQ(e.GetLine(), 2570);
}

TEST(GetExceptionInCatch, OtherExceptionsAreReportedAndRethrown) {
  qxtest::ReportCapture capture;
  try {
    // An int is not converted: it is reported and rethrown, so control lands in catch(int) and
    // FAIL is skipped.
    Convert([] { throw 17; });
    FAIL() << "the integer was swallowed";
  } catch (int v) {
    EXPECT_EQ(v, 17);
  }
  std::vector<qxtest::Report> reports = capture.WithId(kNotConvertedId);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, 3);
  // Exactly one report at level 3 names the file and line that Convert passed in.
  EXPECT_EQ(reports[0].text, "GetExceptionInCatch() called from inside catch(...) -- caller.cpp Line 321");
}
