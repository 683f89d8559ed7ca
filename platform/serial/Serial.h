// The serial device interface: declared in the public header; the kernel
// objects a port is made of come with it.
#pragma once

#include "ceplatform/serial.h"
#include "kernel/Kernel.h"
