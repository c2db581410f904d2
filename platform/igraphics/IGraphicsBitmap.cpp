// Bitmaps: PNG files checked when loaded and decoded row by row as drawing
// reaches them, and the cache of frames resampled to the device pixels they
// are drawn at.
#include <cairo.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "IGraphicsStructs.h"
#include "IPlugPaths.h"
#include "PNGRows.h"
#include "RegularFile.h"
#include "Resample.h"
#include "ResampledBitmaps.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace iplug {
namespace igraphics {

namespace {

std::atomic<uint64_t> gNextBitmapId{1};

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A place in the image data where decoding can begin (see "frIX" below).
struct SegmentStart {
  int row;
  size_t offset;  // within the image data, the data chunks' contents joined
  uint32_t crc;   // of the decompressed bytes up to the next start, or the end
};

struct PNGLayout {
  int width = 0, height = 0, bitDepth = 0, colourType = 0, interlace = 0;
  bool colourKey = false;  // tRNS on a grey or RGB image
  std::vector<std::pair<size_t, size_t>> idat;  // offset and length of each data chunk
  std::vector<std::pair<size_t, size_t>> colourChunks;  // PLTE and tRNS whole: where each starts, its length
  std::vector<SegmentStart> index;
};

int Channels(int colourType) { return colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1; }

// The inflated image data the header asks for: each row of each pass (one
// pass without interlacing) with its filter type byte. Data that inflates
// further is never inflated.
size_t ImageDataBytes(const PNGLayout& l) {
  const size_t bits = static_cast<size_t>(Channels(l.colourType)) * static_cast<size_t>(l.bitDepth);
  auto pass = [&](size_t w, size_t h) { return w && h ? h * ((w * bits + 7) / 8 + 1) : 0; };
  const size_t w = static_cast<size_t>(l.width), h = static_cast<size_t>(l.height);
  if (!l.interlace) return pass(w, h);
  // Adam7: each pass's first column and row, and its steps.
  static const size_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static const size_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  size_t total = 0;
  for (int p = 0; p < 7; ++p)
    total += pass(w > x0[p] ? (w - x0[p] + dx[p] - 1) / dx[p] : 0, h > y0[p] ? (h - y0[p] + dy[p] - 1) / dy[p] : 0);
  return total;
}

bool ValidDepth(int colourType, int depth) {
  switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// Our own strips (tools/skingen) carry a private chunk, "frIX": for each
// frame after the first, three big-endian 32-bit numbers, its first row,
// where in the image data the compressed stream was fully flushed just
// before that row, and the CRC-32 of the decompressed bytes from there to
// the next such row or the end. Each of those rows is filtered without the
// row above, so a frame can be inflated from its own start. An index that
// does not fit the image is ignored, and one whose data does not check out
// when used is dropped: the image is then decoded from the top, as one
// without an index is.
// A segment is inflated whole before use, so none may be larger than a frame
// of artwork could sensibly be.
constexpr size_t kMostSegmentBytes = size_t{64} << 20;

bool IndexFits(const PNGLayout& l) {
  size_t data = 0;
  for (const auto& chunk : l.idat) data += chunk.second;
  const size_t rowBytes = static_cast<size_t>(l.width) * 8 + 1;  // at most, with its filter type
  // The rows above the first entry are inflated whole as well.
  if (!l.index.empty() && static_cast<size_t>(l.index[0].row) * rowBytes > kMostSegmentBytes) return false;
  for (size_t i = 0; i < l.index.size(); ++i) {
    const SegmentStart& e = l.index[i];
    const int end = i + 1 < l.index.size() ? l.index[i + 1].row : l.height;
    if (e.row <= (i ? l.index[i - 1].row : 0) || e.row >= l.height || e.offset >= data ||
        (i && e.offset <= l.index[i - 1].offset) ||
        (end > e.row && static_cast<size_t>(end - e.row) * rowBytes > kMostSegmentBytes))
      return false;
  }
  return l.interlace == 0;
}

// Walks a whole PNG file through read(buffer, n), which fills n bytes or
// fails: the signature, one valid header first, every checksum right, image
// data, and the end chunk. The image must fit a cairo image of four bytes a
// pixel within 2 GB, as much as the decoder of whole images accepts.
template <class Read>
bool ReadLayout(Read&& read, PNGLayout& out) {
  static const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  unsigned char buf[16384];
  if (!read(buf, 8) || std::memcmp(buf, kSignature, 8) != 0) return false;
  size_t pos = 8;
  bool header = false, sawIndex = false;
  for (;;) {
    unsigned char head[8];
    if (!read(head, 8)) return false;  // no end chunk: the file was cut short
    const uint32_t len = BigEndian32(head);
    const unsigned char* type = head + 4;
    const bool isHeader = std::memcmp(type, "IHDR", 4) == 0;
    if (len > 0x7fffffffu || isHeader == header || (isHeader && len != 13)) return false;
    uint32_t crc = libdeflate_crc32(0, type, 4);
    for (uint32_t left = len; left > 0;) {
      const uint32_t n = std::min<uint32_t>(left, sizeof buf);
      if (!read(buf, n)) return false;
      crc = libdeflate_crc32(crc, buf, n);
      left -= n;
    }
    unsigned char tail[4];
    if (!read(tail, 4) || BigEndian32(tail) != crc) return false;
    if (isHeader) {
      const uint32_t w = BigEndian32(buf), h = BigEndian32(buf + 4);
      out.bitDepth = buf[8];
      out.colourType = buf[9];
      out.interlace = buf[12];
      if (w == 0 || h == 0 || w > 32767 || h > 32767 || uint64_t{w} * h * 4 > 0x7fffffffu ||
          !ValidDepth(out.colourType, out.bitDepth) || buf[10] != 0 || buf[11] != 0 || out.interlace > 1)
        return false;
      out.width = static_cast<int>(w);
      out.height = static_cast<int>(h);
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      out.idat.emplace_back(pos + 8, len);
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      out.colourChunks.emplace_back(pos, 12 + size_t{len});
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      out.colourKey = out.colourType == 0 || out.colourType == 2;
      out.colourChunks.emplace_back(pos, 12 + size_t{len});
    } else if (std::memcmp(type, "frIX", 4) == 0) {
      // A second index, or one too long to have been read whole, leaves none.
      const bool first = !sawIndex;
      sawIndex = true;
      out.index.clear();
      if (first && len > 0 && len <= sizeof buf && len % 12 == 0) {
        for (uint32_t at = 0; at < len; at += 12) {
          const uint32_t row = BigEndian32(buf + at);
          if (row > 0x7fffffffu) break;
          out.index.push_back({static_cast<int>(row), BigEndian32(buf + at + 4), BigEndian32(buf + at + 8)});
        }
        if (out.index.size() != len / 12) out.index.clear();
      }
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      if (!IndexFits(out)) out.index.clear();
      // Deflate gives at most 1032 bytes for each byte of data (a match of
      // 258 in two bits): less data than that cannot hold the image.
      size_t data = 0;
      for (const auto& chunk : out.idat) data += chunk.second;
      return data > 0 && data >= ImageDataBytes(out) / 1032;
    }
    pos += 12 + size_t{len};
  }
}

// Which file, as it was when it was checked: a file replaced or rewritten
// since is not read on as if it were the same.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0;  // nanoseconds
  static FileStamp Of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  }
  bool operator==(const FileStamp&) const = default;
};

}  // namespace

// Rows never decoded take no memory, and nothing is cleared twice. Taking
// every page at once costs less than a fault per page.
cairo_surface_t* CreateLazySurface(int width, int height, bool whole) {
  static cairo_user_data_key_t kMapping;
  struct Mapping {
    void* memory;
    size_t size;
  };
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0) return nullptr;
  const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (whole ? MAP_POPULATE : 0), -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(memory), CAIRO_FORMAT_ARGB32,
                                                           width, height, stride);
  auto* mapping = new Mapping{memory, size};
  auto unmap = +[](void* p) {
    auto* m = static_cast<Mapping*>(p);
    munmap(m->memory, m->size);
    delete m;
  };
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kMapping, mapping, unmap) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    unmap(mapping);
    return nullptr;
  }
  return s;
}

// Bytes that are written whole before they are read: not cleared first, and
// a large block takes its pages in one go.
class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer() { Reset(); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  bool Allocate(size_t n) {
    Reset();
    if (n >= kMapped) {
      void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (m == MAP_FAILED) return false;
      mData = static_cast<unsigned char*>(m);
    } else if (!(mData = static_cast<unsigned char*>(std::malloc(n ? n : 1)))) {
      return false;
    }
    mSize = n;
    return true;
  }
  // At least n bytes, keeping what is there when it is enough.
  bool Reserve(size_t n) { return mSize >= n || Allocate(n); }
  void Reset() {
    if (mData && mSize >= kMapped) munmap(mData, mSize);
    else std::free(mData);
    mData = nullptr;
    mSize = 0;
  }
  unsigned char* data() const { return mData; }
  size_t size() const { return mSize; }

 private:
  static constexpr size_t kMapped = size_t{1} << 20;
  unsigned char* mData = nullptr;
  size_t mSize = 0;
};

// Segments are inflated into one buffer that every bitmap borrows while it
// decodes: its pages are taken once, not again for each image. It goes when
// the pictures do.
struct SegmentScratch {
  std::mutex lock;
  PageBuffer buffer;
  const void* owner = nullptr;  // the decoder whose segment the buffer holds
};

SegmentScratch& TheSegmentScratch() {
  static SegmentScratch scratch;
  return scratch;
}

// Part of the scratch, as long as the decoder holds it.
struct SegmentView {
  unsigned char* bytes = nullptr;
  size_t length = 0;
  unsigned char* data() const { return bytes; }
  size_t size() const { return length; }
  void Reset() { *this = {}; }
  bool Borrow(size_t n, const void* owner) {
    SegmentScratch& s = TheSegmentScratch();
    s.owner = nullptr;
    if (!s.buffer.Reserve(n)) return false;
    s.owner = owner;
    *this = {s.buffer.data(), n};
    return true;
  }
};

// Decodes rows of one PNG file on request. Eight-bit images without
// interlacing or a colour key (all of the editor's artwork) are inflated and
// unfiltered a row at a time, reading the file as far as those rows need and
// keeping no more of it than the stream's own state; asking for rows above
// the stream's position starts it again from the top. Any other kind of
// image is decoded whole on first use.
class APIBitmap::Decoder {
 public:
  Decoder(std::string path, FileStamp stamp, PNGLayout layout)
      : mPath(std::move(path)), mStamp(stamp), mLayout(std::move(layout)) {
    const int t = mLayout.colourType;
    mChannels = Channels(t);
    mRowBytes = static_cast<size_t>(mLayout.width) * static_cast<size_t>(mChannels);
    mStreamed = mLayout.bitDepth == 8 && mLayout.interlace == 0 && t != 3 && !mLayout.colourKey;
    mDone.assign(static_cast<size_t>(mLayout.height), 0);
  }
  ~Decoder() {
    {
      // A decoder made later at this address must not take the segment for its own.
      SegmentScratch& s = TheSegmentScratch();
      std::lock_guard<std::mutex> hold(s.lock);
      if (s.owner == this) s.owner = nullptr;
    }
    if (mInflating) inflateEnd(&mZ);
    if (mSurface) cairo_surface_destroy(mSurface);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  int DecodedRows() const { return mDoneRows; }
  int64_t InflatedRows() const { return mInflatedRows; }
  bool Failed() const { return mFailed; }

  // Per row: kept in mSurface, or decoded for other memory only, or not yet.
  static constexpr unsigned char kKept = 2, kPassed = 1;

  // Whether rows y0 to y1 are all kept, or all at least decoded before.
  bool HasRows(int y0, int y1, unsigned char least = kKept) const {
    if (mFailed) return false;
    if (mDoneRows == mLayout.height) return true;
    for (int y = std::max(y0, 0); y < std::min(y1, mLayout.height); ++y)
      if (mDone[y] < least) return false;
    return true;
  }

  // The image kept, with rows y0 to y1 among those kept; null once any
  // row could not be decoded.
  cairo_surface_t* Rows(int y0, int y1) {
    if (mFailed) return nullptr;
    if (!mSurface && !(mSurface = CreateLazySurface(mLayout.width, mLayout.height))) {
      Fail();
      return nullptr;
    }
    if (HasRows(y0, y1)) return mSurface;
    if (!mStreamed) {
      DecodeWhole();
      return mSurface;
    }
    int first = std::max(y0, 0), last = std::min(y1, mLayout.height);
    while (first < last && mDone[first] == kKept) ++first;
    while (last > first && mDone[last - 1] == kKept) --last;
    cairo_surface_flush(mSurface);
    unsigned char* data = cairo_image_surface_get_data(mSurface);
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(mSurface));
    const bool ok = Stream(first, last, [&](int y) { return mDone[y] != kKept; }, [&](int y, const unsigned char* px) {
      Store(px, reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride));
      mDone[y] = kKept;
      ++mDoneRows;
    });
    cairo_surface_mark_dirty_rectangle(mSurface, 0, first, mLayout.width, last - first);
    if (!ok) Fail();
    else if (mDoneRows == mLayout.height) Release();
    return mSurface;
  }

  // Rows y0 to y1 decoded into the top rows of dst, kept nowhere else. False
  // when some could not be (what dst then holds is not to be drawn), and for
  // a destination other than an ARGB32 image surface at least as wide as the
  // image and as tall as the rows, which is left untouched.
  bool RowsInto(int y0, int y1, cairo_surface_t* dst) {
    y0 = std::max(y0, 0);
    y1 = std::min(y1, mLayout.height);
    if (mFailed || !dst || cairo_surface_status(dst) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(dst) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(dst) != CAIRO_FORMAT_ARGB32 ||
        cairo_image_surface_get_width(dst) < mLayout.width || cairo_image_surface_get_height(dst) < y1 - y0)
      return false;
    cairo_surface_flush(dst);
    unsigned char* data = cairo_image_surface_get_data(dst);
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(dst));
    const size_t bytes = static_cast<size_t>(mLayout.width) * 4;
    bool ok = false;
    if (!mStreamed || HasRows(y0, y1)) {
      // Whole images are kept whole; rows already kept are copied.
      if (cairo_surface_t* kept = Rows(y0, y1)) {
        const unsigned char* src = cairo_image_surface_get_data(kept);
        const size_t from = static_cast<size_t>(cairo_image_surface_get_stride(kept));
        for (int y = y0; y < y1; ++y)
          std::memcpy(data + static_cast<size_t>(y - y0) * stride, src + static_cast<size_t>(y) * from, bytes);
        ok = true;
      }
    } else {
      ok = Stream(y0, y1, [](int) { return true; }, [&](int y, const unsigned char* px) {
        Store(px, reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y - y0) * stride));
        mDone[y] = std::max(mDone[y], kPassed);
      });
      if (!ok) Fail();
    }
    cairo_surface_mark_dirty(dst);
    return ok;
  }

 private:
  static constexpr size_t kInputBytes = 65536;

  // A picture that cannot be decoded keeps nothing: it is drawn as a missing one is.
  void Fail() {
    mFailed = true;
    Release();
    std::vector<unsigned char>().swap(mDone);
    if (mSurface) cairo_surface_destroy(mSurface);
    mSurface = nullptr;
  }

  void Release() {
    if (mInflating) inflateEnd(&mZ);
    mInflating = false;
    std::vector<unsigned char>().swap(mCur);
    std::vector<unsigned char>().swap(mPrev);
    mPrevRow = nullptr;
    mSegment.Reset();
    mSegmentUsed = 0;
    mResumable = false;
    if (mDoneRows == mLayout.height) std::vector<unsigned char>().swap(mDone);
  }

  // Runs the stream from where it stands (or from the nearest place above
  // `first` where it can begin, when that lies above it or past it) to row
  // `last`, handing store() each row from `first` on that wanted() asks for.
  // Rows are unfiltered only when handed on or when the row below needs
  // them (its filter reads the row above).
  template <class Wanted, class Store>
  bool Stream(int first, int last, Wanted&& wanted, Store&& store) {
    SegmentScratch& scratch = TheSegmentScratch();
    std::lock_guard<std::mutex> hold(scratch.lock);
    // A segment left from an earlier request is gone once another image
    // used the scratch: the stream starts again from a place it can.
    if (mSegment.size() && scratch.owner != this) {
      mSegment.Reset();
      mSegmentUsed = 0;
      mResumable = false;
    }
    bool ok = OpenInput() && Seek(first, last);
    const size_t bpp = static_cast<size_t>(mChannels);
    const auto& index = mLayout.index;
    while (ok && mRow < last) {
      // Each indexed segment in turn is inflated whole as the rows reach it.
      if (!mSegment.size() && mNextSegment < index.size() && index[mNextSegment].row == mRow &&
          !Begin(static_cast<ptrdiff_t>(mNextSegment), last)) {
        // Its index did not check out (now dropped): from the top again.
        if (!(ok = Begin(-1, last))) break;
      }
      // The row, then the next row's filter type (none after the last row,
      // nor at the end of a segment: the next one starts with it, and it
      // never reads the row above): unfiltered where it lies in a segment
      // inflated ahead, else read out.
      const bool more = mRow + 1 < mLayout.height;
      const bool segmentEnds = mSegment.size() && mSegmentUsed + mRowBytes == mSegment.size();
      const size_t want = mRowBytes + (more && !segmentEnds ? 1 : 0);
      const bool inSegment = mSegmentUsed + want <= mSegment.size();
      unsigned char* row = inSegment ? mSegment.data() + mSegmentUsed : mCur.data() + 1;
      if (inSegment) mSegmentUsed += want;
      else ok = Inflate(row, want);
      const unsigned char next = ok && more && !segmentEnds ? row[mRowBytes] : 0;
      const bool hand = ok && mRow >= first && wanted(mRow);
      if (ok && (hand || next >= 2)) {
        ok = Unfilter(mFilter, row, mPrevRow, mRowBytes, bpp);
        if (ok && hand) store(mRow, static_cast<const unsigned char*>(row));
        if (!inSegment) std::swap(mCur, mPrev);
        mPrevRow = inSegment ? row : mPrev.data() + 1;
      } else if (ok && mFilter > 4) {
        ok = false;
      }
      if (inSegment && mSegmentUsed == mSegment.size()) {
        // Used up. The row below begins a segment of its own (or the
        // stream again from the top), which reads no row above it.
        mSegment.Reset();
        mSegmentUsed = 0;
        mPrevRow = mPrev.data() + 1;
      }
      mFilter = next;
      if (ok) {
        ++mRow;
        ++mInflatedRows;
      }
    }
    CloseInput();
    return ok;
  }

  // The file for the length of one request, when it is still the file checked.
  bool OpenInput() {
    struct stat st {};
    mInput = os::openRegularFile(mPath, os::Links::Follow, st);
    const bool ok = mInput >= 0 && FileStamp::Of(st) == mStamp;
    mBuffer.reset(ok ? new unsigned char[kInputBytes] : nullptr);
    return ok;
  }

  void CloseInput() {
    // What zlib has not taken yet is read again next time.
    mChunkUsed -= mZ.avail_in;
    mZ.avail_in = 0;
    mBuffer.reset();
    if (mInput >= 0) ::close(mInput);
    mInput = -1;
  }

  // Where decoding up to `first` costs least: on from where the stream
  // stands, from the start of the indexed segment that holds `first`, or
  // from the top.
  bool Seek(int first, int last) {
    const auto& index = mLayout.index;
    auto at = std::upper_bound(index.begin(), index.end(), first, [](int y, const SegmentStart& e) { return y < e.row; });
    const int from = at == index.begin() ? 0 : std::prev(at)->row;
    if (mResumable && mRow <= first && from <= mRow) return true;
    if (from > 0 && Begin(std::prev(at) - index.begin(), last)) return true;
    return Begin(-1, last);
  }

  // Starts the stream at indexed segment i, or at the top for -1. A segment
  // is inflated whole and checked before any of its rows is used; one that
  // does not check out drops the index (false). From the top, the rows up to
  // the first indexed segment are inflated whole as well, and so is an image
  // without an index when all its rows are asked for; `last` is the row the
  // request ends at.
  bool Begin(ptrdiff_t i, int last) {
    const bool top = i < 0;
    const auto& index = mLayout.index;
    mSegment.Reset();
    mSegmentUsed = 0;
    mRow = top ? 0 : index[static_cast<size_t>(i)].row;
    // A spare byte, the row, and the next row's filter type read with it.
    mCur.assign(mRowBytes + 2, 0);
    mPrev.assign(mRowBytes + 2, 0);
    mPrevRow = mPrev.data() + 1;
    mResumable = true;
    const size_t next = static_cast<size_t>(i + 1);  // the segment after this one, if any
    const bool indexed = next < index.size();
    mNextSegment = next;
    const int end = indexed ? index[next].row : mLayout.height;
    const size_t begin = top ? 0 : index[static_cast<size_t>(i)].offset;
    const size_t bytes = static_cast<size_t>(end - mRow) * (mRowBytes + 1);
    if (top && !indexed && (last < mLayout.height || bytes > kMostSegmentBytes)) {
      if (!StartStream()) return false;
      return Inflate(&mFilter, 1);  // streamed as far as asked
    }
    bool ok = mSegment.Borrow(bytes, this) && InflateWhole(begin, indexed ? index[next].offset : SIZE_MAX, top, mSegment.data(), bytes);
    if (ok && !top) ok = mSegment.data()[0] <= 1 && libdeflate_crc32(0, mSegment.data(), bytes) == index[static_cast<size_t>(i)].crc;
    if (!ok) {
      mSegment.Reset();
      mSegmentUsed = 0;
      mLayout.index.clear();
      // Taken for data that did not check out: not kept for the images after (the lock is held).
      TheSegmentScratch().buffer.Reset();
      TheSegmentScratch().owner = nullptr;
      if (!top) return false;
      // Streamed from the top instead, which tells bad data from a bad index.
      if (!StartStream()) return false;
      return Inflate(&mFilter, 1);
    }
    mFilter = mSegment.data()[0];
    mSegmentUsed = 1;
    return true;
  }

  // zlib set to inflate the image data from its start.
  bool StartStream() {
    if (mInflating) {
      if (inflateReset(&mZ) != Z_OK) return false;
    } else {
      mZ = z_stream{};
      if (inflateInit(&mZ) != Z_OK) return false;
      mInflating = true;
    }
    mZ.avail_in = 0;
    mNextChunk = 0;
    mChunkUsed = 0;
    return true;
  }

  // Image data from `from` to `to` (SIZE_MAX: the end) inflated in one go
  // into exactly n bytes. From the stream's start (`streamStart`) the zlib
  // header is checked; a piece that ends at a flush point is given an empty
  // last block, and must end exactly there. A whole-buffer inflater is many
  // times faster than zlib's stream on artwork's long repeats.
  bool InflateWhole(size_t from, size_t to, bool streamStart, unsigned char* out, size_t n) {
    std::vector<unsigned char> in;
    size_t at = 0;
    for (const auto& [offset, length] : mLayout.idat) {
      const size_t lo = std::max(from, at), hi = std::min(to, at + length);
      if (lo < hi) {
        const size_t k = in.size();
        in.resize(k + (hi - lo));
        if (pread(mInput, in.data() + k, hi - lo, static_cast<off_t>(offset + (lo - at))) != static_cast<ssize_t>(hi - lo))
          return false;
      }
      at += length;
    }
    const bool whole = to == SIZE_MAX;
    size_t skip = 0;
    if (streamStart) {
      // Deflate, a window zlib allows, no preset dictionary, the check bits right.
      if (in.size() < 2 || (in[0] & 0x0f) != 8 || (in[0] >> 4) > 7 || (in[1] & 0x20) || ((in[0] << 8) | in[1]) % 31 != 0)
        return false;
      skip = 2;
    }
    if (!whole) in.insert(in.end(), {0x01, 0x00, 0x00, 0xff, 0xff});
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return false;
    size_t used = 0, made = 0;
    const libdeflate_result r =
        whole && streamStart ? libdeflate_zlib_decompress_ex(d, in.data(), in.size(), out, n, &used, &made)
                             : libdeflate_deflate_decompress_ex(d, in.data() + skip, in.size() - skip, out, n, &used, &made);
    libdeflate_free_decompressor(d);
    return r == LIBDEFLATE_SUCCESS && made == n && (whole || used == in.size() - skip);
  }

  // Hands zlib the next piece of image data from the file.
  bool Feed() {
    while (mNextChunk < mLayout.idat.size()) {
      const auto [offset, length] = mLayout.idat[mNextChunk];
      if (mChunkUsed == length) {
        ++mNextChunk;
        mChunkUsed = 0;
        continue;
      }
      const size_t n = std::min(length - mChunkUsed, kInputBytes);
      if (pread(mInput, mBuffer.get(), n, static_cast<off_t>(offset + mChunkUsed)) != static_cast<ssize_t>(n))
        return false;
      mZ.next_in = mBuffer.get();
      mZ.avail_in = static_cast<uInt>(n);
      mChunkUsed += n;
      return true;
    }
    return false;
  }

  // The next n bytes of the image data from zlib's stream.
  bool Inflate(unsigned char* out, size_t n) {
    mZ.next_out = out;
    mZ.avail_out = static_cast<uInt>(n);
    while (mZ.avail_out > 0) {
      if (mZ.avail_in == 0 && !Feed()) return false;
      const int r = inflate(&mZ, Z_NO_FLUSH);
      if (r == Z_STREAM_END) return mZ.avail_out == 0;
      if (r != Z_OK) return false;
    }
    return true;
  }

  void Store(const unsigned char* px, uint32_t* out) const { StoreRow(px, mChannels, mLayout.width, out); }

  // Other kinds go through stb_image, which would inflate the image data as
  // far as it runs. It reads a copy of the file whose data holds exactly the
  // bytes the header asks for, inflated here: data that inflates further
  // costs no more than the image itself.
  void DecodeWhole() {
    std::vector<unsigned char> file;
    int w = 0, h = 0, n = 0;
    unsigned char* px = nullptr;
    const bool copied = OpenInput() && BoundedCopy(file);
    CloseInput();
    if (copied) px = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
    std::vector<unsigned char>().swap(file);
    if (px && w == mLayout.width && h == mLayout.height) {
      cairo_surface_flush(mSurface);
      unsigned char* dst = cairo_image_surface_get_data(mSurface);
      const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(mSurface));
      for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * stride);
        StoreRow(px + static_cast<size_t>(y) * static_cast<size_t>(w) * 4, 4, w, row);
      }
      cairo_surface_mark_dirty(mSurface);
      mDoneRows = h;
    }
    if (px) stbi_image_free(px);
    if (mDoneRows == mLayout.height) Release();
    else Fail();
  }

  // The PNG file stb_image is given: the header, the palette and
  // transparency chunks as they are, and one data chunk of the image data
  // the header asks for, stored without compression. False when the data
  // gives less, or the image is larger than stb_image takes (2^30 samples,
  // a palette's pixel counting four).
  bool BoundedCopy(std::vector<unsigned char>& out) {
    const uint32_t w = static_cast<uint32_t>(mLayout.width), h = static_cast<uint32_t>(mLayout.height);
    const uint32_t samples = mLayout.colourType == 3 ? 4 : static_cast<uint32_t>(mChannels);
    if ((1u << 30) / w / samples < h) return false;
    const size_t bytes = ImageDataBytes(mLayout), blocks = (bytes + 65534) / 65535;
    const size_t data = 2 + 5 * blocks + bytes + 4;  // zlib header, stored blocks, Adler-32
    if (data > 0x7fffffffu || !StartStream()) return false;
    size_t colour = 0;
    for (const auto& c : mLayout.colourChunks) colour += c.second;
    // Pages are taken as the bytes are written, so data that ends early costs no more than it gave.
    out.reserve(8 + 25 + colour + 12 + data + 12);
    auto put32 = [&](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
    };
    auto endChunk = [&](size_t start) {  // its length and CRC, from where its length goes
      const size_t len = out.size() - start - 8;
      for (int i = 0; i < 4; ++i) out[start + static_cast<size_t>(i)] = static_cast<unsigned char>(len >> (24 - 8 * i));
      put32(libdeflate_crc32(0, out.data() + start + 4, len + 4));
    };
    static const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    out.insert(out.end(), kSignature, kSignature + 8);
    size_t start = out.size();
    put32(0);
    out.insert(out.end(), {'I', 'H', 'D', 'R'});
    put32(w);
    put32(h);
    out.insert(out.end(), {static_cast<unsigned char>(mLayout.bitDepth), static_cast<unsigned char>(mLayout.colourType),
                           0, 0, static_cast<unsigned char>(mLayout.interlace)});
    endChunk(start);
    for (const auto& [offset, length] : mLayout.colourChunks) {
      const size_t at = out.size();
      out.resize(at + length);
      if (pread(mInput, out.data() + at, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
        return false;
    }
    start = out.size();
    put32(0);
    out.insert(out.end(), {'I', 'D', 'A', 'T', 0x78, 0x01});
    uint32_t adler = 1;
    for (size_t left = bytes; left > 0;) {
      const size_t k = std::min<size_t>(left, 65535), at = out.size();
      out.insert(out.end(), {static_cast<unsigned char>(k == left), static_cast<unsigned char>(k),
                             static_cast<unsigned char>(k >> 8), static_cast<unsigned char>(~k),
                             static_cast<unsigned char>(~k >> 8)});
      out.resize(at + 5 + k);
      if (!Inflate(out.data() + at + 5, k)) return false;
      adler = libdeflate_adler32(adler, out.data() + at + 5, k);
      left -= k;
    }
    put32(adler);
    endChunk(start);
    start = out.size();
    put32(0);
    out.insert(out.end(), {'I', 'E', 'N', 'D'});
    endChunk(start);
    return true;
  }

  std::string mPath;
  FileStamp mStamp;
  PNGLayout mLayout;
  int mChannels = 4;
  size_t mRowBytes = 0;
  bool mStreamed = false;
  cairo_surface_t* mSurface = nullptr;  // rows kept, made on first use
  bool mFailed = false;
  std::vector<unsigned char> mDone;
  int mDoneRows = 0;
  // The stream: zlib's state, the file while a request runs, where in the
  // image data it stands, the last two rows and the next row's filter type.
  z_stream mZ{};
  bool mInflating = false;
  int mInput = -1;
  std::unique_ptr<unsigned char[]> mBuffer;
  size_t mNextChunk = 0;
  size_t mChunkUsed = 0;
  std::vector<unsigned char> mCur, mPrev;
  const unsigned char* mPrevRow = nullptr;  // the row above as unfiltered: in mPrev or in the segment
  unsigned char mFilter = 0;
  int mRow = 0;
  SegmentView mSegment;  // a segment inflated and checked, not all used yet
  bool mResumable = false;  // the stream stands where mRow says
  size_t mNextSegment = SIZE_MAX;  // the indexed segment that starts where the current one ends
  size_t mSegmentUsed = 0;
  int64_t mInflatedRows = 0;
};

std::shared_ptr<APIBitmap> APIBitmap::FromPNGFile(const std::string& path, int scale) {
  // Read as every bundle resource is: links followed, only a regular file, bounded.
  struct stat st {};
  const int fd = os::openRegularFile(path, os::Links::Follow, st);
  FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  PNGLayout layout;
  const bool ok = static_cast<uintmax_t>(st.st_size) <= kBundleResourceLimit &&
                  ReadLayout([f](unsigned char* out, size_t n) { return std::fread(out, 1, n, f) == n; }, layout);
  std::fclose(f);
  if (!ok) return nullptr;
  const int w = layout.width, h = layout.height;
  auto decoder = std::make_unique<Decoder>(path, FileStamp::Of(st), std::move(layout));
  return std::shared_ptr<APIBitmap>(new APIBitmap(std::move(decoder), w, h, scale));
}

APIBitmap::APIBitmap(std::unique_ptr<Decoder> decoder, int width, int height, int scale)
    : mWidth(width), mHeight(height), mScale(scale), mId(gNextBitmapId++), mDecoder(std::move(decoder)) {}

APIBitmap::~APIBitmap() = default;

cairo_surface_t* APIBitmap::SurfaceWithRows(int y0, int y1) const { return mDecoder->Rows(y0, y1); }

void APIBitmap::ReleaseDecodeMemory() {
  SegmentScratch& s = TheSegmentScratch();
  std::lock_guard<std::mutex> hold(s.lock);
  s.buffer.Reset();
  s.owner = nullptr;
}

bool APIBitmap::RowsDecodedBefore(int y0, int y1) const { return mDecoder->HasRows(y0, y1, Decoder::kPassed); }

bool APIBitmap::DecodeRowsInto(int y0, int y1, cairo_surface_t* dst) const { return mDecoder->RowsInto(y0, y1, dst); }

int APIBitmap::DecodedRows() const { return mDecoder->DecodedRows(); }

int64_t APIBitmap::InflatedRows() const { return mDecoder->InflatedRows(); }

bool APIBitmap::Failed() const { return mDecoder->Failed(); }

// ---------------------------------------------------------------- resampled frames

ResampledBitmaps::~ResampledBitmaps() { Clear(); }

cairo_surface_t* ResampledBitmaps::Get(const Key& key, const APIBitmap& bitmap) {
  auto it = mEntries.find(key);
  if (it != mEntries.end()) {
    mOrder.splice(mOrder.begin(), mOrder, it->second.place);
    return it->second.picture;
  }
  const int w = static_cast<int>(std::ceil(key.fx + key.kx * key.fw));
  const int h = static_cast<int>(std::ceil(key.fy + key.ky * key.fh));
  if (w <= 0 || h <= 0 || w > 32767 || h > 32767 || bitmap.Failed()) return nullptr;
  const size_t bytes = static_cast<size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w)) * h;
  if (bytes > mBudget / 2) return nullptr;  // would push out everything else

  // The frame's rows. For its first picture they are decoded for that
  // picture alone, into memory that serves every picture made; a frame
  // pictured again (drawn elsewhere within a pixel, as while the display
  // panel slides, or at another scale, as while the editor is resized) has
  // the bitmap keep them from then on.
  cairo_surface_t* rows = nullptr;
  int top = key.sy;
  const bool averages = AveragesAreas(key.kx, key.ky), before = bitmap.RowsDecodedBefore(key.sy, key.sy + key.fh);
  // Averaged, a frame's rows are decoded a band at a time as the picture
  // goes down them: a few rows of memory instead of the whole frame's.
  const bool inBands = averages && !before;
  if (inBands) {
    rows = Scratch(bitmap.Width(), std::min(key.fh, kBandRows + kMostResampleTaps));
  } else if (before) {
    rows = bitmap.SurfaceWithRows(key.sy, key.sy + key.fh);
  } else if ((rows = Scratch(bitmap.Width(), key.fh))) {
    // Rows that could not be decoded make no picture.
    if (!bitmap.DecodeRowsInto(key.sy, key.sy + key.fh, rows)) return nullptr;
    top = 0;
  }
  // Every pixel of a picture is written at once: its pages are taken in one go.
  cairo_surface_t* picture = rows ? CreateLazySurface(w, h, true) : nullptr;
  if (!picture) return nullptr;
  if (inBands) {
    if (!ResampleInBands(key, bitmap, rows, picture, w, h)) {
      cairo_surface_destroy(picture);
      return nullptr;
    }
    return Keep(key, picture, bytes);
  }
  // The same sampling the frame gets when drawn straight into the editor:
  // the same scale, the same fraction of a pixel, its edges padded. The
  // frame is an image of its own over the rows' memory: padding a part of
  // a larger image would have cairo copy that part first.
  cairo_surface_flush(rows);
  const int stride = cairo_image_surface_get_stride(rows);
  unsigned char* at = cairo_image_surface_get_data(rows) + static_cast<size_t>(top) * stride + 4 * static_cast<size_t>(key.sx);
  if (averages) {
    cairo_surface_flush(picture);
    ResampleByArea(at, key.fw, key.fh, static_cast<size_t>(stride), cairo_image_surface_get_data(picture), w, h,
                   static_cast<size_t>(cairo_image_surface_get_stride(picture)), key.kx, key.ky, key.fx, key.fy);
    cairo_surface_mark_dirty(picture);
  } else {
    cairo_surface_t* frame = cairo_image_surface_create_for_data(at, CAIRO_FORMAT_ARGB32, key.fw, key.fh, stride);
    cairo_t* cr = cairo_create(picture);
    cairo_matrix_t m;
    cairo_matrix_init(&m, key.kx, 0, 0, key.ky, key.fx, key.fy);
    cairo_set_matrix(cr, &m);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(frame);
    cairo_surface_flush(picture);
  }
  return Keep(key, picture, bytes);
}

cairo_surface_t* ResampledBitmaps::Keep(const Key& key, cairo_surface_t* picture, size_t bytes) {
  ++mResamples;
  mOrder.push_front(key);
  mEntries.emplace(key, Entry{picture, bytes, mOrder.begin()});
  mBytes += bytes;
  Trim();
  return picture;
}

bool ResampledBitmaps::ResampleInBands(const Key& key, const APIBitmap& bitmap, cairo_surface_t* band,
                                       cairo_surface_t* picture, int w, int h) {
  cairo_surface_flush(band);
  unsigned char* data = cairo_image_surface_get_data(band);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(band));
  const int room = cairo_image_surface_get_height(band);
  int first = 0, count = 0;  // frame rows held at the top of the band
  auto rowsOf = [&](int y0, int y1) -> const unsigned char* {
    if (y1 > first + count) {
      // Rows above y0 are done with: the rest move up, and as many rows as fit come after them.
      const int keep = std::max(0, first + count - y0);
      if (keep > 0 && y0 > first) std::memmove(data, data + static_cast<size_t>(y0 - first) * stride, keep * stride);
      first = keep > 0 ? y0 : std::max(y0, first + count);
      count = keep;
      const int from = first + count, to = std::min(key.fh, first + room);
      if (to > from) {
        cairo_surface_t* rest = cairo_image_surface_create_for_data(data + static_cast<size_t>(count) * stride,
                                                                    CAIRO_FORMAT_ARGB32, bitmap.Width(), to - from,
                                                                    static_cast<int>(stride));
        const bool decoded = bitmap.DecodeRowsInto(key.sy + from, key.sy + to, rest);
        cairo_surface_destroy(rest);
        if (!decoded) return nullptr;  // the picture stops here
        count = to - first;
      }
    }
    return data + static_cast<size_t>(y0 - first) * stride + 4 * static_cast<size_t>(key.sx);
  };
  cairo_surface_flush(picture);
  const size_t pictureStride = static_cast<size_t>(cairo_image_surface_get_stride(picture));
  const bool whole = ResampleByArea(rowsOf, key.fw, key.fh, stride, cairo_image_surface_get_data(picture), w, h,
                                    pictureStride, key.kx, key.ky, key.fx, key.fy);
  cairo_surface_mark_dirty(picture);
  return whole;
}

cairo_surface_t* ResampledBitmaps::Scratch(int w, int h) {
  if (mScratch && cairo_image_surface_get_width(mScratch) >= w && cairo_image_surface_get_height(mScratch) >= h)
    return mScratch;
  if (mScratch) {
    w = std::max(w, cairo_image_surface_get_width(mScratch));
    h = std::max(h, cairo_image_surface_get_height(mScratch));
    cairo_surface_destroy(mScratch);
  }
  // Every row a frame is decoded into is written whole: its pages are taken in one go.
  mScratch = CreateLazySurface(w, h, true);
  return mScratch;
}

void ResampledBitmaps::Clear() {
  if (mScratch) cairo_surface_destroy(mScratch);
  mScratch = nullptr;
  APIBitmap::ReleaseDecodeMemory();
  for (auto& [key, e] : mEntries) cairo_surface_destroy(e.picture);
  mEntries.clear();
  mOrder.clear();
  mBytes = 0;
}

void ResampledBitmaps::SetBudget(size_t bytes) {
  mBudget = bytes;
  Trim();
}

void ResampledBitmaps::Trim() {
  // A picture just made is never the one to go: it holds at most half the budget.
  while (mBytes > mBudget && !mOrder.empty()) {
    auto it = mEntries.find(mOrder.back());
    mBytes -= it->second.bytes;
    cairo_surface_destroy(it->second.picture);
    mEntries.erase(it);
    mOrder.pop_back();
  }
}

}  // namespace igraphics
}  // namespace iplug
