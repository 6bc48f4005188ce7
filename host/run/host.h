// The stand-in host: plays the host's side of every contract for one loaded gauge
// module. It fills ImportTable with its service table, calls the gauge routines,
// walks the element tree during an update (refreshing variables, giving string
// elements their buffers, calling callbacks, keeping each element's outcome),
// parses and hit-tests the region list, posts events, and guards the records it
// reads around every call into module code: ImportTable, Linkage, the gauge header,
// the elements, the region list, the variable records and the text buffers. The
// module's other data (its own statics, its runtime's state) is its own business.
#pragma once

#include "run/module.h"
#include "read/layout.h"
#include "read/regions.h"
#include "read/tree.h"

#include "run/services.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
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

// The words a service call passed, kept in place: recording a call allocates nothing.
struct ServiceArguments {
    static constexpr std::size_t capacity = 3;
    using value_type = std::uint32_t;
    using iterator = const std::uint32_t*;
    using const_iterator = const std::uint32_t*;

    std::uint32_t words[capacity] = {};
    std::uint32_t count = 0;

    ServiceArguments() = default;
    ServiceArguments(std::initializer_list<std::uint32_t> list);
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const std::uint32_t* begin() const { return words; }
    const std::uint32_t* end() const { return words + count; }
    std::uint32_t operator[](std::size_t i) const { return words[i]; }
    std::uint32_t at(std::size_t i) const; // throws std::out_of_range past the count
    operator std::vector<std::uint32_t>() const { return {begin(), end()}; }
    friend bool operator==(const ServiceArguments& a, const ServiceArguments& b);
    friend bool operator==(const ServiceArguments& a, const std::vector<std::uint32_t>& b);
};

struct ServiceCall {
    std::uint32_t slot = 0;
    ServiceArguments arguments;
};

// One call into module code, as the guards and the call hook see it.
struct CallSite {
    enum Kind : std::uint8_t { routine, valueCallback, stringCallback, handler };
    Kind kind = routine;
    const char* name = "";          // routine: "gaugeUpdate"; callback: its role ("value", "x", "y", "string")
    std::uint32_t address = 0;      // the code called
    const Element* element = nullptr; // callbacks: their element
    std::size_t region = 0;         // handlers: their region record, from 0
    // "value callback of element #3 (icon)", "handler of mouse region record 2",
    // "gaugeUpdate routine": built only when something is reported.
    std::string describe() const;
};

// Checks that run around every call into module code (the guards of the records
// run anyway). Called on the calling thread with no allocation of the host's own;
// `after` is not reached when the call crashes or hangs.
class CallHook {
public:
    virtual void before(const CallSite& site) = 0;
    virtual void after(const CallSite& site) = 0;

protected:
    ~CallHook() = default;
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
    // Every token set or named by a record, with its value.
    std::map<std::uint32_t, double> variables() const;

    // Every call into module code (gauge routines, callbacks, handlers) goes
    // through here: the host becomes the active one, the records the host reads
    // are copied before the call and compared after it (what changed outside the
    // fields the call may write is a violation), and the hook runs around it.
    template <typename Call>
    auto guardedCall(const CallSite& site, Call&& call) -> decltype(call());
    // Plugs checks in around every call into module code; null for none.
    void setCallHook(CallHook* hook) { hook_ = hook; }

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
    // The background size the installed list was read for (the root's image
    // record as install left it), and why the list could not be read, if so.
    std::int32_t regionWidth() const { return regionWidth_; }
    std::int32_t regionHeight() const { return regionHeight_; }
    const std::optional<std::string>& regionError() const { return regionError_; }
    // The installed list's bytes (its records, the end record included) as the
    // host read them.
    const std::vector<std::uint8_t>& regionBytes() const { return regionBytes_; }
    // A press at (x, y) in background pixels: posts the child's event or calls its
    // handler with the position in the reported units.
    ClickResult click(std::int32_t x, std::int32_t y);
    // Calls the handler of region record `regionIndex` with a position as given.
    std::int32_t callHandler(std::size_t regionIndex, std::int32_t x, std::int32_t y);

    const std::vector<PostedEvent>& events() const { return events_; }
    void clearEvents();
    // Every guard a callback or handler broke, one line each.
    const std::vector<std::string>& violations() const { return violations_; }
    void clearViolations() { violations_.clear(); }
    // The service calls since the last clear (the first 4096 of them). A record
    // that readVariable refreshes again and again is listed at its first refresh
    // since the clear only: what the list tells of readVariable is which records
    // were read, and recording each of a callback's refreshes would cost more than
    // the refresh itself.
    const std::vector<ServiceCall>& serviceCalls() const { return calls_; }
    void clearServiceCalls();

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
    // Refreshes the record's value from the store. A gauge may call it at every
    // callback call, so a record met before takes a short path inline here (see
    // KnownRecord); everything else goes through readVariableRecorded.
    void onReadVariable(std::uint32_t record);

private:
    struct TextBuffer {
        char* start = nullptr;   // guard, usable bytes, guard
        std::size_t usable = 0;  // maximum characters + 1
        char* text() const { return start + guardSize; }
        static constexpr std::size_t guardSize = 32;
    };
    struct ImageRecord {
        std::uint32_t hostWord = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    // A run of bytes the guard copies before a call and compares after it.
    struct GuardRange {
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;   // in a frame's copy
        std::int32_t textOf = -1;   // the element whose text buffer this is, or -1
    };
    // One guarded call in progress: its copy of the guarded bytes.
    struct GuardFrame {
        const CallSite* site = nullptr;
        std::vector<std::uint8_t> shot;
        std::size_t refreshedFrom = 0; // its part of refreshed_
    };
    // A variable record readVariable has met and vetted (inside the module, guarded
    // from then on), the token it held and that token's slot in the store. The next
    // call with the same record holding the same token, once its refresh is
    // recorded since the last clear and outside guarded calls, only copies the
    // value: no bounds check, guard lookup, token search or recording. Records stay
    // guarded and slots stay put for the host's life, so an entry never goes stale;
    // a record whose token changed takes the full path again and replaces its entry.
    struct KnownRecord {
        // An empty entry holds an address that does not hash to it (see
        // forgetKnownRecords), so no argument, 0 included, ever matches it.
        std::uint32_t address = 0;
        std::uint32_t token = 0;
        std::uint32_t slot = 0;
        // The clear generation (callsGeneration_) in which a refresh of the record
        // was recorded, or 0. Always 0 for the integer token, whose value is
        // converted on the way, so that record never takes the short path.
        std::uint32_t noted = 0;
    };
    static constexpr std::size_t knownRecordCount = 16; // a power of two
    static constexpr std::size_t knownIndex(std::uint32_t address)
    {
        return static_cast<std::uint32_t>(address * 0x9E3779B1u) >> 28; // the top 4 bits
    }
    static constexpr std::size_t maximumFrames = 8;
    static constexpr std::size_t maximumRecordedCalls = 4096;

    void callRoutine(const char* name, std::uint32_t routine, std::optional<std::uint32_t> word = std::nullopt);
    void record(std::uint32_t slot, ServiceArguments arguments);
    void readVariableRecorded(std::uint32_t address);
    void forgetKnownRecords();
    void checkRoot(std::uint32_t root, const char* service);
    void refreshVariables(const Element& element);
    void writeVariable(std::uint32_t recordAddress, std::uint32_t token, std::size_t slot);
    std::size_t slotOf(std::uint32_t token);
    void walk();
    void runElement(const Element& element);
    void readHideBits();
    double callValue(std::uint32_t callback, std::uint32_t record, const Element& element, const char* role);
    std::uint32_t readFlags(const Element& element) const;

    // The guard: the byte ranges of the records, the frames of the calls running.
    void layOutGuard();
    void guardRecord(std::uint32_t address);
    void openFrame(const CallSite& site);
    void closeFrame();
    void copyGuarded(std::uint8_t* shot) const;
    void judge(const GuardFrame& frame);
    bool mayWrite(const GuardFrame& frame, std::uint32_t address) const;
    const std::uint8_t* before(const GuardFrame& frame, std::uint32_t address) const;
    std::string locate(std::uint32_t address) const;
    // The host's own writes into guarded bytes during a call: made in every open
    // frame's copy too, so that no call is blamed for them.
    void hostWrite(std::uint32_t address, const void* bytes, std::uint32_t size);
    void postEvent(std::uint32_t eventId, std::int32_t value, const CallSite* site);

    std::unique_ptr<Module> module_;
    HostOptions options_;
    LinkageInfo linkage_;
    HeaderInfo header_;
    std::vector<Element> elements_;
    std::vector<Outcome> outcomes_;
    // The variable store, flat: values_[i] belongs to tokens_[i]; variableSlots_
    // holds the slot of each element's variables in record order, from
    // firstVariable_[element].
    std::vector<std::uint32_t> tokens_;
    std::vector<double> values_;
    std::vector<std::uint32_t> variableSlots_;
    std::vector<std::uint32_t> firstVariable_;
    std::array<KnownRecord, knownRecordCount> knownRecords_{};
    std::deque<ImageRecord> imageRecords_;
    std::unique_ptr<char[]> textStore_;       // every text buffer, laid out at load
    std::vector<TextBuffer> textBuffers_;     // by element index (empty for others)
    std::optional<RegionList> regions_;
    std::optional<std::string> regionError_; // why the installed list could not be read
    bool registered_ = false;
    bool installed_ = false;
    std::int32_t reportedWidth_ = 0, reportedHeight_ = 0;
    std::int32_t regionWidth_ = 0, regionHeight_ = 0;
    std::vector<std::uint8_t> regionBytes_;
    std::vector<PostedEvent> events_;
    std::vector<std::string> spareSources_;   // event source texts kept for reuse
    std::vector<std::string> violations_;
    std::vector<ServiceCall> calls_;
    std::uint32_t callsGeneration_ = 1;      // counts clears of calls_; never 0
    std::vector<std::uint32_t> refreshed_;    // records refreshed by readVariable in the open calls
    std::vector<std::uint32_t> standaloneRecords_; // variable records outside elements, as readVariable met them
    std::vector<GuardRange> guarded_;
    // The guarded range the host last wrote inside: a callback refreshes the same
    // record call after call, so the next write most often lands there again.
    std::size_t lastWriteRange_ = 0;
    std::uint32_t guardedBytes_ = 0;
    std::array<GuardFrame, maximumFrames> frames_;
    std::size_t depth_ = 0;                   // guarded calls in progress
    const CallSite* current_ = nullptr;       // the innermost of them
    CallHook* hook_ = nullptr;
};

inline void Host::onReadVariable(std::uint32_t address)
{
    // The short path: a known record holding its token, its refresh recorded since
    // the last clear, no guarded call open (one test for the three). A double's eight
    // bytes are moved as two words (loading a double onto the x87 stack costs many
    // times more under an emulator).
    const KnownRecord& known = knownRecords_[knownIndex(address)];
    if (known.address == address) [[likely]] {
        auto* const record = reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
        std::uint32_t token;
        std::memcpy(&token, record + layout::variable::token, 4);
        if ((static_cast<std::size_t>((token ^ known.token) | (known.noted ^ callsGeneration_)) | depth_) == 0) {
            std::memcpy(record + layout::variable::value, values_.data() + known.slot, 8);
            return;
        }
    }
    readVariableRecorded(address);
}

template <typename Call>
auto Host::guardedCall(const CallSite& site, Call&& call) -> decltype(call())
{
    // Undoes the frame also when the hook throws; a crash or hang trapped in the
    // call skips it, and the host is then loaded afresh.
    struct Scope {
        Host& host;
        const CallSite* outer;
        ActiveHost active;
        Scope(Host& h, const CallSite& s) : host(h), outer(h.current_), active(h)
        {
            host.openFrame(s);
            host.current_ = &s;
        }
        ~Scope()
        {
            host.current_ = outer;
            if (host.depth_ > 0)
                --host.depth_;
        }
    } scope(*this, site);
    if (hook_)
        hook_->before(site);
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        if (hook_)
            hook_->after(site);
        closeFrame();
    } else {
        auto result = call();
        if (hook_)
            hook_->after(site);
        closeFrame();
        return result;
    }
}

} // namespace ph
