// The host survives any module: each misbehaving fixture (tests/misbehaving) run
// through the built panelhost.exe, which runs module code in worker processes;
// on a panel, the gauge that dies is reported and shown dead while the others
// are drawn as on a panel without it.
// Every row is one panelhost process; the rows run a few at a time, since each
// Windows process costs seconds under emulation. A row names the exit code and
// the line the command must print, naming what the module did.
#include "test_support.h"

#include "worker/remote_gauge.h"

#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Row {
    std::vector<std::string> arguments;
    int code;
    std::string expected; // in standard output or error
    std::vector<std::string> also = {}; // more that must be there
    int failLines = -1;                 // FAIL lines a check prints, when it matters (each finding once)
    std::string absent = {};            // what must not be in standard output or error
    std::string out, err;
    int actual = -1;
};

std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Runs every row's panelhost, at most `parallel` at once, and fills in what each did.
void runAll(std::vector<Row>& rows, std::size_t parallel)
{
    struct Running {
        HANDLE process;
        std::size_t row;
    };
    std::vector<Running> running;
    std::size_t next = 0;
    auto start = [&](std::size_t r) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const std::string base = std::string(PANEL_TEST_DIR) + "/worker_row" + std::to_string(r);
        HANDLE out = CreateFileW(wide(base + ".out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                 nullptr);
        HANDLE err = CreateFileW(wide(base + ".err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                 nullptr);
        std::wstring line = L"\"" + wide(PANELHOST_PROGRAM) + L"\"";
        for (const std::string& a : rows[r].arguments)
            line += L" \"" + wide(a) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = out;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION info{};
        const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                            &info);
        CloseHandle(out);
        CloseHandle(err);
        ASSERT_TRUE(created) << "cannot start panelhost";
        CloseHandle(info.hThread);
        running.push_back({info.hProcess, r});
    };
    while (next < rows.size() || !running.empty()) {
        while (next < rows.size() && running.size() < parallel)
            start(next++);
        std::vector<HANDLE> handles;
        for (const Running& r : running)
            handles.push_back(r.process);
        // Every command here ends by itself within its bounds; ten minutes is a
        // command that does not.
        const DWORD which = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 600000);
        ASSERT_LT(which, WAIT_OBJECT_0 + handles.size()) << "a panelhost command did not end";
        const Running done = running[which - WAIT_OBJECT_0];
        running.erase(running.begin() + (which - WAIT_OBJECT_0));
        DWORD code = 0;
        GetExitCodeProcess(done.process, &code);
        CloseHandle(done.process);
        Row& row = rows[done.row];
        row.actual = static_cast<int>(code);
        const std::string base = std::string(PANEL_TEST_DIR) + "/worker_row" + std::to_string(done.row);
        row.out = readText(base + ".out");
        row.err = readText(base + ".err");
    }
}

std::string fixture(const char* name)
{
    return testModulePath(name);
}

// A decoded PNG, 0xRRGGBB a pixel; empty when the file is not one.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels.at(static_cast<std::size_t>(y) * width + x); }
};

Picture readPicture(const std::string& path)
{
    Picture p;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 3);
    if (!data)
        return {};
    for (int i = 0; i < p.width * p.height; ++i)
        p.pixels.push_back(std::uint32_t{data[3 * i]} << 16 | std::uint32_t{data[3 * i + 1]} << 8 | data[3 * i + 2]);
    stbi_image_free(data);
    return p;
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

TEST(Worker, EveryMisbehavingModuleIsNamedAndTheHostSurvives)
{
    const std::string png = std::string(PANEL_TEST_DIR) + "/worker_render.png";
    // One gauge that kills its worker in its first update, before two whose
    // updates were to follow in the same worker (flaps down, gear down: pictures
    // only an update shows), and the same panel without it.
    const std::string dir = PANEL_TEST_DIR;
    const std::string good = "gauge gantrel 10 10 scale 2\ngauge obrisk 10 100 scale 2\nset 0x149 16384\nset 0x14B 16383\n";
    writeText(dir + "/worker_dying.panel", "panel 400 200\ngauge exitprocess.gau 150 10\n" + good);
    writeText(dir + "/worker_alive.panel", "panel 400 200\n" + good);
    writeText(dir + "/worker_thread.panel",
              "panel 400 200\ngauge gantrel 10 10\ngauge threadcrash.gau 150 10\ngauge obrisk 10 100\n");
    std::vector<Row> rows = {
        // Faults that end or stop the worker: one failed check naming what happened.
        {{"check", "--only-failed", fixture("exitprocess")}, 2,
         "[sequences.update] update: updateElements(root): the module exited the process with code 7 in value "
         "callback of element #1 (needle)"},
        {{"check", "--only-failed", fixture("installexit")}, 2,
         "the module exited the process with code 7 in gaugeInstall routine"},
        {{"check", "--only-failed", fixture("abort")}, 2, "the module aborted (abort) in value callback of element #1"},
        // The place of a fault in another library: that library and the offset.
        {{"check", "--only-failed", fixture("raise")}, 2, "the module raised exception 0xE0474155 at ", {".dll+0x"}},
        {{"check", "--only-failed", fixture("exitthread")}, 2,
         "the module ended the host's thread (ExitThread) in value callback of element #1 (needle)"},
        {{"check", "--only-failed", fixture("stackoverflow")}, 2, "stack overflow (0xC00000FD)"},
        {{"check", "--only-failed", fixture("dllmainfalse")}, 2, "entry point (DllMain) refused to load: it returned FALSE"},
        {{"check", "--only-failed", fixture("dllmaincrash")}, 2, "entry point (DllMain) raised exception 0xC"},
        // A hung entry point is stopped after its bound of 10 s: "for 10xxx ms".
        {{"check", "--only-failed", fixture("dllmainhang")}, 2,
         "[exports.present] exports: the loader accepts the module; ImportTable @1 and Linkage @2 are present: the "
         "module hung in DllMain (loading the module) for 1"},
        // Faults named in words, whatever code the processor (or an emulator) raised
        // them under, with the place and the code after: caught by the trap in
        // check, ending the worker in run.
        {{"check", "--only-failed", fixture("nullcall")}, 2,
         "update: updateElements(root): the module called address 0x0 (a null function pointer) from .text+0x",
         {" (reported as ", ", 0xC0000"}},
        {{"run", fixture("nullcall")}, 2,
         "nullcall.gau: the module called address 0x0 (a null function pointer) from .text+0x",
         {") in value callback of element #1 (needle)\n"}},
        // The harness's reset, which meets the freed module again (how, the
        // emulator decides): its places named too, none a bare address.
        {{"check", "--only-failed", fixture("selfunload")}, 2,
         "the module unloaded itself while its code ran, and ran on in the freed code at .text+0x",
         {" (reported as ", "the module broke again while it was unloaded: "}, -1, " at 0x"},
        {{"check", "--only-failed", fixture("divzero")}, 2, "the module divided an integer by zero at .text+0x",
         {" (reported as ", ", 0xC0000"}},
        {{"run", fixture("divzero")}, 2, "divzero.gau: the module divided an integer by zero at .text+0x",
         {") in value callback of element #1 (needle)\n"}},
        {{"run", fixture("privileged")}, 2, "privileged.gau: the module ran the privileged instruction hlt at .text+0x",
         {" (reported as ", ") in value callback of element #1 (needle)\n"}},
        {{"check", "--only-failed", fixture("protectrecord")}, 2, "the module made its record at .data+0x",
         {" read-only, and the host's write into it faulted at ", " (reported as "}},
        // run's one update makes no host write after the protection: the guard's
        // look at the records' pages after each call names it.
        {{"run", fixture("protectrecord")}, 2,
         "panelhost: guard broken: protectrecord: value callback of element #1 (needle) made the page of its record "
         "at .data+0x",
         {" (element #1 (needle) offset 0) read-only (protection 0x2): the host's next write into it would fault\n"}},
        // Delay-load imports are judged as imports: one that resolves passes and
        // info shows it; one that does not refuses the module in one line.
        {{"check", "--only-failed", fixture("delayimport")}, 0, "0 failed"},
        {{"info", fixture("delayimport")}, 0, "\nimports   USER32.dll (delay-load): GetDesktopWindow\n"},
        {{"check", fixture("delaymissing")}, 2,
         "[exports.present] file: a module the host can read: " + fixture("delaymissing") +
             ": imports USER32.dll!GetDesktopWindox (a delay-load import), which USER32.dll does not export\n"},
        {{"run", fixture("delaymissing")}, 1,
         "panelhost: " + fixture("delaymissing") +
             ": imports USER32.dll!GetDesktopWindox (a delay-load import), which USER32.dll does not export\n"},
        // Faults the worker survives: the trap, the guards and the contract check.
        {{"check", "--only-failed", fixture("hang")}, 2, "hang: stopped after the time limit"},
        {{"check", "--only-failed", fixture("slow")}, 2, "slow: a call took"},
        {{"check", "--only-failed", fixture("fpuunmask")}, 2, "changed the x87 control word from 0x"},
        {{"check", "--only-failed", fixture("mxcsr")}, 2, "changed MXCSR from 0x1F80 to 0x7F80"},
        {{"check", "--only-failed", fixture("stackimbalance")}, 2,
         "returned with the stack pointer moved by 0 bytes, not 4"},
        {{"check", "--only-failed", fixture("directionflag")}, 2, "returned with the direction flag set"},
        {{"check", "--only-failed", fixture("servicetable")}, 2, "wrote slot 0 of the host's service table"},
        {{"check", "--only-failed", fixture("heapdamage")}, 2, "left the process heap damaged (HeapValidate fails)"},
        // Every heap of the process is walked, the C runtime's (malloc's) as well.
        {{"check", "--only-failed", fixture("crtheapdamage")}, 2,
         "value callback of element #1 (needle) left the heap of the C runtime msvcrt.dll damaged (heap 0x",
         {", HeapValidate fails)"}, 1},
        {{"check", "--only-failed", fixture("ownheapdamage")}, 2,
         "value callback of element #1 (needle) left a heap of the process damaged (heap 0x",
         {", not the process heap; HeapValidate fails)"}, 1},
        // A thread the module starts crashes later: check waits for it after each
        // part, so it crashes there, named by its place in the module; nothing runs
        // after it. In fuzz it crashes in whatever input runs then.
        {{"check", "--only-failed", fixture("threadcrash")}, 2,
         "the module crashed in a thread it started, which wrote to address 0x0 (a null pointer) at .text+0x",
         {"FAIL " + fixture("threadcrash") + " [", " (reported as "}, 1},
        {{"fuzz", "--seed", "1", "--inputs", "64", fixture("threadcrash")}, 2, "crashed in a thread it started"},
        // A thread left running after the module is freed, and a module that pins
        // itself: each reported once, and the sweep after the pin meets the module
        // afresh in a new worker.
        {{"check", "--only-failed", fixture("threadstays")}, 2,
         "threads: none of the module's threads runs on after the host frees it: a thread started at .text+0x",
         {" still runs 1500 ms after the host freed the module"}, 1},
        {{"check", fixture("pinself")}, 2,
         "FAIL " + fixture("pinself") +
             " [release.unload] unloading: the module is gone from the process once the host frees it: the module "
             "stays loaded after it is freed (it pinned itself, or loaded itself again): found after the call "
             "sequences",
         {"ok   " + fixture("pinself") + " [sweep.callbacks] sweep: element #1 (needle) callback",
          "ok   " + fixture("pinself") +
              " [release.threads] threads: none of the module's threads runs on after the host frees it"},
         1},
        // A callback that keeps a page and an event of every call: a warning with
        // the growth a call, which does not fail the module.
        {{"check", "--only-failed", fixture("leak")}, 0,
         "warn " + fixture("leak") +
             " [sweep.growth] sweep: memory and handles stay level over each target's calls: element #1 (needle) "
             "callback over ",
         {" calls: private memory grew ", " bytes a call, open handles grew by ", ", about one a call",
          "0 failed, 1 warning"},
         0},
        // Correct modules pass, whatever they print, and one whose runtime keeps
        // its own state in the module's writable data; their memory and handles
        // stay level.
        {{"check", "--only-failed", fixture("calm")}, 0, "0 failed", {}, -1, "[sweep.growth]"},
        {{"check", "--only-failed", fixture("crtformat")}, 0, "0 failed", {}, -1, "[sweep.growth]"},
        {{"check", "--json", fixture("chatter")}, 0, "\"failed\": 0"},
        // A sweep target that kills its worker fails, and a fresh worker goes on
        // with the next target.
        {{"check", fixture("nanexit")}, 2,
         "FAIL " + fixture("nanexit") +
             " [sweep.callbacks] sweep: element #1 (needle) callback: the module exited the process with code 7 in "
             "value callback of element #1 (needle)",
         {"ok   " + fixture("nanexit") + " [sweep.callbacks] sweep: element #2 (string) callback",
          "ok   " + fixture("nanexit") + " [sweep.handlers] sweep: handler of region record 3"},
         1},
        // A fuzz target that kills three workers is fed no more; the others run all their inputs.
        {{"fuzz", "--seed", "1", "--inputs", "300", fixture("nanexit")}, 2, "3 failed  element #1 (needle) callback",
         {"300 inputs        0 failed  element #2 (string) callback", "300 inputs        0 failed  handler of region record 3"},
         3},
        // What a module prints is discarded, or shown on standard error on request.
        {{"run", fixture("chatter"), "--module-output"}, 0, "chatter: fputs to stderr", {"chatter: printf from"}},
        {{"run", fixture("chatter")}, 0, "#1 needle value 0", {}, -1, "chatter:"},
        // In a batch, the good module after a bad one is still checked.
        {{"check", "--only-failed", fixture("exitprocess"), fixture("calm")}, 2, "checked 2 module(s)"},
        // run and render: one line, exit 2.
        {{"run", fixture("exitprocess")}, 2,
         "exitprocess.gau: the module exited the process with code 7 in value callback of element #1 (needle)\n"},
        {{"run", fixture("hang"), "--timeout-ms", "1000"}, 2, "the module hung in value callback of element #1 (needle) for"},
        {{"render", fixture("raise"), "-o", png}, 2, "the module raised exception 0xE0474155"},
        // What was done before the death, with the death named: run's JSON (no
        // outcomes when the update died; every outcome when a thread crashed once
        // the gauge was done), and info's report of what the file holds.
        {{"run", "--json", fixture("exitprocess")}, 2,
         "\"death\": \"the module exited the process with code 7 in value callback of element #1 (needle)\"",
         {"\"elements\": []"}},
        {{"run", "--json", fixture("threadcrash")}, 2, "\"death\": \"the module crashed in a thread it started, ",
         {"\"kind\": \"needle\""}},
        {{"info", "--json", fixture("calm"), fixture("exitprocess")}, 2,
         "\"death\": \"the module exited the process with code 7 in value callback of element #1 (needle)\"",
         {"\"death\": null", "\"reads\": null", "\"name\": \"exitprocess\"",
          "exitprocess.gau: the module exited the process with code 7"}},
        {{"info", fixture("dllmaincrash")}, 2, "records   as the file stores them",
         {"header    version", "regions   unknown", "entry point (DllMain) raised exception 0xC"}},
        // Breaks the worker survives, one line each, however often made: the heap
        // and the call budget are judged here as in check.
        {{"render", fixture("mxcsr"), "-o", dir + "/worker_mxcsr.png"}, 2,
         "guard broken: mxcsr: value callback of element #1 (needle) changed MXCSR from 0x1F80 to 0x7F80 (2 times)\n"},
        {{"render", fixture("heapdamage"), "-o", dir + "/worker_heap.png"}, 2,
         "value callback of element #1 (needle) left the process heap damaged (HeapValidate fails)\n"},
        {{"run", fixture("crtheapdamage")}, 2,
         "panelhost: guard broken: crtheapdamage: value callback of element #1 (needle) left the heap of the C "
         "runtime msvcrt.dll damaged (heap 0x",
         {", HeapValidate fails)\n"}},
        {{"run", fixture("slow")}, 2,
         "guard broken: slow: value callback of element #1 (needle) took ",
         {" ms, over the budget of 25.000 ms per call (twice in a row)\n"}},
        {{"run", fixture("calm")}, 0, "events    0 posted"}, // a clean gauge within the budget, the heap whole
        // When run, render and panel are done with their gauges, the worker frees
        // them and waits for the threads their modules started: a crash there is
        // the gauge's one line, a thread still running a broken guard.
        {{"run", fixture("threadcrash")}, 2,
         "threadcrash.gau: the module crashed in a thread it started, which wrote to address 0x0 (a null pointer) at .text+0x",
         {" (reported as "}},
        {{"render", fixture("threadcrash"), "-o", dir + "/worker_threadcrash.png"}, 2,
         "threadcrash.gau: the module crashed in a thread it started, which wrote to address 0x0 (a null pointer) at .text+0x",
         {" (reported as "}},
        {{"run", fixture("threadstays")}, 2, "panelhost: guard broken: threadstays: a thread started at .text+0x",
         {" still runs 1500 ms after the host freed the module\n"}},
        {{"render", fixture("threadstays"), "-o", dir + "/worker_threadstays.png"}, 2,
         "panelhost: guard broken: threadstays: a thread started at .text+0x",
         {" still runs 1500 ms after the host freed the module\n"}},
        // Sharing a worker, the crash is blamed on the module its code lies in,
        // whichever gauge the worker freed last.
        {{"panel", dir + "/worker_thread.panel", "-o", dir + "/worker_thread.png"}, 2,
         "threadcrash.gau: the module crashed in a thread it started, which wrote to address 0x0 (a null pointer) at .text+0x",
         {" (reported as "}},
        // panel: the dying gauge's line and exit 2, the picture written all the same.
        {{"panel", dir + "/worker_dying.panel", "-o", dir + "/worker_dying.png"}, 2,
         "exitprocess.gau: the module exited the process with code 7 in value callback of element #1 (needle)\n"},
        {{"panel", dir + "/worker_alive.panel", "-o", dir + "/worker_alive.png"}, 0, "2 gauges"},
    };
    runAll(rows, 8);

    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        std::string command;
        for (const std::string& a : row.arguments)
            command += a + " ";
        EXPECT_EQ(row.actual, row.code) << command << "\n" << row.out << row.err;
        std::vector<std::string> expected = row.also;
        expected.insert(expected.begin(), row.expected);
        for (const std::string& text : expected)
            EXPECT_NE((row.out + row.err).find(text), std::string::npos)
                << command << ": expected \"" << text << "\" in:\n" << row.out << row.err;
        if (!row.absent.empty())
            EXPECT_EQ((row.out + row.err).find(row.absent), std::string::npos)
                << command << ": \"" << row.absent << "\" in:\n" << row.out << row.err;
        // Every part of a check meets the module as a host loads it.
        EXPECT_EQ((row.out + row.err).find("already loaded"), std::string::npos) << command << "\n" << row.out;
        if (row.failLines >= 0) {
            std::size_t fails = 0;
            for (std::size_t at = row.out.find("FAIL "); at != std::string::npos; at = row.out.find("FAIL ", at + 1))
                ++fails;
            EXPECT_EQ(fails, static_cast<std::size_t>(row.failLines)) << command << "\n" << row.out;
        }
        if ((row.arguments[0] == "run" || row.arguments[0] == "render") && row.code == 2) {
            // One line naming the death; a crash's evidence (registers, stack)
            // follows it on indented lines.
            EXPECT_EQ(row.err.rfind("panelhost: ", 0), 0u) << row.err;
            for (std::size_t at = row.err.find('\n'); at + 1 < row.err.size(); at = row.err.find('\n', at + 1))
                EXPECT_EQ(row.err.compare(at + 1, 4, "    "), 0) << command << ": one line and its evidence: " << row.err;
            EXPECT_EQ(row.err.back(), '\n') << row.err;
        }
        if (row.arguments[1] == "--json") {
            const auto json = nlohmann::json::parse(row.out, nullptr, false);
            EXPECT_FALSE(json.is_discarded()) << command << ": not JSON:\n" << row.out;
        }
        if (row.arguments[0] == "panel") {
            // Lines of their own, apart from a crash's indented evidence.
            std::size_t lines = 0;
            for (std::size_t at = 0; at < row.err.size(); at = row.err.find('\n', at) + 1) {
                lines += row.err.compare(at, 4, "    ") != 0 ? 1 : 0;
                if (row.err.find('\n', at) == std::string::npos)
                    break;
            }
            EXPECT_EQ(lines, row.code == 2 ? 1u : 0u) << row.err;
        }
        if (row.arguments.size() == 4 && row.arguments[0] == "check") {
            EXPECT_NE(row.out.find("FAIL " + fixture("exitprocess")), std::string::npos) << row.out;
            EXPECT_EQ(row.out.find("FAIL " + fixture("calm")), std::string::npos) << row.out;
        }
    }

    // The two good gauges drawn as without the dead one; its place a plate under
    // its reason (at least 220 x 60), where the panel without it shows the sheet.
    const Picture dying = readPicture(dir + "/worker_dying.png"), alive = readPicture(dir + "/worker_alive.png");
    ASSERT_EQ(dying.width, 400);
    ASSERT_EQ(alive.width, 400);
    ASSERT_EQ(dying.height, alive.height);
    int plate = 0, elsewhere = 0;
    for (int y = 0; y < dying.height; ++y)
        for (int x = 0; x < dying.width; ++x) {
            const bool inPlate = x >= 150 && x < 370 && y >= 10 && y < 70;
            const bool bezel = x >= 146 && x < 194 && y >= 6 && y < 44; // the dead gauge's own bezel
            if (inPlate)
                plate += dying.at(x, y) == 0x281C1C;
            else if (!bezel)
                elsewhere += dying.at(x, y) != alive.at(x, y);
        }
    EXPECT_GT(plate, 220 * 60 * 3 / 4) << "the dead gauge's plate";
    EXPECT_EQ(elsewhere, 0) << "pixels outside the dead gauge's plate differ from the panel without it";
}

// Gauges are spread over workers: none holds more than its share, and a small
// panel stays in one worker (each process start costs a quarter of a second
// under an emulator).
TEST(Worker, GaugesAreSpreadOverFewWorkersNoneOverItsShare)
{
    const struct {
        std::size_t gauges, perWorker, fewest, most;
    } cases[] = {
        {1, 128, 1, 1}, {9, 128, 1, 1}, {9, 1, 9, 9}, {32, 128, 1, 1}, {1000, 128, 8, 1000},
        {4000, 128, 32, 4000}, {5, 2, 3, 5},
    };
    for (const auto& c : cases) {
        ph::RemoteOptions options;
        options.gaugesPerWorker = c.perWorker;
        const std::size_t workers = ph::workerCount(c.gauges, options);
        EXPECT_GE(workers, c.fewest) << c.gauges << " gauges, " << c.perWorker << " per worker";
        EXPECT_LE(workers, c.most) << c.gauges << " gauges, " << c.perWorker << " per worker";
        EXPECT_GE(workers * c.perWorker, c.gauges) << c.gauges << " gauges, " << c.perWorker << " per worker";
    }
    // Many gauges go to about one worker per processor, not fewer.
    ph::RemoteOptions options;
    const std::size_t processors = std::max(std::thread::hardware_concurrency(), 1u);
    EXPECT_EQ(ph::workerCount(32 * processors, options), processors);
}

} // namespace
