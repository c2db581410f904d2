// Mouse gestures on the display's nodes: which callback each one calls with
// which values, the hit radius and ties, and that every host gesture that is
// begun is ended exactly once, also when the editor closes mid-drag.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DisplayTestKit.h"

using namespace displaytest;
using iplug::igraphics::IMouseMod;
using Log = std::vector<std::string>;

namespace {

const IMouseMod kLeft(true), kRight(false, true), kShift(true, false, true), kRightShift(false, true, true);

struct Mouse : ::testing::Test {
  FakePlugin plugin;
  std::unique_ptr<tqui::DisplayView> view;

  tqui::DisplayView& v() {
    if (!view) view = std::make_unique<tqui::DisplayView>(kBounds, kScreen, nullptr, plugin.config());
    return *view;
  }
  float x(float hz) { return v().xForHz(hz); }
  float y(float db) { return v().yForDb(db); }
  void click(float px, float py, const IMouseMod& mod = kLeft) {
    v().OnMouseDown(px, py, mod);
    v().OnMouseUp(px, py, mod);
  }
};

TEST_F(Mouse, HitRadiusIsStrictlyLessThanElevenPixels) {
  plugin.addNode(0, 1000, 0);
  click(x(1000) + 10.9f, y(0));
  EXPECT_EQ(plugin.log, (Log{"begin 0", "end 0"}));
  plugin.log.clear();

  // A press away from every node does nothing and asks for no redraw; its
  // release still invalidates the curves and looks for a node again.
  v().refreshCurves();
  v().ClearDirty();
  v().OnMouseDown(x(1000) + 11.f, y(0), kLeft);
  EXPECT_FALSE(v().IsDirty());
  EXPECT_EQ(v().dragged(), -1);
  v().OnMouseUp(x(1000), y(0) + 3.f, kLeft);
  EXPECT_TRUE(plugin.log.empty());
  EXPECT_FALSE(v().curvesCurrent());
  EXPECT_EQ(v().hovered(), 0);
  EXPECT_TRUE(v().IsDirty());
}

TEST_F(Mouse, TheEarlierOfTwoNodesInTheSamePlaceWinsEveryGesture) {
  plugin.addNode(8, 500, 3);
  plugin.addNode(2, 500, 3);
  const float px = x(500) + 1.f, py = y(3);
  click(px, py);
  click(px, py, kRight);
  click(px, py, kShift);
  v().OnMouseDblClick(px, py, kLeft);
  v().OnMouseWheel(px, py, IMouseMod(), 1.f);
  v().OnMouseOver(px, py, IMouseMod());
  EXPECT_EQ(plugin.log, (Log{"begin 8", "end 8", "mult 8", "shape 8", "reset 8", "step 8 1"}));
  EXPECT_EQ(v().hovered(), 8);
}

TEST_F(Mouse, NodesBeyondTheGridAreHitOnItsEdges) {
  plugin.addNode(4, 10, 0);        // below 15 Hz
  plugin.addNode(5, 30000, 0);     // above 20 kHz
  plugin.addNode(1, 2000, 40);     // beyond the scale
  plugin.addNode(3, 8000, -40);
  const IRECT p = v().plot();
  const float mid = (p.T + p.B) / 2;
  struct Case {
    float px, py;
    int id;
  };
  for (Case c : {Case{p.L + 3, mid, 4}, Case{p.R - 3, mid, 5}, Case{x(2000), p.T + 2, 1}, Case{x(8000), p.B - 2, 3}})
    EXPECT_EQ(v().hitTestNode(c.px, c.py), c.id) << c.px << "," << c.py;
}

TEST_F(Mouse, RightButtonTakesPrecedenceOverShiftAndNeitherDrags) {
  plugin.addNode(0, 100, 0);
  struct Case {
    IMouseMod mod;
    const char* call;
  };
  for (Case c : {Case{kRight, "mult 0"}, Case{kRightShift, "mult 0"}, Case{kShift, "shape 0"}}) {
    plugin.log.clear();
    v().OnMouseDown(x(100), y(0), c.mod);
    EXPECT_EQ(v().dragged(), -1);
    v().OnMouseUp(x(100), y(0), c.mod);
    EXPECT_EQ(plugin.log, (Log{c.call})) << c.call;
  }
}

TEST_F(Mouse, DragAsksForFrequencyAndLevelUnderThePointer) {
  plugin.addNode(0, 1000, 0);
  const IRECT p = v().plot();
  const float mid = (p.T + p.B) / 2, r = v().range();
  v().OnMouseDown(x(1000), y(0), kLeft);
  EXPECT_EQ(v().hovered(), 0);
  v().OnMouseDrag(p.R + 50, mid, 0, 0, kLeft);   // beyond the right edge
  v().OnMouseDrag(p.L - 50, mid, 0, 0, kLeft);   // beyond the left edge
  v().OnMouseDrag(p.L, p.T - 20, 0, 0, kLeft);   // above the graph: beyond the scale
  v().OnMouseDrag(p.L + p.W() * std::log(1000.f / 15.f) / 7.1954374f, p.B, 0, 0, kLeft);
  v().OnMouseOut();  // leaving the control keeps the drag and its highlight
  EXPECT_EQ(v().hovered(), 0);
  EXPECT_EQ(v().dragged(), 0);
  v().OnMouseUp(p.L + 5, p.T + 5, kLeft);
  char above[32], bottom[32];
  std::snprintf(above, sizeof above, "drag 0 15.0 %.2f", (mid - (p.T - 20)) / (p.H() / 2) * (r + 1));
  std::snprintf(bottom, sizeof bottom, "drag 0 1000.0 %.2f", -(r + 1));
  EXPECT_EQ(plugin.log, (Log{"begin 0", "drag 0 20000.0 0.00", "drag 0 15.0 0.00", above, bottom, "end 0"}));
  EXPECT_EQ(v().hovered(), -1);  // released off every node
  EXPECT_EQ(v().dragged(), -1);
}

TEST_F(Mouse, WheelStepsOncePerEventAndNotAtAllForNoTurn) {
  plugin.addNode(3, 5000, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float d : {1.f, 120.f, -0.25f, 0.f, -0.f, nan, inf, -inf}) v().OnMouseWheel(x(5000), y(0), IMouseMod(), d);
  v().OnMouseWheel(x(20), y(0), IMouseMod(), 1.f);  // away from the node
  EXPECT_EQ(plugin.log, (Log{"step 3 1", "step 3 1", "step 3 -1"}));
}

TEST_F(Mouse, OtherGesturesDuringADragAreIgnored) {
  plugin.addNode(0, 1000, 0);
  plugin.addNode(1, 3000, 2);
  v().OnMouseDown(x(1000), y(0), kLeft);
  for (float hz : {1000.f, 3000.f}) {
    v().OnMouseWheel(x(hz), y(0), IMouseMod(), 1.f);
    v().OnMouseDblClick(x(hz), y(0), kLeft);
    v().OnMouseDown(x(hz), y(0), kRight);
    v().OnMouseDown(x(hz), y(0), kShift);
    v().OnMouseDown(x(hz), y(0), kLeft);
  }
  v().OnMouseUp(x(1000), y(0), kLeft);
  EXPECT_EQ(plugin.log, (Log{"begin 0", "end 0"}));
  v().OnMouseWheel(x(3000), y(2), IMouseMod(), -1.f);  // after the drag it works again
  EXPECT_EQ(plugin.log.back(), "step 1 -1");
}

TEST_F(Mouse, ClosingMidDragEndsTheGestureOnce) {
  plugin.addNode(2, 700, 0);
  v().OnMouseDown(x(700), y(0), kLeft);
  view.reset();
  EXPECT_EQ(plugin.log, (Log{"begin 2", "end 2"}));

  // The same when the editor's graphics context goes away with the view in it.
  plugin.log.clear();
  auto stage = std::make_unique<Stage>(plugin);
  stage->g->OnMouseDown(stage->view->xForHz(700), stage->view->yForDb(0), kLeft);
  stage->g->OnMouseDrag(300, 100, 1, 1, kLeft);
  stage.reset();
  ASSERT_EQ(plugin.log.size(), 3u);
  EXPECT_EQ(plugin.log.front(), "begin 2");
  EXPECT_EQ(plugin.log.back(), "end 2");

  // A view closed after its drag ended ends nothing more.
  plugin.log.clear();
  click(x(700), y(0));
  view.reset();
  EXPECT_EQ(plugin.log, (Log{"begin 2", "end 2"}));
}

TEST_F(Mouse, HoverFollowsThePointer) {
  plugin.addNode(0, 1000, 0);
  v().OnMouseOver(x(1000) + 2, y(0), IMouseMod());
  EXPECT_TRUE(v().pointerInside());
  EXPECT_EQ(v().hovered(), 0);
  v().OnMouseOver(x(200), y(0), IMouseMod());
  EXPECT_EQ(v().hovered(), -1);
  v().OnMouseOver(x(1000), y(0), IMouseMod());
  v().OnMouseOut();
  EXPECT_FALSE(v().pointerInside());
  EXPECT_EQ(v().hovered(), -1);
}

}  // namespace
