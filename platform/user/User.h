// Windows, messages and input: declared in the public header.
#pragma once

#include "ceplatform/user.h"
