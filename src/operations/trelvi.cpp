/*
 * TTrelvi methods drive one ImageInput and one ImageOutput and copy their state (row buffer, row
 * size, open flag, name, format) into InInfo and OutInfo after each open, create and close, so
 * callers can read those fields directly. Errors go to ShowError; Report also sets Aborted when an
 * error fails its run. The whole-image operations receive Context(), which shares Aborted and the
 * hooks. Their single output reaches OutInfo through TakeOutput. OutInfo's sizes and metadata must
 * be set before CreateOutFile, and CreateOutFile must succeed before WriteLine has a buffer to
 * write.
 */
#include "operations/trelvi.h"

#include "operations/operations.h"

namespace trelvi {

TTrelvi::TTrelvi(UiServices& ui) : ui_(&ui) {}

// The input closes and an output nobody closed is discarded with the
// members that hold them.
TTrelvi::~TTrelvi() = default;

// Clears the open flags and the large-output setting, then runs every format's Initialize hook
// that is present.
void TTrelvi::InitEngine() {
  InOpen = false;
  OutOpen = false;
  Output.ForceLarge = false;
  for (const FormatUnit& unit : Formats())
    if (unit.Initialize) unit.Initialize();
}

// An error that tests false shows nothing. ShowError receives OnError as its sink. In this file
// Aborted is only ever set, never cleared.
void TTrelvi::Report(const Error& error) {
  if (!error) return;
  ShowError(error, Ui(), OnError);
  if (error.Fails) Aborted = true;
}

// A refusal is shown; the description is the caller's to read.
void TTrelvi::ReadInputInfo(bool askUser) {
  ShowError(DescribeFileAsking(InInfo, Ui(), askUser), Ui(), nullptr);
}

void TTrelvi::ReadKroInfo() {
  ShowError(
      DescribeFileAsking(*FindFormat(FileType::KRO4), InInfo, Ui(), false),
      Ui(), nullptr);
}

void TTrelvi::ReadRawInfo(bool askUser) {
  ShowError(
      DescribeFileAsking(*FindFormat(FileType::RAW), InInfo, Ui(), askUser),
      Ui(), nullptr);
}

// The copy carries the new name, so InInfo.FileName itself is left as it was. The row pointer and
// row size are copied even when opening fails, and InOpen follows the reader rather than the
// error.
bool TTrelvi::OpenInFile(const std::string& fileName) {
  TFileInfo info = InInfo;
  info.FileName = fileName;
  const Error error = input_.Open(info);
  InInfo.ScanLine = input_.Row();
  InInfo.ScanLineSize = input_.RowBytes();
  InOpen = input_.IsOpen();
  // A reader that cannot open says nothing: the caller reports the input.
  ShowError(error, Ui(), nullptr);
  return InOpen;
}

// With ScanLine null, ReadLine returns 0 instead of reading into a buffer the closed reader no
// longer provides.
void TTrelvi::CloseInFile() {
  input_.Close();
  InOpen = false;
  InInfo.ScanLine = nullptr;
}

// OutCommitted is cleared first so a failed creation cannot keep the previous output's commit. The
// input's own file is added to the keep list, so the output is never allowed to replace it.
bool TTrelvi::CreateOutFile(const std::string& baseName) {
  OutCommitted = false;
  OutputTarget target;
  target.BaseName = baseName;
  // The caller's name is taken as it is: a format adds its extension, and
  // no size (RAW) the caller did not put there.
  target.NameHasSize = true;
  target.Image.Width = OutInfo.Width;
  target.Image.Height = OutInfo.Height;
  target.Image.Format = InInfo.Format;
  target.Image.Metadata = OutInfo.Metadata;
  target.Settings = Output;
  target.Keep = KeepFiles;
  target.Keep.push_back(InInfo.FileName);
  target.OnStatus = [this](const std::string& s) { DoStatus(s); };
  const Error error = output_.Create(target, Ui());
  // DescribeOutput runs even when creation failed, so OutOpen and ScanLine match the writer's real
  // state before the error is reported.
  DescribeOutput();
  Report(error);
  return !error;
}

// The pixel format is copied only when the writer reports one with bits. The name is copied only
// when non-empty; otherwise OutInfo keeps its earlier values.
void TTrelvi::DescribeOutput() {
  OutInfo.ImageType = Output.Type;
  if (output_.Image().Format.Bits() != 0)
    OutInfo.SetFormat(output_.Image().Format);
  OutInfo.IsLsb = output_.FileIsLsb();
  if (!output_.FileName().empty()) OutInfo.FileName = output_.FileName();
  OutInfo.ScanLine = output_.Row();
  OutInfo.ScanLineSize = output_.RowBytes();
  OutOpen = output_.IsOpen();
}

bool TTrelvi::CloseOutFile() { return FinishOutFile(true); }

// OutCommitted is updated only for a kept, successful finish. In every other case it keeps the
// value CreateOutFile set.
bool TTrelvi::FinishOutFile(bool keep) {
  const bool ok = output_.Finish(keep);
  if (keep && ok) OutCommitted = output_.Committed();
  OutOpen = false;
  OutInfo.ScanLine = nullptr;
  return ok;
}

std::int32_t TTrelvi::ReadLine(std::uint32_t row) {
  // Returns 0 when no input is open, or after CloseInFile.
  if (!InInfo.ScanLine) return 0;
  return static_cast<std::int32_t>(
      input_.ReadRow(row, InInfo.ScanLine, InInfo.ScanLineSize));
}

std::int32_t TTrelvi::WriteLine(std::uint32_t row) {
  if (!OutInfo.ScanLine) return 0;
  // Success reports the whole row size, not a count from the writer.
  return output_.WriteRow(row, OutInfo.ScanLine)
             ? static_cast<std::int32_t>(OutInfo.ScanLineSize)
             : 0;
}

// The converter is cached and rebuilt only when either pixel format changes, so repeated calls
// between the same two formats reuse it. Offsets are in pixels; for example, srcStart 10 with
// 3-byte pixels starts at byte 30.
bool TTrelvi::ConvertLine(const TFileInfo& src, std::uint32_t srcStart,
                          const TFileInfo& dst, std::uint32_t dstStart,
                          std::uint32_t count) {
  if (!convert_ || convert_->From() != src.Format ||
      convert_->To() != dst.Format)
    convert_ = RowConverter::Between(src.Format, dst.Format);
  if (!convert_) return false;
  // A zero count or a missing buffer still returns true once a converter exists, so false always
  // means "no conversion between these formats".
  if (count == 0 || !src.ScanLine || !dst.ScanLine) return true;
  convert_->Convert(
      src.ScanLine + std::uint64_t{srcStart} * src.Format.PixelBytes(),
      dst.ScanLine + std::uint64_t{dstStart} * dst.Format.PixelBytes(), count);
  return true;
}

// Each Do* hook forwards only when its callback is set.
void TTrelvi::DoError(const std::string& msg) {
  if (OnError) OnError(msg);
}
void TTrelvi::DoStatus(const std::string& msg) {
  if (OnStatus) OnStatus(msg);
}
void TTrelvi::DoShowProgress(std::int32_t max, const std::string& desc) {
  if (OnShowProgress) OnShowProgress(max, desc);
}
void TTrelvi::DoUpdateProgress(std::int32_t current) {
  if (OnUpdateProgress) OnUpdateProgress(current);
}
void TTrelvi::DoHideProgress() {
  if (OnHideProgress) OnHideProgress();
}

// A result with at least one file counts as committed, and its first file becomes OutInfo's name.
// Format, sizes and metadata are copied only when the result carries a format with bits. Report
// runs last, after OutInfo is updated.
void TTrelvi::TakeOutput(const RunResult& result) {
  OutCommitted = !result.Files.empty();
  if (result.Image.Format.Bits() != 0) {
    OutInfo.ImageType = Output.Type;
    OutInfo.SetFormat(result.Image.Format);
    OutInfo.Width = result.Image.Width;
    OutInfo.Height = result.Image.Height;
    OutInfo.Metadata = result.Image.Metadata;
  }
  if (OutCommitted) OutInfo.FileName = result.Files.front();
  Report(result.Failure);
}

void TTrelvi::CropImage(std::int32_t x, std::int32_t y, std::int32_t w,
                        std::int32_t h, const std::string& outDir,
                        const std::string& desc) {
  // A negative argument becomes a large unsigned value in these casts.
  const CropRect rect{
      static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
      static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  TakeOutput(trelvi::CropImage(InInfo, rect, outDir, Output, Context(), desc));
}

void TTrelvi::SplitImage(std::uint32_t tileW, std::uint32_t tileH,
                         std::vector<std::string>& list,
                         const std::string& outDir, const std::string& desc) {
  // Files are appended to the caller's list, not replacing it. OutInfo and OutCommitted are left
  // untouched because the split does not go through TakeOutput.
  const RunResult result =
      trelvi::SplitImage(InInfo, tileW, tileH, outDir, Output, Context(), desc);
  list.insert(list.end(), result.Files.begin(), result.Files.end());
  Report(result.Failure);
}

void TTrelvi::MergeTiles(std::uint32_t cols, std::uint32_t rows,
                         const std::vector<std::string>& files,
                         const std::string& outDir, const std::string& desc) {
  // Cleared first, so a merge whose result carries no format does not leave the previous output's
  // metadata in OutInfo.
  OutInfo.Metadata.reset();
  TakeOutput(
      trelvi::MergeTiles(cols, rows, files, outDir, Output, Context(), desc));
}

}  // namespace trelvi
