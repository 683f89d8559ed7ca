# The window implementation, the windowed control base and the container side.
target_sources(ceplatform PRIVATE
  ContainedWindow.cpp
  Control.cpp
  OleIfaces.cpp
  PropertyMap.cpp
  Site.cpp
  Window.cpp)
