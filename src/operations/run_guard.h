#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "engine/error.h"
#include "engine/file_info.h"
#include "engine/image_description.h"
#include "engine/image_output.h"
#include "engine/row_converter.h"
#include "operations/run_context.h"

namespace trelvi {
class ImageInput;
class ImageOutput;
}  // namespace trelvi

namespace trelvi::ops {

// What an operation has opened and started, undone on every way out of it:
// the progress box is hidden, the output is completed (an output that cannot
// be completed is a write failure) and discarded when the run failed or was
// stopped, and the input is closed. Finish does this at the point the
// operation chooses; the destructor does it for an exception, which leaves
// the run stopped and its output discarded.
class RunGuard {
 public:
  // When the progress box goes away relative to completing the output; each
  // operation keeps the order its users have always seen.
  enum class Hide { BeforeOutput, AfterOutput };

  explicit RunGuard(const RunContext& context, Hide hide = Hide::BeforeOutput)
      : context_(context), hide_(hide), uncaught_(std::uncaught_exceptions()) {}
  ~RunGuard();
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  // The input to close and the created output to complete or delete.
  void Watch(ImageInput& input) { input_ = &input; }
  void Watch(ImageOutput& output) { output_ = &output; }

  void ShowProgress(std::int32_t max, const std::string& desc);

  // Opens input into in and creates target's output into out, each watched
  // from then on; what went wrong with either (an input that cannot be
  // opened is "Error opening input file").
  Error Start(const TFileInfo& input, ImageInput& in,
              const OutputTarget& target, ImageOutput& out);

  // Ends the run with what went wrong (nothing: the run did its work,
  // unless it was stopped) and returns it; an output that cannot be
  // completed after a run that went well is "Write to file error". Later
  // calls and the destructor do nothing more.
  Error Finish(Error failure = {});

 private:
  void HideProgress();
  void Abandon() noexcept;

  const RunContext& context_;
  const Hide hide_;
  const int uncaught_;  // exceptions in flight when the run began
  bool progressShown_ = false;
  ImageInput* input_ = nullptr;
  ImageOutput* output_ = nullptr;
};

// The output of an operation that writes one image into outDir, named
// after its input, which it must not overwrite; the caller describes the
// image.
OutputTarget TargetNamedAfter(const TFileInfo& input, const std::string& outDir,
                              const OutputSettings& output,
                              const RunContext& context);

// The converter from the rows an input delivers to the rows an output
// takes, or the error that there is none. CMYK made RGB goes through the
// input's embedded profile when it has one.
Error ConverterFor(const ImageDescription& from, const PixelFormat& to,
                   std::optional<RowConverter>& converter);

// "Prefix (N)" without a new allocation per row: the status texts of the
// row loops change on every row.
class CountdownText {
 public:
  explicit CountdownText(std::string prefix);
  const std::string& operator()(std::uint64_t count);

 private:
  std::string text_;
  std::size_t prefixSize_;
};

}  // namespace trelvi::ops
