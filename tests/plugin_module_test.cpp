// The plug-in boundary through the real module: loaded by path, exports found
// by name, every operation called through the IPlugin table. This checks the
// export table and the slot order, not only the classes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/lib/plugin_loader.h"
#include "tests/support/module.h"

namespace {

class PluginModuleTest : public ::testing::Test {
 protected:
  // Each test works on the module that wbtest::LoadedModule returns, and pairs every Create_Plugin
  // with a Release_Plugin on that same module.
  wbhost::PluginModule* module_ = &wbtest::LoadedModule();
};

// Category, name and ID come from module exports, with no IPlugin object created. The ID is
// checked only for ending in ".WhiteBalance"; ASSERT_GT needs at least one character before it, so
// an ID equal to the suffix alone fails.
TEST_F(PluginModuleTest, IdentityExportsNeedNoObject) {
  EXPECT_EQ(module_->GetCategory(), 0);
  EXPECT_STREQ(module_->GetPluginName(), "White Balance");
  const std::string id = module_->GetPluginID();
  const std::string suffix = ".WhiteBalance";
  ASSERT_GT(id.size(), suffix.size());
  EXPECT_EQ(id.compare(id.size() - suffix.size(), suffix.size(), suffix), 0) << id;
  // The texts belong to the module: the same pointer every time.
  EXPECT_EQ(module_->GetPluginName(), module_->GetPluginName());
}

// The trailing numbers give each operation's slot in the IPlugin table. A shifted or swapped slot
// would send a call to another function, and its fixed answer would not match. Slot 14 is Process,
// which reads its pointers, so it has its own test below.
TEST_F(PluginModuleTest, EveryOperationGivesItsFixedAnswer) {
  IPlugin* p = module_->Create_Plugin();
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->GetName(), "White Balance");                                   // 1
  EXPECT_STREQ(p->GetName(), module_->GetPluginName());
  EXPECT_STREQ(p->GetDescription(), "Various approaches to perform White Balance");  // 2
  EXPECT_EQ(p->ReturnOneA(), 1);                                                 // 3
  EXPECT_EQ(p->ReturnOneB(), 1);                                                 // 4
  EXPECT_EQ(p->GetPackedValueA(), 4734264);                                      // 5
  EXPECT_EQ(p->GetPackedValueB(), 8553090);                                      // 6
  EXPECT_EQ(p->GetNinety(), 90);                                                 // 7
  EXPECT_EQ(p->ReturnZeroA(), 0);                                                // 8
  // GetParameterInfo writes into this zeroed, 8-aligned buffer. Only the first 18 bytes are
  // compared: the first method's name followed by '|'.
  alignas(8) unsigned char record[300] = {};
  EXPECT_EQ(p->GetParameterInfo(reinterpret_cast<wb::ParameterInfo*>(record)), 1);  // 9
  EXPECT_EQ(std::memcmp(record, "Histogram Stretch|", 18), 0);
  EXPECT_EQ(p->ReturnZeroB(), 0);                                                // 10

  // Operations that ignore their arguments answer the same for any words,
  // zero (null pointers) and arbitrary bit patterns alike.
  for (const IPlugin::Word w : {0, 1, -1, INT32_MIN, INT32_MAX, 0x0BADF00D}) {
    // The no-op slots return nothing, so these calls show only that they take the arguments
    // without faulting, even when a word is not a usable pointer.
    p->NoOpA(w, w, w, w, w, w, w, w);                                            // 11
    EXPECT_EQ(p->ReturnZeroC(w, w), 0);                                          // 12
    p->NoOpB(w, w, w, w, w, w, w, w, w, w, w, w, w, w);                          // 13
    p->NoOpC(w, w, w, w, w, w);                                                  // 15
    EXPECT_EQ(p->ReturnZeroD(w, w, w, w, w), 0);                                 // 16
    EXPECT_EQ(p->ReturnZeroE(w, w, w, w, w), 0);                                 // 17
    EXPECT_EQ(p->ReturnOneC(w, w, w, w, w), 1);                                  // 18
    EXPECT_EQ(p->ReturnOneD(w, w, w), 1);                                        // 19
  }
  module_->Release_Plugin(p);
}

TEST_F(PluginModuleTest, ProcessThroughTheObjectRunsTheSelectedMethod) {
  IPlugin* p = module_->Create_Plugin();
  ASSERT_NE(p, nullptr);
  // Red runs 10..20, green is flat, blue spans 0..255.
  std::vector<std::uint8_t> src = {0, 7, 10, 1, 255, 7, 20, 2};
  // dst starts as 0xEE, so the expected vector shows which bytes Process wrote.
  std::vector<std::uint8_t> dst(src.size(), 0xEE);
  wb::ParameterValues values{};
  values.value = 0.0;
  // Value 0.0 selects Histogram Stretch; the image is 2 pixels wide and 1 high.
  p->Process(dst.data(), src.data(), 2, 1, &values);  // 14
  // Traced: red 10 and 20 become 1 and 255, blue 0 and 255 become 1 and 255, flat green keeps 7,
  // and byte 3 of each pixel keeps its 0xEE.
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{1, 7, 1, 0xEE, 255, 7, 255, 0xEE}));

  values.value = 42.0;  // selects nothing
  std::vector<std::uint8_t> untouched(src.size(), 0x5A);
  // With a value that selects nothing, Process must leave the 0x5A bytes as they were.
  p->Process(untouched.data(), src.data(), 2, 1, &values);
  EXPECT_EQ(untouched, std::vector<std::uint8_t>(src.size(), 0x5A));
  module_->Release_Plugin(p);
}

TEST_F(PluginModuleTest, ObjectsAreIndependent) {
  IPlugin* a = module_->Create_Plugin();
  IPlugin* b = module_->Create_Plugin();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Two objects are distinct, and releasing the first leaves the second still answering through
  // its name, slot 7 and GetParameterInfo.
  module_->Release_Plugin(a);
  EXPECT_STREQ(b->GetName(), "White Balance");
  EXPECT_EQ(b->GetNinety(), 90);
  alignas(8) unsigned char record[300] = {};
  EXPECT_EQ(b->GetParameterInfo(reinterpret_cast<wb::ParameterInfo*>(record)), 1);
  module_->Release_Plugin(b);
}

// Release_Plugin(nullptr) is accepted both with no object alive and with one alive, and the live
// object keeps working afterward.
TEST_F(PluginModuleTest, ReleasingNullDoesNothing) {
  module_->Release_Plugin(nullptr);
  IPlugin* p = module_->Create_Plugin();
  ASSERT_NE(p, nullptr);
  module_->Release_Plugin(nullptr);
  EXPECT_EQ(p->ReturnOneD(1, 2, 3), 1);
  module_->Release_Plugin(p);
}

TEST(PluginLoader, ReportsAModuleThatCannotBeLoaded) {
  std::string error;
  // A missing path gives a null module, and the error text must name that path.
  EXPECT_EQ(wbhost::PluginModule::Load("no/such/module.so", &error), nullptr);
  EXPECT_NE(error.find("no/such/module.so"), std::string::npos) << error;
}

}  // namespace
