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
#include <vector>

// A subcommand's flag in its table, which both its parse and its usage text
// come from: "--name VALUE" (value: the usage's word for it) or the switch
// "--name" (value null). Row `id` of the table (the subcommand's enum of its
// flags, checked by toolOptionsInOrder); a row without a name shows the
// earlier row `id` once more (a second form of the subcommand) and is no
// flag of its own. The usage shows it between `before` and `after`, "["
// and "]" (optional) unless given, and under `shownAs` when that one name
// stands for several flags ("--mtdN-size"); an empty `shownAs` leaves it out.
struct ToolOption {
    int id;
    std::string_view name;
    const char* value = nullptr;
    const char* before = "[";
    const char* after = "]";
    const char* shownAs = nullptr;
};

// Each named row at its own index, each unnamed one naming an earlier named row.
constexpr bool toolOptionsInOrder(std::span<const ToolOption> options)
{
    for (size_t r = 0; r < options.size(); ++r) {
        const ToolOption& o = options[r];
        bool ok = o.name.empty() ? o.id >= 0 && static_cast<size_t>(o.id) < r && !options[o.id].name.empty()
                                 : o.id == static_cast<int>(r);
        if (!ok)
            return false;
    }
    return true;
}

// The options' part of the usage text: each row as the usage shows it, one
// space between.
inline std::string toolOptionsUsage(std::span<const ToolOption> options)
{
    std::string text;
    for (const ToolOption& o : options) {
        if (o.shownAs && !*o.shownAs)
            continue;
        const ToolOption& flag = options[o.id];
        text += text.empty() ? "" : " ";
        text += o.before;
        text += o.shownAs ? std::string_view(o.shownAs) : flag.name;
        text += flag.value ? std::string(" ") + flag.value : std::string();
        text += o.after;
    }
    return text;
}

// One subcommand: adding one is a row and its function.
struct ToolCommand {
    std::string_view name;
    const char* args;   // what follows the name, for the usage text
    const char* help;
    int least;                                  // arguments after the name
    int most;                                   // -1: no limit
    int (*run)(int argc, char** argv);          // argv[0] is the subcommand
    bool ownHelp = false;                       // a tool of its own: it answers "SUBCOMMAND --help" itself
    std::span<const ToolOption> options = {};   // its flags, shown in the usage after args
};

// What follows a subcommand's name in its usage: its arguments, then its flags.
inline std::string toolArgs(const ToolCommand& c)
{
    std::string options = toolOptionsUsage(c.options);
    return std::string(c.args) + (*c.args && !options.empty() ? " " : "") + options;
}

// A tool: how it names itself in messages ("boardsim ctl"), how its usage
// line names it ("boardsim ctl DIR"), its rows, and the notes printed after
// them (null for none).
struct ToolTable {
    const char* name;
    const char* commandWord;   // "subcommand", "command": for "unknown subcommand X"
    const char* usageName;
    const char* synopsis;   // after usageName on the usage line: "SUBCOMMAND [ARGS]"
    std::span<const ToolCommand> commands;
    const char* notes;
    int helpColumn;   // width of the name-and-arguments column
};

inline void toolUsage(const ToolTable& tool, FILE* out)
{
    fprintf(out, "usage: %s %s\n", tool.usageName, tool.synopsis);
    for (const ToolCommand& c : tool.commands) {
        // Built as a string: a synopsis may be longer than any fixed row.
        std::string args = toolArgs(c);
        std::string left = std::string(c.name) + (args.empty() ? "" : " ") + args;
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
    std::string args = toolArgs(c);
    fprintf(stderr, "usage: %s %.*s%s%s\n", tool.usageName, static_cast<int>(c.name.size()), c.name.data(),
            args.empty() ? "" : " ", args.c_str());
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
            std::string args = toolArgs(c);
            printf("usage: %s %.*s%s%s\n  %s\n", tool.usageName, static_cast<int>(c.name.size()), c.name.data(),
                   args.empty() ? "" : " ", args.c_str(), c.help);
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

// Reads argv[from..argc) as flags: rows `count`, row i named name(i) (an
// empty name is no flag) and taking a value when takesValue(i); set(i,
// VALUE) stores what "--name VALUE" or "--name=VALUE" gave (null for a
// switch). An unknown argument is refused with "NAME: unknown argument
// ARG", a flag whose value is missing with "NAME: --flag needs a value", a
// value given to a flag that takes none with "NAME: --flag takes no value";
// each returns false.
template <class Name, class TakesValue, class Set>
bool toolParseRows(const char* name, size_t count, Name rowName, TakesValue takesValue, Set set, int argc, char** argv,
                   int from)
{
    for (int i = from; i < argc; ++i) {
        std::string_view arg = argv[i];
        const char* inlineValue = nullptr;
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
            inlineValue = argv[i] + eq + 1;
            arg = arg.substr(0, eq);
        }
        size_t match = count;
        for (size_t r = 0; r < count; ++r)
            if (!rowName(r).empty() && rowName(r) == arg)
                match = r;
        if (match == count) {
            fprintf(stderr, "%s: unknown argument %s\n", name, argv[i]);
            return false;
        }
        if (!takesValue(match) && inlineValue) {
            fprintf(stderr, "%s: %.*s takes no value\n", name, static_cast<int>(arg.size()), arg.data());
            return false;
        }
        const char* value = nullptr;
        if (takesValue(match)) {
            if (!inlineValue && i + 1 >= argc) {
                fprintf(stderr, "%s: %.*s needs a value\n", name, static_cast<int>(arg.size()), arg.data());
                return false;
            }
            value = inlineValue ? inlineValue : argv[++i];
        }
        set(match, value);
    }
    return true;
}

// A flag of a subcommand: "--name VALUE" or "--name=VALUE" stores VALUE in
// *value, "--name" alone (value null) sets *given.
struct ToolFlag {
    std::string_view name;
    const char** value;
    bool* given;
};

inline bool toolParseFlags(const char* name, std::span<const ToolFlag> flags, int argc, char** argv, int from)
{
    return toolParseRows(
        name, flags.size(), [&](size_t r) { return flags[r].name; },
        [&](size_t r) { return flags[r].value != nullptr; },
        [&](size_t r, const char* value) {
            if (flags[r].value)
                *flags[r].value = value;
            if (flags[r].given)
                *flags[r].given = true;
        },
        argc, argv, from);
}

// What a parse of a subcommand's options gave: row r's value (null when not
// given, and for a switch) and whether it was given.
struct ToolGiven {
    std::vector<const char*> value;
    std::vector<bool> given;
};

// Reads argv[from..argc) as the flags of `options` into *given, as
// toolParseRows says.
inline bool toolParseOptions(const char* name, std::span<const ToolOption> options, int argc, char** argv, int from,
                             ToolGiven* given)
{
    given->value.assign(options.size(), nullptr);
    given->given.assign(options.size(), false);
    return toolParseRows(
        name, options.size(), [&](size_t r) { return options[r].name; },
        [&](size_t r) { return options[r].value != nullptr; },
        [&](size_t r, const char* value) {
            given->value[r] = value;
            given->given[r] = true;
        },
        argc, argv, from);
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
