/*
 * Implements each IPlugin operation as a constant return or an empty body, except
 * GetParameterInfo, which fills the host's record through wb::FillParameterInfo, and Process,
 * which forwards to wb::Process. No operation reads or writes object state.
 */
#include "plugin/plugin_object.h"

#include "engine/process.h"

const char* PluginTest::GetName() { return wb::kPluginName; }
const char* PluginTest::GetDescription() { return wb::kPluginDescription; }
std::int32_t PluginTest::ReturnOneA() { return 1; }
std::int32_t PluginTest::ReturnOneB() { return 1; }
std::int32_t PluginTest::GetPackedValueA() { return 0x483D38; }
std::int32_t PluginTest::GetPackedValueB() { return 0x828282; }
std::int32_t PluginTest::GetNinety() { return 90; }
std::int32_t PluginTest::ReturnZeroA() { return 0; }

// Returns 1 whatever the record held before; the record's bytes outside the list, its NUL and the
// five numbers keep what the host put there.
std::int32_t PluginTest::GetParameterInfo(wb::ParameterInfo* info) {
  wb::FillParameterInfo(info);
  return 1;
}

std::int32_t PluginTest::ReturnZeroB() { return 0; }
void PluginTest::NoOpA(Word, Word, Word, Word, Word, Word, Word, Word) {}
std::int32_t PluginTest::ReturnZeroC(Word, Word) { return 0; }
void PluginTest::NoOpB(Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word,
                       Word, Word) {}

// Nothing is checked here: dst, src, the dimensions and values reach wb::Process exactly as the
// host passes them.
void PluginTest::Process(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                         std::int32_t height, const wb::ParameterValues* values) {
  wb::Process(dst, src, width, height, values);
}

void PluginTest::NoOpC(Word, Word, Word, Word, Word, Word) {}
std::int32_t PluginTest::ReturnZeroD(Word, Word, Word, Word, Word) { return 0; }
std::int32_t PluginTest::ReturnZeroE(Word, Word, Word, Word, Word) { return 0; }
std::int32_t PluginTest::ReturnOneC(Word, Word, Word, Word, Word) { return 1; }
std::int32_t PluginTest::ReturnOneD(Word, Word, Word) { return 1; }
