// What the rows of the check table share: the checker a row reports through, the
// findings it gathers, and what each stage of a run hands its rows. A run has
// three stages, each of which meets the module afresh as a host would: its
// records (the module loaded, nothing run; check_records.cpp), the call sequences
// (a host installs the gauge and calls every routine; check_calls.cpp) and the
// sweep (check_sweep.cpp). After each the host frees the module and judges what
// it left behind (check.cpp). The table and the engine that runs it are in
// check.cpp.
#pragma once

#include "judge/check.h"
#include "judge/harness.h"
#include "read/image.h"
#include "read/regions.h"
#include "read/tree.h"
#include "run/host.h"
#include "run/module.h"
#include "run/trap.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ph {

// "36×9": a width and height, never to be read as one hexadecimal number.
std::string dimensions(std::int32_t width, std::int32_t height);
bool isWritableData(const ImageView& image, std::uint32_t address);

// Several findings gathered under one result; the detail names the first few.
class Problems {
public:
    void add(const std::string& problem);
    // One finding for each word in [address + from, address + to) that is not 0.
    void expectZero(const ImageView& image, std::uint32_t address, std::uint32_t from, std::uint32_t to,
                    const std::string& what);
    // Where the findings lie ("the record at .data+0x40"), said once after them.
    void at(const std::string& where) { where_ = where; }
    bool empty() const { return count_ == 0; }
    std::string text() const;

private:
    std::size_t count_ = 0;
    std::string text_;
    std::string where_;
};

// What a row reports through: its results, each under the row's identifier, and
// where module code is about to run. The engine (check.cpp) tells it which row
// runs and whether that row was chosen: the results of a row that runs only
// because the chosen ones need it (loading the module, installing the gauge) are
// kept back, unless it ends the stage: then its failure says why the chosen
// checks did not run.
class Checker {
public:
    Checker(CheckReport& report, const CheckOptions& options) : report_(report), options_(options) {}

    bool expect(const std::string& name, bool passed, const std::string& detail = {});
    bool expect(const std::string& name, const Problems& problems);
    // A finding that does not fail the module: "warn" in place of "ok".
    void warn(const std::string& name, const Problems& problems);
    // Module code is about to run for subject `subject` of this row; its result
    // will be `name`.
    void running(std::size_t subject, const std::string& name);
    // The first subject to judge: after the subject a process died in, a fresh one
    // goes on with the next.
    std::size_t firstSubject() const { return firstSubject_; }
    // Nothing more of this stage can run (the gauge does not install), or nothing
    // more of this module (it does not load).
    void endStage() { end_ = std::max(end_, End::stage); }
    void endModule() { end_ = End::module; }

    enum class End { none, stage, module };
    // The engine's side: a row begins, and ends with what it said of the stage.
    void begin(const std::string& id, bool chosen, std::size_t firstSubject);
    End finish();

private:
    void record(CheckResult result);

    CheckReport& report_;
    const CheckOptions& options_;
    std::string id_;
    bool chosen_ = true;
    std::size_t firstSubject_ = 0;
    End end_ = End::none;
    std::vector<CheckResult> held_; // an unchosen row's failures
};

// ---------------------------------------------------------------- the records

// The module as a host first meets it: loaded (its static initialisation has run,
// and may have changed its records), but before the host writes anything or runs
// any gauge routine. What several rows read is read once, when first asked for.
class ModuleRecords {
public:
    ModuleRecords(std::string path, CallObserver* observer);

    const std::string& path() const { return path_; }
    const std::string& fileName() const { return fileName_; } // "torvane.gau"
    const std::string& gauge() const { return gauge_; }       // "torvane"

    // Loads the module; throws ph::Error when the loader refuses it or its exports
    // are missing.
    void load();
    bool loaded() const { return module_ != nullptr; }
    // Frees it.
    void free() { module_.reset(); }
    const Module& module() const { return *module_; }
    const ImageView& image() const { return module_->image(); }

    // The gauge header's address, when it lies inside the module.
    std::optional<std::uint32_t> header();
    // The element tree from the header's list; null when it cannot be read
    // (treeError() says why) or there is no header.
    const std::vector<Element>* elements();
    const std::string& treeError() const { return treeError_; }
    // Every bitmap resource; null when one cannot be read (bitmapsError()).
    const std::map<std::int32_t, Bitmap>* bitmaps();
    const std::string& bitmapsError() const { return bitmapsError_; }
    // The root's bitmap, or null.
    const Bitmap* background();
    // The version resource; null when it cannot be read (versionError()) or is
    // absent.
    const VersionInfo* version();
    bool versionRead();
    const std::string& versionError() const { return versionError_; }

    // What the gauge's facts file declares its records to be (empty: nothing).
    GaugeInterface declared;

private:
    std::string path_, fileName_, gauge_;
    CallObserver* observer_ = nullptr; // told of the module's load and unload
    std::unique_ptr<Module> module_;
    std::optional<std::optional<std::vector<Element>>> elements_;
    std::string treeError_;
    std::optional<const std::map<std::int32_t, Bitmap>*> bitmaps_;
    std::string bitmapsError_;
    bool versionTried_ = false, versionReadable_ = false;
    std::optional<VersionInfo> version_;
    std::string versionError_;
};

void checkFileName(Checker& c, ModuleRecords& m);
void checkExportsPresent(Checker& c, ModuleRecords& m);
void checkExportName(Checker& c, ModuleRecords& m);
void checkExportsExact(Checker& c, ModuleRecords& m);
void checkExportsData(Checker& c, ModuleRecords& m);
void checkWritableCode(Checker& c, ModuleRecords& m);
void checkRelocations(Checker& c, ModuleRecords& m);
void checkNx(Checker& c, ModuleRecords& m);
void checkDynamicBase(Checker& c, ModuleRecords& m);
void checkImportTable(Checker& c, ModuleRecords& m);
void checkLinkage(Checker& c, ModuleRecords& m);
void checkHeaderInside(Checker& c, ModuleRecords& m);
void checkHeaderVersion(Checker& c, ModuleRecords& m);
void checkHeaderName(Checker& c, ModuleRecords& m);
void checkHeaderElementList(Checker& c, ModuleRecords& m);
void checkHeaderRoutines(Checker& c, ModuleRecords& m);
void checkHeaderFields(Checker& c, ModuleRecords& m);
void checkHeaderHostWords(Checker& c, ModuleRecords& m);
void checkElementTree(Checker& c, ModuleRecords& m);
void checkRoot(Checker& c, ModuleRecords& m);
void checkElementsWritable(Checker& c, ModuleRecords& m);
void checkElementsHeaderPointer(Checker& c, ModuleRecords& m);
void checkElementsHostWords(Checker& c, ModuleRecords& m);
void checkElementsReserved(Checker& c, ModuleRecords& m);
void checkElementsOffset(Checker& c, ModuleRecords& m);
void checkElementsImageFlags(Checker& c, ModuleRecords& m);
void checkElementsBitmaps(Checker& c, ModuleRecords& m);
void checkNeedleTables(Checker& c, ModuleRecords& m);
void checkNeedlePoints(Checker& c, ModuleRecords& m);
void checkStringFields(Checker& c, ModuleRecords& m);
void checkSliderScales(Checker& c, ModuleRecords& m);
void checkBitmapsReadable(Checker& c, ModuleRecords& m);
void checkBackgroundBitmap(Checker& c, ModuleRecords& m);
void checkBitmapFormats(Checker& c, ModuleRecords& m);
void checkVersionReadable(Checker& c, ModuleRecords& m);
void checkVersionPresent(Checker& c, ModuleRecords& m);
void checkVersionFields(Checker& c, ModuleRecords& m);
void checkVersionSubtypeAndDate(Checker& c, ModuleRecords& m);
void checkDeclaredElements(Checker& c, ModuleRecords& m);
void checkDeclaredTokens(Checker& c, ModuleRecords& m);
void checkDeclaredImages(Checker& c, ModuleRecords& m);
void checkDeclaredNeedles(Checker& c, ModuleRecords& m);
void checkDeclaredTexts(Checker& c, ModuleRecords& m);

// ---------------------------------------------------------------- the call sequences

// A host that loads the module and calls its routines in a host's order, each in
// the trap; its record of service calls is what the rows judge.
struct GaugeCalls {
    std::string path;
    HostOptions hostOptions;
    std::uint32_t timeoutMs = 2000;
    std::unique_ptr<Host> host;
    TrapLimits limits;
    std::uint32_t root = 0, header = 0;
    std::uint32_t list = 0; // the region list install named (0: none)
    ImageView seen;         // the module's image, to name places once it is freed
    GaugeInterface declared; // what the gauge's facts file declares its records to be
    // The region list as the host reads it; null when it cannot be read
    // (regionsError) or install named none.
    const RegionList* regions();
    std::string regionsError;
    // Frees the module, in the trap (its kill and DllMain run).
    void free();

private:
    std::optional<std::optional<RegionList>> regions_;
};

constexpr std::uint32_t installWord = 0x1A57A11u, generateWord = 0x6E4E7A7Eu;

void loadHost(Checker& c, GaugeCalls& g);
void checkInstall(Checker& c, GaugeCalls& g);
void checkRegionGrammar(Checker& c, GaugeCalls& g);
void checkRegionListWritable(Checker& c, GaugeCalls& g);
void checkRegionListStart(Checker& c, GaugeCalls& g);
void checkRegionFields(Checker& c, GaugeCalls& g);
void checkRegionMouseFlags(Checker& c, GaugeCalls& g);
void checkRegionCursors(Checker& c, GaugeCalls& g);
void checkDeclaredRegions(Checker& c, GaugeCalls& g);
void checkQuery(Checker& c, GaugeCalls& g);
void checkInitialize(Checker& c, GaugeCalls& g);
void checkUpdate(Checker& c, GaugeCalls& g);
void checkGenerate(Checker& c, GaugeCalls& g);
void checkDraw(Checker& c, GaugeCalls& g);
void checkKill(Checker& c, GaugeCalls& g);
void checkContract(Checker& c, GaugeCalls& g);

// ---------------------------------------------------------------- the sweep

// What this process holds at a moment: its committed private memory and its open
// handles.
struct ProcessUsage {
    std::uint64_t privateBytes = 0;
    std::uint32_t handles = 0;
};
ProcessUsage processUsage();

// The harness that feeds the sweep's inputs through the guards, and what it feeds.
struct GaugeSweep {
    std::string path;
    GaugeFacts facts;
    const CheckOptions* options = nullptr;
    std::unique_ptr<Harness> harness;
    std::vector<double> values; // the standard values and the module's thresholds
    ImageView seen;             // the module's image, to name places once it is freed
    // What the process held before and after each target's calls, for the targets
    // swept without a crash or hang (after one the harness loads the module afresh,
    // and what the process holds then says nothing of the calls).
    struct Growth {
        std::string target; // "element #1 (needle) callback"
        std::uint64_t calls = 0;
        ProcessUsage before, after;
    };
    std::vector<Growth> growth;
    bool swept = false; // a sweep row ran in this process
    // Every input of the callback sweep, and of the handler sweep, was fed in this
    // process: the harness's observations hold what the gauge does over the sweep.
    bool callbacksObserved = false, handlersObserved = false;
    void free() { harness.reset(); }
};

void installSweep(Checker& c, GaugeSweep& s);
void sweepCallbacks(Checker& c, GaugeSweep& s);
void sweepHandlers(Checker& c, GaugeSweep& s);
void checkGrowth(Checker& c, GaugeSweep& s);
void checkDeclaredHandlerEvents(Checker& c, GaugeSweep& s);
void checkDeclaredReads(Checker& c, GaugeSweep& s);

// ---------------------------------------------------------------- what the module left behind

// Judged after each stage, once the host has freed the module; the stage is the
// subject. Each finding is made once per module; a check with none passes when the
// run is over.
struct Leftovers {
    std::string path;
    ImageView seen;        // the module's image in the stage that ran last, to name places once it is gone
    std::size_t after = 0; // the stage it was freed after
    bool last = false;     // the run is over
    bool stayed = false;   // the module is still mapped in this process
};

void checkThreadsLeft(Checker& c, Leftovers& l);
void checkUnloaded(Checker& c, Leftovers& l);

} // namespace ph
