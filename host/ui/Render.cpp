// The SVG drawing of the form and its command bars (the file and its
// conversion to PNG: RenderFile.cpp).
#include "ui/Render.h"

#include "ui/Svg.h"

#include "container/Utf.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ce::host {

namespace {

using namespace svg;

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
    return names.empty() ? "disabled" : names;
}

// What a button's picture is drawn from: the list it was last drawn with,
// else, for an item button, the list the bar would draw it with now. An
// adornment shows only what the bar drew it with: drawn with no list, it
// has no picture.
struct PictureSource {
    const commctrl::ImageListView* list { nullptr };
    const commctrl::ImagePicture* picture { nullptr }; // null: the index is not in the list
};

PictureSource PictureOf(const commctrl::ButtonView& button, const commctrl::BarView& bar, const RenderedControl& control)
{
    PictureSource source;
    HIMAGELIST handle = button.drawnWith;
    if (!handle && button.kind != commctrl::ButtonKind::Adornment)
        handle = bar.imageList;
    auto found = control.imageLists.find(handle);
    if (!handle || found == control.imageLists.end())
        return source;
    source.list = &found->second;
    if (button.image >= 0 && static_cast<size_t>(button.image) < source.list->images.size())
        source.picture = &source.list->images[static_cast<size_t>(button.image)];
    return source;
}

// Draws the picture with its top left corner at (x, y); false when there is
// no picture to draw.
bool DrawPicture(SvgWriter& svg, const PictureSource& source, int index, double x, double y, const char* filter,
    bool grayed, bool debug)
{
    if (!source.list || !source.picture)
        return false;
    double cx = source.list->cx;
    double cy = source.list->cy;
    const commctrl::ImagePicture& picture = *source.picture;
    std::string filterAttribute = filter ? std::string(" filter=\"url(#") + filter + ")\"" : "";
    if (picture.format == commctrl::ImagePicture::Format::None || !picture.data) {
        // An image made by count alone is blank, as on the device; the
        // debugging view shows its number.
        if (!debug)
            return true;
        svg.Line(Rect(x + 0.5, y + 0.5, cx - 1, cy - 1, "#f0f0f0", "stroke=\"#a0a0a0\" class=\"numbered mark\""));
        svg.Line(Text(x + cx / 2, y + cy / 2 + 3, std::to_string(index), grayed ? kGrayText : kDark,
            "font-size=\"8\" text-anchor=\"middle\""));
        return true;
    }
    const char* type = picture.format == commctrl::ImagePicture::Format::Png ? "image/png" : "image/svg+xml";
    svg.Line("<image x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(cx) + "\" height=\"" + Num(cy)
        + "\"" + filterAttribute + " xlink:href=\"data:" + type + ";base64," + Base64(*picture.data) + "\"/>");
    return true;
}

// A flat button of the bar: no frame at rest, sunken when pressed or
// checked (checked on the dithered face), its picture moved one pixel down
// and right when down, embossed in gray when disabled and faded when
// indeterminate.
void DrawItemButton(SvgWriter& svg, const commctrl::ButtonView& button, const PictureSource& source, bool debug)
{
    bool enabled = (button.state & TBSTATE_ENABLED) != 0;
    bool checked = (button.state & TBSTATE_CHECKED) != 0;
    bool pressed = (button.state & TBSTATE_PRESSED) != 0;
    bool mixed = (button.state & TBSTATE_INDETERMINATE) != 0;
    double x = button.x;
    double y = button.y;
    if (checked && !pressed)
        svg.Line(Rect(x + 1, y + 1, button.w - 2, button.h - 2, "url(#cebar-checked)"));
    if (checked || pressed)
        Frame(svg, x, y, button.w, button.h, kShadow, kLight);
    double shift = (checked || pressed) ? 1 : 0;
    int cx = source.list ? source.list->cx : 16;
    int cy = source.list ? source.list->cy : 16;
    double px = x + (button.w - cx) / 2 + shift;
    double py = y + (button.h - cy) / 2 + shift;
    const char* filter = !enabled ? "cebar-disabled" : mixed ? "cebar-mixed" : nullptr;
    if (!DrawPicture(svg, source, button.image, px, py, filter, !enabled || mixed, debug) && debug) {
        // No picture to show: the device leaves the face empty.
        svg.Line(Text(x + button.w / 2.0 + shift, y + button.h / 2.0 + 4 + shift, "\u2013", kMark,
            "font-size=\"10\" text-anchor=\"middle\" class=\"mark\""));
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
        return std::to_string(id);
    }
}

const char* AdornmentName(int id)
{
    switch (id) {
    case CE_ADORNMENT_ID_CLOSE:
        return "close";
    case CE_ADORNMENT_ID_HELP:
        return "help";
    case CE_ADORNMENT_ID_OK:
        return "ok";
    default:
        return nullptr;
    }
}

// An adornment: a small push button with the bar's own picture, raised at
// rest and sunken while pressed, as the device draws its caption buttons.
void DrawAdornment(SvgWriter& svg, const commctrl::ButtonView& button, const PictureSource& source)
{
    bool pressed = (button.state & (TBSTATE_PRESSED | TBSTATE_CHECKED)) != 0;
    double x = button.x + 1;
    double y = button.y + 2;
    double w = button.w - 2;
    double h = button.h - 4;
    svg.Line(Rect(x, y, w, h, kFace));
    if (pressed)
        Frame(svg, x, y, w, h, kDark, kLight);
    else
        RaisedFrame(svg, x, y, w, h);
    double shift = pressed ? 1 : 0;
    int cx = source.list ? source.list->cx : 16;
    int cy = source.list ? source.list->cy : 16;
    bool enabled = (button.state & TBSTATE_ENABLED) != 0;
    if (!DrawPicture(svg, source, button.image, button.x + (button.w - cx) / 2 + shift,
            button.y + (button.h - cy) / 2 + shift, enabled ? nullptr : "cebar-disabled", !enabled, false)) {
        svg.Line(Text(button.x + button.w / 2.0 + shift, button.y + button.h / 2.0 + 4 + shift,
            Escape(AdornmentLabel(button.id)), enabled ? kText : kGrayText,
            "font-size=\"10\" font-weight=\"bold\" text-anchor=\"middle\""));
    }
}

void DrawSeparator(SvgWriter& svg, const commctrl::ButtonView& button)
{
    double middle = std::floor(button.x + button.w / 2.0);
    svg.Line(LineTo(middle - 0.5, button.y + 2, middle - 0.5, button.y + button.h - 2, kShadow));
    svg.Line(LineTo(middle + 0.5, button.y + 2, middle + 0.5, button.y + button.h - 2, kLight));
}

void DrawArrow(SvgWriter& svg, double cx, double cy, bool enabled)
{
    std::string path = "M" + Num(cx - 3.5) + " " + Num(cy - 1.5) + "h7l-3.5 3.5z";
    if (!enabled)
        svg.Line("<path d=\"" + path + "\" fill=\"" + kLight + "\" transform=\"translate(1 1)\"/>");
    svg.Line("<path d=\"" + path + "\" fill=\"" + std::string(enabled ? kText : kGrayText) + "\"/>");
}

// A text that the box clips to its field.
void DrawFieldText(SvgWriter& svg, double x, double y, double w, double h, const std::u16string& text,
    const char* colour)
{
    if (w <= 0 || h <= 0 || text.empty())
        return;
    svg.Open("<svg x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) + "\" height=\"" + Num(h)
        + "\" overflow=\"hidden\">");
    svg.Line(Text(2, h / 2 + 3.5, Escape(text), colour, "font-size=\"10\""));
    svg.Close("</svg>");
}

// The two combo box styles differ as on the device: an editable drop-down
// is a white edit field with an arrow button beside the text; a drop-down
// list is one push button that shows the chosen text and opens the list.
void DrawCombo(SvgWriter& svg, const commctrl::ButtonView& button, const RenderedCombo* combo)
{
    if (!combo || !combo->visible || button.w <= 0)
        return;
    double x = button.x;
    double y = button.y + 1;
    double w = button.w;
    double h = button.h - 2;
    bool enabled = combo->enabled;
    bool list = (combo->view.style & 0x3) == CBS_DROPDOWNLIST;
    double arrow = CE_COMBO_ARROW_WIDTH;
    const char* textColour = enabled ? kText : kGrayText;
    if (list) {
        svg.Line(Rect(x, y, w, h, kFace, "class=\"field\" data-combo-style=\"list\""));
        RaisedFrame(svg, x, y, w, h);
        if (w > arrow + 4) {
            double line = x + w - arrow - 1;
            svg.Line(LineTo(line - 0.5, y + 3, line - 0.5, y + h - 3, kShadow));
            svg.Line(LineTo(line + 0.5, y + 3, line + 0.5, y + h - 3, kLight));
            DrawArrow(svg, x + w - arrow / 2.0 - 1, y + h / 2.0, enabled);
        }
        DrawFieldText(svg, x + 2, y + 2, w - arrow - 6, h - 4, combo->view.text, textColour);
        return;
    }
    svg.Line(Rect(x, y, w, h, enabled ? kWindow : kFace, "class=\"field\" data-combo-style=\"edit\""));
    SunkenFrame(svg, x, y, w, h);
    if (w > arrow + 4) {
        double bx = x + w - arrow - 2;
        svg.Line(Rect(bx, y + 2, arrow, h - 4, kFace));
        RaisedFrame(svg, bx, y + 2, arrow, h - 4);
        DrawArrow(svg, bx + arrow / 2.0, y + h / 2.0, enabled);
    }
    DrawFieldText(svg, x + 2, y + 2, w - arrow - 6, h - 4, combo->view.text, textColour);
}

// A dropped list lies below its box over whatever is there: a white box
// with a dark frame, every entry one row, the selected one highlighted. It
// is drawn after the bar, so it lies above it; a tap on it goes to the list.
void DrawDroppedList(SvgWriter& svg, const RenderedCombo& combo)
{
    const commctrl::ComboView& view = combo.view;
    if (!view.dropped || !combo.visible)
        return;
    double x = view.listRect.left;
    double y = view.listRect.top;
    double w = view.listRect.right - view.listRect.left;
    double h = view.listRect.bottom - view.listRect.top;
    double row = view.itemHeight;
    svg.Open("<g class=\"dropped-list\" data-combo-list=\"true\" data-entries=\"" + std::to_string(view.texts.size())
        + "\">");
    svg.Line(Rect(x + 0.5, y + 0.5, w > 1 ? w - 1 : 0, h > 1 ? h - 1 : 0, kWindow, "stroke=\"" + std::string(kDark)
        + "\" pointer-events=\"all\""));
    for (size_t i = 0; i < view.texts.size(); ++i) {
        double top = y + static_cast<double>(i) * row;
        bool selected = static_cast<int>(i) == view.selection;
        std::string attributes = "data-entry=\"" + std::to_string(i) + "\"";
        if (selected) {
            attributes += " data-selected=\"true\"";
            svg.Line(Rect(x + 1, top + 1, w > 2 ? w - 2 : 0, row - 1, "#0a246a", attributes));
        } else {
            svg.Line(Rect(x + 1, top + 1, w > 2 ? w - 2 : 0, row - 1, "none", attributes));
        }
        DrawFieldText(svg, x + 1, top, w - 2, row, view.texts[i], selected ? kLight : kText);
    }
    svg.Close("</g>");
}

void DrawMenuBar(SvgWriter& svg, const commctrl::ButtonView& button, const RenderedControl& control)
{
    bool barEnabled = (button.state & TBSTATE_ENABLED) != 0;
    struct Caption {
        std::u16string text;
        bool enabled;
    };
    std::vector<Caption> captions;
    auto menu = control.menus.find(button.menu);
    if (button.menu && menu != control.menus.end()) {
        for (const commctrl::MenuItemView& item : menu->second) {
            if (!(item.flags & MF_SEPARATOR))
                captions.push_back({ item.text, (item.flags & (MF_GRAYED | MF_DISABLED)) == 0 });
        }
    } else {
        for (const std::u16string& caption : button.captions)
            captions.push_back({ caption, true });
    }
    double x = button.x;
    for (const Caption& caption : captions) {
        std::u16string shown = ShownCaption(caption.text);
        double width = CE_MENU_CAPTION_PADDING + CE_MENU_CHAR_WIDTH * static_cast<double>(shown.size());
        bool enabled = barEnabled && caption.enabled;
        std::string attributes = "class=\"caption\" data-caption=\"" + Escape(shown) + "\"";
        if (!enabled)
            attributes += " data-disabled=\"true\"";
        svg.Open("<g " + attributes + ">");
        double tx = x + width / 2.0;
        double ty = button.y + button.h / 2.0 + 3.5;
        std::string style = "font-size=\"10\" text-anchor=\"middle\"";
        if (!enabled)
            svg.Line(Text(tx + 1, ty + 1, Escape(shown), kLight, style));
        svg.Line(Text(tx, ty, Escape(shown), enabled ? kText : kGrayText, style));
        svg.Close("</g>");
        x += width;
    }
}

void DrawButton(SvgWriter& svg, const commctrl::ButtonView& button, size_t position, const commctrl::BarView& bar,
    const RenderedControl& control, bool debug)
{
    // The kind as host.ui.bar names it: the separator before the adornments
    // is the spacer.
    std::string kind = button.spacer ? "spacer" : commctrl::ButtonKindName(button.kind);
    std::string attributes = "class=\"button\" data-id=\"" + std::to_string(button.id) + "\" data-kind=\"" + kind
        + "\" data-state=\"" + std::to_string(button.state) + "\" data-style=\"" + std::to_string(button.style)
        + "\" data-image=\"" + std::to_string(button.image) + "\" data-states=\"" + StateNames(button.state) + "\"";
    if (button.spacer)
        attributes += " data-spacer=\"true\"";
    else if (button.kind == commctrl::ButtonKind::Adornment) {
        if (const char* name = AdornmentName(button.id))
            attributes += std::string(" data-adornment=\"") + name + "\"";
    } else {
        attributes += " data-item-index=\"" + std::to_string(position + 1) + "\"";
    }
    if (button.hidden) {
        svg.Line("<g " + attributes + " data-hidden=\"true\"/>");
        return;
    }
    if (button.spacer && !debug) {
        svg.Line("<g " + attributes + "/>");
        return;
    }
    svg.Open("<g " + attributes + ">");
    if (button.tooltip)
        svg.Line("<title>" + Escape(*button.tooltip) + "</title>");
    // Something the pen can hit over the whole button, drawn or not.
    if (button.w > 0 && button.h > 0 && !button.spacer)
        svg.Line(Rect(button.x, button.y, button.w, button.h, "none", "pointer-events=\"all\" class=\"hit\""));
    switch (button.kind) {
    case commctrl::ButtonKind::Separator:
        if (button.spacer)
            svg.Line(Rect(button.x + 0.5, button.y + 0.5, button.w > 1 ? button.w - 1 : 0, button.h - 1, "none",
                "stroke=\"" + std::string(kMark) + "\" stroke-dasharray=\"1 2\" class=\"mark\""));
        else
            DrawSeparator(svg, button);
        break;
    case commctrl::ButtonKind::Combo: {
        auto found = control.combos.find(button.combo);
        DrawCombo(svg, button, found == control.combos.end() ? nullptr : &found->second);
        break;
    }
    case commctrl::ButtonKind::MenuBar:
        DrawMenuBar(svg, button, control);
        break;
    case commctrl::ButtonKind::Adornment:
        DrawAdornment(svg, button, PictureOf(button, bar, control));
        break;
    case commctrl::ButtonKind::Button:
        DrawItemButton(svg, button, PictureOf(button, bar, control), debug);
        break;
    }
    if (debug && button.wrap && button.kind != commctrl::ButtonKind::Adornment) {
        // The row ends after this button.
        svg.Line(Text(button.x + button.w + 1, button.y + button.h - 3, "\u21b5", kMark,
            "font-size=\"9\" class=\"mark\""));
    }
    svg.Close("</g>");
}

void DrawBar(SvgWriter& svg, const commctrl::BarView& bar, const RenderedControl& control, bool debug)
{
    std::string attributes = "class=\"bar\" data-rows=\"" + std::to_string(bar.rows) + "\" data-height=\""
        + std::to_string(bar.height) + "\" data-buttons=\"" + std::to_string(bar.buttons.size()) + "\"";
    if (!bar.visible) {
        // A hidden bar shows nothing; the debugging view shows it faintly.
        attributes += " data-visible=\"false\"";
        if (!debug) {
            svg.Line("<g " + attributes + "/>");
            return;
        }
        attributes += " opacity=\"0.35\"";
    }
    svg.Open("<g " + attributes + ">");
    svg.Line(Rect(0, 0, bar.width, bar.height, kFace));
    svg.Line(LineTo(0, bar.height - 0.5, bar.width, bar.height - 0.5, kShadow));
    if (debug) {
        int rowHeight = bar.buttonHeight + 1;
        for (int row = 1; row < bar.rows; ++row) {
            double y = row * rowHeight - 0.5;
            svg.Line(LineTo(0, y, bar.width, y, kMark, "stroke-dasharray=\"2 2\" class=\"row\""));
        }
    }
    for (size_t i = 0; i < bar.buttons.size(); ++i)
        DrawButton(svg, bar.buttons[i], i, bar, control, debug);
    for (const auto& [window, combo] : control.combos)
        DrawDroppedList(svg, combo);
    svg.Close("</g>");
}

void DrawControl(SvgWriter& svg, const RenderedControl& control, bool debug)
{
    double w = control.rect.right - control.rect.left;
    double h = control.rect.bottom - control.rect.top;
    svg.Open("<g class=\"control\" data-name=\"" + Escape(control.name) + "\" transform=\"translate("
        + Num(control.rect.left) + " " + Num(control.rect.top) + ")\">");
    if (debug) {
        svg.Line(Rect(0, 0, w, h, kLight, "stroke=\"#a0a0a0\" stroke-dasharray=\"4 2\""));
        // The name goes inside the control when the bar leaves room for it, else below it.
        double barBottom = control.bar ? control.barOffset.y + control.bar->height : 0;
        double labelY = h - barBottom >= 14 ? h - 4 : h + 10;
        svg.Line(Text(4, labelY, Escape(control.name) + " (" + Num(w) + " \u00d7 " + Num(h) + ")", kGrayText,
            "font-size=\"9\" class=\"label\""));
    } else if (!control.bar) {
        // A control without a bar is its window.
        svg.Line(Rect(0.5, 0.5, w > 1 ? w - 1 : 0, h > 1 ? h - 1 : 0, kWindow, "stroke=\"" + std::string(kShadow) + "\""));
    }
    if (control.bar) {
        svg.Open("<g transform=\"translate(" + Num(control.barOffset.x) + " " + Num(control.barOffset.y) + ")\">");
        DrawBar(svg, *control.bar, control, debug);
        svg.Close("</g>");
    }
    svg.Close("</g>");
}

} // namespace

std::u16string ShownCaption(std::u16string_view caption)
{
    std::u16string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') {
                out += u'&';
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
    RECT area = options.area.value_or(RECT { 0, 0, form.width, form.height });
    double w = area.right - area.left;
    double h = area.bottom - area.top;
    double scale = options.scale > 0 ? options.scale : 1.0;
    SvgWriter svg;
    svg.Line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    svg.Open("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(w * scale) + "\" height=\"" + Num(h * scale)
        + "\" viewBox=\"" + Num(area.left) + " " + Num(area.top) + " " + Num(w) + " " + Num(h)
        + "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">");
    svg.Open("<defs>");
    // Ids carry a prefix: several drawings may share one page, and their
    // definitions are the same text, so whichever one a reference finds
    // draws alike.
    svg.Line("<pattern id=\"cebar-checked\" width=\"2\" height=\"2\" patternUnits=\"userSpaceOnUse\">"
        + Rect(0, 0, 2, 2, kFace) + Rect(0, 0, 1, 1, kLight) + Rect(1, 1, 1, 1, kLight) + "</pattern>");
    // Disabled: the dark parts of the picture become a gray shape over a
    // white copy one pixel down and right; light parts vanish.
    svg.Open("<filter id=\"cebar-disabled\" x=\"-10%\" y=\"-10%\" width=\"130%\" height=\"130%\" "
             "color-interpolation-filters=\"sRGB\">");
    svg.Line("<feColorMatrix in=\"SourceGraphic\" type=\"matrix\" "
             "values=\"0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  -0.3 -0.59 -0.11 1 0\" result=\"dark\"/>");
    svg.Line("<feComponentTransfer in=\"dark\" result=\"mask\"><feFuncA type=\"discrete\" "
             "tableValues=\"0 1 1\"/></feComponentTransfer>");
    svg.Line("<feFlood flood-color=\"#ffffff\" result=\"white\"/>");
    svg.Line("<feComposite in=\"white\" in2=\"mask\" operator=\"in\" result=\"lightShape\"/>");
    svg.Line("<feOffset in=\"lightShape\" dx=\"1\" dy=\"1\" result=\"light\"/>");
    svg.Line("<feFlood flood-color=\"#808080\" result=\"gray\"/>");
    svg.Line("<feComposite in=\"gray\" in2=\"mask\" operator=\"in\" result=\"shadow\"/>");
    svg.Line("<feMerge><feMergeNode in=\"light\"/><feMergeNode in=\"shadow\"/></feMerge>");
    svg.Close("</filter>");
    // Indeterminate: the picture without colour, faded towards white.
    svg.Open("<filter id=\"cebar-mixed\" color-interpolation-filters=\"sRGB\">");
    svg.Line("<feColorMatrix type=\"saturate\" values=\"0\"/>");
    svg.Line("<feComponentTransfer><feFuncR type=\"linear\" slope=\"0.45\" intercept=\"0.5\"/>"
             "<feFuncG type=\"linear\" slope=\"0.45\" intercept=\"0.5\"/>"
             "<feFuncB type=\"linear\" slope=\"0.45\" intercept=\"0.5\"/></feComponentTransfer>");
    svg.Close("</filter>");
    svg.Close("</defs>");
    svg.Line(Rect(area.left, area.top, w, h, kFormFace, "class=\"form\""));
    for (const RenderedControl& control : form.controls)
        DrawControl(svg, control, options.debug);
    svg.Close("</svg>");
    return svg.Take();
}

} // namespace ce::host
