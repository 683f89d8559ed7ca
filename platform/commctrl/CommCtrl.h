// The common controls: declared in the public header.
#pragma once

#include "ceplatform/commctrl.h"
