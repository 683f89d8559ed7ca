// Error information: declared in the public header.
#pragma once

#include "ceplatform/oleaut.h"
