#pragma once
// Analogue prototypes of the four bands: a second-order bell or a
// first-order shelf whose gain follows the model's gain law, or in clean
// operation is searched so that the band's nominal frequency moves by a fixed
// number of decibels per step.
#include "tq/Channel.h"
#include "tq/Settings.h"

namespace tq {

// H(s) = (num0 + num1 s + num2 s^2) / (den0 + den1 s + den2 s^2); den2 = 0 is first order.
struct Analog2 {
  double num0 = 1.0, num1 = 0.0, num2 = 0.0;
  double den0 = 1.0, den1 = 0.0, den2 = 0.0;
  double f0Hz = 0.0;
};

// Nominal frequency of each band's frequency choices, [band][freqIndex - 1].
extern const double nominalBandHz[4][8];

// |H(j w)|, w in rad/s.
double analogMagnitude(const Analog2& p, double w);

// Target lift in dB of a matched band: 0.5 per step in "x1", one per step in
// "x1.5" (12 at step 10).
double matchTargetDb(const BandSetting& setting);
// Nominal frequency in Hz of the band's current frequency choice.
double nominalHz(int band, const BandSetting& setting);

// False when the band contributes no section (outputs untouched).
bool bandSection(const Channel& model, int band, const BandSetting& setting, Analog2& prototype,
                 double& levelDb, bool match, double extraDb);

}  // namespace tq
