/*
 * Converts text between plain C strings and fixed-capacity char or char16 buffers. copyAscii and
 * copyUtf16 fill a buffer and zero whatever they leave unused. toUtf8 reads a UTF-16 buffer back
 * into UTF-8, and appendUtf8 encodes one code point.
 */
#include "vst3_abi.h"

namespace vst3 {

void copyAscii(char* dest, int capacity, const char* src) {
  if (capacity <= 0) return;
  int i = 0;
  // At most capacity-1 bytes are copied; the loop below zero-fills the rest, so the buffer always
  // ends in a 0.
  for (; src && src[i] && i < capacity - 1; ++i) dest[i] = src[i];
  for (; i < capacity; ++i) dest[i] = 0;
}

void copyUtf16(char16* dest, int capacity, const char* src) {
  if (capacity <= 0) return;
  int n = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(src ? src : "");
  while (*s && n < capacity - 1) {
    uint32_t cp = *s++;
    // The lead byte gives the continuation count. For example, 0xE2 gives 2, and the mask 0x3F >>
    // 2 = 0x0F keeps its low four bits.
    int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
    if (extra) cp &= (0x3F >> extra);
    for (; extra > 0 && (*s & 0xC0) == 0x80; --extra) cp = (cp << 6) | (*s++ & 0x3F);
    if (extra) cp = 0xFFFD;  // truncated sequence
    if (cp >= 0x10000) {
      // A pair needs two units plus the terminator; a pair that does not fit stops the copy rather
      // than leaving half a pair.
      if (n + 2 > capacity - 1) break;
      cp -= 0x10000;
      // Worked example: U+1F600 becomes 0xF600 after the subtraction, then 0xD83D followed by
      // 0xDE00.
      dest[n++] = static_cast<char16>(0xD800 + (cp >> 10));
      dest[n++] = static_cast<char16>(0xDC00 + (cp & 0x3FF));
    } else {
      dest[n++] = static_cast<char16>(cp);
    }
  }
  for (; n < capacity; ++n) dest[n] = 0;
}

std::string toUtf8(const char16* src, int capacity) {
  std::string out;
  for (int i = 0; src && i < capacity && src[i]; ++i) {
    uint32_t cp = src[i];
    // A high surrogate is joined only when a low one follows inside capacity; a lone surrogate is
    // encoded as its own value.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < capacity && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, cp);
  }
  return out;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vst3
