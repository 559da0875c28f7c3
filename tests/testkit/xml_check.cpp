/*
 * Checks XML by recursive descent in one pass: a single offset moves forward through the text, and
 * each step either advances it or records a fault. xmlWellFormed walks the top level, skips space,
 * comments and processing instructions, and hands the root to element, which calls itself for each
 * child. A step that fails returns false, and its callers pass that on at once, so the walk ends
 * at the first fault. Elements go into one flat list, a parent ahead of its children.
 */
#include "xml_check.h"

#include <cctype>
#include <cstdlib>

namespace {

struct Parser {
    const std::string& s;
    size_t at = 0;
    std::string fault;

    bool fail(const std::string& what)
    {
        // The first fault stays, with the offset where the parser stood at that moment. Returning
        // false lets a caller record a fault and leave in one statement.
        if (fault.empty())
            fault = what + " at offset " + std::to_string(at);
        return false;
    }
    // Needs at <= s.size(), since compare throws beyond it. At the very end the rest is empty and
    // the answer is false, so callers need no length test first.
    bool starts(const char* text) const { return s.compare(at, std::char_traits<char>::length(text), text) == 0; }
    void skipSpace()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    // The cast is needed because isalpha is undefined for a negative char.
    static bool nameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
    static bool nameChar(char c)
    {
        return nameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    }
    bool name(std::string* out)
    {
        if (at >= s.size() || !nameStart(s[at]))
            return fail("a name expected");
        size_t from = at;
        while (at < s.size() && nameChar(s[at]))
            ++at;
        *out = s.substr(from, at - from);
        return true;
    }
    // Text up to `end` (exclusive): entities checked and resolved; no '<'.
    bool chars(size_t end, std::string* out)
    {
        while (at < end) {
            char c = s[at];
            if (c == '<')
                return fail("'<' inside text or a value");
            if (c != '&') {
                *out += c;
                ++at;
                continue;
            }
            size_t semi = s.find(';', at);
            // A semicolon beyond `end` belongs to what follows the value or text, so it cannot
            // close this entity.
            if (semi == std::string::npos || semi > end)
                return fail("an unterminated entity");
            std::string e = s.substr(at + 1, semi - at - 1);
            static const std::map<std::string, char> named = {
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            if (named.count(e))
                *out += named.at(e);
            else if (e.size() > 1 && e[0] == '#') {
                // &#65; and &#x41; both give A. A code of 128 or more, such as &#233;, is accepted
                // but stored as a question mark.
                bool hex = e[1] == 'x';
                std::string digits = e.substr(hex ? 2 : 1);
                char* stop = nullptr;
                long v = digits.empty() ? -1 : std::strtol(digits.c_str(), &stop, hex ? 16 : 10);
                // With no digits v is -1 and `stop` is still null, so the test of v must come
                // before `stop` is read.
                if (v <= 0 || *stop != '\0')
                    return fail("a bad character reference &" + e + ";");
                *out += v < 128 ? static_cast<char>(v) : '?';
            } else
                return fail("an unknown entity &" + e + ";");
            at = semi + 1;
        }
        return true;
    }
    // False without a fault means there was nothing to skip; false with one means the closing mark
    // is missing. Callers look for an opening first, so to them false is a failure.
    bool skipMarkup()   // comments and processing instructions; true when one was skipped
    {
        const char* close = starts("<!--") ? "-->" : starts("<?") ? "?>" : nullptr;
        if (!close)
            return false;
        size_t end = s.find(close, at + 2);
        if (end == std::string::npos)
            return fail(std::string("no closing ") + close);
        at = end + std::char_traits<char>::length(close);
        return true;
    }
    bool element(std::vector<XmlElement>* out)
    {
        ++at;   // '<'
        XmlElement e;
        if (!name(&e.name))
            return false;
        // The slot is taken before the children are parsed, which gives document order. It is kept
        // as an index because their push_back may move the vector; the finished element is copied
        // in at its end.
        size_t index = out->size();
        out->push_back({});
        for (;;) {
            size_t before = at;
            skipSpace();
            if (starts("/>")) {
                at += 2;
                (*out)[index] = e;
                return true;
            }
            if (starts(">")) {
                ++at;
                break;
            }
            // Reached when no tag end follows, so an attribute must come, and at least one space
            // before it: a="1"b="2" stops here at b.
            if (at == before)
                return fail("a space expected before an attribute in <" + e.name + ">");
            std::string key, value;
            if (!name(&key))
                return false;
            skipSpace();
            if (at >= s.size() || s[at] != '=')
                return fail("'=' expected after " + key);
            ++at;
            skipSpace();
            if (at >= s.size() || (s[at] != '"' && s[at] != '\''))
                return fail("a quoted value expected for " + key);
            char quote = s[at++];
            size_t end = s.find(quote, at);
            if (end == std::string::npos)
                return fail("an unterminated value of " + key);
            if (!chars(end, &value))
                return false;
            at = end + 1;
            if (!e.attributes.emplace(key, value).second)
                return fail("attribute " + key + " twice in <" + e.name + ">");
        }
        // Content, up to the matching end tag.
        for (;;) {
            if (at >= s.size())
                return fail("<" + e.name + "> never closed");
            if (starts("</")) {
                at += 2;
                std::string closing;
                if (!name(&closing))
                    return false;
                skipSpace();
                if (closing != e.name || at >= s.size() || s[at] != '>')
                    return fail("</" + closing + "> closes <" + e.name + ">");
                ++at;
                (*out)[index] = e;
                return true;
            }
            // Tested before the shorter "<!" below, which would otherwise refuse comments too.
            if (starts("<!--") || starts("<?")) {
                if (!skipMarkup())
                    return false;
                continue;
            }
            if (starts("<![") || starts("<!"))
                return fail("a declaration or CDATA inside <" + e.name + ">");
            if (s[at] == '<') {
                if (!element(out))
                    return false;
                continue;
            }
            // Text runs to the next '<' or to the end of input, where the next turn reports the
            // unclosed element. It is appended, so x, a child and then y give the text xy.
            size_t end = s.find('<', at);
            if (!chars(end == std::string::npos ? s.size() : end, &e.text))
                return false;
        }
    }
};

}   // namespace

bool xmlWellFormed(const std::string& text, std::string* why, std::vector<XmlElement>* elements)
{
    Parser p{text, 0, {}};
    std::vector<XmlElement> found;
    int roots = 0;
    bool ok = true;
    while (ok) {
        p.skipSpace();
        if (p.at >= text.size())
            break;
        if (p.starts("<!--") || p.starts("<?"))
            ok = p.skipMarkup();
        else if (p.starts("<!"))
            ok = p.fail("a declaration");
        else if (text[p.at] == '<')
            ok = ++roots == 1 ? p.element(&found) : p.fail("a second root element");
        else
            ok = p.fail("text outside the root element");
    }
    // An empty text, or one of comments alone, leaves the loop with ok still true; the missing
    // root is caught here.
    if (ok && roots == 0)
        ok = p.fail("no root element");
    if (!ok && why)
        *why = p.fault;
    // Filled after a failure too: an element not yet closed by then is a blank entry.
    if (elements)
        *elements = found;
    return ok;
}
