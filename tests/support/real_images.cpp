/*
 * Compiles the fixtures in a table of recipes and asks a separate tool which modules each
 * resulting file imports. RealImages runs Build once in a process and keeps both the images and
 * the reasons for those not built. A missing program or a failed compile becomes text for the
 * caller, and the other recipes still run.
 */
#include "tests/support/real_images.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/scratch.h"

namespace {

// One fixture build. `known` comes from this table and not from a tool, so it is a second check
// beside what Oracle reads.
struct Recipe {
  const char* what;
  const char* compiler;
  const char* source;
  const char* output;
  const char* flags;
  bool names_elsewhere;  // objdump stops at names outside the import section
  std::vector<std::string> known;
};

const Recipe kRecipes[] = {
    {"i686 EXE",
     "i686-w64-mingw32-gcc",
     "app.c",
     "app32.exe",
     "-O2 -s -luser32 -ladvapi32 -lshell32",
     false,
     {"KERNEL32.dll", "USER32.dll", "ADVAPI32.dll", "SHELL32.dll"}},
    {"i686 DLL",
     "i686-w64-mingw32-gcc",
     "library.c",
     "library32.dll",
     "-O2 -s -shared -lversion -lole32",
     false,
     {"KERNEL32.dll", "VERSION.dll", "ole32.dll"}},
    {"x86_64 EXE",
     "x86_64-w64-mingw32-gcc",
     "app.c",
     "app64.exe",
     "-O2 -s -luser32 -ladvapi32 -lshell32",
     false,
     {"KERNEL32.dll", "USER32.dll", "ADVAPI32.dll", "SHELL32.dll"}},
    {"x86_64 DLL",
     "x86_64-w64-mingw32-gcc",
     "library.c",
     "library64.dll",
     "-O2 -s -shared -lversion -lole32",
     false,
     {"KERNEL32.dll", "VERSION.dll", "ole32.dll"}},
    {"i686 EXE with its names in .rdata",
     "i686-w64-mingw32-gcc",
     "names_elsewhere.S",
     "elsewhere32.exe",
     "-s -nostdlib -Wl,--entry=_start",
     true,
     {"KERNEL32.dll", "USER32.dll"}},
    {"x86_64 EXE with its names in .rdata",
     "x86_64-w64-mingw32-gcc",
     "names_elsewhere.S",
     "elsewhere64.exe",
     "-s -nostdlib -Wl,--entry=_start",
     true,
     {"KERNEL32.dll", "USER32.dll"}},
};

bool Have(const std::string& command) {
  // The shell's own lookup: status 0 means that it found the command.
  return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Keeps the rest of each line that holds `marker`, in the order printed: "DLL Name: KERNEL32.dll"
// gives "KERNEL32.dll". Lines without it are skipped.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& marker) {
  std::vector<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos) names.push_back(line.substr(at + marker.size()));
  }
  return names;
}

std::vector<std::string> Oracle(const std::filesystem::path& image, bool names_elsewhere) {
  if (names_elsewhere) {
    return LinesAfter(CommandOutput("llvm-readobj --coff-imports '" + image.string() + "'"),
                      "  Name: ");
  }
  return LinesAfter(CommandOutput("objdump -p '" + image.string() + "'"), "DLL Name: ");
}

std::vector<RealImage> Build(std::string& missing) {
  std::vector<RealImage> images;
  for (const Recipe& r : kRecipes) {
    const char* oracle = r.names_elsewhere ? "llvm-readobj" : "objdump";
    std::string why;
    // Checked before compiling, since an image without its tool would have no list to be compared
    // with.
    if (!Have(oracle)) {
      why = std::string("no ") + oracle;
    } else {
      const std::filesystem::path out = BuildFixture(r.compiler, r.source, r.output, r.flags, why);
      if (!out.empty()) images.push_back({r.what, out, Oracle(out, r.names_elsewhere), r.known});
    }
    // `why` stays empty on success, so it decides what is noted, for example "i686 EXE: no
    // objdump; ".
    if (!why.empty()) missing += std::string(r.what) + ": " + why + "; ";
  }
  return images;
}

}  // namespace

std::filesystem::path BuildFixture(const std::string& compiler, const std::string& source,
                                   const std::string& output, const std::string& flags,
                                   std::string& why) {
  if (!Have(compiler)) {
    why = "no " + compiler;
    return {};
  }
  std::filesystem::path out = ScratchDir() / output;
  // The flags follow the source because the linker takes from a library only what earlier inputs
  // left undefined. Standard error joins the output so that `why` can quote the compiler's
  // messages.
  const std::string command = compiler + " -o '" + out.string() + "' '" + KELVARIN_FIXTURES + "/" +
                              source + "' " + flags + " 2>&1";
  const std::string log = CommandOutput(command);
  // CommandOutput does not pass on the exit status, so the file's presence is the sign of success.
  // That relies on the scratch folder holding no earlier output.
  if (!std::filesystem::exists(out)) {
    why = command + " failed: " + log;
    return {};
  }
  return out;
}

std::string CommandOutput(const std::string& command) {
  std::string text;
  // Where popen fails the result is empty, just as for a command that prints nothing.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

const std::vector<RealImage>& RealImagesNotingMissing() {
  std::string missing;
  const std::vector<RealImage>& images = RealImages(missing);
  if (!missing.empty()) std::printf("[ NOTE     ] not built: %s\n", missing.c_str());
  return images;
}

const std::vector<RealImage>& RealImages(std::string& missing) {
  // Must be initialized before `images`, whose initializer has Build append to it. Later calls
  // build nothing and copy the same text into `missing`, replacing what it held.
  static std::string why;
  static const std::vector<RealImage> images = Build(why);
  missing = why;
  return images;
}
