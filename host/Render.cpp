// The SVG drawing of the form and its command bars, and its conversion to
// PNG through rsvg-convert.
#include "Render.h"
#include "Utf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. ConvertSvgToPng hands it to the converter, which
// thus inherits this process's environment.
extern char** environ;

namespace ce::host {

namespace {

// Colours of the device's classic look.
constexpr char kFace[] = "#d4d0c8";
constexpr char kLight[] = "#ffffff";
constexpr char kShadow[] = "#808080";
constexpr char kDark[] = "#404040";
constexpr char kText[] = "#000000";
constexpr char kGrayText[] = "#8c8c8c";
constexpr char kPressedFace[] = "#bcb8b0";
constexpr char kFormFace[] = "#f4f4f0";

std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise compare
        // as negative and turn into question marks. A carriage return is replaced too; tab and
        // newline stay.
        default:
            // Control characters are not allowed in XML text.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                out += '?';
            else
                out += c;
        }
    }
    return out;
}

// The text becomes UTF-8 first, so the byte-wise escaping above serves both string types.
std::string Escape(std::u16string_view text)
{
    return Escape(Utf16ToUtf8(text));
}

class SvgWriter {
public:
    void Line(const std::string& text)
    {
        m_out.append(m_depth * 2, ' ');
        m_out += text;
        m_out += '\n';
    }
    void Open(const std::string& tag)
    {
        Line(tag);
        ++m_depth;
    }
    // The depth drops before the line is written, which lines the closing tag up with its opening
    // one. Every call needs an earlier Open, because the depth is unsigned and would wrap below
    // zero.
    void Close(const std::string& tag)
    {
        --m_depth;
        Line(tag);
    }
    // Moves the text out of the writer, so it belongs after the last Close.
    std::string Take() { return std::move(m_out); }

private:
    std::string m_out;
    size_t m_depth { 0 };
};

// %g keeps six significant digits and drops trailing zeros: 10.0 gives "10" and 14.571428 gives
// "14.5714".
std::string Num(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// The fill and the extra attributes go in exactly as given, so extra must be complete attribute
// text with its own quotes.
std::string Rect(double x, double y, double w, double h, const std::string& fill, const std::string& extra = "")
{
    return "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h)
        + "\" fill=\"" + fill + "\"" + (extra.empty() ? "" : " " + extra) + "/>";
}

std::string LineTo(double x1, double y1, double x2, double y2, const std::string& colour,
    const std::string& extra = "")
{
    return "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" + Num(y2)
        + "\" stroke=\"" + colour + "\"" + (extra.empty() ? "" : " " + extra) + "/>";
}

// The text is not escaped here, so callers pass it through Escape first or build it from harmless
// characters. In SVG, y is the baseline of the text, not its top.
std::string Text(double x, double y, const std::string& text, const std::string& colour, const std::string& extra = "")
{
    return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" fill=\"" + colour + "\""
        + (extra.empty() ? "" : " " + extra) + ">" + text + "</text>";
}

// A raised or sunken three-dimensional frame inside the rectangle.
void Bevel(SvgWriter& svg, double x, double y, double w, double h, bool sunken)
{
    const char* topLeft = sunken ? kShadow : kLight;
    const char* bottomRight = sunken ? kLight : kDark;
    // A stroke one unit wide is centred on its path, so the half-pixel inset makes it fill whole
    // pixels inside the rectangle. With x = 10 and w = 20 the left edge runs at 10.5, covering 10
    // to 11, and the right edge at 29.5, covering 29 to 30.
    svg.Line(LineTo(x + 0.5, y + h - 0.5, x + 0.5, y + 0.5, topLeft));
    svg.Line(LineTo(x + 0.5, y + 0.5, x + w - 0.5, y + 0.5, topLeft));
    svg.Line(LineTo(x + w - 0.5, y + 0.5, x + w - 0.5, y + h - 0.5, bottomRight));
    svg.Line(LineTo(x + w - 0.5, y + h - 0.5, x + 0.5, y + h - 0.5, bottomRight));
}

std::string StateNames(BYTE state)
{
    struct Bit {
        BYTE bit;
        const char* name;
    };
    static const Bit kBits[] = { { TBSTATE_ENABLED, "enabled" }, { TBSTATE_CHECKED, "checked" },
        { TBSTATE_PRESSED, "pressed" }, { TBSTATE_INDETERMINATE, "indeterminate" }, { TBSTATE_HIDDEN, "hidden" },
        { TBSTATE_WRAP, "wrap" } };
    std::string names;
    for (const Bit& b : kBits) {
        if (state & b.bit) {
            if (!names.empty())
                names += ' ';
            names += b.name;
        }
    }
    // "disabled" appears only when none of the listed bits is set. Enabled and checked together
    // give "enabled checked", while checked alone gives just "checked".
    return names.empty() ? "disabled" : names;
}

// Paints from back to front, since SVG draws in document order: face, pattern, bevel, then label.
// The label must already be escaped.
void DrawButtonFace(SvgWriter& svg, const commctrl::ButtonView& button, const std::string& label, double fontSize)
{
    bool enabled = (button.state & TBSTATE_ENABLED) != 0;
    // Checked and pressed buttons share the sunken look; the pattern laid over the face tells a
    // checked one apart.
    bool down = (button.state & (TBSTATE_CHECKED | TBSTATE_PRESSED)) != 0;
    bool mixed = (button.state & TBSTATE_INDETERMINATE) != 0;
    double x = button.x;
    double y = button.y;
    svg.Line(Rect(x, y, button.w, button.h, down ? kPressedFace : kFace));
    // The fill refers by id to a pattern that RenderSvg puts into the defs of the same drawing.
    // The inset of one pixel leaves the border to the bevel.
    if (button.state & TBSTATE_CHECKED)
        svg.Line(Rect(x + 1, y + 1, button.w - 2, button.h - 2, "url(#checked)"));
    if (mixed)
        svg.Line(Rect(x + 1, y + 1, button.w - 2, button.h - 2, "url(#mixed)"));
    Bevel(svg, x, y, button.w, button.h, down);
    // The label moves one pixel right and down with a sunken face, as if pushed in.
    double shift = down ? 1 : 0;
    std::string style = "font-size=\"" + Num(fontSize) + "\" text-anchor=\"middle\"";
    if (!enabled) {
        // The device draws disabled pictures embossed: a light copy under a gray one.
        svg.Line(Text(x + button.w / 2.0 + 1 + shift, y + button.h / 2.0 + fontSize / 2.8 + 1 + shift, label, kLight,
            style));
    }
    // The baseline sits fontSize / 2.8 below the middle so that the glyphs look vertically
    // centred. For a button at y = 0 with height 22 and font size 10 that is 11 + 3.57 = 14.57.
    svg.Line(Text(x + button.w / 2.0 + shift, y + button.h / 2.0 + fontSize / 2.8 + shift, label,
        enabled ? kText : kGrayText, style));
}

void DrawSeparator(SvgWriter& svg, const commctrl::ButtonView& button)
{
    // A dark and a light line side by side look like an engraved groove. At x = 0 and width 8 the
    // middle is 4, so the lines at 3.5 and 4.5 fill the pixels on either side of it.
    double middle = button.x + button.w / 2.0;
    svg.Line(LineTo(middle - 0.5, button.y + 2, middle - 0.5, button.y + button.h - 2, kShadow));
    svg.Line(LineTo(middle + 0.5, button.y + 2, middle + 0.5, button.y + button.h - 2, kLight));
}

// A null combo means the control has no data for this button; it is then drawn as a disabled box
// without text.
void DrawCombo(SvgWriter& svg, const commctrl::ButtonView& button, const RenderedCombo* combo)
{
    double x = button.x;
    double y = button.y + 1;
    double w = button.w;
    double h = button.h - 2;
    // A hidden combo leaves its place on the bar blank, as the buttons after it have their own
    // positions.
    if (combo && !combo->visible)
        return;
    bool enabled = combo && combo->enabled;
    svg.Line(Rect(x, y, w, h, enabled ? kLight : kFace));
    Bevel(svg, x, y, w, h, true);
    double arrow = CE_COMBO_ARROW_WIDTH;
    // The arrow button is left out when the box is too narrow to hold it and a pixel of border on
    // each side.
    if (w > arrow + 2) {
        svg.Line(Rect(x + w - arrow - 1, y + 1, arrow, h - 2, kFace));
        Bevel(svg, x + w - arrow - 1, y + 1, arrow, h - 2, false);
        double cx = x + w - arrow / 2.0 - 1;
        double cy = y + h / 2.0;
        // The relative path draws a triangle 7 wide and 4 high that points down, with its tip at
        // cx, cy + 2.5.
        svg.Line("<path d=\"M" + Num(cx - 3.5) + " " + Num(cy - 1.5) + " h7 l-3.5 4 z\" fill=\""
            + std::string(enabled ? kText : kGrayText) + "\"/>");
    }
    if (combo) {
        double room = w - arrow - 6;
        // Long text is cut off before the arrow by this clip path, which the text below names by
        // the button id. In a narrow box the room would be negative, which SVG does not accept as
        // a width, hence the zero.
        svg.Line("<clipPath id=\"combo" + std::to_string(button.id) + "\">" + Rect(x + 2, y + 2, room > 0 ? room : 0,
            h - 4, "none") + "</clipPath>");
        svg.Line(Text(x + 4, y + h / 2.0 + 3.5, Escape(combo->view.text), enabled ? kText : kGrayText,
            "font-size=\"10\" clip-path=\"url(#combo" + std::to_string(button.id) + ")\""));
    }
}

void DrawMenuBar(SvgWriter& svg, const commctrl::ButtonView& button)
{
    bool enabled = (button.state & TBSTATE_ENABLED) != 0;
    double x = button.x;
    for (const std::u16string& caption : button.captions) {
        std::u16string shown = ShownCaption(caption);
        // The width is estimated from the number of UTF-16 units, without measuring a font. It
        // uses the shown caption, so the ampersand marks removed by ShownCaption take no room.
        double width = CE_MENU_CAPTION_PADDING + CE_MENU_CHAR_WIDTH * static_cast<double>(shown.size());
        svg.Line("<g class=\"caption\" data-caption=\"" + Escape(shown) + "\">");
        // The group is written with Line instead of Open, so the indent of its child is added by
        // hand.
        svg.Line("  " + Text(x + width / 2.0, button.y + button.h / 2.0 + 3.5, Escape(shown),
                     enabled ? kText : kGrayText, "font-size=\"10\" text-anchor=\"middle\""));
        svg.Line("</g>");
        x += width;
    }
}

std::string AdornmentLabel(int id)
{
    switch (id) {
    case CE_ADORNMENT_ID_CLOSE:
        return "\u00d7";
    case CE_ADORNMENT_ID_HELP:
        return "?";
    case CE_ADORNMENT_ID_OK:
        return "OK";
    default:
        // An id without a known label shows its number, so the button can still be recognised in
        // the picture.
        return std::to_string(id);
    }
}

// The adornment a button is, by its command id ("" for others).
std::string AdornmentName(int id)
{
    switch (id) {
    case CE_ADORNMENT_ID_CLOSE:
        return "close";
    case CE_ADORNMENT_ID_HELP:
        return "help";
    case CE_ADORNMENT_ID_OK:
        return "ok";
    default:
        return "";
    }
}

// position is the 1-based place of the button on the bar: the bar holds the
// items in their order, so it is the item index of every button but the
// adornments after them.
void DrawButton(SvgWriter& svg, const commctrl::ButtonView& button, const RenderedControl& control, size_t position)
{
    std::string kind = commctrl::ButtonKindName(button.kind);
    std::string attributes = "class=\"button\" data-id=\"" + std::to_string(button.id) + "\" data-kind=\"" + kind
        + "\" data-state=\"" + std::to_string(button.state) + "\" data-style=\"" + std::to_string(button.style)
        + "\" data-image=\"" + std::to_string(button.image) + "\" data-states=\"" + StateNames(button.state) + "\"";
    if (button.kind == commctrl::ButtonKind::Adornment)
        attributes += " data-adornment=\"" + AdornmentName(button.id) + "\"";
    else
        attributes += " data-item-index=\"" + std::to_string(position) + "\"";
    // A hidden button is kept as an empty group, so its id and state can still be read from the
    // SVG although nothing is drawn.
    if (button.hidden) {
        svg.Line("<g " + attributes + " data-hidden=\"true\"/>");
        return;
    }
    svg.Open("<g " + attributes + ">");
    // SVG viewers show a title child as the tooltip of its group.
    if (button.tooltip)
        svg.Line("<title>" + Escape(*button.tooltip) + "</title>");
    switch (button.kind) {
    case commctrl::ButtonKind::Separator:
        // A spacer takes up its width on the bar but has no groove.
        if (!button.spacer)
            DrawSeparator(svg, button);
        break;
    case commctrl::ButtonKind::Combo: {
        auto found = control.combos.find(button.combo);
        // A missing entry is passed on as null, which DrawCombo accepts.
        DrawCombo(svg, button, found == control.combos.end() ? nullptr : &found->second);
        break;
    }
    case commctrl::ButtonKind::MenuBar:
        DrawMenuBar(svg, button);
        break;
    case commctrl::ButtonKind::Adornment:
        DrawButtonFace(svg, button, Escape(AdornmentLabel(button.id)), button.id == CE_ADORNMENT_ID_CLOSE ? 14 : 10);
        break;
    case commctrl::ButtonKind::Button:
        // The picture is shown by its number in the image list.
        DrawButtonFace(svg, button, button.image >= 0 ? std::to_string(button.image) : "\u2013", 10);
        break;
    }
    if (button.wrap) {
        // The row ends after this button.
        svg.Line(Text(button.x + button.w + 1, button.y + button.h - 3, "\u21b5", kShadow, "font-size=\"9\""));
    }
    svg.Close("</g>");
}

void DrawBar(SvgWriter& svg, const commctrl::BarView& bar, const RenderedControl& control)
{
    std::string attributes = "class=\"bar\" data-rows=\"" + std::to_string(bar.rows) + "\" data-height=\""
        + std::to_string(bar.height) + "\" data-buttons=\"" + std::to_string(bar.buttons.size()) + "\"";
    // An invisible bar is drawn faintly instead of being left out, so the picture still shows its
    // layout.
    if (!bar.visible)
        attributes += " opacity=\"0.35\" data-visible=\"false\"";
    svg.Open("<g " + attributes + ">");
    svg.Line(Rect(0, 0, bar.width, bar.height, kFace));
    svg.Line(LineTo(0, bar.height - 0.5, bar.width, bar.height - 0.5, kShadow));
    // Each row is one pixel taller than its buttons. With a button height of 22 the first dashed
    // line lies at 23 - 0.5 = 22.5, the middle of the last pixel of row one.
    int rowHeight = bar.buttonHeight + 1;
    for (int row = 1; row < bar.rows; ++row) {
        double y = row * rowHeight - 0.5;
        svg.Line(LineTo(0, y, bar.width, y, kShadow, "stroke-dasharray=\"2 2\" class=\"row\""));
    }
    for (size_t i = 0; i < bar.buttons.size(); ++i)
        DrawButton(svg, bar.buttons[i], control, i + 1);
    svg.Close("</g>");
}

void DrawControl(SvgWriter& svg, const RenderedControl& control)
{
    double w = control.rect.right - control.rect.left;
    double h = control.rect.bottom - control.rect.top;
    // The translation lets everything inside the group use coordinates that start at the control's
    // own top left corner.
    svg.Open("<g class=\"control\" data-name=\"" + Escape(control.name) + "\" transform=\"translate("
        + Num(control.rect.left) + " " + Num(control.rect.top) + ")\">");
    svg.Line(Rect(0, 0, w, h, kLight, "stroke=\"#a0a0a0\" stroke-dasharray=\"4 2\""));
    // The name goes inside the control when the bar leaves room for it, else below it.
    double barBottom = control.bar ? control.barOffset.y + control.bar->height : 0;
    // With a height of 40 and a bar ending at 24, 16 pixels are left and the baseline is 36,
    // inside the control. With a height of 26 only 2 are left, so it goes to 36 as well, now below
    // the edge.
    double labelY = h - barBottom >= 14 ? h - 4 : h + 10;
    svg.Line(Text(4, labelY, Escape(control.name) + " (" + Num(w) + " \u00d7 " + Num(h) + ")", kGrayText,
        "font-size=\"9\" class=\"label\""));
    if (control.bar) {
        // This translation nests in the control's, so DrawBar and the button functions count from
        // the corner of the bar.
        svg.Open("<g transform=\"translate(" + Num(control.barOffset.x) + " " + Num(control.barOffset.y) + ")\">");
        DrawBar(svg, *control.bar, control);
        svg.Close("</g>");
    }
    svg.Close("</g>");
}

} // namespace

// Removes the ampersands that mark mnemonics: "&File" becomes "File" and "A && B" becomes "A & B".
// A single ampersand at the end is dropped as well.
std::u16string ShownCaption(std::u16string_view caption)
{
    std::u16string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') {
                out += u'&';
                // Steps over the second ampersand of the pair, which would otherwise be read as a
                // mark of its own.
                ++i;
            }
            continue;
        }
        out += caption[i];
    }
    return out;
}

std::string RenderSvg(const RenderedForm& form, const RenderOptions& options)
{
    // Without an area the whole form is drawn. A given area is in form pixels and crops the
    // picture through the viewBox.
    RECT area = options.area.value_or(RECT { 0, 0, form.width, form.height });
    double w = area.right - area.left;
    double h = area.bottom - area.top;
    // A scale of zero or less counts as 1, so the picture never gets an empty or negative size
    // from it.
    double scale = options.scale > 0 ? options.scale : 1.0;
    SvgWriter svg;
    svg.Line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // Only the outer size is scaled, while the viewBox stays in form pixels and no drawing
    // function has to know the scale. An area of 100 by 50 at scale 2 gives a size of 200 by 100
    // with a viewBox of 100 by 50.
    svg.Open("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(w * scale) + "\" height=\"" + Num(h * scale)
        + "\" viewBox=\"" + Num(area.left) + " " + Num(area.top) + " " + Num(w) + " " + Num(h)
        + "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">");
    svg.Open("<defs>");
    // Two light pixels on the diagonal of a 2 by 2 tile form a checkerboard. The other two stay
    // transparent and let the button face show through.
    svg.Line("<pattern id=\"checked\" width=\"2\" height=\"2\" patternUnits=\"userSpaceOnUse\">" + Rect(0, 0, 1, 1, kLight)
        + Rect(1, 1, 1, 1, kLight) + "</pattern>");
    svg.Line("<pattern id=\"mixed\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\">"
        + LineTo(0, 4, 4, 0, kShadow) + "</pattern>");
    svg.Close("</defs>");
    svg.Line(Rect(area.left, area.top, w, h, kFormFace, "class=\"form\""));
    // Controls are painted in list order, so a later one covers an earlier one where they overlap.
    for (const RenderedControl& control : form.controls)
        DrawControl(svg, control);
    svg.Close("</svg>");
    return svg.Take();
}

// Replaces the contents of an existing file. On failure it writes to *why without a check, so why
// must not be null.
bool WriteTextFile(const std::string& path, const std::string& text, std::string* why)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        *why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, and a full disk may show up only then, so the stream is tested
    // after it.
    file.close();
    if (!file) {
        *why = "cannot write " + path;
        return false;
    }
    return true;
}

// NoConverter is kept apart from Failed so that the caller can tell a missing program from a
// conversion that went wrong. As in WriteTextFile, why must point to a string.
ConvertResult ConvertSvgToPng(const std::string& svgPath, const std::string& pngPath, std::string* why)
{
    const char* named = std::getenv("CTLHOST_RSVG");
    // An empty variable counts as unset.
    std::string program = named && *named ? named : "rsvg-convert";
    // The arguments go to the program directly and not through a shell, so paths with spaces need
    // no quoting.
    std::vector<std::string> args { program, "--format", "png", "--output", pngPath, svgPath };
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn call is
    // done.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // The name is looked up in PATH unless it contains a slash. The call returns its error number
    // instead of setting errno, which is why spawned itself is compared and printed.
    int spawned = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned == ENOENT) {
        *why = program + " is not installed";
        return ConvertResult::NoConverter;
    }
    if (spawned != 0) {
        *why = "cannot run " + program + ": " + std::strerror(spawned);
        return ConvertResult::Failed;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs; the loop then waits again.
        if (errno != EINTR) {
            *why = "cannot wait for " + program + ": " + std::strerror(errno);
            return ConvertResult::Failed;
        }
    }
    // The spawn can succeed and the child still fail to start the program; POSIX has it exit with
    // 127 in that case.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        *why = program + " is not installed";
        return ConvertResult::NoConverter;
    }
    // A child ended by a signal has no exit status and is reported as -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = program + " failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        return ConvertResult::Failed;
    }
    return ConvertResult::Done;
}

} // namespace ce::host
