#include "ui/uZDb.h"
