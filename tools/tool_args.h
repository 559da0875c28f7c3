// What the command-line tools share: one table of subcommands each, from
// which both the dispatch and the usage text come, a table of flags, and
// number parsing.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

// One subcommand: adding one is a row and its function.
struct ToolCommand {
    std::string_view name;
    const char* args;   // what follows the name, for the usage text
    const char* help;
    int least;          // arguments after the name
    int most;           // -1: no limit
    int (*run)(int argc, char** argv);   // argv[0] is the subcommand
    bool ownHelp = false;   // a tool of its own: it answers "SUBCOMMAND --help" itself
};

// A tool: how it names itself in messages ("boardsim ctl"), how its usage
// line names it ("boardsim ctl DIR"), its rows, and the notes printed after
// them (null for none).
struct ToolTable {
    const char* name;
    const char* commandWord; // "subcommand", "command": for "unknown subcommand X"
    const char* usageName;
    const char* synopsis;   // after usageName on the usage line: "SUBCOMMAND [ARGS]"
    std::span<const ToolCommand> commands;
    const char* notes;
    int helpColumn;         // width of the name-and-arguments column
};

inline void toolUsage(const ToolTable& tool, FILE* out)
{
    fprintf(out, "usage: %s %s\n", tool.usageName, tool.synopsis);
    for (const ToolCommand& c : tool.commands) {
        // Built as a string: a synopsis may be longer than any fixed row.
        std::string left = std::string(c.name) + (*c.args ? " " : "") + c.args;
        // A long synopsis takes its own line; the help goes below it.
        if (static_cast<int>(left.size()) > tool.helpColumn)
            fprintf(out, "  %s\n  %-*s %s\n", left.c_str(), tool.helpColumn, "", c.help);
        else
            fprintf(out, "  %-*s %s\n", tool.helpColumn, left.c_str(), c.help);
    }
    if (tool.notes)
        fputs(tool.notes, out);
}

// The one-line usage of a subcommand given the wrong number of arguments.
inline int toolWrongArgs(const ToolTable& tool, const ToolCommand& c)
{
    fprintf(stderr, "usage: %s %.*s%s%s\n", tool.usageName, static_cast<int>(c.name.size()), c.name.data(),
            *c.args ? " " : "", c.args);
    return 2;
}

// "NAME (talkback) VERSION": the project's version, as the package has it.
inline int toolVersion(const ToolTable& tool)
{
    printf("%s (talkback) %s\n", tool.name, TB_VERSION);
    return 0;
}

// "--help" or its short form "-h".
inline bool toolAsksHelp(const char* arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

// Runs the subcommand argv[0] with its arguments. "--version" prints the
// version; "--help" ("-h") and "help" print the usage on standard output
// (0), and "SUBCOMMAND --help" that subcommand's; no subcommand, an unknown
// one (one line and a hint) or a wrong number of arguments is bad input: a
// message on standard error and 2.
inline int toolDispatch(const ToolTable& tool, int argc, char** argv)
{
    if (argc < 1) {
        toolUsage(tool, stderr);
        return 2;
    }
    if (strcmp(argv[0], "--version") == 0)
        return toolVersion(tool);
    if (toolAsksHelp(argv[0]) || strcmp(argv[0], "help") == 0) {
        toolUsage(tool, stdout);
        return 0;
    }
    for (const ToolCommand& c : tool.commands) {
        if (c.name != argv[0])
            continue;
        int given = argc - 1;
        if (given >= 1 && toolAsksHelp(argv[1]) && !c.ownHelp) {
            printf("usage: %s %.*s%s%s\n  %s\n", tool.usageName, static_cast<int>(c.name.size()), c.name.data(),
                   *c.args ? " " : "", c.args, c.help);
            return 0;
        }
        if (given < c.least || (c.most >= 0 && given > c.most))
            return toolWrongArgs(tool, c);
        return c.run(argc, argv);
    }
    fprintf(stderr, "%s: unknown %s %s (\"%s --help\" lists them)\n", tool.name, tool.commandWord, argv[0],
            tool.usageName);
    return 2;
}

// A flag of a subcommand: "--name VALUE" or "--name=VALUE" stores VALUE in
// *value, "--name" alone (value null) sets *given.
struct ToolFlag {
    std::string_view name;
    const char** value;
    bool* given;
};

// Reads argv[from..argc) as flags. An unknown argument is refused with
// "NAME: unknown argument ARG", a flag whose value is missing with "NAME:
// --flag needs a value", a value given to a flag that takes none with "NAME:
// --flag takes no value"; each returns false.
inline bool toolParseFlags(const char* name, std::span<const ToolFlag> flags, int argc, char** argv, int from)
{
    for (int i = from; i < argc; ++i) {
        std::string_view arg = argv[i];
        const char* inlineValue = nullptr;
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
            inlineValue = argv[i] + eq + 1;
            arg = arg.substr(0, eq);
        }
        const ToolFlag* match = nullptr;
        for (const ToolFlag& f : flags)
            if (f.name == arg)
                match = &f;
        if (!match) {
            fprintf(stderr, "%s: unknown argument %s\n", name, argv[i]);
            return false;
        }
        if (!match->value && inlineValue) {
            fprintf(stderr, "%s: %.*s takes no value\n", name, static_cast<int>(arg.size()), arg.data());
            return false;
        }
        if (match->value) {
            if (!inlineValue && i + 1 >= argc) {
                fprintf(stderr, "%s: %.*s needs a value\n", name, static_cast<int>(arg.size()), arg.data());
                return false;
            }
            *match->value = inlineValue ? inlineValue : argv[++i];
        }
        if (match->given)
            *match->given = true;
    }
    return true;
}

// A number as written: hexadecimal with a 0x prefix, decimal otherwise.
// False for anything else, or above `max`.
inline bool parseNumber(const char* text, unsigned long max, unsigned long* out)
{
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex && !text[2])
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(hex ? text + 2 : text, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > max || (hex && (text[2] == '-' || text[2] == '+')))
        return false;
    *out = v;
    return true;
}

// The value of one hexadecimal digit; -1 for any other character.
inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A hexadecimal number, with or without its 0x prefix.
inline bool parseHex(const char* text, unsigned long max, unsigned long* out)
{
    if (!text)
        return false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    if (!*text || *text == '-' || *text == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 16);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *out = v;
    return true;
}
