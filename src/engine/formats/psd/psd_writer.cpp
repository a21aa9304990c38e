/*
 * Writes a layerless PSD or PSB composite row by row. Create checks the spec, builds the header,
 * resources and empty layer section in memory, writes them at offset 0, then sets up one buffered
 * sink per channel. WriteRow splits each interleaved row into planes and either places them at
 * each channel's fixed offset (raw) or PackBits-codes them and records each coded row's byte count
 * (RLE). Finish flushes the sinks; for RLE it appends every later channel's spill file after
 * channel 0 and fills the count table reserved after the compression word. Create must come first,
 * and an unfinished or failed file that is a regular file is removed.
 */
#include "engine/formats/psd/psd_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/formats/psd/psd_planes.h"
#include "engine/formats/psd/psd_rle.h"

namespace trelvi::psd {
namespace {

// A sink's buffer is this size, or one worst-case coded row when that is larger (see sinkCapacity_
// in Create).
constexpr std::size_t kSinkBytes = std::size_t{1} << 20;
constexpr double kDefaultPpi = 240.0;

// Big-endian, as every integer in the file is written.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}

// The resources as written: the carried ones (without any version
// information of theirs), a default resolution, our version information.
std::vector<PsdResource> WrittenResources(const PsdWriteSpec& spec) {
  std::vector<PsdResource> out;
  bool resolution = false;
  for (const PsdResource& r : spec.Resources) {
    // Any carried version information is dropped so that only the one appended below is written;
    // any carried resolution suppresses the default.
    if (r.Id == kResVersionInfo) continue;
    resolution = resolution || r.Id == kResResolution;
    out.push_back(r);
  }
  if (!resolution)
    out.push_back(
        {kResResolution, MakeResolutionData(kDefaultPpi, kDefaultPpi)});
  out.push_back({kResVersionInfo, MakeVersionInfoData(true)});
  return out;
}

// Each resource takes "8BIM" (4), its id (2), an empty padded name (2), a length (4) and its data
// padded to even. For example, 5 data bytes count 4+2+2+4+5+1 = 18. This must match the loop in
// Create that writes them.
std::uint64_t ResourcesBytes(const std::vector<PsdResource>& resources) {
  std::uint64_t bytes = 0;
  for (const PsdResource& r : resources) {
    const std::uint64_t size = r.Data.size();
    bytes += 4 + 2 + 2 + 4 + size + (size & 1);
  }
  return bytes;
}

// Positioned writes leave no shared file position, so sinks sharing one descriptor at different
// offsets cannot disturb each other. Chunks are capped at 1 GiB, EINTR is retried, and a zero-byte
// write counts as failure so the loop cannot spin.
bool WriteAllAt(int fd, const std::uint8_t* data, std::uint64_t size,
                std::uint64_t offset) {
  while (size > 0) {
    const std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, std::uint64_t{1} << 30));
    const ssize_t put = ::pwrite(fd, data, chunk, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::uint64_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

// An unnamed file in the folder of fileName: created and unlinked at once,
// so that nothing of it can outlive the process.
int OpenSpill(const std::string& fileName) {
  std::string pattern = fileName + ".spill-XXXXXX";
  // On failure -1 comes back, and Create aborts.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

// The sum follows Create's layout: a 26-byte header, a 4-byte colour mode length, a 4-byte
// resources length, the resources, the layer section length (8 bytes in PSB, 4 in PSD), the
// compression word and the composite. For example, a 100x50 8-bit RGB raw composite has 150 rows
// of 100 bytes, which is 15000 bytes.
std::uint64_t PsdFileBytes(const PsdWriteSpec& spec, PsdVersion version) {
  const bool psb = version == PsdVersion::Psb;
  const std::uint64_t plane = std::uint64_t{spec.Width} * (spec.Depth / 8);
  const std::uint64_t rows = std::uint64_t{spec.Channels} * spec.Height;
  std::uint64_t composite = rows * plane;
  if (spec.Compression == PsdCompression::Rle)
    composite = rows * ((psb ? 4 : 2) + PackBitsBound(plane));
  return 26 + 4 + 4 + ResourcesBytes(WrittenResources(spec)) + (psb ? 8 : 4) +
         2 + composite;
}

PsdVersion ChoosePsdVersion(const PsdWriteSpec& spec) {
  // The strict less-than is the same test Create uses to refuse a forced PSD, so a chosen PSD
  // always passes it.
  if (spec.Width <= kPsdMaxSide && spec.Height <= kPsdMaxSide &&
      PsdFileBytes(spec, PsdVersion::Psd) < kPsdMaxFileBytes)
    return PsdVersion::Psd;
  return PsdVersion::Psb;
}

const char* PsdExtension(PsdVersion version) {
  return version == PsdVersion::Psb ? ".psb" : ".psd";
}

PsdWriter::PsdWriter() = default;

// An unfinished file is removed.
PsdWriter::~PsdWriter() { Abort(); }

void PsdWriter::CloseAll() {
  // Only spill descriptors are closed per sink; the others are fd_, closed once below. Resetting a
  // Sink frees its buffer.
  for (Sink& s : sinks_) {
    if (s.Spill && s.Fd >= 0) ::close(s.Fd);
    s = Sink{};
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  plane_.reset();
  counts_.clear();
  counts_.shrink_to_fit();
}

void PsdWriter::Abort() {
  // Decided before CloseAll resets fd_, and removal happens by name after the descriptor is
  // closed.
  const bool remove = fd_ >= 0 && regularFile_;
  CloseAll();
  if (remove) std::remove(fileName_.c_str());
}

bool PsdWriter::Create(const std::string& fileName, const PsdWriteSpec& spec) {
  // Any earlier unfinished file is removed first, so one writer can be reused.
  Abort();
  failed_ = false;
  nextRow_ = 0;
  const bool modeFits =
      (spec.ColorMode == kColorModeGrey && spec.Channels == 1) ||
      (spec.ColorMode == kColorModeRgb && spec.Channels == 3) ||
      (spec.ColorMode == kColorModeCmyk && spec.Channels == 4);
  if (spec.Width == 0 || spec.Height == 0 || !modeFits ||
      (spec.Depth != 8 && spec.Depth != 16) ||
      (spec.Compression != PsdCompression::Raw &&
       spec.Compression != PsdCompression::Rle))
    return false;
  // A forced version is still checked against that version's limits below.
  version_ = spec.Version ? *spec.Version : ChoosePsdVersion(spec);
  const bool psb = version_ == PsdVersion::Psb;
  const std::uint32_t maxSide = psb ? kPsbMaxSide : kPsdMaxSide;
  if (spec.Width > maxSide || spec.Height > maxSide) return false;
  if (!psb && PsdFileBytes(spec, version_) >= kPsdMaxFileBytes) return false;
  const std::vector<PsdResource> resources = WrittenResources(spec);
  const std::uint64_t resourcesBytes = ResourcesBytes(resources);
  // The resources length and each resource's length are 32-bit fields in both versions.
  if (resourcesBytes > 0xFFFFFFFFu) return false;
  for (const PsdResource& r : resources)
    if (r.Data.size() > 0xFFFFFFFFu) return false;

  width_ = spec.Width;
  height_ = spec.Height;
  depth_ = spec.Depth;
  compression_ = spec.Compression;
  channels_ = spec.Channels;
  ink_ = spec.ColorMode == kColorModeCmyk;
  // One channel's row in the file. For example, width 1000 at 16 bits gives 2000 bytes, and RGB
  // gives a 6000-byte interleaved input row.
  planeBytes_ = std::uint64_t{width_} * (depth_ / 8);
  rowBytes_ = channels_ * planeBytes_;

  std::vector<std::uint8_t> head;
  head.insert(head.end(), {'8', 'B', 'P', 'S'});
  Put16(head, static_cast<std::uint16_t>(version_));
  // Six reserved zero bytes after the version word.
  head.insert(head.end(), 6, 0);
  Put16(head, channels_);
  Put32(head, height_);
  Put32(head, width_);
  Put16(head, depth_);
  Put16(head, spec.ColorMode);
  Put32(head, 0);  // no colour mode data
  Put32(head, static_cast<std::uint32_t>(resourcesBytes));
  for (const PsdResource& r : resources) {
    head.insert(head.end(), {'8', 'B', 'I', 'M'});
    Put16(head, r.Id);
    Put16(head, 0);  // empty name, padded
    Put32(head, static_cast<std::uint32_t>(r.Data.size()));
    head.insert(head.end(), r.Data.begin(), r.Data.end());
    if (r.Data.size() & 1) head.push_back(0);
  }
  // A zero length for the layer and mask section.
  head.insert(head.end(), psb ? 8 : 4, 0);  // no layers
  Put16(head, static_cast<std::uint16_t>(compression_));
  // The count table starts right after the compression word. For RLE the rows follow
  // channels*height entries of 2 (PSD) or 4 (PSB) bytes. For example, 3 channels and 1000 rows in
  // PSD need 6000 bytes.
  tableStart_ = head.size();
  rowsStart_ = tableStart_;
  if (compression_ == PsdCompression::Rle)
    rowsStart_ += std::uint64_t{channels_} * height_ * (psb ? 4 : 2);

  fileName_ = fileName;
  fd_ =
      ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return false;
  // Only a file of our own is ever removed again (never a device that was
  // named as the output).
  struct stat st {};
  regularFile_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  // Abort closes and removes the partial file.
  if (!WriteAllAt(fd_, head.data(), head.size(), 0)) {
    Abort();
    return false;
  }

  sinkCapacity_ = static_cast<std::size_t>(
      std::max<std::uint64_t>(kSinkBytes, PackBitsBound(planeBytes_)));
  // Raw: every sink writes into fd_, and channel c starts c*height*planeBytes_ after rowsStart_.
  // RLE: only channel 0's position is known in advance, so the later channels go to spill files
  // until Finish.
  for (int c = 0; c < channels_; ++c) {
    Sink& s = sinks_[c];
    if (compression_ == PsdCompression::Raw) {
      s.Fd = fd_;
      s.Offset = rowsStart_ + std::uint64_t(c) * height_ * planeBytes_;
    } else if (c == 0) {
      s.Fd = fd_;
      s.Offset = rowsStart_;
    } else {
      s.Fd = OpenSpill(fileName);
      s.Spill = true;
      if (s.Fd < 0) {
        Abort();
        return false;
      }
    }
    s.Buffer = std::make_unique<std::uint8_t[]>(sinkCapacity_);
  }
  if (compression_ == PsdCompression::Rle) {
    // plane_ holds one row split into planes before coding. counts_ is channel-major (index
    // c*height + y), the order the table is written in.
    plane_ = std::make_unique<std::uint8_t[]>(channels_ * planeBytes_);
    counts_.assign(channels_ * std::size_t{height_}, 0);
  }
  return true;
}

bool PsdWriter::Flush(Sink& sink) {
  if (sink.Used == 0) return true;
  if (!WriteAllAt(sink.Fd, sink.Buffer.get(), sink.Used, sink.Offset))
    return false;
  // Written tells CopySpill how much a spill holds, and Offset tells Finish where channel 0's rows
  // end.
  sink.Offset += sink.Used;
  sink.Written += sink.Used;
  sink.Used = 0;
  return true;
}

void PsdWriter::SplitRow(const std::uint8_t* row,
                         std::uint8_t* const* planes) const {
  // Ink is only CMYK with four channels, so the three-channel path needs no inversion.
  if (channels_ == 3) {
    SplitRgbRow(row, width_, depth_, planes[0], planes[1], planes[2]);
    return;
  }
  // step is the bytes of one interleaved pixel. 16-bit samples are read in machine order, inverted
  // if ink, and written big-endian. For example, 8-bit ink 0x20 becomes 0xDF.
  const std::size_t bytes = depth_ / 8, step = channels_ * bytes;
  // Ink is stored inverted: 0 in memory, no ink, is the maximum in the file.
  const std::uint16_t flip = ink_ ? (depth_ == 8 ? 0xFF : 0xFFFF) : 0;
  for (int c = 0; c < channels_; ++c) {
    const std::uint8_t* in = row + c * bytes;
    std::uint8_t* out = planes[c];
    if (bytes == 1) {
      for (std::uint32_t x = 0; x < width_; ++x, in += step)
        out[x] = static_cast<std::uint8_t>(*in ^ flip);
    } else {
      for (std::uint32_t x = 0; x < width_; ++x, in += step) {
        std::uint16_t v;
        std::memcpy(&v, in, 2);
        v = static_cast<std::uint16_t>(v ^ flip);
        out[2 * x] = static_cast<std::uint8_t>(v >> 8);
        out[2 * x + 1] = static_cast<std::uint8_t>(v);
      }
    }
  }
}

bool PsdWriter::WriteRow(const std::uint8_t* row) {
  // Once failed_ is set, every later row is refused and Finish fails.
  if (fd_ < 0 || failed_ || nextRow_ >= height_) return false;
  const std::size_t plane = static_cast<std::size_t>(planeBytes_);
  std::uint8_t* planes[4] = {};
  if (compression_ == PsdCompression::Raw) {
    // The row is split straight into the sinks' buffers, in one pass over
    // it; the sinks take the same bytes per row, so they fill alike.
    for (int c = 0; c < channels_; ++c) {
      Sink& s = sinks_[c];
      // A sink is flushed only when less than one plane of room remains. All sinks take the same
      // bytes per row, so they flush on the same rows.
      if (sinkCapacity_ - s.Used < plane && !Flush(s)) {
        failed_ = true;
        return false;
      }
      planes[c] = s.Buffer.get() + s.Used;
    }
    SplitRow(row, planes);
    // Used advances only after SplitRow has filled every sink's space.
    for (int c = 0; c < channels_; ++c) sinks_[c].Used += plane;
    ++nextRow_;
    return true;
  }
  for (int c = 0; c < channels_; ++c) planes[c] = plane_.get() + c * plane;
  SplitRow(row, planes);
  // The coded size is known only after coding, so room for the worst case is made before each row.
  const std::size_t bound =
      static_cast<std::size_t>(PackBitsBound(planeBytes_));
  for (int c = 0; c < channels_; ++c) {
    Sink& s = sinks_[c];
    if (sinkCapacity_ - s.Used < bound && !Flush(s)) {
      failed_ = true;
      return false;
    }
    const std::size_t coded =
        PackBitsRow(planes[c], plane, s.Buffer.get() + s.Used);
    s.Used += coded;
    // The table wants each row's coded length, at channel c's block, position nextRow_.
    counts_[std::size_t(c) * height_ + nextRow_] =
        static_cast<std::uint32_t>(coded);
  }
  ++nextRow_;
  return true;
}

bool PsdWriter::CopySpill(Sink& from, std::uint64_t to) {
  // The sink's buffer is free once flushed and serves the copy.
  std::uint64_t done = 0;
  // The spill is read from offset 0 in chunks of at most sinkCapacity_, and each chunk is written
  // at to + done.
  while (done < from.Written) {
    const std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(sinkCapacity_, from.Written - done));
    std::size_t got = 0;
    while (got < chunk) {
      const ssize_t n = ::pread(from.Fd, from.Buffer.get() + got, chunk - got,
                                static_cast<off_t>(done + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    if (!WriteAllAt(fd_, from.Buffer.get(), chunk, to + done)) return false;
    done += chunk;
  }
  return true;
}

bool PsdWriter::Finish() {
  if (fd_ < 0) return false;
  // Once ok is false, the && skips the remaining flushes; the file is removed below anyway.
  bool ok = !failed_ && nextRow_ == height_;
  for (Sink& s : sinks_) ok = ok && Flush(s);
  if (ok && compression_ == PsdCompression::Rle) {
    // After its flush, channel 0's Offset points just past its rows, where channel 1 belongs. Each
    // later channel follows at the running offset.
    std::uint64_t at = sinks_[0].Offset;
    for (int c = 1; c < channels_ && ok; ++c) {
      ok = CopySpill(sinks_[c], at);
      at += sinks_[c].Written;
    }
    // The counts, in slices through channel 0's buffer.
    const bool psb = version_ == PsdVersion::Psb;
    const std::size_t entry = psb ? 4 : 2;
    std::uint8_t* slice = sinks_[0].Buffer.get();
    // As many entries as fit the buffer per write. For example, 1 MiB / 2 gives 524288 counts per
    // write in PSD.
    const std::size_t perSlice = sinkCapacity_ / entry;
    std::uint64_t offset = tableStart_;
    for (std::size_t i = 0; ok && i < counts_.size(); i += perSlice) {
      const std::size_t n = std::min(perSlice, counts_.size() - i);
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t v = counts_[i + k];
        std::uint8_t* e = slice + k * entry;
        // PSB entries are 4 bytes: the high half is written first, then the shared low-half code
        // writes after it.
        if (psb) {
          e[0] = static_cast<std::uint8_t>(v >> 24);
          e[1] = static_cast<std::uint8_t>(v >> 16);
          e += 2;
        }
        e[0] = static_cast<std::uint8_t>(v >> 8);
        e[1] = static_cast<std::uint8_t>(v);
      }
      ok = WriteAllAt(fd_, slice, n * entry, offset);
      offset += n * entry;
    }
  }
  // Closing the spill files releases them, since they were unlinked at creation.
  for (Sink& s : sinks_) {
    if (s.Spill && s.Fd >= 0) ::close(s.Fd);
    s = Sink{};
  }
  const int fd = fd_;
  fd_ = -1;
  // A failing close counts as failure, since close can report a write error that was deferred
  // until then.
  if (::close(fd) != 0) ok = false;
  plane_.reset();
  counts_.clear();
  // Only a regular file is removed, as in Abort.
  if (!ok && regularFile_) std::remove(fileName_.c_str());
  return ok;
}

}  // namespace trelvi::psd
