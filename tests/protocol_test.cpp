// The seam between panelhost and its workers: every message kind survives the
// trip through its encoder, a frame and its decoder unchanged; a broken message
// is an error that names the message and the field, never a default; and a live
// worker sent a message it cannot read, or kept waiting past its bounds, ends
// with one line that says so.
#include "test_support.h"

#include "cli/cli.h"
#include "judge/judge_protocol.h"
#include "run/interrupt.h"
#include "worker/channel.h"
#include "worker/protocol.h"
#include "worker/worker_pool.h"
#include "worker/worker_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ph;
using nlohmann::json;

// A NaN with a payload and a negative zero: what JSON numbers would lose.
const double payloadNaN = fromBits(0x7FF8000000000123);

Outcome sampleOutcome()
{
    Outcome o;
    o.updated = true;
    o.hidden = true;
    o.imageFlags = 0x40004002;
    o.value = payloadNaN;
    o.xValue = -0.0;
    o.yValue = std::numeric_limits<double>::infinity();
    o.xOffset = 1.5;
    o.yOffset = -2.25;
    o.imageResource = -1;
    o.text = "12\xC3\xA9";
    o.textColour = 0x00FF00;
    o.thirdColour = 0xFFFFFFFF;
    return o;
}

protocol::GaugeReport sampleReport()
{
    protocol::GaugeReport r;
    r.outcomes = std::vector<Outcome>{sampleOutcome(), Outcome{}};
    r.events = {{0x1011C, -4096, "handler of region 3"}};
    r.violations = {"element #2: wrote .data+0x10"};
    r.reads = {2, 0x49};
    return r;
}

Finding sampleFinding()
{
    Finding f;
    f.target = "handler of mouse region record 3";
    f.failure = {"guard", "wrote .data+0x44"};
    f.input = 0xFFFFFFFFFFull;
    f.inputText = "(12, -3)";
    f.size = "100x50";
    f.values.values = {{0x49, payloadNaN}, {2, -0.0}};
    f.values.x = -7;
    f.values.y = 2147483647;
    f.handler = true;
    return f;
}

// One row: a message's encoding, and a function that decodes it from a frame and
// encodes it again.
struct Kind {
    std::string kind;
    json encoded;
    std::function<json(const Message&)> again;
};

template <class T>
Kind row(const T& message)
{
    return {messageKind<T>, encodeMessage(message), [](const Message& m) { return encodeMessage(m.as<T>()); }};
}

// Every kind of the list of messages, each with its fields as they start.
std::vector<Kind> everyListedKind()
{
#define PH_DEFAULT_ROW(Name) row(protocol::Name{}),
    return {PH_MESSAGES(PH_DEFAULT_ROW)};
#undef PH_DEFAULT_ROW
}

// Every kind of the list, then each again with its fields filled in.
std::vector<Kind> everyKind()
{
    protocol::Loaded loaded;
    loaded.gauge = 3;
    loaded.base = 0x10000000;
    loaded.sections = {{0x10002000, {{0, 1, 2, 255}}}};
    loaded.elements = 4;
    loaded.reportedWidth = 120;
    loaded.reportedHeight = -1;
    loaded.regions = protocol::InstalledRegions{0x10003000, 100, 50, true, Bytes{{9, 8}}};
    loaded.readTokens = std::vector<std::uint32_t>{0x343, 1};
    loaded.report = sampleReport();
    protocol::Loaded bare; // every optional absent
    FuzzOptions fuzz;
    fuzz.seconds = 0.25;
    fuzz.inputs = 1ull << 40;
    fuzz.seed = 0xFEDCBA9876543210;
    fuzz.start = {1, 2};
    fuzz.skip = {true, false};
    fuzz.shard = 1;
    fuzz.shards = 3;
    CheckResult result{"records.header-version", "header: version 610", false, true, "found 600"};
    std::vector<Kind> rows = everyListedKind();
    const std::vector<Kind> filled = {
        row(protocol::Ready{protocol::version}),
        row(protocol::Exit{}),
        row(protocol::Failed{"no such file", true}),
        row(protocol::BrokenRequest{"message \"x\": a kind this worker does not know"}),
        row(protocol::RunCommand{{"info", "torvane", "--json"}}),
        row(protocol::Output{true, "line\n\x01\xFF"}),
        row(protocol::CommandDone{-130}),
        row(protocol::Load{7, "Z:\\a b.gau", {{0x49, payloadNaN}, {1, -0.0}}, true, true, 25000}),
        row(loaded),
        row(bare),
        row(protocol::Update{1, {{2, 1e300}}}),
        row(protocol::Updated{1, sampleReport()}),
        row(protocol::Press{1, -5, 70000}),
        row(protocol::Pressed{1, 42, sampleReport()}),
        row(protocol::Pressed{1, std::nullopt, {}}),
        row(protocol::CallHandler{1, 3, 10, 20}),
        row(protocol::Handled{1, -1, sampleReport()}),
        row(protocol::Unload{2}),
        row(protocol::Unloaded{2}),
        row(protocol::Finish{}),
        row(protocol::Finished{{{0x10001640, ""}, {0x7B000010, "msvcrt.dll+0x10"}}}),
        row(protocol::CheckModule{"a.gau", "facts.json", 2000, 25000, {"exports.names", "sweep.handlers"},
                                  CheckCursor{"sweep.handlers", 3}}),
        row(protocol::CheckModule{"a.gau", "", 2000, 0, {}, std::nullopt}),
        row(protocol::CheckModule{"a.gau", "", 2000, 0, {}, std::nullopt, CheckOrder{3, true, 0xFEDCBA9876543210ull}}),
        row(protocol::CheckRunning{{"sweep.callbacks", 4}, "sweep: element #2 (string) callback"}),
        row(protocol::CheckChecked{result}),
        row(protocol::CheckDone{std::nullopt}),
        row(protocol::CheckDone{CheckCursor{"sweep.install", 0}}),
        row(protocol::FuzzModule{"a.gau", "", fuzz}),
        row(protocol::FuzzTargets{{"value callback of element #1 (needle)", "handler of mouse region record 3"}}),
        row(protocol::FuzzFound{sampleFinding()}),
        row(protocol::FuzzProgress{100, 0}),
        row(protocol::FuzzDone{{{"value callback", 12, 1}}}),
        row(protocol::FuzzCounts{{{"handler of mouse region record 3", "result", "the handler returned #, not #", 40}}}),
        row(protocol::FuzzReplay{"a.gau", "", {"value callback", sampleFinding().values, "0x0", 300, 25000}, true, 200}),
        row(protocol::FuzzShrunk{sampleFinding().values}),
        row(protocol::FuzzReplayed{{true, Failure{"crash", "at .text+0x10"}, sampleFinding().values, 7}}),
        row(protocol::FuzzReplayed{{false, std::nullopt, {}, 0}}),
    };
    rows.insert(rows.end(), filled.begin(), filled.end());
    return rows;
}

TEST(Protocol, EveryMessageKindCrossesAFrameUnchanged)
{
    std::set<std::string> kinds;
    for (const Kind& k : everyKind()) {
        // Through the bytes a pipe carries, then decoded as its type and encoded again.
        const Message arrived = messageFromFrame(json::to_cbor(k.encoded));
        ASSERT_EQ(arrived.kind(), k.kind);
        EXPECT_EQ(k.again(arrived), k.encoded) << k.kind;
        kinds.insert(k.kind);
    }
    // Two message types with one kind would be read as each other.
    EXPECT_EQ(kinds.size(), std::size(protocol::messageKinds)) << "a kind is shared by two message types";
    for (const Kind& k : everyKind())
        EXPECT_NE(std::find(std::begin(protocol::messageKinds), std::end(protocol::messageKinds), k.kind),
                  std::end(protocol::messageKinds))
            << k.kind << ": a kind the list does not name";
}

// Every decoder, field by field: each field taken away or given a value of
// another type is an error that names the message and the field; only the fields
// declared optional may be absent.
TEST(Protocol, EveryDecoderRefusesAMissingOrMistypedField)
{
    const std::map<std::string, std::set<std::string>> optional = {
        {"Loaded", {"regions", "readTokens"}},
        {"Pressed", {"handlerResult"}},
        {"CheckModule", {"from"}},
        {"CheckDone", {"from"}}};
    for (const Kind& k : everyKind()) {
        for (const auto& [field, value] : k.encoded.items()) {
            if (field == "kind")
                continue;
            const std::string named = "message \"" + k.kind + "\": field \"" + field;
            json without = k.encoded;
            without.erase(field);
            const auto allowed = optional.find(k.kind);
            if (allowed != optional.end() && allowed->second.count(field)) {
                EXPECT_NO_THROW(k.again(Message(without))) << k.kind << " without its optional " << field;
            } else {
                try {
                    k.again(Message(without));
                    ADD_FAILURE() << k.kind << ": read without its field " << field;
                } catch (const ProtocolError& error) {
                    EXPECT_NE(std::string(error.what()).find(named + "\": missing"), std::string::npos) << error.what();
                }
            }
            json mistyped = k.encoded;
            mistyped[field] = value.is_string() ? json(5) : json("five");
            try {
                k.again(Message(mistyped));
                ADD_FAILURE() << k.kind << ": read with a mistyped " << field;
            } catch (const ProtocolError& error) {
                EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
            }
        }
    }
}

TEST(Protocol, NaNPayloadsAndNegativeZeroKeepTheirBits)
{
    const Message m = messageFromFrame(json::to_cbor(encodeMessage(protocol::FuzzFound{sampleFinding()})));
    const Finding f = m.as<protocol::FuzzFound>().finding;
    ASSERT_EQ(f.values.values.size(), 2u);
    EXPECT_EQ(toBits(f.values.values[0].second), toBits(payloadNaN));
    EXPECT_EQ(toBits(f.values.values[1].second), toBits(-0.0));
    EXPECT_EQ(f.values.y, 2147483647);
}

TEST(Protocol, ABrokenMessageNamesTheMessageAndTheField)
{
    const json update = encodeMessage(protocol::Update{1, {{2, 1.0}, {3, 2.0}}});
    const json loaded = encodeMessage(protocol::Loaded{});
    struct Case {
        const char* what;
        json body;
        std::function<void(const Message&)> read;
        std::string error;
    };
    auto asUpdate = [](const Message& m) { m.as<protocol::Update>(); };
    auto asLoaded = [](const Message& m) { m.as<protocol::Loaded>(); };
    auto without = [](json j, const char* field) {
        j.erase(field);
        return j;
    };
    auto with = [](json j, const json::json_pointer& at, json value) {
        j[at] = std::move(value);
        return j;
    };
    const std::vector<Case> cases = {
        {"a missing field", without(update, "set"), asUpdate, "message \"Update\": field \"set\": missing"},
        {"a missing field in a list", with(update, "/set/1"_json_pointer, json::object({{"token", 3}})), asUpdate,
         "message \"Update\": field \"set[1].value\": missing"},
        {"text for a number", with(update, "/set/1/token"_json_pointer, "3"), asUpdate,
         "field \"set[1].token\": expected an unsigned 32-bit integer, found text"},
        {"a negative unsigned", with(update, "/set/0/token"_json_pointer, -1), asUpdate,
         "field \"set[0].token\": expected an unsigned 32-bit integer, found -1"},
        {"a signed field out of range", with(update, "/gauge"_json_pointer, 1ull << 31), asUpdate,
         "field \"gauge\": expected a signed 32-bit integer, found 2147483648"},
        {"a double that is not bits", with(update, "/set/0/value"_json_pointer, 1.5), asUpdate,
         "field \"set[0].value\": expected an unsigned 64-bit integer, found a number"},
        {"a number for a list", with(update, "/set"_json_pointer, 4), asUpdate,
         "field \"set\": expected a list, found a number"},
        {"a number for a flag", with(loaded, "/report/violations"_json_pointer, json::array({true})), asLoaded,
         "field \"report.violations[0]\": expected text, found true or false"},
        {"text for bytes",
         with(loaded, "/sections"_json_pointer, json::array({json::object({{"address", 0}, {"bytes", "AAEC"}})})),
         asLoaded, "field \"sections[0].bytes\": expected bytes, found text"},
        {"a nested object missing", without(loaded, "report"), asLoaded, "message \"Loaded\": field \"report\": missing"},
        {"another kind than expected", update, asLoaded, "message \"Update\" where \"Loaded\" was due"},
    };
    for (const Case& c : cases) {
        const Message m(c.body);
        try {
            c.read(m);
            ADD_FAILURE() << c.what << ": read without an error";
        } catch (const ProtocolError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos)
                << c.what << ": expected \"" << c.error << "\", found \"" << error.what() << "\"";
        }
    }
}

TEST(Protocol, AFrameThatIsNotAMessageIsAProtocolError)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not CBOR", {0xFF, 0x00, 0x13}, "a frame of 3 bytes that is not CBOR"},
        {"CBOR cut short", {0x82, 0x01}, "that is not CBOR"},
        {"not an object", json::to_cbor(json::array({1, 2})), "a message that is not an object"},
        {"no kind", json::to_cbor(json::object({{"gauge", 1}})), "a message without a kind"},
        {"a kind that is not text", json::to_cbor(json::object({{"kind", 5}})), "a message without a kind"},
    };
    for (const Case& c : cases) {
        try {
            messageFromFrame(c.body);
            ADD_FAILURE() << c.what << ": read without an error";
        } catch (const ProtocolError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.what << ": " << error.what();
        }
    }
}

// A pipe's two ends, closed at the end of the test.
struct Pipe {
    HANDLE read = nullptr, write = nullptr;
    Pipe() { CreatePipe(&read, &write, nullptr, 1 << 16); }
    ~Pipe()
    {
        if (read)
            CloseHandle(read);
        if (write)
            CloseHandle(write);
    }
    void put(const std::vector<std::uint8_t>& bytes)
    {
        DWORD written = 0;
        WriteFile(write, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    void close()
    {
        CloseHandle(write);
        write = nullptr;
    }
};

TEST(Protocol, FramesOnAPipe)
{
    {
        // A length over the limit is refused before anything is allocated.
        Pipe pipe;
        pipe.put({0xFF, 0xFF, 0xFF, 0xFF});
        FrameReader reader(pipe.read);
        EXPECT_THROW(reader.read(), ProtocolError);
    }
    {
        // A frame cut short by the writer's end is a closed pipe, not a message.
        Pipe pipe;
        pipe.put({10, 0, 0, 0, 0xA1});
        pipe.close();
        FrameReader reader(pipe.read);
        EXPECT_FALSE(reader.read().has_value());
    }
    {
        Pipe pipe;
        ASSERT_TRUE(writeFrames(pipe.write, frameOf(encodeMessage(protocol::Unload{5}))));
        FrameReader reader(pipe.read);
        const std::optional<Message> m = reader.read();
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->as<protocol::Unload>().gauge, 5);
    }
    {
        // Frames written together, the last split over two writes: each comes out
        // whole, once, and none before all its bytes are there.
        Pipe pipe;
        const std::string frames = frameOf(encodeMessage(protocol::Unload{1})) +
                                   frameOf(encodeMessage(protocol::Unload{2})) +
                                   frameOf(encodeMessage(protocol::Unload{3}));
        ASSERT_TRUE(writeFrames(pipe.write, frames.substr(0, frames.size() - 3)));
        FrameReader reader(pipe.read);
        ASSERT_EQ(reader.fill(1 << 16), FrameReader::Filled::read);
        EXPECT_TRUE(reader.whole());
        for (int gauge : {1, 2}) {
            const std::optional<Message> m = reader.buffered();
            ASSERT_TRUE(m.has_value());
            EXPECT_EQ(m->as<protocol::Unload>().gauge, gauge);
        }
        EXPECT_FALSE(reader.whole());
        EXPECT_FALSE(reader.buffered().has_value());
        ASSERT_TRUE(writeFrames(pipe.write, frames.substr(frames.size() - 3)));
        const std::optional<Message> last = reader.read();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->as<protocol::Unload>().gauge, 3);
    }
}

// A live worker: whatever it cannot read ends it, with one line naming what.
TEST(Protocol, AWorkerSentWhatItCannotReadEndsWithOneLine)
{
    struct Case {
        const char* what;
        json message;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"an unknown kind", {{"kind", "frob"}},
         "protocol error: the worker could not read its request: message \"frob\": a kind this worker does not know"},
        {"a broken field", {{"kind", "Unload"}, {"gauge", "one"}},
         "protocol error: the worker could not read its request: message \"Unload\": field \"gauge\": expected a "
         "signed 32-bit integer, found text"},
        {"a missing field", {{"kind", "RunCommand"}},
         "protocol error: the worker could not read its request: message \"RunCommand\": field \"arguments\": missing"},
    };
    for (const Case& c : cases) {
        WorkerProcess worker(WorkerOptions{});
        ASSERT_TRUE(worker.sendRaw(c.message));
        EXPECT_FALSE(worker.receive().has_value()) << c.what;
        EXPECT_EQ(worker.end(), WorkerEnd::protocol) << c.what;
        EXPECT_EQ(worker.failure(), c.failure) << c.what;
    }
}

TEST(Protocol, AnAnswerOfTheWrongKindEndsTheWorker)
{
    // The worker answers a command with output and a result; a parent that wants
    // something else there breaks off, naming both.
    WorkerProcess worker(WorkerOptions{});
    worker.send(protocol::RunCommand{{"--version"}});
    EXPECT_FALSE(worker.receiveAs<protocol::Loaded>().has_value());
    EXPECT_EQ(worker.end(), WorkerEnd::protocol);
    EXPECT_EQ(worker.failure(), "protocol error: message \"Output\" where \"Loaded\" was due");
}

TEST(Protocol, WorkerBoundsOnStartAndIdleTime)
{
    {
        // No process starts and greets within a millisecond, least of all under an emulator.
        WorkerOptions options;
        options.limits.startMs = 1;
        try {
            WorkerProcess worker(options);
            ADD_FAILURE() << "a worker started within 1 ms";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "the worker process did not start: the worker process did not answer within 1 ms");
        }
    }
    {
        // A worker that sits outside module code longer than the idle bound counts as hung.
        WorkerProcess worker(WorkerOptions{});
        EXPECT_FALSE(worker.receive(50).has_value());
        EXPECT_EQ(worker.end(), WorkerEnd::hung);
        EXPECT_NE(worker.failure().find("kept the host waiting"), std::string::npos) << worker.failure();
    }
}

// A job that a worker keeps dying in is resumed in fresh workers as long as it
// says so, and each death is handed to it with its reason.
TEST(Protocol, AJobGoesOnInAFreshWorkerAfterEachDeath)
{
    struct Job : WorkerJob {
        int starts = 0, afters = 0;
        std::vector<std::string> deaths;
        void start(WorkerProcess& worker) override
        {
            ++starts;
            // The first two workers are sent what they cannot read; the third a command.
            if (starts < 3)
                worker.sendRaw({{"kind", "frob"}});
            else
                worker.send(protocol::RunCommand{{"--version"}});
        }
        bool take(const Message& message) override
        {
            if (message.is<protocol::Output>())
                return false;
            return message.as<protocol::CommandDone>().code == 0;
        }
        void after(const WorkerProcess&) override { ++afters; }
        bool died(const WorkerProcess& worker) override
        {
            deaths.push_back(worker.failure());
            return true;
        }
    } job;
    runJob(job, WorkerOptions{});
    EXPECT_EQ(job.starts, 3);
    EXPECT_EQ(job.afters, 3);
    ASSERT_EQ(job.deaths.size(), 2u);
    EXPECT_NE(job.deaths[0].find("message \"frob\""), std::string::npos) << job.deaths[0];
}

// A job that closes in a worker it leaves unfit for more goes on in a fresh one
// as long as it says so, and ends when it does not.
TEST(Protocol, AJobGoesOnInAFreshWorkerAfterAClose)
{
    struct Job : WorkerJob {
        int starts = 0, closes = 0;
        void start(WorkerProcess& worker) override
        {
            ++starts;
            worker.send(protocol::RunCommand{{"--version"}});
        }
        bool take(const Message& message) override
        {
            if (message.is<protocol::Output>())
                return false;
            message.as<protocol::CommandDone>();
            return true;
        }
        bool died(const WorkerProcess&) override { return false; }
        bool again() override { return ++closes < 2; }
    } job;
    runJob(job, WorkerOptions{});
    EXPECT_EQ(job.starts, 2);
    EXPECT_EQ(job.closes, 2);
}

// Ctrl-C at any moment of a command's work stops it with what it has, one line
// on stderr and exit code 130, whatever its workers were doing.
TEST(Protocol, AnInterruptedCommandExits130)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string err, out;
    };
    const std::vector<Case> cases = {
        {{"fuzz", "--seconds", "60", "--seed", "1", fixturePath()},
         "panelhost: interrupted; seed 0x0000000000000001",
         "(interrupted)"},
        {{"check", "--timeout-ms", "60000", testModulePath("hang")}, "panelhost: interrupted", "checked 1 module(s)"},
        {{"info", "--timeout-ms", "60000", testModulePath("hang")}, "panelhost: interrupted", ""},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        int code = -1;
        std::thread command([&] { code = runCommandLine(c.arguments, out, err); });
        // Long enough for the worker to be at work; any moment must do.
        Sleep(4000);
        interruptNow();
        command.join();
        clearInterrupt();
        const std::string line = c.arguments[0];
        EXPECT_EQ(code, interruptedExitCode) << line << "\n" << err.str();
        EXPECT_NE(err.str().find(c.err), std::string::npos) << line << ": " << err.str();
        EXPECT_NE(out.str().find(c.out), std::string::npos) << line << ": " << out.str();
    }
}

} // namespace
