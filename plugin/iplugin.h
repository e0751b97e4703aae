// The interface through which the host talks to the plug-in object: 19 virtual
// operations in a fixed order (the host calls them by their slot in the table,
// so the order is part of the binary interface and must never change). There
// is no virtual destructor: no operation destroys the object; only
// Release_Plugin disposes of it.
//
// On 32-bit Windows the operations use the platform's C++ member calling
// convention (thiscall: object in ECX, argument words on the stack, popped by
// the callee). Operations that ignore their arguments declare one 32-bit word
// per argument the host passes.
#pragma once

#include <cstdint>

#include "engine/image.h"
#include "plugin/parameter_info.h"

class IPlugin {
 public:
  using Word = std::int32_t;

  virtual const char* GetName() = 0;                                  // 1
  virtual const char* GetDescription() = 0;                           // 2
  virtual std::int32_t ReturnOneA() = 0;                              // 3
  virtual std::int32_t ReturnOneB() = 0;                              // 4
  virtual std::int32_t GetPackedValueA() = 0;                         // 5
  virtual std::int32_t GetPackedValueB() = 0;                         // 6
  virtual std::int32_t GetNinety() = 0;                               // 7
  virtual std::int32_t ReturnZeroA() = 0;                             // 8
  virtual std::int32_t GetParameterInfo(wb::ParameterInfo* info) = 0;     // 9
  virtual std::int32_t ReturnZeroB() = 0;                             // 10
  virtual void NoOpA(Word, Word, Word, Word, Word, Word, Word, Word) = 0;  // 11
  virtual std::int32_t ReturnZeroC(Word, Word) = 0;                   // 12
  virtual void NoOpB(Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word, Word,
                     Word, Word) = 0;                                 // 13
  virtual void Process(std::uint8_t* dst, const std::uint8_t* src, std::int32_t width,
                       std::int32_t height, const wb::ParameterValues* values) = 0;  // 14
  virtual void NoOpC(Word, Word, Word, Word, Word, Word) = 0;         // 15
  virtual std::int32_t ReturnZeroD(Word, Word, Word, Word, Word) = 0; // 16
  virtual std::int32_t ReturnZeroE(Word, Word, Word, Word, Word) = 0; // 17
  virtual std::int32_t ReturnOneC(Word, Word, Word, Word, Word) = 0;  // 18
  virtual std::int32_t ReturnOneD(Word, Word, Word) = 0;              // 19

 protected:
  IPlugin() = default;
  ~IPlugin() = default;
};

// The exported functions, as the host resolves them by name.
extern "C" {
using CreatePluginFn = IPlugin* (*)();
using ReleasePluginFn = void (*)(IPlugin*);
using GetPluginIDFn = const char* (*)();
using GetPluginNameFn = const char* (*)();
using GetCategoryFn = std::int32_t (*)();
}
