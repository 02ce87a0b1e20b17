/*
 * Checks how paths are made full and taken apart, as plain text work on strings. Extension
 * handling looks at the last name in the path, so dots in directory names must not count.
 */
#include "platform/core/path.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// One way to make a path full, for every layer: what the current directory
// adds, which parts go, and when the result names a directory.
TEST(PathTest, ResolvePathMakesOneFullPath) {
  // An empty path stays empty and does not become the current directory. A result that names a
  // directory by "." or ".." ends in a slash, and ".." at the root stays there.
  struct Case {
    const char* path;
    const char* cwd;
    const char* full;
  } cases[] = {
      {"", "/work", ""},
      {"a.dat", "/work", "/work/a.dat"},
      {"a.dat", "/work/", "/work/a.dat"},
      {"a.dat", "", "/a.dat"},  // no current directory: the root
      {"/a/./b/../c", "/work", "/a/c"},
      {"../../..", "/work/x", "/"},
      {"/data/", "/work", "/data/"},
      {".", "/work/x", "/work/x/"},
      {"sub/..", "/work", "/work/"},
      {"//a//b", "/work", "/a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.cwd);
    EXPECT_EQ(ResolvePath(c.path, c.cwd), c.full);
  }
}

TEST(PathTest, ExtensionsBelongToTheNamePart) {
  // The result is the index of the last dot in the name, or npos; a leading dot starts a name, not
  // an extension. With "/" as the only separator the backslash is an ordinary character, so in
  // D.X\BOOKS the dot at 1 counts.
  struct Case {
    const char* path;
    const char* separators;
    std::size_t dot;
  } cases[] = {
      {"/d/BOOKS.DAT", "/", 8},
      {"/d.x/BOOKS", "/", std::string_view::npos},
      {"/x/.profile", "/", std::string_view::npos},
      {"/x/..", "/", std::string_view::npos},
      {".", "/", std::string_view::npos},
      {"NAME.", "/", 4},
      {"a.b.c", "/", 3},
      {"D.X\\BOOKS", "/\\", std::string_view::npos},
      {"D.X\\BOOKS", "/", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtensionDot(c.path, c.separators), c.dot);
  }
  EXPECT_EQ(ExtensionOf("/x/.."), "");
  EXPECT_EQ(WithoutExtension("/d.x/BOOKS"), "/d.x/BOOKS");
  EXPECT_EQ(WithoutExtension("/d/BOOKS.DAT"), "/d/BOOKS");
  EXPECT_EQ(WithoutExtension("/d/"), "/d/");
  // 0x84 and 0x8E are one letter in two cases. The literal is split because 'c' would be read as
  // part of the hex escape.
  EXPECT_TRUE(
      ExtensionIs("/d/b\x81"
                  "cher.d\x84t",
                  ".D\x8ET"));  // CP437 letters fold too
  EXPECT_FALSE(ExtensionIs("/d.dat/BOOKS", ".DAT"));
  EXPECT_EQ(JoinPath("", "A.DAT"), "A.DAT");
  EXPECT_EQ(JoinPath("/d", "A.DAT"), "/d/A.DAT");
  // A file in the root keeps the slash, as an empty result would mean no directory at all.
  EXPECT_EQ(DirectoryOf("/A.DAT"), "/");
  EXPECT_EQ(DirectoryWithSlashOf("/A.DAT"), "/");
}

}  // namespace
}  // namespace platform
