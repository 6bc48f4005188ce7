// The messages between a panelhost parent and its workers: the one list of every
// message kind, and the messages of the worker layer (the greeting and its
// version, the end, errors, a whole command run in a worker, the steps of gauges
// run in workers: worker/remote_gauge.h). The judge's requests and answers (check,
// fuzz) carry its types and are declared in judge/judge_protocol.h, listed here.
// Each type is the one description of its message; both ends encode and decode it
// with worker/message.h. A request names its answer (`using Answer = ...`), so
// that the compiler pairs them at both ends.
//
// A conversation: the worker greets with Ready (its protocol version; the
// parent also passes its own on the worker's command line, and either end that
// meets another version ends the worker with a protocol error). Then the parent
// sends one request at a time and reads the worker's answers to it until the
// closing one: zero or more progress messages (Output, check's and fuzz's own),
// then the request's Answer, or Failed when the request failed with an error.
// Exit ends the worker. A worker that cannot read a request
// answers BrokenRequest and ends.
#pragma once

#include "run/host.h"
#include "worker/message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ph {

// Every message kind, once; its name is its kind on the wire. Adding a request
// and its answer: their structs (here or in judge/judge_protocol.h), and their
// names in this list. A name listed twice does not compile.
#define PH_MESSAGES(X)                                                                                         \
    X(Ready) X(Exit) X(Failed) X(BrokenRequest)                                                                \
    X(RunCommand) X(Output) X(CommandDone)                                                                     \
    X(Load) X(Loaded) X(Update) X(Updated) X(Press) X(Pressed) X(CallHandler) X(Handled) X(Unload) X(Unloaded) \
    X(Finish) X(Finished)                                                                                      \
    X(CheckModule) X(CheckRunning) X(CheckChecked) X(CheckDone)                                                \
    X(FuzzModule) X(FuzzTargets) X(FuzzFound) X(FuzzProgress) X(FuzzDone)

namespace protocol {

// Raised whenever a message changes shape, so that two builds that disagree
// say so instead of misreading each other.
constexpr std::uint32_t version = 5;

#define PH_DECLARE_MESSAGE(Name) struct Name;
PH_MESSAGES(PH_DECLARE_MESSAGE)
#undef PH_DECLARE_MESSAGE

// Every kind's name, in list order.
#define PH_MESSAGE_NAME(Name) #Name,
inline constexpr const char* messageKinds[] = {PH_MESSAGES(PH_MESSAGE_NAME)};
#undef PH_MESSAGE_NAME

// ---------------------------------------------------------------- both ways

// Worker to parent, once, first: it is ready and speaks `protocol`.
struct Ready {
    std::uint32_t protocol = 0;
    template <class F>
    void fields(F& f)
    {
        f("protocol", protocol);
    }
};

// Parent to worker: end (the gauges still loaded are killed, the last loaded first).
struct Exit {
    template <class F>
    void fields(F&)
    {
    }
};

// Worker to parent: the request failed with an error; `fault`: the module's own
// fault (the command exits 2), else bad input or a module the host cannot use (1).
struct Failed {
    std::string message;
    bool fault = false;
    template <class F>
    void fields(F& f)
    {
        f("message", message);
        f("fault", fault);
    }
};

// Worker to parent: the worker could not read a request (an unknown kind, a
// missing or mistyped field); it ends after sending this.
struct BrokenRequest {
    std::string message; // the ProtocolError's text: names the message and the field
    template <class F>
    void fields(F& f)
    {
        f("message", message);
    }
};

// ---------------------------------------------------------------- a whole command

// Runs a whole command line in the worker (info, tokens, bench --measure); answered
// by Output as the command prints, then CommandDone.
struct RunCommand {
    using Answer = CommandDone;
    std::vector<std::string> arguments;
    template <class F>
    void fields(F& f)
    {
        f("arguments", arguments);
    }
};

struct Output {
    bool toError = false; // standard error, else standard output
    std::string text;     // a line or more, as printed
    template <class F>
    void fields(F& f)
    {
        f("toError", toError);
        f("text", text);
    }
};

struct CommandDone {
    std::int32_t code = 0; // the command's exit code
    template <class F>
    void fields(F& f)
    {
        f("code", code);
    }
};

// ---------------------------------------------------------------- gauges in workers

struct Setting {
    std::uint32_t token = 0;
    double value = 0;
    template <class F>
    void fields(F& f)
    {
        f("token", token);
        f("value", value);
    }
};

// An element's outcome that changed since the gauge's last report.
struct ChangedOutcome {
    std::uint32_t element = 0;
    Outcome outcome;
    template <class F>
    void fields(F& f)
    {
        f("element", element);
        f("outcome", outcome);
    }
};

// What a step left to report: the elements' outcomes (load and update), and
// since the last report the events posted, the guards broken and the tokens of
// the records the gauge refreshed itself.
struct GaugeReport {
    // Every element's outcome (the report of a load), or after that only those
    // that changed (an update's: most of a panel's elements stay as they were
    // from one frame to the next).
    std::optional<std::vector<Outcome>> outcomes;
    std::vector<ChangedOutcome> changed;
    std::vector<PostedEvent> events;
    std::vector<std::string> violations;
    std::vector<std::uint32_t> reads;
    template <class F>
    void fields(F& f)
    {
        f("outcomes", outcomes);
        f("changed", changed);
        f("events", events);
        f("violations", violations);
        f("reads", reads);
    }
};

// Loads a gauge, numbered `gauge` by the parent: sets the variables, installs and
// initialises it; with findTokens, finds the tokens it reads by running it once
// (that run's events are dropped). Answered by Loaded.
struct Load {
    using Answer = Loaded;
    std::int32_t gauge = 0;
    std::string path;
    std::vector<Setting> set;
    bool findTokens = false;
    bool validateHeap = false;          // HeapValidate after every call
    double budgetMicroseconds = 0;      // a callback slower than this, twice, breaks the contract (0: not judged)
    template <class F>
    void fields(F& f)
    {
        f("gauge", gauge);
        f("path", path);
        f("set", set);
        f("findTokens", findTokens);
        f("validateHeap", validateHeap);
        f("budgetMicroseconds", budgetMicroseconds);
    }
};

// The bytes of part of the loaded image, from `address` on.
struct ImageBytes {
    std::uint32_t address = 0;
    Bytes bytes;
    template <class F>
    void fields(F& f)
    {
        f("address", address);
        f("bytes", bytes);
    }
};

// The region list as the host read it at install: where, in what units, whether
// it follows the grammar, and its records' bytes.
struct InstalledRegions {
    std::uint32_t address = 0;
    std::int32_t width = 0, height = 0;
    bool readable = false;
    std::optional<Bytes> bytes;
    template <class F>
    void fields(F& f)
    {
        f("address", address);
        f("width", width);
        f("height", height);
        f("readable", readable);
        f("bytes", bytes);
    }
};

// The gauge is installed and initialised: the image's base, the bytes of its data
// sections as loading left them (not code, nor resources, which the parent reads
// from the file), how many elements the worker's host walked, the background's
// reported size, the region list (once installed), the tokens read (findTokens).
struct Loaded {
    std::int32_t gauge = 0;
    std::uint32_t base = 0;
    std::vector<ImageBytes> sections;
    std::uint32_t elements = 0;
    std::int32_t reportedWidth = 0, reportedHeight = 0;
    std::optional<InstalledRegions> regions;
    std::optional<std::vector<std::uint32_t>> readTokens;
    GaugeReport report;
    template <class F>
    void fields(F& f)
    {
        f("gauge", gauge);
        f("base", base);
        f("sections", sections);
        f("elements", elements);
        f("reportedWidth", reportedWidth);
        f("reportedHeight", reportedHeight);
        f("regions", regions);
        f("readTokens", readTokens);
        f("report", report);
    }
};

// Sets the variables given and updates; answered by Updated (with outcomes).
struct Update {
    using Answer = Updated;
    std::int32_t gauge = 0;
    std::vector<Setting> set;
    template <class F>
    void fields(F& f)
    {
        f("gauge", gauge);
        f("set", set);
    }
};

struct Updated {
    std::int32_t gauge = 0;
    GaugeReport report;
    template <class F>
    void fields(F& f)
    {
        f("gauge", gauge);
        f("report", report);
    }
};

// A press at (x, y) in background pixels through the region list; answered by Pressed.
struct Press {
    using Answer = Pressed;
    std::int32_t gauge = 0;
    std::int32_t x = 0, y = 0;
    template <class F>
    void fields(F& f)
    {
        f("gauge", gauge);
        f("x", x);
        f("y", y);
    }
};

struct Pressed {
    std::int32_t gauge = 0;
    std::optional<std::int32_t> handlerResult; // when a handler ran
    GaugeReport report;
    template <class F>
    void fields(F& f)
    {
        f("gauge", gauge);
        f("handlerResult", handlerResult);
        f("report", report);
    }
};

// A region's handler called again (a lever dragged); answered by Handled.
struct CallHandler {
    using Answer = Handled;
    std::int32_t gauge = 0;
    std::uint32_t region = 0; // its record, from 0
    std::int32_t x = 0, y = 0;
    template <class F>
    void fields(F& f)
    {
        f("gauge", gauge);
        f("region", region);
        f("x", x);
        f("y", y);
    }
};

struct Handled {
    std::int32_t gauge = 0;
    std::int32_t result = 0;
    GaugeReport report;
    template <class F>
    void fields(F& f)
    {
        f("gauge", gauge);
        f("result", result);
        f("report", report);
    }
};

// Kills one gauge; answered by Unloaded.
struct Unload {
    using Answer = Unloaded;
    std::int32_t gauge = 0;
    template <class F>
    void fields(F& f)
    {
        f("gauge", gauge);
    }
};

struct Unloaded {
    std::int32_t gauge = 0;
    template <class F>
    void fields(F& f)
    {
        f("gauge", gauge);
    }
};

// Kills every gauge, the last loaded first, and waits a bounded time for the
// threads their modules started; answered by Finished.
struct Finish {
    using Answer = Finished;
    template <class F>
    void fields(F&)
    {
    }
};

// A thread a module started that still ran at the bound: its start address, and
// where it lies when a library still loaded holds it ("msvcrt.dll+0x2F1C"; empty
// otherwise).
struct ThreadLeft {
    std::uint32_t start = 0;
    std::string library;
    template <class F>
    void fields(F& f)
    {
        f("start", start);
        f("library", library);
    }
};

struct Finished {
    std::vector<ThreadLeft> threads;
    template <class F>
    void fields(F& f)
    {
        f("threads", threads);
    }
};

} // namespace protocol

#define PH_MESSAGE_KIND(Name) \
    template <>               \
    inline constexpr const char* messageKind<protocol::Name> = #Name;
PH_MESSAGES(PH_MESSAGE_KIND)
#undef PH_MESSAGE_KIND

// Outcome and PostedEvent are the host's own types (run/host.h); these name their
// fields for the codec.
template <class F>
void describeFields(Outcome& o, F& f)
{
    f("updated", o.updated);
    f("hidden", o.hidden);
    f("imageFlags", o.imageFlags);
    f("value", o.value);
    f("xValue", o.xValue);
    f("yValue", o.yValue);
    f("xOffset", o.xOffset);
    f("yOffset", o.yOffset);
    f("imageResource", o.imageResource);
    f("text", o.text);
    f("textColour", o.textColour);
    f("thirdColour", o.thirdColour);
}

template <class F>
void describeFields(PostedEvent& e, F& f)
{
    f("eventId", e.eventId);
    f("value", e.value);
    f("source", e.source);
}

} // namespace ph
