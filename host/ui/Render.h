// Drawing the form and its command bars as SVG, for host.ui.render: what
// the platform holds, drawn the way the device would show it, so a person
// can look at a bar a script built.
//
//     RenderedForm form { 800, 600, { control } };
//     std::string svg = RenderSvg(form, RenderOptions {});
//     WriteTextFile("bar.svg", svg, &why);
//     ConvertSvgToPng("bar.svg", "bar.png", &why);   // through rsvg-convert
//
// Every bar button is a group carrying its id, kind, state, style and image
// as data- attributes, so tests can read the drawing back; an item's group
// also carries data-item-index (1-based, in bar order), an adornment's
// data-adornment ("ok", "help", "close"). Pictures come from the image list
// each button was last drawn with, embedded as data: URLs, so the drawing
// stands alone and two drawings of one state are the same text. Layout
// marks (row lines, wrap marks, placeholders for missing pictures, the
// control's outline and name) are drawn only with RenderOptions::debug.
//
// Thread safety: the functions keep no state.
#pragma once

#include "commctrl/Introspect.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ce::host {

struct RenderedCombo {
    commctrl::ComboView view;
    bool enabled { true };
    bool visible { true };
};

struct RenderedControl {
    std::string name;
    // In form client coordinates.
    RECT rect {};
    std::optional<commctrl::BarView> bar;
    // Where the bar lies in the control's window.
    POINT barOffset {};
    // The combo boxes of the bar by window.
    std::map<HWND, RenderedCombo> combos;
    // The top-level entries of the menus that menu bar buttons show.
    std::map<HMENU, std::vector<commctrl::MenuItemView>> menus;
    // The image lists the bar's buttons are drawn from.
    std::map<HIMAGELIST, commctrl::ImageListView> imageLists;
};

struct RenderedForm {
    int width { 0 };
    int height { 0 };
    std::vector<RenderedControl> controls;
};

struct RenderOptions {
    double scale { 1.0 };
    // Draw only this rectangle of the form (form coordinates); the whole
    // form when absent.
    std::optional<RECT> area;
    // Draw the layout marks as well.
    bool debug { false };
};

std::string RenderSvg(const RenderedForm& form, const RenderOptions& options);

// A menu caption as the user reads it: without the '&' that marks the
// access key ("&&" shows one '&').
std::u16string ShownCaption(std::u16string_view caption);

bool WriteTextFile(const std::string& path, const std::string& text, std::string* why);

enum class ConvertResult { Done, NoConverter, Failed };
// Runs rsvg-convert (or the program CTLHOST_RSVG names) on the SVG file.
ConvertResult ConvertSvgToPng(const std::string& svgPath, const std::string& pngPath, std::string* why);

} // namespace ce::host
