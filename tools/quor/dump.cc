// quor dump FILE TABLE: a table's rows, each decoded under the schema version it
// was written under, as CSV or JSON.
#include <charconv>
#include <optional>
#include <ostream>

#include "quor/core/catalog/index_meta.h"
#include "quor/core/index/btree/primary.h"
#include "quor/core/index/stored_row.h"
#include "quor/core/table/row_value.h"
#include "quor/core/types/field_type.h"
#include "quor/core/util/format.h"
#include "tools/quor/command.h"
#include "tools/quor/examined_file.h"
#include "tools/quor/value_text.h"

namespace quor::tools {
namespace {

using core::util::Format;

// Both options take a value; RunDump checks the values itself, as the shared parser only splits
// them off.
constexpr OptionSpec kOptions[] = {{"format", true}, {"limit", true}};

constexpr CommandSpec kSpec{
    .name = "dump",
    .help =
        "Usage: quor dump FILE TABLE [--format csv|json] [--limit N]\n"
        "\n"
        "Writes the rows of TABLE in the database FILE in primary key order, each\n"
        "decoded under the schema version it was written under (see quor schema).\n"
        "Every row starts with _row, its row number, and _version, its schema\n"
        "version.\n"
        "\n"
        "  csv   a heading line, then one line per row: _row, _version and every\n"
        "        column ever defined, in column order (dropped ones included); a\n"
        "        column that the row's version does not hold is empty. Fields with\n"
        "        a comma, a quote, a line break or an outer space are quoted, quotes\n"
        "        doubled.\n"
        "  json  an array of objects, one line each, holding _row, _version and\n"
        "        the columns of the row's version in row order.\n"
        "\n"
        "Integers are written as stored: 1- and 8-byte columns unsigned, 2- and\n"
        "4-byte columns signed. A byte column loses the zero bytes that pad it; what\n"
        "is left is written as text when it is UTF-8, else as 0x and hex digits.\n"
        "\n"
        "Options:\n"
        "  --format csv|json  the output format (default csv)\n"
        "  --limit N          write at most N rows\n"
        "  -h, --help         this help\n",
    .min_args = 2,
    .max_args = 2,
    .options = kOptions,
    .exit_help =
        "Exit status: 0 when every row was written; 1 on a failure (the file cannot\n"
        "be opened or read, is not a sound quor database, is open in a database,\n"
        "has a pending log, or a row or page cannot be decoded); 2 on a usage\n"
        "error.\n",
};

enum class OutputFormat { Csv, Json };

// Writes rows in one format as the scan delivers them.
class RowWriter {
 public:
  // Keeps references to the stream and the codec, so both must outlive the writer. The calls go
  // Begin, then Row for each row, then End, which is also needed when there were no rows.
  RowWriter(std::ostream& out, OutputFormat format, const core::RowCodec& codec)
      : out_(out), format_(format), codec_(codec) {}

  void Begin() {
    if (format_ == OutputFormat::Json) {
      // No line break yet: an empty table has to come out as "[]", so the first row brings its
      // own.
      out_ << "[";
      return;
    }
    out_ << "_row,_version";
    // The heading lists the codec's columns in the same order in which Row walks them, which keeps
    // the fields under their names.
    for (const core::FieldInfo& f : codec_.Columns()) {
      out_ << "," << CsvField(core::BytesToString(f.FieldName));
    }
    out_ << "\n";
  }

  // Writes one stored row; false when its version is unknown (its key and
  // version are written all the same).
  bool Row(std::span<const uint8_t> stored) {
    // The stored row starts with its row number, big-endian. Only a pointer is passed, so nothing
    // here checks the length: the caller must pass at least StoredRowKeySize bytes, as the scan
    // callback in RunDump does.
    const uint64_t number = core::util::LoadBE64(stored.data());
    const std::span<const uint8_t> row = stored.subspan(core::StoredRowKeySize);
    // The first byte after the key is the schema version. A row that ends at its key has none: its
    // version is then empty in CSV and null in JSON.
    const core::SchemaVersion* version = row.empty() ? nullptr : codec_.getVersion(row[0]);
    const std::string version_text = row.empty() ? "" : std::to_string(row[0]);
    if (format_ == OutputFormat::Csv) {
      out_ << number << "," << version_text;
      // Walks all the table's columns, not just those of the row's version, so that each line has
      // as many fields as the heading. With four columns, row 1 of an unknown version 99 gives
      // "1,99,,,,".
      for (size_t i = 0; i < codec_.Columns().size(); ++i) {
        out_ << ",";
        // A column the row does not hold and one that holds empty text both come out as an empty
        // field; only the JSON form tells them apart.
        if (version != nullptr) out_ << CsvField(value(row, i).text);
      }
      out_ << "\n";
    } else {
      // The separator goes before the row, not after it, since the writer cannot know whether
      // another row follows.
      out_ << (rows_ == 0 ? "\n" : ",\n") << "{\"_row\":" << number
           << ",\"_version\":" << (row.empty() ? "null" : version_text);
      // Follows the version's own column order. With an unknown version the loop does not run, and
      // the object holds just _row and _version.
      for (size_t i = 0; version != nullptr && i < version->FieldIndices.size(); ++i) {
        const uint8_t field = version->FieldIndices[i];
        // The index is used on Columns() in the next line, so one outside that range is passed
        // over.
        if (field >= codec_.Columns().size()) continue;
        out_ << "," << JsonString(core::BytesToString(codec_.Columns()[field].FieldName)) << ":";
        const ValueText v = value(row, field);
        // Numbers are written bare and a value that could not be read as null; text, hex forms
        // included, becomes a quoted string.
        out_ << (v.kind == ValueText::Null     ? std::string("null")
                 : v.kind == ValueText::Number ? v.text
                                               : JsonString(v.text));
      }
      out_ << "}";
    }
    // Rows of an unknown version count too, because the count decides the separator and the
    // closing bracket.
    ++rows_;
    return version != nullptr;
  }

  void End() {
    // With no rows this completes "[]"; otherwise the last object still lacks its line break.
    if (format_ == OutputFormat::Json) out_ << (rows_ == 0 ? "]\n" : "\n]\n");
    out_.flush();
  }

 private:
  // Column `field` of `row` under the row's version; nothing when the version
  // does not hold it or the row ends inside it.
  ValueText value(std::span<const uint8_t> row, size_t field) const {
    std::optional<std::span<const uint8_t>> bytes =
        codec_.ColumnBytes(row, static_cast<uint8_t>(field));
    if (!bytes) return ValueText{};
    const uint8_t type = codec_.Columns()[field].FieldType;
    return FormatValue(core::readFieldValue(*bytes, type, core::getFieldSize(type)));
  }

  std::ostream& out_;
  OutputFormat format_;
  const core::RowCodec& codec_;
  uint64_t rows_ = 0;
};

}  // namespace

// Runs in three steps: check the options, find the index that holds the rows, then scan it into a
// RowWriter. Failures in the first two steps come before Begin, so they leave the output empty;
// later ones follow output already written.
int RunDump(CommandArgs args, CommandIo& io) {
  int exit = ExitOk;
  std::optional<ParsedArgs> parsed = ParseCommandArgs(kSpec, args, io, exit);
  if (!parsed) return exit;
  OutputFormat format = OutputFormat::Csv;
  if (std::optional<std::string> f = parsed->Option("format")) {
    if (*f == "json") {
      format = OutputFormat::Json;
    } else if (*f != "csv") {
      return UsageError(kSpec, io, "unknown format '" + *f + "' (csv or json)");
    }
  }
  std::optional<uint64_t> limit;
  if (std::optional<std::string> l = parsed->Option("limit")) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(l->data(), l->data() + l->size(), n);
    // The whole value must be digits: "5x" stops early, "-1" does not parse as unsigned, and a
    // number too large for 64 bits sets ec.
    if (l->empty() || ec != std::errc() || end != l->data() + l->size()) {
      return UsageError(kSpec, io, "--limit takes a number of rows, not '" + *l + "'");
    }
    limit = n;
  }

  // Holds both the file and the table. The codec, the index entry and the file handle used below
  // come from it, so it has to live until the scan is over.
  Result<ExaminedTable> found = ExaminedTable::Open(parsed->positional[0], parsed->positional[1]);
  if (!found.ok()) return Failure(kSpec, io, found.error());
  const core::Table& table = *found->table;
  const core::IndexMeta* primary = nullptr;
  // Takes the first index that stores rows; its type is checked afterwards, as it may be a time
  // index.
  for (const core::IndexMeta& meta : table.Indexes().metas()) {
    if (meta.StoresRows()) {
      primary = &meta;
      break;
    }
  }
  if (primary == nullptr) {
    return Failure(kSpec, io,
                   Error::Format("table %s has no primary index, which holds the rows",
                                 parsed->positional[1].c_str()));
  }
  if (primary->IndexType != core::IndexTypePrimary) {
    return Failure(kSpec, io,
                   Error::Format("table %s keeps its rows in the time index %s, which the "
                                 "tool does not read",
                                 parsed->positional[1].c_str(), primary->Name().c_str()));
  }

  RowWriter writer(io.out, format, table.Codec());
  writer.Begin();
  uint64_t written = 0;
  uint64_t undecoded = 0;
  Status scanned = core::OkStatus();
  // A primary index without an entry page has nothing to scan. A limit of 0 must be caught here,
  // since the callback writes a row before it looks at the limit. An absent limit compares unequal
  // to 0, so the scan runs.
  if (primary->EntryPage != core::NoPage && limit != uint64_t{0}) {
    scanned = core::index::BTreePKRangeScan(primary->EntryPage, found->file->Handle(),
                                            core::index::KeyRange::All(),
                                            [&](std::span<const uint8_t> stored) {
                                              // Too short even for the key, so Row must not see
                                              // it. It is counted as undecoded, does not use up
                                              // the limit, and the scan goes on.
                                              if (stored.size() < core::StoredRowKeySize) {
                                                ++undecoded;
                                                return true;
                                              }
                                              if (!writer.Row(stored)) ++undecoded;
                                              ++written;
                                              // Returning false stops the scan. With a limit of 2,
                                              // the second row makes written 2, and 2 < 2 ends it.
                                              return !limit || written < *limit;
                                            });
  }
  // Called before the errors are looked at, so that a JSON array is closed even when the scan
  // broke off.
  writer.End();
  // A broken scan is reported ahead of undecoded rows, with the number of rows written before it.
  if (!scanned.ok()) {
    return Failure(kSpec, io,
                   Error::Wrapf(scanned.error(),
                                "after %llu rows: ", static_cast<unsigned long long>(written)));
  }
  // Such rows do not stop the dump, but they still turn the exit status into a failure once the
  // rest has been written.
  if (undecoded > 0) {
    return Failure(kSpec, io,
                   Error::Format("%llu rows have no schema version the table knows; their "
                                 "columns were not written",
                                 static_cast<unsigned long long>(undecoded)));
  }
  return ExitOk;
}

}  // namespace quor::tools
