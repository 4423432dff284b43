#include "ui/uZDBGrids.h"
