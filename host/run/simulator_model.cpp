/*
 * Turns model text into a SimulatorModel and runs its events against a store of values. parseModel
 * hands each line's words to parseModelLine, which sends them to parseVariable or parseEvent;
 * those fill the model's two maps and throw an Error that starts with the line's place. addModel
 * lays one model's declarations over another's, and checkModel then confirms that every token an
 * event names is declared. applyEvent runs one event's actions in order against a store the caller
 * owns and records each write. builtInModel reads, parses and checks the default model file once
 * per process and hands out that one instance.
 */
#include "run/simulator_model.h"

#include "base/error.h"
#include "base/files.h"
#include "base/lines.h"
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace ph {

namespace {

const char* const variableForm = "expected \"variable TOKEN NAME [unit UNIT] [start VALUE] [range LOW HIGH]\"";
const char* const eventForm = "expected \"event EVENT set|add|toggle|copy|step ...\"";

// Rethrows a parse failure with `where` in front, so the message names the file and line; number
// does the same for values.
std::uint32_t token(const std::string& text, const std::string& where)
{
    try {
        return parseToken(text);
    } catch (const Error& error) {
        throw Error(where + error.what());
    }
}

double number(const std::string& text, const std::string& where)
{
    try {
        return parseValue(text);
    } catch (const Error& error) {
        throw Error(where + error.what());
    }
}

// Only values std::isfinite passes get through, so range bounds and detents can never be infinite
// or NaN; start values and set/add operands go through number alone and skip this test.
double finiteNumber(const std::string& text, const char* what, const std::string& where)
{
    const double value = number(text, where);
    if (!std::isfinite(value))
        throw Error(where + what + " \"" + text + "\" must be a finite number");
    return value;
}

// "FILE:LINE" from "FILE:LINE: ".
std::string place(const std::string& where)
{
    // A `where` without the trailing ": " comes back unchanged.
    return where.size() >= 2 && where.compare(where.size() - 2, 2, ": ") == 0 ? where.substr(0, where.size() - 2)
                                                                              : where;
}

void parseVariable(const std::vector<std::string>& w, const std::string& where, SimulatorModel& model)
{
    // w[0] is "variable", so the token and the name need at least three words.
    if (w.size() < 3)
        throw Error(where + variableForm);
    ModelVariable v;
    v.token = token(w[1], where);
    v.name = w[2];
    v.where = place(where);
    if (v.name.empty())
        throw Error(where + "variable " + formatToken(v.token) + " needs a name");
    // Options may come in any order after the name, and each step moves i past the option and its
    // values: "unit V start 5" moves i from 3 to 5 to 7. A repeated option overwrites the earlier
    // one.
    for (std::size_t i = 3; i < w.size();) {
        const std::string& option = w[i];
        const std::size_t values = option == "range" ? 2 : 1;
        if (option != "unit" && option != "start" && option != "range")
            throw Error(where + "unknown variable option \"" + option + "\" (unit, start, range)");
        // For "range" at i, both w[i+1] and w[i+2] must exist, so i + 2 must be below the word
        // count.
        if (i + values >= w.size())
            throw Error(where + "\"" + option + "\" needs " + (values == 2 ? "LOW and HIGH" : "a value"));
        if (option == "unit")
            v.unit = w[i + 1];
        else if (option == "start")
            v.start = number(w[i + 1], where);
        else
            v.range = std::make_pair(finiteNumber(w[i + 1], "range low", where),
                                     finiteNumber(w[i + 2], "range high", where));
        i += 1 + values;
    }
    // These checks run after all options are read, so start and range may come in either order.
    // The negated start test also rejects a NaN start.
    if (v.range && v.range->first > v.range->second)
        throw Error(where + "range " + shortNumber(v.range->first) + " " + shortNumber(v.range->second) +
                    ": LOW is above HIGH");
    if (v.range && !(v.start >= v.range->first && v.start <= v.range->second))
        throw Error(where + "start " + shortNumber(v.start) + " lies outside the range " +
                    shortNumber(v.range->first) + " to " + shortNumber(v.range->second));
    // A second declaration of a token in the same parse is an error; a later model can only
    // replace a declaration through addModel.
    if (const ModelVariable* earlier = model.variable(v.token))
        throw Error(where + "variable " + formatToken(v.token) + " is declared already, at " + earlier->where);
    model.variables[v.token] = v;
}

void parseEvent(const std::vector<std::string>& w, const std::string& where, SimulatorModel& model)
{
    // Every form needs at least the keyword, the event, the operation and a token.
    if (w.size() < 4)
        throw Error(where + eventForm);
    const std::uint32_t eventId = token(w[1], where);
    EventAction a;
    a.where = place(where);
    const std::string& op = w[2];
    a.token = token(w[3], where);
    // The word "value" marks the action to take the number posted with the event when it is
    // applied; any other word is parsed now as a fixed operand.
    auto operand = [&](const std::string& text) {
        if (text == "value")
            a.eventValue = true;
        else
            a.operand = number(text, where);
    };
    if (op == "set" || op == "add") {
        if (w.size() != 5)
            throw Error(where + "expected \"event EVENT " + op + " TOKEN value|NUMBER\"");
        a.kind = op == "set" ? EventAction::Kind::set : EventAction::Kind::add;
        operand(w[4]);
    } else if (op == "toggle") {
        if (w.size() != 6)
            throw Error(where + "expected \"event EVENT toggle TOKEN A B\"");
        a.kind = EventAction::Kind::toggle;
        a.when = number(w[4], where);
        a.otherwise = number(w[5], where);
    } else if (op == "copy") {
        // For copy, w[3] is the source and w[4] onward are the targets, so at least one target is
        // required.
        if (w.size() < 5)
            throw Error(where + "expected \"event EVENT copy FROM TO...\"");
        a.kind = EventAction::Kind::copy;
        for (std::size_t i = 4; i < w.size(); ++i)
            a.targets.push_back(token(w[i], where));
    } else if (op == "step") {
        // step needs a direction and at least one detent, which the step helper below relies on.
        if (w.size() < 6 || (w[4] != "up" && w[4] != "down"))
            throw Error(where + "expected \"event EVENT step TOKEN up|down D1 D2...\"");
        a.kind = EventAction::Kind::step;
        a.up = w[4] == "up";
        for (std::size_t i = 5; i < w.size(); ++i) {
            a.detents.push_back(finiteNumber(w[i], "detent", where));
            // Detents must rise strictly: "1 2 2" fails at the second 2.
            if (a.detents.size() > 1 && !(a.detents.back() > a.detents[a.detents.size() - 2]))
                throw Error(where + "detent " + w[i] + " is not above the one before it: detents go in ascending order");
        }
    } else {
        throw Error(where + "unknown event operation \"" + op + "\" (set, add, toggle, copy, step)");
    }
    // operator[] creates the event's list at its first line, and later lines append to it, so the
    // actions run in file order.
    model.events[eventId].push_back(a);
}

// The next detent above (or below) `current`; past the last one it holds there.
double step(const std::vector<double>& detents, double current, bool up)
{
    // Worked example with detents 0 10 20: up from 10 gives 20 and up from 25 holds at 20; down
    // from 10 gives 0 and down from -5 holds at 0. A value between detents moves to the nearest
    // one in that direction.
    if (up) {
        for (double d : detents)
            if (d > current)
                return d;
        return detents.back();
    }
    for (std::size_t i = detents.size(); i-- > 0;)
        if (detents[i] < current)
            return detents[i];
    return detents.front();
}

} // namespace

const ModelVariable* SimulatorModel::variable(std::uint32_t token) const
{
    const auto it = variables.find(token);
    return it == variables.end() ? nullptr : &it->second;
}

bool parseModelLine(const std::vector<std::string>& words, const std::string& where, SimulatorModel& model)
{
    // An empty word list counts as "not a model line" rather than as an error.
    if (words.empty())
        return false;
    if (words[0] == "variable")
        parseVariable(words, where, model);
    else if (words[0] == "event")
        parseEvent(words, where, model);
    else
        return false;
    return true;
}

SimulatorModel parseModel(const std::string& text, const std::string& name)
{
    SimulatorModel model;
    // A model file has no keywords besides the two model ones, so any line that parseModelLine
    // declines is an error here.
    readLines(text, name, [&](const TextLine& line) {
        if (!parseModelLine(line.words, line.where, model))
            throw Error(line.where + "unknown keyword \"" + line.words[0] + "\" (variable, event)");
    });
    return model;
}

// Entries are replaced whole: an event in `added` drops all of base's actions for that event
// instead of appending to them. Tokens and events found only in `base` stay as they were.
void addModel(SimulatorModel& base, const SimulatorModel& added)
{
    for (const auto& [token, variable] : added.variables)
        base.variables[token] = variable;
    for (const auto& [eventId, actions] : added.events)
        base.events[eventId] = actions;
}

// This runs as a separate pass after parsing and merging, because an event may name a variable
// that is declared later in the file or in another model. It checks the action's own token (the
// copy source) and every copy target.
void checkModel(const SimulatorModel& model)
{
    for (const auto& [eventId, actions] : model.events)
        for (const EventAction& a : actions) {
            std::vector<std::uint32_t> tokens = {a.token};
            tokens.insert(tokens.end(), a.targets.begin(), a.targets.end());
            for (std::uint32_t t : tokens)
                if (!model.variable(t))
                    throw Error(a.where + ": event " + hex(eventId) + " names variable " + formatToken(t) +
                                ", which no \"variable\" line declares");
        }
}

std::vector<std::pair<std::uint32_t, double>> applyEvent(const SimulatorModel& model,
                                                         std::map<std::uint32_t, double>& store,
                                                         std::uint32_t eventId, std::int32_t value)
{
    std::vector<std::pair<std::uint32_t, double>> changes;
    const auto found = model.events.find(eventId);
    if (found == model.events.end())
        return changes;
    // A token never written reads 0; the store is not seeded from the variables' start values
    // here.
    auto get = [&](std::uint32_t token) {
        const auto it = store.find(token);
        return it == store.end() ? 0.0 : it->second;
    };
    // Every write is recorded, even one that leaves the value unchanged, so a token may appear
    // several times in the result.
    auto put = [&](std::uint32_t token, double v) {
        store[token] = v;
        changes.emplace_back(token, v);
    };
    for (const EventAction& a : found->second) {
        // The posted int32 value is used only by actions marked eventValue; every other action
        // uses its fixed operand.
        const double operand = a.eventValue ? static_cast<double>(value) : a.operand;
        switch (a.kind) {
        case EventAction::Kind::set:
            put(a.token, operand);
            break;
        case EventAction::Kind::add: {
            // Only add is held in the range: with range 0 100, a value of 95 and an add of 10
            // gives 100. set, toggle, copy and step write without a range check.
            double sum = get(a.token) + operand;
            const ModelVariable* v = model.variable(a.token);
            if (v && v->range)
                sum = std::clamp(sum, v->range->first, v->range->second);
            put(a.token, sum);
            break;
        }
        case EventAction::Kind::toggle:
            // The comparison is exact. With A=1 and B=0, an unset token (0) becomes 1, and the
            // next toggle sets it back to 0.
            put(a.token, get(a.token) == a.when ? a.otherwise : a.when);
            break;
        case EventAction::Kind::copy: {
            // The source is read once before any write, so a target that is also the source does
            // not change the value the other targets receive.
            const double from = get(a.token);
            for (std::uint32_t target : a.targets)
                put(target, from);
            break;
        }
        case EventAction::Kind::step:
            put(a.token, step(a.detents, get(a.token), a.up));
            break;
        }
    }
    return changes;
}

std::string builtInModelFile()
{
    return panelhostFolder() + "\\default.model";
}

const SimulatorModel& builtInModel()
{
    // The static is initialised on the first call only, and C++ makes that initialisation
    // thread-safe. If the lambda throws, the error reaches the caller and the next call tries
    // again.
    static const SimulatorModel model = [] {
        const std::string path = builtInModelFile();
        std::ifstream file(path, std::ios::binary);
        if (!file)
            throw Error(path + ": the built-in simulator model is missing beside the program");
        std::ostringstream text;
        // The whole file is read into memory; binary mode leaves line endings for readLines to
        // handle.
        text << file.rdbuf();
        SimulatorModel m = parseModel(text.str(), path);
        checkModel(m);
        return m;
    }();
    return model;
}

} // namespace ph
