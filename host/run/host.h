// The stand-in host: plays the host's side of every contract for one loaded gauge
// module. It fills ImportTable with its service table, calls the gauge routines,
// walks the element tree during an update (refreshing variables, giving string
// elements their buffers, calling callbacks, keeping each element's outcome),
// parses and hit-tests the region list, posts events, and guards everything a
// callback or handler may touch.
#pragma once

#include "run/module.h"
#include "read/regions.h"
#include "read/tree.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ph {

// What the host shows for one element after the latest update.
struct Outcome {
    bool updated = false;       // reached by an update walk
    bool hidden = false;        // its hide bit as the walk left it
    std::uint32_t imageFlags = 0;
    double value = 0;           // needle: the value placed in the table; icon: the image index;
                                // string: the callback's result
    double xValue = 0, yValue = 0; // slider: the axis values (callback results or variables)
    double xOffset = 0, yOffset = 0; // slider: value times scale, in pixels
    std::int32_t imageResource = 0;  // icon: resource id + 3 x index, or the element's bitmap
    std::string text;           // string: the buffer's text
    std::uint32_t textColour = 0, thirdColour = 0;
};

struct PostedEvent {
    std::uint32_t eventId = 0;
    std::int32_t value = 0;
    std::string source;         // "region 8 (event)" or "handler of region 3"
};

struct ServiceCall {
    std::uint32_t slot = 0;
    std::vector<std::uint32_t> arguments;
};

struct ClickResult {
    std::int32_t x = 0, y = 0;
    Hit hit;
    std::vector<PostedEvent> events; // posted by this click
    std::optional<std::int32_t> handlerResult;
};

struct HostOptions {
    // The background's size as the host reports it in the root's image record
    // (and so the units of mouse positions): by default the bitmap's own size.
    std::optional<std::int32_t> reportedWidth, reportedHeight;
};

class Host {
public:
    explicit Host(const std::string& modulePath, HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const Module& module() const { return *module_; }
    const LinkageInfo& linkage() const { return linkage_; }
    const HeaderInfo& header() const { return header_; }
    const std::vector<Element>& elements() const { return elements_; }

    // Variable store: values by token. Token 0x3C is stored as a 32-bit integer.
    void set(std::uint32_t token, double value);
    double get(std::uint32_t token) const;
    const std::map<std::uint32_t, double>& variables() const { return store_; }

    // The seven gauge routines, called through the gauge header.
    void query();
    void install(std::uint32_t installWord = 0);
    void initialize();
    void update();
    void generate(std::uint32_t generateWord = 0);
    void draw();
    void kill();
    bool installed() const { return installed_; }

    // One element's part of an update walk, outside any gauge routine: refreshes its
    // variables and calls its callbacks through the guards (what fuzzing drives).
    void updateElement(std::size_t element);
    // Writes every element's variables from the store, as a walk does, calling no
    // callback: handlers then read the records as the host last refreshed them.
    void refreshAllVariables();

    const Outcome& outcome(std::size_t element) const { return outcomes_.at(element); }
    // The background's reported size (after install).
    std::int32_t backgroundWidth() const { return reportedWidth_; }
    std::int32_t backgroundHeight() const { return reportedHeight_; }

    // Region list as installed (requires install()).
    const RegionList& regions() const;
    bool regionsRegistered() const { return registered_; }
    // A press at (x, y) in background pixels: posts the child's event or calls its
    // handler with the position in the reported units.
    ClickResult click(std::int32_t x, std::int32_t y);
    // Calls the handler of region record `regionIndex` with a position as given.
    std::int32_t callHandler(std::size_t regionIndex, std::int32_t x, std::int32_t y);

    const std::vector<PostedEvent>& events() const { return events_; }
    void clearEvents() { events_.clear(); }
    // Every guard a callback or handler broke, one line each.
    const std::vector<std::string>& violations() const { return violations_; }
    void clearViolations() { violations_.clear(); }
    const std::vector<ServiceCall>& serviceCalls() const { return calls_; }
    void clearServiceCalls() { calls_.clear(); }

    // The service table this host wrote into ImportTable, and a way to put another
    // in its place (a test of the module reading the pointer afresh).
    void* serviceTable();
    void setServiceTable(void* table);
    std::uint32_t serviceTablePointer() const;

    // The host's side of each service, called by the service table's entries.
    void onQueryElements(std::uint32_t root);
    void onInstallElements(std::uint32_t root, std::uint32_t word);
    void onInitializeElements(std::uint32_t root);
    void onUpdateElements(std::uint32_t root);
    void onGenerateElements(std::uint32_t root, std::uint32_t word);
    void onPlotElements(std::uint32_t root);
    void onKillElements(std::uint32_t root);
    void onInstallMouseRegions(std::uint32_t list, std::uint32_t header, std::uint32_t size);
    void onRegisterMouseRegions(std::uint32_t list, std::uint32_t header);
    void onUnregisterMouseRegions(std::uint32_t list, std::uint32_t header);
    void onSendEvent(std::uint32_t eventId, std::int32_t value);
    void onReadVariable(std::uint32_t record);

private:
    struct TextBuffer {
        std::vector<char> bytes; // guard, maximum + 1 usable bytes, guard
        char* text() { return bytes.data() + guardSize; }
        static constexpr std::size_t guardSize = 32;
    };
    struct ImageRecord {
        std::uint32_t hostWord = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    struct Snapshot {
        std::vector<std::vector<std::uint8_t>> sections;
    };

    void record(std::uint32_t slot, std::vector<std::uint32_t> arguments);
    void checkRoot(std::uint32_t root, const char* service);
    void refreshVariables(const Element& element);
    void writeVariable(std::uint32_t recordAddress, std::uint32_t token);
    void walk();
    void runElement(const Element& element);
    Snapshot snapshot() const;
    void compare(const Snapshot& before, const std::string& who, const Element* own);
    double callValue(std::uint32_t callback, std::uint32_t record, const Element& element, const char* role);
    std::uint32_t readFlags(const Element& element) const;

    std::unique_ptr<Module> module_;
    HostOptions options_;
    LinkageInfo linkage_;
    HeaderInfo header_;
    std::vector<Element> elements_;
    std::vector<Outcome> outcomes_;
    std::map<std::uint32_t, double> store_;
    std::deque<ImageRecord> imageRecords_;
    std::map<std::uint32_t, TextBuffer> textBuffers_; // by element address
    std::optional<RegionList> regions_;
    std::optional<std::string> regionError_; // why the installed list could not be read
    bool registered_ = false;
    bool installed_ = false;
    std::int32_t reportedWidth_ = 0, reportedHeight_ = 0;
    std::vector<PostedEvent> events_;
    std::vector<std::string> violations_;
    std::vector<ServiceCall> calls_;
    std::vector<std::uint32_t> readDuringCall_; // records refreshed by readVariable in the current call
    std::string eventSource_;
    bool inCallback_ = false;
};

} // namespace ph
