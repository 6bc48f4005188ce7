// The typed messages between a panelhost parent and its worker processes: how a
// message type is encoded and decoded. Each message is one struct with a `fields`
// function that names every field once; the same function writes the message
// (Writer) and reads it back (Reader), so the two ends cannot disagree on a name
// or a type. Its kind is its type's name, given once by the list of messages
// (worker/protocol.h). On the wire a message is a CBOR map (JSON's binary form):
// {"kind": KIND, field: value, ...}.
//
// Reading is strict: a missing field, a field of the wrong type or out of range,
// or a message of another kind than expected is a ProtocolError that names the
// message and the field ("message \"Updated\": field \"report.events[2].value\":
// missing"), never a default. An optional<T> field may be absent; nothing else may.
// Doubles cross as their 64 bits, so a NaN's payload and the sign of zero survive.
#pragma once

#include "base/error.h"
#include "base/text.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ph {

// A message that breaks the protocol: unknown kind, missing or mistyped field,
// a version the other end does not speak. It ends the worker that sent or
// received it.
struct ProtocolError : Error {
    using Error::Error;
};

// Raw bytes (section contents, a region list's records): CBOR byte strings.
struct Bytes {
    std::vector<std::uint8_t> data;
    friend bool operator==(const Bytes&, const Bytes&) = default;
};

// The kind of message type T on the wire: its type's name. The list of messages
// (worker/protocol.h) gives it to each message type, once; a type it does not
// list is no message.
template <class T>
inline constexpr const char* messageKind = nullptr;

template <class T>
concept MessageType = messageKind<T> != nullptr;

namespace wire {

using json = nlohmann::json;

// A struct the codec can walk: a member `fields(visitor)` naming each field once,
// or, for a type declared elsewhere (an element's Outcome), a function
// `describeFields(value, visitor)` found beside the message types.
template <class T>
concept HasFields = requires(T& t, int& visitor) { t.fields(visitor); };

template <class T, class Visitor>
void visitFields(T& value, Visitor& visitor)
{
    if constexpr (HasFields<T>)
        value.fields(visitor);
    else
        describeFields(value, visitor);
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

class Writer;
class Reader;

template <class T>
json encode(const T& value);

class Writer {
public:
    explicit Writer(json& out) : out_(out) {}
    template <class T>
    void operator()(const char* name, const T& value)
    {
        if constexpr (IsOptional<T>::value) {
            if (value)
                out_[name] = encode(*value);
        } else {
            out_[name] = encode(value);
        }
    }

private:
    json& out_;
};

template <class T>
json encode(const T& value)
{
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, double>) {
        return toBits(value);
    } else if constexpr (std::is_integral_v<T>) {
        return value;
    } else if constexpr (std::is_same_v<T, Bytes>) {
        return json::binary(value.data);
    } else if constexpr (IsPair<T>::value) {
        return json::array({encode(value.first), encode(value.second)});
    } else if constexpr (IsVector<T>::value) {
        json list = json::array();
        for (const auto& item : value)
            list.push_back(encode(item));
        return list;
    } else {
        json object = json::object();
        Writer writer(object);
        visitFields(const_cast<T&>(value), writer);
        return object;
    }
}

// Reads the fields of one object; `where` is the path of the object within the
// message, for the error ("report.events[2]").
class Reader {
public:
    Reader(const json& in, const std::string& message, std::string where)
        : in_(in), message_(message), where_(std::move(where))
    {
    }
    template <class T>
    void operator()(const char* name, T& value)
    {
        const std::string path = where_.empty() ? std::string(name) : where_ + "." + name;
        const auto it = in_.find(name);
        if constexpr (IsOptional<T>::value) {
            if (it == in_.end()) {
                value.reset();
                return;
            }
            value.emplace();
            decode(*it, *value, path);
        } else {
            if (it == in_.end())
                fail(path, "missing");
            decode(*it, value, path);
        }
    }

    [[noreturn]] void fail(const std::string& path, const std::string& problem) const
    {
        throw ProtocolError("message \"" + message_ + "\": field \"" + path + "\": " + problem);
    }

    template <class T>
    void decode(const json& j, T& value, const std::string& path) const
    {
        if constexpr (std::is_same_v<T, bool>) {
            if (!j.is_boolean())
                fail(path, "expected true or false, found " + typeOf(j));
            value = j.get<bool>();
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!j.is_string())
                fail(path, "expected text, found " + typeOf(j));
            value = j.get<std::string>();
        } else if constexpr (std::is_same_v<T, double>) {
            value = fromBits(integer<std::uint64_t>(j, path));
        } else if constexpr (std::is_integral_v<T>) {
            value = integer<T>(j, path);
        } else if constexpr (std::is_same_v<T, Bytes>) {
            if (!j.is_binary())
                fail(path, "expected bytes, found " + typeOf(j));
            value.data = j.get_binary();
        } else if constexpr (IsPair<T>::value) {
            if (!j.is_array() || j.size() != 2)
                fail(path, "expected a pair, found " + (j.is_array() ? std::to_string(j.size()) + " items" : typeOf(j)));
            decode(j[0], value.first, path + "[0]");
            decode(j[1], value.second, path + "[1]");
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
            if (!j.is_array())
                fail(path, "expected a list, found " + typeOf(j));
            value.assign(j.size(), false);
            for (std::size_t i = 0; i < j.size(); ++i) {
                bool item = false;
                decode(j[i], item, path + "[" + std::to_string(i) + "]");
                value[i] = item;
            }
        } else if constexpr (IsVector<T>::value) {
            if (!j.is_array())
                fail(path, "expected a list, found " + typeOf(j));
            value.clear();
            value.resize(j.size());
            for (std::size_t i = 0; i < j.size(); ++i)
                decode(j[i], value[i], path + "[" + std::to_string(i) + "]");
        } else {
            if (!j.is_object())
                fail(path, "expected an object, found " + typeOf(j));
            Reader inner(j, message_, path);
            visitFields(value, inner);
        }
    }

private:
    static std::string typeOf(const json& j)
    {
        if (j.is_binary())
            return "bytes";
        if (j.is_number())
            return "a number";
        if (j.is_string())
            return "text";
        if (j.is_boolean())
            return "true or false";
        if (j.is_array())
            return "a list";
        if (j.is_object())
            return "an object";
        return "null";
    }

    template <class T>
    T integer(const json& j, const std::string& path) const
    {
        using Limits = std::numeric_limits<T>;
        const std::string range = std::string(Limits::is_signed ? "a signed " : "an unsigned ") +
                                  std::to_string(sizeof(T) * 8) + "-bit integer";
        if (j.is_number_unsigned()) {
            const auto v = j.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(Limits::max()))
                fail(path, "expected " + range + ", found " + std::to_string(v));
            return static_cast<T>(v);
        }
        if (j.is_number_integer()) {
            const auto v = j.get<std::int64_t>();
            if constexpr (!Limits::is_signed) {
                if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Limits::max()))
                    fail(path, "expected " + range + ", found " + std::to_string(v));
            } else {
                if (v < static_cast<std::int64_t>(Limits::min()) || v > static_cast<std::int64_t>(Limits::max()))
                    fail(path, "expected " + range + ", found " + std::to_string(v));
            }
            return static_cast<T>(v);
        }
        fail(path, "expected " + range + ", found " + typeOf(j));
    }

    const json& in_;
    const std::string& message_;
    std::string where_;
};

} // namespace wire

// A message as it arrived: its kind, known before its fields are read.
class Message {
public:
    // Checks the envelope: an object with a text "kind". ProtocolError otherwise.
    explicit Message(nlohmann::json body);

    const std::string& kind() const { return kind_; }
    template <MessageType T>
    bool is() const
    {
        return kind_ == messageKind<T>;
    }
    // The message read as a T: a ProtocolError when it is another kind or a field
    // is missing or of the wrong type.
    template <MessageType T>
    T as() const
    {
        if (!is<T>())
            throw ProtocolError("message \"" + kind_ + "\" where \"" + messageKind<T> + "\" was due");
        T value;
        wire::Reader reader(body_, kind_, "");
        wire::visitFields(value, reader);
        return value;
    }
    // "message "frob": not expected here (expected ...)": for a receiver that
    // met a kind it has no use for.
    ProtocolError unexpected(const std::string& expected) const;
    const nlohmann::json& body() const { return body_; }

private:
    nlohmann::json body_;
    std::string kind_;
};

template <MessageType T>
nlohmann::json encodeMessage(const T& message)
{
    nlohmann::json body = wire::encode(message);
    body["kind"] = messageKind<T>;
    return body;
}

} // namespace ph
