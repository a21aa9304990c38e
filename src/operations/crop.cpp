#include <string>

#include "engine/image_format.h"
#include "engine/image_input.h"
#include "engine/image_metadata.h"
#include "engine/image_output.h"
#include "engine/naming.h"
#include "engine/utils.h"
#include "operations/operations.h"
#include "operations/run_guard.h"

namespace trelvi {

namespace {

// Copies the rows of the rectangle, each read by its index: every format
// starts at the rectangle's top row, so nothing above it is read, however
// far down a huge input the rectangle lies.
Error CopyRectangle(const RunContext& context, ImageInput& in, ImageOutput& out,
                    const RowConverter& convert, const CropRect& r) {
  ops::CountdownText saving("Saving lines... (");
  const std::uint8_t* from =
      in.Row() + std::uint64_t{r.X} * in.Image().Format.PixelBytes();
  // Whole rows kept as they are (a convert between two formats of the same
  // pixels) are read straight into the output's row.
  const bool direct =
      convert.IsCopy() && r.X == 0 && r.Width == in.Image().Width;
  // Those that lie in the input file as they are, for an output that
  // stores them as they are, go from file to file inside the kernel, as
  // cp copies: the input stays open until the output is finished.
  const bool fileToFile = direct && out.TakesFileRows();
  FileBytes where;
  std::uint32_t outRow = 0;
  for (std::uint32_t i = r.Y; i < r.Y + r.Height && !context.Stopped(); ++i) {
    // A short row passes: only a row the file does not reach at all fails.
    bool written = false;
    if (fileToFile && in.RowInFile(i, where)) {
      written = out.WriteRowFrom(outRow, where);
    } else {
      // Into the writer's own memory where it has such, which then need
      // not be copied again.
      std::uint8_t* to = out.RowSlot();
      if (direct) {
        if (in.ReadRow(i, to, in.RowBytes()) == 0)
          return Error::Failed("Read file error");
      } else {
        if (in.ReadRow(i) == 0) return Error::Failed("Read file error");
        convert.Convert(from, to, r.Width);
      }
      written = out.WriteRow(outRow, to);
    }
    if (!written) return Error::Failed("Write to file error");
    if (i % 7 == 0) context.UpdateProgress(static_cast<std::int32_t>(i));
    if (const char* text = out.RowText())
      context.Status(text);
    else
      context.Status(saving(r.Height - outRow));
    ++outRow;
  }
  return {};
}

}  // namespace

RunResult CropImage(const TFileInfo& input, const CropRect& rect,
                    const std::string& outDir, const OutputSettings& output,
                    const RunContext& context, const std::string& desc) {
  context.Status("");
  if (!FileExists(input.FileName) || !input.ImageIsOk)
    return NothingWritten(Error::Failed("File not found"));
  OutputTarget target = ops::TargetNamedAfter(input, outDir, output, context);
  target.Image.Width = rect.Width;
  target.Image.Height = rect.Height;
  target.Image.Format = input.Format;
  target.Image.Metadata = CroppedMetadata(input.Metadata, rect.X, rect.Y);
  // Declared before the guard, which ends with them.
  ImageInput in;
  ImageOutput out;
  ops::RunGuard run(context);
  if (Error e = run.Start(input, in, target, out))
    return NothingWritten(run.Finish(e));
  std::optional<RowConverter> convert;
  if (Error e = ops::ConverterFor(input, out.Image().Format, convert))
    return NothingWritten(run.Finish(e));

  // A JPEG decodes the rectangle's columns alone.
  in.SetColumns(rect.X, rect.Width);
  // The bar runs from 0 to the rectangle's bottom row and starts at its top
  // row, where the copy begins.
  run.ShowProgress(static_cast<std::int32_t>(rect.Y + rect.Height), desc);
  RunResult result;
  result.Failure = run.Finish(CopyRectangle(context, in, out, *convert, rect));
  result.Image = out.Image();
  if (!result.Failure && out.Committed()) result.Files = {out.FileName()};
  return result;
}

}  // namespace trelvi
