// GUIDs, IUnknown and IClassFactory: declared in the public header.
#pragma once

#include "ceplatform/unknown.h"
