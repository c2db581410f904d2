/*
 * Defines the panel's constant data: the skin table with one row per film-strip control, the
 * display text of each frequency choice, and the matching frequencies in hertz. The lists of texts
 * and frequencies for one knob are index-aligned with each other and with the knob's frames, so a
 * single index reads all of them. safeIndex is the guard that turns a parameter value into such an
 * index. Everything here is built when the module loads and is only read afterwards.
 */
#include "SkinTable.h"

#include <cmath>

namespace {
// Parameter indices of the rows (right channel = left + 18).
enum : int32_t {
  // Each channel has 18 parameters, 0 to 17. Right-channel rows add R to the left index, so the
  // right bass gain is 18 + 2 = 20. The two switches shared by both channels follow at 36 and 37.
  pBassShape = 0, pBassFreq = 1, pBassGain = 2, pBassMult = 3, pPresence2Freq = 4, pPresence2Gain = 5,
  pPresence2Mult = 6, pPresence1Freq = 7, pPresence1Gain = 8, pPresence1Mult = 9, pTrebleShape = 10,
  pTrebleFreq = 11, pTrebleGain = 12, pTrebleMult = 13, pHighPass = 14, pLowPass = 15, pOutput = 16, pIn = 17,
  R = 18, pLinkChannels = 36, pMidSide = 37
};
}  // namespace

// Rows run left knobs, right knobs, lamps, strip buttons, then levers, 41 in all as kSkinRows
// requires. Knob frame counts equal their text lists: 8 for bass frequency, 9 for presence and
// treble frequency, 11 for both filters, and 21 for gains and output. Mult levers have 3
// positions, with side 1 on the left channel and 3 on the right; shape levers have 2 positions and
// side 2. Lamps and strip buttons have no in-between strip: a null name, 1 step, 0 frames and an
// empty rect. Strip buttons carry -1 instead of a parameter.
const std::array<SkinRow, kSkinRows> skinTable = {{
    {"knob_l_bass_freq.png", pBassFreq, kKnob, 8, 0, {157.2f, 110.4f}, {88, 42, 226, 179}, {131.3f, 84.5f, 183.1f, 136.3f}, "knob_l_bass_freq_anim.png", 4, 21, {112, 75, 221, 174}},
    {"knob_l_bass_gain.png", pBassGain, kKnob, 21, 0, {157.2f, 223.2f}, {84, 150, 230, 296}, {129.8f, 195.8f, 184.6f, 250.6f}, "knob_l_bass_gain_anim.png", 2, 20, {84, 150, 219, 288}},
    {"knob_l_highpass.png", pHighPass, kKnob, 11, 0, {57.6f, 268.8f}, {12, 223, 103, 315}, {40.3f, 251.5f, 74.9f, 286.1f}, "knob_l_highpass_anim.png", 3, 20, {29, 243, 99, 314}},
    {"knob_l_lowpass.png", pLowPass, kKnob, 11, 0, {57.6f, 357.6f}, {12, 312, 103, 403}, {40.3f, 340.3f, 74.9f, 374.9f}, "knob_l_lowpass_anim.png", 3, 20, {29, 332, 99, 403}},
    {"knob_l_presence1_freq.png", pPresence1Freq, kKnob, 9, 0, {373.2f, 110.4f}, {304, 42, 442, 178}, {347.3f, 84.5f, 399.1f, 136.3f}, "knob_l_presence1_freq_anim.png", 4, 24, {327, 73, 440, 173}},
    {"knob_l_presence1_gain.png", pPresence1Gain, kKnob, 21, 0, {373.2f, 223.2f}, {300, 151, 446, 296}, {345.8f, 195.8f, 400.6f, 250.6f}, "knob_l_presence1_gain_anim.png", 2, 20, {332, 186, 438, 288}},
    {"knob_l_presence2_freq.png", pPresence2Freq, kKnob, 9, 0, {262.8f, 110.4f}, {195, 42, 329, 177}, {236.9f, 84.5f, 288.7f, 136.3f}, "knob_l_presence2_freq_anim.png", 4, 24, {216, 75, 327, 174}},
    {"knob_l_presence2_gain.png", pPresence2Gain, kKnob, 21, 0, {262.8f, 223.2f}, {191, 153, 334, 296}, {235.4f, 195.8f, 290.2f, 250.6f}, "knob_l_presence2_gain_anim.png", 2, 20, {222, 187, 326, 289}},
    {"knob_l_treble_freq.png", pTrebleFreq, kKnob, 9, 0, {487.2f, 110.4f}, {419, 42, 556, 179}, {461.3f, 84.5f, 513.1f, 136.3f}, "knob_l_treble_freq_anim.png", 4, 24, {438, 73, 555, 173}},
    {"knob_l_treble_gain.png", pTrebleGain, kKnob, 21, 0, {487.2f, 223.2f}, {415, 150, 560, 296}, {459.8f, 195.8f, 514.6f, 250.6f}, "knob_l_treble_gain_anim.png", 2, 20, {446, 186, 553, 285}},
    {"knob_l_output.png", pOutput, kKnob, 21, 0, {554.4f, 374.4f}, {497, 317, 612, 432}, {532.8f, 352.8f, 576, 396}, "knob_l_output_anim.png", 2, 20, {497, 343, 608, 428}},
    {"knob_r_bass_freq.png", R + pBassFreq, kKnob, 8, 0, {712.8f, 110.4f}, {644, 42, 782, 179}, {686.9f, 84.5f, 738.7f, 136.3f}, "knob_r_bass_freq_anim.png", 4, 21, {651, 70, 782, 171}},
    {"knob_r_bass_gain.png", R + pBassGain, kKnob, 21, 0, {712.8f, 223.2f}, {640, 150, 786, 296}, {685.4f, 195.8f, 740.2f, 250.6f}, "knob_r_bass_gain_anim.png", 2, 20, {666, 186, 785, 284}},
    {"knob_r_highpass.png", R + pHighPass, kKnob, 11, 0, {1142.4f, 268.8f}, {1097, 223, 1188, 315}, {1125.1f, 251.5f, 1159.7f, 286.1f}, "knob_r_highpass_anim.png", 3, 20, {1098, 237, 1188, 312}},
    {"knob_r_lowpass.png", R + pLowPass, kKnob, 11, 0, {1142.4f, 357.6f}, {1097, 312, 1188, 403}, {1125.1f, 340.3f, 1159.7f, 374.9f}, "knob_r_lowpass_anim.png", 3, 20, {1098, 326, 1188, 403}},
    {"knob_r_presence1_freq.png", R + pPresence1Freq, kKnob, 9, 0, {926.4f, 110.4f}, {858, 42, 995, 177}, {900.5f, 84.5f, 952.3f, 136.3f}, "knob_r_presence1_freq_anim.png", 4, 24, {858, 70, 995, 171}},
    {"knob_r_presence1_gain.png", R + pPresence1Gain, kKnob, 21, 0, {926.4f, 223.2f}, {854, 151, 999, 295}, {899, 195.8f, 953.8f, 250.6f}, "knob_r_presence1_gain_anim.png", 2, 20, {855, 186, 998, 283}},
    {"knob_r_presence2_freq.png", R + pPresence2Freq, kKnob, 9, 0, {816, 110.4f}, {747, 42, 884, 178}, {790.1f, 84.5f, 841.9f, 136.3f}, "knob_r_presence2_freq_anim.png", 4, 24, {761, 72, 884, 171}},
    {"knob_r_presence2_gain.png", R + pPresence2Gain, kKnob, 21, 0, {816, 223.2f}, {744, 152, 888, 295}, {788.6f, 195.8f, 843.4f, 250.6f}, "knob_r_presence2_gain_anim.png", 2, 20, {771, 185, 888, 284}},
    {"knob_r_treble_freq.png", R + pTrebleFreq, kKnob, 9, 0, {1041.6f, 110.4f}, {974, 42, 1110, 177}, {1015.7f, 84.5f, 1067.5f, 136.3f}, "knob_r_treble_freq_anim.png", 4, 24, {977, 68, 1110, 171}},
    {"knob_r_treble_gain.png", R + pTrebleGain, kKnob, 21, 0, {1041.6f, 223.2f}, {969, 152, 1114, 296}, {1014.2f, 195.8f, 1069, 250.6f}, "knob_r_treble_gain_anim.png", 2, 20, {993, 186, 1114, 282}},
    {"knob_r_output.png", R + pOutput, kKnob, 21, 0, {645.6f, 374.4f}, {588, 318, 703, 432}, {624, 352.8f, 667.2f, 396}, "knob_r_output_anim.png", 2, 20, {607, 341, 703, 427}},
    {"lamp_l_in.png", pIn, kLamp, 2, 0, {573, 232.9f}, {542, 199, 606, 264}, {557.3f, 217.2f, 588.7f, 248.6f}, nullptr, 1, 0, {0, 0, 0, 0}},
    {"lamp_r_in.png", R + pIn, kLamp, 2, 0, {627, 232.9f}, {594, 199, 658, 264}, {611.3f, 217.2f, 642.7f, 248.6f}, nullptr, 1, 0, {0, 0, 0, 0}},
    {"lamp_klink.png", pLinkChannels, kLamp, 2, 0, {573, 286.9f}, {540, 254, 605, 319}, {557.3f, 271.2f, 588.7f, 302.6f}, nullptr, 1, 0, {0, 0, 0, 0}},
    {"lamp_kms.png", pMidSide, kLamp, 2, 0, {627, 286.9f}, {596, 254, 658, 319}, {611.3f, 271.2f, 642.7f, 302.6f}, nullptr, 1, 0, {0, 0, 0, 0}},
    {"strip_kcharacter.png", -1, kStrip, 2, 0, {232, 24}, {163, 2, 302, 46}, {172, 12, 292, 36}, nullptr, 1, 0, {0, 0, 0, 0}},
    {"strip_kclean.png", -1, kStrip, 2, 0, {100, 24}, {30, 2, 170, 46}, {40, 12, 160, 36}, nullptr, 1, 0, {0, 0, 0, 0}},
    {"strip_kdisplay.png", -1, kStrip, 2, 0, {1065, 24}, {980, 2, 1150, 46}, {990, 12, 1140, 36}, nullptr, 1, 0, {0, 0, 0, 0}},
    {"toggle_l_bass_mult.png", pBassMult, kLever, 3, 1, {157.2f, 357.6f}, {122, 321, 193, 397}, {117.2f, 325.6f, 174.2f, 389.6f}, "toggle_l_bass_mult_anim.png", 4, 6, {138, 333, 193, 397}},
    {"toggle_l_bass_shape.png", pBassShape, kLever, 2, 2, {70.8f, 105.6f}, {47, 67, 106, 145}, {53.8f, 69.6f, 87.8f, 141.6f}, "toggle_l_bass_shape_anim.png", 6, 5, {53, 82, 106, 145}},
    {"toggle_l_presence1_mult.png", pPresence1Mult, kLever, 3, 1, {373.2f, 357.6f}, {339, 319, 409, 397}, {333.2f, 325.6f, 390.2f, 389.6f}, "toggle_l_presence1_mult_anim.png", 4, 6, {354, 333, 409, 397}},
    {"toggle_l_presence2_mult.png", pPresence2Mult, kLever, 3, 1, {262.8f, 357.6f}, {228, 319, 299, 397}, {222.8f, 325.6f, 279.8f, 389.6f}, "toggle_l_presence2_mult_anim.png", 4, 6, {243, 333, 299, 397}},
    {"toggle_l_treble_mult.png", pTrebleMult, kLever, 3, 1, {487.2f, 357.6f}, {453, 319, 522, 397}, {447.2f, 325.6f, 504.2f, 389.6f}, "toggle_l_treble_mult_anim.png", 4, 6, {461, 333, 522, 397}},
    {"toggle_l_treble_shape.png", pTrebleShape, kLever, 2, 2, {568.8f, 105.6f}, {536, 67, 605, 145}, {551.8f, 69.6f, 585.8f, 141.6f}, "toggle_l_treble_shape_anim.png", 6, 5, {551, 82, 605, 145}},
    {"toggle_r_bass_mult.png", R + pBassMult, kLever, 3, 3, {712.8f, 357.6f}, {678, 319, 749, 397}, {695.8f, 325.6f, 752.8f, 389.6f}, "toggle_r_bass_mult_anim.png", 4, 6, {694, 330, 749, 397}},
    {"toggle_r_bass_shape.png", R + pBassShape, kLever, 2, 2, {631.2f, 105.6f}, {598, 67, 666, 145}, {614.2f, 69.6f, 648.2f, 141.6f}, "toggle_r_bass_shape_anim.png", 6, 5, {613, 81, 666, 145}},
    {"toggle_r_presence1_mult.png", R + pPresence1Mult, kLever, 3, 3, {926.4f, 357.6f}, {891, 319, 962, 397}, {909.4f, 325.6f, 966.4f, 389.6f}, "toggle_r_presence1_mult_anim.png", 4, 6, {908, 333, 962, 397}},
    {"toggle_r_presence2_mult.png", R + pPresence2Mult, kLever, 3, 3, {816, 357.6f}, {780, 319, 852, 397}, {799, 325.6f, 856, 389.6f}, "toggle_r_presence2_mult_anim.png", 4, 6, {798, 333, 852, 397}},
    {"toggle_r_treble_mult.png", R + pTrebleMult, kLever, 3, 3, {1041.6f, 357.6f}, {1006, 319, 1077, 397}, {1024.6f, 325.6f, 1081.6f, 389.6f}, "toggle_r_treble_mult_anim.png", 4, 6, {1023, 333, 1077, 397}},
    {"toggle_r_treble_shape.png", R + pTrebleShape, kLever, 2, 2, {1126.8f, 105.6f}, {1092, 67, 1163, 145}, {1109.8f, 69.6f, 1143.8f, 141.6f}, "toggle_r_treble_shape_anim.png", 6, 5, {1095, 82, 1163, 145}},
}};

// Choice 0 of every band list is "OUT", which has no entry in bandFreqHz. The bass values are
// plain hertz.
const std::vector<std::string> bassFreqTexts = {"OUT", "35", "50", "70", "91", "150", "200", "300"};
// Presence and treble texts are in kilohertz: choice 1 here, ".3", is bandFreqHz[1][0] = 300 Hz.
const std::vector<std::string> presence2FreqTexts = {"OUT", ".3", ".4", ".5", ".8", "1.2", "1.8", "2.8", "3.6"};
const std::vector<std::string> presence1FreqTexts = {"OUT", ".8", "1.2", "1.8", "2.8", "3.6", "4.2", "6.5", "8.1"};
const std::vector<std::string> trebleFreqTexts = {"OUT", "3.6", "4.2", "6.5", "8.1", "10", "12", "16", "20"};
// High-pass starts with "OUT" and low-pass ends with it, so on both filter knobs "OUT" lies past
// the most extreme listed cutoff.
const std::vector<std::string> highPassTexts = {"OUT", "20", "30", "40", "50", "60", "80", "100", "160", "200", "320"};
// Unlike the band lists, these texts carry a k suffix. Index 3, "8.1k", is lowPassHz[3] = 8100.
const std::vector<std::string> lowPassTexts = {"2k", "3k", "5k", "8.1k", "10k", "12k", "14k", "16k", "20k", "30k", "OUT"};

// Row b holds band b's frequencies for choices 1 onward. For example, bass choice 3 ("70") is
// bandFreqHz[0][2] = 70. Each row is one entry shorter than its text list because "OUT" has no
// value.
const std::array<std::vector<float>, 4> bandFreqHz = {{
    {35, 50, 70, 91, 150, 200, 300},
    {300, 400, 500, 800, 1200, 1800, 2800, 3600},
    {800, 1200, 1800, 2800, 3600, 4200, 6500, 8100},
    {3600, 4200, 6500, 8100, 10000, 12000, 16000, 20000},
}};
// Eleven values, one per text and frame: index 5 is "60" and 60 Hz.
const std::vector<float> highPassHz = {15, 20, 30, 40, 50, 60, 80, 100, 160, 200, 320};
const std::vector<float> lowPassHz = {2000, 3000, 5000, 8100, 10000, 12000, 14000, 16000, 20000, 30000, 40000};

int safeIndex(double value, int count) {
  // A count of 0 or 1, and a NaN value, all give 0.
  if (count <= 1 || std::isnan(value)) return 0;
  if (value <= 0.0) return 0;
  // Clamping before rounding keeps the conversion in range. +infinity and 1e30 meet this test and
  // -infinity the one above, so lround only sees values between 0 and count - 1.
  if (value >= count - 1) return count - 1;
  // lround rounds halves away from zero. With 8 choices, 2.5 gives 3, 2.49 gives 2, and 6.6 gives
  // 7.
  return static_cast<int>(std::lround(value));
}
