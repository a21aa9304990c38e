#include <cstring>
#include <string>

#include "engine/image_input.h"
#include "engine/image_output.h"
#include "engine/naming.h"
#include "engine/utils.h"
#include "operations/operations.h"
#include "operations/run_guard.h"

namespace trelvi {

namespace {

// Copies the pixels at the byte offsets `from` of src, one after another,
// into dst. The pixel size is a constant in the loops that matter, so each
// copy is a move or two rather than a call.
template <std::size_t N>
void PickFixed(const std::uint8_t* src, const std::vector<std::size_t>& from,
               std::uint8_t* dst) {
  for (std::size_t offset : from) {
    std::memcpy(dst, src + offset, N);
    dst += N;
  }
}

void Pick(const std::uint8_t* src, const std::vector<std::size_t>& from,
          std::size_t bytes, std::uint8_t* dst) {
  switch (bytes) {
    case 1:
      return PickFixed<1>(src, from, dst);
    case 2:
      return PickFixed<2>(src, from, dst);
    case 3:
      return PickFixed<3>(src, from, dst);
    case 4:
      return PickFixed<4>(src, from, dst);
    case 6:
      return PickFixed<6>(src, from, dst);
    case 8:
      return PickFixed<8>(src, from, dst);
    case 12:
      return PickFixed<12>(src, from, dst);
    case 16:
      return PickFixed<16>(src, from, dst);
    default:
      for (std::size_t offset : from) {
        std::memcpy(dst, src + offset, bytes);
        dst += bytes;
      }
  }
}

}  // namespace

RunResult PickPixels(const TFileInfo& input, const PickedPixels& picked,
                     const std::string& outDir, const OutputSettings& output,
                     const RunContext& context, const std::string& desc) {
  context.Status("");
  if (!FileExists(input.FileName) || !input.ImageIsOk)
    return NothingWritten(Error::Failed("File not found"));
  if (picked.Cols.empty() || picked.Rows.empty())
    return NothingWritten(Error::Failed("Error resizing the image"));
  OutputTarget target = ops::TargetNamedAfter(input, outDir, output, context);
  target.Image.Width = static_cast<std::uint32_t>(picked.Cols.size());
  target.Image.Height = static_cast<std::uint32_t>(picked.Rows.size());
  target.Image.Format = picked.Through;
  target.Image.Metadata = picked.Metadata;
  // Declared before the guard, which ends with them.
  ImageInput in;
  ImageOutput out;
  ops::RunGuard run(context);
  if (Error e = run.Start(input, in, target, out))
    return NothingWritten(run.Finish(e));
  // Into the temporary format as the input's pixels were always made so,
  // without its profile; from there into the output's with it.
  ImageDescription bare = input;
  bare.Metadata.reset();
  std::optional<RowConverter> toThrough, toOutput;
  if (Error e = ops::ConverterFor(bare, picked.Through, toThrough))
    return NothingWritten(run.Finish(e));
  if (Error e = ops::ConverterFor(target.Image, out.Image().Format, toOutput))
    return NothingWritten(run.Finish(e));

  const std::size_t width = picked.Cols.size();
  const std::size_t inBytes = in.Image().Format.PixelBytes();
  std::vector<std::size_t> from(width);
  for (std::size_t x = 0; x < width; ++x) {
    if (picked.Cols[x] >= in.Image().Width)
      return NothingWritten(
          run.Finish(Error::Failed("Error resizing the image")));
    from[x] = std::size_t{picked.Cols[x]} * inBytes;
  }
  // The picked row, and the row in the temporary format when both
  // conversions change the bytes; sized once.
  const bool firstCopies = toThrough->IsCopy();
  const bool secondCopies = toOutput->IsCopy();
  std::vector<std::uint8_t> pickedRow, throughRow;
  if (!(firstCopies && secondCopies)) pickedRow.resize(width * inBytes);
  if (!firstCopies && !secondCopies)
    throughRow.resize(width * picked.Through.PixelBytes());

  run.ShowProgress(static_cast<std::int32_t>(picked.Rows.size()), desc);
  ops::CountdownText saving("Saving lines... (");
  Error failure;
  const std::uint32_t rows = static_cast<std::uint32_t>(picked.Rows.size());
  for (std::uint32_t y = 0; y < rows && !context.Stopped(); ++y) {
    const std::uint32_t source = picked.Rows[y];
    // A row picked again is still in the input's buffer.
    if ((y == 0 || source != picked.Rows[y - 1]) &&
        in.ReadRow(source) != in.RowBytes()) {
      failure = Error::Failed("Input file read error");
      break;
    }
    if (firstCopies && secondCopies) {
      Pick(in.Row(), from, inBytes, out.Row());
    } else {
      Pick(in.Row(), from, inBytes, pickedRow.data());
      if (secondCopies) {
        toThrough->Convert(pickedRow.data(), out.Row(), width);
      } else if (firstCopies) {
        toOutput->Convert(pickedRow.data(), out.Row(), width);
      } else {
        toThrough->Convert(pickedRow.data(), throughRow.data(), width);
        toOutput->Convert(throughRow.data(), out.Row(), width);
      }
    }
    if (!out.WriteRow(y)) {
      failure = Error::Failed("Write to file error");
      break;
    }
    if (y % 7 == 0) context.UpdateProgress(static_cast<std::int32_t>(y));
    if (const char* text = out.RowText())
      context.Status(text);
    else
      context.Status(saving(rows - y));
  }
  // The rows between those picked are not read, yet an input cut short
  // after it was described must not pass: its last row has to be whole.
  const std::uint32_t last = in.Image().Height - 1;
  if (!failure && !context.Stopped() && picked.Rows.back() != last &&
      in.ReadRow(last) != in.RowBytes())
    failure = Error::Failed("Input file read error");
  RunResult result;
  result.Failure = run.Finish(failure);
  result.Image = out.Image();
  if (!result.Failure && out.Committed()) result.Files = {out.FileName()};
  return result;
}

}  // namespace trelvi
