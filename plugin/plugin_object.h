// PluginTest: the one implementation of IPlugin. It has no data members (an
// object is only its pointer to the operation table) and every operation is
// free of state, so any number of objects may exist and be used at once.
#pragma once

#include "plugin/iplugin.h"

class PluginTest final : public IPlugin {
 public:
  const char* GetName() override;
  const char* GetDescription() override;
  std::int32_t ReturnOneA() override;
  std::int32_t ReturnOneB() override;
  std::int32_t GetPackedValueA() override;
  std::int32_t GetPackedValueB() override;
  std::int32_t GetNinety() override;
  std::int32_t ReturnZeroA() override;
  std::int32_t GetParameterInfo(wb::ParameterInfo* info) override;
  std::int32_t ReturnZeroB() override;
  void NoOpA(Word, Word, Word, Word, Word, Word, Word, Word) override;
  std::int32_t ReturnZeroC(Word, Word) override;
  void NoOpB(Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word,
             Word) override;
  void Process(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
               std::int32_t height, const wb::ParameterValues* values) override;
  void NoOpC(Word, Word, Word, Word, Word, Word) override;
  std::int32_t ReturnZeroD(Word, Word, Word, Word, Word) override;
  std::int32_t ReturnZeroE(Word, Word, Word, Word, Word) override;
  std::int32_t ReturnOneC(Word, Word, Word, Word, Word) override;
  std::int32_t ReturnOneD(Word, Word, Word) override;
};

namespace wb {
inline constexpr char kPluginName[] = "White Balance";
inline constexpr char kPluginDescription[] = "Various approaches to perform White Balance";
inline constexpr char kPluginID[] = "org.whitebalance.filters.WhiteBalance";
}  // namespace wb
