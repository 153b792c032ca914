// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end tests of packlook: hand-built 13-byte headers for the rounding
// edges, real .lzma streams from liblzma's encoder, failing inputs, options,
// the closing check and the German message catalogue.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "run.hpp"
#include "test_data.hpp"

namespace {

using lzma_test::lzma_header;
using tbtest::RunResult;
using tbtest::RunSpec;

// Same value as packlook's kUnknownSize; a size field holding it is printed as "Unknown".
constexpr uint64_t kUnknown = UINT64_MAX;

// The system's own error text; with LC_ALL=C in the child, both sides agree on the wording.
std::string sys(int err) { return strerror(err); }

// Runs the built binary with argv[0] "packlook", so every message starts with "packlook: ", and
// with LC_ALL=C so that messages stay untranslated; a non-empty stdout_path replaces standard
// output, which the tests use to point it at /dev/full.
RunResult packlook(const std::vector<std::string>& args, const std::string& input = "",
                   const std::string& stdout_path = "") {
  RunSpec job;
  job.program = tbtest::bin("packlook");
  job.argv0 = "packlook";
  job.args = args;
  job.input = input;
  job.extra_env = {"LC_ALL=C"};
  if (!stdout_path.empty()) job.stdout_path = stdout_path;
  return tbtest::run(job);
}

// Standard output, standard error and exit status are all compared, so a stray message or a status
// of 1 fails a test that expects silence.
void expect_run(const RunResult& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

// The expected body of one report, without the name line and the empty lines that main adds around
// named files.
std::string report(const std::string& size, const std::string& dict, unsigned lc, unsigned lp,
                   unsigned pb) {
  return "Uncompressed size:             " + size +
         "\n"
         "Dictionary size:               " +
         dict +
         "\n"
         "Literal context bits (lc):     " +
         std::to_string(lc) +
         "\n"
         "Literal pos bits (lp):         " +
         std::to_string(lp) +
         "\n"
         "Number of pos bits (pb):       " +
         std::to_string(pb) + "\n";
}

// "Usage: packlook" holds only because the helper runs the program with argv[0] "packlook".
const std::string kHelp =
    "Usage: packlook [--help] [--version] [FILE]...\n"
    "Show information stored in the .lzma file header\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "Report bugs to <bugs@plinvo.example> (in English or Finnish).\n"
    "Plinvo home page: <https://plinvo.example/toolbox/>\n";

// All headers go through one run, so the expected text starts with the empty line main prints
// before the operands and adds one after each report.
TEST(PacklookCli, SizeAndDictionaryEdges) {
  tbtest::TempDir dir;
  struct Case {
    uint32_t dict;
    uint64_t size;
    std::string size_text, dict_text;
  };
  // Dictionaries 0 and 1 both show 2^0; 4294967295 rounds to 4096 MB and shows 2^31; a size of
  // UINT64_MAX minus one is printed as a number, not as Unknown, and rounds without overflow.
  const std::vector<Case> cases = {
      {8388608, kUnknown, "Unknown", "8 MB (2^23 bytes)"},
      {3145728, 0, "0 MB (0 bytes)", "3 MB (2^21 bytes)"},
      {65536, 524287, "0 MB (524287 bytes)", "0 MB (2^16 bytes)"},
      {0, 524288, "1 MB (524288 bytes)", "0 MB (2^0 bytes)"},
      {1, 1572864, "2 MB (1572864 bytes)", "0 MB (2^0 bytes)"},
      {4294967295u, 18446744073709551614u, "17592186044416 MB (18446744073709551614 bytes)",
       "4096 MB (2^31 bytes)"},
  };
  std::vector<std::string> args;
  std::string expected = "\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string name = dir.file("h" + std::to_string(i));
    // 0x5D: lc 3, lp 0, pb 2; data after the header is never read.
    tbtest::write_file(name, lzma_header(0x5D, cases[i].dict, cases[i].size) + "rest");
    args.push_back(name);
    // Each opened file yields its name, its report and an empty line.
    expected += name + "\n" + report(cases[i].size_text, cases[i].dict_text, 3, 0, 2) + "\n";
  }
  expect_run(packlook(args), expected, "", 0);
}

// Real .lzma streams from liblzma's alone encoder, which stores no uncompressed size, so every
// report says Unknown.
TEST(PacklookCli, StreamsFromTheEncoder) {
  tbtest::TempDir dir;
  std::string text = lzma_test::sample_text(5000);
  struct Case {
    lzma_test::LzmaParams params;
    std::string dict_text;
  };
  // 4096 bytes rounds to 0 MB; 3 << 20 is 3 MB but its highest bit is 21; 1536 << 10 is 1572864,
  // which rounds to 2 MB with a highest bit of 20.
  const std::vector<Case> cases = {
      {{.preset = 6, .lc = 3, .lp = 0, .pb = 2, .dict_size = 1u << 20}, "1 MB (2^20 bytes)"},
      {{.preset = 1, .lc = 0, .lp = 4, .pb = 0, .dict_size = 4096}, "0 MB (2^12 bytes)"},
      {{.preset = 1, .lc = 4, .lp = 0, .pb = 4, .dict_size = 3 << 20}, "3 MB (2^21 bytes)"},
      {{.preset = 1, .lc = 1, .lp = 2, .pb = 3, .dict_size = 1536 << 10}, "2 MB (2^20 bytes)"},
  };
  std::vector<std::string> args;
  std::string expected = "\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string name = dir.file("s" + std::to_string(i) + ".lzma");
    tbtest::write_file(name, lzma_test::lzma_alone_data(text, cases[i].params));
    args.push_back(name);
    const auto& p = cases[i].params;
    expected += name + "\n" + report("Unknown", cases[i].dict_text, p.lc, p.lp, p.pb) + "\n";
  }
  expect_run(packlook(args), expected, "", 0);
}

// Each kind of failure prints one message and the run moves on to the next operand; the final
// status is 1 because at least one input failed.
TEST(PacklookCli, FailingInputsLetTheRunGoOn) {
  tbtest::TempDir dir;
  tbtest::write_file(dir.file("short"), std::string(12, '\x5d'));
  tbtest::write_file(dir.file("empty"), "");
  // A properties byte of 225 is refused by the decode, like in the unit test.
  tbtest::write_file(dir.file("big"), lzma_header(225, 1 << 16, 0));
  tbtest::write_file(dir.file("lclp"), lzma_header(8, 1 << 16, 0));  // lc 8: lc + lp above 4
  // An .xz file has a different header, so its first bytes are refused as a properties byte.
  tbtest::write_file(dir.file("t.xz"), lzma_test::xz_data("some text"));
  tbtest::write_file(dir.file("ok"), lzma_header(0x5D, 1 << 23, 1 << 20));
  // fopen of a directory for reading succeeds, and the later fread fails, so the message carries
  // EISDIR's text from the ferror branch, and the directory counts as an opened file.
  mkdir(dir.file("sub").c_str(), 0755);
  std::string ok =
      dir.file("ok") + "\n" + report("1 MB (1048576 bytes)", "8 MB (2^23 bytes)", 3, 0, 2);
  std::vector<std::string> names = {"short", "empty", "big", "lclp", "t.xz", "sub", "none", "ok"};
  std::vector<std::string> args;
  for (const auto& n : names) args.push_back(dir.file(n));
  const std::string p = "packlook: ";
  // Seven empty lines: one before the operands and one after each of the six files that opened;
  // "none" fails in fopen and adds none.
  expect_run(packlook(args),
             "\n\n\n\n\n\n\n" + ok + "\n",  // one empty line per opened file
             p + dir.file("short") + ": File is too small to be a .lzma file\n" + p +
                 dir.file("empty") + ": File is too small to be a .lzma file\n" + p +
                 dir.file("big") + ": Not a .lzma file\n" + p + dir.file("lclp") +
                 ": Not a .lzma file\n" + p + dir.file("t.xz") + ": Not a .lzma file\n" + p +
                 dir.file("sub") + ": " + sys(EISDIR) + "\n" + p + dir.file("none") + ": " +
                 sys(ENOENT) + "\n",
             1);
  // A failing input ends the run without looking at standard output, so
  // the full device adds nothing.
  expect_run(packlook({dir.file("short"), dir.file("ok")}, "", "/dev/full"), "",
             p + dir.file("short") + ": File is too small to be a .lzma file\n", 1);
  // With no failing input, the report is written and the failure only shows when standard output
  // is closed, as ENOSPC from /dev/full with no file name in the message.
  expect_run(packlook({dir.file("ok")}, "", "/dev/full"), "",
             p + "Writing to standard output failed: " + sys(ENOSPC) + "\n", 1);
}

// Every report of standard input reads exactly 13 bytes from the same stream, so repeated "-"
// operands see consecutive headers.
TEST(PacklookCli, StandardInput) {
  std::string first = lzma_header(0x5D, 1 << 16, 0), second = lzma_header(0, 1 << 24, kUnknown);
  std::string r1 = report("0 MB (0 bytes)", "0 MB (2^16 bytes)", 3, 0, 2);
  std::string r2 = report("Unknown", "16 MB (2^24 bytes)", 0, 0, 0);
  // No operands: no name line and no empty lines at all.
  expect_run(packlook({}, first + second), r1, "", 0);
  // A "-" operand gets the leading empty line, but no name line, and no empty line after it,
  // because main continues before printing one.
  expect_run(packlook({"-"}, first), "\n" + r1, "", 0);
  // Each "-" reads the next 13 bytes.
  expect_run(packlook({"-", "-"}, first + second), "\n" + r1 + r2, "", 0);
  // The third "-" finds the stream at its end and gets the short-input message; status 1.
  expect_run(packlook({"-", "-", "-"}, first + second), "\n" + r1 + r2,
             "packlook: (stdin): File is too small to be a .lzma file\n", 1);
  // Four bytes are too few for a header.
  expect_run(packlook({}, "tiny"), "", "packlook: (stdin): File is too small to be a .lzma file\n",
             1);
}

// The first option found ends the program, and getopt_long accepts unique prefixes such as --he
// and --v; since there are no short options, -h is an unknown option.
TEST(PacklookCli, OptionsEndTheProgram) {
  const std::string version = "packlook (Plinvo) 5.2.4\n";
  expect_run(packlook({"--help"}), kHelp, "", 0);
  expect_run(packlook({"--he", "--version", "file"}), kHelp, "", 0);
  expect_run(packlook({"--version"}), version, "", 0);
  // getopt_long scans past the operand "missing" and reaches --version first, so the file is never
  // opened.
  expect_run(packlook({"missing", "--version", "-h", "--bogus"}), version, "", 0);
  expect_run(packlook({"--v"}), version, "", 0);
  expect_run(packlook({"-h"}), "", "packlook: invalid option -- 'h'\n", 1);
  expect_run(packlook({"--bogus", "--help"}), "", "packlook: unrecognized option '--bogus'\n", 1);
  expect_run(packlook({"--help=x"}), "", "packlook: option '--help' doesn't allow an argument\n",
             1);
  // Help and version text also pass through the closing check, which reports the full device.
  expect_run(packlook({"--help"}, "", "/dev/full"), "",
             "packlook: Writing to standard output failed: " + sys(ENOSPC) + "\n", 1);
  expect_run(packlook({"--version"}, "", "/dev/full"), "",
             "packlook: Writing to standard output failed: " + sys(ENOSPC) + "\n", 1);
}

// The program name in messages is argv[0] as typed, with no path trimmed off.
TEST(PacklookCli, ProgramNameIsArgvZeroAsTyped) {
  tbtest::TempDir dir;
  RunSpec job;
  job.program = tbtest::bin("packlook");
  job.argv0 = "../tools/./packlook";
  job.args = {"missing"};
  job.extra_env = {"LC_ALL=C"};
  // The empty line before the operands is printed even though the only operand fails to open.
  expect_run(tbtest::run(job), "\n", "../tools/./packlook: missing: " + sys(ENOENT) + "\n", 1);
  // Run through a shell from the binary's directory, so "./packlook" is the name that the usage
  // line shows.
  RunResult r = tbtest::sh("cd " + tbtest::shell_quote(TOOLBOX_BIN_DIR) +
                           " && LC_ALL=C ./packlook --help | head -n 1");
  EXPECT_EQ(r.out, "Usage: ./packlook [--help] [--version] [FILE]...\n");
}

// A failing close of standard error (status 1, silently) is checked on the
// frame itself; a standard error the caller closed is opened on /dev/null
// before anything else, so it no longer fails.
TEST(PacklookCli, ClosedStandardErrorIsOpenedOnDevNull) {
  tbtest::TempDir dir;
  tbtest::write_file(dir.file("h"), lzma_header(0x5D, 1 << 16, 0));
  const std::string prog = tbtest::shell_quote(tbtest::bin("packlook"));
  // 2>&- starts packlook with standard error closed; the report still goes to standard output and
  // the status is 0.
  expect_run(tbtest::sh(prog + " <" + dir.file("h") + " 2>&-"),
             report("0 MB (0 bytes)", "0 MB (2^16 bytes)", 3, 0, 2), "", 0);
  expect_run(tbtest::sh(prog + " --version 2>&-"), "packlook (Plinvo) 5.2.4\n", "", 0);
  expect_run(tbtest::sh(prog + " --version"), "packlook (Plinvo) 5.2.4\n", "", 0);
}

// The German catalogue, really loaded: a private mount namespace puts a
// directory holding only the freshly built plinvo-packlook.mo over
// /usr/share/locale, and a de_DE.UTF-8 locale made for the test is found
// through LOCPATH. The system's own catalogues are hidden by the mount, so
// system error texts stay English.
class PacklookGerman : public ::testing::Test {
 protected:
  // Needs root for the mount namespace and skips when unshare fails; the fresh catalogue is copied
  // to share/de/LC_MESSAGES and a de_DE.UTF-8 locale is built in the temporary directory, with
  // test -f checking that localedef wrote LC_CTYPE.
  void SetUp() override {
    TBTEST_REQUIRE_ROOT();
    TBTEST_SKIP_UNDER_EMULATION("the locale made here is for the build machine's C library");
    RunResult ns = tbtest::sh("unshare --mount true");
    if (ns.status != 0) GTEST_SKIP() << "no private mount namespace to be had: " << ns.err;
    std::string mo = std::string(TOOLBOX_BUILD_DIR) + "/locale/de/LC_MESSAGES/plinvo-packlook.mo";
    ASSERT_TRUE(tbtest::read_file(mo)) << "catalogue not built: " << mo;
    std::string messages = dir_.file("share/de/LC_MESSAGES");
    RunResult r = tbtest::sh("mkdir -p " + messages + " && cp " + mo + " " + messages +
                             " && localedef -i de_DE -f UTF-8 " + dir_.file("de_DE.UTF-8") +
                             " && test -f " + dir_.file("de_DE.UTF-8/LC_CTYPE"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // The bind mount happens inside unshare --mount, so only this command sees the catalogue
  // directory over /usr/share/locale; exec makes the exit status packlook's own. The redirect is
  // placed after the arguments in the inner shell.
  RunResult german(const std::string& args, const std::string& redirect = "") {
    std::string inner =
        "mount --bind " + dir_.file("share") + " /usr/share/locale && LOCPATH=" + dir_.path() +
        " LC_ALL=de_DE.UTF-8 exec " + tbtest::bin("packlook") + " " + args + " " + redirect;
    return tbtest::sh("exec unshare --mount sh -c " + tbtest::shell_quote(inner));
  }

  // Holds the share tree and the built locale that LOCPATH points to.
  tbtest::TempDir dir_;
};

TEST_F(PacklookGerman, HelpAndMessagesComeFromTheCatalogue) {
  // The usage line shows the full path because the shell runs packlook under its full path, and
  // that is argv[0].
  expect_run(german("--help"),
             "Aufruf: " + tbtest::bin("packlook") +
                 " [--help] [--version] [DATEI]...\n"
                 "Die im Kopf einer .lzma-Datei gespeicherten Angaben anzeigen\n"
                 "Ohne DATEI, oder wenn DATEI - ist, wird die Standardeingabe gelesen.\n"
                 "\n"
                 "Fehler bitte an <bugs@plinvo.example> melden (auf Englisch oder Finnisch).\n"
                 "Plinvo-Homepage: <https://plinvo.example/toolbox/>\n",
             "", 0);
  tbtest::write_file(dir_.file("short"), "12345");
  tbtest::write_file(dir_.file("xz"), lzma_test::xz_data("x"));
  tbtest::write_file(dir_.file("ok"), lzma_header(0x5D, 1 << 20, kUnknown));
  const std::string prog = tbtest::bin("packlook");
  // Three empty lines: one before the operands and one after each of the two opened files.
  expect_run(german(dir_.file("short") + " " + dir_.file("xz")), "\n\n\n",
             prog + ": " + dir_.file("short") + ": Die Datei ist zu klein für eine .lzma-Datei\n" +
                 prog + ": " + dir_.file("xz") + ": Keine .lzma-Datei\n",
             1);
  // The report itself is never translated; the closing texts are.
  expect_run(german(dir_.file("ok"), ">/dev/full"), "",
             prog + ": Schreiben in die Standardausgabe fehlgeschlagen: " + sys(ENOSPC) + "\n", 1);
  // The name line, field labels and numbers stay English; only messages pass through the
  // catalogue.
  expect_run(german(dir_.file("ok")),
             "\n" + dir_.file("ok") + "\n" + report("Unknown", "1 MB (2^20 bytes)", 3, 0, 2) + "\n",
             "", 0);
}

}  // namespace
