// The automation data types: declared in the public header.
#pragma once

#include "ceplatform/oleaut.h"
