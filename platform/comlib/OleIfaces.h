// The OLE embedding interfaces: declared in the public header.
#pragma once

#include "ceplatform/com.h"
