/*
 * Turns a tool's usage table and a page's prose into roff for the man program. writeManPage fixes
 * the order of the sections; prose breaks the texts into paragraphs and tagged items, and line and
 * manText escape what passes through them so that it prints as it stands. Section titles, page
 * names and the usage name are written unescaped, so they must hold no roff syntax.
 */
#include "tools/man_page.h"

#include <cstring>
#include <string_view>

namespace {

void line(std::string_view text, FILE* out)
{
    manText(text.data(), text.size(), out);
    fputc('\n', out);
}

// A table's text, with its own line breaks: each line refilled as prose.
void prose(const char* text, FILE* out)
{
    std::string_view rest(text);
    bool paragraph = false;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view l = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (l.empty()) {
            paragraph = true;
            continue;
        }
        // The text after the tab becomes the item's body, and later lines without a tab flow into
        // the same item until an empty line.
        size_t tab = l.find('\t');
        if (tab != std::string_view::npos) {
            fputs(".TP\n.B ", out);
            line(l.substr(0, tab), out);
            line(l.substr(tab + 1), out);
            paragraph = false;
            continue;
        }
        // Written late, so that empty lines at the end or before an item leave no .PP, and several
        // in a row give one.
        if (paragraph)
            fputs(".PP\n", out);
        paragraph = false;
        line(l, out);
    }
}

void sections(std::span<const ManSection> list, FILE* out)
{
    for (const ManSection& s : list) {
        fprintf(out, ".SH %s\n", s.title);
        prose(s.text, out);
    }
}

}   // namespace

void manText(const char* text, size_t size, FILE* out)
{
    for (size_t i = 0; i < size; ++i) {
        char c = text[i];
        // Roff takes a line that begins with a dot or a quote as a request; the zero-width \&
        // hides it. Just the start of the text is checked, so callers pass one line at a time.
        if (i == 0 && (c == '.' || c == '\''))
            fputs("\\&", out);
        if (c == '\\')
            fputs("\\e", out);
        else if (c == '-')
            fputs("\\-", out);
        else
            fputc(c, out);
    }
}

void writeManPage(const ManPage& page, FILE* out)
{
    // No date: the page is the same whenever it is made.
    fprintf(out, ".TH %s %d \"\" \"talkback %s\" \"talkback\"\n", page.name, page.section, TB_VERSION);
    fputs(".SH NAME\n", out);
    fprintf(out, "%s \\- ", page.name);
    line(page.summary, out);
    const ToolTable& tool = *page.tool;
    fprintf(out, ".SH SYNOPSIS\n.B %s\n", tool.usageName);
    line(tool.synopsis, out);
    sections(page.before, out);
    if (!tool.commands.empty()) {
        fputs(strcmp(tool.commandWord, "option") == 0 ? ".SH OPTIONS\n" : ".SH COMMANDS\n", out);
        for (const ToolCommand& c : tool.commands) {
            fputs(".TP\n\\fB", out);
            manText(c.name.data(), c.name.size(), out);
            fputs("\\fR", out);
            if (std::string args = toolArgs(c); !args.empty()) {
                fputs(" \\fI", out);
                manText(args.c_str(), args.size(), out);
                fputs("\\fR", out);
            }
            fputc('\n', out);
            line(c.help, out);
        }
    }
    if (tool.notes) {
        fprintf(out, ".SH %s\n", page.notesTitle);
        prose(tool.notes, out);
    }
    sections(page.after, out);
}
