// The simulator as this host models it, held as data: the variables it knows (token,
// name, unit, start value, range) and what each posted event does to them. The
// built-in model is the file default.model beside the program; a scenario's own
// model lines add to it, or replace its declarations. This file owns the line
// grammar, the merge of two models and the interpreter that applies an event.
//
//   variable TOKEN NAME [unit UNIT] [start VALUE] [range LOW HIGH]
//   event EVENT set TOKEN OPERAND              TOKEN := OPERAND
//   event EVENT add TOKEN OPERAND              TOKEN := TOKEN + OPERAND, held in TOKEN's range
//   event EVENT toggle TOKEN A B               TOKEN := B when it holds A, else A
//   event EVENT copy FROM TO...                each TO := FROM
//   event EVENT step TOKEN up|down D1 D2...    TOKEN := the next detent above (below)
//                                              its value; past the last one it holds there
//
// TOKEN and EVENT are decimal or 0x hex; OPERAND is a number or the word `value`
// (the value posted with the event); NAME and UNIT with spaces are written in
// double quotes; detents are in ascending order. An event's lines act in file
// order, each seeing what the ones before it changed; a variable no line has set
// reads 0. Every token an event changes or copies must be a declared variable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ph {

struct ModelVariable {
    std::uint32_t token = 0;
    std::string name;
    std::string unit;                               // "" when the value has no unit
    double start = 0;                               // the value commands start from
    std::optional<std::pair<double, double>> range; // low, high: what `add` holds it in
    std::string where;                              // "FILE:LINE" of its declaration
};

struct EventAction {
    enum class Kind { set, add, toggle, copy, step };
    Kind kind = Kind::set;
    std::uint32_t token = 0;             // the variable changed (copy: the one copied)
    bool eventValue = false;             // set, add: the posted value, not `operand`
    double operand = 0;                  // set, add
    double when = 0, otherwise = 0;      // toggle: A and B
    std::vector<std::uint32_t> targets;  // copy
    std::vector<double> detents;         // step, ascending
    bool up = false;                     // step
    std::string where;                   // "FILE:LINE" of its line
};

struct SimulatorModel {
    std::map<std::uint32_t, ModelVariable> variables;
    std::map<std::uint32_t, std::vector<EventAction>> events; // each event's lines in order

    const ModelVariable* variable(std::uint32_t token) const;
};

// Reads one line split into words (splitWords, base/lines.h) into `model` when its first
// word is "variable" or "event"; returns false for any other keyword. `where` is
// "FILE:LINE: " and starts every ph::Error thrown for a line that is wrong.
bool parseModelLine(const std::vector<std::string>& words, const std::string& where, SimulatorModel& model);
// A model file: model lines, comments and blank lines only.
SimulatorModel parseModel(const std::string& text, const std::string& name);

// `added`'s declarations over `base`: a variable replaces the one of its token, an
// event's lines replace all of that event's lines.
void addModel(SimulatorModel& base, const SimulatorModel& added);
// Throws ph::Error "FILE:LINE: ..." for an event line that changes or copies a
// token the model does not declare.
void checkModel(const SimulatorModel& model);

// Applies event `eventId`, posted with `value`, to `store`; returns the changes
// made, in order (none for an event the model does not know).
std::vector<std::pair<std::uint32_t, double>> applyEvent(const SimulatorModel& model,
                                                         std::map<std::uint32_t, double>& store,
                                                         std::uint32_t eventId, std::int32_t value);

// The built-in model: default.model beside panelhost.exe, read and checked once
// per process. Throws ph::Error when it is missing or wrong.
std::string builtInModelFile();
const SimulatorModel& builtInModel();

} // namespace ph
