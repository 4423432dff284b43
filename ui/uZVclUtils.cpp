#include "ui/uZVclUtils.h"
