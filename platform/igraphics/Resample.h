// Shrinking artwork to device pixels by averaging the area under each one,
// as cairo's GOOD filter does when it shrinks by more than three quarters.
#pragma once

#include <cstddef>
#include <functional>

namespace iplug {
namespace igraphics {

// How many artwork pixels wide each device pixel's average is, at scale k.
double AveragingWidth(double k);
// Whether drawing at these scales averages areas rather than interpolating.
bool AveragesAreas(double kx, double ky);

// src (sw x sh, premultiplied ARGB) onto dst (dw x dh): dst pixel (x, y)
// covers artwork coordinates ((x - fx) / kx, (y - fy) / ky) onwards; the
// artwork's edges are padded outwards.
void ResampleByArea(const unsigned char* src, int sw, int sh, size_t srcStride, unsigned char* dst, int dw, int dh,
                    size_t dstStride, double kx, double ky, double fx, double fy);

// The same, with the artwork's rows handed over as they are needed:
// rows(y0, y1) gives rows y0 up to y1 (0 <= y0 < y1 <= sh, at most
// kMostResampleTaps of them) one after another at srcStride, valid until the
// next call. y0 never goes down from one call to the next, so the rows can
// be made as the picture goes, in a little memory. Rows it cannot give
// (null) end the work there: false, dst only partly written.
constexpr int kMostResampleTaps = 18;  // a box 16 pixels wide touches 17
using ArtworkRows = std::function<const unsigned char*(int y0, int y1)>;
bool ResampleByArea(const ArtworkRows& rows, int sw, int sh, size_t srcStride, unsigned char* dst, int dw, int dh,
                    size_t dstStride, double kx, double ky, double fx, double fy);

}  // namespace igraphics
}  // namespace iplug
