// The judge's messages between a panelhost parent and its worker (the codec, the
// list of every kind and the rest: worker/message.h, worker/protocol.h): a check of one module
// and a fuzz run of one module, each a job that a fresh worker resumes where the
// last one died (worker/worker_pool.h).
#pragma once

#include "judge/check.h"
#include "judge/findings.h"
#include "judge/fuzz.h"
#include "judge/replay.h"
#include "worker/protocol.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ph {

namespace protocol {

// ---------------------------------------------------------------- check

// Checks one module: the checks named, from `from` on (nothing: from the first);
// answered by CheckRunning before module code runs for a subject of a check,
// CheckChecked for each result, then CheckDone.
struct CheckModule {
    using Answer = CheckDone;
    std::string path;
    std::string facts;                  // the --facts file; empty: the file beside the module
    std::uint32_t timeoutMs = 2000;
    double budgetMicroseconds = 0;
    std::vector<std::string> checks;    // the identifiers chosen, in table order
    std::optional<CheckCursor> from;
    CheckOrder order;
    template <class F>
    void fields(F& f)
    {
        f("path", path);
        f("facts", facts);
        f("timeoutMs", timeoutMs);
        f("budgetMicroseconds", budgetMicroseconds);
        f("checks", checks);
        f("from", from);
        f("order", order);
    }
};

// Module code is about to run for this subject of a check; `name` is the line
// its result will carry, and the line of the failure when the worker dies now.
struct CheckRunning {
    CheckCursor cursor;
    std::string name;
    template <class F>
    void fields(F& f)
    {
        f("cursor", cursor);
        f("name", name);
    }
};

struct CheckChecked {
    CheckResult result;
    template <class F>
    void fields(F& f)
    {
        f("result", result);
    }
};

// The check is over; `from`: where to go on in a fresh worker (the module stayed
// loaded after it was freed), or nothing.
struct CheckDone {
    std::optional<CheckCursor> from;
    template <class F>
    void fields(F& f)
    {
        f("from", from);
    }
};

// ---------------------------------------------------------------- fuzz

// A fuzz run of one module, resumed where the options say; answered by
// FuzzTargets, FuzzFound as findings are made, FuzzProgress twice a second at
// most, FuzzCounts (how many inputs failed in each way) now and then, then
// FuzzDone. The board holds the input running.
struct FuzzModule {
    using Answer = FuzzDone;
    std::string path;
    std::string facts;
    FuzzOptions options;
    template <class F>
    void fields(F& f)
    {
        f("path", path);
        f("facts", facts);
        f("options", options);
    }
};

struct FuzzTargets {
    std::vector<std::string> names;
    template <class F>
    void fields(F& f)
    {
        f("names", names);
    }
};

struct FuzzFound {
    Finding finding;
    template <class F>
    void fields(F& f)
    {
        f("finding", finding);
    }
};

struct FuzzProgress {
    std::uint64_t inputs = 0, total = 0;
    template <class F>
    void fields(F& f)
    {
        f("inputs", inputs);
        f("total", total);
    }
};

// Inputs that failed since the last FuzzCounts, by target, kind and place.
struct FuzzCounts {
    std::vector<FindingCount> counts;
    template <class F>
    void fields(F& f)
    {
        f("counts", counts);
    }
};

struct FuzzDone {
    std::vector<TargetStats> targets; // each target's inputs run in this worker
    template <class F>
    void fields(F& f)
    {
        f("targets", targets);
    }
};

// One finding's input fed again in a fresh harness, or shrunk (`minimize`, at
// most `tries` inputs); answered by FuzzShrunk for each input kept while
// shrinking, then FuzzReplayed.
struct FuzzReplay {
    using Answer = FuzzReplayed;
    std::string path;
    std::string facts;
    Replay replay;
    bool minimize = false;
    std::uint32_t tries = 0;
    template <class F>
    void fields(F& f)
    {
        f("path", path);
        f("facts", facts);
        f("replay", replay);
        f("minimize", minimize);
        f("tries", tries);
    }
};

struct FuzzShrunk {
    Input values;
    template <class F>
    void fields(F& f)
    {
        f("values", values);
    }
};

struct FuzzReplayed {
    Replayed result;
    template <class F>
    void fields(F& f)
    {
        f("result", result);
    }
};

} // namespace protocol

// The judge's own types, named field by field for the codec.
template <class F>
void describeFields(CheckCursor& c, F& f)
{
    f("check", c.check);
    f("subject", c.subject);
}

template <class F>
void describeFields(CheckOrder& o, F& f)
{
    f("repeat", o.repeat);
    f("shuffle", o.shuffle);
    f("seed", o.seed);
}

template <class F>
void describeFields(CheckResult& r, F& f)
{
    f("id", r.id);
    f("name", r.name);
    f("passed", r.passed);
    f("warning", r.warning);
    f("detail", r.detail);
    f("seconds", r.seconds);
}

// FuzzOptions without its progress callback, which stays in each process.
template <class F>
void describeFields(FuzzOptions& o, F& f)
{
    f("seconds", o.seconds);
    f("inputs", o.inputs);
    f("seed", o.seed);
    f("timeoutMs", o.timeoutMs);
    f("phaseInputs", o.phaseInputs);
    f("callBudgetMicroseconds", o.callBudgetMicroseconds);
    f("start", o.start);
    f("skip", o.skip);
    f("shard", o.shard);
    f("shards", o.shards);
}

template <class F>
void describeFields(Failure& failure, F& f)
{
    f("kind", failure.kind);
    f("message", failure.message);
}

template <class F>
void describeFields(Input& input, F& f)
{
    f("values", input.values);
    f("x", input.x);
    f("y", input.y);
}

template <class F>
void describeFields(Finding& finding, F& f)
{
    f("target", finding.target);
    f("failure", finding.failure);
    f("input", finding.input);
    f("inputText", finding.inputText);
    f("size", finding.size);
    f("values", finding.values);
    f("handler", finding.handler);
    f("inputKnown", finding.inputKnown);
}

template <class F>
void describeFields(FindingCount& c, F& f)
{
    f("target", c.target);
    f("kind", c.kind);
    f("place", c.place);
    f("count", c.count);
}

template <class F>
void describeFields(Replay& r, F& f)
{
    f("target", r.target);
    f("values", r.values);
    f("background", r.background);
    f("timeoutMs", r.timeoutMs);
    f("callBudgetMicroseconds", r.callBudgetMicroseconds);
}

template <class F>
void describeFields(Replayed& r, F& f)
{
    f("targetFound", r.targetFound);
    f("failure", r.failure);
    f("values", r.values);
    f("tries", r.tries);
}

template <class F>
void describeFields(TargetStats& t, F& f)
{
    f("name", t.name);
    f("inputs", t.inputs);
    f("failed", t.failed);
}

} // namespace ph
