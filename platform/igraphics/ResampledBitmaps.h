#pragma once
// Frames of bitmaps resampled to the device pixels they are drawn at, kept so
// that drawing one again is a plain copy of whole pixels instead of a
// resampling of the artwork. Valid at one total scale: the graphics context
// empties it when the scale changes. When the pictures reach the budget,
// those drawn least recently go first.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>

#include "IGraphicsStructs.h"

namespace iplug {
namespace igraphics {

class ResampledBitmaps {
 public:
  // One frame of one bitmap as drawn: its rectangle in the bitmap's pixels,
  // device pixels per bitmap pixel, and where its top left corner falls
  // within a device pixel (0 <= fx, fy < 1).
  struct Key {
    uint64_t bitmap = 0;
    int sx = 0, sy = 0, fw = 0, fh = 0;
    double kx = 1, ky = 1, fx = 0, fy = 0;
    auto operator<=>(const Key&) const = default;
  };

  ResampledBitmaps() = default;
  ~ResampledBitmaps();
  ResampledBitmaps(const ResampledBitmaps&) = delete;
  ResampledBitmaps& operator=(const ResampledBitmaps&) = delete;

  // The frame resampled, made from the bitmap on first use: its pixel (0, 0)
  // lies on the device pixel that holds the frame's top left corner. Null
  // when a picture that large would take more than half the budget (the
  // caller then draws the frame itself), and when the frame's rows cannot be
  // decoded (nothing is made or kept of them).
  cairo_surface_t* Get(const Key& key, const APIBitmap& bitmap);
  // Drops every picture and the memory frames are decoded into.
  void Clear();
  void SetBudget(size_t bytes);
  size_t Budget() const { return mBudget; }
  size_t Bytes() const { return mBytes; }
  size_t Entries() const { return mEntries.size(); }
  // Frames resampled so far, including those pushed out since.
  int64_t Resamples() const { return mResamples; }

 private:
  struct Entry {
    cairo_surface_t* picture;
    size_t bytes;
    std::list<Key>::iterator place;
  };
  void Trim();
  cairo_surface_t* Keep(const Key& key, cairo_surface_t* picture, size_t bytes);
  // The frame averaged into picture (w x h), its rows decoded into band a
  // few at a time. False when some could not be decoded.
  bool ResampleInBands(const Key& key, const APIBitmap& bitmap, cairo_surface_t* band, cairo_surface_t* picture, int w,
                       int h);
  static constexpr int kBandRows = 128;
  // Rows of a frame decoded for one picture; grows to the largest frame.
  cairo_surface_t* Scratch(int w, int h);

  std::map<Key, Entry> mEntries;
  std::list<Key> mOrder;  // most recently drawn first
  size_t mBytes = 0;
  size_t mBudget = size_t{64} << 20;
  int64_t mResamples = 0;
  cairo_surface_t* mScratch = nullptr;
};

}  // namespace igraphics
}  // namespace iplug
