// The host program's facts about the methods: which correct by image means.
#include <gtest/gtest.h>

#include <string>

#include "host/lib/methods.h"

namespace {

TEST(HostMethods, MeanBasedMethods) {
  struct MeanBased {
    int method;
    bool meanBased;
  };
  const MeanBased methods[] = {{0, false}, {1, false}, {2, true},  {3, true},   {4, true},
                               {5, true},  {6, true},  {7, true},  {99, true},  {8, false},
                               {98, false}, {-1, false}};
  for (const MeanBased& m : methods) {
    EXPECT_EQ(wbhost::IsMeanBased(m.method), m.meanBased) << "method " << m.method;
  }
}

}  // namespace
