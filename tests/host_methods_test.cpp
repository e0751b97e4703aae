// The host program's facts about the methods: which correct by image means,
// and the note it prints for an image too large for exact means.
#include <gtest/gtest.h>

#include <string>

#include "host/methods.h"

namespace {

TEST(HostMethods, MeanBasedMethodsAndTheLargeImageNote) {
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

  const std::string tail =
      " by inexact means (a photograph comes out darker than a true grey world makes it)";
  struct Note {
    long long width, height;
    int method;  // -1: the contact sheet, every method
    std::string note;
  };
  const Note notes[] = {
      {5000, 4000, -1,
       "big.png has 20,000,000 pixels; above 16,777,216 methods 2 to 7 and 99 correct" + tail},
      {5000, 4000, 4, "big.png has 20,000,000 pixels; above 16,777,216 method 4 corrects" + tail},
      {5000, 4000, 99,
       "big.png has 20,000,000 pixels; above 16,777,216 method 99 corrects" + tail},
      {5000, 4000, 1, ""},     // not mean-based
      {4096, 4096, -1, ""},    // exactly 2^24 pixels: the means are still exact
      {4096, 4096, 2, ""},
  };
  for (const Note& n : notes) {
    EXPECT_EQ(wbhost::LargeImageNote("big.png", n.width, n.height, n.method), n.note)
        << n.width << "x" << n.height << ", method " << n.method;
  }
}

}  // namespace
