// The panel artwork that tools/skingen draws: what lies where on the backdrop.
#include <gtest/gtest.h>

#include "Artwork.h"
#include "SkinTable.h"

namespace {

// The centre column's grooves run clear of every knob's scale texts, in both
// label styles, with a little panel showing between them.
TEST(SkinArtwork, KnobScalesStayClearOfTheCentreColumnsEdges) {
  auto face = iplug::igraphics::FontFace::FromFile(std::string(VEXLO_TEST_RESOURCES) + "/BarlowCondensed-Medium.ttf");
  ASSERT_TRUE(face);
  const skingen::Fonts fonts{face.get()};
  constexpr double kClear = 2.0;
  for (bool modern : {false, true}) {
    for (const SkinRow& row : skinTable) {
      for (const skingen::Box& b : skingen::knobLabelBoxes(row, modern, fonts)) {
        if (b.b < skingen::kCentreColumnTop || b.t > skingen::kCentreColumnBottom) continue;
        for (double edge : {skingen::kCentreColumnLeft, skingen::kCentreColumnRight})
          EXPECT_FALSE(b.l - kClear < edge && edge < b.r + kClear)
              << row.bitmap << (modern ? " (modern)" : "") << ": a scale text spans " << b.l << ".." << b.r
              << " at y " << b.t << ".." << b.b << ", the column's edge lies at " << edge;
      }
    }
  }
}

}  // namespace
