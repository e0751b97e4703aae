// How a 32-bit Windows host calls the plug-in object, checked from the
// host's side of the boundary:
//  - every one of the 19 operations is called through its slot in the
//    object's table as a thiscall function (object in ECX, argument words on
//    the stack, popped by the callee), with exactly its number of words, and
//    the stack pointer must be where it was after every call: if the module
//    and the host disagreed on who pops the arguments, it would not be;
//  - hosts give only 4-byte stack alignment: Process and GetParameterInfo
//    called with ESP at each of 0, 4, 8 and 12 modulo 16 give the same bytes.
// Only for 32-bit x86 Windows, where these conventions exist.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/process.h"
#include "plugin/iplugin.h"
#include "plugin/parameter_info.h"
#include "tests/support/images.h"
#include "tests/support/module.h"

static_assert(sizeof(void*) == 4, "32-bit x86 only");

// CallAt(fn, self, words, count, misalign, &drift): calls fn as thiscall with
// ECX = self and `count` argument words, the stack pointer at the call
// instruction being `misalign` modulo 16. Returns EAX. *drift receives ESP
// after the call minus ESP before the arguments were pushed: 0 exactly when
// the callee popped its arguments. It restores ESP itself, so a callee that
// pops the wrong amount is measured rather than corrupting the caller.
extern "C" std::int32_t CallAt(const void* fn, void* self, const std::int32_t* words,
                               std::int32_t count, std::int32_t misalign,
                               std::int32_t* drift) asm("wbtest_call_at");
asm(R"(
  .text
  .p2align 4
wbtest_call_at:
  pushl %ebp
  movl  %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl  %esp, %ebx            # the caller's ESP, restored at the end
  movl  20(%ebp), %ecx        # count
  movl  16(%ebp), %esi        # words
  # ESP before the pushes must be misalign + 4 * count modulo 16.
  leal  (,%ecx,4), %eax
  addl  24(%ebp), %eax
  andl  $15, %eax
  andl  $-16, %esp
  subl  $16, %esp
  addl  %eax, %esp
  movl  %esp, %edi            # ESP before the pushes
1:
  testl %ecx, %ecx
  jz    2f
  pushl -4(%esi,%ecx,4)       # last word first
  decl  %ecx
  jmp   1b
2:
  movl  12(%ebp), %ecx        # the object, in ECX
  call  *8(%ebp)
  movl  %esp, %ecx
  subl  %edi, %ecx            # 0 when the callee popped exactly its words
  movl  28(%ebp), %edx
  movl  %ecx, (%edx)
  movl  %ebx, %esp
  popl  %edi
  popl  %esi
  popl  %ebx
  popl  %ebp
  ret
)");

namespace {

using Word = std::int32_t;

Word AsWord(const void* p) { return static_cast<Word>(reinterpret_cast<std::uintptr_t>(p)); }

const void* SlotAddress(IPlugin* p, int slot) {
  return (*reinterpret_cast<const void* const* const*>(p))[slot];
}

struct Outcome {
  Word result;
  std::intptr_t drift;  // ESP after the call minus ESP before it
};

// Calls `slot` through an explicitly thiscall-typed pointer with N words and
// reads ESP right before and right after the call.
template <std::size_t N>
Outcome CallThiscall(IPlugin* p, int slot, const Word* words) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    using Fn = Word(__attribute__((thiscall)) *)(IPlugin*, decltype((void)I, Word{})...);
    const Fn fn = reinterpret_cast<Fn>(SlotAddress(p, slot));
    std::uintptr_t before, after;
    asm volatile("movl %%esp, %0" : "=r"(before) : : "memory");
    const Word result = fn(p, words[I]...);
    asm volatile("movl %%esp, %0" : "=r"(after) : : "memory");
    return Outcome{result, static_cast<std::intptr_t>(after - before)};
  }(std::make_index_sequence<N>{});
}

Outcome CallThiscall(IPlugin* p, int slot, const std::vector<Word>& words) {
  switch (words.size()) {
    case 0: return CallThiscall<0>(p, slot, words.data());
    case 1: return CallThiscall<1>(p, slot, words.data());
    case 2: return CallThiscall<2>(p, slot, words.data());
    case 3: return CallThiscall<3>(p, slot, words.data());
    case 5: return CallThiscall<5>(p, slot, words.data());
    case 6: return CallThiscall<6>(p, slot, words.data());
    case 8: return CallThiscall<8>(p, slot, words.data());
    case 14: return CallThiscall<14>(p, slot, words.data());
  }
  ADD_FAILURE() << "no caller for " << words.size() << " words";
  return {};
}

// The operations in table order: argument words and the fixed answer
// (nullopt: no result, or one checked separately).
struct Slot {
  const char* name;
  int words;
  std::optional<Word> answer;
};
const Slot kSlots[19] = {
    {"GetName", 0, std::nullopt},          {"GetDescription", 0, std::nullopt},
    {"ReturnOneA", 0, 1},                  {"ReturnOneB", 0, 1},
    {"GetPackedValueA", 0, 0x483D38},      {"GetPackedValueB", 0, 0x828282},
    {"GetNinety", 0, 90},                  {"ReturnZeroA", 0, 0},
    {"GetParameterInfo", 1, 1},            {"ReturnZeroB", 0, 0},
    {"NoOpA", 8, std::nullopt},            {"ReturnZeroC", 2, 0},
    {"NoOpB", 14, std::nullopt},           {"Process", 5, std::nullopt},
    {"NoOpC", 6, std::nullopt},            {"ReturnZeroD", 5, 0},
    {"ReturnZeroE", 5, 0},                 {"ReturnOneC", 5, 1},
    {"ReturnOneD", 3, 1},
};
constexpr int kGetName = 0, kGetDescription = 1, kGetParameterInfo = 8, kProcess = 13;

// What the two operations with real work are given and must produce.
class Buffers {
 public:
  static constexpr std::int32_t kWidth = 37, kHeight = 23;
  // The expected record comes from an ordinary virtual call on `plugin`.
  Buffers(IPlugin* plugin, double value)
      : src_(wbtest::RandomBytes(4 * kWidth * kHeight, 5)),
        dst_(wbtest::RandomBytes(src_.size(), 6)),
        initialDst_(dst_),
        record_(wb::kParameterInfoMinSize, 0xA5) {
    values_.value = value;
    expectedDst_ = initialDst_;
    wb::Process(expectedDst_.data(), src_.data(), kWidth, kHeight, &values_);
    expectedRecord_ = record_;
    plugin->GetParameterInfo(reinterpret_cast<wb::ParameterInfo*>(expectedRecord_.data()));
  }
  // The words for slot `slot`: real arguments for the two operations that use
  // them, a varying pattern (null pointers included) for the others.
  std::vector<Word> Words(int slot, int count, Word pattern) {
    if (slot == kGetParameterInfo) return {AsWord(record_.data())};
    if (slot == kProcess) {
      return {AsWord(dst_.data()), AsWord(src_.data()), kWidth, kHeight, AsWord(&values_)};
    }
    std::vector<Word> words;
    for (int i = 0; i < count; ++i) words.push_back(i % 3 == 0 ? 0 : pattern + i);
    return words;
  }
  void Reset() {
    dst_ = initialDst_;
    std::fill(record_.begin(), record_.end(), 0xA5);
  }
  bool DstAsExpected() const { return dst_ == expectedDst_; }
  bool RecordAsExpected() const { return record_ == expectedRecord_; }
  bool ProcessChangedSomething() const { return expectedDst_ != initialDst_; }

 private:
  std::vector<std::uint8_t> src_, dst_, initialDst_, expectedDst_;
  std::vector<std::uint8_t> record_, expectedRecord_;
  wb::ParameterValues values_{};
};

void ExpectAnswer(int slot, Word result) {
  const Slot& s = kSlots[slot];
  if (slot == kGetName) {
    EXPECT_STREQ(reinterpret_cast<const char*>(result), "White Balance");
  } else if (slot == kGetDescription) {
    EXPECT_STREQ(reinterpret_cast<const char*>(result),
                 "Various approaches to perform White Balance");
  } else if (s.answer) {
    EXPECT_EQ(result, *s.answer) << s.name;
  }
}

class Win32CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = wbhost::CreateObject(wbtest::LoadedModule());
    ASSERT_TRUE(plugin_);
  }
  wbhost::PluginObject plugin_;
};

TEST_F(Win32CallTest, EverySlotIsThiscallAndPopsItsOwnWords) {
  Buffers buffers(plugin_.get(), 0.0);
  ASSERT_TRUE(buffers.ProcessChangedSomething());
  for (int round = 0; round < 2000; ++round) {
    for (int slot = 0; slot < 19; ++slot) {
      const Slot& s = kSlots[slot];
      buffers.Reset();
      const Outcome outcome = CallThiscall(
          plugin_.get(), slot, buffers.Words(slot, s.words, round * 0x01010101));
      ASSERT_EQ(outcome.drift, 0) << s.name << " with " << s.words << " words, round " << round;
      ExpectAnswer(slot, outcome.result);
      if (slot == kProcess) {
        ASSERT_TRUE(buffers.DstAsExpected()) << "round " << round;
      }
      if (slot == kGetParameterInfo) {
        ASSERT_TRUE(buffers.RecordAsExpected()) << "round " << round;
      }
    }
  }
}

TEST_F(Win32CallTest, EverySlotAtEveryStackAlignment) {
  Buffers buffers(plugin_.get(), 0.0);
  for (const std::int32_t misalign : {0, 4, 8, 12}) {
    for (int slot = 0; slot < 19; ++slot) {
      const Slot& s = kSlots[slot];
      SCOPED_TRACE(std::string(s.name) + " at ESP = " + std::to_string(misalign) + " mod 16");
      buffers.Reset();
      const std::vector<Word> words = buffers.Words(slot, s.words, 0x5EED0000);
      std::int32_t drift = -1;
      const Word result = CallAt(SlotAddress(plugin_.get(), slot), plugin_.get(), words.data(),
                                 static_cast<std::int32_t>(words.size()), misalign, &drift);
      EXPECT_EQ(drift, 0);
      ExpectAnswer(slot, result);
      if (slot == kProcess) {
        EXPECT_TRUE(buffers.DstAsExpected());
      }
      if (slot == kGetParameterInfo) {
        EXPECT_TRUE(buffers.RecordAsExpected());
      }
    }
  }
}

// The measurement itself: a function that leaves its words on the stack (as
// a caller-pops convention does) shows a drift of 4 bytes per word.
extern "C" __attribute__((cdecl, noinline)) Word CallerPops(Word a, Word b, Word c) {
  return a + b + c;
}

TEST(Win32CallProbe, SeesACalleeThatLeavesItsWords) {
  const Word words[3] = {1, 20, 300};
  for (const std::int32_t misalign : {0, 4, 8, 12}) {
    std::int32_t drift = 0;
    EXPECT_EQ(CallAt(reinterpret_cast<const void*>(&CallerPops), nullptr, words, 3, misalign,
                     &drift),
              321);
    EXPECT_EQ(drift, -12) << misalign;
  }
}

TEST_F(Win32CallTest, ProcessGivesTheSameBytesAtEveryStackAlignment) {
  const std::int32_t w = 61, h = 29;
  const std::vector<std::uint8_t> src = wbtest::RandomBytes(4 * w * h, 11);
  const std::vector<std::uint8_t> initialDst = wbtest::RandomBytes(src.size(), 12);
  for (const wb::WhiteBalanceMode mode : wbtest::kAllModes) {
    wb::ParameterValues values{};
    values.value = static_cast<double>(static_cast<std::int32_t>(mode));
    std::vector<std::uint8_t> aligned;
    for (const std::int32_t misalign : {0, 4, 8, 12}) {
      SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + " at ESP = " +
                   std::to_string(misalign) + " mod 16");
      std::vector<std::uint8_t> dst = initialDst;
      const Word words[5] = {AsWord(dst.data()), AsWord(src.data()), w, h, AsWord(&values)};
      std::int32_t drift = -1;
      CallAt(SlotAddress(plugin_.get(), kProcess), plugin_.get(), words, 5, misalign, &drift);
      EXPECT_EQ(drift, 0);
      if (misalign == 0) {
        aligned = dst;
        EXPECT_EQ(dst, wbtest::RunMode(mode, src, w, h, initialDst));
      } else {
        EXPECT_EQ(dst, aligned);
      }
      // In place, too.
      std::vector<std::uint8_t> image = src;
      const Word inPlace[5] = {AsWord(image.data()), AsWord(image.data()), w, h, AsWord(&values)};
      CallAt(SlotAddress(plugin_.get(), kProcess), plugin_.get(), inPlace, 5, misalign, &drift);
      EXPECT_EQ(drift, 0);
      EXPECT_EQ(image, wbtest::RunMode(mode, src, w, h, src));
    }
  }
}

TEST_F(Win32CallTest, GetParameterInfoGivesTheSameBytesAtEveryStackAlignment) {
  std::vector<std::uint8_t> aligned;
  for (const std::int32_t misalign : {0, 4, 8, 12}) {
    std::vector<std::uint8_t> record(wb::kParameterInfoMinSize + 16, 0x5C);
    const Word words[1] = {AsWord(record.data())};
    std::int32_t drift = -1;
    EXPECT_EQ(CallAt(SlotAddress(plugin_.get(), kGetParameterInfo), plugin_.get(), words, 1,
                     misalign, &drift),
              1);
    EXPECT_EQ(drift, 0);
    if (misalign == 0) {
      aligned = record;
      ASSERT_EQ(std::memcmp(record.data(), wb::kMethodList, sizeof wb::kMethodList), 0);
    } else {
      EXPECT_EQ(record, aligned) << misalign;
    }
  }
}

}  // namespace
