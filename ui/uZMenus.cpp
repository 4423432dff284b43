#include "ui/uZMenus.h"
