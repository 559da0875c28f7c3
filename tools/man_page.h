// Manual pages made from the tools' own tables: the usage rows become the
// COMMANDS section, the notes a section of their own, and the page's prose
// comes from its ManPage record. Written as roff (man macros).
#pragma once

#include "tools/tool_args.h"

#include <cstdio>
#include <span>

// A section of prose. Lines are kept as written and refilled by man; an empty
// line starts a paragraph, and a line "TAG\tTEXT" is an item with TAG in bold.
struct ManSection {
    const char* title;
    const char* text;
};

struct ManPage {
    const char* name;
    int section;
    const char* summary;                  // the NAME line after "name \-"
    const ToolTable* tool;                // the usage line and its rows
    const char* notesTitle;               // the section the tool's notes go into
    std::span<const ManSection> before;   // after SYNOPSIS, before the commands
    std::span<const ManSection> after;    // after the commands and notes
};

void writeManPage(const ManPage& page, FILE* out);
// Text escaped for roff: backslashes, minus signs, and a leading '.' or '\''.
void manText(const char* text, size_t size, FILE* out);
