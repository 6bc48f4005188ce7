/*
 * Reads a gauge's facts file, a JSON object that may hold comments, into GaugeFacts, checking each
 * field as it goes and throwing ph::Error that names the file and the JSON position, such as
 * "handlers[2].events[0].min". Each of "thresholds", "handlers" and "interface" is optional, so an
 * absent key leaves its part empty. factsBeside derives the file's path from the module's and
 * gives empty facts when no file opens there. Once the facts are loaded, GaugeFacts::handler looks
 * a rule up by record number.
 */
#include "judge/facts.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <sstream>

namespace ph {

namespace {

using Json = nlohmann::json;

std::uint32_t eventId(const Json& value, const std::string& where)
{
    // Accepts an unsigned number that fits 32 bits, or text handed to parseToken; a negative
    // number or one above 0xFFFFFFFF falls through to the error.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFull)
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    if (value.is_string())
        return parseToken(value.get<std::string>());
    throw Error(where + ": expected an event id (a number or a \"0x\" string)");
}

std::size_t count(const Json& value, const std::string& where)
{
    // Read as a 32-bit signed integer first, so a count tops out at its maximum; only the sign is
    // checked here.
    const std::int32_t v = jsonInt32(value, where);
    if (v < 0)
        throw Error(where + ": expected a count of 0 or more");
    return static_cast<std::size_t>(v);
}

const Json& member(const Json& object, const char* name, const std::string& where)
{
    if (!object.is_object() || !object.contains(name))
        throw Error(where + ": \"" + name + "\" is missing");
    return object.at(name);
}

} // namespace

const HandlerRule* GaugeFacts::handler(std::size_t record) const
{
    // When two rules name the same record, the first wins.
    for (const HandlerRule& rule : handlers)
        if (rule.record == record)
            return &rule;
    return nullptr;
}

GaugeFacts loadFacts(const std::string& path)
{
    const std::string text = readWholeFile(path, "the facts file");
    Json root;
    try {
        root = Json::parse(text, nullptr, true, true);
    } catch (const Json::parse_error& error) {
        throw Error(path + ": not a valid facts file (byte " + std::to_string(error.byte) + ")");
    }
    if (!root.is_object())
        throw Error(path + ": expected an object");
    GaugeFacts facts;
    facts.source = path;
    if (root.contains("thresholds")) {
        const Json& list = root["thresholds"];
        if (!list.is_array())
            throw Error(path + ": \"thresholds\": expected a list of numbers");
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].is_number())
                throw Error(path + ": thresholds[" + std::to_string(i) + "]: expected a number");
            facts.thresholds.push_back(list[i].get<double>());
        }
    }
    if (root.contains("handlers")) {
        const Json& list = root["handlers"];
        if (!list.is_array())
            throw Error(path + ": \"handlers\": expected a list");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string where = path + ": handlers[" + std::to_string(i) + "]";
            HandlerRule rule;
            rule.record = count(member(list[i], "record", where), where + ".record");
            const Json& events = member(list[i], "events", where);
            if (!events.is_array())
                throw Error(where + ".events: expected a list");
            for (std::size_t k = 0; k < events.size(); ++k) {
                const std::string at = where + ".events[" + std::to_string(k) + "]";
                EventRule event;
                event.eventId = eventId(member(events[k], "event", at), at + ".event");
                event.minimum = jsonInt32(member(events[k], "min", at), at + ".min");
                event.maximum = jsonInt32(member(events[k], "max", at), at + ".max");
                // Equal bounds are allowed, fixing a single value.
                if (event.minimum > event.maximum)
                    throw Error(at + ": min is above max");
                rule.events.push_back(event);
            }
            const Json& perCall = member(list[i], "eventsPerCall", where);
            // Exactly two entries; least may equal most, as [1, 1] for one event every call.
            if (!perCall.is_array() || perCall.size() != 2)
                throw Error(where + ".eventsPerCall: expected [least, most]");
            rule.minimumEvents = count(perCall[0], where + ".eventsPerCall[0]");
            rule.maximumEvents = count(perCall[1], where + ".eventsPerCall[1]");
            if (rule.minimumEvents > rule.maximumEvents)
                throw Error(where + ".eventsPerCall: least is above most");
            facts.handlers.push_back(std::move(rule));
        }
    }
    if (root.contains("interface"))
        facts.declared = readInterface(root["interface"], path);
    return facts;
}

GaugeFacts factsBeside(const std::string& modulePath)
{
    std::string base = modulePath;
    const std::size_t slash = base.find_last_of("/\\");
    const std::size_t dot = base.rfind('.');
    // Only a dot after the last separator starts an extension: "x.d/gauge" keeps its whole name
    // and becomes "x.d/gauge.facts.json".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base.erase(dot);
    const std::string path = base + ".facts.json";
    // Opening is only a probe; when it fails, the facts are empty, with an empty source.
    if (!std::ifstream(path, std::ios::binary))
        return {};
    return loadFacts(path);
}

} // namespace ph
