#include "engine/formats/jpeg/jpeg_tile_stream.h"

#include <csetjmp>
#include <cstdio>
#include <new>

// jpeglib.h needs stdio's FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace trelvi {

namespace {

// The first size of a tile's buffer; it grows (and stays grown) for the
// tiles that need more.
constexpr std::size_t kFirstBuffer = 16384;

}  // namespace

// Everything libjpeg touches, kept at one address for its callbacks.
struct JpegTileStream::State {
  jpeg_compress_struct Info{};
  jpeg_error_mgr Error{};
  jpeg_destination_mgr Dest{};
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX] = {};
  std::vector<std::uint8_t>* Out = nullptr;
  bool Created = false;  // jpeg_create_compress succeeded
};

namespace {

[[noreturn]] void OnError(j_common_ptr info) {
  auto* s = static_cast<JpegTileStream::State*>(info->client_data);
  (*info->err->format_message)(info, s->Message);
  std::longjmp(s->Jump, 1);
}

// Warnings are libjpeg's to handle; the engine's layers never print.
void OnMessage(j_common_ptr) {}

void FailWith(j_compress_ptr info, int code) {
  info->err->msg_code = code;
  (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
}

// The whole vector is libjpeg's buffer; a full one doubles, keeping what
// was written.
void InitDestination(j_compress_ptr info) {
  auto* s = static_cast<JpegTileStream::State*>(info->client_data);
  std::vector<std::uint8_t>& out = *s->Out;
  try {
    if (out.size() < kFirstBuffer) out.resize(kFirstBuffer);
  } catch (const std::bad_alloc&) {
    FailWith(info, JERR_OUT_OF_MEMORY);
  }
  s->Dest.next_output_byte = out.data();
  s->Dest.free_in_buffer = out.size();
}

boolean EmptyOutputBuffer(j_compress_ptr info) {
  auto* s = static_cast<JpegTileStream::State*>(info->client_data);
  std::vector<std::uint8_t>& out = *s->Out;
  const std::size_t used = out.size();
  try {
    out.resize(used * 2);
  } catch (const std::bad_alloc&) {
    FailWith(info, JERR_OUT_OF_MEMORY);
  }
  s->Dest.next_output_byte = out.data() + used;
  s->Dest.free_in_buffer = out.size() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr info) {
  auto* s = static_cast<JpegTileStream::State*>(info->client_data);
  s->Out->resize(s->Out->size() - s->Dest.free_in_buffer);
}

}  // namespace

JpegTileStream::JpegTileStream(int channels, int quality)
    : channels_(channels), quality_(quality), state_(new State) {
  State& s = *state_;
  s.Info.err = jpeg_std_error(&s.Error);
  s.Error.error_exit = OnError;
  s.Error.output_message = OnMessage;
  s.Info.client_data = &s;
  s.Out = &bytes_;
  if (setjmp(s.Jump)) return;  // Created stays false; Start says so
  jpeg_create_compress(&s.Info);
  s.Created = true;
  s.Info.client_data = &s;
  s.Dest.init_destination = InitDestination;
  s.Dest.empty_output_buffer = EmptyOutputBuffer;
  s.Dest.term_destination = TermDestination;
  s.Info.dest = &s.Dest;
}

JpegTileStream::~JpegTileStream() {
  if (state_->Created) jpeg_destroy_compress(&state_->Info);
}

bool JpegTileStream::Start(std::uint32_t width, std::uint32_t height) {
  State& s = *state_;
  s.Message[0] = 0;
  if (active_ || !s.Created || width == 0 || height == 0 ||
      (channels_ != 1 && channels_ != 3)) {
    error_ = "cannot start the JPEG encoder";
    return false;
  }
  bytes_.clear();
  height_ = height;
  rows_ = 0;
  if (setjmp(s.Jump)) return Fail();
  jpeg_compress_struct& c = s.Info;
  c.image_width = width;
  c.image_height = height;
  c.input_components = channels_;
  c.in_color_space = channels_ == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // libtiff's order: its defaults, the colour space with the luma's
  // sampling (4:2:0 for RGB), no segment of its own, the quality's tables,
  // and every table taken as sent, since JPEGTables holds them.
  jpeg_set_defaults(&c);
  if (channels_ == 3) {
    jpeg_set_colorspace(&c, JCS_YCbCr);
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 2;
  } else {
    jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  }
  c.write_JFIF_header = FALSE;
  c.write_Adobe_marker = FALSE;
  jpeg_set_quality(&c, quality_, FALSE);
  for (int i = 0; i < 2; ++i) {
    if (c.quant_tbl_ptrs[i]) c.quant_tbl_ptrs[i]->sent_table = TRUE;
    if (c.dc_huff_tbl_ptrs[i]) c.dc_huff_tbl_ptrs[i]->sent_table = TRUE;
    if (c.ac_huff_tbl_ptrs[i]) c.ac_huff_tbl_ptrs[i]->sent_table = TRUE;
  }
  c.optimize_coding = FALSE;
  c.raw_data_in = FALSE;
  jpeg_start_compress(&c, FALSE);
  active_ = true;
  return true;
}

bool JpegTileStream::WriteRow(const std::uint8_t* row) {
  if (!active_) {
    error_ = "a JPEG tile was given more rows than it has";
    return false;
  }
  State& s = *state_;
  if (setjmp(s.Jump)) return Fail();
  JSAMPROW in = const_cast<JSAMPROW>(row);
  jpeg_write_scanlines(&s.Info, &in, 1);
  if (++rows_ == height_) {
    jpeg_finish_compress(&s.Info);
    active_ = false;
  }
  return true;
}

bool JpegTileStream::Fail() {
  error_ = state_->Message;
  if (state_->Created) jpeg_abort_compress(&state_->Info);
  active_ = false;
  bytes_.clear();
  return false;
}

}  // namespace trelvi
