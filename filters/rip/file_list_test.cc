/*
 * Runs CFileList against real files in a temporary folder that stands in for the spool folder.
 * SetUp makes a fresh folder for each test and TearDown removes it with whatever is left inside.
 * The tests cover the list's text and permissions, the names Add refuses, and who removes the
 * files at the end of the object's life.
 */
#include "filters/rip/file_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/system/path_text.h"

namespace {

class FileListTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/filelist-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + folder_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string Spool(const std::string& name) {
    std::string path = folder_ + "/" + name;
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    close(fd);
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string folder_;
};

TEST_F(FileListTest, NamesAreListedInArrivalOrderInAPrivateFile) {
  // The first name sorts after the second, so a list in alphabetical order would fail the
  // comparison below.
  const std::string a = Spool("side2-b"), b = Spool("side2-a");
  CFileList list(folder_, "");
  EXPECT_EQ(list.Add(WidePath(a)), S_OK);
  EXPECT_EQ(list.Add(WidePath(b)), S_OK);
  ASSERT_FALSE(list.path().empty());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(list.path().rfind(folder_ + "/vq", 0), 0u) << list.path();
  EXPECT_EQ(Read(list.path()), "[FileList]\n1=" + a + "\n2=" + b + "\n");
  struct stat st;
  ASSERT_EQ(stat(list.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  // A second job's list is another file.
  CFileList other(folder_, "");
  EXPECT_EQ(other.Add(WidePath(Spool("c"))), S_OK);
  EXPECT_NE(other.path(), list.path());
}

TEST_F(FileListTest, NamesOutsideTheSpoolFolderAreRefused) {
  const std::string inside = Spool("ok");
  ASSERT_EQ(mkdir((folder_ + "/sub").c_str(), 0700), 0);
  const std::string nested = folder_ + "/sub/f";
  close(open(nested.c_str(), O_CREAT | O_WRONLY, 0600));
  // The link points at a file that would itself be accepted, so the refusal comes from lstat
  // seeing the link.
  ASSERT_EQ(symlink(inside.c_str(), (folder_ + "/link").c_str()), 0);
  const std::string refused[] = {"/etc/passwd", folder_ + "/../x", nested, folder_ + "/link", folder_ + "/absent",
                                 "relative/ok", folder_ + "/", folder_ + "/.."};
  CFileList list(folder_, "");
  for (const std::string& name : refused) EXPECT_EQ(list.Add(WidePath(name)), E_ACCESSDENIED) << name;
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.path().empty()) << "no list is made for refused names";
}

TEST_F(FileListTest, DeleteRemovesTheListAndItsFiles) {
  const std::string a = Spool("a");
  std::string listPath;
  {
    CFileList list(folder_, "");
    EXPECT_EQ(list.Add(WidePath(a)), S_OK);
    listPath = list.path();
  }
  // The block has ended, so the destructor has already run Delete.
  EXPECT_NE(access(a.c_str(), F_OK), 0);
  EXPECT_NE(access(listPath.c_str(), F_OK), 0);
  const std::string b = Spool("b");
  {
    CFileList list(folder_, "");
    EXPECT_EQ(list.Add(WidePath(b)), S_OK);
    listPath = list.path();
    // Release forgets the names without unlinking, which leaves the destructor nothing to delete.
    list.Release();
  }
  EXPECT_EQ(access(b.c_str(), F_OK), 0) << "released: the manual-duplex program owns it";
  EXPECT_EQ(access(listPath.c_str(), F_OK), 0);
}

}  // namespace
