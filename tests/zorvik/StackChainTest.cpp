// Call chains: recording by frame walk, skipping, the capacity, and decoding
// into "module symbol" texts in each symbol mode.
#include "zorvik/StackChain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "zorvik/PlatformSymbols.h"

// Helpers with external linkage so that the dynamic linker can name them.
namespace chaintest {

__attribute__((noinline)) int32_t RecordHere(StackChain& chain, int32_t skip) {
  int32_t n = chain.Record(skip);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return n;
}

__attribute__((noinline)) int32_t CallsRecordHere(StackChain& chain, int32_t skip) {
  int32_t n = RecordHere(chain, skip);
  asm volatile("" ::: "memory");
  return n;
}

__attribute__((noinline)) int32_t RecordFromHere(StackChain& chain, bool withAddress, int32_t skip) {
  int32_t n = withAddress ? chain.RecordFrom(__builtin_frame_address(0), reinterpret_cast<void*>(&RecordHere), skip)
                          : chain.RecordFrom(nullptr, nullptr, skip);
  asm volatile("" ::: "memory");
  return n;
}

__attribute__((noinline)) int32_t CallsRecordFromHere(StackChain& chain, bool withAddress, int32_t skip) {
  int32_t n = RecordFromHere(chain, withAddress, skip);
  asm volatile("" ::: "memory");
  return n;
}

__attribute__((noinline)) int32_t RecordDeep(StackChain& chain, int32_t depth) {
  int32_t n = depth > 1 ? RecordDeep(chain, depth - 1) : chain.Record(0);
  asm volatile("" ::: "memory");
  return n;
}

}  // namespace chaintest

namespace {

std::string SymbolOf(const StackFrameRecord& f) {
  std::string t = f.text;
  size_t blank = t.find(' ');
  return blank == std::string::npos ? t : t.substr(blank + 1);
}

std::unique_ptr<StackFrameList> Decode(const StackChain& chain, int32_t mode) {
  std::unique_ptr<StackDecoder> decoder(chain.FrameDecoder());
  decoder->SetSymbolMode(mode);
  return std::unique_ptr<StackFrameList>(decoder->DecodeFrames());
}

// Decodes one address alone.
StackFrameRecord DecodeAddress(const void* address, int32_t mode) {
  void* frames[1] = {const_cast<void*>(address)};
  Win32StackDecoder decoder(frames, 1);
  decoder.SetSymbolMode(mode);
  std::unique_ptr<StackFrameList> list(decoder.DecodeFrames());
  EXPECT_EQ(list->GetCount(), 1);
  return list->GetFrame(0);
}

}  // namespace

TEST(StackChain, RecordedChainDecodesToTheTestFunction) {
  StackChainFS<16> chain;
  int32_t n = chain.Record(0);
  ASSERT_GE(n, 1);
  EXPECT_EQ(chain.GetCount(), n);
  std::unique_ptr<StackFrameList> frames = Decode(chain, 2);
  ASSERT_EQ(frames->GetCount(), n);
  const StackFrameRecord& first = frames->GetFrame(0);
  EXPECT_EQ(std::string(first.text), "zorvik_tests StackChain_RecordedChainDecodesToTheTestFunction_Test::TestBody()");
  EXPECT_EQ(first.address, reinterpret_cast<uintptr_t>(chain.GetFrames()[0]));
  EXPECT_GT(first.offset, 0u);
  EXPECT_LT(first.offset, 4096u);
}

TEST(StackChain, SkipPassesOverCallers) {
  struct Case {
    int32_t skip;
    const char* firstSymbol;
  } cases[] = {
      {0, "chaintest::RecordHere(StackChain&, int)"},
      {1, "chaintest::CallsRecordHere(StackChain&, int)"},
      {2, "StackChain_SkipPassesOverCallers_Test::TestBody()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip);
    StackChainFS<16> chain;
    ASSERT_GE(chaintest::CallsRecordHere(chain, c.skip), 1);
    EXPECT_EQ(SymbolOf(Decode(chain, 2)->GetFrame(0)), c.firstSymbol);
  }
}

TEST(StackChain, RecordFromDropsTheAddressOrTwoFrames) {
  // With an address, walking from the helper's own frame: the address counts
  // as one skipped frame, so the helper's caller's caller comes first.
  StackChainFS<16> withAddress;
  ASSERT_GE(chaintest::CallsRecordFromHere(withAddress, true, 0), 1);
  EXPECT_EQ(SymbolOf(Decode(withAddress, 2)->GetFrame(0)),
            "StackChain_RecordFromDropsTheAddressOrTwoFrames_Test::TestBody()");
  // Without an address or frame pointer, two frames above RecordFrom's own go.
  StackChainFS<16> fromOwnFrame;
  ASSERT_GE(chaintest::CallsRecordFromHere(fromOwnFrame, false, 0), 1);
  EXPECT_EQ(SymbolOf(Decode(fromOwnFrame, 2)->GetFrame(0)),
            "StackChain_RecordFromDropsTheAddressOrTwoFrames_Test::TestBody()");
}

TEST(StackChain, DeepChainFillsTheCapacity) {
  StackChainFS<16> chain;
  EXPECT_EQ(chaintest::RecordDeep(chain, 20), 16);
  EXPECT_EQ(chain.GetCapacity(), 16);
  std::unique_ptr<StackFrameList> frames = Decode(chain, 2);
  ASSERT_EQ(frames->GetCount(), 16);
  for (int32_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SymbolOf(frames->GetFrame(i)), "chaintest::RecordDeep(StackChain&, int)");
  }
}

TEST(StackChain, UnreadableFrameEndsTheWalk) {
  // A made-up frame whose caller link points where nothing is mapped: its
  // return address is kept and the walk stops there instead of faulting.
  // The first made-up frame is passed over for the dropped address.
  uintptr_t unreadable = ~uintptr_t{0} - 2 * sizeof(void*) + 1;
  uintptr_t frames[4] = {0, 0x1111, unreadable, 0x1234};
  frames[0] = reinterpret_cast<uintptr_t>(&frames[2]);
  StackChainFS<16> chain;
  EXPECT_EQ(chain.RecordFrom(frames, reinterpret_cast<void*>(1), 0), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(chain.GetFrames()[0]), 0x1234u);
  EXPECT_EQ(chain.GetFrames()[1], nullptr);
}

TEST(StackChain, CopyKeepsTheFrames) {
  StackChainFS<16> chain;
  int32_t n = chaintest::CallsRecordHere(chain, 0);
  StackChainFS<16> copy = chain;
  ASSERT_EQ(copy.GetCount(), n);
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(copy.GetFrames()[i], chain.GetFrames()[i]);
}

TEST(StackDecoder, ModesNameModuleAndSymbol) {
  const void* code = reinterpret_cast<const void*>(&chaintest::RecordHere);
  // An address in no module is unknown in every mode, with offset 0.
  std::unique_ptr<int> heap(new int(0));
  for (int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    StackFrameRecord f = DecodeAddress(heap.get(), mode);
    EXPECT_STREQ(f.text, "<unknown> <unknown>");
    EXPECT_EQ(f.offset, 0u);
  }
  StackFrameRecord m1 = DecodeAddress(code, 1);
  EXPECT_STREQ(m1.text, "zorvik_tests <unknown>");
  EXPECT_EQ(m1.offset, 0u);
  StackFrameRecord m2 = DecodeAddress(static_cast<const char*>(code) + 1, 2);
  EXPECT_STREQ(m2.text, "zorvik_tests chaintest::RecordHere(StackChain&, int)");
  EXPECT_EQ(m2.offset, 1u);
}

TEST(StackDecoder, ModeZeroFindsModulesThroughTheModuleTable) {
  // The module table is built the first time a mode that can enumerate
  // modules meets an address the module lookup does not know.
  std::unique_ptr<int> heap(new int(0));
  DecodeAddress(heap.get(), 1);
  const char* code = reinterpret_cast<const char*>(&chaintest::RecordHere);
  auto moduleBase = reinterpret_cast<PSymGetModuleBase>(GetDebugHelpProc("SymGetModuleBase"));
  ASSERT_NE(moduleBase, nullptr);
  uintptr_t base = moduleBase(GetCurrentProcess(), reinterpret_cast<uintptr_t>(code));
  ASSERT_NE(base, 0u);
  StackFrameRecord f = DecodeAddress(code, 0);
  EXPECT_STREQ(f.text, "zorvik_tests <unknown>");
  EXPECT_EQ(f.offset, reinterpret_cast<uintptr_t>(code) - base);
}

TEST(StackDecoder, TextIsCutToTheBuffer) {
  void* frames[1] = {reinterpret_cast<void*>(&chaintest::RecordHere)};
  Win32StackDecoder decoder(frames, 1);
  decoder.SetSymbolMode(2);
  char text[8];
  uint32_t offset = 99;
  EXPECT_TRUE(decoder.DecodeFrame(reinterpret_cast<uintptr_t>(frames[0]), text, sizeof text, &offset));
  EXPECT_STREQ(text, "zorvik_");
  EXPECT_EQ(offset, 0u);
}
