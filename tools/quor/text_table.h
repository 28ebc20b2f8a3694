// A table of text for the tool's output: columns as wide as their widest cell,
// two spaces apart, numbers aligned right. Not thread-safe; a plain value.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quor::tools {

class TextTable {
 public:
  // `headings` name the columns; a heading that starts with '>' (dropped from
  // the text) makes its column right-aligned.
  explicit TextTable(std::vector<std::string> headings);
  // Adds a row; missing cells are empty, extra cells are dropped.
  void Add(std::vector<std::string> cells);
  // Writes the headings and the rows, each line indented by `indent`, with no
  // trailing spaces.
  void Print(std::ostream& out, const std::string& indent = "") const;

 private:
  std::vector<std::string> headings_;
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace quor::tools
