# The server frame: module, class factories, object roots, connection points,
# error reports and class information.
target_sources(ceplatform PRIVATE
  ClassFactory.cpp
  ConnectionPoint.cpp
  ErrorReport.cpp
  Module.cpp
  ObjectRoot.cpp)
