#include "tester/core/tester.h"
