/*
 * Collects rows of cells and prints them in aligned columns. Widths are worked out afresh in each
 * Print, so rows may be added between calls.
 */
#include "tools/quor/text_table.h"

#include <algorithm>
#include <ostream>

namespace quor::tools {

TextTable::TextTable(std::vector<std::string> headings) : headings_(std::move(headings)) {
  for (std::string& h : headings_) {
    const bool right = !h.empty() && h[0] == '>';
    if (right) h.erase(0, 1);
    right_.push_back(right);
  }
}

void TextTable::Add(std::vector<std::string> cells) {
  // Print indexes every row by heading column, so each stored row must have exactly as many cells
  // as there are headings.
  cells.resize(headings_.size());
  rows_.push_back(std::move(cells));
}

void TextTable::Print(std::ostream& out, const std::string& indent) const {
  std::vector<size_t> width(headings_.size());
  for (size_t c = 0; c < headings_.size(); ++c) {
    width[c] = headings_[c].size();
    for (const auto& row : rows_) width[c] = std::max(width[c], row[c].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text = indent;
    for (size_t c = 0; c < cells.size(); ++c) {
      // Cannot underflow, since the width is the column's maximum: "7" under "age" gets two
      // spaces, in front if right-aligned.
      const std::string pad(width[c] - cells[c].size(), ' ');
      if (c > 0) text += "  ";
      text += right_[c] ? pad + cells[c] : cells[c] + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << "\n";
  };
  line(headings_);
  for (const auto& row : rows_) line(row);
}

}  // namespace quor::tools
