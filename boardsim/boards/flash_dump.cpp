/*
 * Prints part of a partition's flash as rows of hex and text, folding repeats. The geometry
 * settles whether the node and offset are usable before the contents are read; rows are then views
 * into that one string, which must outlive the loop.
 */
#include "boardsim/boards/flash_dump.h"

#include "board/sim/flash_model.h"

#include <algorithm>
#include <string>

namespace {

constexpr size_t rowBytes = 16;

void printRow(uint64_t at, std::string_view row, FILE* out)
{
    fprintf(out, "%08llx ", static_cast<unsigned long long>(at));
    for (size_t i = 0; i < rowBytes; ++i) {
        if (i == rowBytes / 2)
            fputc(' ', out);
        // Blanks stand in for missing bytes, so the text column of a short last row stays aligned.
        if (i < row.size())
            fprintf(out, " %02x", static_cast<unsigned char>(row[i]));
        else
            fputs("   ", out);
    }
    fputs("  |", out);
    for (char c : row)
        fputc(c >= 0x20 && c < 0x7F ? c : '.', out);
    fputs("|\n", out);
}

}   // namespace

int simFlashDump(std::string_view node, uint64_t offset, uint64_t length, FILE* out)
{
    SimFlashSizes g;
    if (!simFlashGeometry(node, &g)) {
        fprintf(stderr, "%.*s is no flash partition of this board\n", static_cast<int>(node.size()), node.data());
        return -1;
    }
    if (offset > g.size) {
        fprintf(stderr, "offset 0x%llx lies past the end of %.*s (0x%x bytes)\n",
                static_cast<unsigned long long>(offset), static_cast<int>(node.size()), node.data(), g.size);
        return -1;
    }
    std::string contents = simFlashContents(node);
    // Limiting length to what is left before adding keeps the sum from wrapping: offset 0x10 with
    // the largest length ends at g.size.
    uint64_t end = offset + std::min<uint64_t>(length, g.size - offset);
    end = std::min<uint64_t>(end, contents.size());
    std::string_view all = contents;
    std::string_view before;
    bool starred = false;
    for (uint64_t at = offset; at < end; at += rowBytes) {
        std::string_view row = all.substr(at, std::min<uint64_t>(rowBytes, end - at));
        // before keeps the last printed row, so 48 equal bytes give one row and one star; a short
        // last row is printed.
        if (row.size() == rowBytes && row == before) {
            if (!starred)
                fputs("*\n", out);
            starred = true;
            continue;
        }
        printRow(at, row, out);
        before = row;
        starred = false;
    }
    fprintf(out, "%08llx\n", static_cast<unsigned long long>(end));
    return 0;
}
