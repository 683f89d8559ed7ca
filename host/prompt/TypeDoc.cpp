/*
 * Turns the type information of controls into text on standard output, either a plain listing or a
 * Markdown reference. Both entry points have ReadLibrary fill a Library, then walk its interfaces
 * and after them its enumerations. The listing prints as it goes and gives each getter and setter
 * its own entry; the reference merges them into one table row per property and is gathered in
 * memory, so that a control that can't be read leaves no half-written document. The helpers keep
 * no state between calls, and both entry points return 0 for success and 1 for failure.
 */
#include "prompt/TypeDoc.h"

#include "prompt/TypeLibrary.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace ce::host {

namespace {

using namespace typelib;

// ---------------------------------------------------------------------------
// --members

// Help text wrapped at 100 columns under a member.
void PrintHelp(const std::string& text, const char* indent)
{
    if (text.empty())
        return;
    // Reading word by word folds line breaks and runs of spaces in the help text into single
    // spaces, so callers may join pieces without trimming them.
    std::istringstream words(text);
    std::string word;
    std::string line;
    const size_t width = 100;
    while (words >> word) {
        // The 1 is the space before the new word. With an indent of six, a line holds up to 94
        // characters of text. A longer single word is not split: it gets a line of its own and
        // runs past the width.
        if (!line.empty() && std::string_view(indent).size() + line.size() + 1 + word.size() > width) {
            std::printf("%s%s\n", indent, line.c_str());
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The loop prints a line only when the next word doesn't fit, so the last one is still waiting
    // here.
    if (!line.empty())
        std::printf("%s%s\n", indent, line.c_str());
}

// Negative values print as the eight hex digits of their bit pattern, the usual way to write a
// failing HRESULT: -2147467259 becomes 0x80004005. Others print in decimal. Either form is at most
// ten characters, so the buffer has room.
std::string ValueText(LONG value)
{
    char buffer[16];
    if (value < 0)
        std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
    else
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
    return buffer;
}

void PrintInterface(const Interface& iface)
{
    std::printf("%s %s%s\n", iface.events ? "events" : "interface", iface.name.c_str(), iface.dual ? " (dual)" : "");
    PrintHelp(iface.doc, "    ");
    // Member ids whose help has had its turn; a get and a put of one property share an id.
    std::vector<MEMBERID> documented;
    for (const Function& f : iface.functions) {
        const char* member = "method";
        if (iface.events)
            member = "event";
        else if (f.invkind == INVOKE_PROPERTYGET)
            member = "get";
        else if (f.invkind == INVOKE_PROPERTYPUT)
            member = "put";
        else if (f.invkind == INVOKE_PROPERTYPUTREF)
            member = "putref";
        std::string line = std::string("  ") + member + " " + f.name + "(";
        for (size_t p = 0; p < f.params.size(); ++p) {
            if (p)
                line += ", ";
            if (f.params[p].optional)
                line += "[optional] ";
            line += f.params[p].type;
            if (!f.params[p].name.empty())
                line += " " + f.params[p].name;
        }
        line += ")";
        if (!f.result.empty())
            line += " : " + f.result;
        std::printf("%s    [id %d]\n", line.c_str(), static_cast<int>(f.memid));
        // A property's help once, under its first entry.
        bool seen = false;
        for (MEMBERID id : documented)
            seen = seen || id == f.memid;
        if (!seen) {
            // The id is noted even when this entry's help is empty, so a later entry with the same
            // id prints none either. WriteInterface differs: it takes the first help text that
            // isn't empty.
            documented.push_back(f.memid);
            PrintHelp(f.doc, "      ");
        }
    }
}

void PrintEnum(const Enumeration& e)
{
    std::printf("enum %s\n", e.name.c_str());
    PrintHelp(e.doc, "    ");
    for (const Constant& c : e.values) {
        std::printf("  %s = %s\n", c.name.c_str(), ValueText(c.value).c_str());
        std::string help = c.doc;
        // Two texts "a" and "b" give: Error description: "a" or "b". When the constant has no help
        // of its own, the leading space vanishes in PrintHelp.
        for (size_t i = 0; i < c.texts.size(); ++i)
            help += (i ? " or \"" : " Error description: \"") + c.texts[i] + "\"";
        PrintHelp(help, "      ");
    }
}

// ---------------------------------------------------------------------------
// --doc

// Text for a Markdown table cell.
std::string Cell(const std::string& text)
{
    std::string out;
    // A bare '|' would end the cell and a line break would end the whole table row, so the first
    // is escaped and the second becomes a space.
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// GitHub's heading anchor: lower case, spaces to '-', most punctuation dropped.
std::string Anchor(const std::string& heading)
{
    std::string out;
    // Other characters, bytes outside ASCII included, are dropped: "serialctl.SerialControl" gives
    // "serialctlserialcontrol".
    for (char c : heading) {
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            out += c;
        else if (c == ' ')
            out += '-';
    }
    return out;
}

// One row of the property table, merged from the functions that share a member id.
struct Property {
    MEMBERID memid { 0 };
    std::string name;
    // The getter's result type, or the type of a setter's last parameter while no getter has
    // supplied one.
    std::string type;
    bool get { false };
    bool put { false };
    std::string doc;
};

void WriteInterface(std::ostream& out, const Interface& iface)
{
    out << "### " << (iface.events ? "Events: " : "") << iface.name << "\n\n";
    if (!iface.doc.empty())
        out << iface.doc << "\n\n";
    out << "Interface `" << GuidOf(iface.iid) << "`" << (iface.dual ? ", dual" : "")
        << (iface.events ? ", the source of the control's events" : "") << ".\n\n";
    // Events have no get or put and no result column, so they take a simpler table and leave
    // before the sorting below.
    if (iface.events) {
        out << "| Event | Arguments | Description |\n|---|---|---|\n";
        for (const Function& f : iface.functions) {
            std::string args;
            for (const Param& p : f.params)
                args += (args.empty() ? "" : ", ") + p.name + ": " + p.friendlyType;
            out << "| `" << f.name << "` | " << (args.empty() ? "none" : Cell(args)) << " | " << Cell(f.doc)
                << " |\n";
        }
        out << "\n";
        return;
    }
    // Properties gather their get and put; parameterised ones show their
    // indices.
    std::vector<Property> properties;
    // Points into iface.functions, which stays unchanged for the whole call.
    std::vector<const Function*> methods;
    for (const Function& f : iface.functions) {
        if (f.invkind == INVOKE_FUNC) {
            methods.push_back(&f);
            continue;
        }
        // Looked up afresh for each function, because adding to the vector may move its elements
        // and leave an older pointer dangling.
        Property* p = nullptr;
        for (Property& known : properties) {
            if (known.memid == f.memid)
                p = &known;
        }
        if (!p) {
            properties.emplace_back();
            p = &properties.back();
            p->memid = f.memid;
            p->name = f.name;
            // A setter's last parameter is the new value, not an index. A get with (index) and a
            // put with (index, value) therefore both count one index, and the row's name comes out
            // the same whichever is met first.
            size_t indices = f.invkind == INVOKE_PROPERTYGET ? f.params.size()
                                                               : (f.params.empty() ? 0 : f.params.size() - 1);
            if (indices) {
                p->name += "(";
                for (size_t i = 0; i < indices; ++i)
                    p->name += (i ? ", " : "") + f.params[i].name;
                p->name += ")";
            }
        }
        if (p->doc.empty())
            p->doc = f.doc;
        // The getter overwrites a type taken from a setter, while a setter only fills an empty
        // one, so a getter's type wins in either order.
        if (f.invkind == INVOKE_PROPERTYGET) {
            p->get = true;
            p->type = f.friendlyResult;
        } else {
            p->put = true;
            if (p->type.empty() && !f.params.empty())
                p->type = f.params.back().friendlyType;
        }
    }
    if (!properties.empty()) {
        out << "| Property | Type | Access | Description |\n|---|---|---|---|\n";
        for (const Property& p : properties) {
            // The entry that creates a row also sets one of the flags, so a row without get must
            // have put.
            std::string access = p.get && p.put ? "get, put" : p.get ? "get" : "put";
            out << "| `" << p.name << "` | " << Cell(p.type) << " | " << access << " | " << Cell(p.doc) << " |\n";
        }
        out << "\n";
    }
    if (!methods.empty()) {
        out << "| Method | Parameters | Returns | Description |\n|---|---|---|---|\n";
        for (const Function* f : methods) {
            std::string params;
            for (const Param& p : f->params)
                params += (params.empty() ? "" : ", ") + p.name + ": " + p.friendlyType
                    + (p.optional ? " (optional)" : "");
            out << "| `" << f->name << "` | " << (params.empty() ? "none" : Cell(params)) << " | "
                << (f->friendlyResult.empty() ? "nothing" : Cell(f->friendlyResult)) << " | " << Cell(f->doc)
                << " |\n";
        }
        out << "\n";
    }
}

void WriteEnum(std::ostream& out, const Enumeration& e)
{
    // Decides on the fourth column for the whole table: one constant with a text is enough. The
    // header and every row must follow the same flag, or the columns would not line up.
    bool texts = false;
    for (const Constant& c : e.values)
        texts = texts || !c.texts.empty();
    out << "### " << e.name << "\n\n";
    if (!e.doc.empty())
        out << e.doc << "\n\n";
    out << (texts ? "| Name | Value | Meaning | Error description |\n|---|---|---|---|\n"
                  : "| Name | Value | Meaning |\n|---|---|---|\n");
    for (const Constant& c : e.values) {
        out << "| `" << c.name << "` | " << ValueText(c.value) << " | " << Cell(c.doc) << " |";
        if (texts) {
            std::string joined;
            for (const std::string& t : c.texts)
                joined += (joined.empty() ? "" : "; ") + ("\"" + t + "\"");
            // Constants without a text still need a cell here, since another constant brought the
            // column in.
            out << " " << (joined.empty() ? "none" : Cell(joined)) << " |";
        }
        out << "\n";
    }
    out << "\n";
}

// Returns the whole file. One that can't be opened gives an empty string, just as an empty file
// does, and the caller then leaves the example out.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int ListMembers(const std::string& progId)
{
    Library lib;
    if (!ReadLibrary(progId, lib))
        return 1;
    if (!lib.className.empty()) {
        std::printf("coclass %s %s (%s)\n", lib.className.c_str(), GuidOf(lib.clsid).c_str(), progId.c_str());
        PrintHelp(lib.classDoc, "    ");
    }
    if (lib.hasLib)
        std::printf("library %s %u.%u %s%s%s\n", lib.libName.c_str(), lib.major, lib.minor, GuidOf(lib.libid).c_str(),
            lib.libDoc.empty() ? "" : ": ", lib.libDoc.c_str());
    for (const Interface& iface : lib.interfaces)
        PrintInterface(iface);
    for (const Enumeration& e : lib.enums)
        PrintEnum(e);
    // Checked after printing, so the class, library and enumerations found still appear on
    // standard output although the status is 1.
    if (lib.interfaces.empty()) {
        std::fprintf(stderr, "ctlhost: %s has no type information\n", progId.c_str());
        return 1;
    }
    return 0;
}

// Built at the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<std::string>& ReferenceControls()
{
    static const std::vector<std::string> controls { "serialctl.SerialControl", "uictl.CommandBarControl" };
    return controls;
}

int WriteReference(const std::vector<std::string>& progIds, const std::string& examplesDir)
{
    std::vector<Library> libs;
    for (const std::string& progId : progIds) {
        // Each Library is filled in place at the back of the vector. The first failure returns
        // before anything is written.
        libs.emplace_back();
        if (!ReadLibrary(progId, libs.back()))
            return 1;
    }
    std::ostringstream out;
    // Fixed text that goes into the document word for word. Its list of types explains the names
    // the tables take from friendlyType and friendlyResult, so the two need to be kept in step.
    out << "# The controls: a reference\n\n"
           "<!-- Made by `ctlhost --doc` from the controls' type libraries; a ctest test checks that it matches.\n"
           "     Change the help strings in the interface tables, then run: build/bin/ctlhost --doc > docs/controls.md -->\n\n"
           "Every property, method and event of the controls and of the objects they hand out, with the values and\n"
           "result codes they use. The same text is the help string of each member in the type library, which\n"
           "`ctlhost --members PROGID` prints and any container can read (`ITypeInfo::GetDocumentation`).\n\n"
           "How to read it:\n\n"
           "- Types: `boolean` (true or false; any nonzero value counts as true), `long` (32-bit integer,\n"
           "  VT_I4), `int` (32-bit integer passed as VT_INT), `short` (16-bit integer), `single` (32-bit\n"
           "  floating point), `text`, `variant` (any value),\n"
           "  `object` (another automation object: the members of its interface below).\n"
           "- Access: `get` reads the property, `put` writes it (`obj.Name = value` in a ctlhost script).\n"
           "  Properties with a parameter are read as `obj:Name(i)` and written with\n"
           "  `host.put(obj, \"Name\", i, value)`.\n"
           "- Units: widths and heights are twips, 1/1440 inch: 15 twips are one pixel of the device's 96 DPI.\n"
           "- Positions: items and menu entries count from 1, the texts of a combo box's list from 0.\n"
           "- Results: a call that fails answers an HRESULT; in a ctlhost script it raises an error whose\n"
           "  `hresult` is the code and whose `description` is the error description the control set (empty\n"
           "  when it sets none). The codes are listed per control under its result enumeration.\n\n";
    // The link works only while its target is derived from the same text as the "## " heading
    // below; both use progId.
    for (const Library& lib : libs)
        out << "- [" << lib.progId << "](#" << Anchor(lib.progId) << ")\n";
    out << "\n";
    for (const Library& lib : libs) {
        out << "## " << lib.progId << "\n\n";
        if (!lib.classDoc.empty())
            out << lib.classDoc << "\n\n";
        out << "Class `" << lib.className << "` `" << GuidOf(lib.clsid) << "`";
        if (lib.hasLib)
            out << "; type library `" << lib.libName << "` " << lib.major << "." << lib.minor << " `"
                << GuidOf(lib.libid) << "`";
        out << ".\n\n";
        std::string example = ReadFile(examplesDir + "/reference/" + lib.progId + ".lua");
        // The closing fence must start a line of its own, so a newline is added when the example
        // doesn't end with one.
        if (!example.empty())
            out << "### Example\n\n```lua\n" << example << (example.back() == '\n' ? "" : "\n") << "```\n\n";
        for (const Interface& iface : lib.interfaces)
            WriteInterface(out, iface);
        for (const Enumeration& e : lib.enums)
            WriteEnum(out, e);
    }
    std::string text = out.str();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

} // namespace ce::host
