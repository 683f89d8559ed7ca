// The COM run time: declared in the public header.
#pragma once

#include "ceplatform/com.h"
