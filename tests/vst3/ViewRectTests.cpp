// Host rectangles of any extent reach the view: its own code is compiled into
// this program with the undefined-behaviour checks, so an overflow fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <tuple>
#include <utility>
#include <vector>

#include "IGraphics.h"
#include "PlugView.h"
#include "TestSupport.h"

using gtest_support::FakeDelegate;

namespace {

// An editor owner that records what the view hands on, with an editor of 200 x 100 that takes any
// size from 100 x 50 to 400 x 200.
class Owner final : public vst3::EditorOwner, public vst3::FUnknown {
 public:
  // Reference counting does nothing here: release always returns 1 and deletes nothing, because
  // the owner is a member of the fixture.
  vst3::tresult queryInterface(const vst3::TUID, void** obj) override {
    *obj = nullptr;
    return vst3::kNoInterface;
  }
  uint32_t addRef() override { return 1; }
  uint32_t release() override { return 1; }

  FUnknown* editorOwnerUnknown() override { return this; }
  iplug::igraphics::IGraphics* prepareEditor() override { return &g; }
  iplug::igraphics::IGraphics* editorGraphics() const override { return &g; }
  void editorShown() override {}
  void closeEditorView() override {}
  // Records each proposal, then clamps it into 100..400 by 50..200. It returns true only when
  // nothing changed, so 1000 x 1000 becomes 400 x 200 and returns false.
  bool constrainEditorSize(int& width, int& height) const override {
    proposed.emplace_back(width, height);
    const int w = std::clamp(width, 100, 400), h = std::clamp(height, 50, 200);
    const bool same = w == width && h == height;
    width = w;
    height = h;
    return same;
  }
  void hostResizedEditor(int width, int height) override { resized.emplace_back(width, height); }
  bool hostMayResizeEditor() const override { return true; }
  vst3::IRunLoop* hostContextRunLoop() const override { return nullptr; }
  void idleTick() override {}
  void editorAttachFailed(const char*) override {}
  void editorCannotDraw(const char*) override {}
  void editorViewGone() override {}

  FakeDelegate dlg;
  // Declared after dlg so that the delegate exists when g is built from it. It is mutable because
  // the const editorGraphics returns a non-const pointer to it.
  mutable iplug::igraphics::IGraphics g{dlg, 200, 100};
  mutable std::vector<std::pair<int, int>> proposed;
  std::vector<std::pair<int, int>> resized;
};

struct Rects : ::testing::Test {
  Owner owner;
  vst3::PlugView* view = new vst3::PlugView(owner);
  // This body runs before the members are destroyed, so the view is released while its owner still
  // exists.
  ~Rects() override { view->release(); }
};

TEST_F(Rects, AnExtentBeyondAnIntIsClampedAndTheEdgesSaturate) {
  // In the first case INT_MAX - INT_MIN does not fit an int, so the owner is offered INT_MAX; it
  // cuts that to 400, and right becomes INT_MIN + 400. In the third case 10 widens to 100, and
  // INT_MAX - 10 + 100 saturates at INT_MAX.
  struct Case {
    vst3::ViewRect in;
    std::pair<int, int> proposed;
    vst3::ViewRect out;
  } cases[] = {
      {{INT_MIN, 0, INT_MAX, 500}, {INT_MAX, 500}, {INT_MIN, 0, INT_MIN + 400, 200}},
      {{0, INT_MIN, 300, INT_MAX}, {300, INT_MAX}, {0, INT_MIN, 300, INT_MIN + 200}},
      {{INT_MAX - 10, 0, INT_MAX, 100}, {10, 100}, {INT_MAX - 10, 0, INT_MAX, 100}},
      {{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, {0, 0}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
  };
  for (const Case& c : cases) {
    owner.proposed.clear();
    vst3::ViewRect r = c.in;
    EXPECT_EQ(view->checkSizeConstraint(&r), vst3::kResultTrue);
    ASSERT_EQ(owner.proposed.size(), 1u);
    EXPECT_EQ(owner.proposed[0], c.proposed);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom),
              std::make_tuple(c.out.left, c.out.top, c.out.right, c.out.bottom));
  }
}

// A positive extent reaches hostResizedEditor saturated but not clamped, as INT_MAX x 500. An
// inverted rectangle is refused and never reported.
TEST_F(Rects, OnSizeTakesTheExtentClampedAndRefusesAnEmptyOne) {
  struct Case {
    vst3::ViewRect in;
    vst3::tresult result;
    std::pair<int, int> resized;  // {0, 0}: the owner hears nothing
  } cases[] = {
      {{INT_MIN, 0, INT_MAX, 500}, vst3::kResultOk, {INT_MAX, 500}},
      {{0, INT_MIN, 10, INT_MAX}, vst3::kResultOk, {10, INT_MAX}},
      {{INT_MAX, 0, INT_MIN, 500}, vst3::kResultFalse, {0, 0}},
      {{0, INT_MAX, 10, INT_MIN}, vst3::kResultFalse, {0, 0}},
  };
  for (const Case& c : cases) {
    owner.resized.clear();
    vst3::ViewRect r = c.in;
    EXPECT_EQ(view->onSize(&r), c.result);
    EXPECT_EQ(owner.resized.empty() ? std::make_pair(0, 0) : owner.resized[0], c.resized);
  }
}

}  // namespace
