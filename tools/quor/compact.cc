// quor compact FILE NEWFILE: a packed copy of a database, with progress on a
// terminal.
#include "quor/core/compact.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <ostream>

#include "quor/core/base/sentinel_errors.h"
#include "quor/core/util/format.h"
#include "tools/quor/command.h"
#include "tools/quor/examined_file.h"

namespace quor::tools {
namespace {

using core::util::Format;

// The flag true means that the option takes a value.
constexpr OptionSpec kOptions[] = {{"commit-rows", true}};

constexpr CommandSpec kSpec{
    .name = "compact",
    .help =
        "Usage: quor compact FILE NEWFILE [--commit-rows N]\n"
        "\n"
        "Writes NEWFILE, a new database holding what FILE holds: every table, every\n"
        "schema version of each (each row under the version it was written under),\n"
        "every index, refilled, and every row, with the rows packed into shared data\n"
        "pages in key order (time order for a time series). FILE is opened read-only\n"
        "and never changed; it must not be open in a database that writes, nor have\n"
        "a pending log. NEWFILE must not exist. Dropped tables, dropped indexes and\n"
        "the values of dropped columns are not copied. A table whose rows, in key\n"
        "order, are not in schema-version order is refused. On any failure NEWFILE is\n"
        "removed. On a terminal, the rows copied so far are shown on standard error;\n"
        "at the end one line gives the tables, rows and both file sizes.\n"
        "\n"
        "Options:\n"
        "  --commit-rows N  commit the new file every N rows (default 10000; 0: only\n"
        "                   when the dirty pages reach the commit threshold)\n"
        "  -h, --help       this help\n",
    .min_args = 2,
    .max_args = 2,
    .options = kOptions,
    .exit_help =
        "Exit status: 0 when NEWFILE was written; 1 when FILE cannot be read or\n"
        "copied, or NEWFILE exists or cannot be written; 2 on a usage error.\n",
};

// One decimal is kept: 1572864 bytes give "1.5 MiB", while 8192 bytes round down to "0.0 MiB".
std::string Mib(uint64_t bytes) {
  return Format("%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// Gives nullopt when the file cannot be opened or measured. RunCompact then leaves the sizes out
// of its closing line and still succeeds, since the copy is already made.
std::optional<uint64_t> FileSize(const std::string& path) {
  Result<std::unique_ptr<core::OsFile>> f = core::DefaultFileSystem().OpenReadOnly(path);
  if (!f.ok()) return std::nullopt;
  Result<uint64_t> size = (*f)->Size();
  return size.ok() ? std::optional<uint64_t>(*size) : std::nullopt;
}

}  // namespace

// Checks the arguments, then the source, and only then starts the copy, so a usage error or a
// refused source ends the command before core::Compact is called.
int RunCompact(CommandArgs args, CommandIo& io) {
  int exit = ExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(kSpec, args, io, exit);
  if (!parsed) return exit;
  const std::string& src = parsed->positional[0];
  const std::string& dst = parsed->positional[1];
  core::CompactOptions options;
  // Without the option, commit_rows keeps the default that CompactOptions gives it.
  if (std::optional<std::string> n = parsed->Option("commit-rows")) {
    uint64_t rows = 0;
    const auto [end, ec] = std::from_chars(n->data(), n->data() + n->size(), rows);
    // from_chars reads as many digits as it can, so the end must be compared too: "10x" parses as
    // 10 but stops before the x. "-1" and "ten" fail at once, as the target is unsigned, and a
    // number beyond 64 bits sets ec.
    if (ec != std::errc() || end != n->data() + n->size() || n->empty()) {
      return UsageError(kSpec, io, "--commit-rows takes a number of rows, not '" + *n + "'");
    }
    options.commit_rows = rows;
  }
  // Set by the callback below, which holds it by reference. It stays false when no progress line
  // was drawn, and then there is nothing to clear.
  bool drawn = false;
  if (io.err_is_terminal) {
    options.progress = [&io, &drawn](const core::CompactProgress& p) {
      // The carriage return goes back to the start of the line, and the escape sequence after the
      // text erases the rest, so a shorter text leaves no tail of a longer one. The flush is
      // needed because no line break ends the text.
      io.err << "\r"
             << Format("%llu of %llu rows (table %s)", static_cast<unsigned long long>(p.rows),
                       static_cast<unsigned long long>(p.total), p.table.c_str())
             << "\x1b[K" << std::flush;
      drawn = true;
    };
  }
  // The source is refused as every other command refuses it (not a database, a
  // pending log, open in a database), in the same words.
  {
    // The block ends the life of this ExaminedFile before core::Compact is given the same path.
    Result<std::unique_ptr<ExaminedFile>> file = ExaminedFile::Open(src);
    if (!file.ok()) return Failure(kSpec, io, file.error());
  }
  // The clock starts after the check of the source, so the time reported is that of the copy
  // alone.
  const auto start = std::chrono::steady_clock::now();
  Result<core::CompactStats> stats = core::Compact(src, dst, options);
  // Done before the result is looked at, so that an error message, like the closing line, starts
  // on a cleared line.
  if (drawn) io.err << "\r\x1b[K" << std::flush;
  if (!stats.ok()) {
    // An existing target gets a message naming the file; other errors are passed on in their own
    // words.
    if (core::Is(stats.error(), core::ErrCompactTarget)) {
      return Failure(kSpec, io,
                     Error::Format("%s exists; compact writes a new file only", dst.c_str()));
    }
    return Failure(kSpec, io, stats.error());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  io.out << Format("%llu tables, %llu rows, %llu indexes copied in %.2f s",
                   static_cast<unsigned long long>(stats->tables),
                   static_cast<unsigned long long>(stats->rows),
                   static_cast<unsigned long long>(stats->indexes), seconds);
  // Measured after the copy has succeeded. Both sizes are needed for the "in -> out" part; if
  // either is missing, the line ends after the time.
  const std::optional<uint64_t> in = FileSize(src), out = FileSize(dst);
  if (in && out) io.out << "; " << Mib(*in) << " -> " << Mib(*out);
  io.out << "\n";
  return ExitOk;
}

}  // namespace quor::tools
