/*
 * Keeps a single process-wide report list behind a mutex: ReportCapture creates it and installs a
 * debug output procedure that appends to it, and deletes it when the capture ends. The query
 * methods WithId, Has, From and Under each filter a copy taken through Reports. The rest are
 * process helpers: scratch folders, FIFOs made through the shell, a probe run in a forked child
 * with a one-minute watchdog, and a rerun of the current test in a new process. In that new
 * process, a marker variable makes RunInFreshProcess run the scenario and exit instead of starting
 * yet another child.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace qxtest {

namespace {
std::mutex gMutex;
// Null while no ReportCapture lives, so CaptureProc drops reports made then.
std::vector<Report>* gReports = nullptr;

void CaptureProc(const char* file, int32_t line, int32_t level, uint32_t id, const char* text, int32_t) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gReports) gReports->push_back(Report{file ? file : "", line, level, id, text ? text : ""});
}
}  // namespace

ReportCapture::ReportCapture() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReports = new std::vector<Report>;
  m_previous = SetDebugOutputProc(&CaptureProc);
}

ReportCapture::~ReportCapture() {
  SetDebugOutputProc(m_previous);
  std::lock_guard<std::mutex> lock(gMutex);
  // Setting it to null under the lock makes any later CaptureProc call drop its report instead of
  // writing into the freed list.
  delete gReports;
  gReports = nullptr;
}

std::vector<Report> ReportCapture::Reports() const {
  std::lock_guard<std::mutex> lock(gMutex);
  return *gReports;
}

void ReportCapture::Clear() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReports->clear();
}

std::vector<Report> ReportCapture::WithId(uint32_t id) const {
  std::vector<Report> out;
  for (const Report& r : Reports())
    if (r.id == id) out.push_back(r);
  return out;
}

bool ReportCapture::Has(uint32_t id, const std::string& text) const {
  for (const Report& r : Reports())
    if (r.id == id && r.text == text) return true;
  return false;
}

std::vector<Report> ReportCapture::From(const std::string& sourceFile) const {
  std::vector<Report> out;
  for (const Report& r : Reports()) {
    const std::string& f = r.file;
    // Matches only a whole path tail. "src/zorvik/MemoryManager.cpp" matches "MemoryManager.cpp"
    // because the character before the tail is '/', while "XMemoryManager.cpp" does not; a path
    // equal to the name also matches.
    const bool tail = f.size() >= sourceFile.size() &&
                      f.compare(f.size() - sourceFile.size(), sourceFile.size(), sourceFile) == 0 &&
                      (f.size() == sourceFile.size() || f[f.size() - sourceFile.size() - 1] == '/');
    if (tail) out.push_back(r);
  }
  return out;
}

std::vector<Report> ReportCapture::Under(const std::string& folder) const {
  std::vector<Report> out;
  for (const Report& r : Reports()) {
    // A build that compiles from the build folder names its sources
    // relative to it ("../../typhold/...").
    size_t start = 0;
    while (r.file.compare(start, 3, "../") == 0) start += 3;
    // For "../../typhold/GSet.cpp", start becomes 6, so "typhold/" is compared against the rest
    // and matches.
    if (r.file.compare(start, folder.size(), folder) == 0) out.push_back(r);
  }
  return out;
}

namespace {
constexpr const char* kFreshProcessVariable = "QX_TEST_FRESH_PROCESS";

// Quotes a word for the shell.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  // Each single quote becomes '\'' (close the quote, add an escaped quote, reopen), so it's
  // becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

std::filesystem::path NewScratchDir(const std::string& prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()
                               ? ::testing::UnitTest::GetInstance()->current_test_info()->name()
                               : "suite";
  for (;;) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (prefix + test + "_" + std::to_string(random() % 1000000000));
    // create_directory returns false when the folder already exists, so a clashing random suffix
    // just draws another.
    if (std::filesystem::create_directory(dir)) return dir;
  }
}

bool MakeFifo(const std::filesystem::path& path) {
  return std::system(("mkfifo " + Quoted(path.string())).c_str()) == 0;
}

namespace {
[[noreturn]] void RunProbeWithWatchdog(const std::function<std::string()>& probe) {
  // The detached thread ends the child with code 2 if the probe has not returned within a minute;
  // any nonzero code fails EXPECT_EXIT.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    std::fputs("the call did not end within a minute\n", stderr);
    std::_Exit(2);
  }).detach();
  const std::string failure = probe();
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers in the forked child.
  std::_Exit(failure.empty() ? 0 : 1);
}
}  // namespace

void ExpectEndsInTime(const std::function<std::string()>& probe) {
  // The "fast" style forks without re-executing the program, so the probe sees the parent's
  // current state.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(RunProbeWithWatchdog(probe), ::testing::ExitedWithCode(0), "");
}

void RunInFreshProcess(const std::vector<std::pair<const char*, const char*>>& env, Scenario scenario) {
  if (std::getenv(kFreshProcessVariable)) {
    const std::string failure = scenario();
    if (!failure.empty()) std::fprintf(stderr, "scenario failed: %s\n", failure.c_str());
    std::fflush(nullptr);
    // Exits with code 1 also when the test body, run up to the scenario, already recorded a gtest
    // failure.
    std::_Exit(failure.empty() && !::testing::Test::HasFailure() ? 0 : 1);
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The child runs the test's body up to the scenario and ends without
  // unwinding: whatever temporary files it made on the way are left to this
  // process, so its temporary folder is one that this process removes.
  const ScratchDir childTemp("qx-fresh-");
  std::string command = "env " + std::string(kFreshProcessVariable) + "=1 " +
                        Quoted("TMPDIR=" + childTemp.Path().string());
  for (const auto& v : env) command += " " + Quoted(std::string(v.first) + "=" + v.second);
#ifdef QX_TEST_EMULATOR
  command += " " QX_TEST_EMULATOR;
#endif
  command += " " + Quoted(::testing::internal::GetArgvs()[0]) + " " +
             Quoted(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()) + " 2>&1";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr) << command;
  std::string output;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
  const int status = pclose(child);
  EXPECT_EQ(status, 0) << command << "\n" << output;
}

}  // namespace qxtest
