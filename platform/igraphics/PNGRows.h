// Per-row pixel work of the PNG decoder: undoing a row's filter and storing
// its 8-bit samples as cairo keeps ARGB32. Internal to the bitmap code; the
// tests call it directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace iplug {
namespace igraphics {

// Undoes one row's filter in place: n bytes, bpp bytes per pixel; prev is
// the row above, already unfiltered (zeros above the first row). Neither row
// is read or written outside its n bytes. False for a filter type PNG does
// not define.
bool Unfilter(int type, unsigned char* cur, const unsigned char* prev, size_t n, size_t bpp);

// One row of `width` pixels of 8-bit samples, `channels` of them a pixel
// (grey, grey and alpha, RGB or RGBA), as premultiplied ARGB32 in out.
void StoreRow(const unsigned char* px, int channels, int width, uint32_t* out);

}  // namespace igraphics
}  // namespace iplug
