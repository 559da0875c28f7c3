// A small check that a text is well-formed XML (one root element, tags
// nested and closed, attributes quoted and not repeated, entities known),
// enough to tell whether a browser will open a picture the simulator wrote.
// No DOCTYPE, no CDATA: the simulator writes neither.
#pragma once

#include <map>
#include <string>
#include <vector>

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;   // values with their entities resolved
    std::string text;                                // its own text, entities resolved
};

// True when well-formed; otherwise false with the first fault and where it
// lies in `why`. `elements` gets every element in document order.
bool xmlWellFormed(const std::string& text, std::string* why, std::vector<XmlElement>* elements = nullptr);
