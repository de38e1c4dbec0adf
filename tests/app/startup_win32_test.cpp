// qelt-swap.exe's start-up as far as the catalog and "--test": the steps on their own, then the real
// program run on screenshots written here.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/capture_win32.hpp"
#include "app/startup.hpp"
#include "common/text.hpp"
#include "data/embedded.hpp"
#include "pictures.hpp"
#include "recognition/headless_run.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "ui/panel/panel_model.hpp"

namespace qelt {
namespace {

namespace fs = std::filesystem;

// Each cut of the blob gets one step further before it is refused: seven bytes do not pass as a
// catalog, eight do but their contents reach past the end, and one byte less than the whole is
// noticed only at a PNG's bounds. The messages are compared exactly because they end up in the
// failure box.
TEST(Startup, CatalogStep) {
  const auto blob = data::heroCatalogBlob();
  EXPECT_EQ(loadBuiltInCatalog(blob).size(), 26u);
  const struct {
    std::span<const unsigned char> blob;
    const char* message;
  } damaged[] = {
      {blob.first(7), "invalid catalog"},
      {blob.first(8), "catalog bounds"},
      {blob.first(blob.size() - 1), "catalog PNG bounds"},
  };
  for (const auto& d : damaged) {
    try {
      loadBuiltInCatalog(d.blob);
      // Reached only when nothing was thrown. It does not end the test, so the remaining cuts are
      // still tried.
      ADD_FAILURE() << "loaded " << d.blob.size() << " bytes";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), d.message);
      EXPECT_EQ(startupFailureText(e.what()), std::wstring(L"程序启动失败：") + decodeUtf8(d.message));
    }
  }
}

// recordFailure has no object of its own to write to, so the texts gather here across calls. Clear
// it before each run, or the count of one includes the runs before.
std::vector<std::wstring> shownFailures;
void recordFailure(const std::wstring& text) { shownFailures.push_back(text); }

TEST(Startup, DamagedCatalogStopsTheProgramWithTheFailureBox) {
  const auto blob = data::heroCatalogBlob();
  const struct {
    std::span<const unsigned char> blob;
    const wchar_t* text;
  } cases[] = {
      {blob.first(3), L"程序启动失败：invalid catalog"},
      {blob.first(blob.size() - 1), L"程序启动失败：catalog PNG bounds"},
  };
  for (const auto& c : cases) {
    shownFailures.clear();
    // The reporter stands in for the message box, so a failing start neither blocks the test nor
    // waits for a click; exit code 1 is what remains of the failure for a caller.
    EXPECT_EQ(runProgram(GetModuleHandleW(nullptr), c.blob, recordFailure), 1);
    // Exactly one report per failed start. The assertion also guards the index on the following
    // line.
    ASSERT_EQ(shownFailures.size(), 1u);
    EXPECT_EQ(shownFailures[0], c.text);
  }
}

TEST(Startup, FailureTextAndTestDispatch) {
  EXPECT_EQ(startupFailureText("empty catalog"), L"程序启动失败：empty catalog");
  EXPECT_EQ(startupFailureText("cue window creation failed: 1400"), L"程序启动失败：cue window creation failed: 1400");
  // The message is decoded as UTF-8: these six bytes are the two characters 窗口. A null message,
  // tried next, leaves just the prefix.
  EXPECT_EQ(startupFailureText("\xE7\xAA\x97\xE5\x8F\xA3"), L"程序启动失败：窗口");
  EXPECT_EQ(startupFailureText(nullptr), L"程序启动失败：");
  EXPECT_STREQ(kMessageCaption, L"英雄截图提示");

  // The switch is matched exactly, case included, and needs both paths after it: four arguments or
  // more, with extra ones ignored. An empty list must be answered too, without reading an element.
  const struct {
    std::vector<std::wstring> args;
    bool test;
  } cases[] = {
      {{L"qelt-swap.exe", L"--test", L"a.png", L"r.json"}, true},
      {{L"qelt-swap.exe", L"--test", L"a.png", L"r.json", L"extra"}, true},
      {{L"qelt-swap.exe", L"--test", L"a.png"}, false},
      {{L"qelt-swap.exe", L"--TEST", L"a.png", L"r.json"}, false},
      {{L"qelt-swap.exe", L"--image", L"a.png", L"r.json"}, false},
      {{L"qelt-swap.exe"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(wantsHeadlessTest(c.args), c.test) << c.args.size();
}

// The first parent_path drops the file name, the next two drop "recognition" and "tests", which
// leaves BUILD. Moving this test or the program in the build tree means changing this path.
fs::path programPath() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // This test lives in BUILD/tests/recognition; the program in BUILD/src/app.
  return fs::path(self).parent_path().parent_path().parent_path() / "src" / "app" / "qelt-swap.exe";
}

// Keeps an argument with spaces, such as "title 30.bmp", in one piece. Nothing inside is escaped,
// so the text must hold no quote and must not end in a backslash, which would escape the closing
// quote.
std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// Runs the program with the arguments and returns its exit code, or none when it does not end in a minute.
std::optional<DWORD> runProgramWith(const std::vector<std::wstring>& args) {
  // CreateProcessW gets no application name below, so it takes the program from the first quoted
  // part of this line.
  std::wstring commandLine = quoted(programPath().wstring());
  for (const auto& a : args) commandLine += L" " + quoted(a);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line buffer, hence the modifiable string and its
  // data() instead of a literal or c_str().
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return std::nullopt;
  std::optional<DWORD> code;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
    DWORD c = 0;
    GetExitCodeProcess(pi.hProcess, &c);
    code = c;
  } else {
    // The 99 is not passed on: code stays empty, so a run that hangs differs from every exit code
    // a test expects. Ending the process also keeps it from holding files in the temporary folder.
    TerminateProcess(pi.hProcess, 99);
  }
  // Both handles belong to the caller, on the timeout path as well.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// None means the file could not be opened; an empty file gives an empty string. Binary mode keeps
// line ends as they were written.
std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The elapsed time differs from run to run, so it becomes a fixed T: "elapsedMs": 12.5, turns into
// "elapsedMs": T, and the rest can be compared byte by byte. Text without that field comes back
// unchanged.
std::string withoutTime(const std::string& report) {
  static const std::regex time("\"elapsedMs\": [0-9][0-9.e+-]*,");
  return std::regex_replace(report, time, "\"elapsedMs\": T,");
}

// The expected text comes from the same writer the headless run has, so a comparison checks the
// size and the slots found, not the layout. The 1x1 picture merely fills each cell; this works as
// long as the report takes nothing from a cell's pixels.
std::string expectedReport(int32_t width, int32_t height, const std::vector<int32_t>& slots) {
  CandidateSet set;
  for (int32_t s : slots) set.cells.push_back({s, test::flatPicture(1, 1, 0)});
  std::ostringstream out;
  writeHeadlessReport(out, width, height, set);
  return withoutTime(out.str());
}

// Icon resource 101 holds real images at the large and small system sizes (and those between), so
// the system never has to stretch one.
// F8 held by another window: the notice takes the advice line and keeps it while the capture step
// reports its situations, tick after tick.
TEST(Startup, HotKeysTakenByAnotherProgram) {
  AppState state;
  // The functions under test work on the current app, so the local state is installed for the
  // test. It lives on the stack, which is why the previous one must be put back before the end.
  AppState* previous = setCurrentApp(&state);
  // Neither window is visible; they exist only to own hot keys.
  const auto window = [] {
    return CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
  };
  HWND other = window();
  state.mainWindow = window();
  ASSERT_TRUE(other && state.mainWindow);

  registerHotKeys();
  EXPECT_EQ(state.startNotice, L"");
  EXPECT_EQ(captureAdviceText(), L"也可以点击“截图测试”验证已有截图。");
  // A key combination has one owner in the whole system. F8 must be released here, or the other
  // window could not take it next.
  for (int id = 1; id <= 3; ++id) UnregisterHotKey(state.mainWindow, id);

  ASSERT_TRUE(RegisterHotKey(other, 7, MOD_NOREPEAT, VK_F8));
  registerHotKeys();
  EXPECT_EQ(state.startNotice, L"F8/F9 被其他程序占用；可使用面板按钮。");
  // Each tick stores its own advice, but the notice goes before it. Once the notice is cleared,
  // the advice stored last shows through without another tick.
  for (int tick = 0; tick < 3; ++tick) {
    setCaptureOk(false, L"等待 Warcraft III 窗口", L"打开游戏，或使用“截图测试”查看识别效果。");
    EXPECT_EQ(captureAdviceText(), L"F8/F9 被其他程序占用；可使用面板按钮。");
  }
  state.startNotice.clear();  // what a click on the panel does
  EXPECT_EQ(captureAdviceText(), L"打开游戏，或使用“截图测试”查看识别效果。");

  for (int id = 1; id <= 3; ++id) UnregisterHotKey(state.mainWindow, id);
  UnregisterHotKey(other, 7);
  DestroyWindow(state.mainWindow);
  DestroyWindow(other);
  setCurrentApp(previous);
}

TEST(ProgramIcon, LargeAndSmallImages) {
  // Loaded as data: the program's code does not run, yet its resources can be looked up.
  HMODULE program = LoadLibraryExW(programPath().wstring().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr);
  HRSRC group = FindResourceW(program, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  // The pointer stays valid until the module is freed, so FreeLibrary has to come after the last
  // use of any resource.
  auto* directory = static_cast<PBYTE>(LockResource(LoadResource(program, group)));
  ASSERT_NE(directory, nullptr);
  // These are the small and large icon sizes at 100, 125, 150 and 200 percent scaling: 16, 20, 24,
  // 32 and 32, 40, 48, 64.
  for (int size : {16, 20, 24, 32, 40, 48, 64}) {
    // The lookup returns the best match, which may be an image of another size. Only the width
    // check below shows that the exact size is there.
    const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
    HRSRC image = FindResourceW(program, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_NE(image, nullptr) << size;
    // Reads the image as a bitmap header, so every size tested has to be stored as a bitmap; a PNG
    // entry would fail the width check.
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(program, image)));
    ASSERT_NE(header, nullptr) << size;
    EXPECT_EQ(header->biWidth, size);
    // An icon's bitmap stacks the mask under the colours and counts both: the 32-pixel image has a
    // height of 64.
    EXPECT_EQ(header->biHeight, 2 * size) << "colour and mask";
    EXPECT_EQ(header->biBitCount, 32) << size;
  }
  for (int size : {16, 32}) {
    HICON icon = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, 0));
    EXPECT_NE(icon, nullptr) << size;
    // Loaded without LR_SHARED, so each icon is ours to destroy.
    if (icon) DestroyIcon(icon);
  }
  FreeLibrary(program);
}

TEST(HeadlessTestRun, TheProgramEndToEnd) {
  ASSERT_TRUE(fs::exists(programPath())) << programPath().string();
  test::TempDir tmp;
  using test::gameScreenshot;
  const struct {
    const wchar_t* image;
    PixelBuffer screenshot;
    // The size the report must give, which is not always the picture's own: the picture 588 high
    // is reported as 600, the one 570 high with a title of 30 as 570.
    int32_t width, height;
    std::optional<std::vector<int32_t>> slots;  // none where the cells do not line up with the grid
  } cases[] = {
      {L"occupied.bmp", gameScreenshot(1920, 1080, {0, 3, 5, 6}), 1920, 1080, std::vector<int32_t>{0, 3, 5, 6}},
      {L"empty.bmp", gameScreenshot(1024, 768, {}), 1024, 768, std::vector<int32_t>{}},
      {L"title 30.bmp", gameScreenshot(800, 570, {2, 4}, 30), 800, 570, std::vector<int32_t>{2, 4}},
      {L"title 12.bmp", gameScreenshot(800, 588, {2, 4}, 12), 800, 600, std::nullopt},
      {L"title 120.bmp", gameScreenshot(800, 480, {2, 4}, 120), 800, 600, std::nullopt},
      {L"窄图 299.bmp", gameScreenshot(299, 570, {1}, 30), 299, 600, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path image = tmp.path() / c.image;
    // The space and the Chinese characters also check that paths reach the program whole.
    const fs::path report = tmp.path() / (L"报告 " + std::to_wstring(n++) + L".json");
    test::writeBytes(image, test::bmpFile(c.screenshot));
    ASSERT_EQ(runProgramWith({L"--test", image.wstring(), report.wstring()}), std::optional<DWORD>(0))
        << encodeUtf8(c.image);
    const auto text = readFile(report);
    ASSERT_TRUE(text.has_value()) << encodeUtf8(c.image);
    if (c.slots) {
      EXPECT_EQ(withoutTime(*text), expectedReport(c.width, c.height, *c.slots)) << encodeUtf8(c.image);
    } else {
      // Here only the beginning up to the slot list is fixed. rfind with position 0 tests for a
      // prefix, so whatever slots follow are accepted.
      const std::string head = "{\n  \"width\": " + std::to_string(c.width) + ", \"height\": " +
                               std::to_string(c.height) + ", \"elapsedMs\": T,\n  \"slots\": [";
      EXPECT_EQ(withoutTime(*text).rfind(head, 0), 0u) << encodeUtf8(c.image) << "\n" << *text;
    }
  }

  // A PNG screenshot too, and the failures with their exit codes.
  const fs::path png = fs::path(QELT_SOURCE_DIR) / "tests" / "recognition" / "fixtures" / "six_rgba.png";
  // The PNG signature is right but no chunk follows, so the file fails in decoding and not in
  // recognising its type.
  test::writeBytes(tmp.path() / "broken.png", "\x89PNG\r\n\x1a\n and then nothing of a picture");
  // Exit code 2 stands for a screenshot that could not be read, 3 for a report that could not be
  // written. The last run reuses empty.bmp, which the loop above must have written, so that its
  // only obstacle is the folder.
  const struct {
    const char* name;
    fs::path image;
    fs::path report;
    DWORD code;
  } runs[] = {
      {"tiny PNG", png, tmp.path() / "png.json", 0},
      {"undecodable file", tmp.path() / "broken.png", tmp.path() / "broken.json", 2},
      {"missing file", tmp.path() / "missing.png", tmp.path() / "missing.json", 2},
      {"report in a missing folder", tmp.path() / "empty.bmp", tmp.path() / "no folder" / "r.json", 3},
  };
  for (const auto& r : runs) {
    EXPECT_EQ(runProgramWith({L"--test", r.image.wstring(), r.report.wstring()}), std::optional<DWORD>(r.code))
        << r.name;
    // A report exists exactly when the run succeeded; a failed one must leave no file behind.
    EXPECT_EQ(fs::exists(r.report), r.code == 0) << r.name;
  }
  // value_or turns an absent report into an empty text, which fails the comparison instead of
  // throwing.
  EXPECT_EQ(withoutTime(readFile(tmp.path() / "png.json").value_or("")), expectedReport(3, 2, {}));
}

}  // namespace
}  // namespace qelt
