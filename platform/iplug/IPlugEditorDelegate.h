#pragma once
// What the graphics layer may ask of the plug-in it edits. The plug-in base
// class implements it; tests may implement it with a small fake.
#include "IPlugParameter.h"

namespace iplug {

// Where a parameter change came from, as OnParamChangeUI reports it.
enum EParamSource { kReset = 0, kHost = 1, kPresetRecall = 2, kUI = 3, kDelegate = 4, kRecompile = 5, kUnknown = 6 };

class IEditorDelegate {
 public:
  virtual ~IEditorDelegate() = default;

  virtual int NParams() const = 0;
  virtual IParam* GetParam(int paramIdx) = 0;

  // Host gestures around an edit made on the user's behalf.
  virtual void BeginInformHostOfParamChange(int paramIdx) = 0;
  virtual void EndInformHostOfParamChange(int paramIdx) = 0;
  // Sets the parameter from the editor (normalised value), informs the host
  // and calls OnParamChangeUI with source kUI.
  virtual void SendParameterValueFromUI(int paramIdx, double normalizedValue) = 0;

  // A proposed editor size; true when acceptable unchanged, else false with the nearest acceptable size.
  virtual bool ConstrainEditorResize(int& width, int& height) const { (void)width; (void)height; return true; }

  // The host's context menu for a parameter (a right click on a parameter
  // control). Returns true when the host showed it.
  virtual bool OpenHostParameterMenu(int paramIdx, float x, float y) { (void)paramIdx; (void)x; (void)y; return false; }

  virtual void OnUIOpen() {}
  virtual void OnUIClose() {}
};

}  // namespace iplug
