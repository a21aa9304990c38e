// The desktop's thumbnail cache as the window keeps its previews there, and
// the preview job that reads and fills it.
#include "ui/thumbnail_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/image_input.h"
#include "support/fixtures.h"
#include "ui/preview_job.h"

namespace trelvi::rules {
namespace {

namespace fs = std::filesystem;

// Each pair is fed to Md5Hex. The inputs run from the empty string to 80 characters, so the 62-
// and 80-character texts need a second 64-byte MD5 block, and padding that crosses a block
// boundary is exercised.
TEST(ThumbnailCache, Md5OfRfc1321sSuite) {
  const struct {
    const char* text;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The streamed text names the failing input, which the two digests alone would not show.
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.md5) << c.text;
}

// FileUri turns an absolute path into a file URI. Space, '#', '%' and non-ASCII characters are
// percent-escaped, the non-ASCII ones through their UTF-8 bytes. CachedThumbnailPath then names
// the cache file by the MD5 hex of that URI, under x-large with a .png suffix.
TEST(ThumbnailCache, UrisAndNames) {
  EXPECT_EQ(FileUri("/home/jens/photos/me.png"),
            "file:///home/jens/photos/me.png");
  EXPECT_EQ(FileUri("/tmp/a b/Ünï #1%.tif"),
            "file:///tmp/a%20b/%C3%9Cn%C3%AF%20%231%25.tif");
  // ".." removes "x" and "." vanishes before escaping, so two spellings of one file map to one URI
  // and thus one cache entry.
  EXPECT_EQ(FileUri("/tmp/x/../y/./z.tif"), "file:///tmp/y/z.tif");
  // The example of the conventions: the name is the MD5 of the URI.
  EXPECT_EQ(CachedThumbnailPath("/c/thumbnails", "/home/jens/photos/me.png"),
            "/c/thumbnails/x-large/c6ee772d9e49320e97ec29a7eb5b1697.png");
}

// ThumbnailFolder appends "/thumbnails" to XDG_CACHE_HOME when that value is absolute, and
// otherwise falls back to HOME + "/.cache/thumbnails". setenv changes the whole process, so the
// old value is put back at the end.
TEST(ThumbnailCache, FolderFromTheEnvironment) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // The value is copied because the pointer from getenv may not survive the setenv calls that
  // follow.
  const std::string saved = cache ? cache : "";
  setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
  EXPECT_EQ(ThumbnailFolder(), "/somewhere/cache/thumbnails");
  // A relative value is to be ignored.
  setenv("XDG_CACHE_HOME", "relative", 1);
  // HOME is set to itself, or to "/h" when it is unset, so the expected value below never builds a
  // std::string from null.
  setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/h", 1);
  EXPECT_EQ(ThumbnailFolder(),
            std::string(std::getenv("HOME")) + "/.cache/thumbnails");
  if (cache)
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
}

// ThumbnailIsCurrent accepts the stored texts only when the URI and MTime both match, and Size too
// when it is present. A stamp one second later or one byte larger is stale.
TEST(ThumbnailCache, ValidWhileMTimeAndSizeAreTheFiles) {
  const std::string uri = "file:///a.tif";
  const FileStamp stamp{1700000000, 4096};
  const auto texts = ThumbnailTexts(uri, stamp, 30000, 20000);
  EXPECT_TRUE(ThumbnailIsCurrent(texts, uri, stamp));
  EXPECT_FALSE(ThumbnailIsCurrent(texts, "file:///b.tif", stamp));
  EXPECT_FALSE(ThumbnailIsCurrent(texts, uri, {1700000001, 4096}));
  EXPECT_FALSE(ThumbnailIsCurrent(texts, uri, {1700000000, 4097}));
  // Thumb::Size is optional; Thumb::MTime is not.
  EXPECT_TRUE(ThumbnailIsCurrent({{"Thumb::URI", uri}, {"Thumb::MTime", "5"}},
                                 uri, {5, 1}));
  // Without Thumb::MTime a matching URI is not enough.
  EXPECT_FALSE(ThumbnailIsCurrent({{"Thumb::URI", uri}}, uri, {5, 1}));
}

// SetUp writes a 1200×800 TIFF. Described runs DescribeFile on it and expects a falsy result,
// which is how success reads here. The cache folder is not created in advance, so each store must
// create it.
class CacheFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TiffSpec spec;
    spec.Width = 1200;
    spec.Height = 800;
    test::WriteTiff(image, spec);
  }
  TFileInfo Described() const {
    TFileInfo info;
    info.FileName = image;
    EXPECT_FALSE(DescribeFile(info));
    return info;
  }
  // dir is declared before folder and image, so it is built first. Their initialisers call
  // dir.File and depend on that order.
  test::TempDir dir;
  std::string folder = dir.File("cache") + "/thumbnails";
  std::string image = dir.File("pano.tif");
};

TEST_F(CacheFiles, StoredAsTheConventionsSayAndReadBack) {
  PreviewPixels preview;
  // The preview is made with a long side of 900 and then stored. A falsy Error from either call
  // means success.
  ASSERT_FALSE(MakePreview(Described(), 900, {}, preview));
  FileStamp stamp;
  ASSERT_TRUE(StampFile(image, stamp));
  ASSERT_FALSE(StoreCachedPreview(folder, image, stamp, 1200, 800, preview));

  const std::string path = CachedThumbnailPath(folder, image);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The PNG is readable only by its owner (0600), and both folders are 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& f : {folder, folder + "/x-large"}) {
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
  // Nothing else is left in the folder: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder + "/x-large"),
                          fs::directory_iterator{}),
            1);
  PngPicture png;
  std::string error;
  ASSERT_TRUE(ReadPngFile(path, 4096, png, error)) << error;
  // Storing shrinks the preview to a 512 long side: 800 × 512 / 1200 = 341.33, which truncates to
  // 341.
  EXPECT_EQ(png.Width, 512u);
  EXPECT_EQ(png.Height, 341u);
  // The texts written into the PNG are the ones ThumbnailIsCurrent checks, so the file carries its
  // own validity.
  EXPECT_TRUE(ThumbnailIsCurrent(png.Texts, FileUri(image), stamp));

  PreviewPixels cached;
  ASSERT_TRUE(LoadCachedPreview(folder, image, cached));
  EXPECT_EQ(cached.Pixels, png.Pixels);
  // Loading returns the stored pixels as they are: the reduction to 512 happens once, when the
  // preview is stored.
  EXPECT_EQ(cached.Pixels, ReducePreview(preview, 512).Pixels);

  // A file touched since is made anew.
  const struct utimbuf later { stamp.MTime + 10, stamp.MTime + 10 };
  // Both times move 10 s past the stamp. The MTime no longer matches, so the entry is refused
  // rather than served stale.
  ASSERT_EQ(utime(image.c_str(), &later), 0);
  EXPECT_FALSE(LoadCachedPreview(folder, image, cached));
}

// A regular file named "file" sits where a folder would have to be made, so creating the cache
// folder fails. Store must report that instead of writing anything.
TEST_F(CacheFiles, AFolderThatCannotBeMadeIsNoThumbnail) {
  test::WriteBytes(dir.File("file"), {1});
  PreviewPixels preview;
  // A single RGB pixel is enough here, since the store fails before it writes.
  preview.Width = preview.Height = 1;
  preview.Pixels = {1, 2, 3};
  const Error e = StoreCachedPreview(dir.File("file") + "/thumbnails", image,
                                     {}, 1, 1, preview);
  EXPECT_TRUE(e);
}

// The first run decodes all 800 rows, scales to the requested 600 and fills the cache. The second
// run takes the cached 512-pixel picture, reads no row and does not rescale to 600. A run without
// a cache folder, cancelled at once, is Idle at the next Poll. A removed file ends Failed with a
// reason.
TEST_F(CacheFiles, JobMakesThenReusesAndCancelsWithoutAThreadLeft) {
  PreviewJob job;
  PreviewJob::Options options;
  options.LongSide = 600;
  options.CacheFolder = folder;
  job.Start(Described(), options);
  while (job.Poll() == PreviewJob::State::Running)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(job.Poll(), PreviewJob::State::Done) << job.Reason();
  EXPECT_FALSE(job.FromCache());
  EXPECT_EQ(job.RowsRead(), 800u);
  EXPECT_EQ(job.Result().Width, 600u);
  EXPECT_TRUE(fs::exists(CachedThumbnailPath(folder, image)));

  // Again: from the cache, no row read.
  job.Start(Described(), options);
  while (job.Poll() == PreviewJob::State::Running)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(job.Poll(), PreviewJob::State::Done);
  EXPECT_TRUE(job.FromCache());
  EXPECT_EQ(job.RowsRead(), 0u);
  EXPECT_EQ(job.Result().Width, 512u);

  // Cancelled at once: idle, joined, nothing stored without the cache.
  options.CacheFolder.clear();
  job.Start(Described(), options);
  job.Cancel();
  EXPECT_EQ(job.Poll(), PreviewJob::State::Idle);

  // A file that is no longer there says why.
  TFileInfo gone = Described();
  fs::remove(image);
  job.Start(gone, options);
  while (job.Poll() == PreviewJob::State::Running)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(job.Poll(), PreviewJob::State::Failed);
  EXPECT_FALSE(job.Reason().empty());
}

}  // namespace
}  // namespace trelvi::rules
