// Files as the command line names them: where the program and its modules folder
// are, how a module given by name or path becomes a file, how a path is joined and
// how a Windows path is shown to a user who typed a Unix one, whether two names are
// the same file, a text file read whole, and why a file could not be read or
// written, in the system's words.
#pragma once

#include <string>
#include <vector>

namespace ph {

// The running program's folder, and the modules folder next to it:
// <program folder>/../modules, with the ".." taken out.
std::string programFolder();
std::string programModuleFolder();

// The panelhost program: this one, or the one a test names (a test runs the
// command line inside its own program, and starts panelhost.exe as its workers).
// The files panelhost reads at run time (the built-in model) lie in its folder.
void setPanelhostProgram(const std::string& path);
std::wstring panelhostProgram();
std::string panelhostFolder();

// `name` in `folder`. A path is shown in one separator style: a folder the user
// typed keeps the separator it uses ("../panels" gives "../panels/x.gau", as a
// Unix shell's user writes it), and a folder with none, or one the system made
// (GetFullPathName, the program's folder), takes the system's backslash
// ("C:\Tools\modules\x.gau"; under Wine, unixPaths shows that as "/tools/...").
std::string joinPath(const std::string& folder, const std::string& name);

// The system's own words for an error code (FormatMessage), without the closing
// full stop; "system error N" when it has none.
std::string systemReason(unsigned long code);
// Why `path` could not be made or written, from the error code of the call that
// failed, in the system's words. One code misleads: a new file refused as "not
// found" in a folder that exists is a folder that takes no files (Linux answers
// so for a new file in /proc, and Wine passes it on), and that is said first:
// "/proc takes no new files: File not found".
std::string writeFailure(const std::string& path, unsigned long code);
// The whole content of `path`; throws ph::Error "PATH: cannot read WHAT (the
// system's reason)".
std::string readWholeFile(const std::string& path, const std::string& what);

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
// where it looked (full paths), and the nearest gauge name of the modules folder,
// as it is typed ("did you mean torvane?"), when one is near.
std::string resolveModule(const std::string& name, const std::string& baseFolder = "",
                          const std::string& moduleFolder = "");

// The module files one argument of a command that takes many names: a folder
// gives its *.gau files, a glob (`*` or `?` in its last part, matched here as a
// Windows shell leaves it unexpanded) the files it matches, each sorted by name
// and joined to the folder as typed; anything else is one module (resolveModule).
// Throws ph::Error naming the argument when it names no module file: nothing
// found, a folder without *.gau files, a glob that matches none, or one with a
// wildcard in its folders.
std::vector<std::string> moduleFilesOf(const std::string& argument);

// The last part of a path, in either slash form ("kelpiro.gau"), and that without
// a ".gau" ending ("kelpiro"; the file name itself when it has none).
std::string fileNameOf(const std::string& path);
std::string gaugeNameOf(const std::string& path);

// Paths on Wine's drive for the Unix root as Windows writes them ("Z:\work\x.gau")
// written back in Unix form ("/work/x.gau"), wherever they occur in `text`;
// anything else unchanged (a "Z:/..." a user typed stays as typed).
std::string unixPaths(const std::string& text);

} // namespace ph
