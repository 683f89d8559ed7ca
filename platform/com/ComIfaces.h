// The COM interfaces: declared in the public header.
#pragma once

#include "ceplatform/com.h"
