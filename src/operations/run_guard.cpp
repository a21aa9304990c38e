#include "operations/run_guard.h"

#include <charconv>
#include <utility>

#include "engine/image_input.h"
#include "engine/image_output.h"
#include "engine/naming.h"

namespace trelvi::ops {

RunGuard::~RunGuard() {
  // Left by an exception (a hook that threw, memory that ran out): the run
  // did not complete, so what it wrote is partial.
  if (std::uncaught_exceptions() > uncaught_) context_.Stop();
  try {
    static_cast<void>(Finish());
  } catch (...) {
    // A hook threw while the run ended: nothing more reaches the user, but
    // no file stays open and no partial output stays behind.
    Abandon();
  }
}

void RunGuard::ShowProgress(std::int32_t max, const std::string& desc) {
  progressShown_ = true;
  context_.ShowProgress(max, desc);
}

Error RunGuard::Finish(Error failure) {
  if (hide_ == Hide::BeforeOutput) HideProgress();
  if (ImageOutput* output = std::exchange(output_, nullptr)) {
    // The last buffered rows and the TIFF directory reach the disk only
    // now; a file that cannot be completed is as broken as a failed row.
    // Only a run that did not fail replaces the final name; a failed one
    // leaves it as it was. The file is completed before that is decided
    // (the last bands of a JPEG or PNG take a while to compress), so that
    // a stop arriving meanwhile still leaves the final name alone.
    if (!failure && !context_.Stopped()) static_cast<void>(output->Complete());
    const bool keep = !failure && !context_.Stopped();
    if (!output->Finish(keep) && keep)
      failure = Error::Failed("Write to file error");
  }
  if (hide_ == Hide::AfterOutput) HideProgress();
  if (ImageInput* input = std::exchange(input_, nullptr)) input->Close();
  return failure;
}

Error RunGuard::Start(const TFileInfo& input, ImageInput& in,
                      const OutputTarget& target, ImageOutput& out) {
  Watch(in);
  if (Error e = in.Open(input))
    return Error::Failed("Error opening input file").After(e);
  if (Error e = out.Create(target, context_.Ui())) return e;
  Watch(out);
  return {};
}

OutputTarget TargetNamedAfter(const TFileInfo& input, const std::string& outDir,
                              const OutputSettings& output,
                              const RunContext& context) {
  OutputTarget target;
  target.BaseName = outDir + GetBaseName(input.FileName);
  target.Settings = output;
  target.Keep = {input.FileName};
  target.OnStatus = [&context](const std::string& s) { context.Status(s); };
  return target;
}

void RunGuard::HideProgress() {
  if (!progressShown_) return;
  progressShown_ = false;
  context_.HideProgress();
}

void RunGuard::Abandon() noexcept {
  try {
    if (output_) static_cast<void>(output_->Finish(false));
    if (input_) input_->Close();
  } catch (...) {
  }
  output_ = nullptr;
  input_ = nullptr;
  progressShown_ = false;
}

Error ConverterFor(const ImageDescription& from, const PixelFormat& to,
                   std::optional<RowConverter>& converter) {
  std::span<const std::uint8_t> profile;
  if (from.Metadata) profile = from.Metadata->IccProfile;
  converter = RowConverter::Between(from.Format, to, profile);
  if (converter) return {};
  return Error::Refused("The image cannot be written as " + FormatName(to) +
                        " pixels");
}

CountdownText::CountdownText(std::string prefix)
    : text_(std::move(prefix)), prefixSize_(text_.size()) {
  text_.reserve(prefixSize_ + 24);
}

const std::string& CountdownText::operator()(std::uint64_t count) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  text_.resize(prefixSize_);
  text_.append(digits, end);
  text_ += ')';
  return text_;
}

}  // namespace trelvi::ops
