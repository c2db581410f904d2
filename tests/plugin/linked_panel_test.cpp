// The right-channel panel with an editor open: while linked it shows the left
// values, unlinked its own.
#include <gtest/gtest.h>

#include "HostLib.h"
#include "IControl.h"
#include "IGraphics.h"
#include "VXLEQ.h"

using namespace iplug::igraphics;

namespace {

class Knob final : public IControl {
 public:
  Knob(int paramIdx) : IControl(IRECT(0, 0, 10, 10), paramIdx) {}
  void Draw(IGraphics&) override {}
};

struct Editor {
  Editor() : plug(new VXLEQ(iplug::InstanceInfo{})) {
    plug->setComponentHandler(&handler);
    plug->mMakeGraphicsFunc = [this] { return new IGraphics(*plug, 1200, 448); };
    plug->mLayoutFunc = [this](IGraphics* g) {
      left = g->AttachControl(new Knob(kBassGain));
      right = g->AttachControl(new Knob(kBassGain + kParamsPerChannel));
    };
    EXPECT_TRUE(plug->OpenEditor());
  }
  ~Editor() {
    plug->CloseEditor();
    plug->setComponentHandler(nullptr);
    plug->release();
  }
  double norm(double gain) const { return (gain + 10) / 20; }
  vexhost::ComponentHandler handler;
  VXLEQ* plug;
  IControl* left = nullptr;
  IControl* right = nullptr;
};

}  // namespace

TEST(LinkedPanel, RightKnobShowsTheLeftValuesWhileLinked) {
  Editor e;
  e.plug->GetParam(kBassGain + kParamsPerChannel)->Set(-6);  // the right channel's own value
  e.plug->SendParameterValueFromUI(kBassGain + kParamsPerChannel, e.norm(5));
  EXPECT_EQ(e.plug->GetParam(kBassGain)->Value(), 5);
  EXPECT_DOUBLE_EQ(e.right->GetValue(), e.norm(5));
  EXPECT_DOUBLE_EQ(e.left->GetValue(), e.norm(5));

  // Host automation of the right parameter: the right knob keeps the left value.
  e.plug->setParamNormalized(kBassGain + kParamsPerChannel, e.norm(-2));
  EXPECT_EQ(e.plug->GetParam(kBassGain)->Value(), 5);
  EXPECT_DOUBLE_EQ(e.right->GetValue(), e.norm(5));

  // Unlinking shows the right channel's own value at once; linking again the left one.
  e.plug->SendParameterValueFromUI(kLinkChannels, 0.0);
  EXPECT_DOUBLE_EQ(e.right->GetValue(), e.norm(-2));
  e.plug->SendParameterValueFromUI(kLinkChannels, 1.0);
  EXPECT_DOUBLE_EQ(e.right->GetValue(), e.norm(5));
  EXPECT_EQ(e.plug->GetParam(kBassGain + kParamsPerChannel)->Value(), -2);
}

TEST(LinkedPanel, APresetRecallRefreshesTheRightPanel) {
  Editor e;
  e.plug->selectPreset(4);  // "Velvet Floor": bass gain 4
  EXPECT_DOUBLE_EQ(e.right->GetValue(), e.norm(4));
  EXPECT_DOUBLE_EQ(e.left->GetValue(), e.norm(4));
  EXPECT_FALSE(e.plug->currentPresetModified());
}
