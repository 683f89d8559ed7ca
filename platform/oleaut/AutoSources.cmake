target_sources(ceplatform PRIVATE
  Guids.cpp
  Bstr.cpp
  Variant.cpp
  VariantChangeType.cpp
  SafeArray.cpp
  CodePage.cpp
  ErrorInfo.cpp)
