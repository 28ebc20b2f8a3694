// quor schema FILE TABLE: a table's columns and every schema version, dropped
// columns marked.
#include <optional>
#include <ostream>

#include "quor/core/types/field_type.h"
#include "quor/core/util/format.h"
#include "tools/quor/command.h"
#include "tools/quor/examined_file.h"
#include "tools/quor/text_table.h"

namespace quor::tools {
namespace {

using core::util::Format;

// Both arguments are required, so RunSchema can take positional[0] and positional[1] directly.
constexpr CommandSpec kSpec{
    .name = "schema",
    .help =
        "Usage: quor schema FILE TABLE\n"
        "\n"
        "Prints the columns of TABLE in the database FILE, every column ever defined\n"
        "at its position (dropped ones marked), then each schema version: the\n"
        "columns its rows hold, in row order, and the size of its rows. Rows keep the\n"
        "version they were written under, so old versions stay readable.\n"
        "\n"
        "Options:\n"
        "  -h, --help  this help\n",
    .min_args = 2,
    .max_args = 2,
};

// The mask takes off the bit that marks a dropped column, so such a column still shows its type. A
// code without an entry prints as its number.
std::string typeName(uint8_t type) {
  const core::TypeInfo* info = core::LookupType(type & core::TypeCodeMask);
  return info != nullptr ? std::string(info->Name) : Format("type %u", type & core::TypeCodeMask);
}

}  // namespace

// Nothing is printed until the table has opened, so a failure to open it leaves the standard
// output empty.
int RunSchema(CommandArgs args, CommandIo& io) {
  int exit = ExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(kSpec, args, io, exit);
  if (!parsed) return exit;
  Result<ExaminedTable> table = ExaminedTable::Open(parsed->positional[0], parsed->positional[1]);
  if (!table.ok()) return Failure(kSpec, io, table.error());

  const core::RowCodec& codec = table->table->Codec();
  const std::vector<core::FieldInfo>& columns = codec.Columns();
  size_t dropped = 0;
  TextTable column_table({">#", "name", "type", ">width", ""});
  // The position i is the number that the versions' field indices refer to, so dropped columns
  // keep their row and later ones do not move up.
  for (size_t i = 0; i < columns.size(); ++i) {
    const core::FieldInfo& f = columns[i];
    const bool is_dropped = core::IsHighBitSet(f.FieldType);
    dropped += is_dropped ? 1 : 0;
    column_table.Add({std::to_string(i), core::BytesToString(f.FieldName), typeName(f.FieldType),
                      std::to_string(core::getFieldSize(f.FieldType)),
                      is_dropped ? "dropped" : ""});
  }
  const size_t versions = codec.Versions().size();
  io.out << Format(
      "table %s: %zu column%s (%zu dropped), %zu schema version%s, version %u "
      "active\n\ncolumns:\n",
      core::BytesToString(table->table->Info().Name).c_str(), columns.size(),
      columns.size() == 1 ? "" : "s", dropped, versions, versions == 1 ? "" : "s",
      codec.ActiveVersion());
  column_table.Print(io.out, "  ");

  io.out << "\nversions:\n";
  TextTable version_table({">version", ">row bytes", "columns"});
  for (const core::SchemaVersion& v : codec.Versions()) {
    std::string listed;
    uint32_t row_bytes = 1;  // the version number
    for (uint8_t index : v.FieldIndices) {
      if (!listed.empty()) listed += ", ";
      // An index with no column behind it is shown as its number, such as #9?, and adds no bytes,
      // so the row size then covers only the known columns.
      if (index >= columns.size()) {
        listed += Format("#%u?", index);
        continue;
      }
      listed += core::BytesToString(columns[index].FieldName);
      if (core::IsHighBitSet(columns[index].FieldType)) listed += " (dropped)";
      // Dropped columns count too, since rows of this version still hold them: id, name and age of
      // 8, 32 and 4 bytes give 1 + 44 = 45.
      row_bytes += core::getFieldSize(columns[index].FieldType);
    }
    const bool active = v.Version == codec.ActiveVersion();
    // A version with no columns shows (none) and a row size of 1.
    version_table.Add({std::to_string(v.Version) + (active ? " (active)" : ""),
                       std::to_string(row_bytes), listed.empty() ? "(none)" : listed});
  }
  version_table.Print(io.out, "  ");
  return ExitOk;
}

}  // namespace quor::tools
