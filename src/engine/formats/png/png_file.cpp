/*
 * Reads and writes whole PNG files through libpng on stdio streams. WritePngFile checks the
 * picture, opens a temporary file beside the target with mkstemp, and builds row pointers and text
 * entries. It then hands libpng's work to Encode, and finishes with flush, fchmod, fclose and
 * rename, unlinking the temporary file on any failure. Reading goes through Read into Decode,
 * which always fills the size, texts and ICC profile and, when asked, the pixels expanded to 8-bit
 * RGB or RGBA. libpng reports errors by jumping from OnError back to the setjmp in Encode or
 * Decode, carrying its message in an ErrorState.
 */
#include "engine/formats/png/png_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace trelvi {

namespace {

// Shared by OnError and the setjmp point; Message keeps libpng's text, cut to 199 characters.
struct ErrorState {
  std::jmp_buf Jump;
  char Message[200] = "";
};

// libpng needs an error handler that never returns: the message is copied with a terminating zero,
// then control jumps back to the setjmp in Encode or Decode with the value 1.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->Message, sizeof state->Message, "%s", message);
  std::longjmp(state->Jump, 1);
}

// Warnings are dropped; only errors stop the work.
void OnWarning(png_structp, png_const_charp) {}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng's part of a write, kept free of C++ objects that a longjmp would
// skip. The rows point into the caller's pixels.
bool Encode(std::FILE* file, const PngPicture& picture, png_bytep* rows,
            png_text* texts, int textCount, ErrorState& state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state,
                                            OnError, OnWarning);
  if (!png) {
    std::snprintf(state.Message, sizeof state.Message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 when first called; a later libpng error lands here with 1, and both structs
  // are freed before failing.
  if (!info || setjmp(state.Jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, picture.Width, picture.Height, 8,
               picture.Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!picture.IccProfile.empty())
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                 picture.IccProfile.data(),
                 static_cast<png_uint_32>(picture.IccProfile.size()));
  if (textCount > 0) png_set_text(png, info, texts, textCount);
  // A file manager asks for many of these at once: level 5 takes three
  // quarters of level 6's time for files about 5 % larger.
  png_set_compression_level(png, 5);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// libpng's part of a read. Rows is null for the header alone; else it
// holds `height` pointers into pixels of the expanded size.
bool Decode(std::FILE* file, std::uint32_t maxSide, PngPicture& picture,
            std::vector<png_bytep>* rows, ErrorState& state) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (!png) {
    std::snprintf(state.Message, sizeof state.Message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(state.Jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  // png_read_info now raises an error, landing at the setjmp above, for a side larger than
  // maxSide.
  png_set_user_limits(png, maxSide, maxSide);
  png_read_info(png, info);
  picture.Width = png_get_image_width(png, info);
  picture.Height = png_get_image_height(png, info);
  png_textp text = nullptr;
  int count = 0;
  png_get_text(png, info, &text, &count);
  for (int i = 0; i < count; ++i)
    picture.Texts.push_back(
        {text[i].key, std::string(text[i].text, text[i].text_length)});
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length))
    picture.IccProfile.assign(profile, profile + length);
  if (rows) {
    const int type = png_get_color_type(png, info);
    // A tRNS chunk counts as alpha because png_set_expand below turns it into an alpha channel.
    picture.Alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 ||
                    png_get_valid(png, info, PNG_INFO_tRNS);
    // Palettes, grey below 8 bits and tRNS become 8-bit samples, 16-bit samples lose their low
    // byte and grey becomes RGB. A 16-bit grey and alpha pixel thus arrives as 4 bytes of RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!picture.Alpha) png_set_strip_alpha(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes =
        std::size_t{picture.Width} * (picture.Alpha ? 4 : 3);
    // Guards Pixels against a row libpng would write longer than the buffer sized from rowBytes.
    if (png_get_rowbytes(png, info) != rowBytes)
      png_error(png, "unexpected row size");
    // The caller sized nothing yet: the pointers are made here, before the
    // pixels are read, from a buffer that outlives the jump.
    rows->resize(picture.Height);
    picture.Pixels.resize(rowBytes * picture.Height);
    for (std::uint32_t y = 0; y < picture.Height; ++y)
      (*rows)[y] = picture.Pixels.data() + y * rowBytes;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool Read(const std::string& path, std::uint32_t maxSide, PngPicture& picture,
          bool pixels, std::string& error) {
  // Cleared first because Decode appends texts to whatever the picture already holds.
  picture = PngPicture{};
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  ErrorState state;
  std::vector<png_bytep> rows;
  if (!Decode(file.get(), maxSide, picture, pixels ? &rows : nullptr, state)) {
    error = state.Message;
    // Cleared again so a failed read leaves no partial texts or profile.
    picture = PngPicture{};
    return false;
  }
  return true;
}

}  // namespace

bool WritePngFile(const std::string& path, const PngPicture& picture,
                  unsigned mode, std::string& error) {
  // For example, 100 pixels wide with alpha gives 400 bytes a row.
  const std::size_t rowBytes =
      std::size_t{picture.Width} * (picture.Alpha ? 4 : 3);
  // Pixels may be longer than needed; only the first rowBytes * Height bytes are written.
  if (picture.Width == 0 || picture.Height == 0 ||
      picture.Pixels.size() < rowBytes * picture.Height) {
    error = "no pixels to write";
    return false;
  }
  const std::size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  // "dir/a.png" gives "dir/.a.png.XXXXXX": in the same folder, so the rename below stays within
  // one file system.
  std::string temp = folder + "." + name + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  File file(fdopen(fd, "wb"));
  if (!file) {
    error = std::strerror(errno);
    // fdopen failed, so the descriptor is still open and must be closed here.
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  std::vector<png_bytep> rows(picture.Height);
  for (std::uint32_t y = 0; y < picture.Height; ++y)
    rows[y] = const_cast<png_bytep>(picture.Pixels.data() + y * rowBytes);
  std::vector<png_text> texts(picture.Texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i] = png_text{};
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = const_cast<png_charp>(picture.Texts[i].Key.c_str());
    texts[i].text = const_cast<png_charp>(picture.Texts[i].Value.c_str());
    texts[i].text_length = picture.Texts[i].Value.size();
  }
  ErrorState state;
  bool ok = Encode(file.get(), picture, rows.data(), texts.data(),
                   static_cast<int>(texts.size()), state);
  if (!ok) error = state.Message;
  // fflush pushes stdio's buffered bytes out; ferror catches a write that failed earlier while
  // libpng wrote through the stream.
  if (ok && (std::fflush(file.get()) != 0 || std::ferror(file.get()))) {
    ok = false;
    error = std::strerror(errno);
  }
  // Sets the mode exactly, replacing the restricted mode mkstemp gives the file.
  if (ok && fchmod(fileno(file.get()), mode) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  // Released so FileCloser does not close it a second time; a failing fclose can mean buffered
  // data was lost.
  if (std::fclose(file.release()) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  // After a successful rename the temporary name is gone, so only failures unlink it.
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool ReadPngHeader(const std::string& path, PngPicture& picture,
                   std::string& error) {
  // 0x7fffffff is the largest side the PNG format allows, so no limit beyond the format's own
  // applies.
  return Read(path, 0x7fffffff, picture, false, error);
}

bool ReadPngFile(const std::string& path, std::uint32_t maxSide,
                 PngPicture& picture, std::string& error) {
  return Read(path, maxSide, picture, true, error);
}

}  // namespace trelvi
