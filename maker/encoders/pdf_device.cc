/*
 * Turns page drawing calls into a PDF: they append operators to the content of the innermost open
 * target (page, group, soft mask or tiling pattern), and the finished document goes through the
 * caller's writer. Inner targets become forms or patterns that the target below refers to by
 * resource name. A shadow graphics state leaves out operators that would change nothing. Larger
 * streams are compressed on a worker thread into an unlinked file, and qpdf reads them back in
 * Finish. A sheet holds one drawn page, and Finish needs at least one ended sheet and none open,
 * because fonts are subset there from the glyphs drawn.
 */
#include "maker/encoders/pdf_device.h"

#include "maker/draw/stroke_caps.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <libdeflate.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace pdfdev {

using xpsdraw::Brush;
using xpsdraw::Color;
using xpsdraw::GlyphRun;
using xpsdraw::GradientStop;
using xpsdraw::Image;
using xpsdraw::Apply;
using xpsdraw::Invert;
using xpsdraw::Matrix;
using xpsdraw::Multiply;
using xpsdraw::Path;
using xpsdraw::Point;
using xpsdraw::Rect;
using xpsdraw::SpreadMethod;
using xpsdraw::Stroke;
using xpsdraw::TileMode;

namespace {

// Markup units are 1/96 inch and PDF points 1/72 inch, so 96 units become 72 points.
constexpr double kPointsPerUnit = 72.0 / 96.0;
// Content streams and images smaller than this are left to qpdf (kept in
// memory, compressed when the document is written).
constexpr size_t kSpoolBytes = 512;
// 4 MiB of operators. The limit is tested after a paint or group has been written whole, so a
// piece can be somewhat longer.
constexpr size_t kPieceBytes = 4 << 20;
// Pixels of one image the device takes at most (its RGB copy is made a row
// at a time, but the decoded image is already this large in memory).
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 28;
// Periods of a repeated or reflected gradient drawn at most.
constexpr int kMaxGradientPeriods = 256;
constexpr double kItalicShear = 0.36397;  // tan 20 degrees

// Starts inside out, so the first point added sets both corners. A box without points stays
// invalid, also when grown, since 1e300 swallows the margin.
struct Box {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  void Add(Point p) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  bool Valid() const { return x0 <= x1 && y0 <= y1; }
  Box Grown(double d) const { return {x0 - d, y0 - d, x1 + d, y1 + d}; }
  // All four corners are mapped because a rotation or shear can make any of them the new extreme.
  // The result encloses the turned box and may be larger than it. An empty box stays empty.
  Box Through(const Matrix& m) const {
    Box b;
    if (!Valid()) return b;
    b.Add(Apply(m, {x0, y0}));
    b.Add(Apply(m, {x1, y0}));
    b.Add(Apply(m, {x0, y1}));
    b.Add(Apply(m, {x1, y1}));
    return b;
  }
};

// Control points of curves count too, so the box may be larger than the curve but contains it,
// since a Bézier curve stays within the hull of its points.
Box PathBox(const Path& path) {
  Box b;
  for (const Point& p : path.points) b.Add(p);
  return b;
}

// An unlinked file in $TMPDIR (or /tmp), read and written; null when none
// can be made.
std::FILE* OpenSpoolFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/xpspdf-XXXXXX";
  // mkstemp replaces the six X in place, so path then holds the name that was made.
  const int fd = mkstemp(path.data());
  if (fd < 0) return nullptr;
  // The open descriptor keeps the data alive without a name, and the system frees the space when
  // it is closed, even if the process dies.
  unlink(path.c_str());
  std::FILE* f = fdopen(fd, "w+b");
  // A failed fdopen leaves the descriptor with this function, so it must be closed here.
  if (!f) close(fd);
  return f;
}

// A path of one axis-aligned rectangle, in either direction (closed or
// not: a fill closes it): its corner and size, made positive.
bool SingleRect(const Path& path, Rect* r) {
  const auto& ops = path.ops;
  const auto& p = path.points;
  size_t n = ops.size(), pts = p.size();
  // A final close adds no point, so it is dropped before the counts are compared.
  if (n >= 1 && ops[n - 1] == Path::Op::kClose) --n;
  // A figure may also return to its start with a fifth line: (0,0) (10,0) (10,5) (0,5) (0,0)
  // counts as the same four corners.
  if (n == 5 && pts == 5 && ops[4] == Path::Op::kLine && p[4].x == p[0].x && p[4].y == p[0].y) {
    --n;
    --pts;
  }
  if (n != 4 || pts != 4 || ops[0] != Path::Op::kMove || ops[1] != Path::Op::kLine || ops[2] != Path::Op::kLine ||
      ops[3] != Path::Op::kLine)
    return false;
  // The first edge runs along x (across) or along y (down). The comparison is exact, so a slightly
  // turned rectangle is left to the general path code.
  const bool across = p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x;
  const bool down = p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y;
  if (!across && !down) return false;
  // Corners 0 and 2 lie opposite each other in both orders, so their minima and maxima give the
  // rectangle whatever its direction.
  const double x0 = std::min(p[0].x, p[2].x), x1 = std::max(p[0].x, p[2].x);
  const double y0 = std::min(p[0].y, p[2].y), y1 = std::max(p[0].y, p[2].y);
  *r = {x0, y0, x1 - x0, y1 - y0};
  // NaN has already failed the equalities above, but infinite coordinates can pass them and are
  // refused here.
  return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1);
}

// Decimals that keep a coordinate within 1/200 point at the scale `m` gives it.
int DigitsFor(const Matrix& m) {
  // The square root of the determinant is the mean scale from user space to points. A scale of
  // 0.75 gives ceil(-0.12 + 2) = 2 decimals, a scale of 100 gives 4 and a scale of 0.01 gives
  // none.
  const double scale = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
  // A singular or non-finite matrix has no usable logarithm, so two decimals stand in.
  if (!(scale > 0) || !std::isfinite(scale)) return 2;
  const int d = static_cast<int>(std::ceil(std::log10(scale) + 2.0));
  return std::clamp(d, 0, 6);
}

// Two digits at a time (most numbers of a page are short integers).
// Written backwards, ending at `end`; the first character.
char* FormatInt(char* end, long long v) {
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = end;
  // Negated as unsigned, because the lowest long long has no positive counterpart.
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  // 12345 writes 45, then 23, and leaves 1 for the single digit below.
  while (u >= 100) {
    const unsigned k = static_cast<unsigned>(u % 100) * 2;
    u /= 100;
    *--p = kPairs[k + 1];
    *--p = kPairs[k];
  }
  if (u >= 10) {
    const unsigned k = static_cast<unsigned>(u) * 2;
    *--p = kPairs[k + 1];
    *--p = kPairs[k];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  if (v < 0) *--p = '-';
  return p;
}

void AppendInt(std::string* out, long long v) {
  // The longest long long takes 20 characters with its sign, and no terminator is written.
  char buf[24];
  char* end = buf + sizeof buf;
  const char* p = FormatInt(end, v);
  out->append(p, static_cast<size_t>(end - p));
}

void Hex4(std::string* out, uint32_t v) {
  static const char kHex[] = "0123456789ABCDEF";
  // Takes the low 16 bits from the top nibble down: 0x41 gives 0041. Higher bits are dropped, so
  // callers pass glyph indices and UTF-16 units.
  for (int s = 12; s >= 0; s -= 4) out->push_back(kHex[(v >> s) & 15]);
}

}  // namespace

namespace {
// Enough for the longest number FormatNumber can make: at most 16 digits, since values are capped
// at 9e15, plus the point and the sign.
constexpr size_t kNumberRoom = 32;

// A number written backwards, ending at `end` (room for kNumberRoom
// characters before it); the first character.
char* FormatNumber(char* end, double v, int digits) {
  static const double kPow[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  // The table of powers ends at 1e8, so more decimals would read past it.
  digits = std::clamp(digits, 0, 8);
  // PDF has no way to write NaN or infinity, so both become 0.
  if (!std::isfinite(v)) v = 0;
  double scaled = v * kPow[digits];
  while (std::fabs(scaled) > 9e15 && digits > 0) scaled = v * kPow[--digits];
  // A value too large even without decimals saturates, which keeps llround and the room before
  // `end` within their limits.
  if (std::fabs(scaled) > 9e15) scaled = v < 0 ? -9e15 : 9e15;
  // Whole numbers skip the decimal work. The range is tested first because the cast is undefined
  // for values a long long cannot hold. Negative zero comes out as plain 0.
  if (std::fabs(v) < 1e15 && v == static_cast<double>(static_cast<long long>(v))) {
    return FormatInt(end, static_cast<long long>(v));
  }
  // Halves round away from zero. From here the value is the integer n with `digits` decimals: 1.5
  // at two digits is 150.
  long long n = std::llround(scaled);
  // Digits from the right: the decimals without trailing zeros, the point,
  // the whole part (none before the point when it is 0).
  char* p = end;
  const bool negative = n < 0;
  unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  int d = digits;
  // 150 with two decimals becomes 15 with one, written as 1.5.
  while (d > 0 && u % 10 == 0 && u != 0) {
    u /= 10;
    --d;
  }
  // A small value can round to nothing, such as -0.001 at two digits. It is written as 0 without a
  // sign.
  if (u == 0) {
    *--p = '0';
    return p;
  }
  if (d > 0) {
    // Exactly d digits are taken, so zeros after the point survive: 0.05 at two digits is n = 5
    // and gives .05.
    for (int i = 0; i < d; ++i) {
      *--p = static_cast<char>('0' + u % 10);
      u /= 10;
    }
    *--p = '.';
  }
  while (u) {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  if (negative) *--p = '-';
  return p;
}

}  // namespace

// The text has no exponent, which PDF does not accept, and no trailing zeros. AppendNumber(out,
// 2.50, 2) appends 2.5.
void AppendNumber(std::string* out, double v, int digits) {
  char buf[kNumberRoom];
  char* end = buf + sizeof buf;
  const char* p = FormatNumber(end, v, digits);
  out->append(p, static_cast<size_t>(end - p));
}

// ---------------------------------------------------------------------------

class PdfDevice::Impl {
 public:
  explicit Impl(Writer writer);
  ~Impl();

  // What the streams written so far are kept in: compressed, in an unlinked
  // file, read back when qpdf writes the document. Content streams are
  // compressed and written on a thread of the spool's own while drawing
  // goes on (a few of them queued at most).
  class Spool : public QPDFObjectHandle::StreamDataProvider {
   public:
    // The false tells qpdf that this provider has no retry variant, so the plain provideStreamData
    // below is the one called.
    Spool() : StreamDataProvider(false) {}
    ~Spool() override {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      wake_.notify_all();
      // The worker leaves its loop only with an empty queue, so what is still queued is written
      // first. Compressor and file belong to the worker and may be released only after the join.
      if (worker_.joinable()) worker_.join();
      if (compressor_) libdeflate_free_compressor(compressor_);
      if (file_) std::fclose(file_);
    }
    // `bytes` to be compressed (`packed` false) or compressed already.
    void Add(QPDFObjGen og, std::string bytes, bool packed) {
      std::unique_lock<std::mutex> lock(mutex_);
      // The thread starts with the first stream, so a document of tiny streams never creates one.
      if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
      // The drawing thread blocks while the queue is full, which bounds the memory held when
      // drawing outruns compression.
      done_.wait(lock, [this] { return queue_.size() < kQueued; });
      queue_.push_back({og, std::move(bytes), packed});
      wake_.notify_one();
    }
    // Waits until everything queued is in the file; false when something
    // could not be kept.
    bool Drain() {
      std::unique_lock<std::mutex> lock(mutex_);
      // An empty queue is not enough: the item taken last may still be on its way to the file,
      // which busy_ shows.
      done_.wait(lock, [this] { return queue_.empty() && !busy_; });
      // provideStreamData reads through the descriptor and bypasses stdio's buffer, so buffered
      // bytes must reach the file first.
      if (file_ && std::fflush(file_) != 0) failed_ = true;
      return !failed_;
    }
    // Called by qpdf while it writes the document, so Drain must have succeeded before. It hands
    // on the compressed bytes as stored, which is why the stream dictionaries name FlateDecode.
    void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
      std::pair<uint64_t, uint64_t> extent;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = extents_.find(og);
        // An object that was never stored has no extent. The exception ends the write instead of
        // leaving an empty stream.
        if (it == extents_.end() || !file_) throw std::runtime_error("spooled stream missing");
        extent = it->second;
      }
      const int fd = fileno(file_);
      std::vector<unsigned char> buf(1 << 16);
      uint64_t offset = extent.first, left = extent.second;
      while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        // pread takes its own offset, so the position of the FILE is not disturbed. It may return
        // fewer bytes than asked, hence the loop.
        const ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(offset));
        // End of file counts as a failure too: the extent promised more bytes than the file holds.
        if (n <= 0) throw std::runtime_error("spool file read failed");
        pipeline->write(buf.data(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
        left -= static_cast<uint64_t>(n);
      }
      pipeline->finish();
    }

   private:
    // The item the worker has in hand comes on top of these.
    static constexpr size_t kQueued = 3;
    struct Item {
      QPDFObjGen og;
      std::string bytes;
      bool packed;
    };

    void Work() {
      // Kept across items so that its capacity is reused.
      std::string packed;
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // Reached with an empty queue only after stop_, so a stop does not discard waiting items.
        if (queue_.empty()) return;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop, so Drain cannot see an empty queue while this item
        // is still unwritten.
        busy_ = true;
        // Compression and file writing run without the lock, so that Add can go on queueing.
        lock.unlock();
        bool ok = true;
        const std::string* out = &item.bytes;
        try {
          if (!item.packed) {
            if (!compressor_) compressor_ = libdeflate_alloc_compressor(kLevel);
            // The bound is the largest size the result can take, so compression into this buffer
            // does not fail for lack of room.
            packed.resize(compressor_ ? libdeflate_zlib_compress_bound(compressor_, item.bytes.size()) : 0);
            const size_t n = compressor_ ? libdeflate_zlib_compress(compressor_, item.bytes.data(),
                                                                    item.bytes.size(), packed.data(), packed.size())
                                         : 0;
            packed.resize(n);
            // libdeflate returns 0 on failure. A valid zlib stream has at least its header, so
            // success is above 0 even for empty input.
            ok = n > 0;
            out = &packed;
          }
        } catch (...) {  // out of memory: the document fails, the thread goes on
          ok = false;
        }
        // The file is made for the first result. When none can be made the item fails, and Drain
        // then reports it.
        if (ok && !file_) file_ = OpenSpoolFile();
        ok = ok && file_ && std::fwrite(out->data(), 1, out->size(), file_) == out->size();
        // Items are appended one after another, so the running total is the offset of this one.
        // Only the worker touches size_, so it needs no lock.
        const uint64_t at = size_;
        size_ += ok ? out->size() : 0;
        lock.lock();
        if (ok)
          extents_[item.og] = {at, out->size()};
        else
          failed_ = true;
        busy_ = false;
        done_.notify_all();
      }
    }

    // libdeflate's level 3: within a few per cent of level 6's size on
    // content streams, at twice its speed.
    static constexpr int kLevel = 3;
    // Guards the queue, the flags and the extents.
    std::mutex mutex_;
    // wake_ tells the worker of new items or the stop; done_ tells the drawing thread that an item
    // is finished.
    std::condition_variable wake_, done_;
    std::deque<Item> queue_;
    bool busy_ = false, stop_ = false, failed_ = false;
    std::thread worker_;
    libdeflate_compressor* compressor_ = nullptr;  // the worker's
    std::FILE* file_ = nullptr;                     // written by the worker
    uint64_t size_ = 0;
    // Object id to offset and length in the file, counted in compressed bytes.
    std::map<QPDFObjGen, std::pair<uint64_t, uint64_t>> extents_;
  };

  // What one paint (fill, stroke or text) is painted with: the colour
  // operators for the fill or stroke colour, and the ExtGState its alpha
  // needs (-1 none).
  struct Paint {
    // Stays false when the brush has nothing to paint with, such as a gradient without stops or an
    // empty viewbox. Callers then draw nothing.
    bool ok = false;
    std::string fillOps, strokeOps;
    // The brush's opacity, times the colour's own alpha for a solid brush. Painted sets it just
    // before the geometry.
    double alpha = 1;
    // A gradient whose stops are not opaque: the soft mask that carries
    // their alpha (built by the caller around the paint), -1 when none.
    const Brush* alphaGradient = nullptr;
  };

  // A copy of what the content stream has set so far. Each q pushes a copy and each Q drops it, so
  // it must change together with the operators written, or a needed operator would be left out.
  struct GState {
    Matrix ctm;  // page default space (points) from user space
    // Decimals for coordinates under this ctm, kept in step with it by DigitsFor.
    int digits = 2;
    std::string fill, stroke;  // the colour operators last set
    double alpha = -1;         // fill and stroke alpha last set (-1: unknown)
    std::string line;          // the line state operators last set
  };

  // One content stream being built, with its own state stack and resource list, because forms and
  // patterns carry their own Resources dictionary.
  struct Target {
    enum class Kind { kPage, kGroup, kMask, kPattern } kind = Kind::kPage;
    // Tells a new target from an earlier one at the same depth. Numbers start at 1, so the initial
    // mergeTarget_ of 0 matches none.
    uint64_t serial = 0;  // unique in the document
    std::string content;
    Matrix base;  // page default space from the target's own space
    // Holds at least one entry: Restore stops at the first.
    std::vector<GState> states;
    // In order of first use; usedSet keeps duplicates out.
    std::vector<uint32_t> used;  // resource indices
    std::vector<QPDFObjectHandle> pieces;  // a page's content streams so far
    std::unordered_set<uint32_t> usedSet;
    // Group: what EndGroup composites it with.
    double opacity = 1;
    // Resource index of the soft mask state, -1 for none. It is used in the target below, where
    // the group is drawn, and not in the group itself.
    int maskGState = -1;
    Rect bounds;
  };

  // A record without a face marks a font that could not be read, so it is tried and reported once.
  struct FontRecord {
    uint32_t resource = 0;
    // Borrowed. HarfBuzz reads the font's bytes in place and EmbedFont may copy them, so the font
    // must live until Finish is done.
    const xpsdraw::Font* font = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* hbFont = nullptr;
    unsigned upem = 1000;
    bool cff = false;
    // Also the list of glyphs drawn: EmbedFont subsets the font to these keys.
    std::unordered_map<uint32_t, int> widths;  // glyph -> width in 1/1000 em
    std::map<uint32_t, std::u16string> text;     // glyph -> its Unicode text
  };

  // The value is the letter that resource names begin with.
  enum Category : char { kFontRes = 'F', kXObjectRes = 'X', kGStateRes = 'G', kPatternRes = 'P' };
  struct Resource {
    Category category;
    QPDFObjectHandle object;
  };

  // Sheets and pages.
  bool BeginSheet(double w, double h);
  bool EndSheet();
  bool BeginPage(double w, double h);
  bool EndPage();
  bool Finish(std::string* message);

  // Drawing.
  void Save();
  void Restore();
  void Transform(const Matrix& m);
  void Clip(const Path& path);
  void BeginGroup(double opacity, const Brush* mask, const Rect& bounds);
  void EndGroup();
  void Fill(const Path& path, const Brush& brush);
  void FillSolidRect(const Rect& rect, const Brush& brush);
  void StrokePath(const Path& path, const Stroke& stroke, const Brush& brush);
  bool StrokeWithOwnCaps(const Path& path, const Stroke& stroke, const Brush& brush);
  void FillGlyphs(const GlyphRun& run, const Brush& brush);
  // A page's content past kPieceBytes goes out as a stream of its own (the
  // page's content is the array of them), so that a page of any length
  // needs no more memory than that.
  void CutPage() {
    // With a single target no group, mask or pattern is open. Content is cut between complete
    // operators, and the graphics state carries on, since a PDF reader joins the streams of a
    // page.
    if (targets_.size() == 1 && targets_[0].content.size() >= kPieceBytes) {
      Target& t = targets_[0];
      t.pieces.push_back(NewStream(std::move(t.content), true));
      // A moved-from string has an unspecified value, so it is emptied explicitly.
      t.content.clear();
    }
  }

  std::vector<xpsdraw::DrawProblem> problems;
  // The public device around this object, handed to visual brushes so that they draw through it.
  PdfDevice* owner = nullptr;
  std::string duplexName = "/Simplex";
  int copies = 1;

 private:
  Target& Cur() { return targets_.back(); }
  GState& State() { return targets_.back().states.back(); }
  bool Drawing() const { return drawing_ && !targets_.empty(); }
  void Problem(std::string what) {
    // The list is capped at 100, so a document with a fault on each page does not fill memory.
    // Later ones are dropped until the list is taken.
    if (problems.size() < 100) problems.push_back({std::move(what)});
  }

  void Op(const char* s) { Cur().content.append(s); }
  void N(double v) { NumberAndSpace(v, State().digits); }
  // Matrix coefficients multiply whole coordinates, so they need more decimals than the
  // coordinates themselves.
  void N6(double v) { NumberAndSpace(v, 6); }
  void NumberAndSpace(double v, int digits) {
    char buf[kNumberRoom + 1];
    char* end = buf + sizeof buf;
    // The separator goes in first and the number is written backwards in front of it, so both are
    // appended in one call.
    end[-1] = ' ';
    const char* p = FormatNumber(end - 1, v, digits);
    Cur().content.append(p, static_cast<size_t>(end - p));
  }
  void AppendPath(const Path& path, bool fillOnly);
  void AppendMatrix(const Matrix& m);  // "a b c d e f cm"
  void PushTarget(Target::Kind kind, const Matrix& base, bool alphaKnown);
  std::string Name(uint32_t resource);
  void Use(uint32_t resource);
  uint32_t AddResource(Category c, QPDFObjectHandle object);
  QPDFObjectHandle ResourcesOf(const Target& t);
  QPDFObjectHandle NewStream(std::string data, bool compress);

  // Colour and alpha.
  void SetAlpha(double alpha);
  uint32_t AlphaGState(double alpha);
  static std::string ColorOps(const Color& c, bool stroke);
  Paint MakePaint(const Brush& brush, const Box& userBox);
  QPDFObjectHandle GradientShading(const Brush& brush, const Box& userBox, bool alphaOnly, Matrix* patternSpace);
  QPDFObjectHandle GradientFunction(const std::vector<GradientStop>& stops, bool linearRgb, bool alphaOnly);
  QPDFObjectHandle TilePattern(const Brush& brush, const Matrix& patternMatrix, const Box& userBox);
  void DrawTileContent(const Brush& brush, bool clipToViewport);
  uint32_t ImageXObject(const Image& image);
  // Paints with `paint`, `geometry` emitting the path or text and its
  // painting operator. A gradient with alpha stops goes under a soft mask.
  void Painted(const Paint& paint, const Brush& brush, const Box& userBox, const std::function<void()>& geometry);

  // Text.
  FontRecord* FontFor(const xpsdraw::Font* font);
  int GlyphWidth(FontRecord& f, uint32_t glyph);
  void EmbedFont(FontRecord& f);

  Writer writer_;
  QPDF pdf_;
  // Shared, because qpdf keeps the provider with each spooled stream.
  std::shared_ptr<Spool> spool_;
  std::vector<Resource> resources_;
  std::vector<Target> targets_;
  // sheetAuto_ marks a sheet that BeginPage opened itself and EndPage must end. pageDrawn_ refuses
  // a second page on one sheet.
  bool sheetOpen_ = false, sheetAuto_ = false, drawing_ = false, pageDrawn_ = false;
  double sheetWidth_ = 0, sheetHeight_ = 0;
  int pages_ = 0;
  bool failed_ = false;
  std::string failure_;
  // Keyed by alpha in thousandths: 0.5 is 500.
  std::map<int, uint32_t> alphaStates_;
  std::unordered_map<uint64_t, uint32_t> images_;
  // Map nodes do not move, so a FontRecord pointer stays valid while a visual brush adds further
  // fonts.
  std::unordered_map<uint64_t, FontRecord> fonts_;
  std::vector<bool> groupKinds_;  // per open group: true for a plain save
  std::map<std::pair<long, long>, QPDFObjectHandle> mediaBoxes_;  // by size in 1/100 point
  QPDFObjectHandle noResources_;
  // Where the last rectangle fill ended (target depth, save depth, content
  // size): a rectangle fill that follows it directly may join its path.
  uint64_t targetSerial_ = 0, mergeTarget_ = 0;
  // Save depth and content size are compared along with the target: anything appended since the
  // last rectangle changes the size and prevents a join.
  size_t mergeStates_ = 0, mergeEnd_ = 0;
  // The colour operators of the last solid colour (most pages use few).
  Color lastSolid_{-1, -1, -1, -1};
  // These hold for the red, green and blue of lastSolid_; its alpha is not part of them.
  std::string lastSolidFill_, lastSolidStroke_;
};

PdfDevice::Impl::Impl(Writer writer) : writer_(std::move(writer)), spool_(std::make_shared<Spool>()) {
  pdf_.emptyPDF();
}

PdfDevice::Impl::~Impl() {
  for (auto& [id, f] : fonts_) {
    // Both are null for a font that could not be read.
    if (f.hbFont) hb_font_destroy(f.hbFont);
    if (f.face) hb_face_destroy(f.face);
  }
}

QPDFObjectHandle PdfDevice::Impl::NewStream(std::string data, bool compress) {
  // Small data stays in memory and is compressed by the writer in Finish. The rest goes to the
  // spool.
  if (!compress || data.size() < kSpoolBytes) return QPDFObjectHandle::newStream(&pdf_, data);
  // The stream object comes first, because its id is the key under which the spool keeps the data.
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf_);
  spool_->Add(stream.getObjGen(), std::move(data), false);
  // The null stands for no decode parameters. The data is fetched in Finish, so the worker may
  // still be busy with it here.
  stream.replaceStreamData(spool_, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  return stream;
}

uint32_t PdfDevice::Impl::AddResource(Category c, QPDFObjectHandle object) {
  resources_.push_back({c, std::move(object)});
  // The index serves as handle and as part of the name, so entries must not be removed or
  // reordered.
  return static_cast<uint32_t>(resources_.size() - 1);
}

std::string PdfDevice::Impl::Name(uint32_t resource) {
  std::string n = "/";
  n.push_back(resources_[resource].category);
  // The index is unique in the document, so names cannot clash: XObject 12 is /X12.
  AppendInt(&n, resource);
  return n;
}

void PdfDevice::Impl::Use(uint32_t resource) {
  // Needed for a resource that the current target's content names; without it the name would be
  // missing from that target's Resources.
  if (Cur().usedSet.insert(resource).second) Cur().used.push_back(resource);
}

QPDFObjectHandle PdfDevice::Impl::ResourcesOf(const Target& t) {
  QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
  for (uint32_t r : t.used) {
    const Resource& e = resources_[r];
    const char* key = e.category == kFontRes      ? "/Font"
                      : e.category == kXObjectRes ? "/XObject"
                      : e.category == kGStateRes  ? "/ExtGState"
                                                  : "/Pattern";
    // Category dictionaries are made only when the target uses something of that kind.
    if (!res.hasKey(key)) res.replaceKey(key, QPDFObjectHandle::newDictionary());
    res.getKey(key).replaceKey(Name(r), e.object);
  }
  return res;
}

void PdfDevice::Impl::PushTarget(Target::Kind kind, const Matrix& base, bool alphaKnown) {
  Target t;
  t.kind = kind;
  t.serial = ++targetSerial_;
  // `base` may refer to a state inside targets_, so it is copied before push_back can move the
  // vector. References from Cur() or State() are void after this call.
  t.base = base;
  GState s;
  s.ctm = base;
  s.digits = DigitsFor(base);
  // A page or transparency group starts at alpha 1. For a pattern it is taken as unknown, so the
  // first paint writes its alpha out.
  s.alpha = alphaKnown ? 1 : -1;
  t.states.push_back(s);
  targets_.push_back(std::move(t));
}

// --- sheets and pages -------------------------------------------------------

bool PdfDevice::Impl::BeginSheet(double w, double h) {
  // Written as !(w > 0) so that NaN is refused as well.
  if (sheetOpen_ || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return false;
  sheetOpen_ = true;
  sheetAuto_ = false;
  sheetWidth_ = w;
  sheetHeight_ = h;
  pageDrawn_ = false;
  targets_.clear();
  groupKinds_.clear();
  // The base is the identity: a page target's own space is already points.
  PushTarget(Target::Kind::kPage, Matrix{}, true);
  return true;
}

bool PdfDevice::Impl::EndSheet() {
  if (!sheetOpen_) return false;
  if (drawing_) {
    // Without this EndPage would call EndSheet again for an automatic sheet.
    sheetAuto_ = false;  // this call ends the sheet
    EndPage();
  }
  Target& t = targets_.front();
  QPDFObjectHandle page = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary());
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  // Pages of one size share their box, pages without resources one empty
  // dictionary: a long document keeps less per page.
  const std::pair<long, long> size{std::lround(sheetWidth_ * 100), std::lround(sheetHeight_ * 100)};
  auto box = mediaBoxes_.find(size);
  if (box == mediaBoxes_.end()) {
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    a.appendItem(QPDFObjectHandle::newInteger(0));
    a.appendItem(QPDFObjectHandle::newInteger(0));
    a.appendItem(QPDFObjectHandle::newReal(size.first / 100.0, 2));
    a.appendItem(QPDFObjectHandle::newReal(size.second / 100.0, 2));
    box = mediaBoxes_.emplace(size, pdf_.makeIndirectObject(a)).first;
  }
  page.replaceKey("/MediaBox", box->second);
  if (t.used.empty()) {
    // Made for the first page that needs it.
    if (!noResources_.isInitialized()) noResources_ = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary());
    page.replaceKey("/Resources", noResources_);
  } else {
    page.replaceKey("/Resources", ResourcesOf(t));
  }
  // The rest after the last cut. It may be empty.
  QPDFObjectHandle last = NewStream(std::move(t.content), true);
  if (t.pieces.empty()) {
    page.replaceKey("/Contents", last);
  } else {
    // The pieces must stay in drawing order: state set in one carries on into the next.
    QPDFObjectHandle contents = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle& piece : t.pieces) contents.appendItem(piece);
    contents.appendItem(last);
    page.replaceKey("/Contents", contents);
  }
  // False appends the page at the end of the document.
  QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(page), false);
  targets_.clear();
  sheetOpen_ = false;
  ++pages_;
  return !failed_;
}

bool PdfDevice::Impl::BeginPage(double w, double h) {
  if (drawing_) return false;
  if (!sheetOpen_) {
    // w and h are in 1/96 inch and the sheet is in points. A sheet the caller opened keeps its own
    // size, and w and h are not used then.
    if (!BeginSheet(w * kPointsPerUnit, h * kPointsPerUnit)) return false;
    sheetAuto_ = true;
  }
  if (pageDrawn_) return false;
  drawing_ = true;
  pageDrawn_ = true;
  // Markup space (1/96 inch, y down, from the paper's top left) onto the
  // page's points (y up, from the bottom left).
  Op("q ");
  // Gives y' = sheet height - 0.75 y: on a 792 point sheet, y = 96 lands at 720.
  Matrix m{kPointsPerUnit, 0, 0, -kPointsPerUnit, 0, sheetHeight_};
  AppendMatrix(m);
  // The q above has no entry in states; the first state is changed in place. Restore therefore
  // cannot undo the page's matrix, and EndPage writes the matching Q.
  State().ctm = m;
  State().digits = DigitsFor(m);
  return true;
}

// Groups are ended before saves, because ending one returns to the target below, whose saves then
// remain to be closed.
bool PdfDevice::Impl::EndPage() {
  if (!drawing_) return false;
  // Groups and saves the builder left open end with the page.
  while (!groupKinds_.empty()) EndGroup();
  while (Cur().states.size() > 1) Restore();
  // Closes the q that BeginPage wrote.
  Op("Q\n");
  drawing_ = false;
  if (sheetAuto_) return EndSheet();
  return true;
}

// The end of qpdf's pipeline. The first failed write is remembered and later bytes are discarded,
// so qpdf runs to its end and Finish asks failed() afterwards. Holds a reference, so the writer
// must outlive it.
class SinkPipeline : public Pipeline {
 public:
  explicit SinkPipeline(const PdfDevice::Writer& w) : Pipeline("pdf sink", nullptr), writer_(w) {}
  void write(unsigned char const* data, size_t len) override {
    if (!failed_ && len && !writer_(data, len)) failed_ = true;
  }
  void finish() override {}
  bool failed() const { return failed_; }

 private:
  const PdfDevice::Writer& writer_;
  bool failed_ = false;
};

bool PdfDevice::Impl::Finish(std::string* message) {
  auto fail = [&](std::string why) {
    if (message) *message = std::move(why);
    return false;
  };
  if (sheetOpen_) return fail("a page is still open");
  if (pages_ == 0) return fail("the document has no page");
  if (failed_) return fail(failure_);
  // Must come before Drain, because embedding adds font programs and maps to the spool.
  for (auto& [id, f] : fonts_) EmbedFont(f);
  if (!spool_->Drain()) return fail("the document's streams could not be kept in the spool file");
  QPDFObjectHandle preferences = QPDFObjectHandle::newDictionary();
  // A single copy needs no entry.
  if (copies > 1) preferences.replaceKey("/NumCopies", QPDFObjectHandle::newInteger(copies));
  preferences.replaceKey("/Duplex", QPDFObjectHandle::newName(duplexName));
  pdf_.getRoot().replaceKey("/ViewerPreferences", preferences);
  SinkPipeline sink(writer_);
  QPDFWriter writer(pdf_);
  writer.setOutputPipeline(&sink);
  // The file identifier is derived from the content instead of the time, so equal documents get
  // equal identifiers.
  writer.setDeterministicID(true);
  // Streams that are already compressed are copied as they are, without being decoded and packed
  // again.
  writer.setDecodeLevel(qpdf_dl_none);
  // Compresses the small streams that were kept out of the spool.
  writer.setCompressStreams(true);
  writer.setObjectStreamMode(qpdf_o_generate);
  // Pulls the spooled streams through provideStreamData. Exceptions from qpdf or the spool pass on
  // to the caller.
  writer.write();
  if (sink.failed()) return fail("the document's bytes could not be written");
  return true;
}

// --- graphics state -----------------------------------------------------------

void PdfDevice::Impl::AppendMatrix(const Matrix& m) {
  N6(m.xx);
  N6(m.xy);
  N6(m.yx);
  N6(m.yy);
  // The offset is a point in the space in force before the matrix, so this must run before
  // State().digits is changed for the new space.
  N(m.x0);
  N(m.y0);
  Op("cm\n");
}

void PdfDevice::Impl::Save() {
  if (!Drawing()) return;
  Op("q\n");
  // The current state is copied onto the top; push_back allows its argument to be an element of
  // the vector itself.
  Cur().states.push_back(State());
}

void PdfDevice::Impl::Restore() {
  // A restore without a save is ignored, so the page's or group's first state cannot be lost.
  if (!Drawing() || Cur().states.size() <= 1) return;
  Op("Q\n");
  Cur().states.pop_back();
}

void PdfDevice::Impl::Transform(const Matrix& m) {
  if (!Drawing() || m.IsIdentity()) return;
  AppendMatrix(m);
  // m applies first and then the matrix so far, which is what cm does.
  State().ctm = Multiply(m, State().ctm);
  State().digits = DigitsFor(State().ctm);
}

// `fillOnly` is set for fills and clips, which close figures themselves. A stroke passes false,
// since re would add a fourth side to an open rectangle.
void PdfDevice::Impl::AppendPath(const Path& path, bool fillOnly) {
  std::string& o = Cur().content;
  const int d = State().digits;
  auto pt = [&](Point p) {
    AppendNumber(&o, p.x, d);
    o.push_back(' ');
    AppendNumber(&o, p.y, d);
    o.push_back(' ');
  };
  const auto& ops = path.ops;
  const auto& pts = path.points;
  size_t pi = 0;
  Point current{}, start{};
  for (size_t i = 0; i < ops.size(); ++i) {
    switch (ops[i]) {
      case Path::Op::kMove: {
        // A path with fewer points than its operators need ends here, with what came before kept.
        if (pi >= pts.size()) return;
        // An axis-aligned rectangle drawn in re's own order: "re".
        const Point p0 = pts[pi];
        // Looks ahead for a move and three lines, which may be the corners of a rectangle.
        if (i + 3 < ops.size() && pi + 3 < pts.size() && ops[i + 1] == Path::Op::kLine &&
            ops[i + 2] == Path::Op::kLine && ops[i + 3] == Path::Op::kLine) {
          const Point p1 = pts[pi + 1], p2 = pts[pi + 2], p3 = pts[pi + 3];
          size_t end = i + 4, endPts = pi + 4;
          // A further line back to the start adds nothing to the shape and is taken along.
          if (end < ops.size() && ops[end] == Path::Op::kLine && endPts < pts.size() && pts[endPts].x == p0.x &&
              pts[endPts].y == p0.y) {
            ++end;
            ++endPts;
          }
          const bool closed = end < ops.size() && ops[end] == Path::Op::kClose;
          const bool last = end == ops.size() || ops[end] == Path::Op::kMove;
          // re goes along x first, so other orders fall through to plain lines. Sizes keep their
          // sign and with it the direction, which the nonzero rule needs: (10,10) (4,10) (4,30)
          // (10,30) gives 10 10 -6 20 re.
          if (p0.y == p1.y && p1.x == p2.x && p2.y == p3.y && p3.x == p0.x && (closed || (fillOnly && last))) {
            pt(p0);
            AppendNumber(&o, p1.x - p0.x, d);
            o.push_back(' ');
            AppendNumber(&o, p2.y - p1.y, d);
            o.append(" re\n");
            // Left on the last operator consumed, because the loop steps on by one.
            i = closed ? end : end - 1;
            pi = endPts;
            current = start = p0;
            break;
          }
        }
        pt(p0);
        o.append("m\n");
        current = start = p0;
        ++pi;
        break;
      }
      case Path::Op::kLine:
        if (pi >= pts.size()) return;
        pt(pts[pi]);
        o.append("l\n");
        current = pts[pi++];
        break;
      case Path::Op::kCubic: {
        if (pi + 2 >= pts.size()) return;
        const Point c1 = pts[pi], c2 = pts[pi + 1], e = pts[pi + 2];
        // PDF has short forms for a curve whose first control point is the current point (v) or
        // whose second is the end point (y). Each saves two numbers.
        if (c1.x == current.x && c1.y == current.y) {
          pt(c2);
          pt(e);
          o.append("v\n");
        } else if (c2.x == e.x && c2.y == e.y) {
          pt(c1);
          pt(e);
          o.append("y\n");
        } else {
          pt(c1);
          pt(c2);
          pt(e);
          o.append("c\n");
        }
        current = e;
        pi += 3;
        break;
      }
      case Path::Op::kClose:
        o.append("h\n");
        // A close moves the current point back to the start of the figure, and a following v
        // depends on that.
        current = start;
        break;
    }
  }
}

void PdfDevice::Impl::Clip(const Path& path) {
  if (!Drawing()) return;
  if (path.Empty()) {
    // Nothing is inside an empty path, so the clip becomes an area of no size and hides what
    // follows until the enclosing Restore.
    Op("0 0 0 0 re W n\n");
    return;
  }
  AppendPath(path, true);
  // n ends the path without painting it. PDF can only narrow a clip, so callers wrap this in Save
  // and Restore.
  Op(path.fillRule == xpsdraw::FillRule::kEvenOdd ? "W* n\n" : "W n\n");
}

uint32_t PdfDevice::Impl::AlphaGState(double alpha) {
  // Alphas that round to the same thousandth share one state object in the whole document.
  const int key = static_cast<int>(std::lround(std::clamp(alpha, 0.0, 1.0) * 1000));
  auto it = alphaStates_.find(key);
  if (it != alphaStates_.end()) return it->second;
  QPDFObjectHandle gs = QPDFObjectHandle::newDictionary();
  gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
  // Lower case is for fills, upper case for strokes. Both are set together, so one recorded alpha
  // is enough.
  gs.replaceKey("/ca", QPDFObjectHandle::newReal(key / 1000.0, 3));
  gs.replaceKey("/CA", QPDFObjectHandle::newReal(key / 1000.0, 3));
  const uint32_t r = AddResource(kGStateRes, pdf_.makeIndirectObject(gs));
  alphaStates_[key] = r;
  return r;
}

void PdfDevice::Impl::SetAlpha(double alpha) {
  // Rounded like the shared states, so that the comparison below finds equal values equal.
  alpha = std::round(std::clamp(alpha, 0.0, 1.0) * 1000) / 1000;
  if (State().alpha == alpha) return;
  const uint32_t r = AlphaGState(alpha);
  Use(r);
  Cur().content.append(Name(r)).append(" gs\n");
  State().alpha = alpha;
}

std::string PdfDevice::Impl::ColorOps(const Color& c, bool stroke) {
  std::string s;
  auto ch = [](float v) { return std::clamp(static_cast<double>(v), 0.0, 1.0); };
  // Equal components are written as one grey number: 0.5, 0.5, 0.5 gives .5 g.
  if (c.r == c.g && c.g == c.b) {
    AppendNumber(&s, ch(c.r), 3);
    s.append(stroke ? " G\n" : " g\n");
  } else {
    AppendNumber(&s, ch(c.r), 3);
    s.push_back(' ');
    AppendNumber(&s, ch(c.g), 3);
    s.push_back(' ');
    AppendNumber(&s, ch(c.b), 3);
    s.append(stroke ? " RG\n" : " rg\n");
  }
  return s;
}

// --- images --------------------------------------------------------------------

uint32_t PdfDevice::Impl::ImageXObject(const Image& image) {
  // An image drawn again refers to the object made the first time.
  auto it = images_.find(image.id);
  if (it != images_.end()) return it->second;
  const uint64_t w = image.width, h = image.height;
  const uint64_t rowBytes = image.grey ? w : w * 4;
  // The last row needs only its pixels, not the whole stride: 100 by 10 colour pixels with a
  // stride of 512 need 9 * 512 + 400 = 5008 bytes. Zero height is tested first, since h - 1 would
  // wrap.
  if (w == 0 || h == 0 || w * h > kMaxImagePixels || image.stride < rowBytes ||
      image.pixels.size() < (h - 1) * image.stride + rowBytes) {
    Problem("image " + std::to_string(image.id) + " (" + std::to_string(w) + "x" + std::to_string(h) +
            ") cannot be embedded");
    // The caller's sign to draw nothing.
    return UINT32_MAX;
  }
  // Colour samples (unpremultiplied) and alpha, compressed a row at a time.
  const uint32_t channels = image.grey ? 1 : 3;
  const bool alpha = !image.grey && !image.opaque;
  z_stream colour{}, mask{};
  deflateInit(&colour, 6);
  if (alpha) deflateInit(&mask, 6);
  std::string colourOut, maskOut;
  std::vector<unsigned char> row(w * channels), arow(w);
  // Feeds one block through deflate and collects what comes out. A full output buffer means more
  // may be waiting, so it goes on until the buffer is left partly empty.
  auto pump = [](z_stream& z, const unsigned char* data, size_t n, std::string* out, bool end) {
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(n);
    unsigned char buf[16384];
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
      out->append(reinterpret_cast<char*>(buf), sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (end && z.avail_in > 0));
  };
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t* src = image.pixels.data() + y * image.stride;
    if (image.grey) {
      std::memcpy(row.data(), src, w);
    } else {
      for (uint64_t x = 0; x < w; ++x) {
        uint32_t px;
        // memcpy, because a row need not be aligned for 32-bit reads. The pixel is then taken as
        // 0xAARRGGBB.
        std::memcpy(&px, src + 4 * x, 4);
        const uint32_t a = px >> 24, r = (px >> 16) & 255, g = (px >> 8) & 255, b = px & 255;
        unsigned char* d = &row[3 * x];
        // Opaque pixels need no division, and fully transparent ones have no colour to recover and
        // become black.
        if (a == 255 || a == 0) {
          d[0] = static_cast<unsigned char>(a ? r : 0);
          d[1] = static_cast<unsigned char>(a ? g : 0);
          d[2] = static_cast<unsigned char>(a ? b : 0);
        } else {
          // Undoes the premultiplication with rounding: 64 at alpha 128 gives (64 * 255 + 64) /
          // 128 = 128. The minimum catches components larger than their alpha.
          d[0] = static_cast<unsigned char>(std::min<uint32_t>(255, (r * 255 + a / 2) / a));
          d[1] = static_cast<unsigned char>(std::min<uint32_t>(255, (g * 255 + a / 2) / a));
          d[2] = static_cast<unsigned char>(std::min<uint32_t>(255, (b * 255 + a / 2) / a));
        }
        arow[x] = static_cast<unsigned char>(a);
      }
    }
    pump(colour, row.data(), row.size(), &colourOut, false);
    if (alpha) pump(mask, arow.data(), arow.size(), &maskOut, false);
  }
  // Writes out what deflate still holds and the checksum; without it the stream would be cut
  // short.
  pump(colour, nullptr, 0, &colourOut, true);
  deflateEnd(&colour);
  // Serves the colours and the mask alike. The data is already compressed, so it is spooled as
  // packed.
  auto imageStream = [&](const std::string& packed, const char* space) {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf_);
    spool_->Add(s.getObjGen(), packed, true);
    s.replaceStreamData(spool_, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    // The handle shares the stream's dictionary, so keys set on it reach the stream.
    QPDFObjectHandle dict = s.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(static_cast<long long>(w)));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(static_cast<long long>(h)));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    // Scaled smoothly, as page images are.
    dict.replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));
    return s;
  };
  QPDFObjectHandle xobject = imageStream(colourOut, image.grey ? "/DeviceGray" : "/DeviceRGB");
  colourOut.clear();
  // The spool has its own copy, so this memory is released before the mask is finished.
  colourOut.shrink_to_fit();
  if (alpha) {
    pump(mask, nullptr, 0, &maskOut, true);
    deflateEnd(&mask);
    // The alpha becomes a grey image of the same size, referred to from the image and not from a
    // page's resources.
    xobject.getDict().replaceKey("/SMask", imageStream(maskOut, "/DeviceGray"));
  }
  const uint32_t r = AddResource(kXObjectRes, xobject);
  images_[image.id] = r;
  return r;
}

// --- brushes -------------------------------------------------------------------

namespace {

// The sRGB transfer curve and, below, its inverse: 0.5 becomes about 0.214 in linear light.
double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

// The stops over 0..1 with the ends filled in, zero-width steps kept as
// hard edges, and linear-light interpolation approximated by stops between.
std::vector<GradientStop> NormalisedStops(const std::vector<GradientStop>& in, bool linearRgb) {
  // The list must not be empty, since its first and last entries are read below; MakePaint checks
  // for that.
  std::vector<GradientStop> s = in;
  for (GradientStop& g : s)
    if (!std::isfinite(g.offset)) g.offset = 0;
  // Stable, so stops with equal offsets keep their order, which decides the colours on the two
  // sides of a hard edge.
  std::stable_sort(s.begin(), s.end(), [](const GradientStop& a, const GradientStop& b) { return a.offset < b.offset; });
  // Clamped after sorting, so stops outside the range keep their order at the ends.
  for (GradientStop& g : s) g.offset = std::clamp(g.offset, 0.0f, 1.0f);
  if (s.front().offset > 0) s.insert(s.begin(), {0.0f, s.front().color});
  if (s.back().offset < 1) s.push_back({1.0f, s.back().color});
  if (!linearRgb) return s;
  std::vector<GradientStop> out;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    out.push_back(s[i]);
    // A hard edge has no width to put stops into.
    if (s[i + 1].offset - s[i].offset <= 0) continue;
    const int kSteps = 8;
    // Seven stops between each pair. Halfway from black to white this gives about 0.735 instead of
    // 0.5. Alpha is mixed directly, without the curve.
    for (int k = 1; k < kSteps; ++k) {
      const double t = double(k) / kSteps;
      GradientStop g;
      g.offset = static_cast<float>(s[i].offset + t * (s[i + 1].offset - s[i].offset));
      auto mix = [&](float a, float b) {
        return static_cast<float>(LinearToSrgb(SrgbToLinear(a) * (1 - t) + SrgbToLinear(b) * t));
      };
      g.color = {mix(s[i].color.r, s[i + 1].color.r), mix(s[i].color.g, s[i + 1].color.g),
                 mix(s[i].color.b, s[i + 1].color.b),
                 static_cast<float>(s[i].color.a * (1 - t) + s[i + 1].color.a * t)};
      out.push_back(g);
    }
  }
  out.push_back(s.back());
  return out;
}

QPDFObjectHandle NumberArray(std::initializer_list<double> v) {
  QPDFObjectHandle a = QPDFObjectHandle::newArray();
  for (double x : v) a.appendItem(QPDFObjectHandle::newReal(x, 4));
  return a;
}

}  // namespace

QPDFObjectHandle PdfDevice::Impl::GradientFunction(const std::vector<GradientStop>& stops, bool linearRgb,
                                                   bool alphaOnly) {
  const std::vector<GradientStop> s = NormalisedStops(stops, linearRgb);
  auto values = [&](const Color& c) {
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    // The number of values must match the shading's colour space: one for grey, three for RGB.
    if (alphaOnly) {
      a.appendItem(QPDFObjectHandle::newReal(std::clamp(c.a, 0.0f, 1.0f), 4));
    } else {
      a.appendItem(QPDFObjectHandle::newReal(std::clamp(c.r, 0.0f, 1.0f), 4));
      a.appendItem(QPDFObjectHandle::newReal(std::clamp(c.g, 0.0f, 1.0f), 4));
      a.appendItem(QPDFObjectHandle::newReal(std::clamp(c.b, 0.0f, 1.0f), 4));
    }
    return a;
  };
  // Runs from a to b; exponent 1 makes it linear.
  auto segment = [&](const Color& a, const Color& b) {
    QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
    f.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
    f.replaceKey("/Domain", NumberArray({0, 1}));
    f.replaceKey("/C0", values(a));
    f.replaceKey("/C1", values(b));
    f.replaceKey("/N", QPDFObjectHandle::newInteger(1));
    return f;
  };
  std::vector<QPDFObjectHandle> functions;
  std::vector<double> bounds;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i + 1].offset - s[i].offset <= 0) continue;
    // A boundary lies between two functions, so the first segment adds none. Stops at 0, 0.3, 0.3
    // and 1 give two segments and the boundary 0.3, where the colour jumps.
    if (!functions.empty()) bounds.push_back(s[i].offset);
    functions.push_back(segment(s[i].color, s[i + 1].color));
  }
  if (functions.empty()) return pdf_.makeIndirectObject(segment(s.back().color, s.back().color));
  if (functions.size() == 1) return pdf_.makeIndirectObject(functions[0]);
  QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
  f.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(3));
  f.replaceKey("/Domain", NumberArray({0, 1}));
  QPDFObjectHandle fs = QPDFObjectHandle::newArray(), bs = QPDFObjectHandle::newArray(),
                   enc = QPDFObjectHandle::newArray();
  for (auto& g : functions) {
    fs.appendItem(g);
    enc.appendItem(QPDFObjectHandle::newInteger(0));
    enc.appendItem(QPDFObjectHandle::newInteger(1));
  }
  for (double b : bounds) bs.appendItem(QPDFObjectHandle::newReal(b, 5));
  f.replaceKey("/Functions", fs);
  f.replaceKey("/Bounds", bs);
  f.replaceKey("/Encode", enc);
  return pdf_.makeIndirectObject(f);
}

// The shading of a gradient brush in its shading space, and the matrix from
// that space to user space. Repeat and reflect repeat the stops' function
// over as many periods as cover `userBox`.
QPDFObjectHandle PdfDevice::Impl::GradientShading(const Brush& brush, const Box& userBox, bool alphaOnly,
                                                  Matrix* shadingToUser) {
  const bool radial = brush.kind == Brush::Kind::kRadial;
  Matrix toBrush;  // shading space -> brush space
  if (radial) {
    // An ellipse without extent cannot be inverted. The null result makes MakePaint use the last
    // stop's colour.
    if (!(brush.radiusX > 0) || !(brush.radiusY > 0)) return QPDFObjectHandle::newNull();
    // Radial gradients are described on the unit circle, and this matrix stretches it to the
    // ellipse.
    toBrush = {brush.radiusX, 0, 0, brush.radiusY, brush.center.x, brush.center.y};
  }
  *shadingToUser = Multiply(toBrush, brush.transform);
  Matrix toShading;
  if (!Invert(*shadingToUser, &toShading)) return QPDFObjectHandle::newNull();
  const Box box = userBox.Through(toShading);
  double t0 = 0, t1 = 1;
  Point a = brush.start, b = brush.end;
  Point focus{};
  // The focus in unit circle terms: centre (50,50), origin (75,50) and radius 100 give (0.25, 0).
  if (radial) focus = {(brush.origin.x - brush.center.x) / brush.radiusX, (brush.origin.y - brush.center.y) / brush.radiusY};
  // Padding needs no more periods, since Extend carries the end colours outwards.
  if (brush.spread != SpreadMethod::kPad && box.Valid()) {
    if (!radial) {
      const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
      if (len2 > 0) {
        double lo = 1e300, hi = -1e300;
        for (Point p : {Point{box.x0, box.y0}, Point{box.x1, box.y0}, Point{box.x0, box.y1}, Point{box.x1, box.y1}}) {
          // Projects a corner on the gradient's axis: 0 is its start, 1 its end.
          const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
          lo = std::min(lo, t);
          hi = std::max(hi, t);
        }
        // Widened to whole periods: corners from -0.4 to 2.3 give -1 to 3.
        t0 = std::floor(lo);
        t1 = std::ceil(hi);
      }
    } else {
      // Circle t: centre focus * (1 - t), radius t. A point at distance r
      // from the focus lies inside circle t once t >= r / (1 - |focus|).
      const double f = std::hypot(focus.x, focus.y);
      double far = 0;
      for (Point p : {Point{box.x0, box.y0}, Point{box.x1, box.y0}, Point{box.x0, box.y1}, Point{box.x1, box.y1}})
        far = std::max(far, std::hypot(p.x - focus.x, p.y - focus.y));
      // The lower limit avoids a division by zero when the focus lies on the circle. t0 stays 0,
      // since circles have no negative radius.
      t1 = std::ceil(far / std::max(1e-3, 1 - f)) + 1;
    }
    if (t1 - t0 > kMaxGradientPeriods) {
      // Beyond the cut the last colour goes on through Extend.
      t1 = t0 + kMaxGradientPeriods;
      Problem("a repeated gradient was cut to " + std::to_string(kMaxGradientPeriods) + " periods");
    }
    // A box without extent along the axis still needs one period.
    if (t1 <= t0) t1 = t0 + 1;
  }
  QPDFObjectHandle base = GradientFunction(brush.stops, brush.linearRgb, alphaOnly);
  QPDFObjectHandle function = base;
  // Chains one copy of the stops' function per period, all referring to the same object.
  if (t1 - t0 > 1 || t0 != 0) {
    QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
    f.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(3));
    f.replaceKey("/Domain", NumberArray({t0, t1}));
    QPDFObjectHandle fs = QPDFObjectHandle::newArray(), bs = QPDFObjectHandle::newArray(),
                     enc = QPDFObjectHandle::newArray();
    for (double t = t0; t < t1; t += 1) {
      fs.appendItem(base);
      if (t > t0) bs.appendItem(QPDFObjectHandle::newReal(t, 0));
      // Every second period runs backwards when reflecting. The absolute value makes -1 odd as
      // well, so the pattern continues to the left of the start.
      const bool flip = brush.spread == SpreadMethod::kReflect && std::fmod(std::fabs(t), 2.0) == 1.0;
      enc.appendItem(QPDFObjectHandle::newInteger(flip ? 1 : 0));
      enc.appendItem(QPDFObjectHandle::newInteger(flip ? 0 : 1));
    }
    f.replaceKey("/Functions", fs);
    f.replaceKey("/Bounds", bs);
    f.replaceKey("/Encode", enc);
    function = pdf_.makeIndirectObject(f);
  }
  QPDFObjectHandle sh = QPDFObjectHandle::newDictionary();
  sh.replaceKey("/ShadingType", QPDFObjectHandle::newInteger(radial ? 3 : 2));
  sh.replaceKey("/ColorSpace", QPDFObjectHandle::newName(alphaOnly ? "/DeviceGray" : "/DeviceRGB"));
  if (radial) {
    // From the focus (t = 0, radius 0) to the ellipse (t = 1, radius 1).
    sh.replaceKey("/Coords", NumberArray({focus.x, focus.y, 0, focus.x * (1 - t1), focus.y * (1 - t1), t1}));
  } else {
    // The axis is lengthened to the periods covered, so each keeps the length of the original one.
    sh.replaceKey("/Coords", NumberArray({a.x + t0 * (b.x - a.x), a.y + t0 * (b.y - a.y), a.x + t1 * (b.x - a.x),
                                          a.y + t1 * (b.y - a.y)}));
  }
  sh.replaceKey("/Domain", NumberArray({t0, t1}));
  sh.replaceKey("/Function", function);
  QPDFObjectHandle extend = QPDFObjectHandle::newArray();
  // The colours at the ends go on before the start and after the end.
  extend.appendItem(QPDFObjectHandle::newBool(true));
  extend.appendItem(QPDFObjectHandle::newBool(true));
  sh.replaceKey("/Extend", extend);
  return pdf_.makeIndirectObject(sh);
}

static QPDFObjectHandle MatrixArray(const Matrix& m) {
  QPDFObjectHandle a = QPDFObjectHandle::newArray();
  for (double v : {m.xx, m.xy, m.yx, m.yy, m.x0, m.y0}) a.appendItem(QPDFObjectHandle::newReal(v, 6));
  return a;
}

static QPDFObjectHandle RectArray(double x0, double y0, double x1, double y1) {
  QPDFObjectHandle a = QPDFObjectHandle::newArray();
  // Two opposite corners, as PDF wants them, not a corner and a size.
  for (double v : {x0, y0, x1, y1}) a.appendItem(QPDFObjectHandle::newReal(v, 4));
  return a;
}

// The content of a tile brush in brush space: its viewbox mapped onto its
// viewport (clipped to it when `clipToViewport`).
void PdfDevice::Impl::DrawTileContent(const Brush& brush, bool clipToViewport) {
  const Rect& vb = brush.viewbox;
  const Rect& vp = brush.viewport;
  // Written before the viewbox transform, so the clip is in brush space.
  if (clipToViewport) {
    N(vp.x);
    N(vp.y);
    N(vp.width);
    N(vp.height);
    Op("re W n\n");
  }
  // Callers have refused an empty viewbox, which would divide by zero here. A viewbox 0 0 100 50
  // on a viewport 10 10 200 100 gives the scale 2 and the offset 10.
  const double sx = vp.width / vb.width, sy = vp.height / vb.height;
  Matrix m{sx, 0, 0, sy, vp.x - vb.x * sx, vp.y - vb.y * sy};
  Transform(m);
  if (brush.kind == Brush::Kind::kImage) {
    const Image& image = *brush.image;
    const uint32_t r = ImageXObject(image);
    if (r == UINT32_MAX) return;
    Use(r);
    // The image at its size in 1/96 inch, its first row at the top.
    const double w = image.width * 96.0 / (image.dpiX > 0 ? image.dpiX : 96);
    const double h = image.height * 96.0 / (image.dpiY > 0 ? image.dpiY : 96);
    // PDF draws an image in the unit square with its first row at y = 1. Here y runs down, so h -
    // h * y puts that row at 0.
    Transform({w, 0, 0, -h, 0, h});
    Cur().content.append(Name(r)).append(" Do\n");
  } else if (brush.visual) {
    // Comes back into this class through the public device and draws on the current target, so no
    // reference into targets_ may be held across it.
    brush.visual(*owner);
  }
}

QPDFObjectHandle PdfDevice::Impl::TilePattern(const Brush& brush, const Matrix& patternMatrix, const Box& userBox) {
  const Rect& vp = brush.viewport;
  const bool flipX = brush.tileMode == TileMode::kFlipX || brush.tileMode == TileMode::kFlipXY;
  const bool flipY = brush.tileMode == TileMode::kFlipY || brush.tileMode == TileMode::kFlipXY;
  // A flipped direction needs a cell of two copies, the second mirrored.
  const double cellW = vp.width * (flipX ? 2 : 1), cellH = vp.height * (flipY ? 2 : 1);
  double stepX = cellW, stepY = cellH;
  if (brush.tileMode == TileMode::kNone) {
    // One copy: a step that puts every other copy beyond what is painted.
    Matrix toBrush;
    Box b = Invert(brush.transform, &toBrush) ? userBox.Through(toBrush) : Box{};
    if (!b.Valid()) b = {0, 0, 0, 0};
    // With the box reaching 500 and a viewport at 10, 100 wide, the step is 2 * (500 + 10 + 100) +
    // 1 = 1221, so the neighbouring copy starts outside the box.
    stepX = 2 * (std::max(std::fabs(b.x0), std::fabs(b.x1)) + std::fabs(vp.x) + vp.width) + 1;
    stepY = 2 * (std::max(std::fabs(b.y0), std::fabs(b.y1)) + std::fabs(vp.y) + vp.height) + 1;
  }
  // The pattern's own space is brush space; its parent's is this target's.
  Matrix toParent = patternMatrix;
  // The base must be that of the pattern's own space, since patterns used inside the tile are
  // placed relative to it.
  PushTarget(Target::Kind::kPattern, Multiply(patternMatrix, Cur().base), false);
  for (int fy = 0; fy < (flipY ? 2 : 1); ++fy) {
    for (int fx = 0; fx < (flipX ? 2 : 1); ++fx) {
      Save();
      // Mirror about the viewport's far edge for the flipped copies.
      Matrix mirror{fx ? -1.0 : 1.0, 0, 0, fy ? -1.0 : 1.0, fx ? 2 * vp.x + 2 * vp.width : 0,
                    fy ? 2 * vp.y + 2 * vp.height : 0};
      // With a viewport at 10, 100 wide, x becomes 220 - x: the copy covers 110 to 210, the second
      // half of the cell.
      Transform(mirror);
      DrawTileContent(brush, true);
      Restore();
    }
  }
  // Moved out before the pop, after which Cur() is again the target that uses the pattern.
  Target cell = std::move(targets_.back());
  targets_.pop_back();
  QPDFObjectHandle pattern = NewStream(cell.content, true);
  QPDFObjectHandle d = pattern.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/Pattern"));
  d.replaceKey("/PatternType", QPDFObjectHandle::newInteger(1));
  d.replaceKey("/PaintType", QPDFObjectHandle::newInteger(1));
  d.replaceKey("/TilingType", QPDFObjectHandle::newInteger(1));
  d.replaceKey("/BBox", RectArray(vp.x, vp.y, vp.x + cellW, vp.y + cellH));
  d.replaceKey("/XStep", QPDFObjectHandle::newReal(stepX, 4));
  d.replaceKey("/YStep", QPDFObjectHandle::newReal(stepY, 4));
  // Maps to the default space of the stream that uses the pattern, not to the transform in force
  // when painting.
  d.replaceKey("/Matrix", MatrixArray(toParent));
  d.replaceKey("/Resources", ResourcesOf(cell));
  return pattern;
}

PdfDevice::Impl::Paint PdfDevice::Impl::MakePaint(const Brush& brush, const Box& userBox) {
  Paint p;
  p.alpha = std::clamp(static_cast<double>(brush.opacity), 0.0, 1.0);
  // Registers the pattern with the current target and writes the operators that select it.
  // Patterns are not shared, because their matrix depends on the transform at this paint.
  auto patternOps = [&](QPDFObjectHandle pattern) {
    const uint32_t r = AddResource(kPatternRes, pattern);
    Use(r);
    const std::string n = Name(r);
    p.fillOps = "/Pattern cs " + n + " scn\n";
    p.strokeOps = "/Pattern CS " + n + " SCN\n";
    p.ok = true;
  };
  // From the brush's space to the parent space of a pattern used here.
  Matrix userToParent;
  if (brush.kind != Brush::Kind::kSolid) {
    Matrix toBase;
    Invert(Cur().base, &toBase);
    // Takes the target's base out of the transform, leaving the way from user space to the
    // target's own space. On a page the base is the identity, so the whole transform remains.
    userToParent = Multiply(State().ctm, toBase);
  }
  switch (brush.kind) {
    case Brush::Kind::kSolid:
      p.alpha *= std::clamp(brush.color.a, 0.0f, 1.0f);
      // Alpha is left out of the comparison because it is set by its own operator.
      if (!(brush.color.r == lastSolid_.r && brush.color.g == lastSolid_.g && brush.color.b == lastSolid_.b)) {
        lastSolid_ = brush.color;
        lastSolidFill_ = ColorOps(brush.color, false);
        lastSolidStroke_ = ColorOps(brush.color, true);
      }
      p.fillOps = lastSolidFill_;
      p.strokeOps = lastSolidStroke_;
      p.ok = true;
      break;
    case Brush::Kind::kLinear:
    case Brush::Kind::kRadial: {
      // Leaves ok false, and nothing is painted.
      if (brush.stops.empty()) break;
      bool opaque = true;
      for (const GradientStop& s : brush.stops) opaque = opaque && s.color.a >= 1;
      Matrix shadingToUser;
      QPDFObjectHandle sh = GradientShading(brush, userBox, false, &shadingToUser);
      if (sh.isNull()) {
        // A gradient of no extent: its last colour.
        Brush solid;
        solid.color = brush.stops.back().color;
        solid.opacity = brush.opacity;
        return MakePaint(solid, userBox);
      }
      QPDFObjectHandle pattern = QPDFObjectHandle::newDictionary();
      pattern.replaceKey("/Type", QPDFObjectHandle::newName("/Pattern"));
      pattern.replaceKey("/PatternType", QPDFObjectHandle::newInteger(2));
      pattern.replaceKey("/Shading", sh);
      pattern.replaceKey("/Matrix", MatrixArray(Multiply(shadingToUser, userToParent)));
      patternOps(pdf_.makeIndirectObject(pattern));
      // Points at the caller's brush, so the paint must not outlive it.
      if (!opaque) p.alphaGradient = &brush;
      break;
    }
    case Brush::Kind::kImage:
    case Brush::Kind::kVisual: {
      if (brush.kind == Brush::Kind::kImage && !brush.image) break;
      if (brush.kind == Brush::Kind::kVisual && !brush.visual) break;
      if (brush.viewbox.Empty() || brush.viewport.Empty()) break;
      // The tile is drawn into a target of its own here, before the operators that use it are
      // written.
      patternOps(TilePattern(brush, Multiply(brush.transform, userToParent), userBox));
      break;
    }
  }
  return p;
}

// `geometry` may run twice, first into the mask and then into the real target, so it has to look
// up Cur() and State() itself each time.
void PdfDevice::Impl::Painted(const Paint& paint, const Brush& brush, const Box& userBox,
                              const std::function<void()>& geometry) {
  if (!paint.alphaGradient) {
    SetAlpha(paint.alpha);
    geometry();
    return;
  }
  // The stops' alpha as a luminosity soft mask: the same geometry painted
  // with a grey gradient of the alphas.
  Save();
  // The mask form is placed by the transform in force at its gs operator, so its own space is the
  // current user space and the pattern matrix needs no further factor.
  PushTarget(Target::Kind::kMask, State().ctm, true);
  Matrix shadingToUser;
  QPDFObjectHandle sh = GradientShading(brush, userBox, true, &shadingToUser);
  if (!sh.isNull()) {
    QPDFObjectHandle pattern = QPDFObjectHandle::newDictionary();
    pattern.replaceKey("/Type", QPDFObjectHandle::newName("/Pattern"));
    pattern.replaceKey("/PatternType", QPDFObjectHandle::newInteger(2));
    pattern.replaceKey("/Shading", sh);
    pattern.replaceKey("/Matrix", MatrixArray(shadingToUser));
    const uint32_t r = AddResource(kPatternRes, pdf_.makeIndirectObject(pattern));
    // Registered with the mask's target, which is the one that names it.
    Use(r);
    Cur().content.append("/Pattern cs ").append(Name(r)).append(" scn\n");
    Cur().content.append("/Pattern CS ").append(Name(r)).append(" SCN\n");
    // The geometry's own colour operators are taken as set: here it
    // paints with the alphas.
    State().fill = paint.fillOps;
    State().stroke = paint.strokeOps;
    geometry();
  }
  Target mask = std::move(targets_.back());
  targets_.pop_back();
  QPDFObjectHandle form = NewStream(mask.content, true);
  QPDFObjectHandle d = form.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  // Without a usable box a large one stands in, so that the form is not clipped away.
  const Box b = userBox.Valid() ? userBox : Box{-1e5, -1e5, 1e5, 1e5};
  d.replaceKey("/BBox", RectArray(b.x0, b.y0, b.x1, b.y1));
  QPDFObjectHandle group = QPDFObjectHandle::newDictionary();
  group.replaceKey("/S", QPDFObjectHandle::newName("/Transparency"));
  // Brightness is measured in grey, so an alpha of 0.4 in the gradient masks to 0.4.
  group.replaceKey("/CS", QPDFObjectHandle::newName("/DeviceGray"));
  d.replaceKey("/Group", group);
  d.replaceKey("/Resources", ResourcesOf(mask));
  QPDFObjectHandle smask = QPDFObjectHandle::newDictionary();
  smask.replaceKey("/S", QPDFObjectHandle::newName("/Luminosity"));
  smask.replaceKey("/G", form);
  QPDFObjectHandle gs = QPDFObjectHandle::newDictionary();
  gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
  gs.replaceKey("/SMask", smask);
  const uint32_t r = AddResource(kGStateRes, pdf_.makeIndirectObject(gs));
  Use(r);
  // Follows the Save above, so that the Restore at the end also takes the mask away.
  Cur().content.append(Name(r)).append(" gs\n");
  SetAlpha(paint.alpha);
  geometry();
  Restore();
}

// --- painting ------------------------------------------------------------------

// A lone rectangle is filled alike under either rule and in either
// direction: "re" with a positive size. Opaque rectangles filled one after
// another with the same colour become one path and one fill (their union is
// what the fills paint one by one).
void PdfDevice::Impl::FillSolidRect(const Rect& rect, const Brush& brush) {
  const Color& c = brush.color;
  if (!(c.r == lastSolid_.r && c.g == lastSolid_.g && c.b == lastSolid_.b)) {
    lastSolid_ = c;
    lastSolidFill_ = ColorOps(c, false);
    lastSolidStroke_ = ColorOps(c, true);
  }
  // Must come before the join test: it may append an operator, and the changed content size then
  // prevents the join.
  SetAlpha(std::clamp(static_cast<double>(brush.opacity), 0.0, 1.0) * std::clamp(c.a, 0.0f, 1.0f));
  std::string& o = Cur().content;
  GState& state = State();
  // Joining needs full opacity, since overlaps of translucent fills would otherwise show
  // differently. Target, save depth and content size show that nothing came between.
  const bool merge = state.alpha == 1 && state.fill == lastSolidFill_ && mergeTarget_ == Cur().serial &&
                     mergeEnd_ == o.size() && mergeStates_ == Cur().states.size();
  if (merge) {
    // 0 0 10 5 re f followed by 0 5 10 5 re f becomes two re and one f.
    o.resize(o.size() - 2);  // the last "f\n"
  } else if (state.fill != lastSolidFill_) {
    o.append(lastSolidFill_);
    state.fill = lastSolidFill_;
  }
  // "x y w h re\nf\n", written backwards and appended at once.
  const int d = state.digits;
  char buf[4 * kNumberRoom + 16];
  char* const end = buf + sizeof buf;
  char* p = end - 6;
  std::memcpy(p, " re\nf\n", 6);
  p = FormatNumber(p, rect.height, d);
  *--p = ' ';
  p = FormatNumber(p, rect.width, d);
  *--p = ' ';
  p = FormatNumber(p, rect.y, d);
  *--p = ' ';
  p = FormatNumber(p, rect.x, d);
  o.append(p, static_cast<size_t>(end - p));
  mergeTarget_ = Cur().serial;
  mergeStates_ = Cur().states.size();
  // The next rectangle may join only if the content still ends here.
  mergeEnd_ = o.size();
}

void PdfDevice::Impl::Fill(const Path& path, const Brush& brush) {
  // An empty path encloses nothing.
  if (!Drawing() || path.Empty()) return;
  Rect rect;
  if (brush.kind == Brush::Kind::kSolid && SingleRect(path, &rect)) {
    FillSolidRect(rect, brush);
    return;
  }
  const Box box = PathBox(path);
  const bool evenOdd = path.fillRule == xpsdraw::FillRule::kEvenOdd;
  // A single copy needs no pattern: the content itself is drawn under the path as clip.
  if ((brush.kind == Brush::Kind::kImage || brush.kind == Brush::Kind::kVisual) &&
      brush.tileMode == TileMode::kNone) {
    if ((brush.kind == Brush::Kind::kImage && !brush.image) || (brush.kind == Brush::Kind::kVisual && !brush.visual) ||
        brush.viewbox.Empty() || brush.viewport.Empty())
      return;
    // One copy of the content: clip to the path, draw it in brush space.
    Save();
    AppendPath(path, true);
    Op(evenOdd ? "W* n\n" : "W n\n");
    // A visual's own alphas would replace the brush's: it goes in a group.
    const bool group = brush.kind == Brush::Kind::kVisual && brush.opacity < 1;
    if (group)
      BeginGroup(brush.opacity, nullptr, {box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0});
    else
      SetAlpha(brush.opacity);
    // The clip and the group's bounds are in user space, so the brush's transform comes after
    // them.
    Transform(brush.transform);
    DrawTileContent(brush, true);
    // The group must be drawn before Restore lifts the clip.
    if (group) EndGroup();
    Restore();
    return;
  }
  const Paint paint = MakePaint(brush, box);
  if (!paint.ok) return;
  Painted(paint, brush, box, [&] {
    // The colour is written only when it differs from the one in force in the target being
    // painted.
    if (State().fill != paint.fillOps) {
      Cur().content.append(paint.fillOps);
      State().fill = paint.fillOps;
    }
    AppendPath(path, true);
    Op(evenOdd ? "f*\n" : "f\n");
  });
}

void PdfDevice::Impl::StrokePath(const Path& path, const Stroke& stroke, const Brush& brush) {
  // The negated test also refuses a NaN width.
  if (!Drawing() || path.Empty() || !(stroke.width > 0)) return;
  if (xpsdraw::NeedsOwnCaps(stroke) && StrokeWithOwnCaps(path, stroke, brush)) return;
  // Leaves room for the line's own width around the path, which lies along its middle.
  const Box box = PathBox(path).Grown(stroke.width * 2);
  const Brush* b = &brush;
  const Paint paint = MakePaint(*b, box);
  if (!paint.ok) return;
  std::string line;
  AppendNumber(&line, stroke.width, 4);
  line.append(" w ");
  const bool dashed = !stroke.dashes.empty();
  double dashSum = 0;
  // A pattern of zero lengths is not allowed in PDF, so such a stroke is drawn solid.
  for (double d : stroke.dashes) dashSum += std::max(0.0, d);
  // The line state has one cap for all ends, so a dashed line takes its dash cap everywhere.
  const xpsdraw::LineCap cap = dashed && dashSum > 0 ? stroke.dashCap : stroke.startCap;
  // A triangle has no counterpart and is drawn round here.
  const int capCode = cap == xpsdraw::LineCap::kRound || cap == xpsdraw::LineCap::kTriangle ? 1
                      : cap == xpsdraw::LineCap::kSquare                                   ? 2
                                                                                           : 0;
  AppendInt(&line, capCode);
  line.append(" J ");
  AppendInt(&line, stroke.join == xpsdraw::LineJoin::kRound ? 1 : stroke.join == xpsdraw::LineJoin::kBevel ? 2 : 0);
  line.append(" j ");
  if (stroke.join == xpsdraw::LineJoin::kMiter) {
    // PDF does not accept a miter limit below 1.
    AppendNumber(&line, std::max(1.0, stroke.miterLimit), 3);
    line.append(" M ");
  }
  line.push_back('[');
  if (dashed && dashSum > 0) {
    for (double d : stroke.dashes) {
      // Dashes are given in multiples of the width: a dash of 3 on a line of width 2 is 6 long.
      AppendNumber(&line, std::max(0.0, d) * stroke.width, 4);
      line.push_back(' ');
    }
  }
  line.append("] ");
  AppendNumber(&line, dashed && dashSum > 0 ? stroke.dashOffset * stroke.width : 0, 4);
  line.append(" d\n");
  Painted(paint, *b, box, [&] {
    if (State().stroke != paint.strokeOps) {
      Cur().content.append(paint.strokeOps);
      State().stroke = paint.strokeOps;
    }
    // Compared as text, so strokes of the same style write it once.
    if (State().line != line) {
      Cur().content.append(line);
      State().line = line;
    }
    AppendPath(path, false);
    Op("S\n");
  });
}

// The line state has one cap for every end and no triangle: a stroke whose
// start, end and dash caps differ, or that has a triangle among them, is
// drawn with flat ends (split into its dashes when dashed) and its caps are
// filled as shapes beside it. False when it would become too many dashes:
// it is drawn with the one cap.
bool PdfDevice::Impl::StrokeWithOwnCaps(const Path& path, const Stroke& stroke, const Brush& brush) {
  Path pieces;
  std::vector<xpsdraw::StrokeEnd> ends;
  const bool dashed = xpsdraw::HasDashes(stroke);
  if (dashed) {
    // Curves become lines within 1/100 point on the page.
    const Matrix& m = State().ctm;
    const double scale = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
    // On the page the deviation stays at 1/100 point: a scale of 0.75 allows about 0.0133 units.
    const double tolerance = scale > 0 && std::isfinite(scale) ? 0.01 / scale : 0.01;
    // Nothing has been written yet, so the caller can still draw the stroke in the ordinary way.
    if (!xpsdraw::DashPieces(path, stroke, tolerance, &pieces, &ends)) return false;
  } else {
    xpsdraw::FigureEnds(path, stroke, &ends);
  }
  Path caps;
  // Overlapping caps then fill as their union instead of cancelling out.
  caps.fillRule = xpsdraw::FillRule::kNonZero;
  xpsdraw::AppendCapShapes(ends, stroke.width / 2, stroke.width / 4, &caps);
  Stroke plain = stroke;
  // The caps are drawn apart, so the line handed back to StrokePath has flat ends and no dashes.
  plain.startCap = plain.endCap = plain.dashCap = xpsdraw::LineCap::kFlat;
  plain.dashes.clear();
  plain.dashOffset = 0;
  // The line and its caps overlap: a translucent paint goes on them as one
  // group, so that the overlap does not show.
  Brush inner = brush;
  double alpha = std::clamp(std::isfinite(brush.opacity) ? double(brush.opacity) : 1.0, 0.0, 1.0);
  if (brush.kind == Brush::Kind::kSolid) {
    // The alpha moves from the brush to the group: opacity 0.5 and colour alpha 0.5 give a group
    // at 0.25 with an opaque colour inside.
    alpha *= std::clamp(brush.color.a, 0.0f, 1.0f);
    inner.color.a = 1;
  }
  inner.opacity = 1;
  const bool group = alpha < 1;
  if (group) {
    const Box box = PathBox(path).Grown(stroke.width * 2);
    BeginGroup(alpha, nullptr, {box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0});
  }
  // Dashes have already been cut into separate figures, so these are stroked instead of the path.
  const Path& line = dashed ? pieces : path;
  if (!line.Empty()) StrokePath(line, plain, inner);
  if (!caps.Empty()) Fill(caps, inner);
  if (group) EndGroup();
  return true;
}

// --- text ------------------------------------------------------------------------

PdfDevice::Impl::FontRecord* PdfDevice::Impl::FontFor(const xpsdraw::Font* font) {
  auto it = fonts_.find(font->id);
  if (it != fonts_.end()) return it->second.face ? &it->second : nullptr;
  // The record is made before the font is examined, so a failure is remembered.
  FontRecord& f = fonts_[font->id];
  f.font = font;
  // The blob refers to the font's bytes without copying them.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font->bytes.data()),
                                   static_cast<unsigned>(font->bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                   nullptr);
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(std::max(0, font->faceIndex)));
  // The face keeps its own reference.
  hb_blob_destroy(blob);
  // HarfBuzz returns an empty face for bad data instead of null, so the glyph count is the test.
  if (hb_face_get_glyph_count(face) == 0) {
    hb_face_destroy(face);
    Problem("font " + font->partName + " cannot be embedded: it is not a font");
    return nullptr;
  }
  hb_blob_t* cff = hb_face_reference_table(face, HB_TAG('C', 'F', 'F', ' '));
  // Outlines in a CFF table need other font types and another file key when embedding.
  f.cff = hb_blob_get_length(cff) > 0;
  hb_blob_destroy(cff);
  f.face = face;
  f.hbFont = hb_font_create(face);
  f.upem = std::max(1u, hb_face_get_upem(face));
  QPDFObjectHandle type0 = QPDFObjectHandle::newDictionary();
  type0.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
  type0.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type0"));
  type0.replaceKey("/Encoding", QPDFObjectHandle::newName("/Identity-H"));
  // Only the frame of the font. Pages already refer to this object, and EmbedFont completes it
  // once the glyphs are known.
  f.resource = AddResource(kFontRes, pdf_.makeIndirectObject(type0));
  return &f;
}

int PdfDevice::Impl::GlyphWidth(FontRecord& f, uint32_t glyph) {
  auto it = f.widths.find(glyph);
  if (it != f.widths.end()) return it->second;
  const hb_position_t adv = hb_font_get_glyph_h_advance(f.hbFont, glyph);
  // In thousandths of an em: an advance of 1024 at 2048 units per em is 500. The same rounded
  // value goes into the width table and the pen position, so the two cannot drift apart.
  const int w = static_cast<int>(std::lround(adv * 1000.0 / f.upem));
  // Also marks the glyph as drawn, which puts it in the subset.
  f.widths[glyph] = w;
  return w;
}

namespace {

std::string PostScriptName(hb_face_t* face) {
  char buf[128];
  unsigned len = sizeof buf;
  std::string name;
  if (hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, buf) > 0) name = buf;
  std::string clean;
  for (char c : name)
    if (c > 32 && c < 127 && !std::strchr("()<>[]{}/%#", c)) clean.push_back(c);
  return clean.empty() ? "Font" : clean;
}

int16_t ReadInt16(hb_blob_t* blob, unsigned offset) {
  unsigned len = 0;
  const char* d = hb_blob_get_data(blob, &len);
  // A missing or short table reads as 0.
  if (!d || offset + 2 > len) return 0;
  return static_cast<int16_t>((static_cast<uint8_t>(d[offset]) << 8) | static_cast<uint8_t>(d[offset + 1]));
}

void AppendUtf16Hex(std::string* out, const std::u16string& text) {
  // One group of four digits per UTF-16 unit, so a character outside the basic plane becomes its
  // surrogate pair.
  for (char16_t c : text) Hex4(out, c);
}

}  // namespace

void PdfDevice::Impl::EmbedFont(FontRecord& f) {
  if (!f.face) return;
  QPDFObjectHandle type0 = resources_[f.resource].object;
  // The subset: the glyphs drawn, at their own indices.
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  hb_blob_t* subsetBlob = nullptr;
  if (input) {
    hb_set_t* glyphs = hb_subset_input_glyph_set(input);
    for (const auto& [g, w] : f.widths) hb_set_add(glyphs, g);
    // The content streams hold the font's original glyph indices, so the subset must keep them.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    if (hb_face_t* sub = hb_subset_or_fail(f.face, input)) {
      subsetBlob = hb_face_reference_blob(sub);
      hb_face_destroy(sub);
    }
    hb_subset_input_destroy(input);
  }
  std::string program;
  if (subsetBlob) {
    unsigned len = 0;
    const char* d = hb_blob_get_data(subsetBlob, &len);
    // Copied, because the blob's memory goes with it.
    program.assign(d, len);
    hb_blob_destroy(subsetBlob);
  }
  if (program.empty()) {
    Problem("font " + f.font->partName + " could not be subset; it is embedded whole");
    // The whole font keeps the same indices, so the text still works with it.
    program.assign(reinterpret_cast<const char*>(f.font->bytes.data()), f.font->bytes.size());
  }
  // A six-letter tag from the glyph set, as subsets are named.
  uint32_t hash = 2166136261u;
  for (const auto& [g, w] : f.widths) hash = (hash ^ g) * 16777619u;
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    // Base 26, lowest digit first: a remainder of 0 is A, 25 is Z.
    tag.push_back(static_cast<char>('A' + hash % 26));
    hash /= 26;
  }
  const std::string baseName = "/" + tag + "+" + PostScriptName(f.face);

  hb_blob_t* head = hb_face_reference_table(f.face, HB_TAG('h', 'e', 'a', 'd'));
  const double scale = 1000.0 / f.upem;
  QPDFObjectHandle bbox = QPDFObjectHandle::newArray();
  // The bounding box in the head table, as xMin, yMin, xMax and yMax, scaled to 1/1000 em: -1024
  // at 2048 units per em gives -500.
  for (unsigned off : {36u, 38u, 40u, 42u})
    bbox.appendItem(QPDFObjectHandle::newInteger(std::lround(ReadInt16(head, off) * scale)));
  hb_blob_destroy(head);
  hb_position_t ascender = 0, descender = 0, capHeight = 0;
  hb_ot_metrics_get_position(f.hbFont, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascender);
  hb_ot_metrics_get_position(f.hbFont, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descender);
  // Not every font states a cap height, so the ascender stands in.
  if (!hb_ot_metrics_get_position(f.hbFont, HB_OT_METRICS_TAG_CAP_HEIGHT, &capHeight)) capHeight = ascender;

  QPDFObjectHandle file = NewStream(program, true);
  // A font file with CFF outlines is embedded as a whole OpenType file, which this key has to
  // declare.
  if (f.cff) file.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/OpenType"));
  QPDFObjectHandle descriptor = QPDFObjectHandle::newDictionary();
  descriptor.replaceKey("/Type", QPDFObjectHandle::newName("/FontDescriptor"));
  descriptor.replaceKey("/FontName", QPDFObjectHandle::newName(baseName));
  descriptor.replaceKey("/Flags", QPDFObjectHandle::newInteger(4));
  descriptor.replaceKey("/FontBBox", bbox);
  descriptor.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(0));
  descriptor.replaceKey("/Ascent", QPDFObjectHandle::newInteger(std::lround(ascender * scale)));
  descriptor.replaceKey("/Descent", QPDFObjectHandle::newInteger(std::lround(descender * scale)));
  descriptor.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(std::lround(capHeight * scale)));
  descriptor.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
  descriptor.replaceKey(f.cff ? "/FontFile3" : "/FontFile2", file);

  // Widths: runs of consecutive glyphs.
  std::vector<std::pair<uint32_t, int>> widths(f.widths.begin(), f.widths.end());
  // The map has no order, and runs can be found only in sorted glyphs.
  std::sort(widths.begin(), widths.end());
  QPDFObjectHandle w = QPDFObjectHandle::newArray();
  // Glyphs 5, 6 and 9 give 5 [w5 w6] 9 [w9].
  for (size_t i = 0; i < widths.size();) {
    QPDFObjectHandle run = QPDFObjectHandle::newArray();
    const uint32_t first = widths[i].first;
    size_t j = i;
    while (j < widths.size() && widths[j].first == first + (j - i)) run.appendItem(QPDFObjectHandle::newInteger(widths[j++].second));
    w.appendItem(QPDFObjectHandle::newInteger(first));
    w.appendItem(run);
    i = j;
  }
  QPDFObjectHandle cid = QPDFObjectHandle::newDictionary();
  cid.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
  cid.replaceKey("/Subtype", QPDFObjectHandle::newName(f.cff ? "/CIDFontType0" : "/CIDFontType2"));
  cid.replaceKey("/BaseFont", QPDFObjectHandle::newName(baseName));
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  info.replaceKey("/Registry", QPDFObjectHandle::newString("Adobe"));
  info.replaceKey("/Ordering", QPDFObjectHandle::newString("Identity"));
  info.replaceKey("/Supplement", QPDFObjectHandle::newInteger(0));
  cid.replaceKey("/CIDSystemInfo", info);
  cid.replaceKey("/FontDescriptor", pdf_.makeIndirectObject(descriptor));
  cid.replaceKey("/W", w);
  // Codes are glyph indices already. The map belongs to TrueType outlines only.
  if (!f.cff) cid.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newName("/Identity"));
  QPDFObjectHandle descendants = QPDFObjectHandle::newArray();
  descendants.appendItem(pdf_.makeIndirectObject(cid));

  // ToUnicode: each glyph's text as the runs gave it.
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<uint32_t, std::u16string>> text(f.text.begin(), f.text.end());
  // A block may hold at most 100 entries, so 250 glyphs make blocks of 100, 100 and 50.
  for (size_t i = 0; i < text.size(); i += 100) {
    const size_t n = std::min<size_t>(100, text.size() - i);
    AppendInt(&cmap, static_cast<long long>(n));
    cmap.append(" beginbfchar\n");
    for (size_t k = i; k < i + n; ++k) {
      cmap.push_back('<');
      Hex4(&cmap, text[k].first);
      cmap.append("> <");
      AppendUtf16Hex(&cmap, text[k].second);
      cmap.append(">\n");
    }
    cmap.append("endbfchar\n");
  }
  cmap.append("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");

  // resources_ and the pages share this object, so keys set now reach the earlier pages too.
  type0.replaceKey("/BaseFont", QPDFObjectHandle::newName(baseName));
  type0.replaceKey("/DescendantFonts", descendants);
  type0.replaceKey("/ToUnicode", NewStream(cmap, true));
}

void PdfDevice::Impl::FillGlyphs(const GlyphRun& run, const Brush& brush) {
  if (!Drawing() || run.glyphs.empty() || !run.font || !(run.emSize > 0)) return;
  FontRecord* f = FontFor(run.font);
  if (!f) return;
  // Text space: 1 unit per em, y up, the glyphs' own rotation and shear.
  const double s = run.emSize;
  const double shear = run.italicSimulation ? kItalicShear : 0;
  // The minus turns the glyphs upright, since text space has y up and user space y down. Sideways
  // glyphs are turned a quarter anticlockwise.
  Matrix text = run.sideways ? Matrix{0, -s, -s, -shear * s, 0, 0} : Matrix{s, 0, shear * s, -s, 0, 0};
  Matrix toText;
  if (!Invert(text, &toText)) return;
  Box box;
  for (const GlyphRun::Glyph& g : run.glyphs) box.Add(g.origin);
  // The box so far covers origins only. The margin of 1.5 em makes room for the outlines.
  box = box.Grown(s * 1.5);
  const Paint paint = MakePaint(brush, box);
  if (!paint.ok) return;
  // The text each glyph stands for, for the ToUnicode map: the first text
  // a glyph is given. A run in which a glyph stands for other text than
  // that (a glyph shared by two characters, a space for a no-break space)
  // carries its own text as the ActualText of a marked span.
  bool ownText = false;
  for (const GlyphRun::Glyph& g : run.glyphs) {
    // Codes are two bytes, so higher indices cannot be written. They are skipped here and in the
    // drawing loop alike.
    if (g.index > 0xFFFF) continue;
    // Called for its side effect: the glyph is recorded for the subset.
    GlyphWidth(*f, g.index);
    if (g.textLength == 0 || g.textBegin + g.textLength > run.text.size()) continue;
    // Adds an entry only for a glyph without one, so the first text stays.
    auto [it, added] = f->text.try_emplace(g.index);
    if (added)
      it->second = run.text.substr(g.textBegin, g.textLength);
    else if (!ownText)
      ownText = run.text.compare(g.textBegin, g.textLength, it->second) != 0;
  }
  std::string span;
  if (ownText) {
    // FEFF is the byte order mark that declares the text as UTF-16.
    span = "/Span<</ActualText<FEFF";
    for (char16_t c : run.text) Hex4(&span, c);
    span.append(">>>BDC\n");
  }
  const std::string fontName = Name(f->resource);
  Painted(paint, brush, box, [&] {
    Use(f->resource);  // here, or in the soft mask that paints the run too
    std::string& o = Cur().content;
    if (State().fill != paint.fillOps) {
      o.append(paint.fillOps);
      State().fill = paint.fillOps;
    }
    if (run.boldSimulation) {
      if (State().stroke != paint.strokeOps) {
        o.append(paint.strokeOps);
        State().stroke = paint.strokeOps;
      }
      std::string line;
      // Bold is imitated by stroking the outline as well, with a line of 2 per cent of the em:
      // 0.24 at an em of 12.
      AppendNumber(&line, s * 0.02, 4);
      line.append(" w 0 J 1 j []0 d\n");
      if (State().line != line) {
        o.append(line);
        State().line = line;
      }
    }
    // The font size is 1 and the em sits in the matrix, so positions below are in ems.
    o.append(span).append("BT\n").append(fontName).append(" 1 Tf\n");
    if (run.boldSimulation) o.append("2 Tr\n");
    const Point origin = run.glyphs.front().origin;
    Matrix tm = text;
    // The first glyph's origin becomes the origin of text space.
    tm.x0 = origin.x;
    tm.y0 = origin.y;
    for (double v : {tm.xx, tm.xy, tm.yx, tm.yy}) {
      AppendNumber(&o, v, 5);
      o.push_back(' ');
    }
    const int d = State().digits;
    AppendNumber(&o, tm.x0, d);
    o.push_back(' ');
    AppendNumber(&o, tm.y0, d);
    o.append(" Tm\n");
    // Glyph positions in text space relative to the first; a glyph off the
    // line the text runs on starts a new line (Td), one on it is placed with
    // a TJ adjustment where it differs from the advance.
    double lineX = 0, lineY = 0, penX = 0;
    bool open = false;
    for (const GlyphRun::Glyph& g : run.glyphs) {
      if (g.index > 0xFFFF) continue;
      const Point rel{g.origin.x - origin.x, g.origin.y - origin.y};
      // The inverse without its offset, since rel is already a difference between two points.
      const double tx = toText.xx * rel.x + toText.yx * rel.y, ty = toText.xy * rel.x + toText.yy * rel.y;
      if (std::fabs(ty - lineY) > 1e-4) {
        // A new line cannot start inside an open TJ array.
        if (open) o.append("]TJ\n");
        open = false;
        // Td counts from the start of the current line and not from the pen, hence lineX.
        AppendNumber(&o, tx - lineX, 4);
        o.push_back(' ');
        AppendNumber(&o, ty - lineY, 4);
        o.append(" Td\n");
        lineX = penX = tx;
        lineY = ty;
      }
      if (!open) {
        o.push_back('[');
        open = true;
      }
      // TJ subtracts its numbers, in thousandths of an em: with the pen at 0.5 and the glyph at
      // 0.6 the adjustment is -100.
      const double adjust = (penX - tx) * 1000;
      if (std::fabs(adjust) >= 0.5) {
        AppendInt(&o, std::llround(adjust));
        // The pen moves by the rounded amount actually written, so rounding errors do not add up
        // along the line.
        penX -= std::llround(adjust) / 1000.0;
      }
      o.push_back('<');
      Hex4(&o, g.index);
      o.push_back('>');
      penX += GlyphWidth(*f, g.index) / 1000.0;
    }
    if (open) o.append("]TJ\n");
    o.append("ET\n");
    // Closes the marked span opened before BT.
    if (ownText) o.append("EMC\n");
  });
}

// --- groups --------------------------------------------------------------------

void PdfDevice::Impl::BeginGroup(double opacity, const Brush* mask, const Rect& bounds) {
  if (!Drawing()) return;
  opacity = std::clamp(std::isfinite(opacity) ? opacity : 1.0, 0.0, 1.0);
  // Content at full opacity without a mask looks the same outside a group, so a save is enough.
  // The kind is noted for EndGroup.
  if (opacity >= 1 && !mask) {
    Save();
    groupKinds_.push_back(true);
    return;
  }
  groupKinds_.push_back(false);
  int maskState = -1;
  Box b;
  if (!bounds.Empty()) {
    b.Add({bounds.x, bounds.y});
    b.Add({bounds.x + bounds.width, bounds.y + bounds.height});
  } else {
    // No bounds: the whole sheet, in user space.
    Matrix toUser;
    if (Invert(State().ctm, &toUser)) b = Box{0, 0, sheetWidth_, sheetHeight_}.Through(toUser);
  }
  // Keeps the corners finite, so that valid numbers are written.
  if (!b.Valid()) b = {0, 0, 0, 0};  // a transform that shows nothing
  if (mask) {
    // The mask's alpha over the bounds, as an alpha soft mask.
    PushTarget(Target::Kind::kMask, State().ctm, true);
    Path rect;
    rect.ops = {Path::Op::kMove, Path::Op::kLine, Path::Op::kLine, Path::Op::kLine, Path::Op::kClose};
    rect.points = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}};
    rect.fillRule = xpsdraw::FillRule::kNonZero;
    // Draws into the mask's target, so what counts is the alpha this leaves behind, whatever the
    // colour.
    Fill(rect, *mask);
    Target m = std::move(targets_.back());
    targets_.pop_back();
    QPDFObjectHandle form = NewStream(m.content, true);
    QPDFObjectHandle d = form.getDict();
    d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    d.replaceKey("/BBox", RectArray(b.x0, b.y0, b.x1, b.y1));
    QPDFObjectHandle group = QPDFObjectHandle::newDictionary();
    group.replaceKey("/S", QPDFObjectHandle::newName("/Transparency"));
    d.replaceKey("/Group", group);
    d.replaceKey("/Resources", ResourcesOf(m));
    QPDFObjectHandle smask = QPDFObjectHandle::newDictionary();
    // Takes the alpha of the form, not its brightness as Painted does for gradients.
    smask.replaceKey("/S", QPDFObjectHandle::newName("/Alpha"));
    smask.replaceKey("/G", form);
    QPDFObjectHandle gs = QPDFObjectHandle::newDictionary();
    gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    gs.replaceKey("/SMask", smask);
    // The group's opacity goes into the same state, so one gs operator sets both.
    gs.replaceKey("/ca", QPDFObjectHandle::newReal(opacity, 3));
    gs.replaceKey("/CA", QPDFObjectHandle::newReal(opacity, 3));
    maskState = static_cast<int>(AddResource(kGStateRes, pdf_.makeIndirectObject(gs)));
  }
  // A copy, since PushTarget adds to the vector that holds the state.
  const Matrix ctm = State().ctm;
  // The form is drawn later under the same transform, so its own space is the user space of this
  // moment.
  PushTarget(Target::Kind::kGroup, ctm, true);
  Cur().opacity = opacity;
  Cur().maskGState = maskState;
  Cur().bounds = {b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
}

void PdfDevice::Impl::EndGroup() {
  if (!Drawing() || groupKinds_.empty()) return;
  const bool plain = groupKinds_.back();
  groupKinds_.pop_back();
  if (plain) {
    Restore();
    return;
  }
  if (targets_.size() < 2) return;
  // Moved out first; after the pop, Cur() is the target the group was opened in and will be drawn
  // on.
  Target g = std::move(targets_.back());
  targets_.pop_back();
  QPDFObjectHandle form = NewStream(g.content, true);
  QPDFObjectHandle d = form.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  d.replaceKey("/BBox", RectArray(g.bounds.x, g.bounds.y, g.bounds.x + g.bounds.width, g.bounds.y + g.bounds.height));
  QPDFObjectHandle group = QPDFObjectHandle::newDictionary();
  group.replaceKey("/S", QPDFObjectHandle::newName("/Transparency"));
  d.replaceKey("/Group", group);
  d.replaceKey("/Resources", ResourcesOf(g));
  const uint32_t x = AddResource(kXObjectRes, form);
  // Limits the alpha and the soft mask to this one drawing.
  Save();
  if (g.maskGState >= 0) {
    Use(static_cast<uint32_t>(g.maskGState));
    Cur().content.append(Name(static_cast<uint32_t>(g.maskGState))).append(" gs\n");
    // The mask's state has set this alpha in the content, so it is only noted here.
    State().alpha = g.opacity;
  } else {
    SetAlpha(g.opacity);
  }
  // Registered in the target the group is drawn on, beside the name written next.
  Use(x);
  Cur().content.append(Name(x)).append(" Do\n");
  Restore();
}

// ---------------------------------------------------------------------------

PdfDevice::PdfDevice(Writer writer) : impl_(std::make_unique<Impl>(std::move(writer))) { impl_->owner = this; }
// Defined here, where Impl is complete; unique_ptr needs that to delete it.
PdfDevice::~PdfDevice() = default;

bool PdfDevice::BeginSheet(double w, double h) { return impl_->BeginSheet(w, h); }
bool PdfDevice::EndSheet() { return impl_->EndSheet(); }
// Finish writes these values into the viewer preferences, so they must be set before it. The name
// carries its leading slash.
void PdfDevice::SetPrintPreferences(int copies, const std::string& duplexName) {
  impl_->copies = copies;
  impl_->duplexName = duplexName;
}
bool PdfDevice::Finish(std::string* message) { return impl_->Finish(message); }
bool PdfDevice::BeginPage(double w, double h) { return impl_->BeginPage(w, h); }
bool PdfDevice::EndPage() { return impl_->EndPage(); }
void PdfDevice::Save() { impl_->Save(); }
void PdfDevice::Restore() { impl_->Restore(); }
void PdfDevice::Transform(const Matrix& m) { impl_->Transform(m); }
void PdfDevice::Clip(const Path& path) { impl_->Clip(path); }
void PdfDevice::BeginGroup(double opacity, const Brush* mask, const Rect& bounds) {
  impl_->BeginGroup(opacity, mask, bounds);
}
void PdfDevice::EndGroup() {
  impl_->EndGroup();
  // Tested after the group is closed: while an inner target is open the page cannot be cut.
  impl_->CutPage();
}
void PdfDevice::Fill(const Path& path, const Brush& brush) {
  impl_->Fill(path, brush);
  impl_->CutPage();
}
void PdfDevice::StrokePath(const Path& path, const Stroke& stroke, const Brush& brush) {
  impl_->StrokePath(path, stroke, brush);
  impl_->CutPage();
}
void PdfDevice::FillGlyphs(const GlyphRun& run, const Brush& brush) {
  impl_->FillGlyphs(run, brush);
  impl_->CutPage();
}
// Hands the list over and leaves an empty one, so the limit on reports starts afresh.
std::vector<xpsdraw::DrawProblem> PdfDevice::TakeProblems() { return std::exchange(impl_->problems, {}); }

}  // namespace pdfdev
