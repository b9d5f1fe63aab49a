#pragma once
// Reading back what an export wrote: its lines and its CSV cells.

#include <sstream>
#include <string>
#include <vector>

namespace mv::test {

// The text's lines without their line ends (LF or CR LF), empty lines left out.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The data rows of a CSV export, split into cells: the first line (the
// captions) left out, quotes only around cells (none doubled inside), so a
// comma between quotes stays in its cell.
inline std::vector<std::vector<std::string>> CsvDataRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    const std::vector<std::string> lines = Lines(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> cells;
        std::string cell;
        bool quoted = false;
        for (char c : lines[i]) {
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) cells.push_back(cell), cell.clear();
            else cell += c;
        }
        cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

}  // namespace mv::test
