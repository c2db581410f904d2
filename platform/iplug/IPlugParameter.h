#pragma once
// A plug-in parameter: a plain value held as an atomic double (the audio
// thread reads it while the main thread writes it), stepped, clamped and
// normalised linearly.
#include <atomic>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace iplug {

class IParam {
 public:
  enum EParamType { kTypeNone, kTypeBool, kTypeInt, kTypeEnum, kTypeDouble };

  IParam() = default;
  IParam(const IParam&) = delete;
  IParam& operator=(const IParam&) = delete;

  void InitBool(const char* name, bool defaultValue, const char* offText = "off", const char* onText = "on");
  void InitInt(const char* name, int defaultValue, int minValue, int maxValue);
  void InitEnum(const char* name, int defaultValue, const std::vector<std::string>& texts);
  void InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step);

  EParamType Type() const { return mType; }
  const char* GetName() const { return mName.c_str(); }
  double GetMin() const { return mMin; }
  double GetMax() const { return mMax; }
  double GetStep() const { return mStep; }
  // Number of steps a host sees: max - min for stepped parameters, 0 when continuous.
  int GetStepCount() const;
  double GetDefault(bool normalized = false) const { return normalized ? ToNormalized(mDefault) : mDefault; }

  double Value() const { return mValue.load(std::memory_order_relaxed); }
  double GetNormalized() const { return ToNormalized(Value()); }

  // Snaps to the step (halves away from zero) and clamps. An infinity clamps
  // to its end of the range; NaN has no sensible place and leaves the value.
  double Constrain(double v) const;
  void Set(double v) {
    if (!std::isnan(v)) mValue.store(Constrain(v), std::memory_order_relaxed);
  }
  void SetNormalized(double n) { Set(FromNormalized(n)); }
  void SetToDefault() { Set(mDefault); }

  // Plain value -> 0..1 after snapping and clamping; 0..1 -> plain value.
  double ToNormalized(double plain) const;
  double FromNormalized(double normalized) const;

  int NDisplayTexts() const { return static_cast<int>(mTexts.size()); }
  const char* GetDisplayText(int index) const;
  // The text a host or control shows for a plain value.
  std::string GetDisplay(double plain) const;
  std::string GetDisplay() const { return GetDisplay(Value()); }
  // Parses a typed text. A list matches its texts without regard to case or
  // surrounding blanks, then asks its choice reader; a text that neither
  // knows is refused, never taken as a choice index. Other parameters read a
  // signed decimal number (ReadTypedNumber) with no unit: theirs are steps,
  // not a quantity a unit could name. False when nothing matches.
  bool FromDisplay(const std::string& text, double& plainOut) const;

  // For a list whose choices stand for quantities: reads a typed text that is
  // none of the list's texts (already trimmed) and returns the choice it
  // means, or -1.
  using ChoiceReader = std::function<int(const std::string& text)>;
  void SetChoiceReader(ChoiceReader reader) { mChoiceReader = std::move(reader); }

 private:
  EParamType mType = kTypeNone;
  std::string mName;
  double mMin = 0.0, mMax = 1.0, mStep = 1.0, mDefault = 0.0;
  std::vector<std::string> mTexts;
  ChoiceReader mChoiceReader;
  std::atomic<double> mValue{0.0};
};

// Reads a typed quantity: an optional sign right before a decimal number, in
// the classic format whatever the host's locale (never hex, "inf" or "nan";
// an exponent only where the format allows one), then optional blanks and
// the unit, which is the rest of the text (empty when there is none). False
// when the text does not begin with such a number.
bool ReadTypedNumber(std::string_view text, double& value, std::string_view& unit,
                     std::chars_format format = std::chars_format::fixed);
bool SameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace iplug
