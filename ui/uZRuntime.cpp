#include "ui/uZRuntime.h"
