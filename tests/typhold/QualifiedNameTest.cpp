// Qualified names: the delimited text form, editing, comparison and the
// flattened form, including input that is truncated, oversized or random.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "StreamTestSupport.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QualifiedName.h"
#include "zorvik/DebugStream.h"
#include "zorvik/StringUtils.h"

namespace {

using qxtest::Bytes;
using qxtest::Hex;
using Elements = std::vector<std::string>;

// Copies the elements out in index order through operator[].
Elements ElementsOf(const QualifiedName& name) {
  Elements out;
  for (int32_t i = 0; i < name.NumElts(); ++i) out.push_back(name[i]);
  return out;
}

// Appends each element at the current end and expects every insert to succeed.
QualifiedName Make(const Elements& elements) {
  QualifiedName name;
  for (const std::string& e : elements) EXPECT_EQ(name.Insert(e, name.NumElts()), kNoError);
  return name;
}

// Writes big-endian at the given version, expects success and returns the bytes written.
std::vector<uint8_t> Flattened(const QualifiedName& name, uint32_t version = qxtest::ScopedTestApp::kVersion) {
  HandleOutputBuf out(16);
  QXDataWriter writer(&out, version, BigEndianizer(), 0);
  EXPECT_EQ(name.Flatten(&writer), kNoError);
  return qxtest::TakeBytes(out);
}

// Reads from a fresh big-endian reader at the test version and returns the status, so that
// failures can be checked.
ZvErr Unflatten(const std::vector<uint8_t>& bytes, QualifiedName* name) {
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  QXDataReader reader(&in, qxtest::ScopedTestApp::kVersion, nullptr, BigEndianizer(), 0);
  return name->UnFlatten(&reader);
}

class QualifiedNameTest : public ::testing::Test {
 protected:
  qxtest::ScopedTestApp m_app;
};

// --- Text form ----------------------------------------------------------------

struct ParseCase {
  const char* text;
  Elements elements;
  ZvErr sanityStatus;
  Elements sanityElements;
};

// Both ":" and "::" separate, and trailing delimiters are dropped. A third colon or a leading
// colon gives an empty element. The checked parse rejects empty elements, spaces at an element's
// edge and control characters. It keeps the elements accepted before the bad one, so "a: b" leaves
// {"a"}. Each name starts as "old", so the results also show that parsing replaces what was there.
TEST_F(QualifiedNameTest, ParsesColonDelimitedText) {
  const ParseCase cases[] = {
      {"lib:sub::file", {"lib", "sub", "file"}, kNoError, {"lib", "sub", "file"}},
      {"a:b", {"a", "b"}, kNoError, {"a", "b"}},
      {"a::b", {"a", "b"}, kNoError, {"a", "b"}},
      {"a:::b", {"a", "", "b"}, kBadArgument, {"a"}},
      {"a:", {"a"}, kNoError, {"a"}},
      {"a::", {"a"}, kNoError, {"a"}},
      {"", {}, kNoError, {}},
      {":a", {"", "a"}, kBadArgument, {}},
      {"a: b", {"a", " b"}, kBadArgument, {"a"}},
      {"a :b", {"a ", "b"}, kBadArgument, {}},
      {"a:b\r", {"a", "b\r"}, kBadArgument, {"a"}},
      {"x y:z", {"x y", "z"}, kNoError, {"x y", "z"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    QualifiedName name(std::string("old"));
    EXPECT_EQ(name.FromDelimitedName(std::string(c.text)), kNoError);
    EXPECT_EQ(ElementsOf(name), c.elements);
    EXPECT_EQ(name.FromDelimitedNameWithSanityCheck(c.text), c.sanityStatus);
    EXPECT_EQ(ElementsOf(name), c.sanityElements);
  }
}

TEST_F(QualifiedNameTest, JoinsWithSingleColons) {
  QualifiedName name;
  ASSERT_EQ(name.FromDelimitedName(std::string("lib:sub::file")), kNoError);
  std::string text = "stale";
  // Joining always uses single colons, so "::" from the input comes back as ":". The stale text in
  // the output is overwritten.
  EXPECT_EQ(name.ToDelimitedName(&text), kNoError);
  EXPECT_EQ(text, "lib:sub:file");
  // Extra info is joined as one more element, with no marker in the text.
  ASSERT_EQ(name.SetExtraInfo("info"), kNoError);  // joined like any other element
  EXPECT_EQ(name.ToDelimitedName(&text), kNoError);
  EXPECT_EQ(text, "lib:sub:file:info");
  EXPECT_EQ(QualifiedName().ToDelimitedName(&text), kNoError);
  EXPECT_EQ(text, "");
  EXPECT_EQ(name.ToDelimitedName(nullptr), kBadArgument);
}

TEST_F(QualifiedNameTest, ParsesALongString) {
  QualifiedName name(std::string("old"));
  // A null long string parses to an empty name. A negative length is refused and also leaves the
  // name empty.
  EXPECT_EQ(name.FromDelimitedName(static_cast<const LStr*>(nullptr)), kNoError);
  EXPECT_EQ(name.NumElts(), 0);
  LStrHandle text = nullptr;
  ASSERT_EQ(StringUtils::ToLStrHandleNoThrow("x.qxlib:y.qv", &text), kNoError);
  EXPECT_EQ(name.FromDelimitedName(*text), kNoError);
  EXPECT_EQ(ElementsOf(name), (Elements{"x.qxlib", "y.qv"}));
  (*text)->cnt = -1;
  EXPECT_EQ(name.FromDelimitedName(*text), kBadArgument);
  EXPECT_EQ(name.NumElts(), 0);
  // The handle from ToLStrHandleNoThrow is released here.
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
}

TEST_F(QualifiedNameTest, ReportsItsDelimitedForm) {
  QualifiedName name = Make({"lib", "file.qv"});
  DebugStream ds(__FILE__, __LINE__, kDbgInfo);
  ds << "name " << name;
  // Stream insertion writes the delimited form in brackets.
  EXPECT_STREQ(ds.Text(), "name [QualifiedName \"lib:file.qv\"]");
}

// --- Editing ---------------------------------------------------------------------

TEST_F(QualifiedNameTest, InsertPlacesBeforeTheClampedPositionOrAppends) {
  struct Case {
    int32_t pos;
    Elements expected;
  } cases[] = {
      {-5, {"n", "x", "y", "z"}}, {0, {"n", "x", "y", "z"}}, {1, {"x", "n", "y", "z"}},
      {2, {"x", "y", "n", "z"}},  {3, {"x", "y", "z", "n"}}, {99, {"x", "y", "z", "n"}},
  };
  // Positions are clamped to the range 0 to NumElts, so -5 inserts first and 99 appends. The
  // string, the Pascal string (length byte first) and the buffer overloads agree. The buffer
  // overload takes only its given length, so "nope" with length 1 inserts "n".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    QualifiedName byString = Make({"x", "y", "z"});
    EXPECT_EQ(byString.Insert(std::string("n"), c.pos), kNoError);
    EXPECT_EQ(ElementsOf(byString), c.expected);
    QualifiedName byPStr = Make({"x", "y", "z"});
    const unsigned char pstr[] = {1, 'n'};
    EXPECT_EQ(byPStr.Insert(pstr, c.pos), kNoError);
    EXPECT_EQ(ElementsOf(byPStr), c.expected);
    QualifiedName byBuffer = Make({"x", "y", "z"});
    EXPECT_EQ(byBuffer.InsertStringBuffer("nope", 1, c.pos), kNoError);
    EXPECT_EQ(ElementsOf(byBuffer), c.expected);
  }
  QualifiedName name;
  // An explicit length keeps the embedded NUL.
  EXPECT_EQ(name.InsertStringBuffer("a\0b", 3, 0), kNoError);
  EXPECT_EQ(name[0], std::string("a\0b", 3));
  EXPECT_EQ(name.InsertStringBuffer(nullptr, 0, 0), kNoError);
  EXPECT_EQ(name[0], "");
  // A null buffer with a nonzero length is refused, and no element is added, so two remain.
  EXPECT_EQ(name.InsertStringBuffer(nullptr, 4, 0), kBadArgument);
  EXPECT_EQ(name.NumElts(), 2);
}

TEST_F(QualifiedNameTest, ConstructorsAndTheFileName) {
  const unsigned char pstr[] = {3, 'a', '.', 'v'};
  EXPECT_EQ(ElementsOf(QualifiedName(pstr)), (Elements{"a.v"}));
  EXPECT_EQ(ElementsOf(QualifiedName(std::string("f"))), (Elements{"f"}));
  EXPECT_EQ(Make({"lib", "f.qv"}).GetFileName(), "f.qv");
  // An empty name hands back the shared empty string itself, which is why addresses are compared.
  // kEmpty is likewise one instance.
  EXPECT_EQ(&QualifiedName().GetFileName(), &StringUtils::EmptyNarrowString());
  EXPECT_EQ(QualifiedName::kEmpty().NumElts(), 0);
  EXPECT_EQ(&QualifiedName::kEmpty(), &QualifiedName::kEmpty());
  EXPECT_EQ(QualifiedName::kDoubleDelimiter, "::");
}

TEST_F(QualifiedNameTest, ExtraInfoFlagChangesOnlyThroughItsOwnOperations) {
  QualifiedName name = Make({"lib"});
  // SetExtraInfo appends an element and sets the flag together.
  ASSERT_EQ(name.SetExtraInfo("x"), kNoError);
  EXPECT_TRUE(name.HasExtraInfo());
  EXPECT_EQ(ElementsOf(name), (Elements{"lib", "x"}));
  name.Delete(1);
  ASSERT_EQ(name.Insert(std::string("y"), 5), kNoError);
  EXPECT_TRUE(name.HasExtraInfo());  // the flag stays while elements change under it
  QualifiedName copy;
  ASSERT_EQ(copy.Copy(name), kNoError);
  EXPECT_TRUE(copy.HasExtraInfo());
  EXPECT_EQ(ElementsOf(copy), (Elements{"lib", "y"}));
  // Copy takes the flag from its source, so copying an unflagged name clears it. A self-copy
  // leaves the elements as they were.
  ASSERT_EQ(copy.Copy(QualifiedName(std::string("z"))), kNoError);
  EXPECT_FALSE(copy.HasExtraInfo());
  ASSERT_EQ(copy.Copy(copy), kNoError);
  EXPECT_EQ(ElementsOf(copy), (Elements{"z"}));
  name.Clear();
  EXPECT_FALSE(name.HasExtraInfo());
  EXPECT_EQ(name.NumElts(), 0);
}

TEST_F(QualifiedNameTest, DeleteClampsItsIndex) {
  struct Case {
    int32_t index;
    Elements expected;
  } cases[] = {{99, {"a", "b"}}, {-5, {"b", "c"}}, {1, {"a", "c"}}, {2, {"a", "b"}}};
  // An index past the end removes the last element, and a negative one removes the first. On an
  // empty name nothing happens.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    QualifiedName name = Make({"a", "b", "c"});
    name.Delete(c.index);
    EXPECT_EQ(ElementsOf(name), c.expected);
  }
  QualifiedName empty;
  empty.Delete(0);
  EXPECT_EQ(empty.NumElts(), 0);
}

// Prepend puts all of the other name's elements except its last n in front. So {x, y, z} with 1
// puts x and y in front. An n above the other's count is refused and leaves the name unchanged. A
// name can prepend itself.
TEST_F(QualifiedNameTest, PrependTakesTheLeadingElementsOfTheOther) {
  QualifiedName name = Make({"f"});
  EXPECT_EQ(name.Prepend(Make({"x", "y", "z"}), 1), kNoError);
  EXPECT_EQ(ElementsOf(name), (Elements{"x", "y", "f"}));
  EXPECT_EQ(name.Prepend(Make({"p"}), 1), kNoError);  // nothing taken
  EXPECT_EQ(name.Prepend(Make({"p"}), 2), kBadArgument);
  EXPECT_EQ(ElementsOf(name), (Elements{"x", "y", "f"}));
  EXPECT_EQ(name.Prepend(name, 0), kNoError);
  EXPECT_EQ(ElementsOf(name), (Elements{"x", "y", "f", "x", "y", "f"}));
}

TEST_F(QualifiedNameTest, ReserveRefusesImpossibleCounts) {
  QualifiedName name;
  // Reserve adds no elements. A negative or extreme count is refused.
  EXPECT_EQ(name.Reserve(8), kNoError);
  EXPECT_EQ(name.Reserve(-1), kBadArgument);
  EXPECT_EQ(name.Reserve(0x7FFFFFFF), kBadArgument);
  EXPECT_EQ(name.NumElts(), 0);
}

// --- Comparison ------------------------------------------------------------------

struct CompareCase {
  // Expected results for the case-sensitive, NC and FS forms of Compare and Equal.
  Elements a, b;
  int32_t compare, compareNC, compareFS;
  bool equal, equalNC, equalFS;
};

// Elements are compared in order, and the first difference decides, as {"b"} against {"a", "z"}
// gives 1. When one name is a prefix of the other, the result is the difference in counts: 1 - 3 =
// -2 for {"a"} against {"a", "b", "c"}. In these rows the NC and FS forms both ignore case.
TEST_F(QualifiedNameTest, ComparesElementByElementThenByCount) {
  const CompareCase cases[] = {
      {{"a"}, {"a", "b"}, -1, -1, -1, false, false, false},
      {{"b"}, {"a", "z"}, 1, 1, 1, false, false, false},
      {{"a"}, {"a", "b", "c"}, -2, -2, -2, false, false, false},
      {{"lib", "f"}, {"lib", "f"}, 0, 0, 0, true, true, true},
      {{"Lib", "F.qv"}, {"lib", "f.QV"}, -1, 0, 0, false, true, true},
      {{"ab"}, {"abc"}, -1, -1, -1, false, false, false},
      {{"\x80"}, {"a"}, 1, -1, -1, false, false, false},  // bytes unsigned; the others signed
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.a[0] + " / " + c.b[0]);
    QualifiedName a = Make(c.a), b = Make(c.b);
    EXPECT_EQ(a.Compare(b), c.compare);
    // Swapping the operands must negate the case-sensitive result.
    EXPECT_EQ(b.Compare(a), -c.compare);
    EXPECT_EQ(a.CompareNC(b), c.compareNC);
    EXPECT_EQ(a.CompareFS(b), c.compareFS);
    EXPECT_EQ(a.Equal(b), c.equal);
    EXPECT_EQ(a.EqualNC(b), c.equalNC);
    EXPECT_EQ(a.EqualFS(b), c.equalFS);
  }
}

TEST_F(QualifiedNameTest, EqualityIgnoresTheExtraInfoFlag) {
  QualifiedName flagged = Make({"lib"});
  // The flagged name's elements are {"lib", "x"}, the same as the plain name's, and only the flag
  // differs.
  ASSERT_EQ(flagged.SetExtraInfo("x"), kNoError);
  QualifiedName plain = Make({"lib", "x"});
  EXPECT_TRUE(flagged.Equal(plain));
  EXPECT_EQ(flagged.Compare(plain), 0);
}

TEST_F(QualifiedNameTest, LeadingElementsCompareByFileNameRules) {
  QualifiedName a = Make({"Lib", "Sub", "a.qv"}), b = Make({"lib", "SUB", "b.qv"});
  // The first n elements are compared by the FS rules, which ignore case here. An n of 3 reaches
  // the differing file names. A name with fewer than n elements never matches, and n = 0 always
  // does.
  EXPECT_TRUE(a.EqualNEltsFS(b, 2));
  EXPECT_FALSE(a.EqualNEltsFS(b, 3));
  EXPECT_FALSE(a.EqualNEltsFS(Make({"lib"}), 2));  // the other is too short
  EXPECT_TRUE(a.EqualNEltsFS(b, 0));
}

// --- Flattened form --------------------------------------------------------------

TEST_F(QualifiedNameTest, FlattensCountAndPascalStringsWithTheExtraInfoMarked) {
  QualifiedName name = Make({"lib"});
  ASSERT_EQ(name.SetExtraInfo("x"), kNoError);
  std::vector<uint8_t> bytes = Flattened(name);
  // A four-byte count, then each element as a length byte and its bytes. Extra info is written
  // with a leading 0 byte, so "x" becomes 02 00 78. GetFlatSize must agree with the bytes actually
  // written.
  EXPECT_EQ(Hex(bytes), "00 00 00 02 03 6C 69 62 02 00 78");
  EXPECT_EQ(name.GetFlatSize(qxtest::ScopedTestApp::kVersion), bytes.size());

  QualifiedName back;
  EXPECT_EQ(Unflatten(bytes, &back), kNoError);
  EXPECT_TRUE(back.HasExtraInfo());
  EXPECT_EQ(ElementsOf(back), (Elements{"lib", "x"}));

  EXPECT_EQ(Hex(Flattened(QualifiedName())), "00 00 00 00");
  // An empty unflagged last element is just a zero length.
  EXPECT_EQ(Hex(Flattened(Make({"a", ""}))), "00 00 00 02 01 61 00");
}

TEST_F(QualifiedNameTest, LeadingNulMarksExtraInfoOnlyOnTheLastElement) {
  // Written without the flag, a last element beginning with NUL still reads
  // back as extra information: the form cannot tell them apart.
  QualifiedName name = Make({std::string("\0a", 2), std::string("\0b", 2)});
  std::vector<uint8_t> bytes = Flattened(name);
  EXPECT_EQ(Hex(bytes), "00 00 00 02 02 00 61 02 00 62");
  QualifiedName back;
  EXPECT_EQ(Unflatten(bytes, &back), kNoError);
  EXPECT_TRUE(back.HasExtraInfo());
  // Only the last element loses its leading NUL on reading. The first keeps "\0a".
  EXPECT_EQ(ElementsOf(back), (Elements{std::string("\0a", 2), "b"}));
}

TEST_F(QualifiedNameTest, UnflattenAppendsToTheElementsPresent) {
  QualifiedName name = Make({"keep"});
  // UnFlatten appends to the elements present and does not replace them. A null stream is refused
  // by both directions.
  EXPECT_EQ(Unflatten(Bytes("00 00 00 01 01 7A"), &name), kNoError);
  EXPECT_EQ(ElementsOf(name), (Elements{"keep", "z"}));
  EXPECT_EQ(name.UnFlatten(nullptr), kBadArgument);
  EXPECT_EQ(name.Flatten(nullptr), kBadArgument);
}

TEST_F(QualifiedNameTest, ElementsLongerThan255BytesAreCutTo255) {
  const std::string longName(300, 'n');
  QualifiedName name = Make({longName});
  ASSERT_EQ(name.SetExtraInfo(std::string(255, 'e')), kNoError);
  qxtest::ReportCapture capture;
  std::vector<uint8_t> bytes = Flattened(name);
  // Each element is cut to 255 bytes: 4 + (1 + 255) + (1 + 255) = 516. For extra info, the marker
  // counts within the 255, so 254 bytes of it survive.
  ASSERT_EQ(bytes.size(), 4u + 256u + 256u);
  EXPECT_EQ(bytes[4], 255);
  EXPECT_EQ(bytes[4 + 256], 255);
  EXPECT_EQ(bytes[4 + 256 + 1], 0);  // the marker, then 254 bytes of the info
  EXPECT_EQ(name.GetFlatSize(qxtest::ScopedTestApp::kVersion), bytes.size());
  // The capture spans both the flatten and the GetFlatSize call above.
  EXPECT_EQ(capture.WithId(0x51a3e7f0).size(), 4u);  // two cuts, each flatten

  QualifiedName back;
  EXPECT_EQ(Unflatten(bytes, &back), kNoError);
  EXPECT_EQ(ElementsOf(back), (Elements{std::string(255, 'n'), std::string(254, 'e')}));
  EXPECT_TRUE(back.HasExtraInfo());
}

// --- Bad input ---------------------------------------------------------------------

TEST_F(QualifiedNameTest, CountsTheInputCannotHoldAreRefused) {
  struct Case {
    const char* bytes;
    ZvErr status;
    Elements elements;
  } cases[] = {
      {"FF FF FF FF", kOutOfRange, {}},           // negative
      {"80 00 00 00 01 61", kOutOfRange, {}},     // negative, with data after it
      {"7F FF FF FF 01 61", kOutOfRange, {}},     // far more than the input holds
      {"00 00 00 03 01 61 01 62", kOutOfRange, {"a", "b"}},  // one element short: the rest stays
      {"00 00 00 02 01 61 05 62", kOutOfRange, {"a"}},  // a string longer than the rest
      {"00 00 00", kOutOfRange, {}},
      {"00 00 00 00", kNoError, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    QualifiedName name;
    EXPECT_EQ(Unflatten(Bytes(c.bytes), &name), c.status);
    EXPECT_EQ(ElementsOf(name), c.elements);
    EXPECT_FALSE(name.HasExtraInfo());
  }
}

TEST_F(QualifiedNameTest, EveryPrefixOfAValidStreamFailsCleanly) {
  QualifiedName name = Make({"owner.qxlib", "class.qxclass", std::string(40, 'm')});
  ASSERT_EQ(name.SetExtraInfo("extra"), kNoError);
  std::vector<uint8_t> bytes = Flattened(name);
  // Every proper prefix must fail with kOutOfRange and must not set the flag. It must also hold
  // fewer than the four elements the whole stream carries, extra info included.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    QualifiedName back;
    EXPECT_EQ(Unflatten(prefix, &back), kOutOfRange);
    EXPECT_LT(back.NumElts(), 4);
    EXPECT_FALSE(back.HasExtraInfo());
  }
  QualifiedName whole;
  EXPECT_EQ(Unflatten(bytes, &whole), kNoError);
  EXPECT_TRUE(whole.Equal(name));
  EXPECT_TRUE(whole.HasExtraInfo());
}

TEST_F(QualifiedNameTest, RandomInputEndsInAStatus) {
  // A fixed seed makes every run see the same inputs.
  std::mt19937 random(20261210);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes(random() % 64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    // On odd rounds the count is forced to 0 through 7, so element reading itself gets exercised
    // and the read does not fail at the count check.
    if (bytes.size() >= 4 && round % 2) {
      // Small counts, so that the elements themselves get read.
      bytes[0] = bytes[1] = bytes[2] = 0;
      bytes[3] &= 7;
    }
    QualifiedName back;
    ZvErr status = Unflatten(bytes, &back);
    EXPECT_TRUE(status == kNoError || status == kOutOfRange) << status;
    if (status == kNoError) {
      // Whatever was read flattens back to the bytes it came from.
      std::vector<uint8_t> again = Flattened(back);
      // Only as many bytes as the re-flattened form are compared, since any input bytes past what
      // was read are left alone.
      EXPECT_EQ(Hex(again), Hex(bytes.data(), again.size()));
    }
  }
}

}  // namespace
