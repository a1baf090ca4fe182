// The file-type images of the main bundle: the name from the type's first three
// characters, the fallback image, and names that must not reach outside the folder.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Hearthkit/utils/SystemUtil.h"
#include "fakes/HkHomeFixture.h"
#include "fsys_temp_dir.h"

namespace {

// Each image is told apart by its width.
void WritePng(const std::string& path, int width) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, 1);
  ASSERT_NE(p, nullptr);
  gdk_pixbuf_fill(p, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr)) << path;
  g_object_unref(p);
}

int WidthOf(const HkImage& image) { return image ? gdk_pixbuf_get_width(image.get()) : 0; }

class FileTypeImage : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = home_.scratch("bundle");
    res_ = bundle_ + "/Resources/";
    std::filesystem::create_directories(res_ + "zv_icon_x");
    home_.Set("HEARTHKIT_MAIN_BUNDLE", bundle_);
  }
  HkHomeFixture home_;
  std::string bundle_, res_;
};

TEST_F(FileTypeImage, NamedByTheFirstThreeCharactersElseTheFallback) {
  WritePng(res_ + "zv_icon_hel.png", 1);
  WritePng(res_ + "zv_icon_mp4.png", 2);
  WritePng(res_ + "zv_icon_7z_.png", 3);
  WritePng(res_ + "zv_icon_\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97.png", 4);  // three characters, nine bytes
  WritePng(res_ + "zv_icon_x/y.png", 5);  // reached only through a '/'
  WritePng(res_ + "zv_icon_a", 6);        // reached only by cutting at a NUL
  fsys_write_file(res_ + "zv_icon_bad.png", "not an image");
  WritePng(res_ + "zv_icon____.png", 7);
  struct Row {
    std::string type;
    int width;
  };
  const Row rows[] = {
      {"mp4", 2},
      {"mp4x", 2},  // the first three characters
      {"7z", 3},    // padded with '_'
      {"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb9\xa6", 4},
      {"", 7},
      {"avi", 1},  // no such image: the fallback
      {"bad", 1},  // an image that does not load: the fallback
      {"x/y", 1},
      {std::string("a\0b", 3), 1},
      {"\xe4\xb8", 1},  // not UTF-8
  };
  for (const Row& r : rows) EXPECT_EQ(WidthOf(SystemUtil::imageForFileType(r.type)), r.width) << r.type;
}

TEST_F(FileTypeImage, WithoutTheFallbackImageNone) {
  WritePng(res_ + "zv_icon_mp4.png", 2);
  EXPECT_EQ(WidthOf(SystemUtil::imageForFileType("mp4")), 2);
  EXPECT_FALSE(SystemUtil::imageForFileType("avi"));
}

}  // namespace
