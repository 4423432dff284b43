#include "ui/uZCustomExceptionTrap.h"
