// import-bench: a delimited file of text, number and text lines imported into
// a new database by the program's own import code, against the sqlite3
// command line's .import of the same file into a table with an index on each
// of its three columns. Both are timed in one run; the ratio is ours / sqlite3.
//
// Usage: import-bench [folder] [lines]  (default: a new folder under /tmp,
// 60000 lines). The folder should lie on a disk: commits are real. The
// program's default settings hold (save mode, no network), with the page
// memory the program asks for at start.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/databasefile.h"
#include "app/delimited.h"
#include "app/mainbody.h"
#include "app/program.h"
#include "app/settings.h"
#include "engine/engine.h"
#include "engine/status.h"
#include "kit/headless.h"
#include "kit/screen.h"
#include "tools/bench_support.h"

using namespace engine;
using namespace app;

namespace {

// Lines like "Name 00042 Qxwv",1234.56,"City Ghj": texts of varied width and
// order, numbers with two decimals.
void WriteFile(const std::string& path, int lines) {
  std::mt19937 random(20270102);
  auto word = [&](int length) {
    std::string w;
    for (int k = 0; k < length; ++k) w += static_cast<char>('a' + random() % 26);
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  };
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int i = 1; i <= lines; ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%u.%02u", static_cast<unsigned>(random() % 100000),
                  static_cast<unsigned>(random() % 100));
    char id[16];
    std::snprintf(id, sizeof id, "%05d", static_cast<int>(random() % 100000));
    out << '"' << word(4 + random() % 8) << ' ' << id << '"' << ',' << number << ',' << '"' << word(3 + random() % 12)
        << ' ' << word(2 + random() % 6) << '"' << "\r\n";
  }
}

double RunSqlite(const std::string& folder, const std::string& file) {
  const std::string db = folder + "/bench.sqlite";
  std::filesystem::remove(db);
  const std::string script = folder + "/bench.sql";
  {
    std::ofstream s(script, std::ios::trunc);
    s << "CREATE TABLE t(a TEXT, b REAL, c TEXT);\n"
         "CREATE INDEX ta ON t(a);\nCREATE INDEX tb ON t(b);\nCREATE INDEX tc ON t(c);\n"
         ".mode csv\n.import '"
      << file << "' t\n";
  }
  const std::string command = "sqlite3 '" + db + "' < '" + script + "'";
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double t = bench::Seconds(start);
  if (rc != 0) {
    std::fprintf(stderr, "sqlite3 failed (%d); is the sqlite3 package installed?\n", rc);
    return -1;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = bench::WorkFolder(argc, argv, "import-bench-");
  if (folder.empty()) return 1;
  folder = std::filesystem::absolute(folder).string();
  const int lines = argc > 2 ? std::atoi(argv[2]) : 60000;
  const std::string file = folder + "/BENCH.TXT";
  WriteFile(file, lines);

  kit::HeadlessBackend screen;
  kit::SetBackend(&screen);
  kit::TheScreen().Resize(80, 25);
  DefaultSettings(Settings);
  SetProgramPaths(folder);
  InitEngineUnit();
  if (!StartEngine(nullptr)) {
    std::fprintf(stderr, "the engine did not start (%d)\n", EngineErrorCode);
    return 1;
  }
  DbMessages.Show = [](const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  };
  DbMessages.YesNo = [](const std::string&, const std::string&) { return false; };
  for (const char* ext : {".DAT", ".IX", ".DBH", ".INF", ".DIA"}) std::filesystem::remove(folder + "/BENCH" + ext);
  CurrentDatabasePath = folder + "/BENCH.DAT";

  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  {
    DatabaseFile db(TheProgram.ForDatabase());
    ok = ImportDelimited(db, file, '"', ',');
  }
  const double ours = bench::Seconds(start);
  if (!ok) {
    std::fprintf(stderr, "the import failed\n");
    return 1;
  }
  const double theirs = RunSqlite(folder, file);
  if (theirs <= 0) return 1;
  std::printf("import of %d lines (text, number, text; three keys) in %s\n", lines, folder.c_str());
  std::printf("%-24s %10s %10s %8s\n", "", "vesmara s", "sqlite3 s", "ratio");
  std::printf("%-24s %10.3f %10.3f %8.2f\n", "delimited import", ours, theirs, ours / theirs);
  return 0;
}
