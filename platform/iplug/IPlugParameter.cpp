/*
 * Initialises parameters of four kinds and converts between plain, normalised and display values.
 * It also parses typed text back into a plain value. Every Init, Set and conversion passes through
 * Constrain, which snaps a value to the step and clamps it to the range. Display text indexes list
 * texts by the value's distance from the minimum. Parsing trims blanks, matches list texts without
 * regard to case, and otherwise accepts only a bare decimal number.
 */
#include "IPlugParameter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace iplug {

void IParam::InitBool(const char* name, bool defaultValue, const char* offText, const char* onText) {
  mType = kTypeBool;
  mName = name;
  mMin = 0.0; mMax = 1.0; mStep = 1.0;
  // A two-step range of 0 and 1 with these two texts, so the display shows offText or onText
  // rather than a number.
  mTexts = {offText, onText};
  mDefault = defaultValue ? 1.0 : 0.0;
  SetToDefault();
}

void IParam::InitInt(const char* name, int defaultValue, int minValue, int maxValue) {
  mType = kTypeInt;
  mName = name;
  // Bounds given in reverse order are swapped, and the default is snapped and clamped into the
  // resulting range.
  mMin = std::min(minValue, maxValue); mMax = std::max(minValue, maxValue); mStep = 1.0;
  mTexts.clear();
  mDefault = Constrain(defaultValue);
  SetToDefault();
}

void IParam::InitEnum(const char* name, int defaultValue, const std::vector<std::string>& texts) {
  mType = kTypeEnum;
  mName = name;
  // Choices are numbered 0 to n-1. An empty list leaves a single value, 0, which has no text.
  mMin = 0.0; mMax = texts.empty() ? 0.0 : static_cast<double>(texts.size() - 1); mStep = 1.0;
  mTexts = texts;
  mDefault = Constrain(defaultValue);
  SetToDefault();
}

void IParam::InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step) {
  mType = kTypeDouble;
  mName = name;
  mMin = std::min(minValue, maxValue); mMax = std::max(minValue, maxValue); mStep = step;
  mTexts.clear();
  mDefault = Constrain(defaultValue);
  SetToDefault();
}

int IParam::GetStepCount() const {
  if (mType == kTypeDouble) return 0;
  // Steps across the range, rounded. Example: an int from 0 to 10 gives 10, and a bool gives 1.
  return static_cast<int>(std::lround((mMax - mMin) / mStep));
}

double IParam::Constrain(double v) const {
  if (std::isnan(v)) return mDefault;
  // Example: with step 0.5, the value 1.3 gives 2.6, which rounds to 3 and so becomes 1.5. An
  // infinity skips snapping and is clamped to the nearer end.
  if (std::isfinite(v) && mStep > 0.0) v = std::round(v / mStep) * mStep;  // std::round: halves away from zero
  v = std::clamp(v, mMin, mMax);
  // A value just below zero rounds to -0, which state and preset files would keep as "-0".
  return v == 0.0 ? 0.0 : v;
}

double IParam::ToNormalized(double plain) const {
  // A range of zero width would divide by zero, so it reports 0.
  if (mMax <= mMin) return 0.0;
  return std::clamp((Constrain(plain) - mMin) / (mMax - mMin), 0.0, 1.0);
}

double IParam::FromNormalized(double normalized) const {
  // Clamping first means out-of-range input maps to the range's ends. NaN keeps the current value
  // instead.
  if (std::isnan(normalized)) return Value();
  normalized = std::clamp(normalized, 0.0, 1.0);
  return Constrain(mMin + normalized * (mMax - mMin));
}

const char* IParam::GetDisplayText(int index) const {
  if (index < 0 || index >= NDisplayTexts()) return "";
  return mTexts[static_cast<size_t>(index)].c_str();
}

std::string IParam::GetDisplay(double plain) const {
  const double v = Constrain(plain);
  // A list value picks its text by its offset from the minimum, rounded. An offset with no text
  // gives an empty string.
  if (!mTexts.empty()) return GetDisplayText(static_cast<int>(std::lround(v - mMin)));
  char buf[64];
  if (mType == kTypeInt) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(std::lround(v)));
  else std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

namespace {

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  // Folds only ASCII letters, so other bytes must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool ReadTypedNumber(std::string_view text, double& value, std::string_view& unit, std::chars_format format) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  // The sign is consumed here and applied afterwards, because from_chars accepts no leading '+'.
  // Example: "-3.5 dB" reads 3.5, negates it and leaves "dB" as the unit.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++at;
  // The number itself starts here: from_chars would take a second sign ("+-3"), "inf" and "nan".
  if (at == text.size() || !((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) return false;
  double v = 0.0;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data() + at, end, v, format);
  // A number too large for a double fails here rather than reading as infinity.
  if (error != std::errc() || !std::isfinite(v)) return false;
  at = static_cast<size_t>(next - text.data());
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  value = negative ? -v : v;
  unit = text.substr(at);
  return true;
}

bool IParam::FromDisplay(const std::string& typed, double& plainOut) const {
  const std::string text = trimmed(typed);
  if (!mTexts.empty()) {
    for (int i = 0; i < NDisplayTexts(); ++i) {
      if (SameIgnoringCase(text, mTexts[static_cast<size_t>(i)])) {
        // The matched text's index, offset by the minimum, is the plain value.
        plainOut = mMin + i;
        return true;
      }
    }
    // Whatever the reader returns is checked against the list, so an index it invents is refused.
    const int choice = mChoiceReader ? mChoiceReader(text) : -1;
    if (choice < 0 || choice >= NDisplayTexts()) return false;
    plainOut = mMin + choice;
    return true;
  }
  double v = 0.0;
  std::string_view unit;
  if (!ReadTypedNumber(text, v, unit)) return false;
  // A number followed by anything else, such as "3 x", is refused.
  if (!unit.empty()) return false;
  plainOut = Constrain(v);
  return true;
}

}  // namespace iplug
