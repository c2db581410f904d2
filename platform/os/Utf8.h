#pragma once
// UTF-8 checks shared by the device description and the service's JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace z27lic {

// Length of the valid UTF-8 sequence that starts at text[at]; 0 when the
// bytes there are not one (a stray or missing continuation byte, an overlong
// form, a surrogate or a value past U+10FFFF).
inline std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t extra = 0;
  std::uint32_t minimum = 0;
  std::uint32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, minimum = 0x80, value = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, minimum = 0x800, value = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, minimum = 0x10000, value = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return extra + 1;
}

inline bool validUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace z27lic
