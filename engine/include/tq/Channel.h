#pragma once
// The analogue model of one channel: 231 numbers placing every band, its
// bandwidth and gain law, the filter cutoffs, output levels and the
// colouring stages. Supplied as data at start-up, never changed afterwards.
#include <cstddef>
#include <string>
#include <vector>

namespace tq {

struct Channel {
  double gainCurve[11];        // curve value G per absolute gain step 0..10
  double boostCurveExp;        // exponent on G in "x1.5" mode
  double boostCurveScale[2];   // "x1.5" log-gain scale: boosts, cuts
  double boostQExp;            // exponent of the prototype gain in the "x1.5" bell Q
  double bassBell[29];
  double presence2Bell[29];
  double presence1Bell[29];
  double trebleBell[29];
  double bassShelf[21];
  double trebleShelf[21];
  double hpCutoffHz[10];       // highPassIndex 1..10
  double lpCutoffHz[10];       // lowPassIndex 1..10, entry 1 the highest
  double outputDb[21];         // output steps -10..10
  double colourGainDb;
  double tiltZeroHz;
  double tiltPoleHz;
  double subHpHz;              // off when <= 0
  double subHpQ;
  double lowCutHz;             // off when <= 0
  double dynRestHz;            // level-dependent high-pass off when <= 0
  double dynLoadedHz;
  double dynKnee;
  double dynExponent;
  double dynDetectorHz;
  double dynReleaseSec;
  double h2Amount;
  double h3Amount;
  double harmZeroHz;
  double harmPoleHz;
  double harmMix;
};

inline constexpr std::size_t kChannelValues = 231;
static_assert(sizeof(Channel) == kChannelValues * sizeof(double), "a model is 231 packed doubles");

// Name of the model table among the bundle's resources.
inline constexpr const char* kModelTableFile = "channel_model.txt";

// The model used where no installed model is available.
Channel defaultChannel();
// The model with the character path, the extra filters and the band level
// offsets removed; forming it twice changes nothing more.
Channel cleanVariant(const Channel& model);

// Copies 231 numbers from table[readPos] into target and advances readPos.
// Returns false and changes nothing when fewer than 231 numbers remain.
bool loadChannel(Channel& target, const std::vector<double>& table, std::size_t& readPos);

// The numbers of the model table text: white-space separated, lines that
// start with '#' are comments. False (out left empty) for any token that is
// not a whole number in the C locale. Count and finiteness are the caller's.
bool parseModelTable(const std::string& text, std::vector<double>& out);

// The model's numbers by position, for code that walks them all.
inline const double* channelValues(const Channel& c) { return &c.gainCurve[0]; }
inline double* channelValues(Channel& c) { return &c.gainCurve[0]; }

}  // namespace tq
