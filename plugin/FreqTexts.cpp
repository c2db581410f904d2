/*
 * Display texts for the band, high-pass and low-pass choices, in index order; the band and
 * high-pass lists open with "OUT", and the presence lists write kilohertz without a leading zero.
 */
#include "FreqTexts.h"

const std::vector<std::string> bassFreqTexts = {"OUT", "35", "50", "70", "91", "150", "200", "300"};
const std::vector<std::string> presence2FreqTexts = {"OUT", ".3", ".4", ".5", ".8", "1.2", "1.8", "2.8", "3.6"};
const std::vector<std::string> presence1FreqTexts = {"OUT", ".8", "1.2", "1.8", "2.8", "3.6", "4.2", "6.5", "8.1"};
const std::vector<std::string> trebleFreqTexts = {"OUT", "3.6", "4.2", "6.5", "8.1", "10", "12", "16", "20"};
const std::vector<std::string> highPassTexts = {"OUT", "20", "30", "40", "50", "60", "80", "100", "160", "200", "320"};
// Here "OUT" comes last instead, at index 10, and each value carries its own "k".
const std::vector<std::string> lowPassTexts = {"2k", "3k", "5k", "8.1k", "10k", "12k", "14k", "16k", "20k", "30k", "OUT"};
