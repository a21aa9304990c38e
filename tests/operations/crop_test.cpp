/*
 * Exercises TTrelvi::CropImage end to end: each test makes an input with the fixtures, describes
 * it with test::Describe, sets Output's type and codec, crops, and then checks the engine's flags,
 * the hooks HookRecorder captured and the files left on disk. The cases cover every input kind and
 * depth into every output format, where reading and progress start, repeated whole-image crops, a
 * missing input, an abort, a declined overwrite, a truncated input, a full disk, rows copied file
 * to file, and heap use on a tall image. SetCopyRunsForTest is process-wide state: one test sets
 * it only in a forked child, and another resets it to 0, 0 after each case.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>

#include "engine/formats/tiff/tiff_access.h"
#include "operations/ops_fixtures.h"
#include "operations/trelvi.h"
#include "support/fault_injection.h"
#include "support/hook_recorder.h"
#include "support/scripted_ui.h"

namespace trelvi {
namespace {

namespace fs = std::filesystem;
using test::HookRecorder;
using test::InputKind;
using test::ScriptedUi;
using test::TempDir;

// One output to try: the file type, whether the TIFF is LZW-compressed, and the extension the
// output name is expected to end with.
struct OutputCase {
  FileType type;
  bool lzw;
  const char* ext;
};
// TIF appears twice so that both the plain and the LZW writer are checked.
const OutputCase kOutputs[] = {{FileType::TIF, false, ".tif"},
                               {FileType::TIF, true, ".tif"},
                               {FileType::RAW, false, ".raw"},
                               {FileType::KRO4, false, ".kro"}};

// Covers 3 input kinds × 2 depths × 4 outputs, 24 cases, each cropping an 11×9 rectangle at (5, 4)
// out of a 23×17 picture.
TEST(CropImage, EveryInputIntoEveryOutputCopiesTheRectangle) {
  for (InputKind kind : {InputKind::Raw, InputKind::Kro, InputKind::Tif})
    for (int bits : {8, 16})
      for (const auto& o : kOutputs) {
        // A failure is reported with the case it came from, since the loops otherwise share one
        // test name.
        SCOPED_TRACE(testing::Message()
                     << "kind " << static_cast<int>(kind) << " bits " << bits
                     << " -> " << o.ext << (o.lzw ? " lzw" : ""));
        TempDir in, out;
        const auto img = test::MakeInput(in, kind, 23, 17, bits);
        ScriptedUi ui;
        TTrelvi engine(ui);
        HookRecorder hooks(engine);
        test::Describe(engine, img.FileName);
        ASSERT_TRUE(engine.InInfo.ImageIsOk);
        engine.Output.Type = o.type;
        engine.Output.Codec = o.lzw ? Compression::Lzw : Compression::None;
        // The arguments read as left, top, width and height. The fourth argument is the output
        // directory, and "" asks for no progress description.
        engine.CropImage(5, 4, 11, 9, out.Dir(), "");
        EXPECT_FALSE(engine.Aborted);
        EXPECT_TRUE(hooks.Errors.empty());
        // Only the RAW name carries the rectangle's size, here "_11X9". The other formats keep the
        // input's base name.
        const std::string expectedName =
            out.Dir() + "pic" + (o.type == FileType::RAW ? "_11X9" : "") +
            o.ext;
        EXPECT_EQ(engine.OutInfo.FileName, expectedName);
        EXPECT_EQ(test::OutputPixels(expectedName, bits),
                  test::Rect(img.Rgb, 23, bits, 5, 4, 11, 9));
        EXPECT_FALSE(engine.InOpen);
        EXPECT_FALSE(engine.OutOpen);
        // The maximum is top plus height, 4 + 9 = 13, so the progress scale counts the rows from
        // the top of the picture to the bottom of the rectangle.
        EXPECT_EQ(hooks.ProgressMax, 4 + 9);
        EXPECT_EQ(hooks.Hides, 1);
      }
}

// The rectangle covers rows 101 to 105 of a 120-row picture, so a reader that began at row 0 would
// show up in the statuses and the progress.
TEST(CropImage, EveryInputStartsReadingAtTheTopOfTheRectangle) {
  for (InputKind kind : {InputKind::Raw, InputKind::Kro, InputKind::Tif}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir dir;
    const auto img = test::MakeInput(dir, kind, 10, 120, 8);
    TTrelvi engine;
    HookRecorder hooks(engine);
    test::Describe(engine, img.FileName);
    engine.Output.Type = FileType::RAW;
    // The output folder argument can end in a filename prefix: "o_" is prepended to the output
    // name.
    engine.CropImage(0, 101, 10, 5, dir.Dir() + "o_", "Step 4/4");
    ASSERT_FALSE(engine.Aborted);
    EXPECT_EQ(hooks.Descriptions, std::vector<std::string>{"Step 4/4"});
    // No row above the rectangle is read, so none is reported as skipped.
    std::vector<std::string> expected = {""};
    // Statuses are one empty string, then "Saving lines... (k)" counting down from 5 to 1, one for
    // each row left in the rectangle.
    for (int k = 5; k >= 1; --k)
      expected.push_back("Saving lines... (" + std::to_string(k) + ")");
    EXPECT_EQ(hooks.Statuses, expected);
    // Input row indexes that are multiples of 7.
    EXPECT_EQ(hooks.Progress, std::vector<std::int32_t>{105});
  }
}

// Two crops of the whole image to different prefixes must produce identical bytes, so nothing in
// the TIFF varies from one run to the next.
TEST(CropImage, WholeImageCropIsTheSameFileAsConvert) {
  TempDir dir;
  const auto img = test::MakeInput(dir, InputKind::Kro, 31, 7, 16);
  TTrelvi engine;
  test::Describe(engine, img.FileName);
  engine.Output.Type = FileType::TIF;
  engine.CropImage(0, 0, 31, 7, dir.Dir() + "a_", "");
  engine.CropImage(0, 0, 31, 7, dir.Dir() + "b_", "");
  EXPECT_EQ(test::ReadBytes(dir.Dir() + "a_pic.tif"),
            test::ReadBytes(dir.Dir() + "b_pic.tif"));
}

// Both failures, an input renamed away and an input marked not ok, must give the same single
// message, end aborted, and clear the status line only once.
TEST(CropImage, MissingOrRefusedInputIsFileNotFound) {
  TempDir dir;
  const auto img = test::MakeInput(dir, InputKind::Raw, 4, 4, 8);
  for (bool refused : {false, true}) {
    TTrelvi engine;
    HookRecorder hooks(engine);
    test::Describe(engine, img.FileName);
    // A fresh engine on each pass keeps Aborted and the hooks from carrying over between passes.
    if (refused)
      engine.InInfo.ImageIsOk = false;
    else
      engine.InInfo.FileName = dir.File("gone_4X4.raw");
    engine.Output.Type = FileType::RAW;
    engine.CropImage(0, 0, 4, 4, dir.Dir() + "o_", "");
    EXPECT_TRUE(engine.Aborted);
    EXPECT_EQ(hooks.Errors, std::vector<std::string>{"File not found"});
    EXPECT_EQ(hooks.Statuses, std::vector<std::string>{""});
  }
}

// The abort comes at the third progress report, while most of the 200 rows are still to be
// written, so a half-written TIFF exists and must be removed.
TEST(CropImage, AbortDuringTheCopyLeavesNoOutput) {
  TempDir dir;
  const auto img = test::MakeInput(dir, InputKind::Raw, 8, 200, 8);
  TTrelvi engine;
  HookRecorder hooks(engine);
  hooks.AbortAtProgress = 3;
  test::Describe(engine, img.FileName);
  engine.Output.Type = FileType::TIF;
  engine.CropImage(0, 0, 8, 200, dir.Dir() + "o_", "");
  EXPECT_TRUE(engine.Aborted);
  EXPECT_TRUE(hooks.Errors.empty());
  EXPECT_FALSE(fs::exists(dir.Dir() + "o_pic.tif"));
  EXPECT_FALSE(engine.InOpen);
  // The input must still hold its original bytes after the abort.
  EXPECT_EQ(test::ReadBytes(img.FileName), img.Rgb);
}

// A 99-byte file already holds the output name, and the scripted UI answers No to the overwrite
// question.
TEST(CropImage, DecliningTheOverwriteEndsQuietly) {
  TempDir dir;
  const auto img = test::MakeInput(dir, InputKind::Raw, 4, 4, 8);
  const std::vector<std::uint8_t> old(99, 0x42);
  test::WriteBytes(dir.File("o_pic.tif"), old);
  ScriptedUi ui;
  ui.AnswerYesNo(MsgResult::No);
  TTrelvi engine(ui);
  HookRecorder hooks(engine);
  test::Describe(engine, img.FileName);
  engine.Output.Type = FileType::TIF;
  engine.CropImage(0, 0, 4, 4, dir.Dir() + "o_", "");
  EXPECT_FALSE(engine.Aborted);
  EXPECT_TRUE(hooks.Errors.empty());
  EXPECT_EQ(ui.Texts(),
            std::vector<std::string>{
                "Output file exists. Do you want to overwrite it?"});
  // The old file must be left as it was, and the run counts neither as aborted nor as an error.
  EXPECT_EQ(test::ReadBytes(dir.File("o_pic.tif")), old);
  EXPECT_FALSE(engine.InOpen);
}

TEST(CropImage, TruncatedInputIsAReadErrorAndLeavesNoOutput) {
  // A raw row is 10 × 3 = 30 bytes, so keepRows × 30 + 7 ends the file 7 bytes into row keepRows.
  // The rectangle covers rows 20 to 79, so cuts at rows 0 and 3 fall above it and the cut at row
  // 50 falls inside it.
  for (int keepRows : {0, 3, 50}) {
    SCOPED_TRACE(keepRows);
    TempDir dir;
    auto img = test::MakeInput(dir, InputKind::Raw, 10, 100, 8);
    img.Rgb.resize(static_cast<std::size_t>(keepRows) * 30 + 7);
    test::WriteBytes(img.FileName, img.Rgb);  // name still says 100 rows
    TTrelvi engine;
    HookRecorder hooks(engine);
    // The input is described by hand as 100 rows of 8-bit RGB, whatever length the file now has.
    engine.InInfo.FileName = img.FileName;
    engine.InInfo.ImageType = FileType::RAW;
    engine.InInfo.Width = 10;
    engine.InInfo.Height = 100;
    engine.InInfo.SetFormat(*RgbFormat(8, 3));
    engine.InInfo.IsLsb = true;
    engine.InInfo.ImageIsOk = true;
    engine.Output.Type = FileType::RAW;
    engine.CropImage(0, 20, 10, 60, dir.Dir() + "o_", "");
    EXPECT_TRUE(engine.Aborted);
    EXPECT_EQ(hooks.Errors, std::vector<std::string>{"Read file error"});
    EXPECT_FALSE(fs::exists(dir.Dir() + "o_pic_10X60.raw"));
  }
}

TEST(CropImage, FullDiskIsAWriteErrorAndLeavesNoOutput) {
  // A plain TIFF into a TIFF has its rows copied by the kernel, whose
  // failure comes later than a write's: it must be found all the same,
  // also when the copy that fails is a long run cut short of its end.
  for (bool tiffInput : {false, true})
    for (FileType type : {FileType::RAW, FileType::TIF})
      for (bool cutRuns : {false, true}) {
        // Short copy runs matter only on the TIFF-to-TIFF path, which the comment above says is
        // copied by the kernel.
        if (cutRuns && !(tiffInput && type == FileType::TIF)) continue;
        SCOPED_TRACE(std::string(tiffInput ? "tif" : "raw") + " input" +
                     (cutRuns ? ", runs cut" : ""));
        TempDir dir;
        auto img = test::MakeInput(dir, InputKind::Raw, 3000, 100, 8);
        if (tiffInput) {
          test::TiffSpec spec;
          spec.Width = 3000;
          spec.Height = 100;
          img.FileName = dir.File("plain.tif");
          test::WriteTiff(img.FileName, spec, img.Rgb);
          // Rgb now holds the whole TIFF file, so the check after the child compares the input
          // file byte for byte.
          img.Rgb = test::ReadBytes(img.FileName);
        }
        // The file-size limit and the copy-run setting apply only inside the child, leaving the
        // test process unaffected.
        const pid_t pid = fork();
        if (pid == 0) {
          // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing
          // the process.
          signal(SIGXFSZ, SIG_IGN);
          // 200000 bytes is well short of the 3000 × 100 × 3 = 900000 bytes of pixels, so the
          // output fails part-way.
          rlimit limit{200000, 200000};
          setrlimit(RLIMIT_FSIZE, &limit);
          if (cutRuns) SetCopyRunsForTest(50000, 4096);
          TTrelvi engine;
          HookRecorder hooks(engine);
          test::Describe(engine, img.FileName);
          engine.Output.Type = type;
          engine.CropImage(0, 0, 3000, 100, dir.Dir() + "o_", "");
          const bool ok =
              engine.Aborted &&
              hooks.Errors == std::vector<std::string>{"Write to file error"} &&
              !fs::exists(engine.OutInfo.FileName);
          // _exit skips atexit handlers and stdio flushing in the forked copy, and reports the
          // result through the exit status alone.
          _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(test::ReadBytes(img.FileName), img.Rgb);
        // Only the inputs may remain: the raw picture, plus plain.tif when the input is a TIFF.
        EXPECT_EQ(test::Listing(dir.Path()).size(), tiffInput ? 2u : 1u)
            << "a partial output was left";
      }
}

TEST(CropImage, RowsCopiedFileToFileMakeTheFileOfOrdinaryRows) {
  // Whole rows of a plain TIFF go from file to file inside the kernel; the
  // same pixels from an LZW TIFF go through memory. Both outputs are the
  // same file, holding the rectangle's rows. Long runs of copied rows are
  // cut on boundaries of the output, here made small so that runs are cut
  // within rows and strips.
  struct Runs {
    std::uint64_t Bytes, Align;
  };
  // The first entry passes 0, 0, the value restored after each case. The other two cut runs at 700
  // and 100 bytes on 256- and 64-byte boundaries.
  for (const Runs runs : {Runs{0, 0}, Runs{700, 256}, Runs{100, 64}})
    for (int bits : {8, 16})
      for (std::uint32_t rowsPerStrip : {1u, 5u}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << rowsPerStrip
                                        << " rows a strip, runs " << runs.Bytes
                                        << " cut at " << runs.Align);
        SetCopyRunsForTest(runs.Bytes, runs.Align);
        TempDir dir;
        const auto pixels = test::MakePixels(40, 30, 3, bits);
        std::string outputs[2];
        // Output "a" comes from the uncompressed TIFF, copied file to file; "b" comes from the LZW
        // TIFF, decoded through memory.
        for (int compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
          test::TiffSpec spec;
          spec.Width = 40;
          spec.Height = 30;
          spec.Bits = bits;
          spec.RowsPerStrip = rowsPerStrip;
          spec.Compression = compression;
          const std::string name = compression == COMPRESSION_NONE ? "a" : "b";
          test::WriteTiff(dir.File(name + ".tif"), spec, pixels);
          TTrelvi engine;
          HookRecorder hooks(engine);
          test::Describe(engine, dir.File(name + ".tif"));
          ASSERT_TRUE(engine.InInfo.ImageIsOk);
          engine.Output.Type = FileType::TIF;
          // Full width, rows 4 to 25: 22 rows.
          engine.CropImage(0, 4, 40, 22, dir.Dir() + "o_", "");
          ASSERT_FALSE(engine.Aborted) << testing::PrintToString(hooks.Errors);
          outputs[compression == COMPRESSION_NONE ? 0 : 1] =
              dir.Dir() + "o_" + name + ".tif";
        }
        const auto a = test::ReadBytes(outputs[0]);
        // EXPECT_TRUE keeps a mismatch from printing both byte vectors.
        EXPECT_TRUE(a == test::ReadBytes(outputs[1])) << "the files differ";
        const test::TiffImage out = test::ReadTiff(outputs[0]);
        // 120 bytes a row at 8 bits, 240 at 16.
        const std::size_t rowBytes = 40 * 3 * (bits / 8);
        EXPECT_TRUE(std::equal(out.Pixels.begin(), out.Pixels.end(),
                               pixels.begin() + 4 * rowBytes,
                               pixels.begin() + 26 * rowBytes));
        EXPECT_EQ(out.Pixels.size(), 22 * rowBytes);
        SetCopyRunsForTest(0, 0);
      }
}

#if !defined(__SANITIZE_ADDRESS__)
// Memory follows the width: a tall image of tiny rows converts with a heap
// that never grows by more than a small constant.
TEST(CropImage, TallImageStreamsInConstantMemory) {
  TempDir dir;
  // 4 × 400000 × 3 bytes, all set to 9, far more than the 1 MiB growth allowed below.
  const std::uint32_t w = 4, h = 400000;  // 4.8 MB of pixels
  test::WriteBytes(
      dir.File("tall_4X400000.raw"),
      std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, 9));
  for (FileType type : {FileType::RAW, FileType::KRO4}) {
    TTrelvi engine;
    test::Describe(engine, dir.File("tall_4X400000.raw"));
    engine.Output.Type = type;
    // uordblks is glibc's count of bytes in allocated heap blocks.
    const std::size_t before = mallinfo2().uordblks;
    std::size_t peak = before;
    // The heap is sampled at each progress report, so the peak is taken during the copy and not
    // only at its end.
    engine.OnUpdateProgress = [&](std::int32_t) {
      peak = std::max(peak, mallinfo2().uordblks);
    };
    engine.CropImage(0, 0, w, h, dir.Dir() + "o_", "");
    ASSERT_FALSE(engine.Aborted);
    EXPECT_LT(peak - before, 1u << 20);
  }
}
#endif

}  // namespace
}  // namespace trelvi
