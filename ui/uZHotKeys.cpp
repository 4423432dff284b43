#include "ui/uZHotKeys.h"
