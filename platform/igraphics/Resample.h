// Shrinking artwork to device pixels by averaging the area under each one,
// as cairo's GOOD filter does when it shrinks by more than three quarters.
#pragma once

#include <cstddef>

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

}  // namespace igraphics
}  // namespace iplug
