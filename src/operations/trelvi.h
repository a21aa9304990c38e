#pragma once

// The engine as the window and the command line drive it: one input and one
// output, each with its description and its row buffer, the output
// settings, the stop flag and the five hooks. Underneath, the operations
// are functions of their own (operations/operations.h); this façade hands
// them its state, shows what went wrong the way each kind of error has
// always been shown, and keeps the fields its callers read.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/file_info.h"
#include "engine/format_table.h"
#include "engine/image_input.h"
#include "engine/image_output.h"
#include "engine/row_converter.h"
#include "engine/ui_services.h"
#include "engine/utils.h"
#include "operations/run_context.h"

namespace trelvi {

class TTrelvi : public RunHooks {
 public:
  explicit TTrelvi(UiServices& ui = SilentUiServices::Instance());
  ~TTrelvi();
  TTrelvi(const TTrelvi&) = delete;
  TTrelvi& operator=(const TTrelvi&) = delete;

  bool InOpen = false;
  bool OutOpen = false;
  TFileInfo InInfo;
  // The output's description: its sizes and metadata are set by the
  // caller of CreateOutFile, the rest by the creation.
  TFileInfo OutInfo;
  // How outputs are written: format, codec, level, larger flavour, flush.
  OutputSettings Output;
  bool Aborted = false;
  // Files the output must never replace besides InInfo.FileName.
  std::vector<std::string> KeepFiles;
  // Whether the last output created reached its final name: an existing
  // file of that name may be an older one that a failed run left alone.
  bool OutCommitted = false;

  UiServices& Ui() const { return *ui_; }
  // The run the operations are given: these services, Aborted, the hooks.
  RunContext Context() { return RunContext(*ui_, Aborted, *this); }

  // Whether a reader of the input, or a writer of the output, is open.
  bool InReaderOpen() const { return input_.IsOpen(); }
  bool OutWriterOpen() const { return output_.IsOpen(); }

  void InitEngine();

  // Describes InInfo.FileName, asking for a RAW file's dimensions when
  // askUser is set, and shows why a file is refused.
  void ReadInputInfo(bool askUser);
  void ReadKroInfo();
  void ReadRawInfo(bool askUser);

  bool OpenInFile(const std::string& fileName);
  void CloseInFile();

  // Creates an output of OutInfo's sizes and metadata, from rows of
  // InInfo's pixel format, in Output's format.
  bool CreateOutFile(const std::string& baseName);
  // Completes and closes the output. False when the file could not be
  // completed or not be renamed onto its final name: nothing was then
  // written under that name and the caller must treat it as a write
  // failure.
  bool CloseOutFile();
  // Completes and closes the output, which is written under a partial name
  // until here: kept, a complete file replaces whatever had the final name;
  // otherwise (or when incomplete) the partial file is removed and the
  // final name holds what it held before the run. False as CloseOutFile.
  bool FinishOutFile(bool keep);

  // Reads row `row` into InInfo.ScanLine: the number of bytes the file held
  // (short at its end, the rest black), 0 on failure.
  [[nodiscard]] std::int32_t ReadLine(std::uint32_t row);
  // Writes OutInfo.ScanLine as row `row`; ScanLineSize, or 0 on failure.
  [[nodiscard]] std::int32_t WriteLine(std::uint32_t row);
  // Converts count pixels of src's row from srcStart into dst's row at
  // dstStart; false, touching nothing, when the two pixel formats have no
  // conversion.
  bool ConvertLine(const TFileInfo& src, std::uint32_t srcStart,
                   const TFileInfo& dst, std::uint32_t dstStart,
                   std::uint32_t count);

  void DoError(const std::string& msg);
  void DoStatus(const std::string& msg);
  void DoShowProgress(std::int32_t max, const std::string& desc);
  void DoUpdateProgress(std::int32_t current);
  void DoHideProgress();

  // Shows what went wrong and, when the error fails its run, sets
  // Aborted.
  void Report(const Error& error);

  // Operations on whole images, run on InInfo with Output.
  void CropImage(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 const std::string& outDir, const std::string& desc);
  void SplitImage(std::uint32_t tileW, std::uint32_t tileH,
                  std::vector<std::string>& list, const std::string& outDir,
                  const std::string& desc);
  void MergeTiles(std::uint32_t cols, std::uint32_t rows,
                  const std::vector<std::string>& files,
                  const std::string& outDir, const std::string& desc);

 private:
  // An operation's single output, as OutInfo shows it.
  void TakeOutput(const RunResult& result);
  void DescribeOutput();

  UiServices* ui_;
  ImageInput input_;
  ImageOutput output_;
  std::optional<RowConverter> convert_;
};

}  // namespace trelvi
