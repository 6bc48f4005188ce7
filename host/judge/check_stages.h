// What each stage of a run hands its rows, and the rows each stage file
// registers. A run has three stages, each of which meets the module afresh as a
// host would: its records (the module loaded, nothing run; check_records.cpp,
// check_resources.cpp), the call sequences (a host installs the gauge and calls
// every routine; check_calls.cpp) and the sweep (check_sweep.cpp); the declared
// interface is judged in each (check_interface.cpp). After each the host frees the
// module and judges what it left behind (check_release.cpp). Every stage gets the
// module file as this process parsed it, once. The table gathers the rows in
// check_table.cpp.
#pragma once

#include "judge/checker.h"
#include "judge/harness.h"
#include "read/image.h"
#include "read/module_file.h"
#include "read/regions.h"
#include "read/tree.h"
#include "run/host.h"
#include "run/loaded_module.h"
#include "run/trap.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ph {

// ---------------------------------------------------------------- the records

// The module as a host first meets it: loaded (its static initialisation has run,
// and may have changed its records), but before the host writes anything or runs
// any gauge routine. What several rows read is read once, when first asked for.
class ModuleRecords {
public:
    ModuleRecords(std::shared_ptr<const ModuleFile> file, CallObserver* observer);

    const std::string& path() const { return path_; }
    const std::string& fileName() const { return fileName_; } // "torvane.gau"
    const std::string& gauge() const { return gauge_; }       // "torvane"

    // Loads the module from the parsed file; throws ph::Error when the loader
    // refuses it or its exports are missing.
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
    std::shared_ptr<const ModuleFile> file_;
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

// ---------------------------------------------------------------- the call sequences

// A host that loads the module and calls its routines in a host's order, each in
// the trap; its record of service calls is what the rows judge.
struct GaugeCalls {
    std::shared_ptr<const ModuleFile> file;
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
    std::shared_ptr<const ModuleFile> file;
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

// The host is about to free the module after stage `after`: module code (its
// DllMain) runs under the release.unload row, which the engine has begun.
void announceUnloading(Checker& c, std::size_t after);

// ---------------------------------------------------------------- the rows of each stage

using RecordsRow = Row<ModuleRecords>;
using CallsRow = Row<GaugeCalls>;
using SweepRow = Row<GaugeSweep>;
using ReleaseRow = Row<Leftovers>;

// Each stage file's rows, in the order a run makes them; check_table.cpp gathers
// them into the table.
std::span<const RecordsRow> recordRows();         // the file, exports, hygiene, records, elements
std::span<const RecordsRow> declaredRecordRows(); // the declared elements (check_interface.cpp)
std::span<const RecordsRow> resourceRows();       // bitmaps and the version resource
std::span<const CallsRow> installRows();          // the host loads and installs; the region list
std::span<const CallsRow> declaredRegionRows();   // the declared region records (check_interface.cpp)
std::span<const CallsRow> routineRows();          // the other routines and kill
std::span<const SweepRow> sweepRows();            // the sweep through the guards
std::span<const SweepRow> declaredSweepRows();    // what the gauge does over it (check_interface.cpp)
std::span<const ReleaseRow> releaseRows();        // what the module left behind

} // namespace ph
