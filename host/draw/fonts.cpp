// Font lookup through GDI's family enumeration (remembered per face), and the
// table of missing faces and their metric-compatible substitutes.
#include "draw/fonts.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace ph {

namespace {

int CALLBACK noteFace(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

} // namespace

bool fontInstalled(const std::string& face)
{
    static std::map<std::string, bool> known;
    if (const auto it = known.find(face); it != known.end())
        return it->second;
    LOGFONTA query{};
    query.lfCharSet = DEFAULT_CHARSET;
    std::strncpy(query.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    bool found = false;
    HDC dc = CreateCompatibleDC(nullptr);
    EnumFontFamiliesExA(dc, &query, noteFace, reinterpret_cast<LPARAM>(&found), 0);
    DeleteDC(dc);
    return known[face] = found;
}

FontChoice chooseFont(const std::string& face, int weight, bool (*installed)(const std::string& face))
{
    // Faces the records name that Wine does not carry, and the installed faces
    // with the same metrics (Liberation's widths match them glyph for glyph).
    static const std::pair<const char*, const char*> substitutes[] = {
        {"Courier New", "Liberation Mono"}, {"Courier", "Liberation Mono"},
        {"Arial", "Liberation Sans"},       {"Helvetica", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"},
    };
    FontChoice choice{face, weight};
    if (installed(face))
        return choice;
    const std::string bold = " Bold";
    if (face.size() > bold.size() && face.compare(face.size() - bold.size(), bold.size(), bold) == 0) {
        choice.face = face.substr(0, face.size() - bold.size());
        choice.weight = std::max(weight, 700);
        if (installed(choice.face))
            return choice;
    }
    for (const auto& [missing, present] : substitutes)
        if (choice.face == missing && installed(present)) {
            choice.face = present;
            return choice;
        }
    return choice; // GDI's own fallback picks a face
}

} // namespace ph
