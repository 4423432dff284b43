#include "ui/uZIniLanguageSource.h"
