// The registry wrapper over a registry file of each test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TempRegistry.h"
#include "TestSupport.h"
#include "zorvik/PlatformHeap.h"
#include "zorvik/WinRegistry.h"

namespace {

// Each test gets its own TempRegistry and a SOFTWARE\QxTest key under the default view's root.
// m_registry is declared before m_key, so the key is released before the temporary registry goes
// away.
class WinRegistry : public ::testing::Test {
 protected:
  // A writable key of the test under HKLM, removed with everything below it.
  void SetUp() override {
    ASSERT_EQ(GetHKLMRootKey(kRegistryDefaultView)->CreateSubKey("SOFTWARE\\QxTest", &m_key), kNoError);
  }
  // Returns the raw pointer and leaves ownership with m_key.
  IWinRegistryKey* Key() { return m_key.Get(); }

  qxtest::TempRegistry m_registry;
  AutoRelease<IWinRegistryKey> m_key;
};

TEST_F(WinRegistry, MissingSubKeyFailsWithFileNotFound) {
  // out starts non-null by pointing at itself, so the check below shows that a failed OpenSubKey
  // writes null rather than leaving the old value.
  IWinRegistryKey* out = reinterpret_cast<IWinRegistryKey*>(&out);
  EXPECT_EQ(Key()->OpenSubKey("Missing", &out), kRegistryFailure);
  EXPECT_EQ(out, nullptr);
  // The key keeps the platform code of its last failure. The test name ties 2 to a missing key.
  EXPECT_EQ(Key()->GetErrorCode(), 2u);
  EXPECT_FALSE(Key()->HasSubKey("Missing"));
}

// Null names and null out-pointers are refused with kBadArgument, and where the error code is read
// it is 87.
TEST_F(WinRegistry, NullArgumentsAreRefused) {
  IWinRegistryKey* out = nullptr;
  EXPECT_EQ(Key()->OpenSubKey(static_cast<const char*>(nullptr), &out), kBadArgument);
  EXPECT_EQ(Key()->GetErrorCode(), 87u);
  EXPECT_EQ(Key()->CreateSubKey("Child", nullptr), kBadArgument);
  EXPECT_TRUE(Key()->HasSubKey(static_cast<const char*>(nullptr)));
  EXPECT_EQ(Key()->GetErrorCode(), 87u);
  EXPECT_EQ(Key()->EnumerateValues(nullptr), kBadArgument);
}

// Names are found in any case and keep the case they were made with.
TEST_F(WinRegistry, KeysAndValuesIgnoreCase) {
  // The child is named by the relative path it was made with, and its path joins the full
  // HKEY_LOCAL_MACHINE form with that name.
  AutoRelease<IWinRegistryKey> child;
  ASSERT_EQ(Key()->CreateSubKey("Alpha\\Beta", &child), kNoError);
  EXPECT_STREQ(child->GetName(), "Alpha\\Beta");
  EXPECT_STREQ(child->GetPath(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\QxTest\\Alpha\\Beta");
  EXPECT_EQ(child->SetString("Mixed", "one"), kNoError);
  EXPECT_TRUE(Key()->HasSubKey("ALPHA\\beta"));
  AutoRelease<IWinRegistryKey> again;
  // again comes from the two-argument OpenSubKey, and the failed write below shows it cannot
  // write. child came from CreateSubKey and can write.
  ASSERT_EQ(Key()->OpenSubKey("alpha\\BETA", &again), kNoError);
  EXPECT_STREQ(again->QueryString("MIXED"), "one");
  EXPECT_EQ(again->SetString("mixed", "two"), kRegistryFailure);  // read-only
  EXPECT_EQ(again->GetErrorCode(), 5u);
  // The write through child replaces "one" under a differently cased name, so the count stays 1
  // rather than becoming 2.
  EXPECT_EQ(child->SetString("mixed", "two"), kNoError);
  EXPECT_EQ(child->GetValueCount(), 1);

  // Only the top-level Alpha is listed, not Alpha\Beta. After the last entry Next returns false,
  // and the enumeration keeps the end code 259.
  AutoRelease<IWinRegistryKeyEnumeration> keys;
  ASSERT_EQ(Key()->EnumerateSubKeys(&keys), kNoError);
  ASSERT_TRUE(keys->Next());
  EXPECT_STREQ(keys->GetCurrent()->GetName(), "Alpha");
  EXPECT_FALSE(keys->Next());
  EXPECT_EQ(keys->GetErrorCode(), 259u);
}

// What each setter stores, read back as raw bytes.
TEST_F(WinRegistry, SettersStoreTypeAndBytes) {
  const uint8_t dword[4] = {0x78, 0x56, 0x34, 0x12};
  const uint8_t binary[3] = {0x00, 0xff, 0x10};
  ASSERT_EQ(Key()->SetString("Text", "abc"), kNoError);
  // These calls use the std::string overloads, so both forms of the setters are covered by the
  // same readback.
  ASSERT_EQ(Key()->SetDefaultString(std::string("dflt")), kNoError);
  ASSERT_EQ(Key()->SetSubKeyDefaultString("Sub", "xyz"), kNoError);
  ASSERT_EQ(Key()->SetValue("Word", REG_DWORD, dword, 4), kNoError);
  ASSERT_EQ(Key()->SetValue(std::string("Bin"), REG_BINARY, binary, 3), kNoError);
  AutoRelease<IWinRegistryKey> sub;
  ASSERT_EQ(Key()->OpenSubKey("Sub", &sub), kNoError);

  // Each row reads one value back as its type and hex bytes. SetString and SetDefaultString store
  // the NUL and SetSubKeyDefaultString does not, so "dflt" comes back as five bytes and "xyz" as
  // three.
  struct Case {
    IWinRegistryKey* key;
    const char* name;
    uint32_t type;
    const char* bytes;
  } cases[] = {
      {Key(), "Text", REG_SZ, "61 62 63 00"},   // with its NUL
      {Key(), "", REG_SZ, "64 66 6C 74 00"},     // the default value
      {sub.Get(), "", REG_SZ, "78 79 7A"},       // without its NUL
      {Key(), "Word", REG_DWORD, "78 56 34 12"},
      {Key(), "Bin", REG_BINARY, "00 FF 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t type = 0, size = 0;
    // QueryValue returns the data and fills in type and size. A null result ends the row, because
    // there are no bytes to compare.
    const void* data = c.key->QueryValue(c.name, &type, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(qxtest::Hex(data, size), c.bytes);
  }
  EXPECT_STREQ(Key()->QueryDefaultString(), "dflt");
  EXPECT_STREQ(sub->QueryDefaultString(), "xyz");
}

// QueryString answers only for string values. A DWORD gives null with code 87, a missing name
// gives null with code 2, and QueryValue accepts null type and size pointers for a missing value.
TEST_F(WinRegistry, QueryStringOfOtherTypesAndMissingValues) {
  const uint32_t one = 1;
  ASSERT_EQ(Key()->SetValue("Word", REG_DWORD, &one, 4), kNoError);
  ASSERT_EQ(Key()->SetString("Text", "a longer text than the next"), kNoError);
  ASSERT_NE(Key()->QueryString("Text"), nullptr);
  EXPECT_EQ(Key()->QueryString("Word"), nullptr);
  EXPECT_EQ(Key()->GetErrorCode(), 87u);
  EXPECT_EQ(Key()->QueryString("Nothing"), nullptr);
  EXPECT_EQ(Key()->GetErrorCode(), 2u);
  EXPECT_EQ(Key()->QueryValue("Nothing", nullptr, nullptr), nullptr);
  // A shorter text read into the reused buffer ends at its own length, also
  // when it was stored without its NUL.
  ASSERT_EQ(Key()->SetString("Long", "0123456789"), kNoError);
  // These are two bytes with no NUL. After "0123456789" filled the reused buffer, reading "ab"
  // must end after b and not run on into the leftover 23456789.
  ASSERT_EQ(Key()->SetValue("Short", REG_SZ, "ab", 2), kNoError);
  EXPECT_STREQ(Key()->QueryString("Long"), "0123456789");
  EXPECT_STREQ(Key()->QueryString("Short"), "ab");
}

// A REG_EXPAND_SZ value comes back with set variables replaced and unset ones left as written, so
// %QX_REG_UNSET% stays untouched.
TEST_F(WinRegistry, ExpandableStringsAreExpanded) {
  ASSERT_TRUE(SetEnvironmentVariableA("QX_REG_TEST_DIR", "C:\\a\\rather\\long\\directory\\name"));
  const char text[] = "%QX_REG_TEST_DIR%\\x %QX_REG_UNSET%";
  ASSERT_EQ(Key()->SetValue("Exp", REG_EXPAND_SZ, text, sizeof(text)), kNoError);
  EXPECT_STREQ(Key()->QueryString("Exp"), "C:\\a\\rather\\long\\directory\\name\\x %QX_REG_UNSET%");

  // Stored short, expanded to more than twice its size.
  const char shortText[] = "%QX_REG_TEST_DIR%";
  // The value enumeration returns strings by its own route, so expansion is checked there as well.
  // Short is the second of the two values set here.
  ASSERT_EQ(Key()->SetValue("Short", REG_EXPAND_SZ, shortText, sizeof(shortText)), kNoError);
  AutoRelease<IWinRegistryValueEnumeration> values;
  ASSERT_EQ(Key()->EnumerateValues(&values), kNoError);
  std::vector<std::string> seen;
  while (values->Next()) {
    IWinRegistryValue* v = values->GetCurrent();
    seen.push_back(std::string(v->GetName()) + "=" + (v->GetString() ? v->GetString() : "(null)"));
  }
  // Ending with the same code as the key enumeration shows the loop stopped at the end of the
  // values and not on an error.
  EXPECT_EQ(values->GetErrorCode(), 259u);
  ASSERT_EQ(seen.size(), 2u);
  // The check relies on values coming back in the order they were set, with Exp first.
  EXPECT_EQ(seen[1], "Short=C:\\a\\rather\\long\\directory\\name");
  // Removes the variable so later tests in the process do not see it.
  SetEnvironmentVariableA("QX_REG_TEST_DIR", nullptr);
}

// Values are listed in the order they were set, B before A, not by name. A DWORD reports a size of
// 4 and has no string form.
TEST_F(WinRegistry, ValueEnumerationGivesNamesTypesAndData) {
  const uint32_t seven = 7;
  ASSERT_EQ(Key()->SetString("B", "bee"), kNoError);
  ASSERT_EQ(Key()->SetValue("A", REG_DWORD, &seven, 4), kNoError);
  AutoRelease<IWinRegistryValueEnumeration> values;
  ASSERT_EQ(Key()->EnumerateValues(&values), kNoError);
  ASSERT_TRUE(values->Next());
  EXPECT_STREQ(values->GetCurrent()->GetName(), "B");
  EXPECT_EQ(values->GetCurrent()->GetType(), REG_SZ);
  EXPECT_STREQ(values->GetCurrent()->GetString(), "bee");
  ASSERT_TRUE(values->Next());
  EXPECT_STREQ(values->GetCurrent()->GetName(), "A");
  EXPECT_EQ(values->GetCurrent()->GetDataSize(), 4u);
  EXPECT_EQ(values->GetCurrent()->GetString(), nullptr);
  EXPECT_FALSE(values->Next());
}

// Deleting removes the whole tree below, in either view.
TEST_F(WinRegistry, DeleteSubKeyRemovesEveryLevel) {
  // Both views run the same steps. Each pass opens the test key with the write flag and leaves it
  // with no subkeys, so the second pass starts clean.
  for (uint32_t view : {kRegistryDefaultView, kRegistry64BitView}) {
    SCOPED_TRACE(view);
    AutoRelease<IWinRegistryKey> key;
    ASSERT_EQ(GetHKLMRootKey(view)->OpenSubKey("SOFTWARE\\QxTest", true, &key), kNoError);
    AutoRelease<IWinRegistryKey> deep;
    ASSERT_EQ(key->CreateSubKey("Top\\Mid\\Low", &deep), kNoError);
    ASSERT_EQ(deep->SetString("v", "x"), kNoError);
    AutoRelease<IWinRegistryKey> other;
    ASSERT_EQ(key->CreateSubKey("Top\\Side", &other), kNoError);
    EXPECT_EQ(key->DeleteSubKey("Top"), kNoError);
    EXPECT_FALSE(key->HasSubKey("Top"));
    // A count of 0 shows that Side went along with Mid and Low.
    EXPECT_EQ(key->GetSubKeyCount(), 0);
    // A handle on a removed key answers, and fails, without a crash.
    EXPECT_EQ(deep->SetString("v", "y"), kRegistryFailure);
    // deep still answers after its key is gone, failing with its own code 1018 instead of
    // crashing.
    EXPECT_EQ(deep->GetErrorCode(), 1018u);
    // Deleting the same name a second time fails as a missing key, with code 2.
    EXPECT_EQ(key->DeleteSubKey("Top"), kRegistryFailure);
    EXPECT_EQ(key->GetErrorCode(), 2u);
  }
}

// There is one root object per view. A root ignores Release and Close, stays open, and is returned
// again by the next call. An owned key like m_key really closes: Flush still succeeds afterwards,
// while GetSubKeyCount answers -1 with code 6.
TEST_F(WinRegistry, RootObjectsStayAndCloseOnlyOwnedKeys) {
  IWinRegistryKey* root = GetHKLMRootKey(kRegistryDefaultView);
  EXPECT_NE(root, GetHKLMRootKey(kRegistry64BitView));
  EXPECT_STREQ(root->GetPath(), "HKEY_LOCAL_MACHINE");
  root->Release();
  EXPECT_EQ(root->Close(), kNoError);
  EXPECT_TRUE(root->IsOpen());
  EXPECT_EQ(GetHKLMRootKey(kRegistryDefaultView), root);
  EXPECT_EQ(Key()->Flush(), kNoError);
  EXPECT_EQ(Key()->Close(), kNoError);
  EXPECT_FALSE(Key()->IsOpen());
  EXPECT_EQ(Key()->Flush(), kNoError);
  EXPECT_EQ(Key()->GetSubKeyCount(), -1);
  EXPECT_EQ(Key()->GetErrorCode(), 6u);
}

// The root objects are shared by every thread: a thread reads the error code
// of its own last call through a root, and the text of its own last query,
// whatever other threads did through the same root meanwhile.
TEST_F(WinRegistry, RootObjectsGiveEachThreadItsOwnResults) {
  IWinRegistryKey* root = GetHKLMRootKey(kRegistryDefaultView);
  // The value is written through the root itself, so the reader threads below have a value to
  // find.
  ASSERT_EQ(root->SetString("QxTestText", "the root's text"), kNoError);

  // One after the other: a failure in one thread, then a success in another.
  std::promise<void> failed, succeeded;
  // The failing thread writes this and the main thread reads it after join, and the join orders
  // the two accesses.
  uint32_t failingThreadsCode = 0;
  std::thread failing([&] {
    IWinRegistryKey* out = nullptr;
    EXPECT_EQ(root->OpenSubKey("SOFTWARE\\QxMissing", &out), kRegistryFailure);
    // The promises fix the order. The failing thread fails first, then the main thread succeeds
    // through the same root, and only then does the failing thread read its code.
    failed.set_value();
    succeeded.get_future().wait();
    // This read comes after the main thread's success, so a code shared by all threads would be 0
    // here. A per-thread code stays 2.
    failingThreadsCode = root->GetErrorCode();
  });
  failed.get_future().wait();
  EXPECT_TRUE(root->HasSubKey("SOFTWARE"));
  EXPECT_EQ(root->GetErrorCode(), 0u);
  succeeded.set_value();
  failing.join();
  EXPECT_EQ(failingThreadsCode, 2u);

  // At once: one thread reads the text, the other misses a value.
  auto reader = [root](bool present) {
    // Each thread runs forty rounds so their queries interleave. A shared text or code would show
    // up as the wrong text or code in one of the threads.
    for (int i = 0; i < 40; ++i) {
      const char* text = root->QueryString(present ? "QxTestText" : "QxMissing");
      EXPECT_EQ(root->GetErrorCode(), present ? 0u : 2u);
      if (present) {
        EXPECT_STREQ(text, "the root's text");
      } else {
        EXPECT_EQ(text, nullptr);
      }
    }
  };
  std::thread first(reader, true), second(reader, false);
  first.join();
  second.join();
}

// With QX_REGISTRY unset there is no registry file. Each call through the root then fails with
// code 1011, and the value count answers -1.
TEST(WinRegistryNoFile, EveryCallFailsWithoutARegistryFile) {
  qxtest::TempRegistry registry;
  SetEnvironmentVariableA("QX_REGISTRY", nullptr);
  IWinRegistryKey* root = GetHKLMRootKey(kRegistryDefaultView);
  IWinRegistryKey* out = nullptr;
  EXPECT_EQ(root->CreateSubKey("SOFTWARE", &out), kRegistryFailure);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(root->GetErrorCode(), 1011u);
  EXPECT_EQ(root->QueryString("x"), nullptr);
  EXPECT_EQ(root->GetErrorCode(), 1011u);
  EXPECT_EQ(root->SetString("x", "y"), kRegistryFailure);
  EXPECT_EQ(root->GetValueCount(), -1);
}

TEST(WinRegistryDeathTest, UnknownViewIsFatal) {
  // A view other than the two known ones ends the process with exit code 1 and a message that
  // names the view.
  EXPECT_EXIT(GetHKLMRootKey(512), ::testing::ExitedWithCode(1), "Requested unknown registry view 512");
}

// Taking &holder while it holds an object deletes that object, nulls the slot and files one
// "AutoDeletor misuse" report. The slot can then be filled with a new object through the returned
// address.
TEST(AutoDeletor, TakingTheAddressOfAFullHolderIsReported) {
  static int deleted;
  struct Counted {
    ~Counted() { ++deleted; }
  };
  // deleted is a static local because the destructor of a local class can only reach variables
  // with static storage.
  deleted = 0;  // counts this run's deletions only, however often the test runs
  qxtest::ReportCapture capture;
  AutoDeletor<Counted*> holder(new Counted);
  Counted** slot = &holder;
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(*slot, nullptr);
  EXPECT_TRUE(capture.Has(0xd6f9f1e0, "AutoDeletor misuse"));
  *slot = new Counted;
  capture.Clear();
  {
    // AutoArray gives indexed access and goes out of scope without any report from AutoDeletor.h,
    // unlike the misuse above.
    AutoArray<char> array(new char[4]);
    array[0] = 'x';
    EXPECT_EQ(array[0], 'x');
  }
  EXPECT_TRUE(capture.From("AutoDeletor.h").empty());
}

}  // namespace
