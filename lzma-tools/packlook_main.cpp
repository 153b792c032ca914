// SPDX-License-Identifier: GPL-2.0-or-later
// packlook: print the fields of the 13-byte header of .lzma files.
#include <errno.h>
#include <getopt.h>
#include <libintl.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "header_report.hpp"
#include "std_descriptors.hpp"
#include "tool_frame.hpp"

namespace {

using packlook::translate;

// The text domain of packlook's message catalogue.
constexpr char kTextDomain[] = "plinvo-packlook";
constexpr char kLocaleDir[] = "/usr/share/locale";

// No short options: -h is refused like any unknown option.
constexpr char kShortOptions[] = "";
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr char kStdinName[] = "(stdin)";

[[noreturn]] void help() {
  printf(translate("Usage: %s [--help] [--version] [FILE]...\n"
                   "Show information stored in the .lzma file header"),
         lzma_tools::program_name());
  printf("%s", translate("\nWith no FILE, or when FILE is -, read standard input.\n"));
  putchar('\n');
  printf(translate("Report bugs to <%s> (in English or Finnish).\n"),
         lzma_tools::kBugReportAddress);
  printf(translate("%s home page: <%s>\n"), lzma_tools::kPackageName, lzma_tools::kHomePage);
  lzma_tools::close_streams_and_exit(0, true);
}

[[noreturn]] void version() {
  printf("packlook (Plinvo) 5.2.4\n");
  lzma_tools::close_streams_and_exit(0, true);
}

// Every option ends the program, so only the first one is ever acted on.
void parse_options(int argc, char** argv) {
  switch (getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) {
    case -1:
      return;
    case 'h':
      help();
    case 'V':
      version();
    default:
      exit(1);  // getopt_long has printed its diagnostic
  }
}

// Reports one input; ends the run at once on the fatal results. Returns true
// when the input failed.
bool report(const char* display_name, FILE* input) {
  packlook::ReportResult result = packlook::print_header_info(
      lzma_tools::program_name(), display_name, input, input == stdin, stdout, stderr);
  switch (result) {
    case packlook::ReportResult::kOk:
      return false;
    case packlook::ReportResult::kFailed:
      return true;
    default:
      exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any input is opened: a closed standard descriptor would take it.
  if (!toolbox::open_standard_fds()) return 1;
  lzma_tools::store_program_name(argv[0]);
  setlocale(LC_ALL, "");
  bindtextdomain(kTextDomain, kLocaleDir);
  textdomain(kTextDomain);
  lzma_tools::set_message_lookup(translate);

  parse_options(argc, argv);

  int status = 0;
  if (optind == argc) {
    status = report(kStdinName, stdin) ? 1 : 0;
    lzma_tools::close_streams_and_exit(status, true);
  }

  putchar('\n');
  for (int i = optind; i < argc; ++i) {
    const char* operand = argv[i];
    if (strcmp(operand, "-") == 0) {
      if (report(kStdinName, stdin)) status = 1;
      continue;
    }
    FILE* file = fopen(operand, "r");
    if (file == nullptr) {
      fprintf(stderr, "%s: %s: %s\n", lzma_tools::program_name(), operand, strerror(errno));
      status = 1;
      continue;
    }
    if (report(operand, file)) status = 1;
    putchar('\n');
    fclose(file);
  }
  lzma_tools::close_streams_and_exit(status, true);
}
