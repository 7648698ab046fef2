/*
 * Exercises the file helpers on a real temporary folder: recursive removal, folder creation with
 * parents, and a temporary folder tied to its owner's lifetime. Each test builds its paths under
 * the fixture's folder, calls a helper and then looks at the disk again. Failures are compared by
 * errno, which os_code takes out of the returned AppError.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"
#include "fixtures.h"
#include "report.h"

namespace zek {
namespace {

using test::read_file;
using test::write_file;

class Files : public test::TempDirTest {};

// Gives -1 when the error is not an IoError from the system; no errno constant is negative, so the
// comparison then fails.
int os_code(const AppError& error) {
  const auto* io = std::get_if<IoError>(&error.payload);
  return io != nullptr && io->is_os() ? io->code : -1;
}

TEST_F(Files, TreeRemovalNeverFollowsLinks) {
  ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
  write_file(path("outside/keep"), "precious");
  test::shell("mkdir -p " + path("tree/a/b") + " && touch " + path("tree/a/b/f") + " " + path("tree/top"));
  ASSERT_EQ(symlink(path("outside").c_str(), path("tree/a/link").c_str()), 0);
  ASSERT_TRUE(remove_tree(path("tree")).ok());
  EXPECT_FALSE(path_exists(path("tree")));
  EXPECT_EQ(read_file(path("outside/keep")), "precious");

  // Here the link is the argument itself: the link may go, its target must stay.
  ASSERT_EQ(symlink(path("outside").c_str(), path("toplink").c_str()), 0);
  ASSERT_TRUE(remove_tree(path("toplink")).ok());
  EXPECT_EQ(read_file(path("outside/keep")), "precious");

  auto missing = remove_tree(path("tree"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(os_code(missing.error()), ENOENT);
}

TEST_F(Files, CreatesFoldersWithParents) {
  ASSERT_TRUE(create_dir_all(path("x/y/z")).ok());
  EXPECT_TRUE(is_dir(path("x/y/z")));
  ASSERT_TRUE(create_dir_all(path("x/y/z")).ok());  // already there
  write_file(path("file"), "");
  // A regular file in the middle of the path gives ENOTDIR and one at its end EEXIST, so an
  // existing path is a success only when it is a folder.
  auto blocked = create_dir_all(path("file/sub"));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(os_code(blocked.error()), ENOTDIR);
  blocked = create_dir_all(path("file"));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(os_code(blocked.error()), EEXIST);
}

TEST_F(Files, TempDirIsPrivateAndGoesAwayWithItsOwner) {
  std::string made;
  {
    auto temp = TempDir::create(path("work-"));
    ASSERT_TRUE(temp.ok()) << render(temp.error());
    made = temp->path();
    EXPECT_EQ(made.substr(0, path("work-").size()), path("work-"));
    struct stat status {};
    ASSERT_EQ(stat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    write_file(made + "/inside", "x");
  }
  EXPECT_FALSE(path_exists(made));  // deleted on the way out, contents and all

  auto temp = TempDir::create(path("work-"));
  ASSERT_TRUE(temp.ok());
  made = temp->path();
  EXPECT_TRUE(temp->remove().ok());
  EXPECT_FALSE(path_exists(made));
  EXPECT_EQ(os_code(TempDir::create(path("absent/work-")).error()), ENOENT);
}

}  // namespace
}  // namespace zek
