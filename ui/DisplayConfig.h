#pragma once
// What the display view knows of the plug-in: the node record and the
// callbacks the layout binds to the instance. The view holds no other
// reference to the plug-in.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IGraphicsStructs.h"

namespace tqui {

// One node of the display: channel x 6 + kind (0 bass, 1 presence 2,
// 2 presence 1, 3 treble, 4 high-pass, 5 low-pass).
struct DispNode {
  int32_t id = 0;
  float hz = 0.f;
  float db = 0.f;
  iplug::igraphics::IColor color;
  std::string label;
  bool active = false;
};

}  // namespace tqui

// Every entry is set by the layout and captures only the plug-in instance;
// the view keeps its own copy for its lifetime.
struct DisplayConfig {
  using Curve = std::function<void(int channel, const std::vector<float>& frequencies, std::vector<float>& levels)>;
  Curve curveA;  // full response
  Curve curveB;  // without the high-pass and low-pass filters
  std::function<uint64_t()> stateHash;
  std::function<void(std::string& first, std::string& second)> channelLabels;
  std::function<bool()> channelsLinked;
  std::function<double()> sampleRate;
  std::function<void(std::vector<tqui::DispNode>&)> nodes;
  std::function<void(int node)> beginNodeGesture;
  std::function<void(int node)> endNodeGesture;
  std::function<void(int node)> resetNode;
  std::function<void(int node)> cycleNodeMult;
  std::function<void(int node)> toggleNodeShape;
  std::function<void(int node, float hz, float db)> dragNode;
  std::function<void(int node, int step)> stepNode;
  std::function<std::string(int node)> nodeLabel;
};
