/*
 * Decodes JPEG XR images with jxrlib in a forked child process and brings the result back through
 * a pipe. DecodeJxr forks; the child runs DecodeHere on its inherited copy of the data and writes
 * a Reply, then the pixels, then the profile. The parent reads them in that same order, checks the
 * announced sizes before allocating, closes the pipe and collects the child's exit status. A child
 * that crashes, runs too long or sends too little thus becomes an error result for the caller.
 */
#include "platform/graphics/wic_jxr.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

extern "C" {
#include <JXRGlue.h>
}

namespace wic {
namespace {

// jxrlib's names that differ from the imaging layer's: the same layouts.
struct Name {
  const PKPixelFormatGUID* guid;
  const char* name;
};
// Uses one name for both sides; the entries written out in full are those where jxrlib's name
// differs. The string has to occur in WIC_PIXEL_FORMATS, or the imaging layer refuses the decoded
// frame.
#define JXR(n) {&GUID_PKPixelFormat##n, #n}
const Name kNames[] = {
    JXR(BlackWhite), JXR(8bppGray), JXR(16bppGray), {&GUID_PKPixelFormat16bppRGB555, "16bppBGR555"},
    {&GUID_PKPixelFormat16bppRGB565, "16bppBGR565"}, JXR(24bppBGR), JXR(24bppRGB), JXR(32bppBGR), JXR(32bppBGRA),
    JXR(32bppPBGRA), JXR(32bppRGBA), {&GUID_PKPixelFormat32bppRGB101010, "32bppBGR101010"}, JXR(32bppCMYK),
    JXR(48bppRGB), JXR(64bppRGBA), JXR(64bppPRGBA), JXR(64bppCMYK), JXR(40bppCMYKAlpha), JXR(80bppCMYKAlpha),
    JXR(24bpp3Channels), JXR(32bpp4Channels), JXR(40bpp5Channels), JXR(48bpp6Channels), JXR(56bpp7Channels),
    JXR(64bpp8Channels), JXR(32bpp3ChannelsAlpha), JXR(40bpp4ChannelsAlpha), JXR(48bpp5ChannelsAlpha),
    JXR(56bpp6ChannelsAlpha), JXR(64bpp7ChannelsAlpha), JXR(72bpp8ChannelsAlpha), JXR(48bpp3Channels),
    JXR(64bpp4Channels), JXR(80bpp5Channels), JXR(96bpp6Channels), JXR(112bpp7Channels), JXR(128bpp8Channels),
    JXR(64bpp3ChannelsAlpha), JXR(80bpp4ChannelsAlpha), JXR(96bpp5ChannelsAlpha), JXR(112bpp6ChannelsAlpha),
    JXR(128bpp7ChannelsAlpha), JXR(144bpp8ChannelsAlpha), JXR(32bppGrayFloat), JXR(96bppRGBFloat),
    JXR(128bppRGBFloat), JXR(128bppRGBAFloat), JXR(128bppPRGBAFloat), JXR(16bppGrayFixedPoint),
    JXR(48bppRGBFixedPoint), JXR(64bppRGBAFixedPoint), JXR(64bppRGBFixedPoint), JXR(32bppGrayFixedPoint),
    JXR(96bppRGBFixedPoint), JXR(128bppRGBAFixedPoint), JXR(128bppRGBFixedPoint), JXR(16bppGrayHalf),
    JXR(48bppRGBHalf), JXR(64bppRGBAHalf), JXR(64bppRGBHalf), JXR(32bppRGBE),
};
#undef JXR

const char* NameOf(const PKPixelFormatGUID& guid) {
  for (const Name& n : kNames)
    if (std::memcmp(n.guid, &guid, sizeof guid) == 0) return n.name;
  return nullptr;
}

struct DecoderGuard {
  PKImageDecode* decoder = nullptr;
  WMPStream* stream = nullptr;  // owned until the decoder takes it
  ~DecoderGuard() {
    if (decoder) decoder->Release(&decoder);
    if (stream) stream->Close(&stream);
  }
};

}  // namespace

bool IsJxr(const uint8_t* data, size_t size) {
  return size >= 4 && data[0] == 'I' && data[1] == 'I' && data[2] == 0xBC && data[3] <= 1;
}

namespace {

JxrResult DecodeHere(const uint8_t* data, size_t size, uint64_t maxBytes, JxrFrame* frame) {
  DecoderGuard g;
  if (Failed(CreateWS_Memory(&g.stream, const_cast<uint8_t*>(data), size))) return JxrResult::kOutOfMemory;
  if (Failed(PKImageDecode_Create_WMP(&g.decoder))) return JxrResult::kOutOfMemory;
  // Until this succeeds the guard closes the stream itself. Afterwards the decoder is made its
  // owner and the guard's pointer is cleared, so the stream is closed exactly once.
  if (Failed(g.decoder->Initialize(g.decoder, g.stream))) return JxrResult::kBadHeader;
  g.decoder->fStreamOwner = 1;
  g.stream = nullptr;
  // The alpha plane is decoded with the image (jxrlib skips it unless asked).
  if (g.decoder->WMP.bHasAlpha) g.decoder->WMP.wmiSCP.uAlphaMode = 2;
  PKPixelFormatGUID guid;
  I32 width = 0, height = 0;
  if (Failed(g.decoder->GetPixelFormat(g.decoder, &guid)) || Failed(g.decoder->GetSize(g.decoder, &width, &height)) ||
      width <= 0 || height <= 0)
    return JxrResult::kBadHeader;
  const char* name = NameOf(guid);
  PKPixelInfo info{};
  info.pGUIDPixFmt = &guid;
  if (!name || Failed(PixelFormatLookup(&info, LOOKUP_FORWARD)) || info.cbitUnit == 0) return JxrResult::kUnsupported;
  const uint64_t stride = (uint64_t(width) * info.cbitUnit + 7) / 8;
  // The decoder writes whole macroblock rows of 16 lines, in rows of a
  // 128-byte aligned stride: the work buffer has that room.
  const uint64_t workStride = (stride + 127) / 128 * 128;
  const uint64_t workRows = (uint64_t(height) + 15) / 16 * 16;
  // The padded work buffer has to fit the limit too. Dividing avoids overflow, and the 32-bit
  // bound is there because Copy takes its stride as U32.
  if (stride > maxBytes / uint64_t(height) || workStride > maxBytes / workRows || workStride > 0xFFFFFFFFu)
    return JxrResult::kTooLarge;
  std::vector<uint8_t> work;
  try {
    work.assign(static_cast<size_t>(workStride * workRows), 0);
    frame->pixels.assign(static_cast<size_t>(stride * height), 0);
  } catch (const std::bad_alloc&) {
    return JxrResult::kOutOfMemory;
  }
  Float resX = 0, resY = 0;
  if (!Failed(g.decoder->GetResolution(g.decoder, &resX, &resY))) {
    frame->dpiX = resX;
    frame->dpiY = resY;
  }
  U32 profileLength = 0;
  // The first call, without a buffer, only asks for the length. A profile embedded in the data
  // must be shorter than the data, which bounds the allocation; if reading it fails, the image is
  // kept without a profile.
  if (!Failed(g.decoder->GetColorContext(g.decoder, nullptr, &profileLength)) && profileLength > 0 &&
      profileLength < size) {
    frame->profile.resize(profileLength);
    if (Failed(g.decoder->GetColorContext(g.decoder, frame->profile.data(), &profileLength))) frame->profile.clear();
  }
  PKRect rect = {0, 0, width, height};
  if (Failed(g.decoder->Copy(g.decoder, &rect, work.data(), static_cast<U32>(workStride)))) return JxrResult::kBadImage;
  // Closes the gaps between the rows: in the example above, rows 384 bytes apart become rows 300
  // bytes apart, and the 14 extra lines are dropped.
  for (I32 y = 0; y < height; ++y)
    std::memcpy(frame->pixels.data() + size_t(y) * stride, work.data() + size_t(y) * workStride, static_cast<size_t>(stride));
  frame->format = name;
  frame->width = static_cast<uint32_t>(width);
  frame->height = static_cast<uint32_t>(height);
  frame->bitsPerPixel = info.cbitUnit;
  frame->stride = static_cast<size_t>(stride);
  return JxrResult::kOk;
}


// The longest a decoding process may take.
constexpr unsigned kChildSeconds = 30;

// What the decoding process sends back before the pixels and the profile.
struct Reply {
  // Sent as raw memory, which works because both ends are the same program after fork and share
  // one layout.
  uint32_t result;
  // Room for the longest name in kNames, 20 characters, and its terminator.
  char format[32];
  uint32_t width, height, bitsPerPixel;
  uint64_t stride, pixelBytes, profileBytes;
  double dpiX, dpiY;
};

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // A pipe may take only part of the data, so the loop goes on from where the write stopped.
    // With n 0 nothing is written and the call succeeds, as for an empty profile.
    const ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t k = read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    // A return of 0 means the writing end was closed before n bytes came, so the child ended
    // early.
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The decoding process: decodes and writes the reply; exits without
// running the parent's exit handlers.
[[noreturn]] void Child(int fd, const uint8_t* data, size_t size, uint64_t maxBytes) {
  // A failed assertion leaves no core file; a decoder that loops is stopped.
  const rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // Counts elapsed time, including time spent waiting for the parent to empty the pipe. The
  // signal's default action ends the child.
  alarm(kChildSeconds);
  JxrFrame frame;
  Reply reply{};
  reply.result = static_cast<uint32_t>(DecodeHere(data, size, maxBytes, &frame));
  std::strncpy(reply.format, frame.format.c_str(), sizeof reply.format - 1);
  reply.width = frame.width;
  reply.height = frame.height;
  reply.bitsPerPixel = frame.bitsPerPixel;
  reply.stride = frame.stride;
  reply.pixelBytes = frame.pixels.size();
  reply.profileBytes = frame.profile.size();
  reply.dpiX = frame.dpiX;
  reply.dpiY = frame.dpiY;
  const bool ok = WriteAll(fd, &reply, sizeof reply) && WriteAll(fd, frame.pixels.data(), frame.pixels.size()) &&
                  WriteAll(fd, frame.profile.data(), frame.profile.size());
  // Status 0 states that the whole reply was written; the parent relies on it.
  _exit(ok ? 0 : 1);
}

}  // namespace

// jxrlib stops the process with a failed assertion on some damaged images,
// so the image is decoded in a child process: a damaged image ends the
// child, not the print job.
JxrResult DecodeJxr(const uint8_t* data, size_t size, uint64_t maxBytes, JxrFrame* frame) {
  int fds[2];
  if (pipe(fds) != 0) return JxrResult::kOutOfMemory;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return JxrResult::kOutOfMemory;
  }
  if (pid == 0) {
    // With its own copy of the reading end open, the child's writes would not fail once the parent
    // has closed its end.
    close(fds[0]);
    Child(fds[1], data, size, maxBytes);
  }
  // Has to precede reading: while the parent holds a writing end, a dead child would not show as
  // end of file and ReadAll would wait forever.
  close(fds[1]);
  // Stands if the child ends before it has sent a complete Reply.
  JxrResult result = JxrResult::kBadImage;
  Reply reply{};
  if (ReadAll(fds[0], &reply, sizeof reply)) {
    reply.format[sizeof reply.format - 1] = 0;
    result = static_cast<JxrResult>(reply.result);
    // The child's sizes are checked as if they came from the file.
    const bool consistent = reply.height > 0 && reply.stride <= maxBytes / reply.height &&
                            reply.pixelBytes == reply.stride * reply.height && reply.profileBytes <= size;
    // The division in the test bounds stride * height by maxBytes, so the product it compares with
    // pixelBytes cannot wrap. The profile may be no longer than the encoded data.
    if (result == JxrResult::kOk && !consistent) result = JxrResult::kBadImage;
    if (result == JxrResult::kOk) {
      try {
        frame->pixels.resize(static_cast<size_t>(reply.pixelBytes));
        frame->profile.resize(static_cast<size_t>(reply.profileBytes));
        if (!ReadAll(fds[0], frame->pixels.data(), frame->pixels.size()) ||
            !ReadAll(fds[0], frame->profile.data(), frame->profile.size()))
          result = JxrResult::kBadImage;
      } catch (const std::bad_alloc&) {
        result = JxrResult::kOutOfMemory;
      }
    }
  }
  // Closed before waiting: a child still writing data that nobody reads, such as pixels after a
  // failed decode, then gets a write error or SIGPIPE instead of blocking until its alarm.
  close(fds[0]);
  int status = 0;
  // Collects the child so that it does not remain as a zombie; a wait interrupted by a signal is
  // repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An abnormal end overrides only success. A failure already reported by the child is kept, as it
  // is more exact.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = result == JxrResult::kOk ? JxrResult::kBadImage : result;
  // Pixels may have been read in part by now, so a failed call leaves both buffers empty. The
  // other fields are filled only on success.
  if (result != JxrResult::kOk) {
    frame->pixels.clear();
    frame->profile.clear();
    return result;
  }
  frame->format = reply.format;
  frame->width = reply.width;
  frame->height = reply.height;
  frame->bitsPerPixel = reply.bitsPerPixel;
  frame->stride = static_cast<size_t>(reply.stride);
  frame->dpiX = reply.dpiX;
  frame->dpiY = reply.dpiY;
  return JxrResult::kOk;
}

}  // namespace wic
