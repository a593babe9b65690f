#include "setupblock.h"
