// The platform's types, handles, result codes and error numbers live in the
// public kernel header.
#pragma once

#include "ceplatform/kernel.h"
