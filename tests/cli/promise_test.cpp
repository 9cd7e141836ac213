// What the tool promises whatever happens meanwhile to the file it reads or
// to its standard output: every line that it ends with a line feed is a
// whole name of the file as it was when the tool opened it, in table order;
// nothing is written after a line that could not be written whole; it exits
// with 0 only when the listing ran to its end; it never hangs; and it dies of
// a signal only where it would have died without its handler. Two tables,
// the ways the file can change and the ways standard output can fail, each
// row checked against the whole promise, then against what that row must
// give exactly.
//
// Each row starts the tool with its standard output on a pipe and a first
// name of 1 MiB, which no pipe holds: the tool is then held inside the write
// of that name, and the test acts once the pipe is full, with no sleep to
// guess by (but for the rows of a pipe of one page, whose first names are
// sized to the page). What each row must list is taken from the names that
// the test wrote into its image. The rows run side by side, each with a
// file of its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/emulator.h"
#include "tests/support/listing_check.h"
#include "tests/support/pe_builder.h"
#include "tests/support/run_tool.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(60);

std::uint32_t PageSize() {
  return static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
}

// Three names: the first from the second page on; the second and the third
// together on the page after it, which is also the file's last.
struct PromiseImage {
  Bytes bytes;
  std::vector<std::string> names;
  std::uint32_t last_page = 0;  // the file offset of that page
};

PromiseImage ImageWhoseFirstNameIs(std::string first) {
  const std::uint32_t page = PageSize();
  PromiseImage made;
  made.names = {std::move(first), "KERNEL32.dll", "USER32.dll"};
  const auto long_end = static_cast<std::uint32_t>(page + made.names[0].size() + 1);
  made.last_page = (long_end + page - 1) / page * page;
  const std::uint32_t at[] = {page, made.last_page, made.last_page + 0x100};
  const std::uint32_t size = made.last_page + page;
  PutHeaders(made.bytes,
             {.import_rva = kIdataRva, .sections = {{kIdataRva, size, kIdataFileOffset}}});
  std::vector<TestDescriptor> table;
  for (std::size_t i = 0; i < made.names.size(); ++i) {
    PutText(made.bytes, at[i], made.names[i]);
    table.push_back({.name = at[i] + kIdataDelta});
  }
  PutDescriptors(made.bytes, kIdataFileOffset, table);
  made.bytes.resize(size);
  return made;
}

// The image of the tables: a first name of 1 MiB, which no pipe holds.
const PromiseImage& TheImage() {
  static const PromiseImage image =
      ImageWhoseFirstNameIs(std::string(std::size_t{1} << 20, 'L') + ".dll");
  return image;
}

// What one run of the tool did: its standard output as the test read it,
// and how it ended.
struct Seen {
  std::string out;
  ToolRun run;
  std::string trouble;  // what went wrong in the test's own steps, if anything
};

// What the promise says of `seen`, for a tool that opened a file listing
// `listing` (its names, and whether its walk runs to its end), with `death`
// the signal it would have died of without its handler (0 for none): the
// first rule broken, or empty.
std::string BrokenRule(const Seen& seen, const Listing& listing, int death) {
  if (!seen.trouble.empty()) return seen.trouble;
  if (seen.run.hung) return "the tool hung";
  // An emulator says on standard error that its program died of a signal;
  // the tool itself says nothing there.
  const bool emulator_said_death =
      Emulator() != nullptr && seen.run.signal != 0 && seen.run.err.starts_with("qemu: ");
  if (!seen.run.err.empty() && !emulator_said_death) {
    return "the tool wrote on standard error: " + seen.run.err;
  }
  if (seen.run.signal != 0 && seen.run.signal != death) {
    return "the tool died of signal " + std::to_string(seen.run.signal) +
           ", which would not have killed it without its handler";
  }
  if (death != 0 && seen.run.signal == 0 && !ToolIsWindows()) {
    return "the tool lived through signal " + std::to_string(death) + ", which kills without it";
  }
  // The names ended so far, as the tool writes them, then at most a part of
  // the next one: the line that could not be written whole.
  const std::string& out = seen.out;
  std::size_t whole = 0;
  std::size_t ended = 0;
  for (; whole < listing.lines.size(); ++whole) {
    const std::string line = Lines({listing.lines[whole]});
    if (out.compare(ended, line.size(), line) != 0) break;
    ended += line.size();
  }
  const std::string rest = out.substr(ended);
  const std::string next = whole < listing.lines.size() ? Lines({listing.lines[whole]}) : "";
  if (!rest.empty() && (rest.size() >= next.size() || next.compare(0, rest.size(), rest) != 0)) {
    return "after " + std::to_string(whole) +
           " whole names, what follows is not a part of the next name";
  }
  if (seen.run.exit_status == 0 && out != Lines(listing.lines)) {
    return "exit status 0 for a listing that did not run to its end";
  }
  return "";
}

// Output as a failure shows it: a name of 1 MiB is no use in a log, so runs
// of one byte are counted.
std::string Shown(const std::string& out) {
  std::string shown;
  for (std::size_t i = 0; i < out.size();) {
    std::size_t run = 1;
    while (i + run < out.size() && out[i + run] == out[i]) ++run;
    const std::string byte = out[i] == '\n' ? "\\n" : std::string(1, out[i]);
    shown += run > 3 ? byte + "{" + std::to_string(run) + "}" : std::string(run, out[i]);
    i += run;
  }
  return shown;
}

// Whether `fd` has reached its end, waiting at most
// until `deadline`; reads what is there into `out`.
bool Drain(int fd, std::string& out, Clock::time_point deadline) {
  char buffer[1 << 16];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Waits until the pipe behind `fd` is full, but for less than a page (wine
// writes in pieces that leave a few bytes free): the tool is then inside
// its write of the first name, which no pipe holds.
bool AwaitFullPipe(int fd, Clock::time_point deadline) {
  const int full = fcntl(fd, F_GETPIPE_SZ) - 4096;
  for (int queued = 0; Clock::now() < deadline;) {
    if (ioctl(fd, FIONREAD, &queued) != 0) return false;
    if (queued >= full) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The signal that a caller leaves SIGBUS (or another) with.
enum class Disposition { kDefault, kIgnored, kBlocked };
const char* Name(Disposition d) {
  return d == Disposition::kDefault   ? "default"
         : d == Disposition::kIgnored ? "ignored"
                                      : "blocked";
}
void LeaveSignal(ToolOptions& options, int signal, Disposition d) {
  if (d == Disposition::kIgnored) options.ignored.push_back(signal);
  if (d == Disposition::kBlocked) options.blocked.push_back(signal);
}

// Runs the rows side by side, a few at a time, and returns what each saw.
// Under an emulator one at a time: it runs this test too, and a fork of an
// emulated process with threads can hang in the emulator's own locks
// before it reaches exec.
template <typename Row>
std::vector<Seen> RunSideBySide(const std::vector<Row>& rows, Seen (*run)(const Row&)) {
  std::vector<Seen> seen(rows.size());
  const std::size_t at_once = Emulator() == nullptr ? 8 : 1;
  for (std::size_t first = 0; first < rows.size(); first += at_once) {
    std::vector<std::thread> running;
    for (std::size_t i = first; i < std::min(rows.size(), first + at_once); ++i) {
      running.emplace_back([&, i] { seen[i] = run(rows[i]); });
    }
    for (std::thread& each : running) each.join();
  }
  return seen;
}

// ---- The file changes under the tool.

struct Cut {
  const char* where;
  std::uint32_t size;      // where the file ends after the cut
  bool grown_back;         // then grown back to its size, with zeros
  bool loses_a_read_page;  // a page that the tool reads after the cut is gone
  Listing lists;           // what the file lists after the cut, of the names written
};

std::vector<Cut> Cuts() {
  const std::uint32_t last = TheImage().last_page;
  const std::vector<std::string>& names = TheImage().names;
  const Listing none{{}, false};
  const Listing first_only{{names[0]}, false};
  const Listing first_two{{names[0], names[1]}, false};
  // Zeros end the second name after its first four bytes, and stand for the
  // whole third one: an empty name.
  const Listing zeros_read{{names[0], names[1].substr(0, 4), ""}, true};
  return {
      {"to zero", 0, false, true, none},
      {"at a page boundary, before the second name", last, false, true, first_only},
      {"inside a page, between the second name and the third", last + 0x80, false, false,
       first_two},
      {"inside the second name", last + 4, false, false, first_only},
      {"inside the second descriptor", kIdataFileOffset + test_pe::kDescriptorSize + 10, false,
       false, none},
      {"inside the section table", HeadersOf(TheImage().bytes).section_table + 0x10, false, false,
       none},
      {"inside the second name, then grown back to its size", last + 4, true, false, zeros_read},
  };
}

void ApplyCut(const std::string& path, const Cut& cut, std::string& trouble) {
  if (truncate(path.c_str(), cut.size) != 0 ||
      (cut.grown_back &&
       truncate(path.c_str(), static_cast<off_t>(TheImage().bytes.size())) != 0)) {
    trouble = "the test could not cut the file";
  }
}

struct CutRow {
  Cut cut;
  bool while_blocked;  // else before the tool starts
  Disposition sigbus;
  bool sends;  // SIGBUS sent twice, 50 ms apart, while the write is blocked
  std::string path;

  std::string What() const {
    return std::string("cut ") + cut.where +
           (while_blocked ? ", while blocked" : ", before the start") + ", SIGBUS " + Name(sigbus) +
           (sends ? ", sent twice" : "");
  }
};

Seen RunCutRow(const CutRow& row) {
  Seen seen;
  if (!row.while_blocked) ApplyCut(row.path, row.cut, seen.trouble);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {"", {}, "no pipe"};
  ToolOptions options;
  options.stdout_fd = ends[1];
  LeaveSignal(options, SIGBUS, row.sigbus);
  const StartedTool tool = StartTool({row.path}, options);
  close(ends[1]);
  const auto deadline = Clock::now() + kPatience;
  if (row.while_blocked || row.sends) {
    if (!AwaitFullPipe(ends[0], deadline)) {
      seen.trouble = "the tool never filled the pipe";
    }
    if (row.sends) {
      kill(tool.pid, SIGBUS);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(tool.pid, SIGBUS);
    }
    if (row.while_blocked) ApplyCut(row.path, row.cut, seen.trouble);
  }
  if (!Drain(ends[0], seen.out, deadline)) kill(tool.pid, SIGKILL);
  close(ends[0]);
  seen.run = FinishTool(tool);
  return seen;
}

// Why this build cannot show the row, or null where it can.
const char* WhyNotHere(const CutRow& row) {
  if (ToolIsWindows() && (row.sigbus != Disposition::kDefault || row.sends)) {
    return "SIGBUS as a caller leaves it is the POSIX host's; wine's own handler takes it";
  }
  if (row.while_blocked && row.cut.loses_a_read_page) return WhyLostPagesGoUnseen();
  return nullptr;
}

TEST(PromiseTest, HoldsWhereverAndWheneverTheFileIsCut) {
  std::vector<CutRow> rows;
  for (const Cut& cut : Cuts()) {
    for (const bool while_blocked : {false, true}) {
      for (const Disposition sigbus :
           {Disposition::kDefault, Disposition::kIgnored, Disposition::kBlocked}) {
        for (const bool sends : {false, true}) {
          // SIGBUS is sent while the write blocks, so only where a write
          // does: a cut before the start that takes the first name with it
          // leaves the tool nothing to block in.
          if (sends && !while_blocked && cut.lists.lines.empty()) continue;
          CutRow row{cut, while_blocked, sigbus, sends, ""};
          if (const char* why = WhyNotHere(row)) {
            std::cout << "skipped: " << row.What() << ": " << why << "\n";
            continue;
          }
          row.path = WriteFile(TheImage().bytes).string();
          rows.push_back(row);
        }
      }
    }
  }
  const std::vector<Seen> seen = RunSideBySide(rows, RunCutRow);

  const Listing whole{TheImage().names, true};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CutRow& row = rows[i];
    SCOPED_TRACE(row.What());
    // What the file lists as the tool opened it, and the signal it dies of
    // without a handler: SIGBUS sent where the caller left its default
    // action. node sets SIGBUS to its default and unblocks it as it starts
    // (README: "a signal that the caller ignored or blocked is at its default
    // all the same"), so a SIGBUS sent kills the npm package whatever the
    // caller left.
    const Listing& listing = row.while_blocked ? whole : row.cut.lists;
    const bool default_action = row.sigbus == Disposition::kDefault || ToolIsNode();
    const int death = row.sends && default_action ? SIGBUS : 0;
    EXPECT_EQ(BrokenRule(seen[i], listing, death), "");
    if (death != 0) continue;
    if (row.while_blocked) {
      // The first name was copied before the write began; the file changed
      // before anything else was read.
      EXPECT_EQ(Shown(seen[i].out), Shown(Lines({whole.lines[0]})));
      EXPECT_EQ(seen[i].run.exit_status, 1);
    } else {
      EXPECT_EQ(Shown(seen[i].out), Shown(Lines(listing.lines)));
      EXPECT_EQ(seen[i].run.exit_status, listing.complete ? 0 : 1);
    }
  }
}

// ---- Standard output fails under the tool.

enum class Output {
  kPipe,
  kNonBlockingPipe,
  // Non-blocking, and of one page, the least a pipe can be: a write into it
  // while it is empty moves exactly that page, however much it was handed.
  kOnePagePipe,
  // The same, but its second write fails (EIO), and only that one: strace
  // puts the fault in.
  kFailsOnce,
  // The same, but every write after the first moves nothing and reports no
  // error, as a device or a user-space file system may: strace again.
  kMovesNothing,
  kFull,
  kReaderGoesAway,
  kFileTooSmall,
};

struct OutputRow {
  const char* what;
  Output output;
  int raises;  // the signal that the failed write raises, or 0
  bool sends;  // SIGBUS, ignored, sent twice while the tool waits for room
  Disposition disposition;
  PromiseImage image;
  std::string path;

  std::string What() const {
    return raises == 0 ? what : std::string(what) + ", its signal " + Name(disposition);
  }
};

// Where a file too small for the listing ends: inside the first name.
constexpr std::uint64_t kFileRoom = 100000;

// The size of a pipe made as small as it can be: one page of the kernel's,
// which is not always the page of the program that asks (an emulator's
// guest may have larger ones).
std::size_t OnePagePipe() {
  static const std::size_t size = [] {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::size_t{0};
    const int set = fcntl(ends[1], F_SETPIPE_SZ, 1);
    close(ends[0]);
    close(ends[1]);
    return set > 0 ? static_cast<std::size_t>(set) : std::size_t{0};
  }();
  return size;
}

Seen RunOutputRow(const OutputRow& row) {
  Seen seen;
  ToolOptions options;
  if (row.raises != 0) LeaveSignal(options, row.raises, row.disposition);
  if (row.sends) LeaveSignal(options, SIGBUS, Disposition::kIgnored);
  if (row.output == Output::kFailsOnce || row.output == Output::kMovesNothing) {
    // A build with LeakSanitizer cannot look for leaks while it is traced,
    // and says so at its end: the other rows look for them.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string no_leak_check =
        std::string("ASAN_OPTIONS=") + (sanitizer == nullptr ? "" : sanitizer) + ":detect_leaks=0";
    options.wrapper = {"strace",
                       "-o",
                       "/dev/null",
                       "-e",
                       "trace=writev",
                       "-e",
                       row.output == Output::kFailsOnce ? "inject=writev:error=EIO:when=2"
                                                        : "inject=writev:retval=0:when=2+"};
    options.wrapper.insert(options.wrapper.end(), {"env", no_leak_check});
  }
  if (row.output == Output::kFull || row.output == Output::kFileTooSmall) {
    const std::string out_path = row.output == Output::kFull ? "/dev/full" : row.path + ".out";
    options.stdout_path = out_path;
    if (row.output == Output::kFileTooSmall) options.file_size_limit = kFileRoom;
    seen.run = RunTool({row.path}, options);
    if (row.output == Output::kFileTooSmall) seen.out = FileContent(out_path);
    return seen;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {"", {}, "no pipe"};
  const bool one_page = row.output == Output::kOnePagePipe || row.output == Output::kFailsOnce ||
                        row.output == Output::kMovesNothing;
  const bool non_blocking = row.output == Output::kNonBlockingPipe || one_page;
  if (non_blocking) fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  if (one_page && fcntl(ends[1], F_SETPIPE_SZ, 1) != static_cast<int>(OnePagePipe())) {
    return {"", {}, "no pipe of one page"};
  }
  options.stdout_fd = ends[1];
  const StartedTool tool = StartTool({row.path}, options);
  const auto deadline = Clock::now() + kPatience;
  if (!AwaitFullPipe(ends[0], deadline)) {
    seen.trouble = "the tool never filled the pipe";
  }
  if (row.sends) {
    // The pipe is full: the tool waits in poll for room, or is about to.
    kill(tool.pid, SIGBUS);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(tool.pid, SIGBUS);
  }
  // The open file description is the caller's and the tool's both.
  if (non_blocking && (fcntl(ends[1], F_GETFL) & O_NONBLOCK) == 0) {
    seen.trouble = "the tool cleared O_NONBLOCK on its standard output";
  }
  close(ends[1]);
  if (row.output == Output::kReaderGoesAway) {
    close(ends[0]);
  } else {
    if (!Drain(ends[0], seen.out, deadline)) kill(tool.pid, SIGKILL);
    close(ends[0]);
  }
  seen.run = FinishTool(tool);
  return seen;
}

// Why this build cannot show the row, or null where it can.
const char* WhyNotHere(const OutputRow& row) {
  if (ToolIsWindows() && row.sends) {
    return "SIGBUS as a caller leaves it is the POSIX host's; wine's own handler takes it";
  }
  if (ToolIsWindows() &&
      (row.output == Output::kFailsOnce || row.output == Output::kMovesNothing)) {
    return "wine writes standard output with calls of its own, not the tool's writev";
  }
  if (ToolIsWindows() && row.raises == SIGXFSZ && row.disposition == Disposition::kDefault) {
    return "under wine the write past the limit is then reported to the program as done";
  }
  return nullptr;
}

TEST(PromiseTest, HoldsWhateverBecomesOfStandardOutput) {
  const std::size_t page = OnePagePipe();
  ASSERT_GT(page, 4u) << "no pipe of one page";
  const auto first_name_of = [](std::size_t size) { return std::string(size - 4, 'L') + ".dll"; };
  const struct {
    const char* what;
    Output output;
    int raises;
    bool sends;
    std::size_t first_name;  // its size, where it is not TheImage's 1 MiB
  } outputs[] = {
      {"a pipe, read to its end", Output::kPipe, SIGPIPE, false, 0},
      {"a non-blocking pipe that fills", Output::kNonBlockingPipe, SIGPIPE, false, 0},
      {"a non-blocking pipe that fills, SIGBUS sent twice while the tool waits for room",
       Output::kNonBlockingPipe, 0, true, 0},
      // Each way a write can move a part of a line: part of the text; the
      // text whole but not its line feed; part of it, then the rest but not
      // the line feed.
      {"a pipe of one page, a first name a little longer", Output::kOnePagePipe, 0, false,
       page + 100},
      {"a pipe of one page, a first name of one page", Output::kOnePagePipe, 0, false, page},
      {"a pipe of one page, a first name of two pages", Output::kOnePagePipe, 0, false, 2 * page},
      {"a pipe of one page whose second write fails once", Output::kFailsOnce, 0, false, 0},
      {"a pipe of one page whose writes after the first move nothing", Output::kMovesNothing, 0,
       false, 0},
      {"/dev/full", Output::kFull, 0, false, 0},
      {"a pipe whose reader goes away", Output::kReaderGoesAway, SIGPIPE, false, 0},
      {"a file that takes only part of the first name", Output::kFileTooSmall, SIGXFSZ, false, 0},
  };
  std::vector<OutputRow> rows;
  for (const auto& output : outputs) {
    for (const Disposition disposition : {Disposition::kDefault, Disposition::kIgnored}) {
      // A row that raises no signal stands for both.
      if (output.raises == 0 && disposition != Disposition::kDefault) continue;
      OutputRow row{output.what,
                    output.output,
                    output.raises,
                    output.sends,
                    disposition,
                    output.first_name == 0
                        ? TheImage()
                        : ImageWhoseFirstNameIs(first_name_of(output.first_name)),
                    ""};
      if (const char* why = WhyNotHere(row)) {
        std::cout << "skipped: " << row.What() << ": " << why << "\n";
        continue;
      }
      row.path = WriteFile(row.image.bytes).string();
      rows.push_back(std::move(row));
    }
  }
  const std::vector<Seen> seen = RunSideBySide(rows, RunOutputRow);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const OutputRow& row = rows[i];
    SCOPED_TRACE(row.What());
    const Listing whole{row.image.names, true};
    const bool fails = row.output != Output::kPipe && row.output != Output::kNonBlockingPipe &&
                       row.output != Output::kOnePagePipe;
    // Where the write fails and its signal's action is the default, the
    // kernel ends the tool by it, as it would without any handler.
    const int death = fails && row.disposition == Disposition::kDefault ? row.raises : 0;
    if (ToolIsNode() && row.sends) {
      // node sets SIGBUS to its default as it starts (README: "a signal that
      // the caller ignored or blocked is at its default all the same"), so
      // the SIGBUS sent while the npm package waits for room kills it.
      EXPECT_EQ(BrokenRule(seen[i], whole, SIGBUS), "");
      continue;
    }
    if (ToolIsNode() && row.output == Output::kFailsOnce) {
      // node's own write takes a failure after a part of the line went out,
      // in the same call, for a short write (README: "a write that fails
      // after part of a line went out"): the next write goes through, and
      // the line with it.
      EXPECT_EQ(BrokenRule(seen[i], whole, 0), "");
      EXPECT_EQ(Shown(seen[i].out), Shown(Lines(whole.lines)));
      EXPECT_EQ(seen[i].run.exit_status, 0);
      continue;
    }
    if ((ToolIsWindows() || ToolIsNode()) && death != 0) {
      // wine ignores SIGPIPE and SIGXFSZ itself, and so does node (README:
      // "node ignores SIGPIPE", "node ignores SIGXFSZ"); the failed write is
      // then the tool's to see, as with those signals ignored.
      EXPECT_EQ(BrokenRule(seen[i], whole, 0), "");
      continue;
    }
    EXPECT_EQ(BrokenRule(seen[i], whole, death), "");
    if (death != 0) continue;
    if (!fails) {
      EXPECT_EQ(Shown(seen[i].out), Shown(Lines(whole.lines)));
    } else if (row.output == Output::kFileTooSmall) {
      // The part of the name that fitted, and nothing after it.
      EXPECT_EQ(Shown(seen[i].out), Shown(whole.lines[0].substr(0, kFileRoom)));
    } else if (row.output == Output::kFailsOnce || row.output == Output::kMovesNothing) {
      // The page that the first write moved, and nothing after it, though
      // a write after the failed one would go through; a write that moves
      // nothing is not tried for ever.
      EXPECT_EQ(Shown(seen[i].out), Shown(whole.lines[0].substr(0, page)));
    }
    EXPECT_EQ(seen[i].run.exit_status, fails ? 1 : 0);
  }
}

}  // namespace
