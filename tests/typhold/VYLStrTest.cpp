// The COM-style strings and blobs: interface ids and reference counts, sizing
// rules, the string over a handle, the blob over a caller's bytes, and the
// locale of the system code page.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "TestSupport.h"
#include "typhold/VYLStr.h"
#include "zorvik/MemoryManager.h"

namespace {

using qxtest::ReportCapture;
using typhold::E_FAIL;
using typhold::E_NOINTERFACE;
using typhold::E_OUTOFMEMORY;
using typhold::S_OK;

// Builds the text from the read pointer and the reported size, so embedded zero bytes count and no
// terminator is needed.
std::string Text(const IVYStr& s) { return std::string(s.GetReadPtr(), static_cast<size_t>(s.GetSize())); }

TEST(VYLStr, InterfaceIdsAreTheBasePlusTheirOffsets) {
  // The two interface ids share Data2 and Data4 and differ in Data1 by one.
  EXPECT_EQ(typhold::IID_IVYStr.Data1, 0x55DF03E8u);
  EXPECT_EQ(typhold::IID_IVYWStr.Data1, 0x55DF03E9u);
  EXPECT_EQ(typhold::IID_IVYStr.Data2, 0xAE32);
  EXPECT_EQ(typhold::IID_IVYStr.Data4[7], 0x9D);
}

TEST(VYLStr, CountedStringsAnswerTheirOwnIdAndIUnknown) {
  CVYStr* s = new CVYStr(u"ab", 2);
  // Out starts non-null so the test can show that a refused interface clears it to null.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(s->QueryInterface(typhold::IID_IVYWStr, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(s->QueryInterface(typhold::IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IVYStr*>(s));
  // The creator's reference and the one just handed out.
  EXPECT_EQ(s->AddRef(), 3u);
  EXPECT_EQ(s->Release(), 2u);
  // IUnknown's id with its third word written the other way round.
  typhold::IID other = typhold::IID_IUnknown;
  other.Data4[0] = 0x00;
  other.Data4[1] = 0xC0;
  EXPECT_EQ(s->QueryInterface(other, &out), S_OK);
  EXPECT_EQ(s->QueryInterface(typhold::IID_IVYStr, &out), S_OK);
  // Traced count: created 1, IUnknown query 2, AddRef 3, Release 2, the reordered id 3, IVYStr 4;
  // this Release gives 3 and the last three bring it to 0.
  EXPECT_EQ(s->Release(), 3u);
  EXPECT_EQ(s->Release(), 2u);
  EXPECT_EQ(s->Release(), 1u);
  EXPECT_EQ(s->Release(), 0u);

  CVYWStr* w = new CVYWStr(u"wide", 4);
  EXPECT_EQ(w->QueryInterface(typhold::IID_IVYWStr, &out), S_OK);
  EXPECT_EQ(w->GetSize(), 4);
  EXPECT_EQ(w->GetReadPtr()[0], u'w');
  // One release for the creator's reference and one for the reference the successful query handed
  // out.
  w->Release();
  w->Release();
}

TEST(VYLStr, CountedStringsGrowWithZerosAndTruncate) {
  CVYStr* s = new CVYStr(u"ab", 2);
  ASSERT_EQ(s->SetSize(5, false), S_OK);
  EXPECT_EQ(s->GetSize(), 5);
  EXPECT_EQ(std::string(s->GetReadPtr(), 5), std::string("ab\0\0\0", 5));
  // Shrinking from 5 to 1 keeps "a", and the check below finds a zero byte just past the new size.
  ASSERT_EQ(s->SetSize(1, true), S_OK);
  EXPECT_EQ(Text(*s), "a");
  EXPECT_EQ(s->GetReadPtr()[1], '\0');
  // A negative size fails with E_OUTOFMEMORY and leaves the contents as they were.
  EXPECT_EQ(s->SetSize(-1, false), E_OUTOFMEMORY);
  EXPECT_EQ(Text(*s), "a");
  s->Release();

  // Null text with count 0 still gives a readable, zero-terminated empty string.
  CVYStr* empty = new CVYStr(nullptr, 0);
  EXPECT_EQ(empty->GetSize(), 0);
  EXPECT_STREQ(empty->GetReadPtr(), "");
  empty->Release();
}

TEST(VYLStr, TheStringOverAHandleOwnsItsHandle) {
  // Over a null handle the object reports size 0 and a null read pointer, refuses every query
  // without touching out, and AddRef returns 0.
  CVYLStr none(static_cast<LStrHandle>(nullptr));
  EXPECT_EQ(none.GetSize(), 0);
  EXPECT_EQ(none.GetReadPtr(), nullptr);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(none.QueryInterface(typhold::IID_IUnknown, &out), E_FAIL);
  EXPECT_EQ(out, reinterpret_cast<void*>(1));
  EXPECT_EQ(none.AddRef(), 0u);

  CVYLStr s("hello");
  EXPECT_EQ(Text(s), "hello");
  ASSERT_EQ(s.SetSize(3, false), kNoError);
  EXPECT_EQ(Text(s), "hel");
  char buffer[3];
  // A 3-byte buffer holds two characters and the terminator, so "hel" comes out as "he".
  s.CopyToCStr(sizeof buffer, buffer);
  EXPECT_STREQ(buffer, "he");
  unsigned char pascal[256];
  s.CopyToPStr(pascal);
  // The Pascal copy's first byte is the length, 3 for "hel".
  EXPECT_EQ(pascal[0], 3);
  // The count 2 limits the copy to "xy", not the whole C string.
  ASSERT_EQ(s.CopyFromCStr("xyz!", 2), kNoError);
  EXPECT_EQ(Text(s), "xy");

  // Its text into a new handle stops at the object's size.
  LStrHandle copy = nullptr;
  ASSERT_EQ(CopyIVYStrToNewLStrHandle(&s, &copy), kNoError);
  EXPECT_EQ((*copy)->cnt, 2);
  EXPECT_EQ(std::memcmp((*copy)->str, "xy", 2), 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(copy));
  EXPECT_EQ(CopyIVYStrToNewLStrHandle(&s, nullptr), kBadArgument);
}

TEST(VYLStrDeathTest, CopyingIntoNoBufferEndsTheProcess) {
  // The fast style runs the death statement in a forked child without re-executing the test
  // binary.
  GTEST_FLAG_SET(death_test_style, "fast");
  CVYLStr s("x");
  EXPECT_DEATH(s.CopyToCStr(0, nullptr), "");
}

TEST(VYLStr, TheBlobForwardsToItsString) {
  CVYLBlob blob;
  blob.m_str = new CVYLStr("bytes");
  EXPECT_EQ(blob.GetSize(), 5);
  EXPECT_EQ(blob.GetReadPtr()[0], 'b');
  ASSERT_EQ(blob.SetSize(2, false), S_OK);
  EXPECT_EQ(blob.m_str->GetSize(), 2);
  // A null out pointer makes the blob refuse even IUnknown.
  EXPECT_EQ(blob.QueryInterface(typhold::IID_IUnknown, nullptr), E_FAIL);
}

TEST(VYLStr, ABlobOverCallerBytesNeverFreesThem) {
  unsigned char bytes[10] = {};
  CVYLBlobNoDispose blob;
  blob.m_block = bytes;
  blob.m_size = 10;
  blob.m_notOurs = 1;
  // With the caller's 10 bytes, the same size and a shrink with false succeed but the size stays
  // 10. A shrink with true and any growth fail, once each under one report id, and the block is
  // kept.
  EXPECT_EQ(blob.SetSize(10, false), S_OK);
  EXPECT_EQ(blob.SetSize(4, false), S_OK);
  EXPECT_EQ(blob.GetSize(), 10);
  ReportCapture capture;
  EXPECT_EQ(blob.SetSize(4, true), E_FAIL);
  EXPECT_EQ(blob.SetSize(20, false), E_FAIL);
  const auto reports = capture.WithId(0x313A0D51);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].level, kDbgInfo2);
  EXPECT_EQ(reports[0].text, "CVYLBlobNoDispose::SetSize(): Trying to free a pointer we didn't allocate");
  EXPECT_EQ(blob.GetReadPtr(), bytes);
  EXPECT_EQ(blob.GetSize(), 10);
}

TEST(VYLStr, AnEmptyBlobAllocatesAndHandsOnItsBlock) {
  CVYLBlobNoDispose blob;
  EXPECT_EQ(blob.SetSize(0, false), S_OK);
  // From an empty blob, 16 allocates a block of its own, so m_notOurs stays 0.
  EXPECT_EQ(blob.SetSize(16, false), S_OK);
  ASSERT_NE(blob.m_block, nullptr);
  EXPECT_EQ(blob.GetSize(), 16);
  EXPECT_EQ(blob.m_notOurs, 0);
  EXPECT_EQ(blob.SetSize(8, true), S_OK);
  EXPECT_EQ(blob.GetSize(), 8);
  // The destructor frees nothing: the block is the holder's.
  unsigned char* block = blob.GetWritePtr();
  // The test frees the block itself and clears m_block so nothing else points at freed memory.
  DSDisposePtr(block);
  blob.m_block = nullptr;
}

TEST(VYLStr, TheLibraryHoldsOneLocaleOfTheSystemCodePage) {
  const qxplatform::_locale_t locale = GetACPLocale();
  ASSERT_NE(locale, nullptr);
  // A second call returns the same pointer, so the locale is created once and held.
  EXPECT_EQ(locale, GetACPLocale());
  EXPECT_EQ(locale->category, LC_ALL);
  EXPECT_EQ(locale->codePage, qxplatform::kCodePage1252);
}

}  // namespace
