// Files as the command line names them: where the program and its modules folder
// are, how a module given by name or path becomes a file, how a Windows path is
// shown to a user who typed a Unix one, and whether two names are the same file.
#pragma once

#include <string>

namespace ph {

// The running program's folder, and the modules folder next to it:
// <program folder>/../modules, with the ".." taken out.
std::string programFolder();
std::string programModuleFolder();

bool isFile(const std::string& path);
bool isFolder(const std::string& path);
// The absolute path, with "." and ".." taken out (GetFullPathName); `path` itself
// when it cannot be made absolute.
std::string fullPath(const std::string& path);
// True when both names lead to the same file (full paths compared, case and slash
// direction ignored).
bool sameFile(const std::string& a, const std::string& b);

// A module as a user names it: a path (it holds a slash, or is a file that exists
// as given), relative to `baseFolder` (a scenario's folder; "" for the current
// folder), or a bare gauge name ("torvane" or "torvane.gau") found in
// `moduleFolder` (default: the program's modules folder). Throws ph::Error saying
// where it looked and how to give a path.
std::string resolveModule(const std::string& name, const std::string& baseFolder = "",
                          const std::string& moduleFolder = "");

// The last part of a path, in either slash form ("kelpiro.gau"), and that without
// a ".gau" ending ("kelpiro"; the file name itself when it has none).
std::string fileNameOf(const std::string& path);
std::string gaugeNameOf(const std::string& path);

// Paths on Wine's drive for the Unix root as Windows writes them ("Z:\work\x.gau")
// written back in Unix form ("/work/x.gau"), wherever they occur in `text`;
// anything else unchanged (a "Z:/..." a user typed stays as typed).
std::string unixPaths(const std::string& text);

} // namespace ph
