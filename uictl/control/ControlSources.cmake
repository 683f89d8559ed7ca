# The command bar control, the automation objects that borrow it, and the
# server frame of uictl.
list(APPEND UICTL_SOURCES
  items/ArgConvert.cpp
  items/ButtonWrapper.cpp
  items/ComboBoxWrapper.cpp
  items/ItemCollection.cpp
  items/MenuBarWrapper.cpp
  menus/MenuEntryCollection.cpp
  menus/MenuEntryWrapper.cpp
  menus/MenuTree.cpp
  control/BarCommands.cpp
  control/BarEvents.cpp
  control/BarLayout.cpp
  control/BarWindow.cpp
  control/CommandBarControl.cpp
  control/ControlSurface.cpp
)
set(UICTL_SERVER_SOURCES control/UictlServer.cpp)
