// Loadable modules and their resources: declared in the public header.
#pragma once

#include "ceplatform/com.h"
