#include "engine/formats/jpeg/jpeg_row_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/write_all.h"

// jpeglib.h needs stdio's FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace trelvi {

namespace {

// A few flushes for a typical pyramid tile; small enough that a stream per
// column of a 150000-pixel level stays a few megabytes in all.
constexpr std::size_t kOutBuffer = 16384;

}  // namespace

// Everything libjpeg touches, kept at one address for its callbacks.
struct JpegRowStream::State {
  jpeg_compress_struct Info{};
  jpeg_error_mgr Error{};
  jpeg_destination_mgr Dest{};
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX] = {};
  JpegRowStream* Owner = nullptr;
  bool Created = false;  // jpeg_create_compress succeeded
  std::unique_ptr<std::uint8_t[]> Buffer;
  std::vector<std::uint8_t> Grey;  // a grey + alpha row without its alpha
};

namespace {

[[noreturn]] void OnError(j_common_ptr info) {
  auto* s = static_cast<JpegRowStream::State*>(info->client_data);
  (*info->err->format_message)(info, s->Message);
  std::longjmp(s->Jump, 1);
}

// Warnings are libjpeg's to handle; the engine's layers never print.
void OnMessage(j_common_ptr) {}

}  // namespace

JpegRowStream::JpegRowStream(const JpegSettings& settings, int channels)
    : settings_(settings), channels_(channels), state_(new State) {
  State& s = *state_;
  s.Owner = this;
  s.Info.err = jpeg_std_error(&s.Error);
  s.Error.error_exit = OnError;
  s.Error.output_message = OnMessage;
  s.Info.client_data = &s;
  if (setjmp(s.Jump)) return;  // Created stays false; Start says so
  jpeg_create_compress(&s.Info);
  s.Created = true;
  s.Info.client_data = &s;
  s.Dest.init_destination = [](j_compress_ptr info) {
    auto* st = static_cast<State*>(info->client_data);
    st->Dest.next_output_byte = st->Buffer.get();
    st->Dest.free_in_buffer = kOutBuffer;
  };
  s.Dest.empty_output_buffer = [](j_compress_ptr info) -> boolean {
    auto* st = static_cast<State*>(info->client_data);
    if (!st->Owner->Flush(st->Buffer.get(), kOutBuffer)) {
      info->err->msg_code = JERR_FILE_WRITE;
      (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    }
    st->Dest.next_output_byte = st->Buffer.get();
    st->Dest.free_in_buffer = kOutBuffer;
    return TRUE;
  };
  s.Dest.term_destination = [](j_compress_ptr info) {
    auto* st = static_cast<State*>(info->client_data);
    if (!st->Owner->Flush(st->Buffer.get(),
                          kOutBuffer - st->Dest.free_in_buffer)) {
      info->err->msg_code = JERR_FILE_WRITE;
      (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    }
  };
  s.Info.dest = &s.Dest;
}

JpegRowStream::~JpegRowStream() {
  Abort();
  if (state_->Created) jpeg_destroy_compress(&state_->Info);
}

std::uint64_t JpegRowStream::MemoryBytes(std::uint32_t maxSide, int channels) {
  // libjpeg's pools (about 16 KB before any row), its colour-converted and
  // block rows (up to 16 rows of each of three components), our output
  // buffer and a grey row.
  return 20000 + std::uint64_t{16} * 3 * maxSide + kOutBuffer +
         std::uint64_t{maxSide} * (channels == 2 ? 1 : 0);
}

bool JpegRowStream::Start(std::uint32_t width, std::uint32_t height,
                          std::string path, std::string& error) {
  if (active_) {
    error = "A JPEG tile was started before the last one ended";
    return false;
  }
  State& s = *state_;
  path_ = std::move(path);
  height_ = height;
  rows_ = 0;
  created_ = false;
  writeErrno_ = 0;
  s.Message[0] = 0;
  if (!s.Created || width == 0 || height == 0) {
    error = "Cannot encode " + path_ + ": cannot start the JPEG encoder";
    return false;
  }
  if (!s.Buffer) s.Buffer.reset(new (std::nothrow) std::uint8_t[kOutBuffer]);
  if (!s.Buffer) {
    error = "Not enough memory for the pyramid";
    return false;
  }
  if (channels_ == 2 && s.Grey.size() < width) {
    try {
      s.Grey.resize(width);
    } catch (const std::bad_alloc&) {
      error = "Not enough memory for the pyramid";
      return false;
    }
  }
  if (setjmp(s.Jump)) return Fail(error);
  jpeg_compress_struct& c = s.Info;
  c.image_width = width;
  c.image_height = height;
  // As TurboJPEG sets its compressor up for whole images (JpegEncoder), so
  // that the two give the same bytes.
  switch (channels_) {
    case 3:
      c.in_color_space = JCS_EXT_RGB;
      c.input_components = 3;
      break;
    case 4:
      c.in_color_space = JCS_EXT_RGBA;  // the fourth byte is skipped
      c.input_components = 4;
      break;
    default:
      c.in_color_space = JCS_GRAYSCALE;
      c.input_components = 1;
      break;
  }
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, settings_.Quality, TRUE);
  c.dct_method = settings_.Quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
  if (channels_ <= 2) {
    jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  } else {
    jpeg_set_colorspace(&c, JCS_YCbCr);
    const int factor =
        ResolvedSubsampling(settings_) == ChromaSubsampling::S420 ? 2 : 1;
    c.comp_info[0].h_samp_factor = factor;
    c.comp_info[0].v_samp_factor = factor;
    for (int i = 1; i < 3; ++i) {
      c.comp_info[i].h_samp_factor = 1;
      c.comp_info[i].v_samp_factor = 1;
    }
  }
  jpeg_start_compress(&c, TRUE);
  // After the JFIF segment, where readers look for it.
  if (!settings_.IccProfile.empty())
    jpeg_write_icc_profile(&c, settings_.IccProfile.data(),
                           static_cast<unsigned>(settings_.IccProfile.size()));
  active_ = true;
  return true;
}

bool JpegRowStream::WriteRow(const std::uint8_t* row, std::string& error) {
  if (!active_) {
    error = "A JPEG tile was given more rows than it has";
    return false;
  }
  State& s = *state_;
  if (setjmp(s.Jump)) return Fail(error);
  JSAMPROW in = const_cast<JSAMPROW>(row);
  if (channels_ == 2) {
    const std::uint32_t width = s.Info.image_width;
    for (std::uint32_t x = 0; x < width; ++x) s.Grey[x] = row[2 * x];
    in = s.Grey.data();
  }
  jpeg_write_scanlines(&s.Info, &in, 1);
  if (++rows_ == height_) {
    jpeg_finish_compress(&s.Info);
    active_ = false;
  }
  return true;
}

void JpegRowStream::Abort() {
  if (!active_) return;
  if (state_->Created) jpeg_abort_compress(&state_->Info);
  active_ = false;
  if (created_) unlink(path_.c_str());
}

bool JpegRowStream::Fail(std::string& error) {
  if (writeErrno_ != 0)
    error = (created_ ? "Cannot write " : "Cannot create ") + path_ + ": " +
            std::strerror(writeErrno_);
  else
    error = "Cannot encode " + path_ + ": " + state_->Message;
  active_ = true;  // so that Abort cleans up
  Abort();
  return false;
}

bool JpegRowStream::Flush(const std::uint8_t* data, std::size_t size) {
  const int flags =
      O_WRONLY | O_CLOEXEC | (created_ ? O_APPEND : (O_CREAT | O_TRUNC));
  const int fd = open(path_.c_str(), flags, 0644);
  if (fd < 0) {
    writeErrno_ = errno;
    return false;
  }
  created_ = true;
  iovec piece{const_cast<std::uint8_t*>(data), size};
  int failure = WriteAll(fd, &piece, 1);
  if (close(fd) != 0 && failure == 0) failure = errno;
  writeErrno_ = failure;
  return failure == 0;
}

}  // namespace trelvi
