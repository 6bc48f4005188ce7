/*
 * Turns the module names and paths a user types into files on disk through the Windows API.
 * resolveModule and moduleFilesOf sit on top of joinPath, isFile and isFolder, and fall back to
 * the modules folder that programModuleFolder finds. When a lookup fails, they build a "did you
 * mean" hint from that folder's *.gau names. readWholeFile and the glob scan go through UTF-16,
 * while the other path calls use the narrow API. The panelhost path is a function-local static
 * that setPanelhostProgram may fill before panelhostProgram or panelhostFolder read it. Error
 * texts use systemReason for the system's wording and unixPaths to show Wine's Z: paths in Unix
 * form.
 */
#include "base/files.h"

#include "base/error.h"
#include "base/suggest.h"
#include "base/text.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace ph {

namespace {

bool isAbsolute(const std::string& path)
{
    // A colon in second place ("C:...") or a leading slash of either kind counts as absolute,
    // while "x" or "" does not.
    return (path.size() > 1 && path[1] == ':') || (!path.empty() && (path[0] == '/' || path[0] == '\\'));
}

bool hasSlash(const std::string& path)
{
    return path.find_first_of("/\\") != std::string::npos;
}

bool endsWith(const std::string& text, const std::string& end)
{
    // Only the text side is lowered, so `end` must be given in lower case: "X.GAU" ends with
    // ".gau" but never with ".GAU".
    if (text.size() < end.size())
        return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i])
            return false;
    return true;
}

// The gauge names of a folder's *.gau files, for "did you mean".
std::vector<std::string> gaugeNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // A missing or unreadable folder gives an empty list, so the hint is simply left out.
    HANDLE search = FindFirstFileA(joinPath(folder, "*.gau").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // The first entry is already in `found` from FindFirstFileA, so the body runs before the first
    // FindNextFileA.
    do
        names.push_back(gaugeNameOf(found.cFileName));
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

} // namespace

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    // "a/b\\c.gau" gives "c.gau", and a path with no slash is returned whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string gaugeNameOf(const std::string& path)
{
    const std::string name = fileNameOf(path);
    const std::string extension = ".gau";
    // The name must be strictly longer than the ending, so a file named just ".gau" keeps its
    // name. The comparison keeps case, so "X.GAU" stays "X.GAU".
    if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        return name.substr(0, name.size() - extension.size());
    return name;
}

std::string programFolder()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // GetModuleFileNameA returns MAX_PATH when it truncates. That length is treated as no path, so
    // the folder falls back to ".".
    std::string program(path, length < MAX_PATH ? length : 0);
    const std::size_t slash = program.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : program.substr(0, slash);
}

namespace {

// A function's static: set from other files' static initialisers (the tests').
std::wstring& namedPanelhostProgram()
{
    // The path stays empty until setPanelhostProgram runs. As a function static it is built on
    // first use, so another file's static initialiser can set it whatever order the files
    // initialise in.
    static std::wstring path;
    return path;
}

} // namespace

void setPanelhostProgram(const std::string& path)
{
    namedPanelhostProgram() = wideText(path);
}

std::wstring panelhostProgram()
{
    if (!namedPanelhostProgram().empty())
        return namedPanelhostProgram();
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return std::wstring(path, n);
}

std::string panelhostFolder()
{
    const std::wstring path = panelhostProgram();
    const std::size_t slash = path.find_last_of(L"/\\");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
    // Measuring with -1 makes the count include the NUL. A count of 1 or less means an empty
    // folder or a failed conversion, and "." is used.
    const int length = WideCharToMultiByte(CP_ACP, 0, folder.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return ".";
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, folder.c_str(), -1, narrow.data(), length, nullptr, nullptr);
    // Drops the NUL the conversion wrote.
    narrow.resize(static_cast<std::size_t>(length - 1));
    return narrow;
}

std::string programModuleFolder()
{
    // With the program in C:\Tools\bin, this is the full path of "C:\Tools\bin\..\modules", which
    // is "C:\Tools\modules".
    return fullPath(programFolder() + "\\..\\modules");
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    const std::size_t last = folder.find_last_of("/\\");
    // The folder's last separator is reused, so "../panels" joins as "../panels/x.gau" and "C:\m"
    // as "C:\m\x.gau". A folder without any separator takes a backslash.
    const char separator = last == std::string::npos ? '\\' : folder[last];
    // An empty folder gives the bare name, and a folder already ending in a separator ("C:\") gets
    // none added.
    if (folder.empty() || last == folder.size() - 1)
        return folder + name;
    return folder + separator + name;
}

std::string systemReason(unsigned long code)
{
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    // FormatMessageA returns 0 on failure, and a length at or past the buffer size is treated the
    // same way.
    std::string reason(text, length < sizeof text ? length : 0);
    // Trailing "\r\n" and the full stop are stripped: "The system cannot find the file
    // specified.\r\n" becomes "The system cannot find the file specified".
    while (!reason.empty() && (std::isspace(static_cast<unsigned char>(reason.back())) || reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "system error " + std::to_string(code) : reason;
}

std::string writeFailure(const std::string& path, unsigned long code)
{
    const std::size_t slash = path.find_last_of("/\\");
    // The folder is "." for a bare file name, the root slash itself when the only slash is at 0,
    // and otherwise everything before the last slash.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    // Only these two codes with an existing folder are reworded, and any other code is reported in
    // the system's words.
    if ((code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) && isFolder(folder))
        return unixPaths(folder) + " takes no new files: " + systemReason(code);
    return systemReason(code);
}

std::string readWholeFile(const std::string& path, const std::string& what)
{
    // FILE_SHARE_WRITE lets the file be read while another process holds it open for writing.
    const HANDLE file = CreateFileW(wideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The loop runs only while no error is recorded, so a failed open goes straight to the throw.
    DWORD failure = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    std::string text;
    while (failure == ERROR_SUCCESS) {
        char chunk[1 << 16];
        DWORD got = 0;
        // The file is read in 64 KiB chunks, and a successful read of 0 bytes marks its end.
        if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr))
            failure = GetLastError();
        else if (got == 0)
            break;
        text.append(chunk, got);
    }
    // The handle is closed on both paths, before any throw.
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (failure != ERROR_SUCCESS)
        throw Error(path + ": cannot read " + what + " (" + systemReason(failure) + ")");
    return text;
}

bool isFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A path that does not exist or cannot be queried is neither a file nor a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFolder(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}


std::string fullPath(const std::string& path)
{
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    // GetFullPathNameA returns the needed size when the buffer is too short and 0 on failure, and
    // in both cases the path comes back as given.
    return length > 0 && length < MAX_PATH ? std::string(full, length) : path;
}

bool sameFile(const std::string& a, const std::string& b)
{
    // Each name becomes its full path, lowered byte by byte with '/' turned to '\', so
    // "c:/A/x.gau" and "C:\a\X.GAU" give the same key.
    auto key = [](const std::string& path) {
        std::string k = fullPath(path);
        for (char& c : k)
            c = static_cast<char>(c == '/' ? '\\' : std::tolower(static_cast<unsigned char>(c)));
        return k;
    };
    return key(a) == key(b);
}

std::string resolveModule(const std::string& name, const std::string& baseFolder, const std::string& moduleFolder)
{
    if (name.empty())
        throw Error("a module name is empty");
    // A relative name is taken from baseFolder unless that is "" or ".", and an absolute name is
    // used as it stands.
    const std::string given =
        isAbsolute(name) || baseFolder.empty() || baseFolder == "." ? name : joinPath(baseFolder, name);
    // A name with a slash is a path only and is never looked up in the modules folder.
    if (hasSlash(name)) {
        if (isFolder(given))
            throw Error(unixPaths(given) + ": is a folder, not a module file");
        if (!isFile(given))
            throw Error(unixPaths(given) + ": no such module file");
        return given;
    }
    // A bare name is first tried as a file in the base folder, then as <modules
    // folder>/<name>.gau.
    if (isFile(given))
        return given;
    const std::string folder = moduleFolder.empty() ? programModuleFolder() : moduleFolder;
    // endsWith ignores case on the name, so "Torvane.GAU" gets no second ending.
    const std::string inFolder = joinPath(folder, endsWith(name, ".gau") ? name : name + ".gau");
    if (isFile(inFolder))
        return inFolder;
    // This check comes only after both lookups fail, so a folder named "torvane" does not hide
    // torvane.gau in the modules folder.
    if (isFolder(given))
        throw Error(unixPaths(given) + ": is a folder, not a module file");
    // Where it looked, as full paths the program makes (one separator style); the
    // hint is a gauge name of the modules folder, typed as it is.
    const std::string nearest = didYouMean(gaugeNameOf(name), gaugeNamesIn(folder));
    throw Error("module \"" + name + "\" not found (looked for " + unixPaths(fullPath(given)) + " and " +
                unixPaths(inFolder) + ")" +
                (nearest.empty() ? "; give a gauge name from " + unixPaths(folder) + " or a path to a .gau file"
                                 : nearest));
}

namespace {

// The names of the files in `folder` that match `pattern` (case ignored, as the
// system compares names), sorted. Every name is read and matched here: the
// system's own matching also matches a file's short name (x.gaux as x~1.gau).
std::vector<std::string> filesMatching(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    // Joining "*" lists every entry, and an empty folder means the current one.
    HANDLE search = FindFirstFileW(wideText(joinPath(folder.empty() ? "." : folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        // The wide name goes through utf8Text, so names outside the ANSI code page keep their
        // characters.
        const std::string name = utf8Text(std::vector<std::uint16_t>(
            found.cFileName, found.cFileName + std::char_traits<wchar_t>::length(found.cFileName)));
        // Folders are skipped even when their names match the pattern.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && globMatches(pattern, name, true))
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Sorting compares UTF-8 bytes, so upper case comes first: "B.gau" before "a.gau".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::vector<std::string> moduleFilesOf(const std::string& argument)
{
    const std::size_t slash = argument.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : argument.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? argument : argument.substr(slash + 1);
    std::string pattern;
    if (last.find_first_of("*?") != std::string::npos) {
        if (folder.find_first_of("*?") != std::string::npos)
            throw Error(argument + ": a pattern takes * and ? in its last part only");
        pattern = last;
    } else if (!argument.empty() && isFolder(argument)) {
        pattern = "*.gau";
    } else {
        return {resolveModule(argument)};
    }
    // Globbed files lie in the folder as typed, and a folder argument's files lie in the argument
    // itself: "panels" gives "panels\x.gau".
    const std::string base = pattern == last ? folder : argument;
    std::vector<std::string> files;
    for (const std::string& name : filesMatching(base, pattern))
        files.push_back(base.empty() ? name : joinPath(base, name));
    if (files.empty())
        throw Error(argument + (pattern == last ? ": no file matches it" : ": the folder holds no *.gau module"));
    return files;
}

std::string unixPaths(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A path starts at "Z:\" when no letter or digit comes just before the Z, so "XZ:\" is
        // left alone.
        const bool atDrive = (text[i] == 'Z' || text[i] == 'z') && i + 2 < text.size() && text[i + 1] == ':' &&
                             text[i + 2] == '\\' &&
                             (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])));
        if (!atDrive) {
            out += text[i++];
            continue;
        }
        // The path runs to the first character that cannot be in it here.
        i += 2;
        // The path ends at a space, a quote, ')', ',', ';', a newline or ": ", as in "Z:\a\b.gau:
        // no such module file".
        while (i < text.size() && text[i] != ' ' && text[i] != '"' && text[i] != '\'' && text[i] != ')' &&
               text[i] != ',' && text[i] != ';' && text[i] != '\n' && !(text[i] == ':' && i + 1 < text.size() &&
                                                                      text[i + 1] == ' ')) {
            out += text[i] == '\\' ? '/' : text[i];
            ++i;
        }
    }
    return out;
}

} // namespace ph
