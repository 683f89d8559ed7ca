/*
 * Builds the SVG text that the form drawing is put together from. The shape functions return one
 * element as a string, with coordinates formatted by Num, while the frame functions write their
 * paths straight to the SvgWriter. Colours, extra attributes and text go in as given, so text from
 * outside must pass through Escape first.
 */
#include "ui/Svg.h"

#include "container/Utf.h"

#include <cstdint>
#include <cstdio>

namespace ce::host::svg {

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

std::string Escape(std::u16string_view text)
{
    return Escape(Utf16ToUtf8(text));
}

std::string Base64(std::string_view data)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap around for input shorter than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) | uint8_t(data[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One byte left gives two digits and "==", two give three digits and "=": "M" (0x4D) becomes
    // 19 and 16, so "TQ==".
    if (i < data.size()) {
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size())
            v |= uint32_t(uint8_t(data[i + 1])) << 8;
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Num(double value)
{
    char buffer[32];
    // %g keeps six significant digits and drops trailing zeros: 12.50 gives "12.5".
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

std::string Rect(double x, double y, double w, double h, const std::string& fill, const std::string& extra)
{
    return "<rect x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h)
        + "\" fill=\"" + fill + "\"" + (extra.empty() ? "" : " " + extra) + "/>";
}

std::string LineTo(double x1, double y1, double x2, double y2, const std::string& colour,
    const std::string& extra)
{
    return "<line x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) + "\" x2=\"" + Num(x2) + "\" y2=\"" + Num(y2)
        + "\" stroke=\"" + colour + "\"" + (extra.empty() ? "" : " " + extra) + "/>";
}

std::string Text(double x, double y, const std::string& text, const std::string& colour, const std::string& extra)
{
    return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" fill=\"" + colour + "\""
        + (extra.empty() ? "" : " " + extra) + ">" + text + "</text>";
}

void Frame(SvgWriter& svg, double x, double y, double w, double h, const char* topLeft, const char* bottomRight)
{
    // The half pixel centres each one-pixel stroke on a pixel: with x = 0 and w = 10 the left edge
    // fills column 0 and the right edge column 9. This path stops one pixel short, leaving the
    // bottom left and top right corners to the second.
    svg.Line("<path d=\"M" + Num(x + 0.5) + " " + Num(y + h - 1) + "V" + Num(y + 0.5) + "H" + Num(x + w - 1)
        + "\" fill=\"none\" stroke=\"" + topLeft + "\"/>");
    svg.Line("<path d=\"M" + Num(x) + " " + Num(y + h - 0.5) + "H" + Num(x + w - 0.5) + "V" + Num(y)
        + "\" fill=\"none\" stroke=\"" + bottomRight + "\"/>");
}

void RaisedFrame(SvgWriter& svg, double x, double y, double w, double h)
{
    Frame(svg, x, y, w, h, kLight, kDark);
    Frame(svg, x + 1, y + 1, w - 2, h - 2, kFace, kShadow);
}

void SunkenFrame(SvgWriter& svg, double x, double y, double w, double h)
{
    Frame(svg, x, y, w, h, kShadow, kLight);
    Frame(svg, x + 1, y + 1, w - 2, h - 2, kDark, kFace);
}

} // namespace ce::host::svg
