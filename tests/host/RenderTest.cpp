// The drawing of a bar: an adornment's picture comes only from the list the
// bar drew it with.
#include "ui/Render.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace ce;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A bar of one item button and the close adornment, both with picture 0 of
// two lists: the bar's own and the container's.
host::RenderedForm FormWith(HIMAGELIST adornmentDrawnWith, HIMAGELIST itemDrawnWith)
{
    const auto own = reinterpret_cast<HIMAGELIST>(static_cast<uintptr_t>(0x1000));
    const auto theirs = reinterpret_cast<HIMAGELIST>(static_cast<uintptr_t>(0x2000));
    commctrl::ImagePicture picture;
    picture.format = commctrl::ImagePicture::Format::Svg;
    picture.data = std::make_shared<const std::string>("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    commctrl::ImageListView list;
    list.cx = 16;
    list.cy = 16;
    list.images = { picture };

    commctrl::BarView bar;
    bar.rows = 1;
    bar.height = 23;
    bar.width = 100;
    bar.buttonWidth = 23;
    bar.buttonHeight = 22;
    bar.imageList = theirs;
    bar.ownImageList = own;
    bar.visible = true;
    commctrl::ButtonView item;
    item.id = 300;
    item.kind = commctrl::ButtonKind::Button;
    item.state = TBSTATE_ENABLED;
    item.image = 0;
    item.w = 23;
    item.h = 22;
    item.drawnWith = itemDrawnWith;
    commctrl::ButtonView close = item;
    close.id = CE_ADORNMENT_ID_CLOSE;
    close.kind = commctrl::ButtonKind::Adornment;
    close.x = 77;
    close.drawnWith = adornmentDrawnWith;
    bar.buttons = { item, close };

    host::RenderedControl control;
    control.name = "uictl.CommandBarControl";
    control.rect = RECT { 0, 0, 100, 23 };
    control.bar = bar;
    control.imageLists.emplace(own, list);
    control.imageLists.emplace(theirs, list);
    host::RenderedForm form;
    form.width = 200;
    form.height = 100;
    form.controls.push_back(control);
    return form;
}

// An adornment drawn with no list shows no picture, although the bar holds
// its own pictures; an item button drawn with none shows the bar's current
// list, as the bar would draw it now.
TEST(Render, AdornmentsShowOnlyTheListTheBarDrewThemWith)
{
    const auto own = reinterpret_cast<HIMAGELIST>(static_cast<uintptr_t>(0x1000));
    const struct {
        const char* name;
        HIMAGELIST adornment;
        size_t pictures;
    } cases[] = {
        { "drawn from the bar's own list", own, 2 },
        { "drawn with no list", nullptr, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string svg = host::RenderSvg(FormWith(c.adornment, nullptr), host::RenderOptions {});
        EXPECT_EQ(Count(svg, "<image "), c.pictures);
    }
}

} // namespace
