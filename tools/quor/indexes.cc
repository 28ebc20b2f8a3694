// quor indexes FILE TABLE: a table's live indexes from its index catalog.
#include <algorithm>
#include <optional>
#include <ostream>

#include "quor/core/catalog/index_meta.h"
#include "quor/core/types/field_type.h"
#include "quor/core/util/format.h"
#include "tools/quor/command.h"
#include "tools/quor/examined_file.h"
#include "tools/quor/text_table.h"

namespace quor::tools {
namespace {

using core::util::Format;

// Both limits are 2, and RunIndexes reads positional[0] and positional[1] relying on that.
constexpr CommandSpec kSpec{
    .name = "indexes",
    .help =
        "Usage: quor indexes FILE TABLE\n"
        "\n"
        "Lists the live indexes of TABLE in the database FILE, in catalog order: the\n"
        "name, the kind (primary, btree, string, time, compose), the columns it\n"
        "covers and its root page (\"empty\" while it holds nothing).\n"
        "\n"
        "Options:\n"
        "  -h, --help  this help\n",
    .min_args = 2,
    .max_args = 2,
};

// An unknown value becomes text with its number, 42 giving "kind 42", so this function has no
// failure to report.
std::string kindName(uint8_t type) {
  switch (type) {
    case core::IndexTypeTime:
      return "time";
    case core::IndexTypePrimary:
      return "primary";
    case core::IndexTypeStr:
      return "string";
    case core::IndexTypeCompose:
      return "compose";
    case core::IndexTypeBTree:
      return "btree";
    default:
      return Format("kind %u", type);
  }
}

}  // namespace

int RunIndexes(CommandArgs args, CommandIo& io) {
  int exit = ExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(kSpec, args, io, exit);
  // Without parsed arguments there is nothing to run, and exit holds the code to return.
  if (!parsed) return exit;
  Result<ExaminedTable> table = ExaminedTable::Open(parsed->positional[0], parsed->positional[1]);
  if (!table.ok()) return Failure(kSpec, io, table.error());

  // Both references lead into the table that table->file owns, so `table` has to outlive them.
  const std::vector<core::FieldInfo>& columns = table->table->Codec().Columns();
  const std::vector<core::IndexMeta>& metas = table->table->Indexes().metas();
  // A table without indexes is a success, told in a sentence instead of a heading with no rows.
  if (metas.empty()) {
    io.out << "table " << parsed->positional[1] << " has no index\n";
    return ExitOk;
  }
  TextTable out({"index", "kind", "columns", ">root page"});
  for (const core::IndexMeta& meta : metas) {
    std::string covered;
    // The count comes from the file, so it is capped before it is used to index FieldIDs.
    const size_t count = std::min<size_t>(meta.FieldCnt, core::IndexMeta::MaxFields);
    for (size_t i = 0; i < count; ++i) {
      if (!covered.empty()) covered += ", ";
      // A field id is a position in `columns`. One beyond the end is shown, not followed: id 7 in
      // a table of 3 columns prints "#7?".
      const uint8_t id = meta.FieldIDs[i];
      covered +=
          id < columns.size() ? core::BytesToString(columns[id].FieldName) : Format("#%u?", id);
    }
    // An index without a root page has no number to show, so NoPage prints as "empty".
    out.Add({meta.Name(), kindName(meta.IndexType), covered,
             meta.EntryPage == core::NoPage ? "empty" : std::to_string(meta.EntryPage)});
  }
  out.Print(io.out);
  return ExitOk;
}

}  // namespace quor::tools
