// SPDX-License-Identifier: GPL-2.0-or-later
// Reader and decision of the access-control file, on real files in a
// temporary directory.
#include "acl.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run.hpp"

namespace tapgate {
namespace {

// What one read produced: result, errno after a failure, the messages and
// the entries as "allow br0", "deny *" (for the "all" kinds).
struct Outcome {
  int result = 0;
  int error = 0;
  std::string diag;
  std::string entries;
};

class AclFile : public ::testing::Test {
 protected:
  void SetUp() override { acl_list_init(&list_); }
  void TearDown() override { acl_list_free(&list_); }

  std::string put(const std::string& name, const std::string& text) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(tbtest::write_file(path, text));
    return path;
  }

  Outcome read(const std::string& path) {
    Outcome outcome;
    char* buffer = nullptr;
    size_t size = 0;
    FILE* diag = open_memstream(&buffer, &size);
    errno = 0;
    outcome.result = read_acl_file(path.c_str(), &list_, diag);
    outcome.error = errno;
    fclose(diag);
    outcome.diag.assign(buffer, size);
    free(buffer);
    for (const AclEntry* e = list_.first; e != nullptr; e = e->next_entry) {
      switch (e->rule_kind) {
        case kAllowName:
          outcome.entries += std::string("allow ") + e->bridge_name + ";";
          break;
        case kAllowAll:
          outcome.entries += "allow *;";
          break;
        case kDenyName:
          outcome.entries += std::string("deny ") + e->bridge_name + ";";
          break;
        case kDenyAll:
          outcome.entries += "deny *;";
          break;
      }
    }
    return outcome;
  }

  // Reads `text` as a fresh top-level file.
  Outcome read_text(const std::string& text) {
    acl_list_free(&list_);
    return read(put("bridge.conf", text));
  }

  bool allows(const char* bridge) { return acl_allows(&list_, bridge); }

  tbtest::TempDir dir_;
  AclEntryList list_;
};

TEST_F(AclFile, EmptyOrCommentOnlyFileAllowsNothing) {
  for (const char* text : {"", "\n\n", "# nothing here\n   # indented\n\t\n\r\n", "#allow all"}) {
    Outcome o = read_text(text);
    EXPECT_EQ(o.result, 0) << text;
    EXPECT_EQ(o.entries, "") << text;
    EXPECT_EQ(o.diag, "") << text;
    EXPECT_FALSE(allows("br0")) << text;
    EXPECT_FALSE(allows("")) << text;
  }
}

TEST_F(AclFile, DenyOverridesAllowWhereverItStands) {
  EXPECT_EQ(read_text("allow all\ndeny br1\n").entries, "allow *;deny br1;");
  EXPECT_TRUE(allows("br0"));
  EXPECT_FALSE(allows("br1"));
  EXPECT_TRUE(allows("br10"));

  EXPECT_EQ(read_text("allow br0\ndeny all\nallow br1\n").result, 0);
  EXPECT_FALSE(allows("br0"));
  EXPECT_FALSE(allows("br1"));

  EXPECT_EQ(read_text("deny br0\nallow br0\nallow br2\n").result, 0);
  EXPECT_FALSE(allows("br0"));
  EXPECT_TRUE(allows("br2"));
  EXPECT_FALSE(allows("Br2"));
  EXPECT_FALSE(allows("br"));
}

TEST_F(AclFile, SeparatorAndWhiteSpace) {
  EXPECT_EQ(read_text("allow\tbr0\n").entries, "allow br0;");
  EXPECT_TRUE(allows("br0"));
  EXPECT_EQ(read_text(" \t\vallow\tbr0\t\f\r\n").entries, "allow br0;");
  EXPECT_TRUE(allows("br0"));
  // Spaces before the command are skipped, but a space after the name
  // becomes the separator of a tab-separated line.
  EXPECT_EQ(read_text("allow\tbr0 \n").diag, "Unknown command `allow\tbr0'\n");
  // The last line needs no newline.
  EXPECT_EQ(read_text("deny   br3").entries, "deny br3;");
  // "#" after the command is ordinary text: no trailing comments.
  EXPECT_EQ(read_text("allow br0 #lab\n").entries, "allow br0 #lab;");
  EXPECT_FALSE(allows("br0"));
  EXPECT_TRUE(allows("br0 #lab"));
  // A space anywhere wins over an earlier tab as the separator.
  Outcome o = read_text("allow\tbr0 extra\n");
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, EINVAL);
  EXPECT_EQ(o.diag, "Unknown command `allow\tbr0'\n");
  EXPECT_EQ(o.entries, "");
}

TEST_F(AclFile, KeywordAloneOrEmptyArgument) {
  Outcome o = read_text("allow\n");
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, EINVAL);
  EXPECT_EQ(o.diag, "Invalid config line:\n  allow\n\n");
  // The message shows the buffer as read, leading white space included.
  EXPECT_EQ(read_text("  allow\n").diag, "Invalid config line:\n    allow\n\n");

  o = read_text("allow \t \n");
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.entries, "allow ;");
  EXPECT_TRUE(allows(""));
  EXPECT_FALSE(allows("br0"));
}

TEST_F(AclFile, KeywordsAreCaseSensitive) {
  Outcome o = read_text("allow br0\nAllow br1\nallow br2\n");
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, EINVAL);
  EXPECT_EQ(o.diag, "Unknown command `Allow'\n");
  EXPECT_EQ(o.entries, "allow br0;");  // what came before the bad line stays

  EXPECT_EQ(read_text("allow ALL\n").entries, "allow ALL;");
  EXPECT_FALSE(allows("br0"));
  EXPECT_TRUE(allows("ALL"));
}

TEST_F(AclFile, RuleNamesAreCutTo15Characters) {
  EXPECT_EQ(read_text("allow abcdefghijklmnopq\n").entries, "allow abcdefghijklmno;");
  EXPECT_TRUE(allows("abcdefghijklmno"));
  EXPECT_FALSE(allows("abcdefghijklmnop"));
  EXPECT_FALSE(allows("abcdefghijklmnopq"));
}

TEST_F(AclFile, LongLinesAreSplitIntoFurtherLines) {
  // The first read takes 4095 characters (a comment); the rest of the same
  // line is then read as a line of its own.
  std::string text = "# " + std::string(4093, 'a') + "allow br7\n";
  Outcome o = read_text(text);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.entries, "allow br7;");
}

TEST_F(AclFile, MissingTopLevelFile) {
  Outcome o = read(dir_.file("absent.conf"));
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, ENOENT);
  EXPECT_EQ(o.diag, "");
  EXPECT_EQ(o.entries, "");
}

TEST_F(AclFile, IncludesStandInPlaceAndBadLinesStopOnlyTheirFile) {
  put("good.conf", "allow br1\ndeny br2\n");
  put("bad.conf", "allow br3\nnonsense\nallow br4\n");
  Outcome o = read_text("allow br0\ninclude " + dir_.file("good.conf") + "\ninclude " +
                        dir_.file("missing.conf") + "\ninclude " + dir_.file("bad.conf") +
                        " \nallow br5\n");
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.diag, "Invalid config line:\n  nonsense\n\n");
  EXPECT_EQ(o.entries, "allow br0;allow br1;deny br2;allow br3;allow br5;");
  EXPECT_TRUE(allows("br3"));
  EXPECT_FALSE(allows("br2"));
  EXPECT_FALSE(allows("br4"));
}

TEST_F(AclFile, RelativeIncludesAreTakenBesideTheIncludingFile) {
  // The working directory holds decoys of every name: none may be read.
  tbtest::TempDir cwd;
  ASSERT_EQ(mkdir(cwd.file("sub").c_str(), 0755), 0);
  for (const char* name : {"sub/a.conf", "b.conf", "sub/b.conf", "c.conf"}) {
    ASSERT_TRUE(tbtest::write_file(cwd.file(name), "allow decoy\n"));
  }
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  put("sub/a.conf", "allow a\ninclude b.conf\ninclude ../c.conf\ninclude ./b.conf\n");
  put("sub/b.conf", "allow b\n");
  put("c.conf", "allow c\n");
  char* old_cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  Outcome o = read_text("include sub/a.conf\ninclude b.conf\ninclude \n");
  ASSERT_EQ(chdir(old_cwd), 0);
  free(old_cwd);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.diag, "");
  // b.conf beside bridge.conf does not exist; an empty path names nothing.
  EXPECT_EQ(o.entries, "allow a;allow b;allow c;allow b;");
  EXPECT_FALSE(allows("decoy"));
}

TEST_F(AclFile, IncludesThatCannotBeReadFailTheWholeRead) {
  // Only a missing file is passed over here (as root, every file may be
  // read); every other failure loses the deny behind it and so fails.
  ASSERT_EQ(mkdir(dir_.file("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("loop", dir_.file("loop").c_str()), 0);
  put("deny.conf", "deny br1\n");
  put("plain", "allow x\n");
  struct Case {
    std::string include;  // as written on the include line
    std::string path;     // as named in the message ("" when passed over)
    int error;
  };
  const std::string too_long(4000, 'x');  // one component longer than 255
  for (const Case& c : std::vector<Case>{
           {"missing.conf", "", 0},
           {"dir", dir_.file("dir"), EISDIR},
           {"loop", dir_.file("loop"), ELOOP},
           {"plain/deny.conf", dir_.file("plain/deny.conf"), ENOTDIR},
           {too_long, dir_.file(too_long), ENAMETOOLONG},
       }) {
    put("mid.conf", "include " + c.include + "\ninclude deny.conf\n");
    Outcome o = read_text("allow all\ninclude mid.conf\n");
    if (c.path.empty()) {
      EXPECT_EQ(o.result, 0) << c.include;
      EXPECT_EQ(o.diag, "") << c.include;
      EXPECT_EQ(o.entries, "allow *;deny br1;") << c.include;
    } else {
      EXPECT_EQ(o.result, kAclUnreadable) << c.include;
      EXPECT_EQ(o.error, c.error) << c.include;
      EXPECT_EQ(o.diag, "failed to read acl file `" + c.path + "': " + strerror(c.error) + "\n");
    }
  }
  // The top-level file itself read part-way.
  Outcome o = read(dir_.file("dir"));
  EXPECT_EQ(o.result, kAclUnreadable);
  EXPECT_EQ(o.diag, "failed to read acl file `" + dir_.file("dir") + "': Is a directory\n");
}

TEST_F(AclFile, IncludeCycleStopsTheFileThatClosesIt) {
  put("a.conf", "allow a1\ninclude " + dir_.file("b.conf") + "\nallow a2\n");
  put("b.conf", "allow b1\ninclude " + dir_.file("a.conf") + "\nallow b2\n");
  Outcome o = read(dir_.file("a.conf"));
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.diag,
            "include of `" + dir_.file("a.conf") + "' refused: the file is already being read\n");
  EXPECT_EQ(o.entries, "allow a1;allow b1;allow a2;");

  // A top-level file including itself fails like one with a bad line.
  acl_list_free(&list_);
  std::string self = put("self.conf", "allow s1\ninclude ./self.conf\n");
  o = read(self);
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(o.error, EINVAL);
  EXPECT_EQ(o.diag, "include of `" + dir_.file("./self.conf") +
                        "' refused: the file is already being read\n");
  EXPECT_EQ(o.entries, "allow s1;");
}

TEST_F(AclFile, SameFileTwiceWithoutCycleIsReadTwice) {
  put("leaf.conf", "allow leaf\n");
  put("mid.conf",
      "include " + dir_.file("leaf.conf") + "\ninclude " + dir_.file("leaf.conf") + "\n");
  Outcome o =
      read_text("include " + dir_.file("mid.conf") + "\ninclude " + dir_.file("leaf.conf") + "\n");
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.diag, "");
  EXPECT_EQ(o.entries, "allow leaf;allow leaf;allow leaf;");
}

TEST_F(AclFile, NestingDeeperThanTheLimitFailsTheWholeRead) {
  // f0 includes f1 includes f2 ...: kMaxIncludeDepth files are read, the
  // include in the last of them would open one more, and the whole read
  // fails (the rules further down, a deny among them, cannot be known).
  for (int files : {kMaxIncludeDepth, kMaxIncludeDepth + 1, 200}) {
    acl_list_free(&list_);
    for (int i = 0; i < files; ++i) {
      std::string next = i + 1 < files ? "include f" + std::to_string(i + 1) + "\n" : "";
      put("f" + std::to_string(i), "allow b" + std::to_string(i) + "\n" + next + "allow c\n");
    }
    Outcome o = read(dir_.file("f0"));
    std::string want;
    for (int i = 0; i < std::min(files, kMaxIncludeDepth); ++i) {
      want += "allow b" + std::to_string(i) + ";";
    }
    if (files == kMaxIncludeDepth) {
      EXPECT_EQ(o.result, 0);
      EXPECT_EQ(o.diag, "");
      for (int i = 0; i < files; ++i) want += "allow c;";
    } else {
      std::string last = std::to_string(kMaxIncludeDepth);
      EXPECT_EQ(o.result, kAclUnreadable) << files;
      EXPECT_EQ(o.error, ELOOP) << files;
      EXPECT_EQ(o.diag, "include of `" + dir_.file("f" + last) + "' refused: more than " + last +
                            " nested files\n");
    }
    EXPECT_EQ(o.entries, want) << files;
  }
}

TEST_F(AclFile, FreeLeavesAnEmptyReusableList) {
  read_text("allow br0\nallow br1\n");
  acl_list_free(&list_);
  EXPECT_EQ(list_.first, nullptr);
  EXPECT_EQ(list_.last_link, &list_.first);
  EXPECT_FALSE(allows("br0"));
  EXPECT_EQ(read(dir_.file("bridge.conf")).entries, "allow br0;allow br1;");
}

}  // namespace
}  // namespace tapgate
