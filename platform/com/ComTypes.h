// Plain COM data types: declared in the public header.
#pragma once

#include "ceplatform/com.h"
