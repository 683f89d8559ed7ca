#include "items/ComboBoxItem.h"

#include "user/User.h"

namespace ce {

ComboBoxItem::~ComboBoxItem()
{
    Life().Clear();
    if (m_window && IsWindow(m_window))
        DestroyWindow(m_window);
}

void ComboBoxItem::SetWindow(HWND window)
{
    if (m_window && m_window != window && IsWindow(m_window))
        DestroyWindow(m_window);
    m_window = window;
}

} // namespace ce
