# The command bar control and the server frame of uictl.
list(APPEND UICTL_SOURCES
  control/BarCommands.cpp
  control/BarEvents.cpp
  control/BarLayout.cpp
  control/BarWindow.cpp
  control/CommandBarControl.cpp
  control/ControlSurface.cpp
)
set(UICTL_SERVER_SOURCES control/UictlServer.cpp)
