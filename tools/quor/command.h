// The commands of the `quor` tool. Each command is a function of its arguments
// (what follows its name on the command line) and of the streams it writes to,
// so that tests run it without a process; the tool's main only dispatches.
//
// Exit statuses, the same for every command: 0 on success, 1 on a failure (a
// file that cannot be read or is refused, damage found, a table not found), 2 on
// a usage error (a missing or extra argument, an unknown option).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor/core/base/errors.h"

namespace quor::tools {

using core::Error;
using core::Result;
using core::Status;

inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

// Where a command writes: its output, and its messages (errors, progress).
struct CommandIo {
  std::ostream& out;
  std::ostream& err;
  // Whether `err` is a terminal: a progress bar is drawn only on one.
  bool err_is_terminal = false;
};

using CommandArgs = std::span<const std::string>;

// The commands, one file each.
int RunInfo(CommandArgs args, CommandIo& io);     // info.cc
int RunTables(CommandArgs args, CommandIo& io);   // tables.cc
int RunSchema(CommandArgs args, CommandIo& io);   // schema.cc
int RunIndexes(CommandArgs args, CommandIo& io);  // indexes.cc
int RunCheck(CommandArgs args, CommandIo& io);    // check.cc
int RunDump(CommandArgs args, CommandIo& io);     // dump.cc
int RunPages(CommandArgs args, CommandIo& io);    // pages.cc
int RunCompact(CommandArgs args, CommandIo& io);  // compact.cc

struct CommandEntry {
  const char* name;
  const char* summary;  // one line for the tool's help
  int (*run)(CommandArgs, CommandIo&);
};

// Every command, in the order the tool's help lists them.
std::span<const CommandEntry> Commands();

// The whole tool: `args` is the command line without the program name
// ("info", "app.db"). With no command, an unknown one, or "help", prints the
// tool's help; "help CMD" and "CMD --help" print the command's.
int RunQuor(CommandArgs args, CommandIo& io);

// --- Argument parsing shared by the commands ---

// An option a command takes: "--name" alone, or "--name VALUE" / "--name=VALUE".
struct OptionSpec {
  std::string_view name;
  bool takes_value = false;
};

// The exit-status paragraph of a command's help, unless it has its own.
inline constexpr const char* CommonExitHelp =
    "Exit status: 0 on success; 1 on a failure (the file cannot be opened or read,\n"
    "is not a sound quor database, is open in a database, or has a pending log);\n"
    "2 on a usage error.\n";

// How a command is called: its name, the positional arguments it takes, its
// options (besides --help) and its help text (usage first), which --help prints
// followed by `exit_help`.
struct CommandSpec {
  const char* name;
  const char* help;
  size_t min_args = 0;
  size_t max_args = 0;
  std::span<const OptionSpec> options = {};
  const char* exit_help = CommonExitHelp;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for a flag)

  // The value of the last --name given, if any.
  std::optional<std::string> Option(std::string_view name) const;
};

// Parses `args` for `spec`. Returns the arguments, or nullopt with `exit` set
// after printing the help (--help or -h anywhere: ExitOk, to io.out) or a usage
// error (ExitUsage, to io.err). "--" ends the options.
std::optional<ParsedArgs> ParseCommandArgs(const CommandSpec& spec, CommandArgs args, CommandIo& io,
                                           int& exit);

// Prints "quor NAME: " + message to io.err and returns ExitUsage, reminding of
// --help.
int UsageError(const CommandSpec& spec, CommandIo& io, std::string_view message);
// Prints "quor NAME: " + the error's message to io.err and returns ExitFailure.
int Failure(const CommandSpec& spec, CommandIo& io, const Error& error);

}  // namespace quor::tools
