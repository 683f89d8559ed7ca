// A command bar control made through its class factory and embedded in a
// test container (a form window and a control site).
#pragma once

#include "comlib/Site.h"
#include "commctrl/Introspect.h"
#include "control/CommandBarControl.h"

#include <gtest/gtest.h>

#include <vector>

namespace uictltest {

// The control's class object from the uictl module linked into the test.
HRESULT GetControlFactory(IClassFactory** factory);
// Makes a control through the factory; the result holds one reference.
ce::CommandBarControl* MakeControl();

class EmbeddedControl : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Embeds the control at rect (in-place active).
    void Embed(const RECT& rect);
    std::vector<ce::commctrl::ButtonView> Buttons() const;
    ce::commctrl::BarView View() const;
    int AdornmentCount() const;
    RECT ControlRect() const;
    ce::ButtonItem* AddButton(const char16_t* key = nullptr);

    ce::FormWindow m_form;
    ce::ComPtr<ce::ControlSite> m_site;
    ce::CommandBarControl* m_control { nullptr };
};

} // namespace uictltest
