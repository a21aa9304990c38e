// The window's preview of one file, as the window makes it: the preview job
// on its thread, at the pane's long side, storing the desktop cache's
// thumbnail in a folder of the caller's (empty it first, or the job reads
// the thumbnail stored before instead of the file).
//
//   preview_bench FILE LONG_SIDE CACHE_FOLDER

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/image_input.h"
#include "ui/preview_job.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE LONG_SIDE CACHE_FOLDER\n", argv[0]);
    return 2;
  }
  trelvi::TFileInfo info;
  info.FileName = argv[1];
  if (trelvi::DescribeFile(info) || !info.ImageIsOk) {
    std::fprintf(stderr, "%s: not an image we read\n", argv[1]);
    return 1;
  }
  trelvi::rules::PreviewJob job;
  trelvi::rules::PreviewJob::Options options;
  options.LongSide = static_cast<std::uint32_t>(std::atoi(argv[2]));
  options.CacheFolder = argv[3];
  job.Start(info, options);
  // The window looks at the job from its event loop, a few times a second;
  // a millisecond's polling counts the finish as it happens.
  while (job.Poll() == trelvi::rules::PreviewJob::State::Running)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (job.Poll() != trelvi::rules::PreviewJob::State::Done) {
    std::fprintf(stderr, "%s\n", job.Reason().c_str());
    return 1;
  }
  std::printf("%u x %u%s\n", job.Result().Width, job.Result().Height,
              job.FromCache() ? " (from the cache)" : "");
  return 0;
}
