/*
 * Picks a subcommand by name and gives it the remaining arguments, and supplies the parsing and
 * error reporting that commands share. One table drives both the dispatch and the general help. A
 * command passes its CommandSpec to ParseCommandArgs, which either returns the arguments or has
 * already written the help or error text and set the exit status. Requested help goes to the
 * output stream, while usage errors and failures go to the error stream.
 */
#include "tools/quor/command.h"

#include <ostream>

namespace quor::tools {
namespace {

constexpr CommandEntry kCommands[] = {
    {"info", "the header, page counts by kind, free pages and a pending log", RunInfo},
    {"tables", "the tables, with their rows, columns and indexes", RunTables},
    {"schema", "the columns of a table in every schema version", RunSchema},
    {"indexes", "the indexes of a table", RunIndexes},
    {"check", "an integrity check of the whole file", RunCheck},
    {"dump", "the rows of a table as CSV or JSON", RunDump},
    {"pages", "page kinds and fill: where the space of the file goes", RunPages},
    {"compact", "a packed copy of the file in a new file", RunCompact},
};

void printToolHelp(std::ostream& out) {
  out << "Usage: quor COMMAND [ARGS...]\n"
         "       quor help COMMAND   (or quor COMMAND --help)\n"
         "\n"
         "Inspects a quor database file without changing it: the file is opened\n"
         "read-only under a shared lock, so no database can open it meanwhile. A file\n"
         "with a pending write-ahead log is refused, except by info and check.\n"
         "compact writes a new file and leaves the one it reads as it is.\n"
         "\n"
         "Commands:\n";
  for (const CommandEntry& c : kCommands) {
    // Pads names to ten columns, so "info" gets six spaces. A name must not be longer than ten
    // characters: the subtraction is unsigned and would wrap to a huge count.
    out << "  " << c.name << std::string(10 - std::string_view(c.name).size(), ' ') << c.summary
        << "\n";
  }
  out << "\n" << CommonExitHelp;
}

const CommandEntry* findCommand(std::string_view name) {
  for (const CommandEntry& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

bool isHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

// The span refers to a static array, so it stays valid for the whole run.
std::span<const CommandEntry> Commands() { return kCommands; }

int RunQuor(CommandArgs args, CommandIo& io) {
  if (args.empty()) {
    // Giving no command is a usage error, so the same text goes to the error stream here.
    printToolHelp(io.err);
    return ExitUsage;
  }
  const std::string& first = args[0];
  if (isHelp(first) || first == "help") {
    if (first == "help" && args.size() > 1) {
      const CommandEntry* c = findCommand(args[1]);
      if (c == nullptr) {
        io.err << "quor: unknown command '" << args[1] << "' (see quor --help)\n";
        return ExitUsage;
      }
      // Turns "help check" into "check --help", so each command has a single source of help. The
      // string is a local because the span only points at it and it must last through the call.
      const std::string help = "--help";
      return c->run(CommandArgs(&help, 1), io);
    }
    printToolHelp(io.out);
    return ExitOk;
  }
  const CommandEntry* c = findCommand(first);
  if (c == nullptr) {
    io.err << "quor: unknown command '" << first << "' (see quor --help)\n";
    return ExitUsage;
  }
  return c->run(args.subspan(1), io);
}

std::optional<std::string> ParsedArgs::Option(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [n, v] : options) {
    // Goes on to the end, so the last of several repeated options wins. A given flag yields an
    // empty string, an absent one nullopt.
    if (n == name) value = v;
  }
  return value;
}

// Sets `exit` only when it returns nullopt; after a success the caller's value is untouched.
std::optional<ParsedArgs> ParseCommandArgs(const CommandSpec& spec, CommandArgs args, CommandIo& io,
                                           int& exit) {
  // A pass of its own, so that help is shown even when other arguments are wrong. It stops at
  // "--", after which "-h" is an ordinary argument.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (isHelp(arg)) {
      io.out << spec.help << "\n" << spec.exit_help;
      exit = ExitOk;
      return std::nullopt;
    }
  }
  ParsedArgs parsed;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are positional too, as is everything after "--".
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      exit = UsageError(spec, io, "unknown option '" + arg + "'");
      return std::nullopt;
    }
    const size_t eq = arg.find('=');
    // For "--name=x", eq is 6 and the name is the 4 characters from position 2. Only the first "="
    // separates, so a value may contain more of them.
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* option = nullptr;
    for (const OptionSpec& o : spec.options) {
      if (o.name == name) option = &o;
    }
    if (option == nullptr) {
      exit = UsageError(spec, io, "unknown option '--" + name + "'");
      return std::nullopt;
    }
    if (!option->takes_value) {
      if (eq != std::string::npos) {
        exit = UsageError(spec, io, "option '--" + name + "' takes no value");
        return std::nullopt;
      }
      parsed.options.emplace_back(name, "");
    } else if (eq != std::string::npos) {
      parsed.options.emplace_back(name, arg.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // Consumes the next argument as the value, even when it starts with a dash.
      parsed.options.emplace_back(name, args[++i]);
    } else {
      exit = UsageError(spec, io, "option '--" + name + "' needs a value");
      return std::nullopt;
    }
  }
  if (parsed.positional.size() < spec.min_args) {
    exit = UsageError(spec, io, "missing argument");
    return std::nullopt;
  }
  if (parsed.positional.size() > spec.max_args) {
    // Names the first surplus argument; the size test above guarantees that this index exists.
    exit = UsageError(spec, io, "unexpected argument '" + parsed.positional[spec.max_args] + "'");
    return std::nullopt;
  }
  return parsed;
}

// Returns the status so that callers can print and set `exit` in one statement.
int UsageError(const CommandSpec& spec, CommandIo& io, std::string_view message) {
  io.err << "quor " << spec.name << ": " << message << " (see quor " << spec.name << " --help)\n";
  return ExitUsage;
}

int Failure(const CommandSpec& spec, CommandIo& io, const Error& error) {
  io.err << "quor " << spec.name << ": " << error.Message() << "\n";
  return ExitFailure;
}

}  // namespace quor::tools
