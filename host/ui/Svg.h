// The pieces the drawing of the form is made of: the device's colours, XML
// escapes, data: URLs, and SVG elements as text.
//
//     svg::SvgWriter out;
//     out.Open("<g>");
//     out.Line(svg::Rect(0, 0, 10, 10, svg::kFace));
//     out.Close("</g>");
//
// Thread safety: pure functions; a writer belongs to its caller.
#pragma once

#include <string>
#include <string_view>

namespace ce::host::svg {

// Colours of the device's classic look.
inline constexpr char kFace[] = "#d4d0c8";
inline constexpr char kLight[] = "#ffffff";
inline constexpr char kShadow[] = "#808080";
inline constexpr char kDark[] = "#404040";
inline constexpr char kText[] = "#000000";
inline constexpr char kGrayText[] = "#808080";
inline constexpr char kWindow[] = "#ffffff";
inline constexpr char kFormFace[] = "#f4f4f0";
inline constexpr char kMark[] = "#c04040";

std::string Escape(std::string_view text);
std::string Escape(std::u16string_view text);
std::string Base64(std::string_view data);

// Indented lines of SVG text.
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
    void Close(const std::string& tag)
    {
        --m_depth;
        Line(tag);
    }
    std::string Take() { return std::move(m_out); }

private:
    std::string m_out;
    size_t m_depth { 0 };
};

// A number as SVG writes it (%g).
std::string Num(double value);
std::string Rect(double x, double y, double w, double h, const std::string& fill, const std::string& extra = "");
std::string LineTo(double x1, double y1, double x2, double y2, const std::string& colour,
    const std::string& extra = "");
std::string Text(double x, double y, const std::string& text, const std::string& colour, const std::string& extra = "");

// A one-pixel frame inside the rectangle: topLeft on the top and left
// edges, bottomRight on the others.
void Frame(SvgWriter& svg, double x, double y, double w, double h, const char* topLeft, const char* bottomRight);
// The device's two-pixel frames: raised for a push button, sunken for a field.
void RaisedFrame(SvgWriter& svg, double x, double y, double w, double h);
void SunkenFrame(SvgWriter& svg, double x, double y, double w, double h);

} // namespace ce::host::svg
