// Finding files: kinds mapped to folders, places read from the fault line, names
// made of target, kind and place, the JSON written and read back strictly, and
// the merge with a file already there.
#include "judge/findings.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"

#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace ph {

std::string findingFolder(const std::string& failureKind)
{
    // Kinds map onto four folders; any kind not named here goes to crash.
    if (failureKind == "hang" || failureKind == "slow")
        return "hang";
    if (failureKind == "guard")
        return "guard";
    if (failureKind == "event" || failureKind == "result" || failureKind == "range")
        return "contract";
    return "crash"; // crash, error, exit, abort, protocol
}

std::string findingPlace(const Failure& failure)
{
    // A section-relative address such as ".text+0x1f0" or "(no section)+0x40" is the place when
    // the message holds one, so faults at one address share a place whatever else their messages
    // say.
    static const std::regex place(R"((\.[A-Za-z0-9_$]+|\(no section\))\+0x[0-9A-Fa-f]+)");
    std::smatch match;
    if (std::regex_search(failure.message, match, place))
        return match.str();
    // Otherwise the place is the message with each number, negative or decimal too, made '#', so
    // "took 1520 ms" becomes "took # ms"; the group keeps the character before it, and digits
    // after a letter, digit or underscore stay, as in "x2".
    static const std::regex number(R"((^|[^0-9A-Za-z_])-?[0-9]+(\.[0-9]+)?)");
    return std::regex_replace(failure.message, number, "$1#");
}

namespace {

// Letters and digits kept (lower case), every run of anything else one '-'.
std::string slug(const std::string& text)
{
    std::string out;
    // "My Gauge!" gives "my-gauge": a leading run of other characters adds nothing, and a trailing
    // '-' is trimmed below.
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    // Text with no letters or digits becomes "none", so no part of a name is empty.
    return out.empty() ? "none" : out;
}

std::uint32_t fnv1a(const std::string& text)
{
    // 32-bit FNV-1a over the bytes of the text.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

[[noreturn]] void malformed(const std::string& path, const std::string& what)
{
    throw Error(path + ": not a finding file: " + what);
}

} // namespace

std::string findingFileName(const FindingFile& finding)
{
    // A located place names the file directly, ".text+0x1F0" giving "text-0x1f0"; any other place
    // is free text and is replaced by its eight-hex-digit hash. Target "My Gauge", kind "crash"
    // and that place give "my-gauge.crash.text-0x1f0.json".
    const bool located = finding.place.find("+0x") != std::string::npos;
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(fnv1a(finding.place)));
    return slug(finding.target) + "." + slug(finding.failure.kind) + "." + (located ? slug(finding.place) : hash) +
           ".json";
}

std::string findingRelativePath(const FindingFile& finding)
{
    return findingFolder(finding.failure.kind) + "/" + findingFileName(finding);
}

nlohmann::json findingFileJson(const FindingFile& f)
{
    // Each value is written both as a decimal token and in formatToken's form; only the decimal
    // token is read back.
    nlohmann::json values = nlohmann::json::array();
    for (const auto& [token, value] : f.values.values)
        values.push_back({{"token", token}, {"tokenHex", formatToken(token)}, {"value", valueJson(value)}});
    nlohmann::json json = nlohmann::json::object();
    // Version 1, the only one readFindingFile accepts.
    json["finding"] = 1;
    json["panelhost"] = f.panelhost;
    json["module"] = f.module;
    json["moduleSha256"] = f.moduleSha256;
    json["target"] = f.target;
    // "kind" holds the folder and "failure" the kind itself; the reader takes the kind from
    // "failure".
    json["kind"] = findingFolder(f.failure.kind);
    json["failure"] = f.failure.kind;
    json["place"] = f.place;
    json["message"] = f.failure.message;
    json["count"] = f.count;
    json["seed"] = hex64(f.seed);
    json["input"] = f.input;
    // null when the input is not known; the reader uses that null to tell.
    json["values"] = f.inputKnown ? values : nlohmann::json();
    // A position is written only for a handler finding with known input, the same cases in which
    // the reader reads it.
    json["position"] = f.handler && f.inputKnown ? nlohmann::json{f.values.x, f.values.y} : nlohmann::json();
    json["handler"] = f.handler;
    json["background"] = f.background;
    json["timeoutMs"] = f.timeoutMs;
    // Stored in milliseconds; the reader multiplies by 1000 again.
    json["callBudgetMs"] = f.callBudgetMicroseconds / 1000;
    json["reproduce"] = f.reproduce;
    return json;
}

FindingFile readFindingFile(const std::string& path)
{
    const std::string text = readWholeFile(path, "the finding file");
    nlohmann::json json;
    try {
        // Strict JSON here, with no comments, unlike a facts file.
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        malformed(path, std::string("not JSON (") + e.what() + ")");
    }
    if (!json.is_object())
        malformed(path, "not a JSON object");
    // Looks a field up, fails when it is absent or its check rejects it, and returns a reference
    // for the caller to convert.
    auto field = [&](const char* name, auto check, const char* expected) -> const nlohmann::json& {
        const auto it = json.find(name);
        if (it == json.end())
            malformed(path, std::string("no \"") + name + "\"");
        if (!check(*it))
            malformed(path, std::string("\"") + name + "\" is not " + expected);
        return *it;
    };
    auto isText = [](const nlohmann::json& j) { return j.is_string(); };
    // An integer counts as whole only when it is not negative.
    auto isWhole = [](const nlohmann::json& j) { return j.is_number_unsigned() || (j.is_number_integer() && j >= 0); };
    auto isNumber = [](const nlohmann::json& j) { return j.is_number(); };
    auto isBool = [](const nlohmann::json& j) { return j.is_boolean(); };
    FindingFile f;
    if (field("finding", isWhole, "a version number").get<std::uint64_t>() != 1)
        malformed(path, "\"finding\" is a version this panelhost does not read");
    f.panelhost = field("panelhost", isText, "text").get<std::string>();
    f.module = field("module", isText, "text").get<std::string>();
    f.moduleSha256 = field("moduleSha256", isText, "text").get<std::string>();
    // Exactly 64 lower-case hex digits; upper case is rejected.
    if (f.moduleSha256.size() != 64 || f.moduleSha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        malformed(path, "\"moduleSha256\" is not 64 lower-case hex digits");
    f.target = field("target", isText, "text").get<std::string>();
    f.failure.kind = field("failure", isText, "text").get<std::string>();
    f.failure.message = field("message", isText, "text").get<std::string>();
    f.place = field("place", isText, "text").get<std::string>();
    f.count = field("count", isWhole, "a whole number").get<std::uint64_t>();
    const std::string seed = field("seed", isText, "text").get<std::string>();
    char* end = nullptr;
    f.seed = std::strtoull(seed.c_str(), &end, 16);
    // The text must start with "0x" and strtoull must consume every character, so "0x1g" and "12"
    // are both rejected.
    if (seed.rfind("0x", 0) != 0 || *end != '\0')
        malformed(path, "\"seed\" is not a 0x hex number");
    f.input = field("input", isWhole, "a whole number").get<std::uint64_t>();
    f.handler = field("handler", isBool, "true or false").get<bool>();
    f.background = field("background", isText, "text").get<std::string>();
    const std::uint64_t timeoutMs = field("timeoutMs", isWhole, "a whole number").get<std::uint64_t>();
    // A timeout of 0, or of more than 3600000 ms (an hour), is rejected.
    if (timeoutMs < 1 || timeoutMs > 3600000)
        malformed(path, "\"timeoutMs\" is not 1 to 3600000");
    f.timeoutMs = static_cast<std::uint32_t>(timeoutMs);
    const double budget = field("callBudgetMs", isNumber, "a number").get<double>();
    // Written this way so NaN, which fails both comparisons, is rejected too.
    if (!(budget >= 0 && budget <= 60000))
        malformed(path, "\"callBudgetMs\" is not 0 to 60000");
    f.callBudgetMicroseconds = budget * 1000;
    f.reproduce = field("reproduce", isText, "text").get<std::string>();
    const nlohmann::json& values = field("values", [](const nlohmann::json& j) { return j.is_array() || j.is_null(); },
                                         "a list or null");
    // Null values mean the input is unknown, and then "position" is not required at all.
    f.inputKnown = !values.is_null();
    if (f.inputKnown) {
        for (std::size_t k = 0; k < values.size(); ++k) {
            const nlohmann::json& v = values[k];
            const std::string at = "\"values\"[" + std::to_string(k) + "]";
            if (!v.is_object() || !v.contains("token") || !v["token"].is_number_unsigned() || !v.contains("value"))
                malformed(path, at + " is not {\"token\", \"value\"}");
            const std::optional<double> value = valueFromJson(v["value"]);
            if (!value)
                malformed(path, at + ": \"value\" is not a number, \"inf\", \"-inf\" or \"nan:0x...\"");
            const std::uint64_t token = v["token"].get<std::uint64_t>();
            // Tokens are 32-bit; a larger number is rejected rather than cut.
            if (token > 0xFFFFFFFFu)
                malformed(path, at + ": \"token\" is over 0xFFFFFFFF");
            f.values.values.push_back({static_cast<std::uint32_t>(token), *value});
        }
        const nlohmann::json& position = field(
            "position", [](const nlohmann::json& j) { return j.is_array() || j.is_null(); }, "[x, y] or null");
        // Without a handler, any position present is ignored.
        if (f.handler) {
            if (!position.is_array() || position.size() != 2 || !position[0].is_number_integer() ||
                !position[1].is_number_integer() || position[0] < INT32_MIN || position[0] > INT32_MAX ||
                position[1] < INT32_MIN || position[1] > INT32_MAX)
                malformed(path, "\"position\" is not [x, y] of 32-bit whole numbers");
            f.values.x = position[0].get<std::int32_t>();
            f.values.y = position[1].get<std::int32_t>();
        }
    }
    return f;
}

void writeFileAtomically(const std::string& path, const std::string& text)
{
    // The text goes first to a part file beside the target whose name carries the process id, so
    // two processes never share one, and the target is replaced only after the whole text is
    // written.
    const std::string part = path + "." + std::to_string(GetCurrentProcessId()) + ".part";
    FILE* file = _wfopen(wideText(part).c_str(), L"wb");
    if (!file)
        throw Error(path + ": cannot write the file (" + writeFailure(part, GetLastError()) + ")");
    const bool whole = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose is checked as well, since buffered bytes can fail there; on any failure the part file
    // is removed.
    if (std::fclose(file) != 0 || !whole) {
        DeleteFileW(wideText(part).c_str());
        throw Error(path + ": cannot write the file (the disk refused it)");
    }
    // MOVEFILE_REPLACE_EXISTING lets a new write replace a finding file already there.
    if (!MoveFileExW(wideText(part).c_str(), wideText(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD code = GetLastError();
        DeleteFileW(wideText(part).c_str());
        throw Error(path + ": cannot write the file (" + systemReason(code) + ")");
    }
}

void makeFolder(const std::string& folder)
{
    if (CreateDirectoryW(wideText(folder).c_str(), nullptr))
        return;
    const DWORD code = GetLastError();
    // An existing folder is accepted; an existing file of that name is reported as such.
    const DWORD attributes = GetFileAttributesW(wideText(folder).c_str());
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    throw Error(folder + ": cannot make the folder (" +
                (code == ERROR_ALREADY_EXISTS ? std::string("a file has that name") : systemReason(code)) + ")");
}

std::string writeFindingFile(const std::string& folder, const FindingFile& finding, std::uint64_t* total)
{
    const std::string kindFolder = joinPath(folder, findingFolder(finding.failure.kind));
    // CreateDirectoryW makes one level at a time, so the parent comes before the kind folder.
    makeFolder(folder);
    makeFolder(kindFolder);
    const std::string path = joinPath(kindFolder, findingFileName(finding));
    FindingFile merged = finding;
    if (isFile(path)) {
        // The same fault of the same module found before: one file, counted.
        try {
            const FindingFile before = readFindingFile(path);
            // Only the same module hash, target, place and kind merge; a same-named file differing
            // in any of these is overwritten. The earlier seed, input and message are kept, so the
            // first reproduction stays, and counts add: 3 before plus 1 now writes 4.
            if (before.moduleSha256 == finding.moduleSha256 && before.target == finding.target &&
                before.place == finding.place && before.failure.kind == finding.failure.kind) {
                merged = before;
                merged.count = before.count + finding.count;
            }
        } catch (const Error&) {
            // A file that does not read is replaced by the new finding.
        }
    }
    writeFileAtomically(path, findingFileJson(merged).dump(2) + "\n");
    // total gets the count after merging, 4 in that example.
    if (total)
        *total = merged.count;
    return path;
}

} // namespace ph
