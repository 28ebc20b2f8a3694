// quor tables FILE: every live table with its rows, columns, schema versions and
// indexes.
#include <optional>
#include <ostream>

#include "quor/core/types/field_type.h"
#include "tools/quor/command.h"
#include "tools/quor/examined_file.h"
#include "tools/quor/text_table.h"

namespace quor::tools {
namespace {

// The one required argument is what lets RunTables read positional[0] unchecked.
constexpr CommandSpec kSpec{
    .name = "tables",
    .help =
        "Usage: quor tables FILE\n"
        "\n"
        "Lists the tables of the database FILE in directory order: the rows each\n"
        "holds, its live columns (and dropped ones), its schema versions with the\n"
        "active one, and its indexes. Dropped tables are not listed.\n"
        "\n"
        "Options:\n"
        "  -h, --help  this help\n",
    .min_args = 1,
    .max_args = 1,
};

}  // namespace

int RunTables(CommandArgs args, CommandIo& io) {
  int exit = ExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(kSpec, args, io, exit);
  if (!parsed) return exit;
  Result<std::unique_ptr<ExaminedFile>> file = ExaminedFile::Open(parsed->positional[0]);
  if (!file.ok()) return Failure(kSpec, io, file.error());
  // The tables are loaded before any output, so a damaged directory gives an error and not half a
  // list.
  Result<core::TableSet*> tables = (*file)->Tables();
  if (!tables.ok()) return Failure(kSpec, io, tables.error());

  TextTable out({"table", ">rows", ">columns", ">dropped", ">versions", ">active", ">indexes"});
  for (const auto& table : (*tables)->Tables()) {
    size_t dropped = 0;
    for (const core::FieldInfo& f : table->Codec().Columns()) {
      // A dropped column stays in the codec's list with the high bit of its type set.
      dropped += core::IsHighBitSet(f.FieldType) ? 1 : 0;
    }
    // Live columns are what remains of the full list: with 4 defined and 1 dropped, 3 are shown.
    out.Add({core::BytesToString(table->Info().Name), std::to_string(table->TotalRows()),
             std::to_string(table->Codec().Columns().size() - dropped), std::to_string(dropped),
             std::to_string(table->Codec().Versions().size()),
             std::to_string(table->Codec().ActiveVersion()),
             std::to_string(table->Indexes().metas().size())});
  }
  // A database without tables gets a sentence in place of a lone heading, and the command still
  // succeeds.
  if ((*tables)->Tables().empty()) {
    io.out << "no tables\n";
  } else {
    out.Print(io.out);
  }
  return ExitOk;
}

}  // namespace quor::tools
