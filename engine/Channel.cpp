/*
 * Builds and loads Channel models: a neutral default, a clean copy with its colouring stages
 * switched off, and models copied from a flat table of doubles. The table is parsed from
 * whitespace-separated numbers, where blank lines and lines starting with '#' are skipped.
 * loadChannel consumes kChannelValues entries per call, so several models can be read in sequence
 * by advancing the same readPos.
 */
#include "tq/Channel.h"

#include <cstring>
#include <locale>
#include <sstream>

namespace tq {

Channel defaultChannel() {
  Channel c;
  // Zeroing first leaves every field not set below at 0.0; several of the non-zero ones are
  // divisors or exponents in designChannel.
  std::memset(&c, 0, sizeof c);
  c.boostCurveExp = 1.0;
  c.boostQExp = 1.0;
  c.tiltZeroHz = 20000.0;
  c.tiltPoleHz = 20000.0;
  c.subHpQ = 0.7071;
  c.dynKnee = 1.0;
  c.dynExponent = 1.0;
  c.dynDetectorHz = 100.0;
  c.dynReleaseSec = 0.1;
  c.harmZeroHz = 10000.0;
  c.harmPoleHz = 40000.0;
  return c;
}

Channel cleanVariant(const Channel& model) {
  Channel c = model;
  c.colourGainDb = 0.0;
  c.subHpHz = 0.0;
  c.lowCutHz = 0.0;
  c.dynRestHz = 0.0;
  c.h2Amount = 0.0;
  c.h3Amount = 0.0;
  c.harmMix = 0.0;
  // Equal zero and pole frequencies give the tilt section a flat response.
  c.tiltPoleHz = c.tiltZeroHz;
  // Entries 28 and 20 are the level offsets bandSection returns as levelDb, so clean bands add no
  // makeup gain.
  c.bassBell[28] = 0.0;
  c.presence2Bell[28] = 0.0;
  c.presence1Bell[28] = 0.0;
  c.trebleBell[28] = 0.0;
  c.bassShelf[20] = 0.0;
  c.trebleShelf[20] = 0.0;
  return c;
}

bool loadChannel(Channel& target, const std::vector<double>& table, std::size_t& readPos) {
  // Checks the remaining room without forming readPos + kChannelValues, which could wrap; a
  // readPos past the end also fails.
  if (readPos > table.size() || table.size() - readPos < kChannelValues) return false;
  std::memcpy(channelValues(target), table.data() + readPos, sizeof(Channel));
  readPos += kChannelValues;
  return true;
}

bool parseModelTable(const std::string& text, std::vector<double>& out) {
  out.clear();
  std::istringstream lines(text);
  std::string line;
  std::vector<double> values;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream tokens(line);
    tokens.imbue(std::locale::classic());
    std::string token;
    while (tokens >> token) {
      std::istringstream number(token);
      number.imbue(std::locale::classic());
      double v = 0.0;
      // The whole token must be one number; "1.5x" or "abc" damage the table.
      if (!(number >> v) || number.peek() != std::char_traits<char>::eof()) return false;
      values.push_back(v);
    }
  }
  // out was cleared at the start, so a failed parse leaves it empty.
  out = std::move(values);
  return true;
}

}  // namespace tq
