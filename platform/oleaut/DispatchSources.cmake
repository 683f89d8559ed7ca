target_sources(ceplatform PRIVATE
  TypeDesc.cpp
  Dispatch.cpp
  TypeInfo.cpp
  TypeInfoRegistration.cpp
  TypeLibLoad.cpp)
