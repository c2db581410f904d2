#pragma once
// PNG files of film strips that a reader can decode a frame at a time (and
// of pictures, written as strips of bands, a band at a time).
//
// The image data is one deflate stream, as PNG requires, but the stream is
// fully flushed at the first row of every frame after the first, and that
// row is filtered without reference to the row above it, so decoding can
// begin there. A private ancillary chunk, "frIX", records for each such
// frame, as three big-endian 32-bit numbers: its first row, the offset of
// its flush point within the image data (the IDAT contents joined, zlib
// header included) and the CRC-32 of the decompressed bytes from that row up
// to the next entry's row (or the end), filter type bytes included. Viewers
// that do not know the chunk skip it; its name marks it unsafe to copy, so
// editors that rewrite the image data drop it.
#include <cairo.h>

#include <string>

namespace skingen {

// Writes an ARGB32 image surface as an 8-bit PNG (RGB when fully opaque,
// else RGBA), frames of frameRows rows each; frameRows of 0 or the whole
// height writes a single picture without an index. False when the file
// cannot be written.
bool writeStripPNG(cairo_surface_t* image, int frameRows, const std::string& path);

}  // namespace skingen
