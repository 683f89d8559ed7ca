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
// as data- attributes, so tests can read the drawing back.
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
